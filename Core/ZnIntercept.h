#pragma once
// Connection intercepts: filters that see, and may change, every block a connection sends
// or receives. Intercepts chain through Intercept(); the chained intercept is the one
// nearest the wire, so a block to send passes this intercept first and the chained one
// after it, and a received block the other way round.

#include <functional>
#include <memory>

#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// Setting an intercept's Intercept would close a loop: "<class>: Circular links are not allowed".
ZN_EXCEPTION_CLASS(EZnInterceptCircularLink, EZnException);

class TZnConnectionIntercept;

using TZnInterceptNotifyEvent = std::function<void(TZnConnectionIntercept* ASender)>;
/// The handler may replace the bytes.
using TZnInterceptStreamEvent = std::function<void(TZnConnectionIntercept* ASender, TZnBytes& ABuffer)>;

class TZnConnectionIntercept : public TZnBaseComponent {
public:
  explicit TZnConnectionIntercept(TComponent* AOwner = nullptr);

  /// The connection served; set by Connect, cleared by Disconnect; not owned.
  TComponent* Connection() const { return FConnection; }
  /// The next intercept of the chain (nearer the wire); not owned, cleared when it is destroyed.
  TZnConnectionIntercept* Intercept() const { return FIntercept; }
  /// Raises EZnInterceptCircularLink, changing nothing, when the chain from AValue leads back here.
  void SetIntercept(TZnConnectionIntercept* AValue);

  TZnInterceptNotifyEvent OnConnect;
  TZnInterceptNotifyEvent OnDisconnect;
  TZnInterceptStreamEvent OnReceive;
  TZnInterceptStreamEvent OnSend;

  /// Stores AConnection, fires OnConnect, then connects the chained intercept.
  virtual void Connect(TComponent* AConnection);
  /// Disconnects the chained intercept, fires OnDisconnect, then forgets the connection.
  virtual void Disconnect();
  /// The chained intercept first, then OnReceive.
  virtual void Receive(TZnBytes& ABuffer);
  /// OnSend first, then the chained intercept.
  virtual void Send(TZnBytes& ABuffer);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TComponent* FConnection = nullptr;
  TZnConnectionIntercept* FIntercept = nullptr;
};

/// Gives a server's connections their intercepts.
class TZnServerIntercept : public TZnBaseComponent {
public:
  explicit TZnServerIntercept(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}
  virtual void Init() = 0;
  /// A new intercept for AConnection; the server frees it when the connection ends.
  virtual std::unique_ptr<TZnConnectionIntercept> Accept(TComponent* AConnection) = 0;
};

}  // namespace Zarn
