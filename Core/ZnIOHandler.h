#pragma once
// The object through which protocols read and write a connection: lines, byte counts,
// streams, string lists and network-order integers, over an input buffer filled from a
// source that descendants supply (ReadFromSource, CheckForDisconnect, CheckForDataOnSource
// and WriteDirect). Work events count read progress as bytes leave the input buffer.
//
// Time-outs in ms: -1 means ReadTimeout (where -1 or 0 means no limit), -2 no limit.
//
// Descendants that override one Write, ReadLn, WriteBufferOpen or WriteBufferFlush overload
// bring the others back into scope with `using TZnIOHandler::Write;` (and so on).

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnBuffer.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnIoHandler, EZnException);
/// A stream of more than 2147483647 bytes without LargeStream.
ZN_EXCEPTION_CLASS(EZnIoHandlerRequiresLargeStream, EZnIoHandler);

class TZnIOHandler;

/// A class of I/O handler: makes instances and tells whether it is, or derives from,
/// another handler class. Make one with TZnIOHandlerClass::Of<TZnIOHandlerStack>("TZnIOHandlerStack").
class TZnIOHandlerClass : public TClassRef<TZnIOHandler, TComponent*> {
public:
  using TBase = TClassRef<TZnIOHandler, TComponent*>;
  constexpr TZnIOHandlerClass() = default;

  template <class THandler>
  static TZnIOHandlerClass Of(const char* AName) {
    return TZnIOHandlerClass(TBase::Of<THandler>(AName), &ThrowAs<THandler>, &CatchAs<THandler>);
  }
  /// True when this class is ABase or derives from it.
  bool InheritsFrom(const TZnIOHandlerClass& ABase) const {
    return FThrow != nullptr && ABase.FCatch != nullptr && ABase.FCatch(FThrow);
  }

private:
  using TThrower = void (*)();
  using TCatcher = bool (*)(TThrower);
  TZnIOHandlerClass(const TBase& ARef, TThrower AThrow, TCatcher ACatch)
      : TBase(ARef), FThrow(AThrow), FCatch(ACatch) {}

  // C++ has no run-time list of base classes, but a handler for a base pointer catches a
  // pointer to any class derived from it: that answers "derives from" for any two classes.
  template <class THandler>
  static void ThrowAs() {
    throw static_cast<THandler*>(nullptr);
  }
  template <class THandler>
  static bool CatchAs(TThrower AThrow) {
    try {
      AThrow();
    } catch (THandler*) {
      return true;
    } catch (...) {
    }
    return false;
  }

  TThrower FThrow = nullptr;
  TCatcher FCatch = nullptr;
};

class TZnIOHandler : public TZnComponent {
public:
  explicit TZnIOHandler(TComponent* AOwner = nullptr);
  ~TZnIOHandler() override;

  // -- The registry of handler classes

  /// Adds AClass unless it is already registered.
  static void RegisterIOHandler(const TZnIOHandlerClass& AClass);
  /// Makes AClass the default class and registers it.
  static void SetDefaultClass(const TZnIOHandlerClass& AClass);
  static TZnIOHandlerClass DefaultClass();
  /// A new handler of the default class. With an owner, release() it to the owner's care.
  static std::unique_ptr<TZnIOHandler> MakeDefaultIOHandler(TComponent* AOwner = nullptr);
  /// A new handler of the most recently registered class that is ABaseType or derives from
  /// it; none raises EZnException "No IOHandler of type %s is installed.".
  static std::unique_ptr<TZnIOHandler> MakeIOHandler(const TZnIOHandlerClass& ABaseType,
                                                     TComponent* AOwner = nullptr);

