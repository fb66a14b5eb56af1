#include <Zarn/Core/ZnSocketHandle.h>

#include <algorithm>
#include <mutex>

#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

TZnSocketHandle::TZnSocketHandle(TCollection* ACollection)
    : TCollectionItem(ACollection), FReadList(TZnSocketList::CreateSocketList()) {
  Reset(true);
  if (auto LHandles = dynamic_cast<TZnSocketHandles*>(ACollection)) FPort = LHandles->DefaultPort();
}

TZnSocketHandle::~TZnSocketHandle() { CloseSocket(); }

void TZnSocketHandle::SetHandle(int32_t AHandle) {
  FHandle.store(AHandle, std::memory_order_release);
  FHandleAllocated.store(AHandle != Zn_INVALID_SOCKET, std::memory_order_release);
  // One list for the binding's life: a wait running in another thread never sees it freed.
  FReadList->Clear();
  if (AHandle != Zn_INVALID_SOCKET) FReadList->Add(AHandle);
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
  // the handle is closed only after it has.
  if (GBSDStack) GBSDStack->WSShutdown(LHandle, SHUT_RDWR);
  std::unique_lock LClose(FUseLock);
  GStack->Disconnect(LHandle);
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
  Use([this](int32_t AHandle) { GStack->Connect(AHandle, FPeerIP, FPeerPort, FIPVersion); });
  // A connect-timeout thread or a server shutting down may have closed the socket meanwhile.
  std::lock_guard LGuard(FLock);
  if (HandleAllocated()) {
    UpdateBindingLocal();
    UpdateBindingPeer();
  }
}

void TZnSocketHandle::Listen(int32_t AQueueCount) { GStack->Listen(Handle(), AQueueCount); }

bool TZnSocketHandle::Accept(int32_t ASocket) {
  CloseSocket();
  Reset(true);
  // The accepted socket is of the listening socket's family, whatever this binding held.
  int32_t LDomain = AF_INET;
  GStack->GetSocketOption(ASocket, SOL_SOCKET, SO_DOMAIN, LDomain);
  FIPVersion = LDomain == AF_INET6 ? Zn_IPv6 : Zn_IPv4;
  std::string LIP;
  int32_t LPort = 0;
  const int32_t LAccepted = GStack->Accept(ASocket, LIP, LPort, FIPVersion);
  if (LAccepted == Zn_INVALID_SOCKET) return false;
  SetHandle(LAccepted);
  UpdateBindingLocal();
  UpdateBindingPeer();
  return true;
}

bool TZnSocketHandle::Accept(TZnSocketHandle& AListening) {
  return AListening.Use([this](int32_t ASocket) { return ASocket != Zn_INVALID_SOCKET && Accept(ASocket); });
}

int32_t TZnSocketHandle::Send(const TZnBytes& ABuffer, int32_t AOffset, int32_t ASize) {
  return Use([&](int32_t AHandle) { return GStack->Send(AHandle, ABuffer, AOffset, ASize); });
}

int32_t TZnSocketHandle::Receive(TZnBytes& VBuffer) {
  return Use([&](int32_t AHandle) { return GStack->Receive(AHandle, VBuffer); });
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
  const bool LReadable = Use([&](int32_t) { return FReadList->SelectRead(ATimeout); });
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
  FIP = AIP;
  FPort = APort;
  FIPVersion = AIPVersion;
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

void TZnSocketHandle::UpdateBindingLocal() { GStack->GetSocketName(Handle(), FIP, FPort); }

void TZnSocketHandle::UpdateBindingPeer() { GStack->GetPeerName(Handle(), FPeerIP, FPeerPort); }

void TZnSocketHandle::Assign(const TPersistent* ASource) {
  if (ASource && typeid(*ASource) == typeid(*this)) {
    auto LSource = static_cast<const TZnSocketHandle*>(ASource);
    FIP = LSource->FIP;
    FPort = LSource->FPort;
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
