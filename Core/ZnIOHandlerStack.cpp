#include <Zarn/Core/ZnIOHandlerStack.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <typeinfo>

#include <sys/stat.h>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSocketWaitHook.h>
#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

namespace {

/// Runs one blocking connect of a binding on its own thread, so that the caller can give
/// up on it. The caller gives up by closing the binding's socket, which makes the pending
/// connect fail at once; the destructor then waits for the thread, so neither the thread
/// nor the socket outlives the connect attempt.
class TZnConnectThread {
public:
  explicit TZnConnectThread(TZnSocketHandle* ABinding)
      : FBinding(ABinding), FThread([this] { Execute(); }) {}
  ~TZnConnectThread() { FThread.join(); }
  TZnConnectThread(const TZnConnectThread&) = delete;
  TZnConnectThread& operator=(const TZnConnectThread&) = delete;

  /// Waits up to AMSec ms for the connect to end; True when it has.
  bool WaitFor(int32_t AMSec) { return FDone.WaitFor(static_cast<uint32_t>(std::max(AMSec, 0))) == wrSignaled; }

  /// After WaitFor returned True: raises what ended the connect, if anything did.
  void RaiseFailure() const {
    if (FMessage.empty()) return;
    if (FLastError != 0) throw EZnSocketError(FLastError, FMessage);
    EZnConnectException::Toss(FMessage);
  }

private:
  void Execute() {
    try {
      FBinding->Connect();
    } catch (const EZnSocketError& E) {
      FLastError = E.LastError();
      FMessage = E.Message();
    } catch (const std::exception& E) {
      FMessage = E.what();
    }
    FDone.SetEvent();
  }

  TZnSocketHandle* FBinding;
  int32_t FLastError = 0;  // the socket error that ended the connect, 0 when none
  std::string FMessage;    // the message of the failure, '' on success
  TSimpleEvent FDone;
  std::thread FThread;  // last: starts once the fields above are set
};

constexpr int32_t CConnectPollStep = 125;
constexpr int32_t CAntiFreezeConnectTimeout = 120000;

// The stack handler is the library's default I/O handler class from the moment it is loaded.
const bool GStackIsDefaultClass = [] {
  TZnIOHandler::SetDefaultClass(TZnIOHandlerClass::Of<TZnIOHandlerStack>("TZnIOHandlerStack"));
  return true;
}();

}  // namespace

TZnIOHandlerStack::TZnIOHandlerStack(TComponent* AOwner) : TZnIOHandlerSocket(AOwner) {}

void TZnIOHandlerStack::ConnectClient() {
  TZnIOHandlerSocket::ConnectClient();
  TZnCustomTransparentProxy* LProxy = EnabledProxy();
  const std::string LHost = LProxy ? LProxy->Host() : FHost;
  const int32_t LPort = LProxy ? LProxy->Port() : FPort;
  const TZnIPVersion LIPVersion = LProxy ? LProxy->IPVersion() : FIPVersion;

  std::string LIP;
  if (LIPVersion == Zn_IPv6) {
    LIP = TZnStack::MakeCanonicalIPv6Address(LHost);
  } else if (TZnStack::IsIP(LHost)) {
    LIP = LHost;
  }
  if (LIP.empty()) {
    DoStatus(hsResolving, {LHost});
    LIP = GStack->ResolveHost(LHost, LIPVersion);
  }
  FBinding->SetPeer(LIP, LPort, LIPVersion);
  DoStatus(hsConnecting, {LIP});

  if (GBSDStack && GetSocketWaitHook()) {
    // A fiber's connect parks it while the connection is made: no connect thread.
    if (!FBinding->ConnectWithin(FConnectTimeout != 0 ? FConnectTimeout : -1)) {
      Close();
      EZnConnectTimeout::Toss(RSConnectTimeout);
    }
  } else if (FConnectTimeout != 0) {
    TimedConnect(FConnectTimeout);
  } else if (TZnAntiFreezeBase::ShouldUse()) {
    TimedConnect(CAntiFreezeConnectTimeout);
  } else {
    FBinding->Connect();
  }
  if (LProxy) LProxy->Connect(this, FHost, FPort, FIPVersion);
}

