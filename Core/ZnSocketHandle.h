#pragma once
// Socket bindings: one socket with its local and peer address, the binding a client
// connects through, a server listens on or accepts into, and UDP components send and
// receive on. Every network operation is one call of the shared stack GStack on the
// binding's handle. The binding also carries the bind policy (a fixed port, or the highest
// free port of a client port range) and the readable wait that keeps an anti-freeze pumping.
//
// Time-outs are in ms; -2 means no limit.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include <sys/socket.h>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

class TZnSocketHandle : public TCollectionItem {
public:
  /// A binding without a socket; in a TZnSocketHandles it starts with its DefaultPort.
  explicit TZnSocketHandle(TCollection* ACollection = nullptr);
  /// Closes the socket.
  ~TZnSocketHandle() override;

  // -- Properties

  /// Lowest and highest port of the local range Bind tries when Port is 0.
  int32_t ClientPortMin() const { return FClientPortMin; }
  void SetClientPortMin(int32_t AValue) { FClientPortMin = AValue; }
  int32_t ClientPortMax() const { return FClientPortMax; }
  void SetClientPortMax(int32_t AValue) { FClientPortMax = AValue; }
  /// The socket handle; -1 when none.
  int32_t Handle() const { return FHandle.load(std::memory_order_acquire); }
  bool HandleAllocated() const { return FHandleAllocated.load(std::memory_order_acquire); }
  /// Local address ('' = any address of the version) and port (0 = any).
  const std::string& IP() const { return FIP; }
  void SetIP(const std::string& AValue) { FIP = AValue; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  const std::string& PeerIP() const { return FPeerIP; }
  int32_t PeerPort() const { return FPeerPort; }
  /// Passed to the stack when the socket is created.
  bool OverLapped() const { return FOverLapped; }
  void SetOverLapped(bool AValue) { FOverLapped = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  /// A change while a socket is held raises EZnCannotSetIPVersionWhenConnected.
  void SetIPVersion(TZnIPVersion AValue);

  // -- Socket life

  /// Closes any open socket, then makes a new one of the binding's IP version (the stream
  /// type for TCP, the datagram type for UDP).
  void AllocateSocket(int32_t ASocketType = SOCK_STREAM, int32_t AProtocol = 0);
  /// Shuts the socket down and closes it, under the binding's lock; safe to call from
  /// another thread while a call on the socket (a connect, send, receive or readable wait)
  /// is under way there: that call is woken and the handle closed once it has returned.
  virtual void CloseSocket();
  /// Binds IP:Port; with Port 0 and a client port range, the highest free port of the range.
  /// Raises EZnCouldNotBindSocket, EZnInvalidPortRange or EZnCanNotBindPortInRange.
  void Bind();
  /// Connects to PeerIP:PeerPort (blocking), then refreshes both addresses unless the
  /// socket was closed meanwhile.
  virtual void Connect();
  void Listen(int32_t AQueueCount);
  /// Accepts a connection on the listening handle ASocket into this binding; False when
  /// the accept failed. The binding takes the listening socket's IP version.
  bool Accept(int32_t ASocket);
  /// Accepts a connection on AListening's socket, holding that socket open against its
  /// CloseSocket in another thread: a listener never accepts on a handle number the OS has
  /// meanwhile given to a new socket. False when AListening has no socket or the accept failed.
  bool Accept(TZnSocketHandle& AListening);

  // -- Data

  /// ASize bytes from AOffset (-1: the rest); returns the count the OS took.
  int32_t Send(const TZnBytes& ABuffer, int32_t AOffset = 0, int32_t ASize = -1);
  /// Up to Length(VBuffer) bytes; returns the count, 0 when the peer closed.
  int32_t Receive(TZnBytes& VBuffer);
  /// The whole buffer as one datagram.
  void SendTo(const std::string& AIP, int32_t APort, const TZnBytes& ABuffer, TZnIPVersion AIPVersion);
  /// One datagram and its sender; returns its length.
  int32_t RecvFrom(TZnBytes& ABuffer, std::string& VIP, int32_t& VPort, TZnIPVersion AIPVersion);
  void SetSockOpt(int32_t ALevel, int32_t AOptName, int32_t AOptVal);
  void GetSockOpt(int32_t ALevel, int32_t AOptName, int32_t& VOptVal);

  // -- Waits

  /// Waits up to AMSec ms until the socket is readable, serving an active anti-freeze at
  /// least once every IdleTimeOut ms. Raises EZnConnClosedGracefully without a socket.
  bool Readable(int32_t AMSec);
  /// One readable wait of ATimeout ms, then one anti-freeze pump (idle when nothing came).
  bool Select(int32_t ATimeout);

  // -- Addresses

  /// Stores the peer's address, port and version; no network call.
  void SetPeer(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4);
  /// Stores the local address, port and version; no network call.
  void SetBinding(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion = Zn_IPv4);
  /// Forgets the handle (without closing it), the peer and, with AResetLocal, the local
  /// address; IPVersion returns to Zn_IPv4.
  void Reset(bool AResetLocal = true);
  void UpdateBindingLocal();
  void UpdateBindingPeer();

  /// From a binding of the very same class: IP, Port, PeerIP, PeerPort and IPVersion.
  void Assign(const TPersistent* ASource) override;

private:
  void SetHandle(int32_t AHandle);
  bool TryBind();
  /// Runs ACall(Handle()) holding the socket open against CloseSocket in another thread, so
  /// that the call never reaches a handle number the OS has meanwhile given to a new socket.
  template <class TCall>
  auto Use(TCall ACall) {
    std::shared_lock LUse(FUseLock);
    return ACall(Handle());
  }

  int32_t FClientPortMin = 0;
  int32_t FClientPortMax = 0;
  // Read by a connect thread while the owner may close the socket.
  std::atomic<int32_t> FHandle{-1};
  std::atomic<bool> FHandleAllocated{false};
  std::string FIP;
  std::string FPeerIP;
  int32_t FPort = 0;
  int32_t FPeerPort = 0;
  const std::unique_ptr<TZnSocketList> FReadList;  // just Handle, for readable waits
  bool FOverLapped = false;
  TZnIPVersion FIPVersion = Zn_IPv4;
  // Serialises closing the socket against the address refresh after a connect.
  TCriticalSection FLock;
  std::shared_mutex FUseLock;  // shared by calls on the socket, exclusive for its close
};

/// The bindings of a server or UDP component, owned by that component.
class TZnSocketHandles : public TCollection {
public:
  explicit TZnSocketHandles(TComponent* AOwner);

  /// A new binding whose Port is DefaultPort.
  TZnSocketHandle* Add();
  /// The binding holding AHandle, searched from the last; nullptr when none.
  TZnSocketHandle* BindingByHandle(int32_t AHandle) const;
  TZnSocketHandle* Items(int32_t AIndex) const { return ItemAs<TZnSocketHandle>(AIndex); }
  TZnSocketHandle* operator[](int32_t AIndex) const { return Items(AIndex); }
  /// Copies AValue into the binding at AIndex.
  void SetItems(int32_t AIndex, const TZnSocketHandle* AValue) { Items(AIndex)->Assign(AValue); }

  /// The port every new binding starts with.
  int32_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int32_t AValue) { FDefaultPort = AValue; }

  TPersistent* GetOwner() const override { return FOwner; }

private:
  TComponent* FOwner;
  int32_t FDefaultPort = 0;
};

}  // namespace Zarn
