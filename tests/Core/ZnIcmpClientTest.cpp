// ICMP echo and trace route: the reply decoders over packets made by scapy, pings of the
// loopback addresses, and, in network namespaces the tests make, a target that never
// answers, a route over two routers, and the unprivileged datagram socket.
#include <grp.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Zarn/Core/ZnIcmpClient.h>
#include <Zarn/Core/ZnTraceRoute.h>
#include <Zarn/System/ZnStack.h>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace {

using namespace Zarn;

#include "ZnRawPacketVectors.inc"

// Looks the packet up by name, in table order, and turns its hex pairs into bytes. An unknown name
// records a test failure and returns an empty packet, so the caller still runs on.
TZnBytes Packet(const std::vector<std::pair<std::string, std::string>>& ATable, const std::string& AName) {
  for (const auto& [LName, LHex] : ATable) {
    if (LName != AName) continue;
    const std::string LRaw = ZnTest::FromHexPairs(LHex);
    return TZnBytes(LRaw.begin(), LRaw.end());
  }
  ADD_FAILURE() << "no packet " << AName;
  return {};
}

// The values the scapy packets carry: identifier 0x1234 and sequence 3489 in host order, the
// request's time stamp 1000.
TZnIcmpExpected Expected(const std::string& ATarget) {
  // The two clock values show which start time a decoder used. A reply that carries the request's
  // time stamp gives 1025 - 1000 = 25 ms. One without it falls back on StartTicks and gives 1025 -
  // 1020 = 5 ms.
  TZnIcmpExpected LExpected;
  LExpected.Identifier = 0x1234;
  LExpected.Sequence = 3489;
  LExpected.Target = ATarget;
  LExpected.StartTicks = 1020;
  LExpected.NowTicks = 1025;
  return LExpected;
}

// Folds a decoder's two ways of answering, a bool and an exception told apart by its message, into
// one value that a table can hold.
enum TOutcome { oMatch, oIgnored, oNotEnough, oNonEcho };

// One row of the expectation tables. The defaults let a row such as {oIgnored} name the outcome
// alone; the other fields are compared only when the outcome is oMatch.
struct TDecodeCase {
  TDecodeCase(TOutcome AOutcome = oIgnored, TReplyStatusTypes AStatus = rsError, std::string AText = "",
              uint32_t ARoundTrip = 25)
      : Outcome(AOutcome), Status(AStatus), Text(std::move(AText)), RoundTrip(ARoundTrip) {}
  TOutcome Outcome;
  TReplyStatusTypes Status;
  std::string Text;    // "before" when the code leaves the text as it was
  uint32_t RoundTrip;  // 5 when the quote holds no time stamp
};

// Runs one decoder call and sorts its result: true is oMatch, false is oIgnored, and the two known
// exceptions get values of their own.
template <class TDecode>
TOutcome Decode(TDecode ADecode, TReplyStatus& VStatus, std::string& VText) {
  try {
    return ADecode(VStatus, VText) ? oMatch : oIgnored;
  } catch (const EZnIcmpException& E) {
    // Both refusals arrive as the same exception class, so only the message separates them.
    if (E.Message() == RSICMPNotEnoughBytes) return oNotEnough;
    if (E.Message() == RSICMPNonEchoResponse) return oNonEcho;
    // Any other message is thrown on, so that it fails the test instead of passing as one of the
    // expected outcomes.
    throw;
  }
}

