// The DNS server component: requests over TCP (zone transfers under the access list, ordinary
// queries, long zones in several messages, idle connections), secondary zones replaced as a
// whole from transfers, and both roles against dig, dnspython and named on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Support/ZnPeerProcess.h"
#include "ZnNamesTestSupport.h"

using namespace Zarn;

namespace {

// Splits at newlines, so a final newline adds no empty last line. The caller owns the list; most
// calls pass Lines(...).get() straight on, and the temporary then lives until the end of that full
// expression.
std::unique_ptr<TStringList> Lines(const std::string& AText) {
  auto LList = std::make_unique<TStringList>();
  std::istringstream LIn(AText);
  for (std::string LLine; std::getline(LIn, LLine);) LList->Add(LLine);
  return LList;
}

// Three records and serial 7. A transfer sends the SOA twice, which is why the tests expect four
// records and "xfr.test 6 7" at both ends.
const char* const CSmallZone =
    "$TTL 300\n"
    "xfr.test. IN SOA ns.xfr.test. admin.xfr.test. 7 3600 600 86400 300\n"
    "xfr.test. IN NS ns.xfr.test.\n"
    "ns.xfr.test. IN A 127.0.0.1\n";

// The serial and the address of host.sec.test are the two things that vary, so a test can tell
// from one A answer which version of the zone a server holds. One exchange lies inside the zone
// and one outside it, and b.sec.test exists only as the parent of a.b.sec.test.
std::string MailZone(int ASerial, const std::string& AHostAddress) {
  return Format("$TTL 300\n"
                "sec.test. IN SOA ns.sec.test. admin.sec.test. %d 3600 600 86400 300\n"
                "sec.test. IN NS ns.sec.test.\n"
                "sec.test. IN MX 10 mail.sec.test.\n"
                "sec.test. IN MX 20 backup.example.\n"
                "ns.sec.test. IN A 127.0.0.1\n"
                "mail.sec.test. IN A 10.2.0.25\n"
                "host.sec.test. IN A %s\n"
                "www.sec.test. IN CNAME host.sec.test.\n"
                "txt.sec.test. IN TXT \"one\" \"two\"\n"
                "a.b.sec.test. IN AAAA 2001:db8::5\n",
                ASerial, AHostAddress);
}

/// A zone of well over 100 KB: 3000 A records and 300 long TXT records.
std::string BigZone() {
  // The three records here plus 3000 A and 300 TXT make 3303; with the SOA repeated at the end a
  // transfer carries 3304. The tests below count on both figures.
  std::string LText = "$TTL 300\nbig.test. IN SOA ns.big.test. admin.big.test. 1 3600 600 86400 300\n"
                      "big.test. IN NS ns.big.test.\nns.big.test. IN A 127.0.0.1\n";
  // The index is spread over the last three octets. For I = 2999: 2999 / 65536 = 0, 2999 / 256 =
  // 11 and 2999 % 256 = 183, giving 10.0.11.183.
  for (int I = 0; I < 3000; ++I) LText += Format("h%d.big.test. IN A 10.%d.%d.%d\n", I, I / 65536, (I / 256) % 256, I % 256);
  // 200 characters stay under the 255 octets one TXT string can hold, while the 300 records bring
  // 60000 bytes of text by themselves.
  for (int I = 0; I < 300; ++I) LText += Format("t%d.big.test. IN TXT \"%s\"\n", I, std::string(200, 'a' + I % 26));
  return LText;
}

// Reads two bytes in network order without a bounds check, so A must hold at least P + 2 bytes. In
// a DNS header, offset 0 is the ID, 2 the flags, 4 the question count and 6 the answer count. In
// the flags, 0x8000 is QR, 0x0400 AA, 0x0200 TC and the low four bits the response code.
uint16_t Word(const TZnBytes& A, size_t P) { return static_cast<uint16_t>((A[P] << 8) | A[P + 1]); }

// Builds a 12-byte header with all flags clear (so no recursion is asked for) and a question count
// of 1, then the name in wire form, the type and the class. There is no TCP length prefix; tests
// that write to a socket add it themselves.
TZnBytes MakeQuery(const std::string& AName, uint16_t AType, uint16_t AID = 0x4242) {
  TZnBytes LQuery = {static_cast<uint8_t>(AID >> 8), static_cast<uint8_t>(AID), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const TZnBytes LName = DomainNameToDNSStr(AName);
  LQuery.insert(LQuery.end(), LName.begin(), LName.end());
  // The type, then class 1 (IN), high byte first: type 252 gives the bytes 00 FC 00 01.
  for (uint16_t W : {AType, uint16_t(1)}) {
    LQuery.push_back(static_cast<uint8_t>(W >> 8));
    LQuery.push_back(static_cast<uint8_t>(W));
  }
  return LQuery;
}

/// A message parsed by the resolver's checked parser (raises on a malformed one).
std::unique_ptr<TZnDNSResolver> Parse(const TZnBytes& AMessage) {
  // The records are reached through the resolver, so callers keep the returned object alive for as
  // long as they use its QueryResult().
  auto R = std::make_unique<TZnDNSResolver>();
  R->FillResultWithOutCheckId(std::string(AMessage.begin(), AMessage.end()));
  return R;
}

/// The answer of the UDP path, in process.
TZnBytes Ask(TZnDNS_UDPServer& S, const std::string& AName, uint16_t AType) {
  // The thread object is built but not started: QueryDomain runs on the calling thread and the
  // reply is read back from Data(). No socket traffic is needed, so the server does not have to be
  // active.
  auto LPeer = std::make_unique<TZnSocketHandle>();
  LPeer->SetPeer("127.0.0.1", 5353, Zn_IPv4);
  TZnDNS_ProcessThread T(MakeQuery(AName, AType), std::move(LPeer), nullptr, &S);
  T.QueryDomain();
  return T.Data();
}

/// The answer records of AReply as "name type" texts with their data, for comparing.
std::vector<std::string> AnswerTexts(const TZnBytes& AReply) {
  // Keeps the order of the message, so a comparison of two results also compares the record order.
  std::vector<std::string> LResult;
  auto R = Parse(AReply);
  for (int32_t I = 0; I < R->QueryResult()->Count(); ++I) {
    TResultRecord* LRecord = R->QueryResult()->Items(I);
    // Authority and additional records are left out; a negative answer therefore gives an empty
    // list even when it carries an SOA.
    if (LRecord->Section() != rsAnswer) continue;
    std::string LData;
    // The data is formatted by record class: an MX gives "10 mail.sec.test", an SOA just its
    // serial. A class with no branch here leaves the data empty, so two such records with the same
    // name and type look equal.
    if (auto* M = dynamic_cast<TMXRecord*>(LRecord)) LData = Format("%d %s", M->Preference(), M->ExchangeServer());
    else if (auto* N = dynamic_cast<TNAMERecord*>(LRecord)) LData = N->HostName();
    else if (auto* A = dynamic_cast<TRDATARecord*>(LRecord)) LData = A->IPAddress();
    else if (auto* A6 = dynamic_cast<TAAAARecord*>(LRecord)) LData = A6->IPAddress();
    else if (auto* T = dynamic_cast<TTextRecord*>(LRecord)) LData = T->Text()->Text();
    else if (auto* S = dynamic_cast<TSOARecord*>(LRecord)) LData = Format("%u", S->Serial());
    // Gives texts such as "sec.test 15 10 mail.sec.test". The parser's names carry no final dot,
    // unlike the names put into the queries.
    LResult.push_back(LRecord->Name() + " " + IntToStr(LRecord->TypeCode()) + " " + LData);
  }
  return LResult;
}

/// A primary on 127.0.0.1 at one port for UDP and TCP, its zones loaded.
class TPrimary {
public:
  // EXPECT is used here because the fatal ASSERT macros return from the function and cannot be
  // used in a constructor. With AAllowLoopback false the access list is left at its default, which
  // refuses transfers.
  explicit TPrimary(const std::string& AZone, bool AAllowLoopback = true) {
    EXPECT_TRUE(Server.UDPTunnel()->LoadZoneStrings(Lines(AZone).get(), ""));
    // With no root servers listed, a name outside the loaded zones has no upstream to go to, so
    // the tests do not depend on a network.
    Server.UDPTunnel()->RootDNS_NET()->Clear();
    if (AAllowLoopback) {
      TStringList LAllowed;
      LAllowed.Add("127.0.0.1");
      Server.SetAccessList(&LAllowed);
    }
    Start();
  }
  // The old bindings are cleared first, so the server listens on the one new port alone. The port
  // has to be in place before SetActive(true).
  void Start() {
    Port = ZnTest::FreeTcpPort();
    Server.Bindings()->Clear();
    TZnSocketHandle* LBinding = Server.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(Port);
    Server.SetActive(true);
  }
  TZnDNSServer Server;
  int Port = 0;
};

/// AServer made a secondary (no upstream) with the zone AZone from 127.0.0.1:APort.
TZnDomainNameServerMapping* AddSecondaryZone(TZnDNSServer& AServer, int APort, const std::string& AZone) {
  AServer.SetServerType(stSecondary);
  AServer.UDPTunnel()->RootDNS_NET()->Clear();
  // The constructor takes the list, but Add is a separate step that puts the mapping into it. The
  // tests keep the returned pointer for calls and do not delete it.
  auto* M = new TZnDomainNameServerMapping(AServer.ZoneMappings());
  AServer.ZoneMappings()->Add(M);
  M->SetHost("127.0.0.1");
  M->SetPort(APort);
  M->SetDomainName(AZone);
  return M;
}

// -- The TCP request path, in process

class ZnDNSTCPRequests : public ::testing::Test {
protected:
  // Both zones go into the same server, the second load adding to the first. The server stays
  // inactive, since the requests below are passed in as bytes.
  void SetUp() override {
    ASSERT_TRUE(S.UDPTunnel()->LoadZoneStrings(Lines(CSmallZone).get(), ""));
    ASSERT_TRUE(S.UDPTunnel()->LoadZoneStrings(Lines(BigZone()).get(), ""));
    S.UDPTunnel()->RootDNS_NET()->Clear();
  }
  // Returns the reply messages without their length prefixes, so offset 0 is the ID. The peer is
  // plain text, which lets a test try the access list with addresses that could not connect here.
  std::vector<TZnBytes> Request(const std::string& AName, uint16_t AType, const std::string& APeer = "127.0.0.1") {
    return S.TCPTunnel()->AnswerRequest(MakeQuery(AName, AType), APeer);
  }
  void Allow(const std::string& APeer) {
    TStringList LList;
    LList.Add(APeer);
    S.SetAccessList(&LList);
  }
  TZnDNSServer S;
};

}  // namespace

TEST_F(ZnDNSTCPRequests, TransfersAreRefusedUntilThePeerIsListed) {
  // Access control is on by default with nobody listed, so the first transfers below are refused
  // without any setup.
  EXPECT_TRUE(S.TCPACLActive());
  EXPECT_TRUE(S.TCPTunnel()->AccessControl());
  // 252 is AXFR and 251 is IXFR; both hand out zone contents and both go through the access check.
  for (uint16_t LType : {uint16_t(252), uint16_t(251)}) {
    std::vector<TZnBytes> R = Request("xfr.test.", LType);
    ASSERT_EQ(R.size(), 1u);
    // A refusal is the bare 12-byte header: the question is not echoed.
    ASSERT_EQ(R[0].size(), 12u);
    EXPECT_EQ(Word(R[0], 0), 0x4242);
    // The mask keeps QR and the response code; 0x8005 is a response with code 5, REFUSED.
    EXPECT_EQ(Word(R[0], 2) & 0x800F, 0x8005);
  }
  Allow("127.0.0.1");
  // A neighbouring address on the same loopback network is not covered by the entry for 127.0.0.1.
  EXPECT_EQ(Request("xfr.test.", 252, "127.0.0.2")[0].size(), 12u);
  // Compared as addresses: the IPv4-mapped form of a listed address is that address.
  for (const char* LPeer : {"127.0.0.1", "::ffff:127.0.0.1"}) {
    std::vector<TZnBytes> R = Request("xfr.test.", 252, LPeer);
    ASSERT_EQ(R.size(), 1u) << LPeer;
    EXPECT_EQ(Word(R[0], 2) & 0x000F, 0) << LPeer;
  }
  // The setting switched off lets everyone transfer, as the program asked.
  S.SetTCPACLActive(false);
  // While the setting is off, the TCP side's list is empty; switching it on again brings the one
  // entry back without a new call to SetAccessList.
  EXPECT_EQ(S.TCPTunnel()->AccessList()->Count(), 0);
  EXPECT_EQ(Word(Request("xfr.test.", 252, "10.9.9.9")[0], 2) & 0x000F, 0);
  S.SetTCPACLActive(true);
  EXPECT_EQ(S.TCPTunnel()->AccessList()->Count(), 1);
}

TEST_F(ZnDNSTCPRequests, ATransferEchoesTheQuestionAndFramesTheZoneWithItsSOA) {
  Allow("127.0.0.1");
  // The zone, or a name directly inside it: the same four records.
  for (const char* LName : {"xfr.test.", "XFR.Test.", "ns.xfr.test."}) {
    std::vector<TZnBytes> R = Request(LName, 252);
    ASSERT_EQ(R.size(), 1u) << LName;
    EXPECT_EQ(Word(R[0], 0), 0x4242);
    EXPECT_EQ(Word(R[0], 2), 0x8400);  // QR AA
    EXPECT_EQ(Word(R[0], 4), 1);       // the question echoed
    // The SOA, the NS record, the A record and the SOA again.
    EXPECT_EQ(Word(R[0], 6), 4);
    const std::vector<std::string> LRecords = AnswerTexts(R[0]);
    ASSERT_EQ(LRecords.size(), 4u);
    EXPECT_EQ(LRecords.front(), "xfr.test 6 7");
    EXPECT_EQ(LRecords.back(), "xfr.test 6 7");
    auto LParsed = Parse(R[0]);
    std::string LAsked = LName;
    // The final dot is removed because the parser returns names without one. The comparison
    // ignores case, as one of the names asked is in mixed case.
    LAsked.pop_back();
    EXPECT_TRUE(TextIsSame(LParsed->QueryResult()->QuestionName(), LAsked));
    EXPECT_EQ(LParsed->QueryResult()->QuestionType(), 252);
  }
  // The AXFR operation itself: one message, no question.
  TDNSHeader LHeader;
  // AXFR reports its outcome as a text, but fills in a message either way: for an unknown zone
  // that is a lone header with response code 3, NXDOMAIN.
  std::string LResult;
  TZnBytes LAnswer;
  S.UDPTunnel()->AXFR(LHeader, "xfr.test.", LResult, LAnswer);
  EXPECT_EQ(LResult, "OK");
  EXPECT_EQ(Word(LAnswer, 4), 0);
  EXPECT_EQ(Word(LAnswer, 6), 4);
  S.UDPTunnel()->AXFR(LHeader, "other.test.", LResult, LAnswer);
  EXPECT_EQ(LResult, "NOTFOUND");
  EXPECT_EQ(LAnswer.size(), 12u);
  EXPECT_EQ(Word(LAnswer, 2) & 0x000F, 3);
}

TEST_F(ZnDNSTCPRequests, ALargeZoneGoesInSeveralMessages) {
  Allow("127.0.0.1");
  std::vector<TZnBytes> R = Request("big.test.", 252);
  // Fatal, because the checks on the first and last message below make sense only when there are
  // several.
  ASSERT_GT(R.size(), 1u);
  size_t LTotal = 0, LRecords = 0;
  std::set<std::string> LNames;
  for (size_t I = 0; I < R.size(); ++I) {
    // 65535 is the largest size that the two-byte length prefix of a TCP message can express.
    EXPECT_LE(R[I].size(), 65535u);
    EXPECT_EQ(Word(R[I], 0), 0x4242);
    // The first message alone repeats the question; the later ones start directly with records.
    EXPECT_EQ(Word(R[I], 4), I == 0 ? 1 : 0);
    LTotal += R[I].size();
    const std::vector<std::string> LTexts = AnswerTexts(R[I]);  // each message parses on its own
    // Equal counts show that each record announced in the header was parsed and sits in the answer
    // section.
    EXPECT_EQ(LTexts.size(), Word(R[I], 6));
    LRecords += LTexts.size();
    for (const std::string& T : LTexts) LNames.insert(T);
    // The zone's SOA opens the first message and closes the last. The messages between are held to
    // no such rule, so this is checked by position and not per message.
    if (I == 0) {
      EXPECT_EQ(LTexts.front(), "big.test 6 1");
    }
    if (I + 1 == R.size()) {
      EXPECT_EQ(LTexts.back(), "big.test 6 1");
    }
  }
  EXPECT_GT(LTotal, 100000u);
  // The A and TXT records, then the NS record and the address of ns, then the SOA counted twice:
  // 3304.
  EXPECT_EQ(LRecords, 3000u + 300u + 2u + 2u);
  // The highest A record, with the address worked out in BigZone, proves that the end of the loop
  // arrived with its data intact.
  EXPECT_EQ(LNames.count("h2999.big.test 1 10.0.11.183"), 1u);
}

TEST_F(ZnDNSTCPRequests, OtherRequestsGetTheQueryAnswer) {
  // Refused transfers do not touch ordinary queries over TCP.
  std::vector<TZnBytes> R = Request("ns.xfr.test.", 1, "10.9.9.9");
  ASSERT_EQ(R.size(), 1u);
  // The mask keeps QR, AA and the response code: an authoritative answer without error, although
  // this peer is not on the access list.
  EXPECT_EQ(Word(R[0], 2) & 0x840F, 0x8400);
  EXPECT_EQ(AnswerTexts(R[0]), std::vector<std::string>{"ns.xfr.test 1 127.0.0.1"});
  // 300 TXT records of 200 bytes: over the datagram limit, whole over TCP.
  ASSERT_TRUE(S.UDPTunnel()->LoadZoneStrings(
      Lines([] {
        // No SOA is given, since these lines add to the big.test zone that SetUp loaded.
        std::string L = "$ORIGIN big.test.\n";
        // The two-digit number makes the 60 texts differ, so they remain separate records. Each is
        // 202 characters, about 12 KB in all: far above a datagram answer, well inside one TCP
        // message.
        for (int I = 0; I < 60; ++I) L += Format("many IN TXT \"%.2d%s\"\n", I, std::string(200, 'm'));
        return L;
      }())
          .get(),
      ""));
  R = Request("many.big.test.", 16);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(Word(R[0], 2) & 0x0200, 0);  // no TC
  EXPECT_EQ(Word(R[0], 6), 60);
  // The same question on the UDP path comes back with TC set, which tells a client to ask again
  // over TCP.
  EXPECT_EQ(Word(Ask(*S.UDPTunnel(), "many.big.test.", 16), 2) & 0x0200, 0x0200);
  // A name outside the served zones: a transfer gets NXDOMAIN; bad requests get FORMERR.
  Allow("127.0.0.1");
  R = Request("none.test.", 252);
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(Word(R[0], 2) & 0x000F, 3);
  TZnBytes LBad = MakeQuery("xfr.test.", 252);
  // Type and class take the last four bytes, so cutting three leaves half a type while the header
  // still announces one question.
  LBad.resize(LBad.size() - 3);
  R = S.TCPTunnel()->AnswerRequest(LBad, "127.0.0.1");
  ASSERT_EQ(R.size(), 1u);
  EXPECT_EQ(Word(R[0], 2) & 0x000F, 1);
  TZnBytes LReply = MakeQuery("xfr.test.", 252);
  // Sets QR, which makes this a response. It gets no reply at all, since answering responses could
  // keep two servers answering each other.
  LReply[2] = 0x80;
  EXPECT_TRUE(S.TCPTunnel()->AnswerRequest(LReply, "127.0.0.1").empty());
  // Five bytes are less than a DNS header; the result is no message and not a FORMERR.
  EXPECT_TRUE(S.TCPTunnel()->AnswerRequest(TZnBytes(5, 0), "127.0.0.1").empty());
}

// -- Replacing a zone from a transfer

namespace {

/// The transfer of AZone from APrimary (in process) as the resolver parses it.
std::unique_ptr<TZnDNSResolver> Transfer(TZnDNS_UDPServer& APrimary, const std::string& AZone) {
  // The result text is not looked at here: for a zone APrimary does not have, the caller gets a
  // parsed message with no records.
  TDNSHeader LHeader;
  std::string LResult;
  TZnBytes LAnswer;
  APrimary.AXFR(LHeader, AZone, LResult, LAnswer);
  return Parse(LAnswer);
}

}  // namespace

TEST(ZnDNSSecondaryZone, AReplacedZoneIsWholeAbsoluteAndKeptForTheSameSerial) {
  TZnDNS_UDPServer LPrimary, LSecondary;
  LSecondary.RootDNS_NET()->Clear();
  ASSERT_TRUE(LPrimary.LoadZoneStrings(Lines(MailZone(1, "10.2.0.1")).get(), ""));
  // The zone name is taken with or without its final dot. The return value tells whether the zone
  // was replaced.
  EXPECT_TRUE(LSecondary.ReplaceZone("sec.test", Transfer(LPrimary, "sec.test.")->QueryResult()));
  uint32_t LSerial = 0;
  ASSERT_TRUE(LSecondary.ZoneSerial("sec.test.", LSerial));
  EXPECT_EQ(LSerial, 1u);
  // Every name answers as on the primary (exchange names absolute, one SOA).
  for (const auto& [LName, LType] : std::vector<std::pair<std::string, uint16_t>>{
           {"sec.test.", 6}, {"sec.test.", 15}, {"sec.test.", 2}, {"host.sec.test.", 1}, {"www.sec.test.", 1},
           {"txt.sec.test.", 16}, {"a.b.sec.test.", 28}, {"none.sec.test.", 1}}) {
    // Both sides are asked through the same in-process path, so any difference comes from the
    // stored zone. none.sec.test. is in the list so that a negative answer is compared as well.
    const TZnBytes LExpected = Ask(LPrimary, LName, LType), LGot = Ask(LSecondary, LName, LType);
    EXPECT_EQ(AnswerTexts(LGot), AnswerTexts(LExpected)) << LName << " " << LType;
    // The whole flags word is compared: AA, TC and the response code must match, which also tells
    // NXDOMAIN from an empty answer.
    EXPECT_EQ(Word(LGot, 2), Word(LExpected, 2)) << LName;
  }
  EXPECT_EQ(AnswerTexts(Ask(LSecondary, "sec.test.", 15)),
            (std::vector<std::string>{"sec.test 15 10 mail.sec.test", "sec.test 15 20 backup.example"}));
  // The transfer carried the SOA at both ends, but the zone holds it once.
  EXPECT_EQ(AnswerTexts(Ask(LSecondary, "sec.test.", 6)).size(), 1u);

  // The same serial: nothing changes, not even the nodes.
  TZnDNTreeNode* LBefore = LSecondary.FindHandedNodeByName("sec.test.");
  EXPECT_FALSE(LSecondary.ReplaceZone("sec.test.", Transfer(LPrimary, "sec.test.")->QueryResult()));
  EXPECT_EQ(LSecondary.FindHandedNodeByName("sec.test."), LBefore);

  // A new serial replaces the zone as a whole: the old address is gone.
  TZnDNS_UDPServer LChanged;
  ASSERT_TRUE(LChanged.LoadZoneStrings(Lines(MailZone(2, "10.2.0.2")).get(), ""));
  EXPECT_TRUE(LSecondary.ReplaceZone("sec.test.", Transfer(LChanged, "sec.test.")->QueryResult()));
  EXPECT_EQ(AnswerTexts(Ask(LSecondary, "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.2.0.2"});
  // Still one entry: the new version takes the place of the old one and is not listed beside it.
  EXPECT_EQ(LSecondary.Handed_DomainList()->Count(), 1);
}

TEST(ZnDNSSecondaryZone, QueriesDuringReplacementSeeOneWholeZone) {
  TZnDNS_UDPServer LOld, LNew, LSecondary;
  LSecondary.RootDNS_NET()->Clear();
  ASSERT_TRUE(LOld.LoadZoneStrings(Lines(MailZone(1, "10.2.0.1")).get(), ""));
  ASSERT_TRUE(LNew.LoadZoneStrings(Lines(MailZone(2, "10.2.0.2")).get(), ""));
  // Both transfers are parsed once, before the loop, and kept alive through it, as each pass reads
  // their records again.
  auto LOldZone = Transfer(LOld, "sec.test."), LNewZone = Transfer(LNew, "sec.test.");
  ASSERT_TRUE(LSecondary.ReplaceZone("sec.test.", LOldZone->QueryResult()));
  // Written by one thread and read by the other, hence atomic.
  std::atomic<bool> LDone{false};
  std::atomic<int> LBad{0};
  std::thread LReader([&] {
    while (!LDone) {
      // Either version is a good answer, as long as there is exactly one address. None would mean
      // the reader met an emptied zone, two a mixture of both.
      const std::vector<std::string> A = AnswerTexts(Ask(LSecondary, "host.sec.test.", 1));
      if (A.size() != 1) ++LBad;
    }
  });
  // Even passes install serial 2 and odd ones serial 1. As the zone starts at serial 1, each pass
  // meets a different serial and really swaps the contents.
  for (int I = 0; I < 200; ++I)
    LSecondary.ReplaceZone("sec.test.", (I % 2 ? LOldZone : LNewZone)->QueryResult(), false);
  // This has to come before the join, because the reader loops until the flag is set. LBad is read
  // after the join, when it can no longer change.
  LDone = true;
  LReader.join();
  EXPECT_EQ(LBad, 0);
}

namespace {

// Single records in wire form let a test build transfers that a correct primary would not send,
// for instance with owners outside the zone.
TZnBytes WireA(const std::string& AName, const std::string& AAddress) {
  TZnRR_A LRecord;
  LRecord.SetOwnerName(AName);
  LRecord.SetTTL(60);
  LRecord.SetA(AAddress);
  return LRecord.BinQueryRecord(AName);
}

// AOwner must end in a dot, as the two host names are made by putting a label in front of it:
// "ns." and "sec.test." give "ns.sec.test.".
TZnBytes WireSOA(const std::string& AOwner, const std::string& ASerial) {
  TZnRR_SOA LSOA;
  LSOA.SetOwnerName(AOwner);
  LSOA.SetTTL(60);
  LSOA.SetMName("ns." + AOwner);
  LSOA.SetRName("admin." + AOwner);
  LSOA.SetSerial(ASerial);
  for (const char* K : {"REFRESH", "RETRY", "EXPIRE", "MINIMUM"}) LSOA.AddOneParameter(K, "60");
  return LSOA.BinQueryRecord(AOwner);
}

/// One transfer message holding ARecords, parsed by the resolver.
std::unique_ptr<TZnDNSResolver> TransferOf(const std::vector<TZnBytes>& ARecords) {
  // Header with ID 1, flags 0x8400 (a response, authoritative) and no question. The answer count
  // fills only the low byte of its field, so ARecords may hold at most 255 records.
  TZnBytes LMessage = {0, 1, 0x84, 0, 0, 0, 0, static_cast<uint8_t>(ARecords.size()), 0, 0, 0, 0};
  for (const TZnBytes& R : ARecords) LMessage.insert(LMessage.end(), R.begin(), R.end());
  return Parse(LMessage);
}

}  // namespace

TEST(ZnDNSSecondaryZone, ForeignSOAsAndRecordsOutsideTheZoneAreNeverServed) {
  TZnDNS_UDPServer LSecondary;
  LSecondary.RootDNS_NET()->Clear();
  const TZnBytes LSec = WireSOA("sec.test.", "5"), LOther = WireSOA("other.test.", "5");
  const TZnBytes LHost = WireA("host.sec.test.", "10.5.5.5");
  // An SOA owned by another name, first or last, or no SOA first: refused, nothing stored.
  const std::vector<std::pair<std::vector<TZnBytes>, std::string>> LRefused = {
      {{LOther, WireA("host.other.test.", "10.6.6.6"), LOther}, "\"other.test.\""},
      {{WireA("Sec.Test.", "10.6.6.6"), LSec}, "First record must be SOA!"},
      {{LSec, LHost, LOther}, "Last record"},
      {{LSec, LHost}, "Last record"},
      {{LSec}, "Last record"}};
  for (const auto& [LRecords, LText] : LRefused) {
    // A plain try block and not EXPECT_THROW, since the text of the exception is checked too: it
    // tells which of the rules refused the transfer. The last case shows that a single SOA does
    // not count as both the first and the last record.
    try {
      LSecondary.ReplaceZone("sec.test.", TransferOf(LRecords)->QueryResult());
      ADD_FAILURE() << "accepted: " << LText;
    } catch (const EZnDNSServerSyncException& E) {
      EXPECT_NE(std::string(E.what()).find(LText), std::string::npos) << E.what();
    }
    // Neither the list of zones nor the tree has changed, so a refused transfer leaves no
    // half-built zone behind.
    EXPECT_EQ(LSecondary.Handed_DomainList()->Count(), 0);
    EXPECT_EQ(LSecondary.HandedRoot()->ChildCount(), 0);
  }
  // The zone's own records are taken (owner without case), the others dropped.
  EXPECT_TRUE(LSecondary.ReplaceZone(
      "SEC.test", TransferOf({WireSOA("Sec.Test.", "5"), LHost, LOther, WireA("evil.other.test.", "10.6.6.6"),
                              WireA("sec.test.other.test.", "10.6.6.7"), WireA("test.", "10.6.6.8"), LSec})
                      ->QueryResult()));
  ASSERT_EQ(LSecondary.Handed_DomainList()->Count(), 1);
  // Asked for as "SEC.test", the zone is listed in lower case and with its final dot.
  EXPECT_EQ(LSecondary.Handed_DomainList()->Strings(0), "sec.test.");
  EXPECT_EQ(AnswerTexts(Ask(LSecondary, "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.5.5.5"});
  // Not ours: no authoritative answer (and no upstream to ask).
  for (const char* LName : {"evil.other.test.", "sec.test.other.test.", "test.", "other.test."}) {
    const TZnBytes LReply = Ask(LSecondary, LName, 1);
    EXPECT_EQ(Word(LReply, 2) & 0x0400, 0) << LName;
    EXPECT_EQ(Word(LReply, 6), 0) << LName;
  }
}

TEST(ZnDNSSecondaryZone, ACheckAgainstAPeerServingAForeignZoneStoresNothing) {
  // A scripted primary on plain sockets: one transfer of other.test.'s records, whatever is asked.
  const int LListen = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and the system picks a free one; getsockname below reads it
  // back for the mapping.
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t LLen = sizeof LAddr;
  ASSERT_EQ(bind(LListen, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
  // The socket listens before the thread starts and before the client connects, so an early
  // connection waits in the queue.
  ASSERT_EQ(listen(LListen, 1), 0);
  getsockname(LListen, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  std::vector<TZnBytes> LRecords = {WireSOA("other.test.", "5"), WireA("host.other.test.", "10.6.6.6"),
                                    WireSOA("other.test.", "5")};
  std::thread LPeer([&] {
    // The wait is bounded: if no client comes, the thread ends after 20 s and the join below still
    // returns.
    pollfd LPoll{LListen, POLLIN, 0};
    if (poll(&LPoll, 1, 20000) <= 0) return;
    const int LFd = accept(LListen, nullptr, nullptr);
    std::string LLength, LRequest;
    // A DNS message over TCP starts with its length in two bytes. The casts keep a byte of 0x80 or
    // more from being taken as negative where char is signed.
    if (ZnTest::ReadBytes(LFd, LLength, 2) &&
        ZnTest::ReadBytes(LFd, LRequest, (static_cast<uint8_t>(LLength[0]) << 8) | static_cast<uint8_t>(LLength[1]))) {
      // The ID is copied from the request so that the reply belongs to it; after the flags 0x8400
      // come no questions and three answers.
      std::string LMessage = {LRequest[0], LRequest[1], '\x84', '\0', 0, 0, 0, 3, 0, 0, 0, 0};
      for (const TZnBytes& R : LRecords) LMessage.append(R.begin(), R.end());
      ZnTest::WriteAll(LFd, std::string{static_cast<char>(LMessage.size() >> 8), static_cast<char>(LMessage.size() & 0xFF)} +
                                LMessage);
    }
    char C;
    // Holding the connection open until the client closes keeps the reply from being cut short
    // from this side.
    recv(LFd, &C, 1, 0);  // until the client closes
    close(LFd);
  });
  TZnDNSServer S;
  // Unlike in AddSecondaryZone, the mapping is not added to the server's list: it stays on the
  // stack and its check is called directly, on this thread.
  TZnDomainNameServerMapping M(S.ZoneMappings());
  M.SetHost("127.0.0.1");
  M.SetPort(ntohs(LAddr.sin_port));
  M.SetDomainName("sec.test");
  EXPECT_THROW(M.SyncAndUpdate(&M), EZnDNSServerSyncException);
  // The thread uses the listening socket and LRecords by reference, so it must end before either
  // goes away.
  LPeer.join();
  close(LListen);
  // The reason is kept in LastSyncError as well as thrown, so it can still be read after the
  // exception has been handled.
  EXPECT_NE(M.LastSyncError().find("\"other.test.\""), std::string::npos) << M.LastSyncError();
  EXPECT_EQ(S.UDPTunnel()->Handed_DomainList()->Count(), 0);
  EXPECT_EQ(S.UDPTunnel()->HandedRoot()->ChildCount(), 0);
}

TEST(ZnDNSSecondaryZone, MappingSettings) {
  TZnDNSServer S;
  TZnDomainNameServerMapping M(S.ZoneMappings());
  for (const char* LHost : {"ns.example.test", "", "300.1.1.1", "1.2.3"}) {
    try {
      M.SetHost(LHost);
      ADD_FAILURE() << "accepted: " << LHost;
    } catch (const EZnDNSServerSettingException& E) {
      EXPECT_STREQ(E.what(), "Host must be an IP address");
    }
  }
  M.SetHost("192.0.2.1");
  EXPECT_EQ(M.Host(), "192.0.2.1");
  M.SetHost("2001:db8::1");
  EXPECT_EQ(M.Host(), "2001:db8::1");
  EXPECT_EQ(M.Port(), 53);
  // Intervals are in milliseconds, and the mapping's scheduler starts with the same value.
  // SetInterval below has to reach both.
  EXPECT_EQ(M.Interval(), 100000u);
  EXPECT_EQ(M.CheckScheduler()->Interval(), 100000u);
  EXPECT_EQ(M.RetryInterval(), 60000u);
  EXPECT_EQ(M.LastSyncError(), "");
  M.SetInterval(1234);
  EXPECT_EQ(M.CheckScheduler()->Interval(), 1234u);
  EXPECT_EQ(S.UDPTunnel()->DefaultPort(), 53);
  EXPECT_EQ(S.TCPTunnel()->DefaultPort(), 53);
  EXPECT_EQ(S.TCPTunnel()->MaxConnections(), 2 * ZnDNSTCPMaxConnections);  // idle ones give way before
  EXPECT_EQ(S.ServerType(), stPrimary);
  EXPECT_EQ(S.ZoneMappings()->Server(), S.UDPTunnel());
}

// -- The component on loopback

TEST(ZnDNSServerComponent, ASecondaryChecksOnTheMainThreadAndStopsWithTheServer) {
  TPrimary LPrimary(MailZone(1, "10.2.0.1"));
  TPrimary LDown(MailZone(3, "10.2.0.3"));
  // LDown was started only to obtain a port. The number is remembered because the server has to
  // come back at the same place later.
  const int LDownPort = LDown.Port;
  LDown.Server.SetActive(false);  // a primary that is down

  TZnDNSServer S;
  TZnDomainNameServerMapping* M = AddSecondaryZone(S, LPrimary.Port, "sec.test");
  // 100 ms, so that the first check comes soon; a successful check then overwrites this with the
  // zone's own timing.
  M->SetInterval(100);
  S.Bindings()->Clear();
  S.Bindings()->Add()->SetIP("127.0.0.1");
  S.Bindings()->Items(0)->SetPort(ZnTest::FreeTcpPort());
  S.SetActive(true);
  EXPECT_TRUE(S.TCPTunnel()->Active());  // a secondary answers over TCP too
  uint32_t LSerial = 0;
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return S.UDPTunnel()->ZoneSerial("sec.test.", LSerial); }, 30000))
      << M->LastSyncError();
  EXPECT_EQ(M->LastSyncError(), "");
  // REFRESH is 3600 s in the zone, hence 3600000 ms. RETRY, 600 s, gives the 600000 below.
  EXPECT_EQ(M->Interval(), 3600000u);  // REFRESH, not EXPIRE
  EXPECT_EQ(M->RetryInterval(), 600000u);

  // Off: the check thread ends; on again: a new one checks, now against the primary that is
  // down, and keeps going after the failure.
  S.SetActive(false);
  TZnDomainExpireCheckThread* LStopped = M->CheckScheduler();
  M->SetPort(LDownPort);
  // Both intervals are set again, since the successful check had raised them to an hour and ten
  // minutes, far beyond the waits here.
  M->SetInterval(100);
  M->CheckScheduler()->SetRetryInterval(100);
  S.SetActive(true);
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return !M->LastSyncError().empty(); }, 30000));
  EXPECT_EQ(M->CheckScheduler(), LStopped);  // the thread made at the stop is the one started now
  // A failed check does not remove the zone: the copy from the first primary is still answered.
  EXPECT_EQ(AnswerTexts(Ask(*S.UDPTunnel(), "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.2.0.1"});
  // The primary comes back at that port: the next try loads its zone.
  LDown.Server.Bindings()->Items(0)->SetPort(LDownPort);
  LDown.Server.SetActive(true);
  // The serial must be compared too, because ZoneSerial already succeeds with the old zone, at
  // serial 1.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return S.UDPTunnel()->ZoneSerial("sec.test.", LSerial) && LSerial == 3; }, 30000))
      << M->LastSyncError();
  EXPECT_EQ(M->LastSyncError(), "");
  S.SetActive(false);
}

namespace {

/// A connection to 127.0.0.1:APort whose reads wait at most 30 s.
int ConnectTcp(int APort) {
  // A failed connection is returned as a negative number for the caller to check. After the 30 s
  // limit recv gives -1 and not 0, so a connection the server never closes fails a test instead of
  // hanging it.
  const int LFd = ZnTest::ConnectTo(APort);
  timeval LWait{30, 0};
  if (LFd >= 0) setsockopt(LFd, SOL_SOCKET, SO_RCVTIMEO, &LWait, sizeof LWait);
  return LFd;
}

// User and system time of the whole process. The server's threads run in this process, so the
// difference of two readings includes their work.
double CpuSeconds() {
  rusage LUsage{};
  getrusage(RUSAGE_SELF, &LUsage);
  return static_cast<double>(LUsage.ru_utime.tv_sec + LUsage.ru_stime.tv_sec) +
         static_cast<double>(LUsage.ru_utime.tv_usec + LUsage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

TEST(ZnDNSServerComponent, AnIdleConnectionCostsNothingAndIsClosed) {
  TPrimary LPrimary(CSmallZone);
  const int LFd = ConnectTcp(LPrimary.Port);
  ASSERT_GE(LFd, 0);
  // Two requests on one connection, then silence.
  std::string LOut;
  // Each query goes behind its two-byte length: 12 bytes of header, 13 of name and 4 of type and
  // class make 29, so the prefix is 00 1D.
  for (uint16_t LID : {uint16_t(1), uint16_t(2)}) {
    const TZnBytes LQuery = MakeQuery("ns.xfr.test.", 1, LID);
    LOut += static_cast<char>(LQuery.size() >> 8);
    LOut += static_cast<char>(LQuery.size() & 0xFF);
    LOut.append(LQuery.begin(), LQuery.end());
  }
  // Both queries leave in one send, so the server has to part them by their lengths and not by
  // what one read returns.
  ASSERT_EQ(send(LFd, LOut.data(), LOut.size(), 0), static_cast<ssize_t>(LOut.size()));
  // The replies are expected in the order of the queries, told apart by their IDs 1 and 2.
  for (uint16_t LID : {uint16_t(1), uint16_t(2)}) {
    std::string LLength, LMessage;
    ASSERT_TRUE(ZnTest::ReadBytes(LFd, LLength, 2));
    ASSERT_TRUE(ZnTest::ReadBytes(LFd, LMessage, (static_cast<uint8_t>(LLength[0]) << 8) | static_cast<uint8_t>(LLength[1])));
    EXPECT_EQ(Word(TZnBytes(LMessage.begin(), LMessage.end()), 0), LID);
  }
  const double LStart = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the measured interval, not a synchronisation
  // A thread polling without pause would use up to about 2 s of processor time in this interval;
  // 0.1 s leaves room for ordinary background work.
  EXPECT_LT(CpuSeconds() - LStart, 0.1);
  close(LFd);

  // With a short idle time-out, the server closes the silent connection itself.
  LPrimary.Server.TCPTunnel()->SetIdleTimeout(500);
  const int LIdle = ConnectTcp(LPrimary.Port);
  ASSERT_GE(LIdle, 0);
  char C;
  EXPECT_EQ(recv(LIdle, &C, 1, 0), 0);  // the orderly close, well before the 30 s receive limit
  close(LIdle);
  // A half-sent request is bounded by the same time-out.
  const int LHalf = ConnectTcp(LPrimary.Port);
  // The prefix 00 20 announces 32 bytes, but just one follows. The size is passed as a number
  // because the text begins with a zero byte.
  ASSERT_EQ(send(LHalf, "\x00\x20\x12", 3, 0), 3);
  EXPECT_EQ(recv(LHalf, &C, 1, 0), 0);
  close(LHalf);
}

// Idle connections at the limit give way to a new one, the oldest first: 200 silent clients
// do not lock a new query out.
TEST(ZnDNSServerComponent, IdleConnectionsGiveWayToANewQuery) {
  TPrimary LPrimary(CSmallZone);
  // The sockets are kept in the order of connecting, so the front one is the oldest.
  std::vector<int> LIdle;
  for (int I = 0; I < 200; ++I) {
    const int LFd = ConnectTcp(LPrimary.Port);
    ASSERT_GE(LFd, 0) << I;
    LIdle.push_back(LFd);
  }
  const int LFd = ConnectTcp(LPrimary.Port);
  ASSERT_GE(LFd, 0);
  const TZnBytes LQuery = MakeQuery("ns.xfr.test.", 1, 7);
  std::string LOut = {static_cast<char>(LQuery.size() >> 8), static_cast<char>(LQuery.size() & 0xFF)};
  LOut.append(LQuery.begin(), LQuery.end());
  ZnTest::WriteAll(LFd, LOut);
  std::string LLength, LMessage;
  ASSERT_TRUE(ZnTest::ReadBytes(LFd, LLength, 2)) << "the new connection was closed unanswered";
  ASSERT_TRUE(ZnTest::ReadBytes(LFd, LMessage, (static_cast<uint8_t>(LLength[0]) << 8) | static_cast<uint8_t>(LLength[1])));
  EXPECT_EQ(AnswerTexts(TZnBytes(LMessage.begin(), LMessage.end())), std::vector<std::string>{"ns.xfr.test 1 127.0.0.1"});
  close(LFd);
  // The first idle connection was the one to go.
  char C;
  // A result of 0 is an orderly close by the server. The descriptor itself stays open on this side
  // and is closed with the others below.
  EXPECT_EQ(recv(LIdle.front(), &C, 1, 0), 0);
  for (int LIdleFd : LIdle) close(LIdleFd);
}

// -- Against real peers

namespace {

bool Has(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

// One try with a limit of 10 s, so a server that does not answer cannot stall the test for long.
// The exit code is ignored: callers read failures from the output.
std::string Dig(int APort, std::vector<std::string> AArgs) {
  std::vector<std::string> LArgs = {ZnTest::FindProgram("dig"), "@127.0.0.1", "-p", std::to_string(APort), "+time=10",
                                    "+tries=1"};
  LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
  std::string LOutput;
  ZnTest::RunProgram(LArgs, LOutput);
  return LOutput;
}

/// dig +short answers, sorted.
std::string DigShort(int APort, const std::string& AName, const std::string& AType) {
  std::istringstream LIn(Dig(APort, {"+short", "+norec", AName, AType}));
  std::vector<std::string> LLines;
  for (std::string L; std::getline(LIn, L);) LLines.push_back(L);
  std::sort(LLines.begin(), LLines.end());
  std::string LResult;
  for (const std::string& L : LLines) LResult += L + "\n";
  return LResult;
}

// Makes one transfer into a zone object, where the repeated SOA merges into one, then a second one
// to count questions and records per message. The second stands outside the try block, so a
// refused transfer would end the script with an error there; a third argument skips it.
const char* const CPyXfr = R"PY(
import sys, dns.query, dns.message, dns.rdatatype, dns.rcode, dns.xfr, dns.zone, dns.exception
port, name = int(sys.argv[1]), sys.argv[2]
try:
    z = dns.zone.Zone(name)
    dns.query.inbound_xfr('127.0.0.1', z, port=port, timeout=20, lifetime=60)
    print('RECORDS', sum(len(r) for n, node in z.items() for r in node.rdatasets))
    print('SOA', z.get_rdataset('@', 'SOA')[0].serial)
except dns.xfr.TransferError as e:
    print('REFUSED', dns.rcode.to_text(e.rcode))
except Exception as e:
    print('ERROR', type(e).__name__, e)
messages = list(dns.query.xfr('127.0.0.1', name, port=port, timeout=20, lifetime=60)) if len(sys.argv) < 4 else []
for m in messages:
    print('MESSAGE', len(m.question), sum(len(r) for r in m.answer))
)PY";

// Tries the import with the same interpreter that PyXfr runs; exit code 0 means the modules are
// there.
bool HaveDnsPython() {
  std::string LOutput;
  return ZnTest::RunProgram({"/usr/bin/python3", "-c", "import dns.query, dns.zone"}, LOutput) == 0;
}

// Pass AMessages as false when a refusal is expected.
std::string PyXfr(int APort, const std::string& AName, bool AMessages = true) {
  std::vector<std::string> LArgs = {"/usr/bin/python3", "-c", CPyXfr, std::to_string(APort), AName};
  if (!AMessages) LArgs.push_back("nomessages");
  std::string LOutput;
  ZnTest::RunProgram(LArgs, LOutput);
  return LOutput;
}

// The temporary stream is closed at the end of the statement, so the file is complete before a
// program started afterwards reads it.
void WriteFile(const std::string& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }

/// named on 127.0.0.1 at its own port with AZones (the text inside named.conf); empty when
/// it did not start (AError says why).
std::unique_ptr<ZnTest::TZnPeerProcess> StartNamed(ZnTest::TZnTempDir& ADir, int APort, const std::string& AZones,
                                                   std::string& AError) {
  // The process id file, the session key and the working directory all lie in ADir, so ADir must
  // outlive the returned process.
  const std::string& D = ADir.Path();
  // AZones is appended after Format has run, so a percent sign in it is not taken as a format
  // item. No control channel is opened, and recursion is off, so named answers from its own zones.
  WriteFile(ADir.File("named.conf"),
            Format("options {\n directory \"%s\";\n pid-file \"%s/named.pid\";\n session-keyfile \"%s/session.key\";\n"
                   " listen-on port %d { 127.0.0.1; };\n listen-on-v6 { none; };\n recursion no;\n"
                   " allow-transfer { 127.0.0.1; };\n dnssec-validation no;\n notify no;\n"
                   " minimal-responses yes;\n};\ncontrols { };\n",
                   D, D, D, APort) +
                AZones);
  // With -g named stays in the foreground and writes its log to standard error, which is how the
  // wait for "running" can work.
  auto LNamed = std::make_unique<ZnTest::TZnPeerProcess>(
      std::vector<std::string>{ZnTest::FindProgram("named"), "-g", "-4", "-n", "1", "-c", ADir.File("named.conf")}, D);
  // Running, and taking TCP connections.
  const bool LReady = LNamed->WaitForOutput("running", 20000) && ZnTest::WaitUntil([APort] {
    const int LFd = ZnTest::ConnectTo(APort);
    if (LFd >= 0) close(LFd);
    return LFd >= 0;
  }, 20000);
  // The log is copied before the return, because the process object and its output go away with
  // LNamed.
  if (!LReady) {
    AError = LNamed->Output();
    return nullptr;
  }
  return LNamed;
}

}  // namespace

TEST(ZnDNSServerInterop, DigAndDnsPythonTransfers) {
  if (ZnTest::FindProgram("dig").empty()) GTEST_SKIP() << "dig (package bind9-dnsutils) is not installed";
  TPrimary LPrimary(CSmallZone, false);
  ASSERT_TRUE(LPrimary.Server.UDPTunnel()->LoadZoneStrings(Lines(BigZone()).get(), ""));
  std::string R = Dig(LPrimary.Port, {"xfr.test", "AXFR"});
  EXPECT_TRUE(Has(R, "Transfer failed")) << R;  // refused by default
  TStringList LAllowed;
  LAllowed.Add("127.0.0.1");
  LPrimary.Server.SetAccessList(&LAllowed);
  R = Dig(LPrimary.Port, {"xfr.test", "AXFR"});
  EXPECT_TRUE(Has(R, "XFR size: 4 records (messages 1")) << R;
  EXPECT_TRUE(Has(R, "ns.xfr.test.") && Has(R, "127.0.0.1")) << R;
  R = Dig(LPrimary.Port, {"-b", "127.0.0.2", "xfr.test", "AXFR"});
  EXPECT_TRUE(Has(R, "Transfer failed")) << R;
  R = Dig(LPrimary.Port, {"big.test", "AXFR"});
  // The 3303 records of BigZone and the closing SOA.
  EXPECT_TRUE(Has(R, "XFR size: 3304 records (messages ")) << R;
  EXPECT_FALSE(Has(R, "(messages 1,")) << R;
  R = Dig(LPrimary.Port, {"+tcp", "ns.xfr.test", "A"});
  EXPECT_TRUE(Has(R, "status: NOERROR")) << R;
  EXPECT_TRUE(Has(R, "ANSWER: 1,")) << R;
  // An ordinary query over TCP gets a plain answer, without the SOA frame of a transfer.
  EXPECT_FALSE(Has(R, "SOA")) << R;
  R = Dig(LPrimary.Port, {"none.test", "AXFR"});
  EXPECT_TRUE(Has(R, "Transfer failed")) << R;

  // Placed after the dig checks, so these have run even where dnspython is not installed.
  if (!HaveDnsPython()) GTEST_SKIP() << "python3-dnspython is not installed";
  R = PyXfr(LPrimary.Port, "xfr.test.");
  // Three records in the zone object, serial 7, then one message with one question and four
  // records.
  EXPECT_TRUE(Has(R, "RECORDS 3\nSOA 7\nMESSAGE 1 4\n")) << R;  // the zone keeps one SOA
  R = PyXfr(LPrimary.Port, "big.test.");
  EXPECT_TRUE(Has(R, "RECORDS 3303\nSOA 1\nMESSAGE 1 ")) << R;
  // A message without a question: the transfer went on past its first message.
  EXPECT_TRUE(Has(R, "MESSAGE 0 ")) << R;
  R = PyXfr(LPrimary.Port, "none.test.", false);
  // The first word is the script's label for a transfer error, the second the response code.
  EXPECT_TRUE(Has(R, "REFUSED NXDOMAIN")) << R;
  LAllowed.Clear();
  // The emptied list takes effect through this call, and an empty list refuses everyone.
  LPrimary.Server.SetAccessList(&LAllowed);
  R = PyXfr(LPrimary.Port, "xfr.test.", false);
  EXPECT_TRUE(Has(R, "REFUSED REFUSED")) << R;
}

TEST(ZnDNSServerInterop, NamedAsOurSecondary) {
  if (ZnTest::FindProgram("named").empty()) GTEST_SKIP() << "named (package bind9) is not installed";
  if (ZnTest::FindProgram("dig").empty()) GTEST_SKIP() << "dig (package bind9-dnsutils) is not installed";
  TPrimary LPrimary(MailZone(1, "10.2.0.1"));
  ZnTest::TZnTempDir LDir;
  const int LNamedPort = ZnTest::FreeTcpPort();
  std::string LError;
  // Here named is the secondary and fetches the zone from our server, so our messages must satisfy
  // its transfer code. LPrimary has to be listening already, as named asks soon after it starts.
  auto LNamed = StartNamed(LDir, LNamedPort,
                           Format("zone \"sec.test\" { type secondary; primaries { 127.0.0.1 port %d; }; file \"%s\"; };\n",
                                  LPrimary.Port, LDir.File("sec.db")),
                           LError);
  ASSERT_TRUE(LNamed) << LError;
  ASSERT_TRUE(LNamed->WaitForOutput("Transfer completed", 20000)) << LNamed->Output();
  for (const auto& [LName, LType] : std::vector<std::pair<std::string, std::string>>{
           {"sec.test", "SOA"}, {"sec.test", "NS"}, {"sec.test", "MX"}, {"ns.sec.test", "A"}, {"mail.sec.test", "A"},
           {"host.sec.test", "A"}, {"www.sec.test", "A"}, {"txt.sec.test", "TXT"}, {"a.b.sec.test", "AAAA"}}) {
    const std::string LOurs = DigShort(LPrimary.Port, LName, LType);
    // Without this check, two servers that both gave nothing would count as agreeing.
    EXPECT_FALSE(LOurs.empty()) << LName << " " << LType;
    EXPECT_EQ(DigShort(LNamedPort, LName, LType), LOurs) << LName << " " << LType;
  }
}

TEST(ZnDNSServerInterop, OurSecondaryOfNamed) {
  if (ZnTest::FindProgram("named").empty()) GTEST_SKIP() << "named (package bind9) is not installed";
  ZnTest::TZnTempDir LDir1, LDir2;
  // Two servers hold the same zone at serials 1 and 2. Pointing the mapping from one port to the
  // other plays the part of a primary whose zone was edited.
  WriteFile(LDir1.File("sec.db"), MailZone(1, "10.2.0.1"));
  WriteFile(LDir2.File("sec.db"), MailZone(2, "10.2.0.2"));
  const int LPort1 = ZnTest::FreeTcpPort(), LPort2 = ZnTest::FreeTcpPort();
  std::string LError;
  auto LNamed1 = StartNamed(LDir1, LPort1, Format("zone \"sec.test\" { type primary; file \"%s\"; };\n", LDir1.File("sec.db")), LError);
  ASSERT_TRUE(LNamed1) << LError;
  auto LNamed2 = StartNamed(LDir2, LPort2, Format("zone \"sec.test\" { type primary; file \"%s\"; };\n", LDir2.File("sec.db")), LError);
  ASSERT_TRUE(LNamed2) << LError;

  TZnDNSServer S;
  TZnDomainNameServerMapping* M = AddSecondaryZone(S, LPort1, "sec.test.");
  // Called directly on this thread; the server is not activated, so the answers below are taken in
  // process through Ask.
  M->SyncAndUpdate(M);  // the first check, at once
  TZnDNS_UDPServer& U = *S.UDPTunnel();
  EXPECT_EQ(AnswerTexts(Ask(U, "sec.test.", 15)),
            (std::vector<std::string>{"sec.test 15 10 mail.sec.test", "sec.test 15 20 backup.example"}));
  EXPECT_EQ(AnswerTexts(Ask(U, "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.2.0.1"});
  EXPECT_EQ(AnswerTexts(Ask(U, "sec.test.", 6)).size(), 1u);
  EXPECT_EQ(M->Interval(), 3600000u);

  TZnDNTreeNode* LNode = U.FindHandedNodeByName("sec.test.");
  M->SyncAndUpdate(M);  // the same serial
  EXPECT_EQ(U.FindHandedNodeByName("sec.test."), LNode);

  // A free port has no listener, so the connection fails. The error is thrown and recorded,
  // Syncing is down again, and the zone loaded before is still answered.
  M->SetPort(ZnTest::FreeTcpPort());  // nothing there
  EXPECT_THROW(M->SyncAndUpdate(M), Exception);
  EXPECT_FALSE(M->LastSyncError().empty());
  EXPECT_FALSE(M->Syncing());
  EXPECT_EQ(AnswerTexts(Ask(U, "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.2.0.1"});

  M->SetPort(LPort2);  // a new serial
  M->SyncAndUpdate(M);
  // A successful check clears the error left by the failed one.
  EXPECT_EQ(M->LastSyncError(), "");
  EXPECT_EQ(AnswerTexts(Ask(U, "host.sec.test.", 1)), std::vector<std::string>{"host.sec.test 1 10.2.0.2"});
  EXPECT_EQ(AnswerTexts(Ask(U, "a.b.sec.test.", 28)).size(), 1u);
}

namespace {

/// dig's status and its answer and authority records, in lower case, one blank between
/// fields, the records sorted: what two servers must agree on.
std::string DigView(int APort, std::vector<std::string> AArgs) {
  // EDNS is off, so that no OPT details appear, and only the header comments, the answer and the
  // authority section are printed.
  AArgs.insert(AArgs.begin(), {"+norec", "+noedns", "+noall", "+comments", "+answer", "+authority"});
  std::istringstream LIn(Dig(APort, AArgs));
  std::string LStatus;
  std::vector<std::string> LRecords;
  for (std::string L; std::getline(LIn, L);) {
    const size_t LAt = L.find("status: ");
    // "status: " is 8 characters long; the text from there to the next comma is kept, such as
    // NOERROR. This must come before the skipping below, because the status line itself begins
    // with a semicolon.
    if (LAt != std::string::npos) LStatus = L.substr(LAt + 8, L.find(',', LAt) - LAt - 8);
    if (L.empty() || L[0] == ';') continue;
    std::istringstream LFields(L);
    std::string LRecord;
    for (std::string F; LFields >> F;) LRecord += (LRecord.empty() ? "" : " ") + LowerCase(F);
    LRecords.push_back(LRecord);
  }
  std::sort(LRecords.begin(), LRecords.end());
  // A marker in place of an empty text, so that silence cannot pass for a status.
  std::string LResult = LStatus.empty() ? std::string("(no reply)") : LStatus;
  for (const std::string& R : LRecords) LResult += "\n" + R;
  return LResult;
}

}  // namespace

// One zone text served by named and by us; each question must get the same answer.
TEST(ZnDNSServerInterop, ZoneTextAndAnswersAgreeWithNamed) {
  if (ZnTest::FindProgram("named").empty()) GTEST_SKIP() << "named (package bind9) is not installed";
  if (ZnTest::FindProgram("dig").empty()) GTEST_SKIP() << "dig (package bind9-dnsutils) is not installed";
  // Each line tries one rule of the zone format: a line starting with blanks keeps the last owner,
  // "1" is an owner and not a TTL, and \200 is the byte with decimal value 200. The last SOA
  // field, 120, is below the $TTL of 300; RFC 2308 takes the smaller for the SOA of a negative
  // answer, which the TTL in DigView shows.
  const std::string LForward =
      "$ORIGIN cmp.test.\n"
      "$TTL 300\n"
      "@ IN SOA ns.cmp.test. admin.cmp.test. 1 3600 600 86400 120\n"
      "  IN NS ns.cmp.test.\n"
      "ns IN A 127.0.0.1\n"
      "1 IN A 10.1.1.1\n"
      "www IN A 10.0.0.1\n"
      "alias IN CNAME www\n"
      "gone IN CNAME nothing\n"
      "esc IN TXT \"quote\\\" semi; back\\\\slash \\200high\" ; a comment\n"
      "*.wild IN A 10.9.9.9\n"
      "near.wild IN A 10.8.8.8\n";
  const std::string LReverse =
      "$ORIGIN 0.0.127.in-addr.arpa.\n"
      "$TTL 300\n"
      "@ IN SOA ns.cmp.test. admin.cmp.test. 1 3600 600 86400 120\n"
      "  IN NS ns.cmp.test.\n"
      "1 IN PTR ns.cmp.test.\n";
  ZnTest::TZnTempDir LDir;
  WriteFile(LDir.File("cmp.db"), LForward);
  WriteFile(LDir.File("rev.db"), LReverse);
  const int LNamedPort = ZnTest::FreeTcpPort();
  std::string LError;
  auto LNamed = StartNamed(LDir, LNamedPort,
                           Format("zone \"cmp.test\" { type primary; file \"%s\"; };\n"
                                  "zone \"0.0.127.in-addr.arpa\" { type primary; file \"%s\"; };\n",
                                  LDir.File("cmp.db"), LDir.File("rev.db")),
                           LError);
  ASSERT_TRUE(LNamed) << LError;
  TPrimary LOurs(LForward);
  // Loaded into a server that is already running, beside the forward zone.
  ASSERT_TRUE(LOurs.Server.UDPTunnel()->LoadZoneStrings(Lines(LReverse).get(), ""))
      << LOurs.Server.UDPTunnel()->ZoneLoadError();
  // Each entry needs at least two texts, because the loop prints Q[0] and Q[1] on a mismatch.
  const std::vector<std::vector<std::string>> LQuestions = {
      {"-x", "127.0.0.1"},                // a first-column owner of digits
      {"1.cmp.test", "A"},                //
      {"esc.cmp.test", "TXT"},            // escapes and ";" inside quotes
      {"a.wild.cmp.test", "A"},           // the wildcard, one label
      {"x.y.wild.cmp.test", "A"},         // and two
      {"z.near.wild.cmp.test", "A"},      // near.wild exists: no wildcard below it
      {"wild.cmp.test", "A"},             // an empty non-terminal
      {"alias.cmp.test", "MX"},           // an alias to a name without the type
      {"gone.cmp.test", "A"},             // an alias to a name that does not exist
      {"alias.cmp.test", "A"},            //
      {"www.cmp.test", "MX"},             // NODATA
      {"nope.cmp.test", "A"},             // NXDOMAIN
      {"outside.example", "A"},           // no zone, no upstream
  };
  for (const std::vector<std::string>& Q : LQuestions) {
    const std::string LTheirs = DigView(LNamedPort, Q);
    // Rules out agreement by silence: named must have replied before our view is compared with
    // its.
    EXPECT_NE(LTheirs, "(no reply)") << Q[0];
    EXPECT_EQ(DigView(LOurs.Port, Q), LTheirs) << Q[0] << " " << Q[1];
  }
}

// Ours as a secondary of named: every record of the zone, SRV, NAPTR and a type we have no
// class for among them, answers as named answers it, large answers over TCP too, and a zone
// served below the transferred one stays.
TEST(ZnDNSServerInterop, OurSecondaryServesEveryRecordOfNamed) {
  if (ZnTest::FindProgram("named").empty()) GTEST_SKIP() << "named (package bind9) is not installed";
  if (ZnTest::FindProgram("dig").empty()) GTEST_SKIP() << "dig (package bind9-dnsutils) is not installed";
  // There is no $ORIGIN: named completes the relative names with the zone name from its
  // configuration. The odd record uses the generic form of RFC 3597, four bytes of raw data. The
  // long TXT holds three strings of 250, each within the 255-octet limit but 750 together.
  std::string LZone =
      "$TTL 300\n"
      "@ IN SOA ns.sec2.test. admin.sec2.test. 5 3600 600 86400 300\n"
      "@ IN NS ns.sec2.test.\n"
      "ns IN A 127.0.0.1\n"
      "_sip._udp IN SRV 10 5 5060 ns.sec2.test.\n"
      "naptr IN NAPTR 100 10 \"U\" \"E2U+sip\" \"!^.*$!sip:info@sec2.test!\" .\n"
      "odd IN TYPE65280 \\# 4 0A000001\n"
      "long IN TXT \"" + std::string(250, 'a') + "\" \"" + std::string(250, 'b') + "\" \"" + std::string(250, 'c') + "\"\n";
  // Even with a compressed owner an A record takes 16 bytes, so 40 of them need 640, more than the
  // 512 of a datagram without EDNS.
  for (int I = 1; I <= 40; ++I) LZone += Format("many IN A 10.3.0.%d\n", I);
  ZnTest::TZnTempDir LDir;
  WriteFile(LDir.File("sec2.db"), LZone);
  const int LNamedPort = ZnTest::FreeTcpPort();
  std::string LError;
  auto LNamed = StartNamed(LDir, LNamedPort, Format("zone \"sec2.test\" { type primary; file \"%s\"; };\n", LDir.File("sec2.db")), LError);
  ASSERT_TRUE(LNamed) << LError;

  TZnDNSServer S;
  TZnDomainNameServerMapping* M = AddSecondaryZone(S, LNamedPort, "sec2.test.");
  // This zone lies below sec2.test and is loaded before the transfer, so replacing the parent zone
  // has to leave it in place.
  ASSERT_TRUE(S.UDPTunnel()->LoadZoneStrings(
      Lines("$ORIGIN kid.sec2.test.\n@ IN SOA ns.kid.sec2.test. admin.kid.sec2.test. 1 3600 600 86400 300\n"
            "www IN A 10.4.0.1\n")
          .get(),
      ""));
  const int LPort = ZnTest::FreeTcpPort();
  S.Bindings()->Clear();
  TZnSocketHandle* LBinding = S.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  S.SetActive(true);
  M->SyncAndUpdate(M);
  for (const auto& [LName, LType] : std::vector<std::pair<std::string, std::string>>{
           {"sec2.test", "SOA"}, {"_sip._udp.sec2.test", "SRV"}, {"naptr.sec2.test", "NAPTR"},
           {"odd.sec2.test", "TYPE65280"}, {"many.sec2.test", "A"}, {"long.sec2.test", "TXT"}}) {
    const std::string LTheirs = DigShort(LNamedPort, LName, LType);
    EXPECT_FALSE(LTheirs.empty()) << LName;
    // When a reply has TC set, dig repeats the question over TCP by itself, so the large set is
    // compared in full.
    EXPECT_EQ(DigShort(LPort, LName, LType), LTheirs) << LName << " " << LType;
  }
  // The 40 addresses do not fit a datagram: TC, then the same answer over TCP.
  EXPECT_TRUE(Has(Dig(LPort, {"+norec", "+noedns", "+ignore", "many.sec2.test", "A"}), "flags: qr aa tc")) << "no TC";
  // The address from the child zone is still answered after the parent was replaced.
  EXPECT_EQ(DigShort(LPort, "www.kid.sec2.test", "A"), "10.4.0.1\n");
  S.SetActive(false);
}