  // -- Properties

  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool AValue) { FLargeStream = AValue; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t AValue) { FConnectTimeout = AValue; }
  std::string Destination() const { return GetDestination(); }
  virtual std::string GetDestination() const;
  virtual void SetDestination(const std::string& AValue);
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue);
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue);
  /// Received bytes not yet consumed; nullptr until Open.
  TZnBuffer* InputBuffer() const { return FInputBuffer.get(); }
  /// The receive staging buffer for descendants; nullptr until Open.
  TZnBuffer* RecvBuffer() const { return FRecvBuffer.get(); }
  /// Collects writes while write buffering is open; nullptr otherwise.
  TZnBuffer* WriteBuffer() const { return FWriteBuffer.get(); }
  TZnConnectionIntercept* Intercept() const { return FIntercept; }
  /// Not owned: cleared when the intercept is destroyed.
  virtual void SetIntercept(TZnConnectionIntercept* AValue);
  /// Line limit of Capture; <= 0 means none.
  int32_t MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int32_t AValue) { FMaxCapturedLines = AValue; }
  TZnMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TZnMaxLineAction AValue) { FMaxLineAction = AValue; }
  /// Default line limit of the line reads; <= 0 means none.
  int32_t MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int32_t AValue) { FMaxLineLength = AValue; }
  bool Opened() const { return FOpened; }
  bool ReadLnWasSplit() const { return FReadLnWasSplit; }
  bool ReadLnTimedOut() const { return FReadLnTimedOut; }
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  int32_t RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int32_t AValue) { FRecvBufferSize = AValue; }
  int32_t SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int32_t AValue) { FSendBufferSize = AValue; }
  /// Byte count at which an open write buffer sends on its own (all whole multiples of it at
  /// once, keeping less than it buffered); <= 0 means only on flush or close.
  int32_t WriteBufferThreshold() const { return FWriteBufferThreshold; }
  void SetWriteBufferThreshold(int32_t AValue) { FWriteBufferThreshold = AValue; }

  // -- The source, supplied by descendants

  /// Waits up to ATimeout ms for data, passes each block through the intercept and appends
  /// it to InputBuffer. Returns the count appended, -1 on time-out (or EZnReadTimeout when
  /// ARaiseExceptionOnTimeout), 0 when the source closed (ClosedGracefully is then set).
  virtual int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                 bool ARaiseExceptionOnTimeout) = 0;
  /// Raises EZnConnClosedGracefully when the source is gone, ARaiseExceptionIfDisconnected
  /// is set and (AIgnoreBuffer is set or InputBuffer is empty).
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true, bool AIgnoreBuffer = false) = 0;
  /// Reads whatever arrives within ATimeout ms into InputBuffer; never raises on time-out.
  virtual void CheckForDataOnSource(int32_t ATimeout = 0) = 0;
  virtual bool Readable(int32_t AMSec);

  // -- Life

  /// Fresh buffers (bytes of an earlier connection are dropped); Opened becomes True.
  virtual void Open();
  /// Disconnects the intercept (once per Open); Opened becomes False. Unread bytes stay readable.
  virtual void Close();
  virtual void CloseGracefully();
  /// Opened and either unread bytes remain or the source has not closed.
  virtual bool Connected();
  /// Called on a server-side handler right after its socket was accepted.
  virtual void AfterAccept();

  // -- Writes

  /// The write entry: into the write buffer while buffering is open (sending at the
  /// threshold), else straight to WriteDirect.
  virtual void Write(TZnBytes ABuffer);
  /// The text's characters as bytes.
  virtual void Write(const std::string& AOut);
  virtual void WriteLn(const std::string& AOut = std::string());
  /// Each line with WriteLn, all in one write buffer; with AWriteLinesCount the count first
  /// (32 bits, network order).
  virtual void Write(TStrings* AValue, bool AWriteLinesCount = false);
  /// ASize < 0: from the position to the end; 0: the whole stream; else ASize bytes from the
  /// position. With AWriteByteCount the size goes first (64 bits with LargeStream, else 32).
  /// Outside write buffering the stream is sent as it is read, SendBufferSize bytes at a
  /// time (or past the write path, see TransferStream), so that the memory held stays a
  /// chunk whatever the stream's size; inside it the bytes join the caller's buffer.
  virtual void Write(TStream* AStream, int64_t ASize = 0, bool AWriteByteCount = false);
  /// The whole file, no count; returns its size. EZnFileNotFound when it is missing.
  virtual int64_t WriteFile(const std::string& AFile, bool AEnableTransferFile = false);
  /// Sends ABuffer: checks the connection, passes it through the intercept (which may
  /// replace the bytes). Descendants call this first and then send ABuffer. The source's
  /// orderly close ends reading only: writing goes on until the handler is closed.
  virtual void WriteDirect(TZnBytes& ABuffer);
  void Write(char AValue);
  void Write(int16_t AValue, bool AConvert = true);
  void Write(int32_t AValue, bool AConvert = true);
  void Write(uint32_t AValue, bool AConvert = true);
  void Write(int64_t AValue, bool AConvert = true);
  /// Each line, a leading "." doubled, each with CR LF; with AWriteTerminator a final ".".
  void WriteRFCStrings(TStrings* AStrings, bool AWriteTerminator = true);

  // -- Write buffering

  /// Starts buffering (discarding what an open buffer holds); AThreshold <= 0 means none.
  virtual void WriteBufferOpen(int32_t AThreshold);
  void WriteBufferOpen() { WriteBufferOpen(-1); }
  /// Sends AByteCount buffered bytes (-1: all) from the head of the write buffer.
  virtual void WriteBufferFlush(int32_t AByteCount);
  void WriteBufferFlush() { WriteBufferFlush(-1); }
  /// Sends everything buffered and ends buffering (also when the send fails).
  virtual void WriteBufferClose();
  /// Discards everything buffered and ends buffering.
  virtual void WriteBufferCancel();
  virtual void WriteBufferClear();
  bool WriteBufferingActive() const { return FWriteBuffer != nullptr; }

  // -- Reads

  /// A line ended by ATerminator ('' means LF; with LF a CR before it is dropped too). A
  /// line past the limit (AMaxLineLength < 0: MaxLineLength; 0: none) raises
  /// EZnReadLnMaxLineLengthExceeded or, with maSplit, is cut at the limit. A time-out
  /// returns '' with ReadLnTimedOut set, leaving the partial line in the buffer.
  virtual std::string ReadLn(const std::string& ATerminator, int32_t ATimeout = -1,
                             int32_t AMaxLineLength = -1);
  std::string ReadLn() { return ReadLn(CLineFeed, -1, -1); }
  /// ReadLn with maSplit for this call; AWasSplit tells whether the line was cut.
  std::string ReadLnSplit(bool& AWasSplit, const std::string& ATerminator = "\n", int32_t ATimeout = -1,
                          int32_t AMaxLineLength = -1);
  /// The first line that is not blank, trimmed; '' after AFailCount blank lines.
  virtual std::string ReadLnWait(int32_t AFailCount = MaxInt);
  /// AByteCount > 0: exactly that many (waiting, EZnReadTimeout on time-out); -1: whatever
  /// one read from the source brings. Appended to VBuffer, or written from position 0.
  virtual void ReadBytes(TZnBytes& VBuffer, int32_t AByteCount, bool AAppend = true);
  /// AByteCount >= 0: that many bytes; -1: a count read from the peer first (64 bits with
  /// LargeStream, else 32, network order), or with AReadUntilDisconnect everything until
  /// the peer closes.
  virtual void ReadStream(TStream* AStream, int64_t AByteCount = -1, bool AReadUntilDisconnect = false);
  /// Everything until the peer closes.
  virtual std::string AllData();
  /// A console-style line read character by character, with backspace, tabs and echo.
  virtual std::string InputLn(const std::string& AMask = std::string(), bool AEcho = true,
                              int32_t ATabWidth = 8, int32_t AMaxLineLength = -1);
  std::string ReadString(int32_t ABytes);
  /// AReadLinesCount <= 0: the count is read first (32 bits, network order).
  void ReadStrings(TStrings* AValue, int32_t AReadLinesCount = -1);
  char ReadChar();
  int16_t ReadSmallInt(bool AConvert = true);
  int32_t ReadInteger(bool AConvert = true);
  uint32_t ReadCardinal(bool AConvert = true);
  int64_t ReadInt64(bool AConvert = true);
  /// Waits until AString arrives; returns the text before it (AInclusive: with it). With
  /// ARemoveFromBuffer it is taken from the buffer too, else it stays at the head. An empty
  /// AString raises EZnException "Buffer terminator must be specified.".
  std::string WaitFor(const std::string& AString, bool ARemoveFromBuffer = true, bool AInclusive = false);

  /// Lines until ADelim (not stored); with AIsRFCMessage a leading ".." loses one dot.
  /// ADest is a TStrings (lines added) or a TStream (lines written with CR LF).
  void Capture(TStream* ADest, const std::string& ADelim = ".", bool AIsRFCMessage = true);
  void Capture(TStrings* ADest, const std::string& ADelim = ".", bool AIsRFCMessage = true);
  void Capture(TStream* ADest, int32_t& VLineCount, const std::string& ADelim = ".", bool AIsRFCMessage = true);
  void Capture(TStrings* ADest, int32_t& VLineCount, const std::string& ADelim = ".", bool AIsRFCMessage = true);

  /// Takes every byte now in InputBuffer (no read from the source).
  std::string InputBufferAsString();
  void InputBufferToStream(TStream* AStream, int32_t AByteCount = -1);
  bool InputBufferIsEmpty() const { return !FInputBuffer || FInputBuffer->Size() == 0; }

  [[noreturn]] void RaiseConnClosedGracefully();
  /// Passes a received block to the intercept, for descendants that receive on their own.
  void InterceptReceive(TZnBytes& ABuffer);