// Runs each IPv4 vector through the decoder and compares it with the row of the same name. The
// irregular cases are listed by hand, while the code tables below are expanded by loops.
TEST(ZnIcmpDecode, IPv4RepliesErrorsAndStrangers) {
  std::map<std::string, TDecodeCase> LCases = {
      {"echo reply", {oMatch, rsEcho, "Echo"}},
      {"echo from another host", {oIgnored}},
      {"foreign identifier", {oIgnored}},
      {"other sequence", {oIgnored}},
      {"own request", {oIgnored}},
      {"type 37", {oNonEcho}},
      {"short", {oNotEnough}},
      {"header length past end", {oNotEnough}},
      {"ttl exceeded full quote", {oMatch, rsErrorTTLExceeded, "time to live exceeded in transit"}},
      {"ttl exceeded 8-byte quote", {oMatch, rsErrorTTLExceeded, "time to live exceeded in transit", 5}},
      {"quote too short", {oIgnored}},
      {"quote foreign identifier", {oIgnored}},
      {"fragment reassembly", {oMatch, rsErrorTTLExceeded, "fragment reassembly time exceeded."}},
      {"source quench", {oMatch, rsSourceQuench, "Source Quench Message"}},
      {"redirect host", {oMatch, rsRedirect, "Redirect datagrams for the Host."}},
      {"parameter problem", {oMatch, rsErrorParameter, "Parameter Problem (offset 7)"}},
      {"unreachable 16", {oMatch, rsErrorUnreachable, "before"}},
  };
  // The index is the ICMP code, so the order of these texts matters. Code 16, listed above, has no
  // text here and must leave the status text as it was.
  const char* const CUnreachable[] = {"net unreachable;",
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
  for (int I = 0; I < 16; ++I) LCases["unreachable " + std::to_string(I)] = {oMatch, rsErrorUnreachable, CUnreachable[I]};
  // Each entry is an ICMP type, the status it maps to, and the texts for its codes from 0 up. A
  // type with one text is tested with code 0 alone.
  const std::vector<std::tuple<int, TReplyStatusTypes, std::vector<std::string>>> COthers = {
      {13, rsTimeStamp, {"Timestamp"}},
      {14, rsTimeStamp, {"Timestamp"}},
      {15, rsInfoRequest, {"Information Request"}},
      {16, rsInfoRequest, {"Information Request"}},
      {17, rsAddressMaskRequest, {"Address Mask Request"}},
      {18, rsAddressMaskRequest, {"Address Mask Request"}},
      {30, rsTraceRoute, {"Outbound Packet successfully forwarded", "No route for Outbound Packet; packet discarded"}},
      {31,
       rsErrorDatagramConversion,
       {"Unknown/unspecified error", "Don't Convert option present", "Unknown mandatory option present",
        "Known unsupported option present", "Unsupported transport protocol", "Overall length exceeded",
        "IP header length exceeded", "Transport protocol > 255", "Port conversion out of range",
        "Transport header length exceeded", "32 Bit Rollover missing and ACK set",
        "Unknown mandatory transport option present"}},
      {32, rsMobileHostRedir, {"Mobile Host Redirect"}},
      {33, rsIPv6WhereAreYou, {"IPv6 Where-Are-You"}},
      {34, rsIPv6IAmHere, {"IPv6 I-Am-Here"}},
      {35, rsMobileHostReg, {"Mobile Registration Request"}},
      {36, rsMobileHostReg, {"Mobile Registration Request"}},
      {39, rsSKIP, {"SKIP"}},
      {40,
       rsErrorSecurityFailure,
       {"Bad SPI", "Authentication Failed", "Decompression Failed", "Decryption Failed", "Need Authentication",
        "Need Authorization"}},
  };
  // Builds the names that the vector table uses: type 31 with its third text becomes "type 31 code
  // 2".
  for (const auto& [LType, LStatus, LTexts] : COthers)
    for (size_t LCode = 0; LCode < LTexts.size(); ++LCode)
      LCases[Format("type %d code %d", LType, static_cast<int>(LCode))] = {oMatch, LStatus, LTexts[LCode]};
  // Together with the lookup in the loop below, this catches a mismatch in either direction: a
  // vector without an expectation, or an expectation for which no packet exists.
  ASSERT_EQ(LCases.size(), CDecoderVectorsIPv4.size());

  const TZnPacketInfo LNoInfo;
  for (const auto& [LName, LHex] : CDecoderVectorsIPv4) {
    SCOPED_TRACE(LName);
    ASSERT_TRUE(LCases.count(LName));
    // The subscript would insert a default row for an unknown name; the assertion before it rules
    // that out.
    const TDecodeCase& LCase = LCases[LName];
    const TZnBytes LPacket = Packet(CDecoderVectorsIPv4, LName);
    TReplyStatus LStatus;
    LStatus.StatusText = "before";
    std::string LText;
    // Received into a larger buffer: nothing past the received length is read.
    TZnBytes LBuffer = LPacket;
    // The filler is 0xEE so that an overrun shows. If the decoder went by the buffer's size
    // instead of the count passed to it, the echo text would have 64 extra bytes and the
    // comparison with the 13 expected ones would fail.
    LBuffer.resize(LPacket.size() + 64, 0xEE);
    const TOutcome LOutcome = Decode(
        [&](TReplyStatus& S, std::string& T) {
          // The true says that the buffer starts with the IP header. LNoInfo is left empty here,
          // so the addresses and the TTL checked below have to come from that header.
          return ZnIcmpDecodeIPv4(LBuffer, static_cast<int32_t>(LPacket.size()), true, LNoInfo, Expected("10.0.0.9"),
                                  S, T);
        },
        LStatus, LText);
    ASSERT_EQ(LOutcome, LCase.Outcome);
    // For a packet that is ignored or refused nothing is asked of the status or the text.
    if (LOutcome != oMatch) continue;
    EXPECT_EQ(LStatus.StatusType, LCase.Status);
    EXPECT_EQ(LStatus.StatusText, LCase.Text);
    EXPECT_EQ(LStatus.RoundTripMs, LCase.RoundTrip);
    // Holds for each match, so an error message must also yield the sequence number of the request
    // it answers.
    EXPECT_EQ(LStatus.SequenceNumber, 3489);
    EXPECT_EQ(LStatus.ReceivedBytes, static_cast<int32_t>(LPacket.size()));
    EXPECT_EQ(LStatus.ToAddress, "10.0.0.1");
    if (LCase.Status == rsEcho) {
      EXPECT_EQ(LStatus.FromAddress, "10.0.0.9");
      EXPECT_EQ(LStatus.ReplyTtl, 61);
      EXPECT_EQ(LText, std::string("\xE8\x03\x00\x00ping data", 13));  // the data, to the datagram's end
    } else {
      EXPECT_EQ(LStatus.FromAddress, "10.0.0.254");
      EXPECT_EQ(LStatus.ReplyTtl, 250);
      EXPECT_TRUE(LText.empty());
    }
    if (LCase.Status == rsRedirect) {
      EXPECT_EQ(LStatus.RedirectAddress, "10.0.0.253");
    }
  }
}

TEST(ZnIcmpDecode, IPv4DatagramSocketGivesNoIPHeader) {
  // The datagram socket's receive is the ICMP message; the addresses come with it, and the
  // kernel has already matched the identifier (it rewrites it).
  const TZnBytes LWhole = Packet(CDecoderVectorsIPv4, "echo reply");
  // Cuts the 20-byte IPv4 header off the same vector, which leaves what a datagram socket would
  // deliver.
  const TZnBytes LMessage(LWhole.begin() + 20, LWhole.end());
  TZnPacketInfo LPkt;
  LPkt.SourceIP = "10.0.0.9";
  LPkt.DestIP = "10.0.0.1";
  // Deliberately not the 61 that the removed header carried, so the 60 expected below can only
  // come from the packet info.
  LPkt.TTL = 60;
  TZnIcmpExpected LExpected = Expected("10.0.0.9");
  // The packet holds 0x1234. With the check switched off, this different identifier must not cause
  // a rejection.
  LExpected.Identifier = 0x7777;
  LExpected.CheckIdentifier = false;
  TReplyStatus LStatus;
  std::string LText;
  ASSERT_TRUE(ZnIcmpDecodeIPv4(LMessage, static_cast<int32_t>(LMessage.size()), false, LPkt, LExpected, LStatus, LText));
  EXPECT_EQ(LStatus.StatusType, rsEcho);
  EXPECT_EQ(LStatus.FromAddress, "10.0.0.9");
  EXPECT_EQ(LStatus.ReplyTtl, 60);
  EXPECT_EQ(LStatus.RoundTripMs, 25u);
  EXPECT_EQ(LText, std::string("\xE8\x03\x00\x00ping data", 13));
  // Only the source changes, and the same message is now refused: without the identifier check the
  // sender's address must still match the target.
  LPkt.SourceIP = "10.0.0.8";
  EXPECT_FALSE(ZnIcmpDecodeIPv4(LMessage, static_cast<int32_t>(LMessage.size()), false, LPkt, LExpected, LStatus, LText));
}

// The IPv6 decoder takes no header flag: its packets begin at the ICMPv6 message, and addresses
// and hop limit are supplied by LPkt for each case.
TEST(ZnIcmpDecode, IPv6RepliesAndErrors) {
  std::map<std::string, TDecodeCase> LCases = {
      {"echo reply", {oMatch, rsEcho, "Echo"}},
      {"own request", {oIgnored}},
      {"foreign identifier", {oIgnored}},
      {"neighbour solicitation", {oIgnored}},
      {"short", {oNotEnough}},
      {"hop limit exceeded", {oMatch, rsErrorTTLExceeded, "hop limit exceeded in transit"}},
      {"reassembly exceeded", {oMatch, rsErrorTTLExceeded, "fragment reassembly time exceeded."}},
      {"quote 8 bytes", {oMatch, rsErrorTTLExceeded, "hop limit exceeded in transit", 5}},
      {"quote too short", {oIgnored}},
      {"packet too big", {oMatch, rsErrorPacketTooBig, "Packet Too Big (MTU = 1280)"}},
      {"unreachable 0", {oMatch, rsErrorUnreachable, "no route to destination"}},
      {"unreachable 1", {oMatch, rsErrorUnreachable, "Communication Administratively Prohibited"}},
      {"unreachable 2", {oMatch, rsErrorUnreachable, "before"}},
      {"unreachable 3", {oMatch, rsErrorUnreachable, "host unreachable;"}},
      {"unreachable 4", {oMatch, rsErrorUnreachable, "Port Unreachable"}},
      {"unreachable 5", {oMatch, rsErrorUnreachable, "source address failed ingress/egress policy"}},
      {"unreachable 6", {oMatch, rsErrorUnreachable, "reject route to destination"}},
      {"parameter 0", {oMatch, rsErrorParameter, "erroneous header field encountered (offset 42)"}},
      {"parameter 1", {oMatch, rsErrorParameter, "unrecognized Next Header type encountered (offset 42)"}},
      {"parameter 2", {oMatch, rsErrorParameter, "unrecognized IPv6 option encountered (offset 42)"}},
  };
  ASSERT_EQ(LCases.size(), CDecoderVectorsIPv6.size());
  TZnPacketInfo LPkt;
  // Written in full, uppercase and without "::", and handed on as the expected target too, so both
  // sides of the address match have the same spelling.
  LPkt.SourceIP = "FD00:0:0:0:0:0:0:9";
  LPkt.DestIP = "FD00:0:0:0:0:0:0:1";
  LPkt.TTL = 63;
  for (const auto& [LName, LHex] : CDecoderVectorsIPv6) {
    SCOPED_TRACE(LName);
    // Throws for a vector that has no row, which fails the test; no default row can slip in.
    const TDecodeCase& LCase = LCases.at(LName);
    const TZnBytes LPacket = Packet(CDecoderVectorsIPv6, LName);
    TReplyStatus LStatus;
    LStatus.StatusText = "before";
    std::string LText;
    const TOutcome LOutcome = Decode(
        [&](TReplyStatus& S, std::string& T) {
          return ZnIcmpDecodeIPv6(LPacket, static_cast<int32_t>(LPacket.size()), LPkt, Expected(LPkt.SourceIP), S, T);
        },
        LStatus, LText);
    ASSERT_EQ(LOutcome, LCase.Outcome);
    if (LOutcome != oMatch) continue;
    EXPECT_EQ(LStatus.StatusType, LCase.Status);
    EXPECT_EQ(LStatus.StatusText, LCase.Text);
    // The 8-byte quote holds the echo header but ends before the time stamp, hence its row expects
    // 5 where the others expect 25.
    EXPECT_EQ(LStatus.RoundTripMs, LCase.RoundTrip);
    EXPECT_EQ(LStatus.ReplyTtl, 63);
    EXPECT_EQ(LStatus.FromAddress, LPkt.SourceIP);
    EXPECT_EQ(LStatus.ToAddress, LPkt.DestIP);
    if (LCase.Status == rsEcho) {
      EXPECT_EQ(LText, std::string("\xE8\x03\x00\x00ping data", 13));
    }
  }
  // An echo reply from another host is not ours.
  TReplyStatus LStatus;
  std::string LText;
  const TZnBytes LEcho = Packet(CDecoderVectorsIPv6, "echo reply");
  // The packet info still names ...:9 as the sender while the expected target is ...:8, so the
  // otherwise good reply is refused.
  EXPECT_FALSE(ZnIcmpDecodeIPv6(LEcho, static_cast<int32_t>(LEcho.size()), LPkt, Expected("FD00:0:0:0:0:0:0:8"),
                                LStatus, LText));
}

// ---------------------------------------------------------------------------------------
// On the wire. Raw sockets need CAP_NET_RAW.

bool CanOpenRaw() {
  // Tries it for real instead of looking at the user or the capabilities: asking for the binding
  // opens the socket, and a refusal arrives as EZnSocketError.
  TZnRawClient LProbe;
  LProbe.SetProtocol(IPPROTO_ICMP);
  try {
    LProbe.Binding();
    return true;
  } catch (const EZnSocketError&) {
    return false;
  }
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper it would leave the helper and the test would run on.
#define SKIP_WITHOUT_RAW() \
  if (!CanOpenRaw()) GTEST_SKIP() << "no raw sockets here (needs CAP_NET_RAW)"

// A client that shows whether its socket is open when OnReply fires.
class TProbedIcmpClient : public TZnIcmpClient {
public:
  // Reads the inherited binding directly and checks it for null first, so that asking does not
  // itself create a socket.
  bool SocketOpen() const { return FBinding && FBinding->HandleAllocated(); }
};

TEST(ZnIcmpLoopback, PingIPv4) {
  SKIP_WITHOUT_RAW();
  // A second raw socket sees our request looped back on lo.
  TZnRawClient LCapture;
  LCapture.SetProtocol(IPPROTO_ICMP);
  // Called for its effect: the capture socket has to be open before the first ping, since it
  // receives only what arrives from then on.
  LCapture.Binding();

  TProbedIcmpClient LPing;
  LPing.SetHost("127.0.0.1");
  // Fixes the sizes checked below. The reply is 20 + 100 = 120 bytes with its IPv4 header, and its
  // text is 100 - 8 = 92 bytes.
  LPing.SetPacketSize(100);
  std::vector<std::pair<uint16_t, bool>> LReplies;  // sequence, socket open
  // Notes the state of the socket at the moment of the event. Both entries must say false: the
  // client has closed its socket by the time OnReply runs.
  LPing.OnReply = [&](TComponent* ASender, const TReplyStatus& AStatus) {
    EXPECT_EQ(ASender, &LPing);
    LReplies.emplace_back(AStatus.SequenceNumber, LPing.SocketOpen());
  };
  LPing.Ping("hello");
  const TReplyStatus& LStatus = LPing.ReplyStatus();
  EXPECT_EQ(LStatus.StatusType, rsEcho) << LStatus.StatusText;
  EXPECT_EQ(LStatus.StatusText, "Echo");
  EXPECT_EQ(LStatus.FromAddress, "127.0.0.1");
  EXPECT_EQ(LStatus.ToAddress, "127.0.0.1");
  EXPECT_EQ(LStatus.ReplyTtl, 64);
  EXPECT_EQ(LStatus.IcmpType, 0);
  EXPECT_EQ(LStatus.ReceivedBytes, 120);
  EXPECT_LT(LStatus.RoundTripMs, 5000u);
  // The data from the eighth ICMP byte: the time stamp, the text, then zeros to PacketSize.
  ASSERT_EQ(LPing.ReplyText().size(), 92u);
  EXPECT_EQ(LPing.ReplyText().substr(4, 5), "hello");
  // The time stamp takes 4 bytes and "hello" 5, so 92 - 9 = 83 zeros remain.
  EXPECT_EQ(LPing.ReplyText().substr(9), std::string(83, '\0'));
  LPing.Ping("again");
  EXPECT_EQ(LPing.ReplyStatus().StatusType, rsEcho);
  EXPECT_EQ(LReplies, (std::vector<std::pair<uint16_t, bool>>{{3489, false}, {3490, false}}));
  // The counter starts at 3489 and moves on by one for each ping, so after two pings the next
  // number is 3491.
  EXPECT_EQ(LPing.SequenceNumber(), 3491);

  // Our requests as the capture saw them: PacketSize bytes after the IP header, checksum good.
  int LRequests = 0;
  TZnBytes LBuffer(2048);
  // A time-out of 0 takes what is already queued and ends the loop at the first empty receive,
  // without waiting.
  for (int32_t LCount; (LCount = LCapture.ReceiveBuffer(LBuffer, 0)) > 0;) {
    // Byte 20 is the ICMP type, just past a 20-byte IP header. On loopback the capture gets the
    // replies as well; only echo requests, type 8, count.
    if (LBuffer[20] != 8) continue;
    uint16_t LId;
    std::memcpy(&LId, LBuffer.data() + 24, 2);
    // The identifier lies at 20 + 4 = 24 and is the low 16 bits of the process id in host order.
    // Requests by other pingers on this host are left out, or the count of 2 could not be relied
    // on.
    if (LId != static_cast<uint16_t>(CurrentProcessId() & 0xFFFF)) continue;
    ++LRequests;
    EXPECT_EQ(LCount, 120);
    const TZnBytes LIcmp(LBuffer.begin() + 20, LBuffer.begin() + LCount);
    // Summing a message together with its own checksum field gives 0 when that checksum is right.
    EXPECT_EQ(GStack->CalcCheckSum(LIcmp), 0) << "checksum of the request";
  }
  EXPECT_EQ(LRequests, 2);
}

TEST(ZnIcmpLoopback, PingIPv6) {
  SKIP_WITHOUT_RAW();
  TZnIcmpClient LPing;
  LPing.SetHost("::1");
  LPing.SetIPVersion(Zn_IPv6);
  // An explicit sequence number replaces the running one, and the counter continues from it: 7 is
  // sent and 8 is next.
  LPing.Ping("six", 7);
  const TReplyStatus& LStatus = LPing.ReplyStatus();
  EXPECT_EQ(LStatus.StatusType, rsEcho) << LStatus.StatusText;
  // Compared with the stack's own spelling of the address, since the status need not use the short
  // form "::1".
  EXPECT_EQ(LStatus.FromAddress, GStack->ResolveHost("::1", Zn_IPv6));
  EXPECT_EQ(LStatus.IcmpType, 129);
  EXPECT_EQ(LStatus.SequenceNumber, 7);
  EXPECT_EQ(LStatus.ReplyTtl, 64);
  // No packet size was set, so this is the default. Unlike the IPv4 case no 20 bytes are added,
  // because a raw IPv6 socket delivers no IP header.
  EXPECT_EQ(LStatus.ReceivedBytes, 1024);
  EXPECT_EQ(LPing.ReplyText().substr(4, 3), "six");
  EXPECT_EQ(LPing.SequenceNumber(), 8);
}

TEST(ZnIcmpLoopback, PacketSizeIsChecked) {
  TZnIcmpClient LPing;
  LPing.SetHost("127.0.0.1");
  // 11 is one below the smallest size that is accepted further down. The refusal needs no raw
  // socket, so this part runs without privileges.
  for (int32_t LSize : {11, 65501, -1}) {
    LPing.SetPacketSize(LSize);
    EXPECT_THROW(LPing.Ping(), EZnIcmpException) << LSize;
  }
  // A refused ping uses up no sequence number.
  EXPECT_EQ(LPing.SequenceNumber(), 3489);
  if (!CanOpenRaw()) GTEST_SKIP() << "no raw sockets here (needs CAP_NET_RAW)";
  // The smallest request; a longer text is cut to it.
  LPing.SetPacketSize(12);
  // 12 bytes are 8 of ICMP header and 4 of time stamp, so none of the text fits and the reply text
  // is the time stamp alone.
  LPing.Ping("a text longer than the request");
  EXPECT_EQ(LPing.ReplyStatus().StatusType, rsEcho);
  EXPECT_EQ(LPing.ReplyText().size(), 4u);
}

TEST(ZnIcmpLoopback, RawClientSendsAndReceivesDatagrams) {
  SKIP_WITHOUT_RAW();
  // An experimental protocol number, so that nothing else on the host answers or interferes.
  TZnRawClient LReceiver, LSender;
  for (TZnRawClient* LClient : {&LReceiver, &LSender}) LClient->SetProtocol(253);
  // Long enough for a slow machine. The explicit 0 in the next receive overrides it.
  LReceiver.SetReceiveTimeout(10000);
  TZnBytes LBuffer(64);
  EXPECT_EQ(LReceiver.ReceiveBuffer(LBuffer, 0), 0);  // nothing has come: no wait
  TZnBytes LEmpty;
  EXPECT_EQ(LReceiver.ReceiveBuffer(LEmpty), 0);
  LSender.SetHost("127.0.0.1");
  LSender.SetTTL(7);
  LSender.Send(std::string("hello"));
  const int32_t LCount = LReceiver.ReceiveBuffer(LBuffer);
  ASSERT_EQ(LCount, 25);  // an IPv4 receive starts with the IP header
  // Bytes 8 and 9 of an IPv4 header are the TTL and the protocol, so this shows that SetTTL and
  // SetProtocol both reached the wire.
  EXPECT_EQ(LBuffer[8], 7);
  EXPECT_EQ(LBuffer[9], 253);
  EXPECT_EQ(std::string(LBuffer.begin() + 20, LBuffer.begin() + 25), "hello");
  EXPECT_EQ(LReceiver.PacketInfo().SourceIP, "127.0.0.1");
  // A datagram longer than the buffer is cut to it.
  LSender.Send("127.0.0.1", 0, TZnBytes(100, 'x'));
  // 20 + 100 = 120 bytes arrive for a buffer of 64. The count returned is what was stored, not the
  // datagram's full length.
  EXPECT_EQ(LReceiver.ReceiveBuffer(LBuffer), 64);
}

TEST(ZnIcmpLoopback, TraceLoopbackIsOneHop) {
  SKIP_WITHOUT_RAW();
  TZnTraceRoute LTrace;
  LTrace.SetHost("127.0.0.1");
  LTrace.SetResolveHostNames(true);
  std::vector<TReplyStatus> LHops;
  LTrace.OnReply = [&](TComponent*, const TReplyStatus& AStatus) { LHops.push_back(AStatus); };
  LTrace.Trace();
  ASSERT_EQ(LHops.size(), 1u);
  EXPECT_EQ(LHops[0].StatusType, rsEcho);
  // The target itself answers the first probe, and the echo ends the trace after a single event.
  EXPECT_EQ(LHops[0].HopNumber, 1);
  EXPECT_EQ(LHops[0].SequenceNumber, 1);
  EXPECT_FALSE(LHops[0].FromHostName.empty());  // the name of 127.0.0.1, or the address itself
}

TEST(ZnIcmpLoopback, SameAsSystemPing) {
  SKIP_WITHOUT_RAW();
  const std::string LSystemPing = ZnTest::FindProgram("ping");
  if (LSystemPing.empty()) GTEST_SKIP() << "ping is not installed (package iputils-ping)";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({LSystemPing, "-n", "-c", "1", "-W", "10", "127.0.0.1"}, LOutput), 0) << LOutput;
  TZnIcmpClient LPing;
  LPing.SetHost("127.0.0.1");
  LPing.Ping();
  // Both pings address the same host, so the TTL read by the client must be the one that the
  // system's ping prints.
  EXPECT_NE(LOutput.find("from 127.0.0.1: icmp_seq=1 ttl=" + std::to_string(LPing.ReplyStatus().ReplyTtl)),
            std::string::npos)
      << LOutput;
}

// ---------------------------------------------------------------------------------------
// Network namespaces of the test's own. The test process moves into a new namespace (each
// test runs as its own process under CTest); further namespaces are held by child processes.

class ZnIcmpNetns : public testing::Test {
protected:
  // Each requirement that is not met skips the test. The raw socket is probed after the move
  // because the tests open theirs in the new namespace.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    FIp = ZnTest::FindProgram("ip");
    FNsenter = ZnTest::FindProgram("nsenter");
    if (FIp.empty() || FNsenter.empty()) GTEST_SKIP() << "needs ip (iproute2) and nsenter (util-linux)";
    // Moves the calling thread only. Threads and child processes started later inherit the
    // namespace, which the tests with a second pinger or with helper programs depend on.
    if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
    if (!CanOpenRaw()) GTEST_SKIP() << "no raw sockets here (needs CAP_NET_RAW)";
    // A new namespace starts with its loopback down.
    Ip({"link", "set", "lo", "up"});
  }

  // Runs ip (in the namespace of APid when given) and fails the test when it fails.
  void Ip(std::vector<std::string> AArgs, pid_t APid = 0) {
    // The command is built from the back: first ip goes in front of the arguments, then nsenter in
    // front of that, giving "nsenter -t PID -n ip link set lo up".
    AArgs.insert(AArgs.begin(), FIp);
    if (APid) AArgs.insert(AArgs.begin(), {FNsenter, "-t", std::to_string(APid), "-n"});
    std::string LOutput;
    // A fatal assertion in a helper ends the helper only; callers that must stop have to ask
    // HasFatalFailure.
    ASSERT_EQ(ZnTest::RunProgram(AArgs, LOutput), 0) << AArgs.back() << ": " << LOutput;
  }
  void Sysctl(const std::string& AName, const std::string& AValue, pid_t APid = 0) {
    // A shell is needed for the redirection. Entering the network namespace is enough, since
    // /proc/sys/net shows the values of the namespace of the process that opens it.
    std::vector<std::string> LArgs = {"sh", "-c", "echo " + AValue + " > /proc/sys/" + AName};
    if (APid) LArgs.insert(LArgs.begin(), {FNsenter, "-t", std::to_string(APid), "-n"});
    std::string LOutput;
    ASSERT_EQ(ZnTest::RunProgram(LArgs, LOutput), 0) << AName << ": " << LOutput;
  }
  // A child process holding a new network namespace with loopback up.
  pid_t NewNamespace() {
    // "ready" is printed from inside the new namespace, so seeing it proves that the namespace
    // exists. The exec keeps the process id, which makes Pid() a valid handle for nsenter, and the
    // namespace lasts as long as the sleep does.
    FHolders.push_back(std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{"unshare", "-n", "sh", "-c", "echo ready; exec sleep 600"}, FDir.Path()));
    EXPECT_TRUE(FHolders.back()->WaitForOutput("ready"));
    const pid_t LPid = FHolders.back()->Pid();
    Ip({"link", "set", "lo", "up"}, LPid);
    return LPid;
  }
  // A target address that takes packets and never answers: a neighbour entry that sends them
  // to a hardware address nobody has.
  void MakeSilentTarget() {
    Ip({"link", "add", "zq0", "type", "veth", "peer", "name", "zq1"});
    Ip({"link", "set", "zq0", "up"});
    // Both ends must be up, or the pair has no carrier.
    Ip({"link", "set", "zq1", "up"});
    Ip({"addr", "add", "10.8.0.1/24", "dev", "zq0"});
    // Without the fixed entry the kernel would look for the address by ARP, fail, and report the
    // host unreachable, and the wait would not run into its time-out.
    Ip({"neigh", "add", "10.8.0.2", "lladdr", "02:00:00:00:00:99", "dev", "zq0", "nud", "permanent"});
  }

  std::string FIp, FNsenter;
  ZnTest::TZnTempDir FDir;
  // Declared after FDir and therefore destroyed before it, so the processes go before the
  // directory they were given.
  std::vector<std::unique_ptr<ZnTest::TZnPeerProcess>> FHolders;
};

