/*
 * Supplies what proxy classes share: linking into a chain, walking that chain on connect, and
 * refusing UDP, binding and listening until a descendant overrides them. Connect does no protocol
 * work itself; each hop goes through the descendant's MakeConnection on one I/O handler. The chain
 * link is a plain pointer, kept valid by SetChainedProxy, which registers for free notification,
 * and by Notification, which clears it.
 */
#include <Zarn/Core/ZnCustomTransparentProxy.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnCustomTransparentProxy::TZnCustomTransparentProxy(TComponent* AOwner) : TZnComponent(AOwner) {}

void TZnCustomTransparentProxy::SetEnabled(bool AValue) { (void)AValue; }

void TZnCustomTransparentProxy::SetChainedProxy(TZnCustomTransparentProxy* AValue) {
  if (AValue == FChainedProxy) return;
  // With A linked to B and B to C, giving C the link A visits A, B, then C itself and raises. The
  // walk ends because links are set only here, so existing chains hold no loop. It must come
  // before the pointer changes.
  for (const TZnCustomTransparentProxy* LProxy = AValue; LProxy; LProxy = LProxy->ChainedProxy()) {
    EZnTransparentProxyCircularLink::IfTrue(LProxy == this, Format(RSInterceptCircularLink, ClassName()));
  }
  // Must run while the field still names the old proxy.
  if (FChainedProxy) FChainedProxy->RemoveFreeNotification(this);
  FChainedProxy = AValue;
  if (FChainedProxy) FChainedProxy->FreeNotification(this);
}

void TZnCustomTransparentProxy::Connect(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                        TZnIPVersion AIPVersion) {
  // A disabled link ends the route here, even if proxies behind it are enabled.
  if (FChainedProxy && FChainedProxy->Enabled()) {
    // Tunnel to the next proxy first; it then continues to the destination on the same socket.
    MakeConnection(AIOHandler, FChainedProxy->Host(), FChainedProxy->Port(), FChainedProxy->IPVersion());
    // For A to B to C, all enabled, A negotiates to B's address, B to C's, and C to the
    // destination.
    FChainedProxy->Connect(AIOHandler, AHost, APort, AIPVersion);
  } else {
    MakeConnection(AIOHandler, AHost, APort, AIPVersion);
  }
}

void TZnCustomTransparentProxy::OpenUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort,
                                        TZnIPVersion AIPVersion) {
  (void)AHandle, (void)AHost, (void)APort, (void)AIPVersion;
  EZnTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TZnCustomTransparentProxy::CloseUDP(TZnSocketHandle* AHandle) {
  (void)AHandle;
  EZnTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

int32_t TZnCustomTransparentProxy::RecvFromUDP(TZnSocketHandle* AHandle, TZnBytes& ABuffer, std::string& VPeerIP,
                                               int32_t& VPeerPort, TZnIPVersion AIPVersion, int32_t AMSec) {
  (void)AHandle, (void)ABuffer, (void)VPeerIP, (void)VPeerPort, (void)AIPVersion, (void)AMSec;
  EZnTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TZnCustomTransparentProxy::SendToUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort,
                                          TZnIPVersion AIPVersion, const TZnBytes& ABuffer) {
  (void)AHandle, (void)AHost, (void)APort, (void)AIPVersion, (void)ABuffer;
  EZnTransparentProxyUDPNotSupported::Toss(RSTransparentProxyCanNotSupportUDP);
}

void TZnCustomTransparentProxy::Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                     TZnIPVersion AIPVersion) {
  (void)AIOHandler, (void)AHost, (void)APort, (void)AIPVersion;
  EZnTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

void TZnCustomTransparentProxy::Bind(TZnIOHandler* AIOHandler, int32_t APort) {
  // Dispatches virtually, so a descendant's four-argument Bind serves this form too.
  Bind(AIOHandler, "0.0.0.0", APort, Zn_IPv4);
}

bool TZnCustomTransparentProxy::Listen(TZnIOHandler* AIOHandler, int32_t ATimeOut) {
  (void)AIOHandler, (void)ATimeOut;
  EZnTransparentProxyCantBind::Toss(RSTransparentProxyCannotBind);
}

void TZnCustomTransparentProxy::AssignTo(TPersistent* ADest) const {
  auto LDest = dynamic_cast<TZnCustomTransparentProxy*>(ADest);
  // Null or a non-proxy destination is left to the base class.
  if (!LDest) {
    TZnComponent::AssignTo(ADest);
    return;
  }
  LDest->FHost = FHost;
  LDest->FPassword = FPassword;
  LDest->FPort = FPort;
  LDest->FIPVersion = FIPVersion;
  LDest->FUsername = FUsername;
}

void TZnCustomTransparentProxy::Notification(TComponent* AComponent, TOperation AOperation) {
  // Without this, Connect would follow a dangling pointer. The chain is cut, not rejoined: losing
  // B from A, B, C leaves A unlinked.
  if (AOperation == opRemove && AComponent == FChainedProxy) FChainedProxy = nullptr;
  TZnComponent::Notification(AComponent, AOperation);
}

}  // namespace Zarn
