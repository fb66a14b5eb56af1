/*
 * Tests the SNMP client in three layers: message encoding and decoding in memory, exchanges with a
 * scripted agent on loopback, and exchanges with net-snmp's own programs. In the scripted tests a
 * thread receives the client's request, decodes it to learn its random ID, and sends back replies
 * built by Response() or by hand, while the test thread blocks in QuickSend. Data the thread fills
 * in is read after join(). The net-snmp tests go through StartNetSnmp() or FindProgram() and skip
 * when the program is not installed.
 */
#include <Zarn/Protocols/Names/ZnSNMP.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "Core/ZnUDPPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

std::string Hex(const std::string& AText) { return ZnTest::FromHexPairs(AText); }

// A plain UDP socket on 127.0.0.1 standing in for an agent.
class TFakeAgent {
public:
  // LAddr is zeroed and its port left at 0, so bind() lets the kernel choose a free port.
  // getsockname() then reads that choice back in network byte order, and Port() hands it to the
  // client under test.
  TFakeAgent() {
    FFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t LLength = sizeof LAddr;
    bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TFakeAgent() { close(FFd); }
  int Port() const { return FPort; }
  // One datagram within AMSec; '' when none came. VFrom gets the sender.
  std::string Receive(sockaddr_in& VFrom, int AMSec = 5000) {
    pollfd LPoll{FFd, POLLIN, 0};
    // A time-out and a poll error both end here with an empty string, so callers take an empty
    // result as "no request" and stop.
    if (poll(&LPoll, 1, AMSec) != 1) return {};
    char LBuffer[65536];
    socklen_t LLength = sizeof VFrom;
    const ssize_t LCount = recvfrom(FFd, LBuffer, sizeof LBuffer, 0, reinterpret_cast<sockaddr*>(&VFrom), &LLength);
    return LCount > 0 ? std::string(LBuffer, static_cast<size_t>(LCount)) : std::string();
  }
  void SendTo(const sockaddr_in& ATo, const std::string& AData, int AFd = -1) {
    // AFd lets a datagram leave through another socket. An unbound socket gets a port of its own
    // at its first sendto(), so the receiver sees a sender port that differs from Port().
    sendto(AFd < 0 ? FFd : AFd, AData.data(), AData.size(), 0, reinterpret_cast<const sockaddr*>(&ATo), sizeof ATo);
  }

private:
  int FFd = -1;
  int FPort = 0;
};

// A GetResponse to AQuery's request with AValue for its first name.
std::string Response(TZnSNMP& AOwner, const std::string& AQuery, int32_t AID, const std::string& AValue) {
  // The query is decoded to carry its community and first name over into the reply. The ID comes
  // in as an argument instead of from the decoded request, so that a test can answer with a wrong
  // one.
  TSNMPInfo LRequest(&AOwner);
  LRequest.DecodeBuf(AQuery);
  TSNMPInfo LReply(&AOwner);
  LReply.Community = LRequest.Community;
  LReply.PDUType = PDUGetResponse;
  LReply.ID = AID;
  LReply.MIBAdd(LRequest.ValueOID(0), AValue, ASN1_OCTSTR);
  return LReply.EncodeBuf();
}

TEST(ZnSNMP, Defaults) {
  TZnSNMP LSNMP;
  EXPECT_EQ(LSNMP.Port(), 161);
  EXPECT_EQ(LSNMP.TrapPort(), 162);
  EXPECT_EQ(LSNMP.Community(), "public");
  EXPECT_EQ(LSNMP.ReceiveTimeout(), 5000);
  EXPECT_EQ(LSNMP.Trap().Port, 162);
  EXPECT_EQ(LSNMP.Query().Port, 161);
}

// The request QuickSend sends is the classic 40-byte GetRequest but for its request ID,
// now random; the reply must come from the queried port with that ID: a datagram from
// another port, or with another ID, is ignored.
TEST(ZnSNMP, QuickSendTakesOnlyTheReplyToItsRequest) {
  TFakeAgent LAgent;
  TZnSNMP LSNMP;
  LSNMP.SetPort(LAgent.Port());
  LSNMP.SetReceiveTimeout(3000);
  std::string LRequest;
  // QuickSend blocks until it has its answer, so the agent has to run on a second thread. LRequest
  // is written there and is read by the test after join().
  std::thread LPeer([&] {
    sockaddr_in LFrom{};
    LRequest = LAgent.Receive(LFrom);
    if (LRequest.empty()) return;
    TSNMPInfo LDecoded(&LSNMP);
    LDecoded.DecodeBuf(LRequest);
    const int LOther = socket(AF_INET, SOCK_DGRAM, 0);
    // The two wrong replies go out before the right one. A client that took the first datagram to
    // arrive would return "from another port" or "with another ID" in LValue, and the comparison
    // below would show which check let it through.
    LAgent.SendTo(LFrom, Response(LSNMP, LRequest, LDecoded.ID, "from another port"), LOther);
    close(LOther);
    LAgent.SendTo(LFrom, Response(LSNMP, LRequest, LDecoded.ID + 1, "with another ID"));
    LAgent.SendTo(LFrom, Response(LSNMP, LRequest, LDecoded.ID, "the answer"));
  });
  std::string LValue;
  // QuickSend returns on the third datagram, having passed over two that would decode well but do
  // not belong to its request.
  const bool LResult = LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", LValue);
  LPeer.join();
  ASSERT_TRUE(LResult);
  EXPECT_EQ(LValue, "the answer");
  EXPECT_EQ(LSNMP.Query().Host, "127.0.0.1");  // the query keeps its peer
  EXPECT_EQ(LSNMP.Query().Port, LAgent.Port());
  EXPECT_GT(LSNMP.Query().ID, 0);

  // 30 26 ... with the ID item 02 01 00 in place of the random one.
  const std::string LIDItem = ASNObject(ASNEncInt(LSNMP.Query().ID), ASN1_INT);
  const std::string LClassic = Hex(
      "30 26 02 01 00 04 06 70 75 62 6C 69 63 A0 19 02 01 00 02 01 00 02 01 00 30 0E 30 0C 06 08 2B 06 01 02 01 01 01 "
      "00 04 00");
  ASSERT_EQ(LClassic.size(), 40U);
  std::string LExpected = LClassic;
  // The ID item starts at offset 15: 2 bytes of outer header, 3 of version, 8 of community and 2
  // of PDU header come before it. Both length bytes, at 1 and 14, lie ahead of it, so the
  // replacement does not move them. They grow by what the item has over its 3 classic bytes: an ID
  // of four content bytes makes a 6-byte item, giving 0x29 and 0x1C. Both stay below 0x80, so each
  // length still fits one byte.
  LExpected.replace(15, 3, LIDItem);
  LExpected[1] = static_cast<char>(0x26 + LIDItem.size() - 3);
  LExpected[14] = static_cast<char>(0x19 + LIDItem.size() - 3);
  EXPECT_EQ(LRequest, LExpected);
}

TEST(ZnSNMP, NoReplyAndUnreachablePortGiveFalse) {
  // The port is bound but nobody reads from it or answers, so the query ends by its 300 ms
  // time-out. The second query goes to a port with no listener. Both must leave LValue as it was.
  TFakeAgent LSilent;
  TZnSNMP LSNMP;
  LSNMP.SetPort(LSilent.Port());
  LSNMP.SetReceiveTimeout(300);
  std::string LValue = "untouched";
  EXPECT_FALSE(LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", LValue));
  EXPECT_EQ(LValue, "untouched");
  LSNMP.SetPort(ZnTest::FreeLoopbackPort());
  EXPECT_FALSE(LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", LValue));
}

// An agent's reply that does not decode whole fails the query at once; it is never an empty
// success.
TEST(ZnSNMP, MalformedRepliesFailTheQuery) {
  // The reply to request AID for 1.3.6.1.2.1.1.1.0, its value spliced in as given.
  const auto Reply = [](int32_t AID, const std::string& AValue) {
    // Built from the inside out, since each ASN.1 length counts the finished bytes within it: name
    // and value form a binding, the binding goes into a list, the list follows the ID and two zero
    // integers for error status and index, and the PDU follows the version and community.
    const std::string LBinding = ASNObject(ASNObject(MibToId("1.3.6.1.2.1.1.1.0"), ASN1_OBJID) + AValue, ASN1_SEQ);
    const std::string LPDU = ASNObject(ASNEncInt(AID), ASN1_INT) + Hex("02 01 00 02 01 00") + ASNObject(LBinding, ASN1_SEQ);
    return ASNObject(Hex("02 01 00") + ASNObject("public", ASN1_OCTSTR) + ASNObject(LPDU, PDUGetResponse), ASN1_SEQ);
  };
  const auto Good = [&](int32_t AID) { return Reply(AID, ASNObject("ok", ASN1_OCTSTR)); };
  // Each case damages one thing in an otherwise good reply. The first bad one swaps the single
  // outer length byte for the long form, where 84 announces four length bytes, and so claims
  // 0x7FFFFFFF bytes of content. The sub-identifier case ends in 81, whose top bit promises
  // another byte that never comes. The last case is a whole message with two bytes after its end.
  const struct {
    const char* Name;
    std::function<std::string(int32_t)> Make;
  } LCases[] = {
      {"whole", Good},
      {"length 0x7fffffff", [&](int32_t AID) { return Good(AID).replace(1, 1, Hex("84 7F FF FF FF")); }},
      {"cut short", [&](int32_t AID) { return Good(AID).substr(0, Good(AID).size() - 3); }},
      {"unterminated sub-identifier", [&](int32_t AID) { return Reply(AID, ASNObject(Hex("2B 06 81"), ASN1_OBJID)); }},
      {"missing length byte", [&](int32_t) { return Hex("30"); }},
      {"INTEGER of 40 bytes", [&](int32_t AID) { return Reply(AID, ASNObject(std::string(40, '\x01'), ASN1_INT)); }},
      {"trailing bytes", [&](int32_t AID) { return Good(AID) + Hex("05 00"); }},
  };
  for (const auto& LCase : LCases) {
    const bool LWhole = std::string(LCase.Name) == "whole";
    // The predicate is checked by itself first, with a fixed ID, so a failure here points at the
    // decoder and not at the exchange.
    EXPECT_EQ(SNMPMessageIsWhole(LCase.Make(7)), LWhole) << LCase.Name;
    TFakeAgent LAgent;
    TZnSNMP LSNMP;
    LSNMP.SetPort(LAgent.Port());
    LSNMP.SetReceiveTimeout(5000);
    std::thread LPeer([&] {
      sockaddr_in LFrom{};
      const std::string LRequest = LAgent.Receive(LFrom);
      if (LRequest.empty()) return;
      TSNMPInfo LDecoded(&LSNMP);
      LDecoded.DecodeBuf(LRequest);
      // The reply carries the ID of the real request and comes from the queried port, so nothing
      // but its encoding can be a reason to refuse it.
      LAgent.SendTo(LFrom, LCase.Make(LDecoded.ID));
    });
    std::string LValue = "untouched";
    const uint32_t LStarted = Ticks();
    EXPECT_EQ(LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", LValue), LWhole) << LCase.Name;
    // The bound lies below the 5000 ms time-out on purpose. A client that ignored the bad reply
    // and kept waiting would also return false, but only after 5 seconds, and this line tells the
    // two apart.
    EXPECT_LT(GetTickDiff(LStarted, Ticks()), 4000u) << LCase.Name << ": the reply was not taken";
    LPeer.join();
    EXPECT_EQ(LValue, LWhole ? "ok" : "untouched") << LCase.Name;
  }
}

TEST(ZnSNMP, MessagesRoundTrip) {
  TZnSNMP LSNMP;
  TSNMPInfo LOut(&LSNMP);
  LOut.PDUType = PDUGetResponse;
  LOut.ID = 300;
  LOut.MIBAdd("1.3.6.1.2.1.1.3.0", "200", ASN1_TIMETICKS);
  // The length is given because the bytes hold zeros: built from the bare literal, the string
  // would end at the first one and be empty.
  LOut.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", std::string("\x00\x1a\x2b\x00\x4c\x5d", 6), ASN1_OCTSTR);
  LOut.MIBAdd("1.3.6.1.2.1.1.2.0", "1.3.6.1.4.1.8072", ASN1_OBJID);
  LOut.MIBAdd("1.3.6.1.2.1.4.20.1.1", "10.1.2.3", ASN1_IPADDR);
  LOut.MIBAdd("1.3.6.1.2.1.1.7.0", "-12", ASN1_INT);
  LOut.MIBAdd("1.3.6.1.2.1.2.2.1.10.1", "4294967295", ASN1_COUNTER);
  LOut.MIBAdd("1.3.6.1.2.1.1.9.0", "ignored", ASN1_NULL);
  const std::string LBuffer = LOut.EncodeBuf();
  EXPECT_NE(LBuffer.find(Hex("02 02 01 2C")), std::string::npos);  // the ID 300
  // 200 is 0xC8, whose top bit would make a one-byte integer negative, so a zero byte goes in
  // front and the length is 2.
  EXPECT_NE(LBuffer.find(Hex("43 02 00 C8")), std::string::npos);  // 200 keeps its sign

  TSNMPInfo LIn(&LSNMP);
  LIn.DecodeBuf(LBuffer);
  EXPECT_EQ(LIn.PDUType, PDUGetResponse);
  EXPECT_EQ(LIn.ID, 300);
  ASSERT_EQ(LIn.ValueCount(), 7);
  // The values come back as text whatever their type. The last is empty because a NULL carries no
  // content, so the "ignored" given to MIBAdd is dropped.
  const std::string LWant[] = {"200", std::string("\x00\x1a\x2b\x00\x4c\x5d", 6), "1.3.6.1.4.1.8072", "10.1.2.3",
                               "-12", "4294967295", ""};
  const int32_t LTypes[] = {ASN1_TIMETICKS, ASN1_OCTSTR, ASN1_OBJID, ASN1_IPADDR, ASN1_INT, ASN1_COUNTER, ASN1_NULL};
  for (int32_t I = 0; I < 7; ++I) {
    EXPECT_EQ(LIn.Value(I), LWant[I]) << I;
    EXPECT_EQ(LIn.ValueType(I), LTypes[I]) << I;
    EXPECT_EQ(LIn.ValueOID(I), LOut.ValueOID(I)) << I;
  }
  // A message whose lengths claim more than it holds decodes what there is and ends.
  TSNMPInfo LCut(&LSNMP);
  // Five bytes off the end fall within the seventh binding, which alone is longer than that, while
  // the outer lengths still count them.
  LCut.DecodeBuf(LBuffer.substr(0, LBuffer.size() - 5));
  EXPECT_LT(LCut.ValueCount(), 7);
}

TEST(ZnSNMP, TrapsEncodeEveryValueAsText) {
  TZnSNMP LSNMP;
  TSNMPInfo& LTrap = LSNMP.Trap();
  LTrap.PDUType = PDUTrap;
  LTrap.Enterprise = "1.3.6.1.4.1.99";
  LTrap.Host = "not-an-address";
  LTrap.GenTrap = 6;
  LTrap.SpecTrap = 17;
  LTrap.TimeTicks = 1234;
  LTrap.MIBAdd("1.3.6.1.2.1.1.5.0", "42", ASN1_INT);
  LTrap.MIBOID().Add("1.3.6.1.2.1.1.6.0");  // a name without a value gets an empty one
  LTrap.EncodeTrap();
  TSNMPInfo LIn(&LSNMP);
  // DecodeTrap takes no argument and works on Buffer, so the encoded bytes are moved over by hand
  // into a fresh object. That way no field can pass the checks by being left over from encoding.
  LIn.Buffer = LTrap.Buffer;
  LIn.DecodeTrap();
  EXPECT_EQ(LIn.Enterprise, "1.3.6.1.4.1.99");
  EXPECT_EQ(LIn.Host, "0.0.0.0");
  EXPECT_EQ(LIn.GenTrap, 6);
  EXPECT_EQ(LIn.SpecTrap, 17);
  EXPECT_EQ(LIn.TimeTicks, 1234);
  ASSERT_EQ(LIn.ValueCount(), 2);
  EXPECT_EQ(LIn.Value(0), "42");
  // The value was added as ASN1_INT but arrives as an octet string: the trap encoder does not keep
  // the type.
  EXPECT_EQ(LIn.ValueType(0), ASN1_OCTSTR);
  EXPECT_EQ(LIn.Value(1), "");

  TStringList LNames, LValues;
  LNames.Add("1.3.6.1.2.1.1.5.0");
  LNames.Add("1.3.6.1.2.1.1.6.0");
  LValues.Add("only one");
  // Two names with one value raise here, unlike the trap above, where a name added directly to the
  // list was given an empty value.
  EXPECT_THROW(LSNMP.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.99", "public", 1, 6, 1, LNames, LValues), EZnException);
}

// -- against net-snmp's own agent and tools

struct TSnmpPeer {
  // Dir stands before Process because members are destroyed in reverse order: the process object
  // goes first, while the directory with its configuration and state still exists.
  ZnTest::TZnTempDir Dir;
  std::unique_ptr<ZnTest::TZnPeerProcess> Process;
  int Port = 0;
};

// Starts AProgram (snmpd or snmptrapd) on a free loopback port with AConfig and AExtra
// arguments, "%d" in either standing for the port; nullptr when it is not installed.
std::unique_ptr<TSnmpPeer> StartNetSnmp(const std::string& AProgram, const std::string& AConfig,
                                        const std::vector<std::string>& AExtra = {}) {
  const std::string LPath = ZnTest::FindProgram(AProgram);
  if (LPath.empty()) return nullptr;
  auto LPeer = std::make_unique<TSnmpPeer>();
  LPeer->Port = ZnTest::FreeLoopbackPort();
  const std::string LConfig = LPeer->Dir.File(AProgram + ".conf");
  FILE* LFile = fopen(LConfig.c_str(), "w");
  fputs(Format(AConfig, LPeer->Port).c_str(), LFile);
  fclose(LFile);
  // The env prefix keeps the daemon's persistent state inside the temporary directory. -f keeps it
  // in the foreground, so the process started is the daemon itself, and -Lo logs to standard
  // output, where WaitForOutput looks. -C with -c reads this configuration in place of the default
  // ones. -M and -m with an empty list load no MIBs, so names are printed as numbers.
  std::vector<std::string> LArgs = {"/usr/bin/env", "SNMP_PERSISTENT_DIR=" + LPeer->Dir.File("state"), LPath,
                                    "-f", "-Lo", "-C", "-c", LConfig, "-M", LPeer->Dir.File("no-mibs"), "-m", ""};
  for (const std::string& LArg : AExtra) LArgs.push_back(Format(LArg, LPeer->Port));
  LPeer->Process = std::make_unique<ZnTest::TZnPeerProcess>(LArgs, LPeer->Dir.Path());
  // The version banner is the sign that the daemon is up. If it does not appear, the failure is
  // recorded before nullptr is returned, so a caller that then skips still counts as failed.
  if (!LPeer->Process->WaitForOutput("NET-SNMP version")) {
    ADD_FAILURE() << AProgram << " did not start: " << LPeer->Process->Output();
    return nullptr;
  }
  return LPeer;
}

TEST(ZnSNMPInterop, QueriesTheAgent) {
  auto LAgent = StartNetSnmp("snmpd",
                             "agentAddress udp:127.0.0.1:%d\nrocommunity public 127.0.0.1\nsysDescr ZarnTestAgent\n");
  if (!LAgent) GTEST_SKIP() << "snmpd is not installed (package snmpd)";
  TZnSNMP LSNMP;
  LSNMP.SetPort(LAgent->Port);
  std::string LValue;
  ASSERT_TRUE(LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "public", "127.0.0.1", LValue));
  EXPECT_EQ(LValue, "ZarnTestAgent");

  // Several names in one query, with their types.
  LSNMP.Query().Clear();
  LSNMP.Query().PDUType = PDUGetRequest;
  LSNMP.Query().MIBAdd("1.3.6.1.2.1.1.3.0", "", ASN1_NULL);
  LSNMP.Query().MIBAdd("1.3.6.1.2.1.1.2.0", "", ASN1_NULL);
  ASSERT_TRUE(LSNMP.SendQuery());
  EXPECT_EQ(LSNMP.Reply().ValueType(0), ASN1_TIMETICKS);
  EXPECT_GT(std::stoll(LSNMP.Reply().Value(0)), 0);
  EXPECT_EQ(LSNMP.Reply().ValueType(1), ASN1_OBJID);
  // rfind with position 0 tests for a prefix. Only the enterprises branch is fixed, as what
  // follows it depends on the system the agent runs on.
  EXPECT_EQ(LSNMP.Reply().Value(1).rfind("1.3.6.1.4.1.", 0), 0U) << LSNMP.Reply().Value(1);

  // A name the agent lacks: noSuchName.
  EXPECT_FALSE(LSNMP.QuickSend("1.3.6.1.2.1.1.99.0", "public", "127.0.0.1", LValue));
  // The index counts from 1, so 1 names the first and only binding of the request.
  EXPECT_EQ(LSNMP.Reply().ErrorStatus, 2);
  EXPECT_EQ(LSNMP.Reply().ErrorIndex, 1);

  // A wrong community is not answered.
  LSNMP.SetReceiveTimeout(500);
  EXPECT_FALSE(LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", "private", "127.0.0.1", LValue));
  EXPECT_TRUE(LSNMP.Reply().Buffer.empty());
}

TEST(ZnSNMPInterop, TrapsReachTheTrapDaemon) {
  // This configuration has no port in it; the listening address in the extra arguments carries it.
  // -On prints names as numbers, which the searches below rely on, and -n leaves sender addresses
  // unresolved.
  auto LDaemon = StartNetSnmp("snmptrapd", "authCommunity log public\n", {"-On", "-n", "udp:127.0.0.1:%d"});
  if (!LDaemon) GTEST_SKIP() << "snmptrapd is not installed (package snmptrapd)";
  ZnTest::TZnPeerProcess& LTrapd = *LDaemon->Process;
  const int LPort = LDaemon->Port;

  TZnSNMP LSNMP;
  TStringList LNames, LValues;
  LNames.Add("1.3.6.1.2.1.1.5.0");
  // The list's object slot holds the ASN.1 type number cast to a pointer, not an object. The
  // second value has none, and both are printed as STRING by the daemon.
  LValues.AddObject("hello", reinterpret_cast<TObject*>(static_cast<intptr_t>(ASN1_OCTSTR)));
  LNames.Add("1.3.6.1.2.1.1.7.0");
  LValues.Add("72");
  ASSERT_EQ(LSNMP.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.99", "public", LPort, 6, 17, LNames, LValues), 1);
  // The name waited for belongs to the last variable, so the header and the first variable are
  // already in the output when it is copied.
  ASSERT_TRUE(LTrapd.WaitForOutput("1.3.6.1.2.1.1.7.0")) << LTrapd.Output();
  const std::string LLog = LTrapd.Output();
  EXPECT_NE(LLog.find("TRAP, SNMP v1, community public"), std::string::npos) << LLog;
  EXPECT_NE(LLog.find(".1.3.6.1.4.1.99 Enterprise Specific Trap (17)"), std::string::npos) << LLog;
  EXPECT_NE(LLog.find(".1.3.6.1.2.1.1.5.0 = STRING: \"hello\""), std::string::npos) << LLog;
  EXPECT_NE(LLog.find(".1.3.6.1.2.1.1.7.0 = STRING: \"72\""), std::string::npos) << LLog;

  // A negative specific code goes out as four two's-complement bytes; the daemon reads it
  // as that negative number (and prints it as a 64-bit unsigned one).
  LValues.Clear();
  LNames.Clear();
  // The enterprise ends in 98 this time, so the wait cannot be met by the output of the first
  // trap. The number expected is 2^64 - 5.
  ASSERT_EQ(LSNMP.QuickSendTrap("127.0.0.1", "1.3.6.1.4.1.98", "public", LPort, 6, -5, LNames, LValues), 1);
  ASSERT_TRUE(LTrapd.WaitForOutput(".1.3.6.1.4.1.98 Enterprise Specific Trap (18446744073709551611)"))
      << LTrapd.Output();
}

TEST(ZnSNMPInterop, ReceivesATrapFromTheTrapTool) {
  const std::string LTool = ZnTest::FindProgram("snmptrap");
  if (LTool.empty()) GTEST_SKIP() << "snmptrap is not installed (package snmp)";
  TZnSNMP LSNMP;
  LSNMP.Binding()->SetIP("127.0.0.1");
  // Port 0 lets the system choose. Binding comes before the tool runs, so its datagram is queued
  // on the socket until QuickReceiveTrap reads it, and no second thread is needed.
  LSNMP.Binding()->SetPort(0);
  LSNMP.Binding()->Bind();
  const int32_t LPort = LSNMP.Binding()->Port();
  ASSERT_GT(LPort, 0);
  std::string LOutput;
  // After the target come the enterprise, agent address, generic code, specific code and uptime,
  // then name, type and value for each variable.
  ASSERT_EQ(ZnTest::RunProgram({LTool, "-v", "1", "-c", "public", "-m", "", "127.0.0.1:" + std::to_string(LPort),
                                "1.3.6.1.4.1.8072.9", "10.20.30.40", "6", "33", "4321", "1.3.6.1.2.1.1.5.0", "s",
                                "trap text", "1.3.6.1.2.1.1.7.0", "i", "5"},
                               LOutput),
            0)
      << LOutput;
  std::string LSrcIP, LEnterprise, LCommunity;
  int32_t LSrcPort = 0, LGeneric = 0, LSpecific = 0, LSeconds = 0;
  TStringList LNames, LValues;
  ASSERT_EQ(LSNMP.QuickReceiveTrap(LSrcIP, LEnterprise, LCommunity, LSrcPort, LGeneric, LSpecific, LSeconds, LNames,
                                   LValues),
            1);
  EXPECT_EQ(LSrcIP, "10.20.30.40");  // the agent address of the PDU
  EXPECT_GT(LSrcPort, 0);
  EXPECT_EQ(LEnterprise, "1.3.6.1.4.1.8072.9");
  EXPECT_EQ(LCommunity, "public");
  EXPECT_EQ(LGeneric, 6);
  EXPECT_EQ(LSpecific, 33);
  EXPECT_EQ(LSeconds, 4321);
  EXPECT_EQ(ZnTest::Lines(LNames), (std::vector<std::string>{"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.7.0"}));
  // The second variable was sent as an integer and is handed over as the text "5".
  EXPECT_EQ(ZnTest::Lines(LValues), (std::vector<std::string>{"trap text", "5"}));

  // Nothing more comes: 0, the arguments untouched.
  LSNMP.SetReceiveTimeout(200);
  LSrcIP = "kept";
  EXPECT_EQ(LSNMP.QuickReceiveTrap(LSrcIP, LEnterprise, LCommunity, LSrcPort, LGeneric, LSpecific, LSeconds, LNames,
                                   LValues),
            0);
  EXPECT_EQ(LSrcIP, "kept");
}

}  // namespace