TEST_F(ZnIcmpNetns, SilentTargetTimesOutDespiteOtherTraffic) {
  MakeSilentTarget();
  // Another pinger keeps echo replies coming from 127.0.0.1 the whole time: every raw ICMP
  // socket of the namespace sees them, and none may extend the wait.
  std::atomic<bool> LStop{false};
  std::atomic<int> LFloodReplies{0};
  std::thread LFlood([&] {
    TZnIcmpClient LOther;
    LOther.SetHost("127.0.0.1");
    LOther.SetPacketSize(64);
    while (!LStop) {
      LOther.Ping();
      if (LOther.ReplyStatus().StatusType == rsEcho) ++LFloodReplies;
    }
  });
  // The measured ping starts only when foreign replies are known to be flowing.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LFloodReplies > 0; }, 30000));

  TZnIcmpClient LPing;
  LPing.SetHost("10.8.0.2");
  LPing.SetReceiveTimeout(1500);
  // Counted from just before the ping to just after it, so LDuring covers the wait itself and not
  // the warm-up.
  const int LBefore = LFloodReplies;
  const auto LStart = std::chrono::steady_clock::now();
  LPing.Ping("anyone?");
  const auto LWaited = std::chrono::steady_clock::now() - LStart;
  const int LDuring = LFloodReplies - LBefore;
  LStop = true;
  LFlood.join();

  const TReplyStatus& LStatus = LPing.ReplyStatus();
  EXPECT_EQ(LStatus.StatusType, rsTimeOut);
  EXPECT_EQ(LStatus.StatusText, "Timeout");
  // With no reply there are no addresses to report, and both read 0.0.0.0. The sequence number is
  // still that of the request sent.
  EXPECT_EQ(LStatus.FromAddress, "0.0.0.0");
  EXPECT_EQ(LStatus.ToAddress, "0.0.0.0");
  EXPECT_EQ(LStatus.ReceivedBytes, 0);
  EXPECT_EQ(LStatus.SequenceNumber, 3489);
  EXPECT_GE(LStatus.RoundTripMs, 1500u);
  // A ping that timed out uses up its sequence number like one that was answered.
  EXPECT_EQ(LPing.SequenceNumber(), 3490);
  EXPECT_GT(LDuring, 0) << "the other pinger was not heard during the wait";
  // One deadline: the wait ends near its time-out whatever arrived (bound generous for
  // sanitizer builds; it only catches a wait restarted by every foreign packet).
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(LWaited).count(), 1500 + 20000);
}

