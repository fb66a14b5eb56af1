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
  /// Local address ('' = any address of the version) and port (0 = any). After an accept
  /// or a connect the system's local address is read when it is first asked for (one call
  /// fewer for every connection that never asks); asked only once the socket is closed, it
  /// is what the binding held before.
  const std::string& IP() const;
  void SetIP(const std::string& AValue);
  int32_t Port() const;
  void SetPort(int32_t AValue);
  /// The peer's address and port: the address connected to, or the one accept reported.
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
  /// Shuts both directions of the socket down and leaves it open: a call blocked on it in
  /// another thread returns (a receive sees the end of the data, a send fails), and the
  /// socket's owner closes it. Safe from any thread; nothing happens without a socket.
  void ShutdownSocket();
  /// ShutdownSocket, and the owner's close then resets the connection (SO_LINGER 0): a peer
  /// still sending sees its connection fail at once instead of waiting, window closed, on a
  /// receiver that has gone (ending a transfer that is being aborted). Safe from any thread.
  void AbortSocket();
  /// Shuts the sending direction down and leaves receiving open: the peer sees the end of
  /// the data, and what it still sends can be read (a relay passing on a half-close). Safe
  /// from any thread; nothing happens without a socket.
  void ShutdownWrite();
  /// Binds IP:Port; with Port 0 and a client port range, the highest free port of the range.
  /// Raises EZnCouldNotBindSocket, EZnInvalidPortRange or EZnCanNotBindPortInRange.
  void Bind();
  /// Connects to PeerIP:PeerPort (blocking); the local address is read when first asked.
  /// With a socket wait hook in the running thread the wait for the connection goes
  /// through the hook (a fiber parks), as ConnectWithin(-1) does.
  virtual void Connect();
  /// Connects as Connect does, waiting at most AMSec ms (negative: no limit) through the
  /// running thread's socket wait hook; needs a hook. False on the time-out: the connect is
  /// still pending and the caller closes the socket. A failed connect raises.
  bool ConnectWithin(int32_t AMSec);
  void Listen(int32_t AQueueCount);
  /// Accepts a connection on the listening handle ASocket into this binding. False when
  /// none was accepted for a reason of the connection, not of the listening socket: nothing
  /// pending on a non-blocking socket, or a peer that reset or aborted before the accept
  /// (so the caller goes on accepting at once). A failure of the listening socket itself
  /// (out of handles or memory, not listening, closed) raises EZnSocketError. The binding
  /// takes the accepted connection's IP version.
  bool Accept(int32_t ASocket);
  /// Accepts a connection on AListening's socket, holding that socket open against its
  /// CloseSocket in another thread: a listener never accepts on a handle number the OS has
  /// meanwhile given to a new socket. False when AListening has no socket, or as above.
  bool Accept(TZnSocketHandle& AListening);

  // -- Data

  /// ASize bytes from AOffset (-1: the rest); returns the count the OS took.
  int32_t Send(const TZnBytes& ABuffer, int32_t AOffset = 0, int32_t ASize = -1);
  /// ASize bytes at AData, without a copy into a byte array (a BSD-style stack only).
  int32_t Send(const void* AData, int32_t ASize);
  /// Up to Length(VBuffer) bytes; returns the count, 0 when the peer closed.
  int32_t Receive(TZnBytes& VBuffer);
  /// Up to ALength bytes into ABuffer; returns the count, 0 when the peer closed. With AWait
  /// False it takes only what has already arrived and returns -1 when nothing has.
  int32_t Receive(void* ABuffer, int32_t ALength, bool AWait);
  /// Up to ALength bytes into ABuffer, waiting at most ATimeout ms (> 0) for the first of
  /// them; returns the count, 0 when the peer closed, -1 when the time passed first. The
  /// receive itself is the wait (the socket's receive time-out, set only when it changes):
  /// one call where a readable wait and a receive are two. For a thread without a socket
  /// wait hook; the waiting receives above still wait without a limit.
  int32_t ReceiveWithin(void* ABuffer, int32_t ALength, int32_t ATimeout);
  /// Sends ACount bytes of the open file AFile from AOffset with the kernel's file transfer;
  /// returns the bytes sent (fewer only when the file ended).
  int64_t SendFile(int AFile, int64_t AOffset, int64_t ACount);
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
  /// Reads the local (peer) address of the socket from the system now.
  void UpdateBindingLocal();
  void UpdateBindingPeer();

  /// From a binding of the very same class: IP, Port, PeerIP, PeerPort and IPVersion.
  void Assign(const TPersistent* ASource) override;

  /// Runs ACall(Handle()) holding the socket open against CloseSocket in another thread, so
  /// that the call never reaches a handle number the OS has meanwhile given to a new socket.
  /// CloseSocket shuts the socket down before it waits, so a call blocked in a wait returns.
  template <class TCall>
  auto Use(TCall ACall) const {
    std::shared_lock LUse(FUseLock);
    return ACall(Handle());
  }

private:
  /// ReceiveWithin on AHandle, held open in Use; ATimeout < 0 waits without a limit, passing
  /// over the expiries of a receive time-out left on the socket.
  int32_t ReceiveWithin(int32_t AHandle, void* ABuffer, int32_t ALength, int32_t ATimeout);
  void SetHandle(int32_t AHandle);
  bool TryBind();
  /// After a connect: the local address is read when first asked.
  void NoteConnected();
  /// Reads the local address when it is still to be read and the socket is open.
  void ResolveLocal() const;

  int32_t FClientPortMin = 0;
  int32_t FClientPortMax = 0;
  // Read by a connect thread while the owner may close the socket.
  std::atomic<int32_t> FHandle{-1};
  std::atomic<bool> FHandleAllocated{false};
  mutable std::string FIP;  // mutable: read from the system when first asked
  std::string FPeerIP;
  mutable int32_t FPort = 0;
  mutable std::atomic<bool> FLocalPending{false};  // FIP and FPort are still to be read
  int32_t FPeerPort = 0;
  const std::unique_ptr<TZnSocketList> FReadList;  // just Handle, for readable waits
  bool FOverLapped = false;
  // The receive time-out set on the socket in ms, 0 when none; a new socket has none.
  std::atomic<int32_t> FReceiveTimeout{0};
  TZnIPVersion FIPVersion = Zn_IPv4;
  // Serialises closing the socket against the address refresh after a connect.
  mutable TCriticalSection FLock;
  mutable TSharedUseLock FUseLock;  // shared by calls on the socket, exclusive for its close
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
