#pragma once
// ICMP and ICMPv6 echo ("ping"): an echo request is sent, the matching reply awaited until
// one deadline (start + ReceiveTimeout) and decoded, also when the answer is an ICMP error,
// into ReplyStatus; then OnReply fires, after the socket has been closed.
//
// Matching. A raw ICMP socket on Linux sees every ICMP packet of the host, so a packet is
// taken as our answer only when it is an echo reply (type 0 or 129) from the target with our
// identifier and sequence, or an ICMP error whose quoted request holds our identifier and
// sequence. Our own request looped back (type 8 or 128), unrelated and malformed packets are
// ignored and the wait goes on. The identifier is the low 16 bits of the process id, so two
// clients of one process pinging the same host at once share it and are told apart by their
// sequence numbers only.
//
// Without CAP_NET_RAW, Ping (never a trace route) uses Linux's unprivileged ICMP datagram
// socket where net.ipv4.ping_group_range admits the process: the kernel then sets the
// identifier itself and delivers only our echo replies. ICMP errors are not delivered on
// that socket, so a ping whose answer would be an error ends as rsTimeOut.

#include <cstdint>
#include <functional>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnRawClient.h>

namespace Zarn {

inline constexpr const char* RSICMPNotEnoughBytes = "Not enough bytes received";
inline constexpr const char* RSICMPNonEchoResponse = "Non-echo type response received";
inline constexpr const char* RSICMPWrongPacketSize = "Packet size must be from %d to %d bytes: %d";
inline constexpr const char* RSICMPTimeout = "Timeout";
inline constexpr const char* RSICMPEcho = "Echo";

inline constexpr int32_t Zn_ICMP_DEFAULT_PACKET_SIZE = 1024;
inline constexpr int32_t Zn_ICMP_MIN_PACKET_SIZE = 12;
inline constexpr int32_t Zn_ICMP_MAX_PACKET_SIZE = 65500;
inline constexpr uint16_t Zn_ICMP_FIRST_SEQUENCE = 3489;

enum TReplyStatusTypes : uint8_t {
  rsEcho,
  rsError,
  rsTimeOut,
  rsErrorUnreachable,
  rsErrorTTLExceeded,
  rsErrorPacketTooBig,
  rsErrorParameter,
  rsErrorDatagramConversion,
  rsErrorSecurityFailure,
  rsSourceQuench,
  rsRedirect,
  rsTimeStamp,
  rsInfoRequest,
  rsAddressMaskRequest,
  rsTraceRoute,
  rsMobileHostReg,
  rsMobileHostRedir,
  rsIPv6WhereAreYou,
  rsIPv6IAmHere,
  rsSKIP
};

/// The outcome of one ping; one per client, overwritten by every ping. A plain value: an
/// OnReply handler copies what it keeps.
class TReplyStatus {
public:
  int32_t ReceivedBytes = 0;
  std::string FromAddress;
  std::string ToAddress;
  uint8_t IcmpType = 0;
  uint8_t IcmpCode = 0;
  uint16_t SequenceNumber = 0;
  uint32_t RoundTripMs = 0;
  uint8_t ReplyTtl = 0;
  TReplyStatusTypes StatusType = rsEcho;
  int32_t HopNumber = 0;
  std::string FromHostName;
  std::string StatusText;
  std::string RedirectAddress;
};

using TOnReplyEvent = std::function<void(TComponent* ASender, const TReplyStatus& AReplyStatus)>;

/// What a received packet must hold to answer our request.
struct TZnIcmpExpected {
  uint16_t Identifier = 0;
  uint16_t Sequence = 0;
  /// The target's address in the stack's text form: an echo reply must come from it.
  std::string Target;
  /// False on the datagram socket, whose identifier the kernel sets (and checks) itself.
  bool CheckIdentifier = true;
  /// The tick count when the wait started: the round trip of an error whose quote holds no
  /// time stamp is measured from it.
  uint32_t StartTicks = 0;
  uint32_t NowTicks = 0;
};

/// Decodes one IPv4 receive of ALength bytes of ABuffer. AWithIPHeader: the bytes start with
/// the IP header (raw socket); otherwise with the ICMP message (datagram socket), and the
/// addresses and hop count come from APkt. True when the packet answers AExpected: VStatus
/// (and, for an echo reply, VReplyText) are then filled. False for a packet that is not ours.
/// A packet too short for its headers raises EZnIcmpException "Not enough bytes received", a
/// type outside the status table "Non-echo type response received". Nothing is read past
/// ALength (nor past ABuffer).
bool ZnIcmpDecodeIPv4(const TZnBytes& ABuffer, int32_t ALength, bool AWithIPHeader, const TZnPacketInfo& APkt,
                      const TZnIcmpExpected& AExpected, TReplyStatus& VStatus, std::string& VReplyText);
/// The same for an ICMPv6 message (no IP header); addresses and hop limit from APkt.
/// Types other than the errors 1 to 4 and the echo reply are not ours.
bool ZnIcmpDecodeIPv6(const TZnBytes& ABuffer, int32_t ALength, const TZnPacketInfo& APkt,
                      const TZnIcmpExpected& AExpected, TReplyStatus& VStatus, std::string& VReplyText);

class TZnCustomIcmpClient : public TZnRawClient {
public:
  explicit TZnCustomIcmpClient(TComponent* AOwner = nullptr);
  ~TZnCustomIcmpClient() override;