TEST_F(ZnIcmpNetns, TraceRouteWithoutAnswerStopsAfterThirtyHops) {
  MakeSilentTarget();
  TZnTraceRoute LTrace;
  LTrace.SetHost("10.8.0.2");
  // Short because each hop waits it out in full: 30 hops at 20 ms take at least 600 ms.
  LTrace.SetReceiveTimeout(20);
  std::vector<std::pair<int32_t, uint16_t>> LHops;
  LTrace.OnReply = [&](TComponent*, const TReplyStatus& AStatus) {
    EXPECT_EQ(AStatus.StatusType, rsTimeOut);
    LHops.emplace_back(AStatus.HopNumber, AStatus.SequenceNumber);
  };
  LTrace.Trace();
  ASSERT_EQ(LHops.size(), 30u);
  // Sequence values 1, 2, 4 ... 32768 for hops 1 to 16, then the running counter.
  for (int32_t I = 0; I < 16; ++I) EXPECT_EQ(LHops[I], std::make_pair(I + 1, static_cast<uint16_t>(1u << I)));
  // Hop 17 (I = 16) has 32769, one more than hop 16's 32768, and hop 30 has 32782.
  for (int32_t I = 16; I < 30; ++I) EXPECT_EQ(LHops[I], std::make_pair(I + 1, static_cast<uint16_t>(32769 + I - 16)));
}

