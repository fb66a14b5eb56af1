#pragma once
// The stream I/O handler: a connection over streams. It reads from one stream and writes
// to another, for replaying recorded conversations and writing messages to files.

#include <cstdint>
#include <functional>

#include <Zarn/Core/ZnIOHandler.h>

namespace Zarn {

enum TZnIOHandlerStreamType { stRead, stWrite, stReadWrite };

class TZnIOHandlerStream;

/// Called by Open: may set or replace both streams.
using TZnOnGetStreams =
    std::function<void(TZnIOHandlerStream* ASender, TStream*& VReceiveStream, TStream*& VSendStream)>;

class TZnIOHandlerStream : public TZnIOHandler {
public:
  explicit TZnIOHandlerStream(TComponent* AOwner = nullptr);
  /// With only AReceiveStream the handler reads (stRead), with only ASendStream it writes
  /// (stWrite). Either may be nullptr.
  TZnIOHandlerStream(TComponent* AOwner, TStream* AReceiveStream, TStream* ASendStream);
  /// Frees the streams with FreeStreams.
  ~TZnIOHandlerStream() override;

  /// Close frees both streams (the default).
  bool FreeStreams() const { return FFreeStreams; }
  void SetFreeStreams(bool AValue) { FFreeStreams = AValue; }
  TStream* ReceiveStream() const { return FReceiveStream; }
  /// Stores AValue only when it is not nullptr.
  void SetReceiveStream(TStream* AValue);
  TStream* SendStream() const { return FSendStream; }
  /// Stores AValue only when it is not nullptr.
  void SetSendStream(TStream* AValue);
  TZnIOHandlerStreamType StreamType() const { return FStreamType; }
  void SetStreamType(TZnIOHandlerStreamType AValue) { FStreamType = AValue; }

  TZnOnGetStreams OnGetStreams;

  void Open() override;
  /// The base Close; with FreeStreams both streams are freed and forgotten.
  void Close() override;
  /// The streams the StreamType needs exist.
  bool Connected() override;
  /// A receive stream exists and is not at its end (no waiting).
  bool Readable(int32_t AMSec) override;
  /// Up to 32768 bytes of the receive stream through the intercept into InputBuffer; 0 at
  /// its end. The time-out arguments do not apply to streams.
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                         bool ARaiseExceptionOnTimeout) override;
  /// Disconnected when there is no stream at all.
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override;
  /// Reads the next block of the receive stream; at its end the handler counts as closed
  /// by its peer.
  void CheckForDataOnSource(int32_t ATimeout = 0) override;
  /// The intercept, then all of ABuffer to the send stream when there is one; the end of
  /// the receive stream does not end writing.
  void WriteDirect(TZnBytes& ABuffer) override;

private:
  void FreeStreamObjects();

  bool FFreeStreams = true;
  TStream* FReceiveStream = nullptr;  // owned while FreeStreams is set
  TStream* FSendStream = nullptr;     // owned while FreeStreams is set
  TZnIOHandlerStreamType FStreamType = stReadWrite;
};

}  // namespace Zarn
