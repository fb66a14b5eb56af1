/*
 * Moves datagrams for a stored peer by up to three routes, chosen anew on each call: the proxy's
 * relay when a proxy is enabled, else the connected socket, else the base class with the peer
 * passed along. FProxyOpened tracks the relay and FConnected the connection; Connect through a
 * proxy sets both, while OpenProxy sets the first alone. With a proxy enabled, one of those two
 * calls must come before any data, or the send or receive raises. Changing the peer ends the
 * connection, and only a new Connect brings it back.
 */
#include <Zarn/Core/ZnUDPClient.h>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSocks.h>

namespace Zarn {

TZnUDPClient::TZnUDPClient(TComponent* AOwner) : TZnUDPBase(AOwner) {}

TZnUDPClient::~TZnUDPClient() {
  try {
    // OpenProxy leaves FConnected false, so Disconnect alone would return early and leave such a
    // relay open.
    if (FProxyOpened) CloseProxy();
    if (Connected()) Disconnect();
  } catch (const Exception&) {
    // A failing close of the relay's control connection must not escape a destructor;
    // the base still frees the socket.
  }
}

// -- Peer

void TZnUDPClient::SetHost(const std::string& AValue) {
  if (AValue == FHost) return;
  // Runs while FHost still holds the old value, so the disconnect handlers see the peer being
  // left.
  Disconnect();
  FHost = AValue;
}

void TZnUDPClient::SetPort(int32_t AValue) {
  if (AValue == FPort) return;
  Disconnect();
  FPort = AValue;
}

void TZnUDPClient::SetIPVersion(TZnIPVersion AValue) {
  if (AValue == FIPVersion) return;
  Disconnect();
  FIPVersion = AValue;
}

// -- Proxy

TZnCustomTransparentProxy* TZnUDPClient::TransparentProxy() {
  // Made on first read; UseProxy tests the pointer itself, so asking whether a proxy is in use
  // creates none.
  if (!FTransparentProxy) {
    FOwnProxy = std::make_unique<TZnSocksInfo>();
    FTransparentProxy = FOwnProxy.get();
  }
  return FTransparentProxy;
}

void TZnUDPClient::SetTransparentProxy(TZnCustomTransparentProxy* AValue) {
  if (AValue == FTransparentProxy) return;
  if (FTransparentProxy && FTransparentProxy != FOwnProxy.get()) FTransparentProxy->RemoveFreeNotification(this);
  // Cleared before FOwnProxy is reset, so the pointer never refers to a destroyed private proxy.
  FTransparentProxy = nullptr;
  if (!AValue) {
    FOwnProxy.reset();
  } else if (AValue->Owner()) {
    FOwnProxy.reset();
    FTransparentProxy = AValue;
    AValue->FreeNotification(this);
  } else {
    // A private proxy of the same class is kept and overwritten by Assign; another class needs a
    // new object.
    if (!FOwnProxy || FOwnProxy->ClassType() != AValue->ClassType()) FOwnProxy = AValue->ClassType().Create(nullptr);
    FOwnProxy->Assign(AValue);
    FTransparentProxy = FOwnProxy.get();
  }
}

void TZnUDPClient::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent == FTransparentProxy && FTransparentProxy != FOwnProxy.get()) {
    // The relay's control connection belonged to that proxy and went with it.
    FTransparentProxy = nullptr;
    FProxyOpened = false;
  }
  TZnUDPBase::Notification(AComponent, AOperation);
}

bool TZnUDPClient::UseProxy() const { return FTransparentProxy && FTransparentProxy->Enabled(); }

void TZnUDPClient::RaiseUseProxyError() const { EZnMustUseOpenProxy::IfFalse(FProxyOpened, RSUseProxyError); }

void TZnUDPClient::OpenProxy() {
  if (!UseProxy() || FProxyOpened) return;
  FTransparentProxy->OpenUDP(GetBinding());
  FProxyOpened = true;
}

void TZnUDPClient::CloseProxy() {
  if (!UseProxy() || !FProxyOpened) return;
  // Cleared first, so a CloseUDP that throws is not repeated by a later Disconnect or the
  // destructor.
  FProxyOpened = false;
  FTransparentProxy->CloseUDP(GetBinding());
}

// -- Connection

