#pragma once
// The socket I/O handler: an I/O handler with a socket binding, its local bind settings and
// an optional transparent proxy. It knows how to allocate, bind and prepare a client socket;
// the stack handler (Core/ZnIOHandlerStack.h) adds resolving, connecting, receiving and
// sending.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCustomTransparentProxy.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnSocketHandle.h>

namespace Zarn {

class TZnIOHandlerSocket : public TZnIOHandler {
public:
  explicit TZnIOHandlerSocket(TComponent* AOwner = nullptr);
  /// Closes the socket; frees a private proxy.
  ~TZnIOHandlerSocket() override;

  // -- Properties

  /// The socket; made by Open and owned by the handler (nullptr before the first Open).
  TZnSocketHandle* Binding() const { return FBinding.get(); }
  /// A binding exists and holds a socket.
  bool BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }
  /// Local address to bind ('' = any) and port (0 = any).
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  int32_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(int32_t AValue) { FBoundPort = AValue; }
  /// The local port range tried from the top when BoundPort is 0.
  int32_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(int32_t AValue) { FBoundPortMax = AValue; }
  int32_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(int32_t AValue) { FBoundPortMin = AValue; }
  /// The protocol's usual port; Destination leaves out a port equal to it.
  int32_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int32_t AValue) { FDefaultPort = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }
  /// Nagle's algorithm on (TCP_NODELAY off); applied at once to an open socket.
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool AValue);

  /// The proxy to tunnel through. Never nullptr: the first read without a proxy makes a
  /// private, disabled SOCKS proxy.
  TZnCustomTransparentProxy* TransparentProxy() { return GetTransparentProxy(); }
  virtual TZnCustomTransparentProxy* GetTransparentProxy();
  /// A proxy with an owner is followed (and forgotten when it is destroyed); of one
  /// without an owner the handler keeps a private copy; nullptr drops either.
  virtual void SetTransparentProxy(TZnCustomTransparentProxy* AProxy);

  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;
  TNotifyEvent OnSocketAllocated;

  // -- Overrides

  std::string GetDestination() const override;
  /// "host:port": the text before the last ":" becomes Host, the rest Port (DefaultPort
  /// when it is not a number). A value without ":" changes nothing.
  void SetDestination(const std::string& AValue) override;
  /// The socket is held and the base says connected, or unread bytes remain.
  bool Connected() override;
  /// Closes the socket, then the base Close.
  void Close() override;
  /// Fresh buffers and a reset binding; connects when Host and Port are set.
  void Open() override;
  using TZnIOHandler::Write;

  /// Allocates, binds and prepares the client socket (Nagle, events).
  virtual void ConnectClient();

protected:
  virtual void DoBeforeBind();
  virtual void DoAfterBind();
  virtual void DoSocketAllocated();
  /// The proxy to tunnel through when one is set and enabled, else nullptr (makes no
  /// private proxy).
  TZnCustomTransparentProxy* EnabledProxy() const;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  std::unique_ptr<TZnSocketHandle> FBinding;  // used by every read and write: next to the handler's own
  /// The room the next receive asks of the input buffer (0: not yet set).
  int32_t FReceiveSize = 0;
  int32_t FBoundPort = 0;
  int32_t FBoundPortMax = 0;
  int32_t FBoundPortMin = 0;
  int32_t FDefaultPort = 0;
  bool FUseNagle = true;
  TZnIPVersion FIPVersion = Zn_IPv4;
  std::string FBoundIP;

private:
  void ApplyNagle();

  // A proxy placed by the program (not owned) or a private copy (owned); at most one is set.
  TZnCustomTransparentProxy* FTransparentProxy = nullptr;
  std::unique_ptr<TZnCustomTransparentProxy> FOwnedProxy;
};

}  // namespace Zarn
