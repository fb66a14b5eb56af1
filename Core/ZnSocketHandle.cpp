#include <Zarn/Core/ZnSocketHandle.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <mutex>

#include <Zarn/Core/ZnSocketWaitHook.h>
#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnStackBSDBase.h>
#include <Zarn/System/ZnStackLinux.h>

namespace Zarn {

TZnSocketHandle::TZnSocketHandle(TCollection* ACollection)
    : TCollectionItem(ACollection), FReadList(TZnSocketList::CreateSocketList()) {
  Reset(true);
  if (auto LHandles = dynamic_cast<TZnSocketHandles*>(ACollection)) FPort = LHandles->DefaultPort();
}

TZnSocketHandle::~TZnSocketHandle() { CloseSocket(); }

void TZnSocketHandle::SetHandle(int32_t AHandle) {
  // A local address still to be read belonged to the socket held before.
  FLocalPending.store(false, std::memory_order_relaxed);
  FHandle.store(AHandle, std::memory_order_release);
  FHandleAllocated.store(AHandle != Zn_INVALID_SOCKET, std::memory_order_release);
  FReceiveTimeout.store(0, std::memory_order_relaxed);
  // One list for the binding's life: a wait running in another thread never sees it freed.
  FReadList->Clear();
  if (AHandle != Zn_INVALID_SOCKET) {
    FReadList->Add(AHandle);
    NoteNewSocketHandle(AHandle);  // a weaver's registration of an earlier socket of this number is stale
  }
}

void TZnSocketHandle::SetIPVersion(TZnIPVersion AValue) {
  if (AValue == FIPVersion) return;
  EZnCannotSetIPVersionWhenConnected::IfTrue(HandleAllocated(), RSCannotSetIPVersionWhenConnected);
  FIPVersion = AValue;
}

void TZnSocketHandle::AllocateSocket(int32_t ASocketType, int32_t AProtocol) {
  CloseSocket();
  SetHandle(GStack->NewSocketHandle(ASocketType, AProtocol, FIPVersion, FOverLapped));
}

void TZnSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  std::lock_guard LGuard(FLock);
  if (!HandleAllocated()) return;  // another thread closed it while we waited for the lock
  // Set the handle aside before closing, so that a failing close still leaves no stale handle.
  const int32_t LHandle = Handle();
  SetHandle(Zn_INVALID_SOCKET);
  // A call blocked on the socket in another thread returns once the socket is shut down;
  // the handle is closed only after it has. The shutdown of both directions is the one the
  // stack's Disconnect makes (it also sends the end of the data), so only the close follows.
  if (!GBSDStack) {
    std::unique_lock LClose(FUseLock);
    GStack->Disconnect(LHandle);
    return;
  }
  GBSDStack->WSShutdown(LHandle, SHUT_RDWR);
  std::unique_lock LClose(FUseLock, std::defer_lock);
  // A call of another fiber of this thread may hold the socket in a parked wait: waiting
  // through the hook lets it run, see the shutdown and leave, where taking the lock would
  // block the thread for good.
  if (TZnSocketWaitHook* LHook = GetSocketWaitHook()) {
    while (!LClose.try_lock()) LHook->WaitForSocket(LHandle, true, 10);
  } else {
    LClose.lock();
  }
  GBSDStack->WSCloseSocket(LHandle);
}

void TZnSocketHandle::ShutdownSocket() {
  // Under the use lock, so that the handle cannot be closed (and its number given to a new
  // socket) while it is shut down.
  Use([](int32_t AHandle) {
    if (AHandle != Zn_INVALID_SOCKET && GBSDStack) GBSDStack->WSShutdown(AHandle, SHUT_RDWR);
  });
}

void TZnSocketHandle::AbortSocket() {
  Use([](int32_t AHandle) {
    if (AHandle == Zn_INVALID_SOCKET || !GBSDStack) return;
    const linger LReset{1, 0};
    GBSDStack->SetSocketOption(AHandle, SOL_SOCKET, SO_LINGER, &LReset, sizeof LReset);
    GBSDStack->WSShutdown(AHandle, SHUT_RDWR);
  });
}