bool TZnUDPClient::Connected() const { return FConnected && FBinding && FBinding->HandleAllocated(); }

void TZnUDPClient::Connect() {
  if (Connected()) Disconnect();
  if (UseProxy()) {
    FTransparentProxy->OpenUDP(GetBinding(), FHost, FPort, FIPVersion);
    FProxyOpened = true;
  } else {
    std::string LIP = FHost;
    if (!TZnStack::IsIP(FHost)) {
      if (OnStatus) DoStatus(hsResolving, {FHost});
      LIP = GStack->ResolveHost(FHost, FIPVersion);
    }
    TZnSocketHandle* LBinding = GetBinding();
    LBinding->SetPeer(LIP, FPort, LBinding->IPVersion());
    LBinding->Connect();
    DoStatus(hsConnected, {FHost});
    DoOnConnected();
  }
  // Reached only when the relay or the socket was set up without an exception, so a failed attempt
  // does not mark the client connected.
  FConnected = true;
}

void TZnUDPClient::Disconnect() {
  if (!Connected()) return;
  DoStatus(hsDisconnecting);
  // The relay goes first because CloseUDP is given the binding whose socket the next line closes.
  if (FProxyOpened) CloseProxy();
  FBinding->CloseSocket();
  DoOnDisconnected();
  DoStatus(hsDisconnected);
  FConnected = false;
}

void TZnUDPClient::DoOnConnected() {
  if (OnConnected) OnConnected(this);
}

void TZnUDPClient::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

// -- Data

void TZnUDPClient::SendBuffer(const TZnBytes& ABuffer) {
  // Tested before Connected(), which is also true once Connect has opened a relay; the other order
  // would send straight through the socket, past the proxy.
  if (UseProxy()) {
    RaiseUseProxyError();
    FTransparentProxy->SendToUDP(GetBinding(), FHost, FPort, FIPVersion, ABuffer);
  } else if (Connected()) {
    FBinding->Send(ABuffer);
  } else {
    TZnUDPBase::SendBuffer(FHost, FPort, FIPVersion, ABuffer);
  }
}

void TZnUDPClient::SendBuffer(const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion,
                              const TZnBytes& ABuffer) {
  if (UseProxy()) {
    RaiseUseProxyError();
    FTransparentProxy->SendToUDP(GetBinding(), AHost, APort, FIPVersion, ABuffer);
  } else {
    TZnUDPBase::SendBuffer(AHost, APort, AIPVersion, ABuffer);
  }
}

void TZnUDPClient::SendBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer) {
  SendBuffer(AHost, APort, FIPVersion, ABuffer);
}

void TZnUDPClient::Send(const std::string& AData) { TZnUDPBase::Send(FHost, FPort, AData); }

int32_t TZnUDPClient::ReceiveBuffer(TZnBytes& ABuffer, int32_t AMSec) {
  const int32_t LWait = ReceiveWait(AMSec);
  if (UseProxy()) {
    RaiseUseProxyError();
    std::string LPeerIP;
    int32_t LPeerPort = 0;
    return FTransparentProxy->RecvFromUDP(GetBinding(), ABuffer, LPeerIP, LPeerPort, FIPVersion, LWait);
  }
  if (Connected()) {
    // No datagram within the wait gives 0 and leaves ABuffer untouched.
    if (!FBinding->Readable(LWait)) return 0;
    // Received as a datagram, so that one longer than ABuffer is seen as cut and raises.
    std::string LPeerIP;
    int32_t LPeerPort = 0;
    const int32_t LCount = FBinding->RecvFrom(ABuffer, LPeerIP, LPeerPort, FBinding->IPVersion());
    ZnCheckDatagramNotCut(LCount, ABuffer.size());
    return LCount;
  }
  return TZnUDPBase::ReceiveBuffer(ABuffer, AMSec);
}

int32_t TZnUDPClient::ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort,
                                    TZnIPVersion AIPVersion, int32_t AMSec) {
  if (UseProxy()) {
    RaiseUseProxyError();
    return FTransparentProxy->RecvFromUDP(GetBinding(), ABuffer, VPeerIP, VPeerPort, FIPVersion, ReceiveWait(AMSec));
  }
  return TZnUDPBase::ReceiveBuffer(ABuffer, VPeerIP, VPeerPort, AIPVersion, AMSec);
}

}  // namespace Zarn