// client - r1 - r2 - target, joined by veth pairs, for IPv4 and IPv6.
class ZnIcmpRoute : public ZnIcmpNetns {
protected:
  void SetUp() override {
    ZnIcmpNetns::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function only. Without this
    // check the namespaces would be built where the programs or rights for them are lacking.
    if (IsSkipped() || HasFatalFailure()) return;
    FR1 = NewNamespace();
    FR2 = NewNamespace();
    FTarget = NewNamespace();
    Link("zc0", 0, "zr1a", FR1, 1);
    Link("zr1b", FR1, "zr2a", FR2, 2);
    Link("zr2b", FR2, "zt0", FTarget, 3);
    for (pid_t LRouter : {FR1, FR2}) {
      Sysctl("net/ipv4/ip_forward", "1", LRouter);
      Sysctl("net/ipv6/conf/all/forwarding", "1", LRouter);
      // Every probe gets its answer, however fast they come.
      Sysctl("net/ipv4/icmp_ratelimit", "0", LRouter);
      Sysctl("net/ipv6/icmp/ratelimit", "0", LRouter);
    }
    // Each node has addresses only on its own links, so the far subnets need routes in both
    // directions. FR1 learns of net 3 and FR2 of net 1; without the latter, echo replies would not
    // find their way back to the client.
    Ip({"route", "add", "default", "via", "10.1.1.2"});
    Ip({"-6", "route", "add", "default", "via", "fd01::2"});
    Ip({"route", "add", "10.1.3.0/24", "via", "10.1.2.2"}, FR1);
    Ip({"-6", "route", "add", "fd03::/64", "via", "fd02::2"}, FR1);
    Ip({"route", "add", "10.1.1.0/24", "via", "10.1.2.1"}, FR2);
    Ip({"-6", "route", "add", "fd01::/64", "via", "fd02::1"}, FR2);
    Ip({"route", "add", "default", "via", "10.1.3.1"}, FTarget);
    Ip({"-6", "route", "add", "default", "via", "fd03::1"}, FTarget);
  }
  // A veth pair between two namespaces (0: this one) on subnet ANet: 10.1.N.1 and .2,
  // fdNN::1 and ::2.
  void Link(const std::string& AName1, pid_t APid1, const std::string& AName2, pid_t APid2, int ANet) {
    // Made in the first namespace with the peer placed straight into the second, which is why that
    // process must already exist.
    std::vector<std::string> LAdd = {"link", "add", AName1, "type", "veth", "peer", "name", AName2, "netns",
                                     std::to_string(APid2)};
    Ip(LAdd, APid1);
    const std::string LNet = std::to_string(ANet);
    for (auto [LName, LPid, LHost] : {std::tuple{AName1, APid1, "1"}, std::tuple{AName2, APid2, "2"}}) {
      Ip({"addr", "add", "10.1." + LNet + "." + LHost + "/24", "dev", LName}, LPid);
      // nodad skips duplicate address detection, during which the address would not yet be usable
      // and an early probe could fail.
      Ip({"-6", "addr", "add", "fd0" + LNet + "::" + LHost + "/64", "dev", LName, "nodad"}, LPid);
      Ip({"link", "set", LName, "up"}, LPid);
    }
  }
  // Collects the replies in the order of their events, so index 0 is hop 1.
  std::vector<TReplyStatus> Trace(const std::string& AHost, TZnIPVersion AVersion) {
    TZnTraceRoute LTrace;
    LTrace.SetHost(AHost);
    LTrace.SetIPVersion(AVersion);
    LTrace.SetReceiveTimeout(5000);
    std::vector<TReplyStatus> LHops;
    LTrace.OnReply = [&](TComponent*, const TReplyStatus& AStatus) { LHops.push_back(AStatus); };
    LTrace.Trace();
    return LHops;
  }
  pid_t FR1 = 0, FR2 = 0, FTarget = 0;
};

