#pragma once
// The client side of a connection: host, port, local bind settings and time-outs, and
// Connect, which makes an I/O handler of the default class when none was assigned. Every
// protocol client derives from TZnTCPClientCustom.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

class TZnTCPClientCustom : public TZnTCPConnection {
public:
  explicit TZnTCPClientCustom(TComponent* AOwner = nullptr);

  // -- Properties; every setter also copies the value into the current I/O handler
  //    (the bind settings and IPVersion into a socket handler only)

  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue);
  int32_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(int32_t AValue);
  int32_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(int32_t AValue);
  int32_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(int32_t AValue);
  /// ms; 0 = a plain blocking connect.
  int32_t ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int32_t AValue);
  /// "host:port" as one text, passed to the I/O handler on Connect when not ''.
  const std::string& Destination() const { return FDestination; }
  void SetDestination(const std::string& AValue) { FDestination = AValue; }
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue);
  TZnIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TZnIPVersion AValue);
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue);
  /// ms; -1 or 0 = no limit. Read from the I/O handler when there is one.
  int32_t ReadTimeout() const;
  void SetReadTimeout(int32_t AValue);

  /// Fired at the end of a successful Connect.
  TNotifyEvent OnConnected;
  /// Passed to a socket I/O handler on Connect.
  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;

  void SetIOHandler(TZnIOHandler* AValue) override;

  /// Opens the I/O handler (bind, resolve, connect, proxy), connects its intercept and
  /// fires the Connected status and OnConnected. On failure the handler is closed, and
  /// freed when the client made it. Raises EZnAlreadyConnected "Already connected.",
  /// EZnHostRequired or EZnPortRequired first.
  virtual void Connect();
  void Connect(const std::string& AHost);
  void Connect(const std::string& AHost, int32_t APort);
  /// Connect, then everything the server sends until it closes; always disconnects.
  virtual std::string ConnectAndGetAll();

protected:
  virtual void DoOnConnected();
  /// A handler of the default class, for Connect to manage.
  virtual std::unique_ptr<TZnIOHandler> MakeImplicitClientHandler();

  std::string FBoundIP;
  int32_t FBoundPort = 0;
  int32_t FBoundPortMax = 0;
  int32_t FBoundPortMin = 0;
  int32_t FConnectTimeout = 0;
  std::string FDestination;
  std::string FHost;
  TZnIPVersion FIPVersion = Zn_IPv4;
  int32_t FPort = 0;
  int32_t FReadTimeout = -1;

private:
  /// Copies every setting into the current handler.
  void ApplySettings();
};

/// The TCP client component.
class TZnTCPClient : public TZnTCPClientCustom {
public:
  explicit TZnTCPClient(TComponent* AOwner = nullptr) : TZnTCPClientCustom(AOwner) {}
};

}  // namespace Zarn
