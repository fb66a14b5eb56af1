#pragma once
// The stack I/O handler, the library's default client I/O handler: it resolves and
// connects (with an optional connect time-out, run on a connect thread while the caller
// waits), receives into the input buffer and sends through the shared socket stack.

#include <cstdint>

#include <Zarn/Core/ZnIOHandlerSocket.h>

namespace Zarn {

class TZnIOHandlerStack : public TZnIOHandlerSocket {
public:
  explicit TZnIOHandlerStack(TComponent* AOwner = nullptr);

  /// Resolves the target (the enabled proxy, or Host), connects (within ConnectTimeout when
  /// it is not 0, within 120000 ms while an anti-freeze is in use), then lets the proxy
  /// negotiate the tunnel to Host:Port.
  void ConnectClient() override;
  /// True while unread bytes remain; otherwise takes in whatever has already arrived
  /// (without waiting), then the socket handler's test.
  bool Connected() override;
  bool Readable(int32_t AMSec) override;
  /// Receives straight into the input buffer (through a staging block only when an
  /// intercept is set). Polls first only for a finite time-out or an active anti-freeze;
  /// without a limit the receive itself waits, with 0 it does not wait.
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                         bool ARaiseExceptionOnTimeout) override;
  /// The peer's close ends reading only: the socket closes once every received byte has
  /// been read, so that replies to what the peer sent still reach it.
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) override;
  void CheckForDataOnSource(int32_t ATimeout = 0) override;
  /// Sends all of ABuffer (after the intercept), firing write work for each block sent.
  void WriteDirect(TZnBytes& ABuffer) override;

protected:
  /// One receive into ABuffer when no intercept is set.
  int32_t ReceiveDirect(void* ABuffer, int32_t ACount) override;
  /// Without an intercept (or an active anti-freeze) a stream goes in sends of at least
  /// CStreamBlockSize bytes with no copy that can be spared: a regular file by the kernel's
  /// file transfer, a memory or string stream straight from its own memory, any other
  /// stream through one block reused for every read.
  int64_t TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead) override;

  /// The least block of a stream transfer.
  static constexpr size_t CStreamBlockSize = 65536;

private:
  /// CheckForDisconnect once the peer has closed or the socket is gone.
  void EndReadingAfterDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer);
  /// Sends ALength bytes at AData in sends of at most AStep bytes, firing write work for each.
  void SendAll(const uint8_t* AData, int64_t ALength, int64_t AStep);
  /// The parts of TransferStream; each sends VHead first (and clears it) and returns the
  /// stream's bytes sent, fewer than ACount only when the stream ended early.
  int64_t SendFileRange(int AFile, int64_t AOffset, int64_t ACount, TZnBytes& VHead);
  int64_t SendMemory(const uint8_t* AData, int64_t ACount, TZnBytes& VHead);
  int64_t SendThroughBlock(TStream* AStream, int64_t ACount, TZnBytes& VHead);
  /// One receive into ABuffer (see TZnSocketHandle::Receive), or with AWithin > 0 one that
  /// waits at most AWithin ms (TZnSocketHandle::ReceiveWithin); a socket closed meanwhile by
  /// another thread raises EZnClosedSocket.
  int32_t Receive(void* ABuffer, int32_t ALength, bool AWait, int32_t AWithin = 0);
  /// ReadFromSource into ATarget (ACount bytes at most) rather than the input buffer when
  /// ATarget is set.
  int32_t ReceiveInto(uint8_t* ATarget, int32_t ACount, bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                      bool ARaiseExceptionOnTimeout);
  /// Connects the binding on a connect thread, giving up after ATimeout ms (-1: no limit).
  void TimedConnect(int32_t ATimeout);
};

}  // namespace Zarn
