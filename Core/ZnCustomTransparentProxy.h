#pragma once
// The transparent proxy base: a proxy negotiated on a socket that is already connected to
// the proxy server, so that afterwards the socket carries the conversation with the real
// destination. Proxies chain: a proxy with an enabled ChainedProxy first tunnels to that
// proxy, which then continues to the destination.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

class TZnIOHandler;
class TZnSocketHandle;
class TZnCustomTransparentProxy;

/// A chain of proxies that leads back to itself: "<class>: Circular links are not allowed".
ZN_EXCEPTION_CLASS(EZnTransparentProxyCircularLink, EZnException);
/// "UDP Not supported by this proxy.".
ZN_EXCEPTION_CLASS(EZnTransparentProxyUDPNotSupported, EZnException);

using TZnCustomTransparentProxyClass = TClassRef<TZnCustomTransparentProxy, TComponent*>;

class TZnCustomTransparentProxy : public TZnComponent {
public:
  explicit TZnCustomTransparentProxy(TComponent* AOwner = nullptr);

  /// The class of this proxy, so that a copy of the same class can be made (a socket handler
  /// keeps a private copy of a proxy that has no owner).
  virtual TZnCustomTransparentProxyClass ClassType() const = 0;

  // -- Settings

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  bool Enabled() const { return GetEnabled(); }
  virtual bool GetEnabled() const = 0;
  /// Does nothing here: descendants decide what enabling means.
  virtual void SetEnabled(bool AValue);

  /// The next proxy of the chain; not owned, cleared when it is destroyed.
  TZnCustomTransparentProxy* ChainedProxy() const { return FChainedProxy; }
  /// Raises EZnTransparentProxyCircularLink, changing nothing, when the chain that starts
  /// at AValue leads back to this proxy.
  void SetChainedProxy(TZnCustomTransparentProxy* AValue);

  // -- Entry points of the socket handlers, the simple server and the UDP client

  /// Negotiates, on AIOHandler's socket (connected to this proxy), a tunnel to AHost:APort,
  /// through the chained proxy first when there is an enabled one.
  void Connect(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
               TZnIPVersion AIPVersion = Zn_IPv4);

  // The UDP operations raise EZnTransparentProxyUDPNotSupported unless a descendant
  // supplies them.
  virtual void OpenUDP(TZnSocketHandle* AHandle, const std::string& AHost = std::string(),
                       int32_t APort = 0, TZnIPVersion AIPVersion = Zn_IPv4);
  virtual void CloseUDP(TZnSocketHandle* AHandle);
  virtual int32_t RecvFromUDP(TZnSocketHandle* AHandle, TZnBytes& ABuffer, std::string& VPeerIP,
                              int32_t& VPeerPort, TZnIPVersion AIPVersion, int32_t AMSec);
  virtual void SendToUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort,
                         TZnIPVersion AIPVersion, const TZnBytes& ABuffer);

  // Bind and Listen raise EZnTransparentProxyCantBind unless a descendant supplies them.
  // A descendant that overrides Bind brings the two-argument form back with
  // `using TZnCustomTransparentProxy::Bind;`.
  virtual void Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                    TZnIPVersion AIPVersion = Zn_IPv4);
  /// Bind to any IPv4 address.
  void Bind(TZnIOHandler* AIOHandler, int32_t APort);
  virtual bool Listen(TZnIOHandler* AIOHandler, int32_t ATimeOut);

protected:
  /// Negotiates, on AIOHandler's connected socket, a connection to AHost:APort.
  virtual void MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                              TZnIPVersion AIPVersion) = 0;
  /// To another transparent proxy: Host, Password, Port, IPVersion and Username (not the chain).
  void AssignTo(TPersistent* ADest) const override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  std::string FHost;
  std::string FPassword;
  int32_t FPort = 0;
  TZnIPVersion FIPVersion = Zn_IPv4;
  std::string FUsername;

private:
  TZnCustomTransparentProxy* FChainedProxy = nullptr;
};

}  // namespace Zarn