void TZnIOHandlerStack::TimedConnect(int32_t ATimeout) {
  using TClock = std::chrono::steady_clock;
  const bool LUnlimited = ATimeout < 0;
  const TClock::time_point LDeadline = TClock::now() + std::chrono::milliseconds(std::max(ATimeout, 0));
  int32_t LStep = CConnectPollStep;
  if (TZnAntiFreezeBase::ShouldUse()) LStep = std::clamp(GAntiFreeze->IdleTimeOut(), 1, CConnectPollStep);
  auto LRemaining = [&] {
    if (LUnlimited) return LStep + 1;
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - TClock::now()).count();
    return static_cast<int32_t>(std::max<int64_t>(LLeft, 0));
  };

  TZnConnectThread LThread(FBinding.get());
  bool LDone = false;
  try {
    // Wake every step to serve an anti-freeze; a connect that ends is noticed at once.
    while (!LDone && LRemaining() > LStep) {
      LDone = LThread.WaitFor(LStep);
      if (!LDone) TZnAntiFreezeBase::DoProcess(true, false);
    }
    if (!LDone) LDone = LThread.WaitFor(LRemaining());
  } catch (...) {
    Close();  // ends the pending connect, so that the thread can be waited for
    throw;
  }
  if (LDone) {
    LThread.RaiseFailure();
    return;
  }
  // Closing the socket makes the pending connect fail; LThread's destructor waits for it.
  Close();
  EZnConnectTimeout::Toss(RSConnectTimeout);
}

bool TZnIOHandlerStack::Connected() {
  // Unread bytes keep the handler connected whatever the socket says, so the socket is
  // asked only when there are none: one receive that does not wait takes in whatever has
  // arrived, the peer's close among it.
  if (!InputBufferIsEmpty()) return true;
  if (BindingAllocated() && !FClosedGracefully) ReadFromSource(false, 0, false);
  return TZnIOHandlerSocket::Connected();
}

bool TZnIOHandlerStack::Readable(int32_t AMSec) {
  if (!FBinding) RaiseConnClosedGracefully();
  return FBinding->Readable(AMSec);
}

void TZnIOHandlerStack::CheckForDataOnSource(int32_t ATimeout) {
  // Connected may itself take in what has arrived already: then the data is here, and the
  // wait for more would sit out the whole time-out with a request unanswered.
  const int32_t LBefore = FInputBuffer ? FInputBuffer->Size() : 0;
  // With nothing buffered, Connected asks the socket with a receive that does not wait: for
  // a zero time-out that receive was the whole check.
  const bool LAsked = InputBufferIsEmpty() && BindingAllocated() && !FClosedGracefully;
  if (!Connected()) return;
  if (FInputBuffer && FInputBuffer->Size() > LBefore) return;
  if (ATimeout == 0 && LAsked) return;
  ReadFromSource(false, ATimeout, false);
}

void TZnIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  // The peer's end of stream ends reading only: the socket stays open, for the replies to
  // what the peer sent before it, until every received byte has been read; the check that
  // then finds the buffer drained closes it.
  if (!FClosedGracefully && BindingAllocated()) return;  // connected: the check of every read
  EndReadingAfterDisconnect(ARaiseExceptionIfDisconnected, AIgnoreBuffer);
}

void TZnIOHandlerStack::EndReadingAfterDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  if (FClosedGracefully && BindingAllocated() && InputBufferIsEmpty()) {
    Close();
    DoStatus(hsDisconnected);
  }
  // Closed by the peer or gone: reading ends, once the buffer is drained unless AIgnoreBuffer.
  if (ARaiseExceptionIfDisconnected && FInputBuffer && (FInputBuffer->Size() == 0 || AIgnoreBuffer)) {
    RaiseConnClosedGracefully();
  }
}

int32_t TZnIOHandlerStack::Receive(void* ABuffer, int32_t ALength, bool AWait, int32_t AWithin) {
  try {
    if (AWithin > 0) return FBinding->ReceiveWithin(ABuffer, ALength, AWithin);
    return FBinding->Receive(ABuffer, ALength, AWait);
  } catch (const EZnSocketError&) {
    // A socket closed by another thread (a server stopping) fails as a vanished socket.
    if (!BindingAllocated()) EZnClosedSocket::Toss(RSStatusDisconnected);
    throw;
  }
}

int32_t TZnIOHandlerStack::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                          bool ARaiseExceptionOnTimeout) {
  return ReceiveInto(nullptr, 0, ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout);
}

int32_t TZnIOHandlerStack::ReceiveDirect(void* ABuffer, int32_t ACount) {
  if (FIntercept != nullptr) return -1;  // the intercept must see every block
  return ReceiveInto(static_cast<uint8_t*>(ABuffer), ACount, false, -1, true);
}

