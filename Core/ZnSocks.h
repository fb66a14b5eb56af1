#pragma once
// The SOCKS client, a transparent proxy: SOCKS 4 and 4A (CONNECT and BIND) and SOCKS 5
// (CONNECT, BIND and UDP ASSOCIATE, with no authentication or user name and password).
// Every reply from the proxy is read with bounded, typed reads: a malformed reply raises.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCustomTransparentProxy.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnIOHandler;
class TZnIOHandlerStack;
class TZnSocketHandle;

/// UDP through SOCKS 4 or 4A: "UDP is not support in this SOCKS version.".
ZN_EXCEPTION_CLASS(EZnSocksUDPNotSupportedBySOCKSVersion, EZnException);

enum TSocksAuthentication { saNoAuthentication, saUsernamePassword };
enum TSocksVersion { svNoSocks, svSocks4, svSocks4A, svSocks5 };

class TZnSocksInfo : public TZnCustomTransparentProxy {
public:
  explicit TZnSocksInfo(TComponent* AOwner = nullptr);
  ~TZnSocksInfo() override;

  TZnCustomTransparentProxyClass ClassType() const override;

  // -- Properties (Port defaults to 1080, Version to svNoSocks)

  TSocksAuthentication Authentication() const { return FAuthentication; }
  void SetAuthentication(TSocksAuthentication AValue) { FAuthentication = AValue; }
  TSocksVersion Version() const { return FVersion; }
  void SetVersion(TSocksVersion AValue) { FVersion = AValue; }
  /// True for SOCKS 4, 4A and 5.
  bool GetEnabled() const override;

  // -- BIND: the proxy listens for one connection on the destination's behalf

  /// Opens the control connection to the proxy on AIOHandler and asks it to listen for a
  /// connection from AHost:APort; the address the proxy listens on becomes the binding's
  /// local address.
  void Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
            TZnIPVersion AIPVersion = Zn_IPv4) override;
  using TZnCustomTransparentProxy::Bind;
  /// Waits up to ATimeOut ms for the proxy's second BIND reply (the peer connected); its
  /// address becomes the binding's peer. False when nothing arrived in time.
  bool Listen(TZnIOHandler* AIOHandler, int32_t ATimeOut) override;

  // -- SOCKS 5 UDP association

  /// Opens the association (a TCP control connection to the proxy) and connects AHandle to
  /// the relay the proxy names.
  void OpenUDP(TZnSocketHandle* AHandle, const std::string& AHost = std::string(), int32_t APort = 0,
               TZnIPVersion AIPVersion = Zn_IPv4) override;
  void CloseUDP(TZnSocketHandle* AHandle) override;
  /// One datagram from the relay, its header giving the sender; returns the payload length
  /// copied into ABuffer (0, with VPeerIP '' and VPeerPort 0, when nothing arrived).
  int32_t RecvFromUDP(TZnSocketHandle* AHandle, TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort,
                      TZnIPVersion AIPVersion, int32_t AMSec) override;
  /// ABuffer as one datagram to AHost:APort through the relay.
  void SendToUDP(TZnSocketHandle* AHandle, const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion,
                 const TZnBytes& ABuffer) override;

protected:
  void MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                      TZnIPVersion AIPVersion) override;
  /// To another SOCKS proxy also Authentication and Version.
  void AssignTo(TPersistent* ADest) const override;

private:
  void MakeSocks4Request(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort, uint8_t ACommand);
  void MakeSocks4Connection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort);
  void MakeSocks4Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort);
  /// Reads the 8-byte SOCKS 4 reply, raising for a refusal; returns its address and port.
  void ReadSocks4Reply(TZnIOHandler* AIOHandler, std::string& VIP, int32_t& VPort);

  void Socks5Authenticate(TZnIOHandler* AIOHandler);
  TZnBytes MakeSocks5Request(const std::string& AHost, int32_t APort, uint8_t ACommand) const;
  void MakeSocks5Connection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort);
  void MakeSocks5Bind(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort);
  /// Reads a SOCKS 5 reply, raising for a failure; returns its bound address, port and
  /// address version (a host name is resolved to IPv4 when AResolveName is set).
  void ReadSocks5Reply(TZnIOHandler* AIOHandler, std::string& VIP, int32_t& VPort, TZnIPVersion& VIPVersion,
                       bool AResolveName);
  /// Opens the control connection of a BIND to the proxy on AIOHandler.
  void OpenBindControlConnection(TZnIOHandler* AIOHandler);

  TSocksAuthentication FAuthentication = saNoAuthentication;
  TSocksVersion FVersion = svNoSocks;
  std::unique_ptr<TZnIOHandlerStack> FUDPSocksAssociation;  // the UDP association's TCP control
};

}  // namespace Zarn