  using TZnRawBase::Send;
  /// Resolves the host, writes the ICMP checksum (IPv4; the kernel writes ICMPv6's), sends.
  void Send(const TZnBytes& AData) override;
  void Send(const std::string& AHost, uint16_t APort, const TZnBytes& AData) override;

  /// Request size in bytes, 12 to 65500 (checked when a ping starts).
  int32_t PacketSize() const { return FPacketSize; }
  void SetPacketSize(int32_t AValue) { FPacketSize = AValue; }
  /// The next sequence number (3489 for a new component).
  uint16_t SequenceNumber() const { return FSequence; }
  const TReplyStatus& ReplyStatus() const { return FReplyStatus; }
  /// The data of the last echo reply (from its eighth ICMP byte to the datagram's end).
  const std::string& ReplyText() const { return FReplyText; }

  TOnReplyEvent OnReply;

  /// One echo request to the address AIP with ABuffer as its data (cut to PacketSize - 12
  /// bytes); a non-zero ASequence replaces the counter. The answer is in ReplyStatus; the
  /// socket is closed; OnReply fires; the counter grows by one.
  void InternalPing(const std::string& AIP, const std::string& ABuffer = std::string(), uint16_t ASequence = 0);

protected:
  virtual void DoReply(TReplyStatus& AReplyStatus);
  void InitSocket(TZnSocketHandle& ABinding) override;
  TReplyStatus FReplyStatus;

private:
  void PrepareEchoRequest(const std::string& ABuffer);
  void GetEchoReply();
  void SetTimedOut(uint32_t AStartTicks);

  int32_t FPacketSize = Zn_ICMP_DEFAULT_PACKET_SIZE;
  uint16_t FSequence = Zn_ICMP_FIRST_SEQUENCE;
  TZnBytes FBufferRaw;    // the request
  TZnBytes FBufferReply;  // the receive buffer
  std::string FReplyText;
  std::string FTarget;    // the address of the current ping
};

class TZnIcmpClient : public TZnCustomIcmpClient {
public:
  explicit TZnIcmpClient(TComponent* AOwner = nullptr);

  /// Pings Host (resolved for IPVersion) with AData; a non-zero ASequence replaces the
  /// counter. Falls back to the unprivileged ICMP datagram socket without CAP_NET_RAW.
  void Ping(const std::string& AData = std::string(), uint16_t ASequence = 0);
};

}  // namespace Zarn