TEST_F(ZnIcmpRoute, TraceIPv4ReportsBothRoutersAndTheTarget) {
  const std::vector<TReplyStatus> LHops = Trace("10.1.3.2", Zn_IPv4);
  ASSERT_EQ(LHops.size(), 3u);
  EXPECT_EQ(LHops[0].StatusType, rsErrorTTLExceeded) << LHops[0].StatusText;
  EXPECT_EQ(LHops[0].FromAddress, "10.1.1.2");
  EXPECT_EQ(LHops[0].StatusText, "time to live exceeded in transit");
  EXPECT_EQ(LHops[1].StatusType, rsErrorTTLExceeded) << LHops[1].StatusText;
  EXPECT_EQ(LHops[1].FromAddress, "10.1.2.2");
  EXPECT_EQ(LHops[2].StatusType, rsEcho) << LHops[2].StatusText;
  EXPECT_EQ(LHops[2].FromAddress, "10.1.3.2");
  EXPECT_EQ(LHops[2].HopNumber, 3);
  EXPECT_EQ(LHops[2].ReplyTtl, 62);  // 64 less the two routers

  const std::string LTraceroute = ZnTest::FindProgram("traceroute");
  if (LTraceroute.empty()) GTEST_SKIP() << "traceroute is not installed (package traceroute)";
  std::string LOutput;
  // -I sends ICMP echoes as the client does, and -n with -q 1 leaves one numeric address per hop
  // for the search below.
  ASSERT_EQ(ZnTest::RunProgram({LTraceroute, "-I", "-n", "-q", "1", "-w", "5", "10.1.3.2"}, LOutput), 0) << LOutput;
  for (const char* LLine : {" 1  10.1.1.2 ", " 2  10.1.2.2 ", " 3  10.1.3.2 "})
    EXPECT_NE(LOutput.find(LLine), std::string::npos) << LOutput;
}

