/*
 * Sends one ICMP or ICMPv6 echo request at a time, waits for the packet that answers it and turns
 * that packet into a status record. InternalPing sizes both buffers, resolves the target, has
 * PrepareEchoRequest fill the request, sends it and enters the wait in GetEchoReply. That loop
 * hands each received packet to one of the two free decoder functions, which fill the status only
 * if the packet answers the request. Identifier, sequence and time stamp travel in host order at
 * offsets 4, 6 and 8, so the code that writes them and the decoders must agree.
 */
#include <Zarn/Core/ZnIcmpClient.h>

#include <algorithm>
#include <cstring>

#include <Zarn/Core/ZnRawHeaders.h>
#include <Zarn/System/ZnStackBSDBase.h>

// After the record headers: <netinet/icmp6.h> defines macros named like their accessors.
#include <linux/icmp.h>
#include <netinet/icmp6.h>

namespace Zarn {

namespace {

// Bounds-checked reads of the received bytes: a read past ALength raises "Not enough bytes
// received", so no decoder step can reach past what arrived.
class TReplyReader {
public:
  // A negative length becomes 0 and one beyond the buffer becomes the buffer's size. The buffer is
  // held by reference and must outlive the reader.
  TReplyReader(const TZnBytes& ABuffer, int32_t ALength)
      : FBuffer(ABuffer), FLength(std::clamp<int32_t>(ALength, 0, static_cast<int32_t>(ABuffer.size()))) {}
  int32_t Length() const { return FLength; }
  // Subtracting from FLength instead of adding to AOffset keeps a huge offset from overflowing.
  // With 28 bytes, Has(20, 8) holds because 20 <= 20, while Has(21, 8) does not.
  bool Has(int32_t AOffset, int32_t ACount) const { return AOffset >= 0 && ACount >= 0 && AOffset <= FLength - ACount; }
  void Need(int32_t AOffset, int32_t ACount) const { EZnIcmpException::IfFalse(Has(AOffset, ACount), RSICMPNotEnoughBytes); }
  uint8_t Byte(int32_t AOffset) const {
    Need(AOffset, 1);
    return FBuffer[static_cast<size_t>(AOffset)];
  }
  // Multi-byte values in host order, as our request wrote them.
  uint16_t Word(int32_t AOffset) const {
    Need(AOffset, 2);
    uint16_t LValue;
    std::memcpy(&LValue, FBuffer.data() + AOffset, 2);
    return LValue;
  }
  uint32_t Long(int32_t AOffset) const {
    Need(AOffset, 4);
    uint32_t LValue;
    std::memcpy(&LValue, FBuffer.data() + AOffset, 4);
    return LValue;
  }
  std::string Dotted(int32_t AOffset) const {
    Need(AOffset, 4);
    return Format("%d.%d.%d.%d", FBuffer[AOffset], FBuffer[AOffset + 1], FBuffer[AOffset + 2], FBuffer[AOffset + 3]);
  }
  std::string Text(int32_t AOffset) const {
    // An offset at or past the end gives an empty string instead of raising, so an echo reply with
    // no data after its header is still accepted.
    if (AOffset >= FLength) return std::string();
    return std::string(reinterpret_cast<const char*>(FBuffer.data()) + AOffset, static_cast<size_t>(FLength - AOffset));
  }

private:
  const TZnBytes& FBuffer;
  int32_t FLength;
};

// ICMP types of the status table and what they mean; -1 for a type outside it.
int StatusOfIPv4Type(uint8_t AType) {
  switch (AType) {
    case 0: case 8: return rsEcho;
    case 3: return rsErrorUnreachable;
    case 4: return rsSourceQuench;
    case 5: return rsRedirect;
    case 11: return rsErrorTTLExceeded;
    case 12: return rsErrorParameter;
    case 13: case 14: return rsTimeStamp;
    case 15: case 16: return rsInfoRequest;
    case 17: case 18: return rsAddressMaskRequest;
    case 30: return rsTraceRoute;
    case 31: return rsErrorDatagramConversion;
    case 32: return rsMobileHostRedir;
    case 33: return rsIPv6WhereAreYou;
    case 34: return rsIPv6IAmHere;
    case 35: case 36: return rsMobileHostReg;
    case 39: return rsSKIP;
    case 40: return rsErrorSecurityFailure;
    default: return -1;
  }
}

template <size_t N>
const char* Pick(const char* const (&ATexts)[N], uint8_t ACode) {
  // A listed code can still give nullptr where the table itself holds one, as the ICMPv6
  // unreachable table does for code 2.
  return ACode < N ? ATexts[ACode] : nullptr;
}

// The text of an IPv4 type and code; nullptr for a code the table does not list.
const char* IPv4StatusText(uint8_t AType, uint8_t ACode) {
  // The position in each table is the ICMP code, so entries must stay in order: type 3 with code 1
  // gives "host unreachable;", and code 16 lies past the sixteen entries.
  static const char* const CUnreachable[] = {"net unreachable;",
                                             "host unreachable;",
                                             "protocol unreachable;",
                                             "Port Unreachable",
                                             "Fragmentation Needed and Don't Fragment was Set",
                                             "Source Route Failed",
                                             "Destination Network Unknown",
                                             "Destination Host Unknown",
                                             "Source Host Isolated",
                                             "Communication with Destination Network is Administratively Prohibited",
                                             "Communication with Destination Host is Administratively Prohibited",
                                             "Destination Network Unreachable for Type of Service",
                                             "Destination Host Unreachable for Type of Service",
                                             "Communication Administratively Prohibited",
                                             "Host Precedence Violation",
                                             "Precedence cutoff in effect"};
  static const char* const CRedirect[] = {"Redirect datagrams for the Network.", "Redirect datagrams for the Host.",
                                          "Redirect datagrams for the Type of Service and Network.",
                                          "Redirect datagrams for the Type of Service and Host."};
  static const char* const CTimeExceeded[] = {"time to live exceeded in transit", "fragment reassembly time exceeded."};
  static const char* const CTraceRoute[] = {"Outbound Packet successfully forwarded",
                                            "No route for Outbound Packet; packet discarded"};
  static const char* const CConversion[] = {"Unknown/unspecified error",
                                            "Don't Convert option present",
                                            "Unknown mandatory option present",
                                            "Known unsupported option present",
                                            "Unsupported transport protocol",
                                            "Overall length exceeded",
                                            "IP header length exceeded",
                                            "Transport protocol > 255",
                                            "Port conversion out of range",
                                            "Transport header length exceeded",
                                            "32 Bit Rollover missing and ACK set",
                                            "Unknown mandatory transport option present"};
  static const char* const CSecurity[] = {"Bad SPI",           "Authentication Failed", "Decompression Failed",
                                          "Decryption Failed", "Need Authentication",   "Need Authorization"};
  switch (AType) {
    case 0: case 8: return RSICMPEcho;
    case 3: return Pick(CUnreachable, ACode);
    case 4: return "Source Quench Message";
    case 5: return Pick(CRedirect, ACode);
    case 11: return Pick(CTimeExceeded, ACode);
    case 13: case 14: return "Timestamp";
    case 15: case 16: return "Information Request";
    case 17: case 18: return "Address Mask Request";
    case 30: return Pick(CTraceRoute, ACode);
    case 31: return Pick(CConversion, ACode);
    case 32: return "Mobile Host Redirect";
    case 33: return "IPv6 Where-Are-You";
    case 34: return "IPv6 I-Am-Here";
    case 35: case 36: return "Mobile Registration Request";
    case 39: return "SKIP";
    case 40: return Pick(CSecurity, ACode);
    default: return nullptr;
  }
}

// Where a quoted echo request holds our identifier and sequence (ICMP offsets 4 and 6), and
// its time stamp at 8 when the quote is long enough; no match when it is too short.
bool QuoteMatches(const TReplyReader& AReader, int32_t AQuotedIcmp, uint8_t ARequestType,
                  const TZnIcmpExpected& AExpected, uint32_t& VSentTicks) {
  // Eight bytes take in the type, identifier and sequence, so the three reads below cannot raise;
  // a short quote is a plain mismatch.
  if (!AReader.Has(AQuotedIcmp, 8)) return false;
  if (AReader.Byte(AQuotedIcmp) != ARequestType) return false;
  if (AReader.Word(AQuotedIcmp + 4) != AExpected.Identifier) return false;
  if (AReader.Word(AQuotedIcmp + 6) != AExpected.Sequence) return false;
  // Routers may quote only 8 bytes of the request (RFC 792): then the wait's own start.
  VSentTicks = AReader.Has(AQuotedIcmp + 8, 4) ? AReader.Long(AQuotedIcmp + 8) : AExpected.StartTicks;
  return true;
}

}  // namespace

bool ZnIcmpDecodeIPv4(const TZnBytes& ABuffer, int32_t ALength, bool AWithIPHeader, const TZnPacketInfo& APkt,
                      const TZnIcmpExpected& AExpected, TReplyStatus& VStatus, std::string& VReplyText) {
  const TReplyReader LReader(ABuffer, ALength);
  int32_t LHeader = 0;
  if (AWithIPHeader) {
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 gives 5 * 4
    // = 20 bytes, and 15 words give the largest header, 60. Less than 20 cannot be an IP header
    // and raises.
    LHeader = (LReader.Byte(0) & 15) * 4;
    EZnIcmpException::IfTrue(LHeader < 20, RSICMPNotEnoughBytes);
  }
  LReader.Need(LHeader, 8);
  const uint8_t LType = LReader.Byte(LHeader);
  const uint8_t LCode = LReader.Byte(LHeader + 1);
  const int LStatus = StatusOfIPv4Type(LType);
  EZnIcmpException::IfTrue(LStatus < 0, RSICMPNonEchoResponse);
  if (LType == 8) return false;  // a request (our own, looped back), never an answer

  const std::string LFrom = AWithIPHeader ? LReader.Dotted(12) : APkt.SourceIP;
  uint32_t LSentTicks = AExpected.StartTicks;
  if (LType == 0) {
    if (AExpected.CheckIdentifier && LReader.Word(LHeader + 4) != AExpected.Identifier) return false;
    if (LReader.Word(LHeader + 6) != AExpected.Sequence) return false;
    if (LFrom != AExpected.Target) return false;
    // The reply echoes our data, so the tick count sent at offset 8 comes back in it. A reply too
    // short to hold it is measured from StartTicks.
    if (LReader.Has(LHeader + 8, 4)) LSentTicks = LReader.Long(LHeader + 8);
  } else {
    // An error quotes the datagram in error after its own 8 bytes: its IP header, then at
    // least 8 bytes of our request.
    const int32_t LQuote = LHeader + 8;
    if (!LReader.Has(LQuote, 20)) return false;
    // The quoted header can carry options too, so its length is computed. With 20-byte headers in
    // a raw receive, the quote starts at 28 and the quoted request at 48, so a match needs at
    // least 56 bytes and the time stamp 60.
    const int32_t LQuotedHeader = (LReader.Byte(LQuote) & 15) * 4;
    if (LQuotedHeader < 20 || LReader.Byte(LQuote + 9) != IPPROTO_ICMP) return false;
    if (!QuoteMatches(LReader, LQuote + LQuotedHeader, 8, AExpected, LSentTicks)) return false;
  }

  // Nothing was written to VStatus before this point, and the reads below lie within bytes already
  // checked, so the caller sees either an untouched status or a match.
  VStatus.StatusType = static_cast<TReplyStatusTypes>(LStatus);
  VStatus.ReceivedBytes = LReader.Length();
  VStatus.FromAddress = LFrom;
  VStatus.ToAddress = AWithIPHeader ? LReader.Dotted(16) : APkt.DestIP;
  VStatus.IcmpType = LType;
  VStatus.IcmpCode = LCode;
  VStatus.SequenceNumber = AExpected.Sequence;
  VStatus.RoundTripMs = GetTickDiff(LSentTicks, AExpected.NowTicks);
  VStatus.ReplyTtl = AWithIPHeader ? LReader.Byte(8) : APkt.TTL;
  if (LType == 12) {
    VStatus.StatusText = Format("Parameter Problem (offset %d)", LCode);
  } else if (const char* LText = IPv4StatusText(LType, LCode)) {
    VStatus.StatusText = LText;
  }
  if (LType == 5) VStatus.RedirectAddress = LReader.Dotted(LHeader + 4);
  // The text starts with the four time stamp bytes that PrepareEchoRequest put ahead of the
  // caller's data.
  if (LType == 0) VReplyText = LReader.Text(LHeader + 8);
  return true;
}

bool ZnIcmpDecodeIPv6(const TZnBytes& ABuffer, int32_t ALength, const TZnPacketInfo& APkt,
                      const TZnIcmpExpected& AExpected, TReplyStatus& VStatus, std::string& VReplyText) {
  const TReplyReader LReader(ABuffer, ALength);
  LReader.Need(0, 8);
  const uint8_t LType = LReader.Byte(0);
  const uint8_t LCode = LReader.Byte(1);
  TReplyStatusTypes LStatus;
  // Unlike in the IPv4 decoder, an unknown type is a quiet mismatch here rather than an exception;
  // GetEchoReply treats both alike.
  switch (LType) {
    case 129: LStatus = rsEcho; break;
    case 1: LStatus = rsErrorUnreachable; break;
    case 2: LStatus = rsErrorPacketTooBig; break;
    case 3: LStatus = rsErrorTTLExceeded; break;
    case 4: LStatus = rsErrorParameter; break;
    default: return false;  // requests (our own among them), discovery, anything else
  }

  uint32_t LSentTicks = AExpected.StartTicks;
  if (LType == 129) {
    if (AExpected.CheckIdentifier && LReader.Word(4) != AExpected.Identifier) return false;
    if (LReader.Word(6) != AExpected.Sequence) return false;
    if (APkt.SourceIP != AExpected.Target) return false;
    if (LReader.Has(8, 4)) LSentTicks = LReader.Long(8);
  } else {
    // The invoking packet follows the 8 bytes: a 40-byte IPv6 header, then our request.
    if (!LReader.Has(8, 40) || LReader.Byte(8 + 6) != IPPROTO_ICMPV6) return false;
    // 48 is the 8-byte error header plus the 40-byte IPv6 header, so the quoted identifier is read
    // at 52 and the sequence at 54. A quote with an extension header in between fails the check
    // above and is not matched.
    if (!QuoteMatches(LReader, 48, 128, AExpected, LSentTicks)) return false;
  }

  VStatus.StatusType = LStatus;
  VStatus.IcmpType = LType;
  VStatus.IcmpCode = LCode;
  VStatus.ReceivedBytes = LReader.Length();
  VStatus.SequenceNumber = AExpected.Sequence;
  VStatus.RoundTripMs = GetTickDiff(LSentTicks, AExpected.NowTicks);
  VStatus.ReplyTtl = APkt.TTL;
  VStatus.FromAddress = APkt.SourceIP;
  VStatus.ToAddress = APkt.DestIP;
  // This field is in network order, unlike the identifier and sequence, which are compared just as
  // we wrote them. Bytes 00 00 05 DC give 1500 as the MTU of type 2; for type 4 the field is the
  // offset of the offending byte.
  const uint32_t LField = ntohl(LReader.Long(4));
  switch (LType) {
    case 1: {
      static const char* const CTexts[] = {"no route to destination", "Communication Administratively Prohibited",
                                           nullptr, "host unreachable;", "Port Unreachable",
                                           "source address failed ingress/egress policy",
                                           "reject route to destination"};
      if (const char* LText = Pick(CTexts, LCode)) VStatus.StatusText = LText;
      break;
    }
    case 2:
      VStatus.StatusText = Format("Packet Too Big (MTU = %d)", static_cast<int64_t>(LField));
      break;
    case 3:
      if (LCode == 0) VStatus.StatusText = "hop limit exceeded in transit";
      if (LCode == 1) VStatus.StatusText = "fragment reassembly time exceeded.";
      break;
    case 4:
      if (LCode == 0)
        VStatus.StatusText = Format("erroneous header field encountered (offset %d)", static_cast<int64_t>(LField));
      if (LCode == 1)
        VStatus.StatusText =
            Format("unrecognized Next Header type encountered (offset %d)", static_cast<int64_t>(LField));
      if (LCode == 2)
        VStatus.StatusText = Format("unrecognized IPv6 option encountered (offset %d)", static_cast<int64_t>(LField));
      break;
    default:
      VStatus.StatusText = RSICMPEcho;
      VReplyText = LReader.Text(8);
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

TZnCustomIcmpClient::TZnCustomIcmpClient(TComponent* AOwner) : TZnRawClient(AOwner) {
  FProtocol = IPPROTO_ICMP;
  FProtocolIPv6 = IPPROTO_ICMPV6;
  FReceiveTimeout = 5000;
}

TZnCustomIcmpClient::~TZnCustomIcmpClient() = default;

void TZnCustomIcmpClient::InitSocket(TZnSocketHandle& ABinding) {
  // The base class prepares the socket before a filter is put on its handle. The filters only cut
  // down the traffic: echo replies meant for other processes still pass, so the decoders have to
  // match every packet.
  TZnRawClient::InitSocket(ABinding);
  if (IsDatagramSocket()) return;  // the kernel filters a datagram socket itself
  if (FIPVersion == Zn_IPv4) {
    // Bits set are filtered out: only the types that can answer an echo request pass (the
    // echo reply and the errors), and the kernel filters nothing above type 31.
    uint32_t LPass = 0;
    // Bits 0, 3, 4, 5, 11, 12, 30 and 31 give 0xC0001839, and the filter takes the inverse,
    // 0x3FFFE7C6.
    for (int LType : {0, 3, 4, 5, 11, 12, 30, 31}) LPass |= 1u << LType;
    icmp_filter LFilter{~LPass};
    GBSDStack->SetSocketOption(ABinding.Handle(), SOL_RAW, ICMP_FILTER, &LFilter, sizeof(LFilter));
  } else {
    icmp6_filter LFilter;
    // Blocking everything initialises the structure and has to come first; run later, it would
    // undo the passes.
    ICMP6_FILTER_SETBLOCKALL(&LFilter);
    for (int LType : {1, 2, 3, 4, 129}) ICMP6_FILTER_SETPASS(LType, &LFilter);
    GBSDStack->SetSocketOption(ABinding.Handle(), IPPROTO_ICMPV6, ICMP6_FILTER, &LFilter, sizeof(LFilter));
  }
}

void TZnCustomIcmpClient::Send(const TZnBytes& AData) { Send(FHost, static_cast<uint16_t>(FPort), AData); }

void TZnCustomIcmpClient::Send(const std::string& AHost, uint16_t APort, const TZnBytes& AData) {
  const std::string LIP = GStack->ResolveHost(AHost, FIPVersion);
  TZnSocketHandle* LBinding = GetBinding();
  TZnBytes LPacket = AData;
  // The kernel writes the ICMPv6 checksum, and that of a datagram socket's ICMP message.
  if (FIPVersion == Zn_IPv4 && !IsDatagramSocket() && LPacket.size() >= 4) {
    // The checksum covers its own two bytes, which must count as zero while it is computed. A
    // packet shorter than 4 bytes has no such field and is sent as it is.
    LPacket[2] = 0;
    LPacket[3] = 0;
    GStack->WriteChecksum(LBinding->Handle(), LPacket, 2, LIP, APort, FIPVersion);
  }
  LBinding->SendTo(LIP, APort, LPacket, FIPVersion);
}

// Lays out type at 0, code at 1, a zero checksum at 2, identifier at 4, sequence at 6, tick count
// at 8 and data from 12. The size check in InternalPing guarantees the 12 bytes this needs; with
// fewer, the subtraction below would wrap to a huge count.
void TZnCustomIcmpClient::PrepareEchoRequest(const std::string& ABuffer) {
  // The whole request is cleared, so nothing of an earlier ping stays in it.
  std::fill(FBufferRaw.begin(), FBufferRaw.end(), 0);
  // Process id 70000 gives 4464. GetEchoReply repeats this expression, and the two must stay equal
  // or replies on a raw socket no longer match.
  const uint16_t LIdentifier = static_cast<uint16_t>(CurrentProcessId() & 0xFFFF);
  const uint32_t LTicks = Ticks();
  FBufferRaw[0] = FIPVersion == Zn_IPv4 ? 8 : 128;
  FBufferRaw[1] = 0;
  std::memcpy(FBufferRaw.data() + 4, &LIdentifier, 2);
  std::memcpy(FBufferRaw.data() + 6, &FSequence, 2);
  std::memcpy(FBufferRaw.data() + 8, &LTicks, 4);
  // With a packet size of 32 at most 20 bytes of data fit: 50 bytes are cut to 20, and 5 bytes
  // leave 15 zeros behind them, since the request keeps its full size.
  const size_t LText = std::min(ABuffer.size(), FBufferRaw.size() - 12);
  std::memcpy(FBufferRaw.data() + 12, ABuffer.data(), LText);
}

// Also used when a receive returns nothing, or when the one packet taken without a timeout was not
// ours, so the measured time can be shorter than the timeout.
void TZnCustomIcmpClient::SetTimedOut(uint32_t AStartTicks) {
  FReplyStatus.RoundTripMs = GetTickDiff(AStartTicks, Ticks());
  FReplyStatus.ReceivedBytes = 0;
  FReplyStatus.FromAddress = FIPVersion == Zn_IPv4 ? "0.0.0.0" : "::0";
  FReplyStatus.ToAddress = FReplyStatus.FromAddress;
  FReplyStatus.IcmpType = 0;
  FReplyStatus.IcmpCode = 0;
  FReplyStatus.SequenceNumber = FSequence;
  FReplyStatus.ReplyTtl = 0;
  FReplyStatus.StatusType = rsTimeOut;
  FReplyStatus.StatusText = RSICMPTimeout;
}

// Each round takes one packet and ends in a match, which returns with FReplyStatus filled, or in
// another round with less time left. Every break leads to SetTimedOut.
void TZnCustomIcmpClient::GetEchoReply() {
  if (FBufferReply.size() >= 4) std::fill(FBufferReply.begin(), FBufferReply.begin() + 4, 0);
  TZnIcmpExpected LExpected;
  LExpected.Identifier = static_cast<uint16_t>(CurrentProcessId() & 0xFFFF);
  LExpected.Sequence = FSequence;
  LExpected.Target = FTarget;
  LExpected.CheckIdentifier = !IsDatagramSocket();
  LExpected.StartTicks = Ticks();
  // One deadline for the whole wait: packets that are not ours do not restart it.
  const int32_t LTimeout = FReceiveTimeout;
  for (;;) {
    // With a timeout of 5000 and 1200 ms gone, the next receive may wait 3800. Once nothing is
    // left, the loop ends without another receive.
    const uint32_t LElapsed = GetTickDiff(LExpected.StartTicks, Ticks());
    const int32_t LLeft = LTimeout > 0 && LElapsed < static_cast<uint32_t>(LTimeout)
                              ? LTimeout - static_cast<int32_t>(LElapsed)
                              : 0;
    if (LTimeout > 0 && LLeft == 0) break;
    const int32_t LCount = ReceiveBuffer(FBufferReply, LLeft);
    if (LCount == 0) break;
    FReplyStatus.StatusType = rsError;
    LExpected.NowTicks = Ticks();
    try {
      const bool LMatch =
          FIPVersion == Zn_IPv4
              ? ZnIcmpDecodeIPv4(FBufferReply, LCount, !IsDatagramSocket(), FPkt, LExpected, FReplyStatus, FReplyText)
              : ZnIcmpDecodeIPv6(FBufferReply, LCount, FPkt, LExpected, FReplyStatus, FReplyText);
      if (LMatch) return;
    } catch (const EZnIcmpException&) {
      // A short or unknown packet answers nobody: ignored, the wait goes on.
    }
    // With a timeout of zero or less there is no deadline to count against, so one packet is
    // examined and no more.
    if (LTimeout <= 0) break;
  }
  SetTimedOut(LExpected.StartTicks);
}

void TZnCustomIcmpClient::InternalPing(const std::string& AIP, const std::string& ABuffer, uint16_t ASequence) {
  // Zero keeps the counter, so sequence 0 cannot be asked for explicitly. The number must be
  // settled before the request is built, because GetEchoReply matches against the same member.
  if (ASequence != 0) FSequence = ASequence;
  // SetPacketSize accepts any value, so the range is enforced here, before a buffer or socket is
  // touched. The lower bound of 12 is what the fixed part of the request takes.
  EZnIcmpException::IfTrue(FPacketSize < Zn_ICMP_MIN_PACKET_SIZE || FPacketSize > Zn_ICMP_MAX_PACKET_SIZE,
                           Format(RSICMPWrongPacketSize, Zn_ICMP_MIN_PACKET_SIZE, Zn_ICMP_MAX_PACKET_SIZE, FPacketSize));
  FBufferRaw.assign(static_cast<size_t>(FPacketSize), 0);
  // Room for the reply and its IP header, and at least for an ICMP error quoting our request
  // (576 bytes for IPv4, 1280 for IPv6, the most a router sends).
  const size_t LReplySize = FIPVersion == Zn_IPv4 ? std::max<size_t>(FPacketSize + 60, 576)
                                                  : std::max<size_t>(FPacketSize + 80, 1280);
  // For a packet size of 1024 the IPv4 buffer is 1084 bytes; for 12 it is 576, as 72 would be too
  // small for an error.
  FBufferReply.assign(LReplySize, 0);
  FTarget = GStack->ResolveHost(AIP, FIPVersion);
  PrepareEchoRequest(ABuffer);
  try {
    Send(FTarget, 0, FBufferRaw);
    GetEchoReply();
  } catch (...) {
    // FBinding may still be null when the failure came before a socket was set up. The counter is
    // not advanced on this path, so a retry uses the same sequence.
    if (FBinding) FBinding->CloseSocket();
    throw;
  }
  FBinding->CloseSocket();  // the next ping opens a new socket
  // The handler runs before the counter moves, so inside it SequenceNumber() still returns the
  // number of this ping.
  DoReply(FReplyStatus);
  // A 16-bit counter: after 65535 it continues at 0.
  ++FSequence;
}

void TZnCustomIcmpClient::DoReply(TReplyStatus& AReplyStatus) {
  if (OnReply) OnReply(this, AReplyStatus);
}

// ---------------------------------------------------------------------------------------

TZnIcmpClient::TZnIcmpClient(TComponent* AOwner) : TZnCustomIcmpClient(AOwner) {}

void TZnIcmpClient::Ping(const std::string& AData, uint16_t ASequence) {
  const std::string LIP = GStack->ResolveHost(FHost, FIPVersion);
  // Set only after the host has been resolved and cleared on both the normal and the throwing
  // path, so the permission to fall back lasts for this one ping.
  FDatagramFallback = true;
  try {
    InternalPing(LIP, AData, ASequence);
  } catch (...) {
    FDatagramFallback = false;
    throw;
  }
  FDatagramFallback = false;
}

}  // namespace Zarn