int32_t TZnIOHandlerStack::ReceiveInto(uint8_t* ATarget, int32_t ACount, bool ARaiseExceptionIfDisconnected,
                                       int32_t ATimeout, bool ARaiseExceptionOnTimeout) {
  if (ATimeout == -1) ATimeout = (FReadTimeout == -1 || FReadTimeout == 0) ? -2 : FReadTimeout;
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!BindingAllocated()) {
    if (ARaiseExceptionIfDisconnected) EZnException::Toss(RSNotConnected);
    return 0;
  }
  // The peer has closed; its unread bytes are all there is.
  if (FClosedGracefully) return 0;
  const int32_t LBlockSize = std::max(FRecvBufferSize, 1);
  for (;;) {
    // Without a limit the receive itself is the wait, and a zero time-out is a receive
    // that does not wait: a poll goes first only for a finite time-out, or to serve an
    // active anti-freeze while waiting.
    const bool LAntiFreeze = TZnAntiFreezeBase::ShouldUse();
    // In a thread without a socket wait hook, a finite wait is the receive's own (the
    // socket's receive time-out): one call in place of a readable wait and a receive. A
    // connection that has never received still waits by the readable wait, without room.
    const bool LHasRoom = ATarget != nullptr || FIntercept != nullptr || (FInputBuffer && FInputBuffer->Capacity() > 0);
    const bool LTimedReceive = ATimeout > 0 && !LAntiFreeze && GBSDStack && !GetSocketWaitHook() && LHasRoom;
    const bool LPollFirst = !LTimedReceive && (LAntiFreeze || ATimeout > 0);
    if (LPollFirst && !Readable(ATimeout)) {
      if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    const bool LWait = LPollFirst || ATimeout != 0;
    const int32_t LWithin = LTimedReceive ? ATimeout : 0;
    if (!FRecvBuffer) {
      if (ARaiseExceptionIfDisconnected) EZnException::Toss(RSNotConnected);
      return 0;
    }
    if (!BindingAllocated()) EZnClosedSocket::Toss(RSStatusDisconnected);
    int32_t LReceived;
    int32_t LCount = 0;
    if (ATarget != nullptr) {
      LReceived = Receive(ATarget, ACount, LWait, LWithin);
      LCount = std::max(LReceived, 0);
    } else if (FIntercept == nullptr && FInputBuffer->Capacity() == 0 && !LPollFirst &&
               !Readable(LWait ? -2 : 0)) {
      // A connection that has never received waits without receive room, so that one idle
      // before its first line (or asked only whether it is still there) holds no buffer.
      LReceived = -1;
      if (LWait) continue;
    } else if (FIntercept == nullptr) {
      // Straight into the input buffer's free tail: no staging block, no copy. A connection
      // starts with small receives, so that one that carries short lines never makes (and
      // zero-fills) a whole RecvBufferSize block; a receive that fills its room doubles the
      // next one, up to RecvBufferSize. The receive takes whatever room the buffer has.
      constexpr int32_t CFirstReceiveSize = 1024;
      if (FReceiveSize <= 0 || FReceiveSize > LBlockSize) FReceiveSize = std::min(LBlockSize, CFirstReceiveSize);
      uint8_t* LTail = FInputBuffer->ReserveTail(FReceiveSize);
      const int32_t LRoom = std::min(LBlockSize, FInputBuffer->TailRoom());
      LReceived = Receive(LTail, LRoom, LWait, LWithin);
      if (LReceived > 0) {
        FInputBuffer->CommitTail(LReceived);
        LCount = LReceived;
        if (LReceived == LRoom && FReceiveSize < LBlockSize) FReceiveSize = std::min(LBlockSize, 2 * FReceiveSize);
      }
    } else {
      // The intercept sees (and may replace) each block before it joins the buffer.
      TZnBytes LBlock(static_cast<size_t>(LBlockSize));
      LReceived = Receive(LBlock.data(), LBlockSize, LWait, LWithin);
      if (LReceived > 0) {
        LBlock.resize(static_cast<size_t>(LReceived));
        InterceptReceive(LBlock);
        LCount = static_cast<int32_t>(LBlock.size());
        if (LCount > 0) FInputBuffer->Write(std::move(LBlock));
      }
    }
    if (LReceived < 0) {  // a receive that does not wait found nothing, or a timed one timed out
      if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    // The peer closed when the socket gave nothing.
    FClosedGracefully = LReceived == 0;
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
    // An intercept that holds a block back (it waits for more to decode) is no close: the
    // loop waits for more.
    if (LCount > 0 || LReceived == 0 || !BindingAllocated()) return LCount;
  }
}

void TZnIOHandlerStack::WriteDirect(TZnBytes& ABuffer) {
  TZnIOHandlerSocket::WriteDirect(ABuffer);
  SendAll(ABuffer.data(), static_cast<int64_t>(ABuffer.size()), std::max(FSendBufferSize, 1));
}

void TZnIOHandlerStack::SendAll(const uint8_t* AData, int64_t ALength, int64_t AStep) {
  // The peer's close ends reading only; a socket that is gone ends writing too.
  if (!BindingAllocated()) RaiseConnClosedGracefully();
  int64_t LOffset = 0;
  while (LOffset < ALength) {
    const int32_t LSent = FBinding->Send(AData + LOffset, static_cast<int32_t>(std::min(AStep, ALength - LOffset)));
    TZnAntiFreezeBase::DoProcess(false, false);
    if (LSent <= 0) RaiseConnClosedGracefully();  // the socket took nothing: it is gone
    if (AnyWorkOpen()) DoWork(wmWrite, LSent);
    LOffset += LSent;
  }
}

int64_t TZnIOHandlerStack::TransferStream(TStream* AStream, int64_t ACount, TZnBytes& VHead) {
  // Only the stream's own bytes may go past the write path: an intercept must see what is
  // sent, and an active anti-freeze is served between the sends of the write path.
  if (FIntercept != nullptr || !BindingAllocated() || ACount <= 0 || TZnAntiFreezeBase::ShouldUse()) return 0;
  if (!FClosedGracefully) CheckForDisconnect(true, true);
  const int64_t LStart = AStream->Position();
  int64_t LSent = 0;
  try {
    if (auto* LFileStream = dynamic_cast<THandleStream*>(AStream)) {
      struct stat LStat {};
      if (LFileStream->Handle() >= 0 && fstat(LFileStream->Handle(), &LStat) == 0 && S_ISREG(LStat.st_mode)) {
        LSent = SendFileRange(LFileStream->Handle(), LStart, ACount, VHead);
        AStream->SetPosition(LStart + LSent);
        return LSent;
      }
    }
    // The memory and string streams themselves (a descendant may change what Read gives).
    const std::type_info& LType = typeid(*AStream);
    if (LType == typeid(TMemoryStream) || LType == typeid(TStringStream)) {
      // Bytes the stream does not have are left to the write path, which reports them.
      const int64_t LHave = std::min(ACount, AStream->Size() - LStart);
      if (LHave > 0) {
        const uint8_t* LMemory = LType == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(AStream)->Memory()
                                                                : static_cast<TStringStream*>(AStream)->Memory();
        LSent = SendMemory(LMemory + LStart, LHave, VHead);
      }
    } else {
      LSent = SendThroughBlock(AStream, ACount, VHead);
    }
  } catch (...) {
    AStream->SetPosition(LStart + LSent);
    throw;
  }
  AStream->SetPosition(LStart + LSent);
  return LSent;
}

int64_t TZnIOHandlerStack::SendFileRange(int AFile, int64_t AOffset, int64_t ACount, TZnBytes& VHead) {
  if (!VHead.empty()) {
    SendAll(VHead.data(), static_cast<int64_t>(VHead.size()), static_cast<int64_t>(VHead.size()));
    VHead.clear();
  }
  // Steps of many chunks keep the kernel's transfer efficient and the work events coming.
  const int64_t LStep = int64_t(std::max(FSendBufferSize, 1)) * 32;
  int64_t LSent = 0;
  while (LSent < ACount) {
    const int64_t LCount = FBinding->SendFile(AFile, AOffset + LSent, std::min(LStep, ACount - LSent));
    if (LCount <= 0) break;  // the file ended early: the write path reports it
    LSent += LCount;
    DoWork(wmWrite, static_cast<int32_t>(LCount));
  }
  return LSent;
}

int64_t TZnIOHandlerStack::SendMemory(const uint8_t* AData, int64_t ACount, TZnBytes& VHead) {
  int64_t LSent = 0;
  if (!VHead.empty()) {
    // The count and the first block in one send; the rest straight from the stream's memory.
    const int64_t LFirst = std::min<int64_t>(ACount, CStreamBlockSize);
    VHead.insert(VHead.end(), AData, AData + LFirst);
    SendAll(VHead.data(), static_cast<int64_t>(VHead.size()), static_cast<int64_t>(VHead.size()));
    VHead.clear();
    LSent = LFirst;
  }
  SendAll(AData + LSent, ACount - LSent, int64_t(std::max(FSendBufferSize, 1)) * 32);
  return ACount;
}

int64_t TZnIOHandlerStack::SendThroughBlock(TStream* AStream, int64_t ACount, TZnBytes& VHead) {
  // One block, reused for every read and never zero-filled; the count goes with the first.
  const size_t LBlockSize = std::max<size_t>(static_cast<size_t>(std::max(FSendBufferSize, 1)), CStreamBlockSize);
  const auto LBlock = std::make_unique_for_overwrite<uint8_t[]>(LBlockSize + VHead.size());
  std::copy(VHead.begin(), VHead.end(), LBlock.get());
  size_t LFill = VHead.size();
  int64_t LSent = 0;
  while (LSent < ACount) {
    const int64_t LRead = AStream->Read(LBlock.get() + LFill, std::min<int64_t>(LBlockSize, ACount - LSent));
    if (LRead <= 0) break;  // the stream ended early: the write path reports it
    const int64_t LLength = static_cast<int64_t>(LFill) + LRead;
    SendAll(LBlock.get(), LLength, LLength);
    VHead.clear();
    LSent += LRead;
    LFill = 0;
  }
  return LSent;
}

}  // namespace Zarn
