#pragma once
// The UDP client: a datagram component with a fixed peer (Host, Port). Connect either
// connects its socket to the peer, so that plain sends and receives go to and come from it
// alone, or, with an enabled transparent proxy, opens the proxy's UDP relay (a SOCKS 5 UDP
// association) through which every datagram then travels.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCustomTransparentProxy.h>
#include <Zarn/Core/ZnUDPBase.h>

namespace Zarn {

/// A relay operation on a client whose proxy relay is not open: "You must use proxyOpen".
ZN_EXCEPTION_CLASS(EZnMustUseOpenProxy, EZnUDPException);

class TZnUDPClient : public TZnUDPBase {
public:
  explicit TZnUDPClient(TComponent* AOwner = nullptr);
  /// Closes an open relay and disconnects.
  ~TZnUDPClient() override;

  // -- Peer (a change disconnects a connected client first)

  void SetHost(const std::string& AValue) override;
  void SetPort(int32_t AValue) override;
  void SetIPVersion(TZnIPVersion AValue) override;

  /// The proxy datagrams are relayed through. Read before any was set, it is a private,
  /// disabled SOCKS proxy the client owns.
  TZnCustomTransparentProxy* TransparentProxy();
  /// An owned proxy (one with an owner) is referenced, and forgotten when it is destroyed;
  /// one without an owner is copied into a private proxy of its class; nullptr drops both.
  void SetTransparentProxy(TZnCustomTransparentProxy* AValue);
  /// A proxy is assigned and enabled.
  bool UseProxy() const;

  // -- Connection

  /// The socket is connected to the peer, or the proxy relay is open.
  bool Connected() const;
  /// Disconnects first when connected. With UseProxy opens the relay towards Host:Port;
  /// otherwise resolves Host and connects the socket to it, firing OnConnected.
  virtual void Connect();
  /// Closes the relay or the socket, firing OnDisconnected; nothing when not connected.
  virtual void Disconnect();
  /// Opens the proxy's relay without a destination, when UseProxy and not yet open.
  void OpenProxy();
  void CloseProxy();

  // -- Data

  /// ABuffer as one datagram to the peer (through the relay, or the connected socket).
  virtual void SendBuffer(const TZnBytes& ABuffer);
  void SendBuffer(const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion, const TZnBytes& ABuffer) override;
  void SendBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer) override;
  /// AData (one byte per character) as one datagram to the peer.
  void Send(const std::string& AData);
  using TZnUDPBase::Send;

  int32_t ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort, TZnIPVersion AIPVersion,
                        int32_t AMSec) override;
  /// Through the relay, or from the connected socket, or as the base receives.
  int32_t ReceiveBuffer(TZnBytes& ABuffer, int32_t AMSec = -1) override;
  using TZnUDPBase::ReceiveBuffer;

  TNotifyEvent OnConnected;
  TNotifyEvent OnDisconnected;

protected:
  virtual void DoOnConnected();
  virtual void DoOnDisconnected();
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  /// EZnMustUseOpenProxy unless the relay is open.
  void RaiseUseProxyError() const;

  bool FProxyOpened = false;
  bool FConnected = false;
  std::unique_ptr<TZnCustomTransparentProxy> FOwnProxy;  // made by the client
  TZnCustomTransparentProxy* FTransparentProxy = nullptr;  // FOwnProxy or an assigned one
};

}  // namespace Zarn
