#pragma once
// A raw IPv4 or IPv6 socket with a time to live: one datagram sent to any host, one
// datagram received within a time-out. Raw sockets need the CAP_NET_RAW capability; a
// refused socket is the stack's socket error (10013, "Access denied.").
//
// An IPv4 receive starts with the IP header; an IPv6 one with the upper-layer message (the
// kernel gives raw IPv6 sockets no IP header), its source, destination and hop limit coming
// with it in PacketInfo.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

inline constexpr int32_t Zn_IP_PROTO_RAW = 255;
inline constexpr int32_t Zn_DEFAULT_RAW_TTL = 128;

class TZnRawBase : public TZnComponent {
public:
  explicit TZnRawBase(TComponent* AOwner = nullptr);
  /// Frees the binding (closing its socket) and the packet information.
  ~TZnRawBase() override;

  // -- Properties

  /// The binding, with a raw socket of Protocol (IPv4) or ProtocolIPv6 allocated on first use.
  TZnSocketHandle* Binding() { return GetBinding(); }
  /// Sender, destination and hop limit of the last datagram received.
  const TZnPacketInfo& PacketInfo() const { return FPkt; }
  const std::string& Host() const { return FHost; }
  virtual void SetHost(const std::string& AValue) { FHost = AValue; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  /// The IPv4 protocol number of the socket (255 unless changed); taken when a socket is next
  /// allocated.
  int32_t Protocol() const { return FProtocol; }
  void SetProtocol(int32_t AValue) { FProtocol = AValue; }
  /// The IPv6 protocol number of the socket (0 unless changed).
  int32_t ProtocolIPv6() const { return FProtocolIPv6; }
  void SetProtocolIPv6(int32_t AValue) { FProtocolIPv6 = AValue; }
  TZnIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TZnIPVersion AValue) { FIPVersion = AValue; }
  /// Milliseconds a receive with a negative time-out waits; 0 takes only what has arrived.
  int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t AValue) { FReceiveTimeout = AValue; }
  /// Time to live (IPv4) or unicast hop limit (IPv6), 128 unless changed.
  int32_t TTL() const { return FTTL; }
  /// Stores the value and applies it to an open socket; a socket allocated later takes it.
  void SetTTL(int32_t AValue);

  // -- Data

  /// One datagram into VBuffer (at most its length: the caller sizes it) when one arrives
  /// within ATimeOut ms (negative: ReceiveTimeout; 0: only what has already arrived).
  /// Returns its byte count (never more than Length(VBuffer)), 0 when nothing came or
  /// VBuffer is empty.
  virtual int32_t ReceiveBuffer(TZnBytes& VBuffer, int32_t ATimeOut = -1);
  /// The text (one byte per character) to Host and Port.
  virtual void Send(const std::string& AData);
  virtual void Send(const TZnBytes& AData);
  virtual void Send(const std::string& AHost, uint16_t APort, const std::string& AData);
  /// AData as one datagram to AHost, resolved for IPVersion.
  virtual void Send(const std::string& AHost, uint16_t APort, const TZnBytes& AData);

protected:
  virtual TZnSocketHandle* GetBinding();
  /// Sets the options of a newly allocated socket (the time to live, and for IPv6 the packet
  /// information and hop limit of what is received).
  virtual void InitSocket(TZnSocketHandle& ABinding);
  /// Whether the socket allocated is Linux's unprivileged ICMP datagram socket (see
  /// FDatagramFallback) rather than a raw one.
  bool IsDatagramSocket() const { return FDatagram; }

  /// When set, a raw socket refused for want of privilege is replaced by a datagram socket
  /// of the same protocol (the unprivileged ICMP echo socket).
  bool FDatagramFallback = false;
  std::unique_ptr<TZnSocketHandle> FBinding;
  TZnPacketInfo FPkt;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FProtocol = Zn_IP_PROTO_RAW;
  int32_t FProtocolIPv6 = 0;
  TZnIPVersion FIPVersion = Zn_IPv4;
  int32_t FReceiveTimeout = 0;
  int32_t FTTL = Zn_DEFAULT_RAW_TTL;

private:
  bool FDatagram = false;
};

}  // namespace Zarn