protected:
  /// Sends VHead (when not empty; it is then cleared) and ACount bytes of AStream from its
  /// position past the write path (for the stack handler: straight from a memory stream's
  /// memory, by the kernel's file transfer, or through one reused block of at least 64 KiB),
  /// and moves the position past them. Returns the stream's bytes sent (fewer than ACount
  /// only when the stream ended early, which the write path then reports); 0 when
  /// the handler or the stream does not allow it (VHead is then left alone), and the stream
  /// is written in chunks. The base sends nothing; a descendant that changes the bytes it
  /// sends (encryption) must not send them this way.
  virtual int64_t TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead);
  /// One receive of at most ACount bytes straight into ABuffer, past the input buffer (which
  /// the caller has drained), waiting as ReadFromSource(False, -1, True) does. Returns the
  /// count received, 0 when the source closed (ClosedGracefully is then set), or -1 when the
  /// handler does not receive this way (the base; an intercept is set): the caller then reads
  /// through ReadFromSource. A descendant that changes the bytes it receives (decryption)
  /// must answer -1.
  virtual int32_t ReceiveDirect(void* ABuffer, int32_t ACount);
  /// ADest is a TStrings or a TStream; anything else raises EZnObjectTypeNotSupported.
  virtual void PerformCapture(TObject* ADest, int32_t& VLineCount, const std::string& ADelim,
                              bool AIsRFCMessage);
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  // The fields every read and write uses come first, next to each other: with many
  // connections each cache line of a handler touched per command is a miss.
  bool FLargeStream = false;
  // Set by the reading thread, read by a writer on another thread (a command client
  // answers while its listening thread reads).
  std::atomic<bool> FClosedGracefully{false};
  int32_t FConnectTimeout = 0;
  std::unique_ptr<TZnBuffer> FInputBuffer;
  TZnConnectionIntercept* FIntercept = nullptr;
  int32_t FMaxCapturedLines = -1;
  TZnMaxLineAction FMaxLineAction = maException;
  int32_t FMaxLineLength = 16384;
  std::atomic<bool> FOpened{false};  // a reading and a writing thread may both close
  int32_t FPort = 0;
  bool FReadLnWasSplit = false;
  bool FReadLnTimedOut = false;
  int32_t FReadTimeout = -1;
  std::unique_ptr<TZnBuffer> FRecvBuffer;
  int32_t FRecvBufferSize = 32768;
  int32_t FSendBufferSize = 32768;
  std::unique_ptr<TZnBuffer> FWriteBuffer;
  // The buffer of the last closed write buffering, kept empty for the next open: a reply
  // per command would otherwise make and free a buffer each time.
  std::unique_ptr<TZnBuffer> FSpareWriteBuffer;
  int32_t FWriteBufferThreshold = 0;
  std::string FDestination;
  std::string FHost;

private:
  inline static const std::string CLineFeed{"\n"};

  /// ReadLn once the fast path (a whole LF line already buffered) does not apply.
  std::string ReadLnWaiting(const std::string& ATerminator, int32_t ATimeout, int32_t AMaxLineLength);
  void ParkWriteBuffer();
  void WriteBuffered(TZnBytes&& ABuffer);
};

}  // namespace Zarn