void TZnSocketHandle::ShutdownWrite() {
  Use([](int32_t AHandle) {
    if (AHandle != Zn_INVALID_SOCKET && GBSDStack) GBSDStack->WSShutdown(AHandle, SHUT_WR);
  });
}

bool TZnSocketHandle::TryBind() {
  try {
    GStack->Bind(Handle(), FIP, FPort, FIPVersion);
    UpdateBindingLocal();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

void TZnSocketHandle::Bind() {
  if (FPort != 0 || FClientPortMin == 0 || FClientPortMax == 0) {
    EZnCouldNotBindSocket::IfFalse(TryBind(), RSCouldNotBindSocket);
    return;
  }
  EZnInvalidPortRange::IfTrue(FClientPortMax < FClientPortMin,
                              Format(RSInvalidPortRange, FClientPortMin, FClientPortMax));
  for (int32_t LPort = FClientPortMax; LPort >= FClientPortMin; --LPort) {
    FPort = LPort;
    if (TryBind()) return;
  }
  // Port 0 again, so that a later Bind tries the range again.
  FPort = 0;
  EZnCanNotBindPortInRange::Toss(Format(RSCannotBindRange, FClientPortMin, FClientPortMax));
}

void TZnSocketHandle::Connect() {
  if (GBSDStack && GetSocketWaitHook()) {
    ConnectWithin(-1);
    return;
  }
  Use([this](int32_t AHandle) { GStack->Connect(AHandle, FPeerIP, FPeerPort, FIPVersion); });
  NoteConnected();
}

bool TZnSocketHandle::ConnectWithin(int32_t AMSec) {
  TZnSocketWaitHook* LHook = GetSocketWaitHook();
  ZN_ASSERT(LHook && GBSDStack, "ZnSocketHandle: ConnectWithin needs a socket wait hook");
  constexpr int32_t CInProgress = 10036;  // the stack's number for EINPROGRESS
  const bool LConnected = Use([&](int32_t AHandle) {
    // The descriptor is non-blocking only for the connect call itself: the connection goes
    // on in the background and the hook waits until it is writable.
    const int LFlags = fcntl(AHandle, F_GETFL);
    if (LFlags == -1 || fcntl(AHandle, F_SETFL, LFlags | O_NONBLOCK) == -1) RaiseLastOSError(errno);
    bool LPending = false;
    try {
      GStack->Connect(AHandle, FPeerIP, FPeerPort, FIPVersion);
    } catch (const EZnSocketError& E) {
      if (E.LastError() != CInProgress) {
        fcntl(AHandle, F_SETFL, LFlags);
        throw;
      }
      LPending = true;
    }
    fcntl(AHandle, F_SETFL, LFlags);
    if (!LPending) return true;
    if (!LHook->WaitForSocket(AHandle, true, AMSec)) return false;
    int32_t LError = 0;
    GStack->GetSocketOption(AHandle, SOL_SOCKET, SO_ERROR, LError);
    if (LError != 0) GBSDStack->RaiseSocketError(TZnStackLinux::ErrnoToSocketError(LError));
    return true;
  });
  if (LConnected) NoteConnected();
  return LConnected;
}

void TZnSocketHandle::NoteConnected() {
  // The peer is the address just connected to; the local one the system chose is read when
  // first asked. A connect-timeout thread or a server shutting down may have closed the
  // socket meanwhile, and then there is nothing to read.
  std::lock_guard LGuard(FLock);
  if (HandleAllocated()) FLocalPending.store(true, std::memory_order_release);
}

void TZnSocketHandle::Listen(int32_t AQueueCount) { GStack->Listen(Handle(), AQueueCount); }

namespace {

// Whether a failed accept failed for the connection it was to take rather than for the
// listening socket. Linux reports a connection that was reset or aborted while it waited in
// the queue, and network errors already pending on it, as a failure of accept; the
// listening socket is fine and the next connection can be taken at once. The stack's
// numbers, and errno values the stack has no number for.
bool ConnectionFailedBeforeAccept(int32_t AError) {
  switch (AError) {
    case 10035:  // would block: nothing pending (a non-blocking listening socket)
    case 10053:  // connection aborted
    case 10054:  // connection reset
    case 10057:  // not connected
    case 10050:  // network down
    case 10051:  // network unreachable
    case 10064:  // host down
    case 10065:  // host unreachable
    case 10042:  // protocol option (a pending network error)
    case 10045:  // operation not supported (a pending network error)
    case 10013:  // a packet filter refused the connection
    case EPROTO:
    case ENONET:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool TZnSocketHandle::Accept(int32_t ASocket) {
  CloseSocket();
  Reset(true);
  std::string LIP;
  int32_t LPort = 0;
  const int32_t LAccepted = GStack->Accept(ASocket, LIP, LPort, FIPVersion);
  if (LAccepted == Zn_INVALID_SOCKET) {
    const int32_t LError = GBSDStack ? GBSDStack->WSGetLastError() : 0;
    if (LError == 0 || ConnectionFailedBeforeAccept(LError)) return false;
    // Out of handles, buffers or memory, or not a listening socket any more.
    GBSDStack->RaiseSocketError(LError);
  }
  SetHandle(LAccepted);
  // The accept reported the peer; the connection is of the listening socket's family, which
  // the peer's address shows. The local address is read when first asked.
  FPeerIP = LIP;
  FPeerPort = LPort;
  FIPVersion = LIP.find(':') != std::string::npos ? Zn_IPv6 : Zn_IPv4;
  FLocalPending.store(true, std::memory_order_release);
  return true;
}

bool TZnSocketHandle::Accept(TZnSocketHandle& AListening) {
  try {
    return AListening.Use([this](int32_t ASocket) { return ASocket != Zn_INVALID_SOCKET && Accept(ASocket); });
  } catch (const EZnSocketError&) {
    // Closed in another thread while the accept waited: the close woke it, no failure.
    if (!AListening.HandleAllocated()) return false;
    throw;
  }
}

namespace {

// A send with a wait hook never blocks the thread: it takes what fits now and waits through
// the hook for room for the rest, so the whole block is sent, as a blocking send does.
int32_t SendThroughHook(TZnSocketWaitHook& AHook, int32_t AHandle, const uint8_t* AData, int32_t ASize) {
  constexpr int32_t CWouldBlock = 10035;  // the stack's number for EAGAIN
  int32_t LSent = 0;
  while (LSent < ASize) {
    try {
      LSent += GBSDStack->WSSend(AHandle, AData + LSent, ASize - LSent, MSG_DONTWAIT);
    } catch (const EZnSocketError& E) {
      if (E.LastError() != CWouldBlock) throw;
      AHook.WaitAfterWouldBlock(AHandle, true, -2);
    }
  }
  return LSent;
}

}  // namespace

int32_t TZnSocketHandle::Send(const TZnBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  TZnSocketWaitHook* LHook = GBSDStack ? GetSocketWaitHook() : nullptr;
  if (LHook) {
    if (ASize == -1) ASize = static_cast<int32_t>(ABuffer.size()) - AOffset;
    if (AOffset < 0 || ASize < 0 || static_cast<size_t>(AOffset) + static_cast<size_t>(ASize) > ABuffer.size()) {
      return Use([&](int32_t AHandle) { return GStack->Send(AHandle, ABuffer, AOffset, ASize); });  // the range error
    }
    return Send(ABuffer.data() + AOffset, ASize);
  }
  return Use([&](int32_t AHandle) { return GStack->Send(AHandle, ABuffer, AOffset, ASize); });
}

int32_t TZnSocketHandle::Send(const void* AData, int32_t ASize) {
  const auto* LData = static_cast<const uint8_t*>(AData);
  if (TZnSocketWaitHook* LHook = GetSocketWaitHook()) {
    return Use([&](int32_t AHandle) { return SendThroughHook(*LHook, AHandle, LData, ASize); });
  }
  return Use([&](int32_t AHandle) { return GBSDStack->WSSend(AHandle, LData, ASize, 0); });
}

int32_t TZnSocketHandle::Receive(TZnBytes& VBuffer) {
  // A receive time-out left on the socket by a timed receive is passed over there.
  if (GBSDStack && (GetSocketWaitHook() || FReceiveTimeout.load(std::memory_order_relaxed) != 0))
    return Receive(VBuffer.data(), static_cast<int32_t>(VBuffer.size()), true);
  return Use([&](int32_t AHandle) { return GStack->Receive(AHandle, VBuffer); });
}

int32_t TZnSocketHandle::Receive(void* ABuffer, int32_t ALength, bool AWait) {
  return Use([&](int32_t AHandle) {
    // With a wait hook a waiting receive never blocks the thread: it takes what has come
    // and waits through the hook while nothing has.
    TZnSocketWaitHook* LHook = AWait ? GetSocketWaitHook() : nullptr;
    if (AWait && !LHook) return ReceiveWithin(AHandle, ABuffer, ALength, -1);
    for (;;) {
      const int32_t LResult = GBSDStack->WSRecv(AHandle, ABuffer, ALength, MSG_DONTWAIT);
      if (!AWait && GBSDStack->WouldBlock(LResult)) return -1;
      if (LHook && GBSDStack->WouldBlock(LResult)) {
        LHook->WaitAfterWouldBlock(AHandle, false, -2);
        continue;
      }
      return GBSDStack->CheckForSocketError(LResult);
    }
  });
}

int32_t TZnSocketHandle::ReceiveWithin(void* ABuffer, int32_t ALength, int32_t ATimeout) {
  return Use([&](int32_t AHandle) { return ReceiveWithin(AHandle, ABuffer, ALength, ATimeout); });
}

int32_t TZnSocketHandle::ReceiveWithin(int32_t AHandle, void* ABuffer, int32_t ALength, int32_t ATimeout) {
  if (ATimeout < 0) {
    for (;;) {
      const int32_t LResult = GBSDStack->WSRecv(AHandle, ABuffer, ALength, 0);
      // The receive time-out an earlier timed receive left on the socket ends slices of
      // this wait only.
      if (FReceiveTimeout.load(std::memory_order_relaxed) != 0 && GBSDStack->WouldBlock(LResult)) continue;
      return GBSDStack->CheckForSocketError(LResult);
    }
  }
  ZN_ASSERT(ATimeout > 0, "ZnSocketHandle: a timed receive needs a time-out");
  if (FReceiveTimeout.load(std::memory_order_relaxed) != ATimeout) {
    const timeval LWait{ATimeout / 1000, (ATimeout % 1000) * 1000};
    GBSDStack->SetSocketOption(AHandle, SOL_SOCKET, SO_RCVTIMEO, &LWait, sizeof LWait);
    FReceiveTimeout.store(ATimeout, std::memory_order_relaxed);
  }
  const int32_t LResult = TZnStackLinux::ReceiveWithin(AHandle, ABuffer, ALength, ATimeout);
  if (GBSDStack->WouldBlock(LResult)) return -1;
  return GBSDStack->CheckForSocketError(LResult);
}

int64_t TZnSocketHandle::SendFile(int AFile, int64_t AOffset, int64_t ACount) {
  return Use([&](int32_t AHandle) { return TZnStackLinux::SendFile(AHandle, AFile, AOffset, ACount); });
}

void TZnSocketHandle::SendTo(const std::string& AIP, int32_t APort, const TZnBytes& ABuffer,
                             TZnIPVersion AIPVersion) {
  Use([&](int32_t AHandle) { GStack->SendTo(AHandle, ABuffer, 0, AIP, APort, AIPVersion); });
}

int32_t TZnSocketHandle::RecvFrom(TZnBytes& ABuffer, std::string& VIP, int32_t& VPort, TZnIPVersion AIPVersion) {
  return Use([&](int32_t AHandle) { return GStack->ReceiveFrom(AHandle, ABuffer, VIP, VPort, AIPVersion); });
}

void TZnSocketHandle::SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal) {
  GStack->SetSocketOption(Handle(), ALevel, AOptName, AOptVal);
}

void TZnSocketHandle::GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal) {
  GStack->GetSocketOption(Handle(), ALevel, AOptName, VOptVal);
}

bool TZnSocketHandle::Select(int32_t ATimeout) {
  const bool LReadable = Use([&](int32_t AHandle) {
    if (TZnSocketWaitHook* LHook = GetSocketWaitHook()) return LHook->WaitForSocket(AHandle, false, ATimeout);
    return FReadList->SelectRead(ATimeout);
  });
  TZnAntiFreezeBase::DoProcess(!LReadable, false);
  return LReadable;
}

bool TZnSocketHandle::Readable(int32_t AMSec) {
  auto LCheck = [this](int32_t ATimeout) {
    EZnConnClosedGracefully::IfFalse(HandleAllocated(), RSConnectionClosedGracefully);
    return Select(ATimeout);
  };
  if (!TZnAntiFreezeBase::ShouldUse()) return LCheck(AMSec);
  // An active anti-freeze is served at least once per slice; a slice of 0 would spin.
  const int32_t LSlice = std::max<int32_t>(GAntiFreeze->IdleTimeOut(), 1);
  if (AMSec == -2) {
    while (!LCheck(LSlice)) {
    }
    return true;
  }
  if (AMSec > LSlice) return LCheck(AMSec - LSlice) || LCheck(LSlice);
  return LCheck(AMSec);
}

void TZnSocketHandle::SetPeer(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  FPeerIP = AIP;
  FPeerPort = APort;
  FIPVersion = AIPVersion;
}

void TZnSocketHandle::SetBinding(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  FLocalPending.store(false, std::memory_order_relaxed);
  FIP = AIP;
  FPort = APort;
  FIPVersion = AIPVersion;
}

const std::string& TZnSocketHandle::IP() const {
  ResolveLocal();
  return FIP;
}

void TZnSocketHandle::SetIP(const std::string& AValue) {
  ResolveLocal();  // the port read with it stays what the system says
  FIP = AValue;
}

int32_t TZnSocketHandle::Port() const {
  ResolveLocal();
  return FPort;
}

void TZnSocketHandle::SetPort(int32_t AValue) {
  ResolveLocal();
  FPort = AValue;
}

void TZnSocketHandle::ResolveLocal() const {
  if (!FLocalPending.load(std::memory_order_acquire)) return;
  std::lock_guard LGuard(FLock);  // against CloseSocket, and a second reader
  if (!FLocalPending.load(std::memory_order_relaxed)) return;
  if (HandleAllocated()) {
    try {
      Use([this](int32_t AHandle) { GStack->GetSocketName(AHandle, FIP, FPort); });
    } catch (const Exception&) {
      // A socket that failed meanwhile keeps what the binding held.
    }
  }
  FLocalPending.store(false, std::memory_order_release);
}

void TZnSocketHandle::Reset(bool AResetLocal) {
  SetHandle(Zn_INVALID_SOCKET);
  if (AResetLocal) {
    FIP.clear();
    FPort = 0;
  }
  FPeerIP.clear();
  FPeerPort = 0;
  FIPVersion = Zn_IPv4;
}

void TZnSocketHandle::UpdateBindingLocal() {
  GStack->GetSocketName(Handle(), FIP, FPort);
  FLocalPending.store(false, std::memory_order_release);
}

void TZnSocketHandle::UpdateBindingPeer() { GStack->GetPeerName(Handle(), FPeerIP, FPeerPort); }

void TZnSocketHandle::Assign(const TPersistent* ASource) {
  if (ASource && typeid(*ASource) == typeid(*this)) {
    auto LSource = static_cast<const TZnSocketHandle*>(ASource);
    FLocalPending.store(false, std::memory_order_relaxed);
    FIP = LSource->IP();
    FPort = LSource->Port();
    FPeerIP = LSource->FPeerIP;
    FPeerPort = LSource->FPeerPort;
    FIPVersion = LSource->FIPVersion;
    return;
  }
  TCollectionItem::Assign(ASource);
}

// ---------------------------------------------------------------------------------------

TZnSocketHandles::TZnSocketHandles(TComponent* AOwner)
    : TCollection(CollectionItemMaker<TZnSocketHandle>()), FOwner(AOwner) {}

TZnSocketHandle* TZnSocketHandles::Add() {
  auto LResult = static_cast<TZnSocketHandle*>(TCollection::Add());
  LResult->SetPort(FDefaultPort);
  return LResult;
}

TZnSocketHandle* TZnSocketHandles::BindingByHandle(int32_t AHandle) const {
  for (int32_t I = Count() - 1; I >= 0; --I) {
    if (Items(I)->Handle() == AHandle) return Items(I);
  }
  return nullptr;
}

}  // namespace Zarn