TEST_F(ZnIcmpRoute, TraceIPv6ReportsBothRoutersAndTheTarget) {
  const std::vector<TReplyStatus> LHops = Trace("fd03::2", Zn_IPv6);
  ASSERT_EQ(LHops.size(), 3u);
  EXPECT_EQ(LHops[0].StatusType, rsErrorTTLExceeded) << LHops[0].StatusText;
  // Resolved by the stack so that both sides have the same spelling, whereas traceroute's output
  // below is searched for the short form.
  EXPECT_EQ(LHops[0].FromAddress, GStack->ResolveHost("fd01::2", Zn_IPv6));
  EXPECT_EQ(LHops[0].StatusText, "hop limit exceeded in transit");
  EXPECT_EQ(LHops[1].FromAddress, GStack->ResolveHost("fd02::2", Zn_IPv6));
  EXPECT_EQ(LHops[2].StatusType, rsEcho) << LHops[2].StatusText;
  EXPECT_EQ(LHops[2].FromAddress, GStack->ResolveHost("fd03::2", Zn_IPv6));
  EXPECT_EQ(LHops[2].ReplyTtl, 62);

  const std::string LTraceroute = ZnTest::FindProgram("traceroute");
  if (LTraceroute.empty()) GTEST_SKIP() << "traceroute is not installed (package traceroute)";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({LTraceroute, "-6", "-I", "-n", "-q", "1", "-w", "5", "fd03::2"}, LOutput), 0)
      << LOutput;
  for (const char* LLine : {" 1  fd01::2 ", " 2  fd02::2 ", " 3  fd03::2 "})
    EXPECT_NE(LOutput.find(LLine), std::string::npos) << LOutput;
}

