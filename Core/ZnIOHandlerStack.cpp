#include <Zarn/Core/ZnIOHandlerStack.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnAntiFreezeBase.h>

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

  if (FConnectTimeout != 0) {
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
  ReadFromSource(false, 0, false);
  return TZnIOHandlerSocket::Connected();
}

bool TZnIOHandlerStack::Readable(int32_t AMSec) {
  if (!FBinding) RaiseConnClosedGracefully();
  return FBinding->Readable(AMSec);
}

void TZnIOHandlerStack::CheckForDataOnSource(int32_t ATimeout) {
  if (Connected()) ReadFromSource(false, ATimeout, false);
}

void TZnIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  if (FClosedGracefully && BindingAllocated()) {
    Close();
    DoStatus(hsDisconnected);
  }
  const bool LDisconnected = FClosedGracefully || !BindingAllocated();
  if (LDisconnected && ARaiseExceptionIfDisconnected && FInputBuffer &&
      (FInputBuffer->Size() == 0 || AIgnoreBuffer)) {
    RaiseConnClosedGracefully();
  }
}

int32_t TZnIOHandlerStack::ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout,
                                          bool ARaiseExceptionOnTimeout) {
  if (ATimeout == -1) ATimeout = (FReadTimeout == -1 || FReadTimeout == 0) ? -2 : FReadTimeout;
  CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  if (!BindingAllocated()) {
    if (ARaiseExceptionIfDisconnected) EZnException::Toss(RSNotConnected);
    return 0;
  }
  int32_t LCount = 0;
  do {
    if (!Readable(ATimeout)) {
      if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss(RSReadTimeout);
      return -1;
    }
    int32_t LReceived = 0;
    if (!FRecvBuffer) {
      if (ARaiseExceptionIfDisconnected) EZnException::Toss(RSNotConnected);
    } else if (!BindingAllocated()) {
      EZnClosedSocket::Toss(RSStatusDisconnected);
    } else {
      TZnBytes LBlock(static_cast<size_t>(std::max(FRecvBufferSize, 1)));
      LReceived = FBinding->Receive(LBlock);
      LBlock.resize(static_cast<size_t>(LReceived));
      if (LReceived > 0) InterceptReceive(LBlock);
      LCount = static_cast<int32_t>(LBlock.size());
      if (LCount > 0) FInputBuffer->Write(std::move(LBlock));
    }
    // The peer closed when the socket gave nothing; an intercept that holds a block back
    // (it waits for more to decode) is no close, and the loop waits for more.
    FClosedGracefully = LReceived == 0;
    CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } while (LCount == 0 && BindingAllocated());
  return LCount;
}

void TZnIOHandlerStack::WriteDirect(TZnBytes& ABuffer) {
  TZnIOHandlerSocket::WriteDirect(ABuffer);
  const int32_t LLength = static_cast<int32_t>(ABuffer.size());
  const int32_t LChunk = std::max(FSendBufferSize, 1);
  int32_t LOffset = 0;
  while (LOffset < LLength) {
    const int32_t LSent = FBinding->Send(ABuffer, LOffset, std::min(LChunk, LLength - LOffset));
    TZnAntiFreezeBase::DoProcess(false, false);
    FClosedGracefully = LSent == 0;
    CheckForDisconnect(true, false);
    DoWork(wmWrite, LSent);
    LOffset += LSent;
  }
}

}  // namespace Zarn
