#pragma once
// The datagram component base: one socket binding that sends single datagrams to any host
// and receives single datagrams from any host, with an optional broadcast permission.
// Also the receive pass shared by the UDP server's and the multicast client's listener
// threads.
//
// Time-outs are in ms; -2 means no limit.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnUDPException, EZnException);
/// A listener received a datagram of no bytes where one was required.
ZN_EXCEPTION_CLASS(EZnUDPReceiveErrorZeroBytes, EZnUDPException);

/// The receive size of ReceiveString and of the listeners, unless changed.
inline constexpr int32_t ZN_UDP_BUFFERSIZE = 8192;

class TZnUDPBase : public TZnComponent {
public:
  explicit TZnUDPBase(TComponent* AOwner = nullptr);
  /// Deactivates and frees the binding.
  ~TZnUDPBase() override;

  // -- Properties

  /// Whether the binding has a socket (at design time and while loading: the value given).
  bool Active() { return GetActive(); }
  /// True makes the binding and its socket, False frees them; at design time and while
  /// loading the value is only recorded, and Loaded applies it.
  void SetActive(bool AValue);
  /// The binding, made with its socket on first use.
  TZnSocketHandle* Binding() { return GetBinding(); }
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t AValue) { FBufferSize = AValue; }
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool AValue);
  /// The family host names are resolved in; a binding made after a change uses it too.
  TZnIPVersion IPVersion() const { return FIPVersion; }
  virtual void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }
  /// The peer of a UDP client; the base only keeps them.
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue) { FHost = AValue; }
  int32_t Port() const { return FPort; }
  virtual void SetPort(int32_t AValue) { FPort = AValue; }
  /// ReceiveBuffer's limit when called with AMSec -1; 0 and -2 mean no limit.
  int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t AValue) { FReceiveTimeout = AValue; }

  // -- Sending

  /// AData (one byte per character) as one datagram to 255.255.255.255:APort, with
  /// SO_BROADCAST on for that send only (unless BroadcastEnabled).
  void Broadcast(const std::string& AData, int32_t APort);
  /// AData (one byte per character) as one datagram to AHost:APort.
  void Send(const std::string& AHost, int32_t APort, const std::string& AData);
  /// ABuffer as one datagram to AHost (resolved in AIPVersion) and APort.
  virtual void SendBuffer(const std::string& AHost, int32_t APort, TZnIPVersion AIPVersion, const TZnBytes& ABuffer);
  /// The same, resolving AHost in IPVersion.
  virtual void SendBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer);

  // -- Receiving

  /// One datagram into ABuffer (at most its length: the caller sizes it) and its sender,
  /// when one arrives within AMSec ms (-1: ReceiveTimeout). Returns its byte count; on a
  /// time-out 0 with VPeerIP '' and VPeerPort 0.
  virtual int32_t ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort, TZnIPVersion AIPVersion,
                                int32_t AMSec);
  /// The same with IPVersion.
  virtual int32_t ReceiveBuffer(TZnBytes& ABuffer, std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec = -1);
  /// The same without the sender.
  virtual int32_t ReceiveBuffer(TZnBytes& ABuffer, int32_t AMSec = -1);
  /// One datagram of at most BufferSize bytes as text (one character per byte); '' on a
  /// time-out.
  std::string ReceiveString(std::string& VPeerIP, int32_t& VPeerPort, int32_t AMSec = -1);
  std::string ReceiveString(int32_t AMSec = -1);

  /// Sets SO_BROADCAST on ABinding's socket, or on Binding's when nullptr.
  void SetBroadcastFlag(bool AEnabled, TZnSocketHandle* ABinding = nullptr);

protected:
  virtual void CloseBinding();
  virtual bool GetActive();
  virtual TZnSocketHandle* GetBinding();
  /// Applies BroadcastEnabled to the socket(s).
  virtual void BroadcastEnabledChanged();
  /// Applies a recorded Active True.
  void Loaded() override;

  /// The limit a receive waits: AMSec, or ReceiveTimeout for -1, with 0 meaning no limit.
  int32_t ReceiveWait(int32_t AMSec) const;

  std::unique_ptr<TZnSocketHandle> FBinding;
  int32_t FBufferSize = ZN_UDP_BUFFERSIZE;
  bool FActive = false;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FReceiveTimeout = -2;
  TZnIPVersion FIPVersion = Zn_IPv4;
  bool FBroadcastEnabled = false;
};

// ---------------------------------------------------------------------------------------
// The listeners' receive pass.

/// A read list over the sockets of every binding of ABindings.
std::unique_ptr<TZnSocketList> ZnMakeBindingsReadList(const TZnSocketHandles& ABindings);

/// Waits up to AMSec ms for any socket of AReadList to be readable, then, in binding
/// order and while AThread is not stopped, calls AOnReadable with the binding of each
/// readable socket. Only readable sockets are read, so a quiet binding never holds up the
/// others.
void ZnForEachReadableBinding(TZnSocketList& AReadList, const TZnSocketHandles& ABindings, int32_t AMSec,
                              const TZnThread& AThread, const std::function<void(TZnSocketHandle& ABinding)>& AOnReadable);

/// Receives one datagram of at most ABufferSize bytes on ABinding into VData (cut to its
/// length) and makes its sender the binding's peer. A longer datagram raises
/// EZnPackageSizeTooBig with ARaiseWhenCut (it is dropped); without it VData holds its
/// first ABufferSize bytes.
void ZnReceiveDatagram(TZnSocketHandle& ABinding, TZnBytes& VData, int32_t ABufferSize, bool ARaiseWhenCut = false);

/// Raises EZnPackageSizeTooBig when a receive of AReceived bytes into a buffer of ABufferSize
/// bytes was cut (the stack gives more than the buffer holds for a cut datagram).
void ZnCheckDatagramNotCut(int32_t AReceived, size_t ABufferSize);

/// Wakes a listener waiting on the sockets of ABindings: their receiving side is shut, so
/// waits and receives return at once. The sockets stay open until the listener has ended,
/// so that their handles cannot be reused under it.
void ZnReleaseBindingReceivers(const TZnSocketHandles& ABindings);

}  // namespace Zarn