TEST_F(ZnIcmpRoute, UnprivilegedPingUsesTheDatagramSocket) {
  // A child gives up root (and with it CAP_NET_RAW) and pings the target: the raw socket is
  // refused, the datagram socket answers where ping_group_range admits the group, and the
  // raw socket's error stands where it does not.
  auto RunUnprivileged = [](const std::string& AGroupRange) {
    {
      // The inner block closes the stream, and so writes the range out, before the fork.
      std::ofstream LRange("/proc/sys/net/ipv4/ping_group_range");
      LRange << AGroupRange << "\n";
    }
    const pid_t LChild = fork();
    if (LChild == 0) {
      int LCode = 10;
      // The order matters: groups and group id can be changed only while still root, so the user
      // id goes last. Giving up user 0 also drops the capabilities.
      if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
        try {
          // If a raw socket still opens, the ping would prove nothing about the datagram socket,
          // so the child reports 11. It leaves by _exit, which skips the exit handlers and
          // buffered output copied from the test process.
          if (CanOpenRaw()) _exit(11);
          TZnIcmpClient LPing;
          LPing.SetHost("10.1.3.2");
          LPing.SetReceiveTimeout(10000);
          LPing.Ping("unprivileged");
          const TReplyStatus& LStatus = LPing.ReplyStatus();
          // Bytes 0 to 3 of the reply text are the time stamp, so the 12 letters begin at 4. The
          // TTL of 62 shows that it is also available without an IP header in the data.
          LCode = LStatus.StatusType == rsEcho && LStatus.FromAddress == "10.1.3.2" && LStatus.ReplyTtl == 62 &&
                          LPing.ReplyText().substr(4, 12) == "unprivileged"
                      ? 0
                      : 12;
        } catch (const EZnSocketError& E) {
          // Keeps the expected refusal, 13, apart from any other socket error, 14, so the parent's
          // check also covers which error was raised.
          LCode = E.LastError() == 10013 ? 13 : 14;
        } catch (...) {
          LCode = 15;
        }
      }
      _exit(LCode);
    }
    int LStatus = 0;
    waitpid(LChild, &LStatus, 0);
    // A child ended by a signal gives -1, which matches neither expected code.
    return WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
  };
  // The widest range includes group 65534, which the child runs as.
  EXPECT_EQ(RunUnprivileged("0 2147483647"), 0);
  // The lower bound lies above the upper one, so the range is empty and admits no group.
  EXPECT_EQ(RunUnprivileged("1 0"), 13);  // refused again: the raw socket's "Access denied."
}

}  // namespace
