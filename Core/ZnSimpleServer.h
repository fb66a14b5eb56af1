#pragma once
// A connection that waits for exactly one incoming connection on a listening socket (or,
// through an enabled transparent proxy, on the proxy's listening socket).

#include <atomic>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

/// An I/O handler without a socket was given to a simple server.
ZN_EXCEPTION_CLASS(EZnCannotUseNonSocketIOHandler, EZnException);

class TZnSimpleServer : public TZnTCPConnection {
public:
  explicit TZnSimpleServer(TComponent* AOwner = nullptr);

  // -- Properties

  /// ms per wait round of Listen; Abort is noticed between rounds.
  int32_t AcceptWait() const { return FAcceptWait; }
  void SetAcceptWait(int32_t AValue) { FAcceptWait = AValue; }
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  int32_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(int32_t AValue) { FBoundPort = AValue; }
  int32_t BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(int32_t AValue) { FBoundPortMin = AValue; }
  int32_t BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(int32_t AValue) { FBoundPortMax = AValue; }
  /// The socket I/O handler's binding; nullptr for other handlers or before BeginListen.
  TZnSocketHandle* Binding() const { return GetBinding(); }
  TZnIPVersion IPVersion() const { return GetIPVersion(); }
  /// Also copied into a socket I/O handler.
  void SetIPVersion(TZnIPVersion AValue);

  TNotifyEvent OnBeforeBind;
  TNotifyEvent OnAfterBind;

  /// Makes the waiting Listen give up after its current round; may be called from
  /// another thread.
  virtual void Abort();
  /// Binds and listens (or asks an enabled proxy to); the default I/O handler is made when
  /// there is none.
  virtual void BeginListen();
  /// Clears the abort and listening flags.
  virtual void EndListen();
  /// Waits, in rounds of AcceptWait ms, until a connection arrives (True: the connection
  /// now runs on the I/O handler) or Abort is called (False). The listening socket is
  /// closed either way, so a later Listen listens afresh.
  virtual bool Listen();

protected:
  virtual void DoBeforeBind();
  virtual void DoAfterBind();
  TZnSocketHandle* GetBinding() const;
  TZnIPVersion GetIPVersion() const { return FIPVersion; }

private:
  void LocalBind();
  void CloseListening();

  std::atomic<bool> FAbortRequested{false};
  int32_t FAcceptWait = 1000;
  std::string FBoundIP;
  int32_t FBoundPort = 0;
  int32_t FBoundPortMin = 0;
  int32_t FBoundPortMax = 0;
  TZnIPVersion FIPVersion = Zn_IPv4;
  int32_t FListenHandle = -1;
  bool FListening = false;
};

}  // namespace Zarn
