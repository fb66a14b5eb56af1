// The DNS resolver's query building and reply parsing, over crafted replies and a scripted
// UDP peer on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Names/ZnDNSResolver.h>

#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// Takes ints so that numbers and character literals can stand in one list; each is narrowed to a
// byte.
TZnBytes B(std::initializer_list<int> AValues) {
  TZnBytes LResult;
  for (int V : AValues) LResult.push_back(static_cast<uint8_t>(V));
  return LResult;
}

void Put(TZnBytes& ABytes, const TZnBytes& AMore) { ABytes.insert(ABytes.end(), AMore.begin(), AMore.end()); }

// High byte first, as DNS sends its numbers; bits above the low sixteen are dropped.
void PutWord(TZnBytes& ABytes, int AValue) {
  ABytes.push_back(static_cast<uint8_t>((AValue >> 8) & 0xFF));
  ABytes.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

/// A reply header (ID 0x4242, QR RD RA, RCODE ARCode), one question q.test A IN, then ARecords.
TZnBytes Reply(int AAnswers, int AAuthority, int AAdditional, const TZnBytes& ARecords, int ARCode = 0) {
  // 0x81 is QR plus RD, and 0x80 is RA with the response code in its low four bits. The counts
  // come from the caller and need not match ARecords, which is how the table builds false counts.
  TZnBytes LMsg = B({0x42, 0x42, 0x81, 0x80 | ARCode, 0, 1});
  PutWord(LMsg, AAnswers);
  PutWord(LMsg, AAuthority);
  PutWord(LMsg, AAdditional);
  // Eight bytes of name and four of type and class, so the records begin at offset 24. Pointers
  // such as C0 0C lead back to this name at offset 12.
  Put(LMsg, B({1, 'q', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1}));  // offset 12
  Put(LMsg, ARecords);
  return LMsg;
}

/// A record with the owner bytes AOwner (a pointer to the question by default).
TZnBytes Record(int AType, const TZnBytes& ARData, const TZnBytes& AOwner = B({0xC0, 12}), int ALength = -1) {
  // ALength replaces the true data length when it is not negative, so that a record can claim more
  // or fewer bytes than it carries.
  TZnBytes LRecord = AOwner;
  PutWord(LRecord, AType);
  PutWord(LRecord, 1);
  // The TTL, 0x0E10 = 3600 seconds.
  Put(LRecord, B({0, 0, 0x0E, 0x10}));
  PutWord(LRecord, ALength < 0 ? static_cast<int>(ARData.size()) : ALength);
  Put(LRecord, ARData);
  return LRecord;
}

// Runs AAction and returns the text of the resolver's exception, so that a test can compare the
// whole message. Exceptions of other classes pass through and fail the test.
std::string Message(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EZnDnsResolverError& E) {
    return E.Message();
  }
  return "(no exception)";
}

/// Opens a loopback datagram socket on an ephemeral port; returns the port.
int BoundUDP(int& VSocket) {
  VSocket = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(VSocket, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr));
  // The port was left at zero for the kernel to choose, so it has to be read back after the bind.
  // The caller closes the socket.
  socklen_t LLen = sizeof(LAddr);
  getsockname(VSocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  return ntohs(LAddr.sin_port);
}

/// An answer to AQuery (its ID, or AID when >= 0; its question, type ATypeOverride when set)
/// holding one A record with AAddress.
TZnBytes AnswerTo(const TZnBytes& AQuery, const TZnBytes& AAddress, int AID = -1, int ATypeOverride = -1) {
  // Starts from a copy of the query, so the ID and the question match unless an argument changes
  // them.
  TZnBytes LMsg(AQuery.begin(), AQuery.end());
  if (AID >= 0) {
    LMsg[0] = static_cast<uint8_t>(AID >> 8);
    LMsg[1] = static_cast<uint8_t>(AID);
  }
  // Marks the message as a reply with recursion available and no error, and sets the answer count
  // to 1.
  LMsg[2] = 0x81;
  LMsg[3] = 0x80;
  LMsg[7] = 1;
  if (ATypeOverride >= 0) {
    // The query ends with its question, so the type is in the first two of the last four bytes and
    // the class in the other two. A query with anything behind the question would be altered in
    // the wrong place.
    LMsg[LMsg.size() - 4] = static_cast<uint8_t>(ATypeOverride >> 8);
    LMsg[LMsg.size() - 3] = static_cast<uint8_t>(ATypeOverride);
  }
  // The record's owner points to offset 12, where the question name starts.
  Put(LMsg, Record(1, AAddress));
  return LMsg;
}

}  // namespace

TEST(ZnDNSResolver, BuildsQueries) {
  TZnDNSResolver LResolver;
  EXPECT_EQ(LResolver.Port(), 53);
  EXPECT_EQ(LResolver.WaitingTime(), 5000);
  EXPECT_TRUE(LResolver.AllowRecursiveQueries());

  LResolver.SetQueryType({qtMX, qtA});
  LResolver.CreateQuery("Zone.Test", nullptr, 1);
  const TZnBytes& LQuery = LResolver.InternalQuery();
  // The header has 12 bytes. Each question has 11 for the name, 1 + 4 + 1 + 4 + 1, and 4 for type
  // and class.
  ASSERT_EQ(LQuery.size(), 12u + 2 * (11 + 4));
  EXPECT_EQ(LResolver.DNSHeader()->QDCount, 2);
  EXPECT_EQ(LResolver.DNSHeader()->GetRD(), 1);
  // Index 24 is the low byte of the first question's type. MX was named first when the types were
  // set, but A still comes first.
  EXPECT_EQ(LQuery[12 + 11 + 1], 1);  // A first, then MX
  EXPECT_EQ(LQuery[12 + 15 + 11 + 1], 15);

  // Builds a query and decodes the name of its first question, which starts right after the
  // 12-byte header.
  auto LQuestionName = [&LResolver](const std::string& ADomain) {
    LResolver.CreateQuery(ADomain, nullptr, 1);
    int32_t LPos = 12;
    return LResolver.QueryResult()->DNSStrToDomain(LResolver.InternalQuery(), LPos);
  };
  LResolver.SetQueryType({qtPTR});
  // An address is reversed and given its arpa suffix. A name that already ends in the suffix, in
  // either case, is kept as it was written.
  EXPECT_EQ(LQuestionName("192.168.1.10"), "10.1.168.192.in-addr.arpa");
  EXPECT_EQ(LQuestionName("10.1.168.192.IN-ADDR.ARPA"), "10.1.168.192.IN-ADDR.ARPA");
  // "::" is filled in first, so the name has all 32 hex digits, lowest first.
  EXPECT_EQ(LQuestionName("2001:db8::1"),
            "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_EQ(LQuestionName("1.0.0.2.IP6.ARPA"), "1.0.0.2.IP6.ARPA");
  // The colons mark the text as IPv6, and with three groups and no "::" it is refused.
  EXPECT_EQ(Message([&] { LResolver.CreateQuery("1:2:3", nullptr, 1); }), "Invalid IP V6 Address. 1:2:3");

  // A transfer takes the query over: the A type is left out, and the single question has type 252,
  // AXFR.
  LResolver.SetQueryType({qtA, qtAXFR});
  EXPECT_EQ(LQuestionName("zone.test"), "zone.test");
  EXPECT_EQ(LResolver.DNSHeader()->QDCount, 1);
  EXPECT_EQ(LResolver.InternalQuery()[12 + 11 + 1], 252);

  LResolver.SetQueryType({qtIXFR});
  // Without an SOA there is no serial to send. The number at the end of the message is the IXFR
  // type code, 251.
  EXPECT_EQ(Message([&] { LResolver.CreateQuery("zone.test", nullptr, 1); }),
            "You have to provide a TZnRR_SOA object with Serial number and Name to progress IXFR. 251");
  // A refused query leaves no packet behind, not even the one from the call before.
  EXPECT_TRUE(LResolver.InternalQuery().empty());
  TZnRR_SOA LSOA;
  LSOA.SetOwnerName("zone.test.");
  LSOA.SetMName("ns.zone.test.");
  LSOA.SetRName("admin.zone.test.");
  LSOA.SetSerial("5");
  LResolver.CreateQuery("zone.test", &LSOA, 1);
  // The SOA travels in the authority section, right behind the question, so the packet grows by
  // exactly the encoded record.
  EXPECT_EQ(LResolver.DNSHeader()->NSCount, 1);
  EXPECT_EQ(LResolver.DNSHeader()->GetAA(), 1);
  EXPECT_EQ(LResolver.InternalQuery().size(), 12u + 11 + 4 + LSOA.BinQueryRecord("").size());

  LResolver.SetQueryType({});
  // With no types set there is no question to ask, so Resolve raises instead of sending an empty
  // query.
  EXPECT_EQ(Message([&] { LResolver.Resolve("zone.test"); }), "Invalid Query Count 0");
  LResolver.SetQueryType({qtA});
  // A label that is too long or empty must reach the caller as the resolver's own exception class.
  for (const std::string& LBad : {std::string(64, 'x') + ".test", std::string("a..b")})
    EXPECT_THROW(LResolver.Resolve(LBad), EZnDnsResolverError) << LBad;
}

TEST(ZnDNSResolver, CraftedRepliesTable) {
  // The number in the error tells where parsing stopped. 2 stands for names that cannot be read
  // and for record counts that are too large; 3 stands for a record whose fixed fields or data do
  // not fit. In the self-loop row the owner at offset 24 points to itself, and in the cycle row 24
  // leads to 26 and back.
  struct TCase {
    const char* What;
    TZnBytes Reply;
    std::string Error;  // '' when the reply parses
  };
  // The answer section starts at offset 24.
  const std::vector<TCase> LCases = {
      {"pointer to offset 12", Reply(1, 0, 0, Record(1, B({10, 0, 0, 1}))), ""},
      {"self-loop", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0xC0, 24}))), "Invalid Packet Size 2"},
      {"two-pointer cycle", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0xC0, 26, 0xC0, 24}))), "Invalid Packet Size 2"},
      {"pointer past the end", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0xC0, 0xFF}))), "Invalid Packet Size 2"},
      {"label type 01", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0x41, 'a', 0}))), "Invalid Packet Size 2"},
      {"label type 10", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0x81, 'a', 0}))), "Invalid Packet Size 2"},
      {"RDLENGTH past the end", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), B({0xC0, 12}), 40)), "Invalid Packet Size 3"},
      {"record header cut", Reply(1, 0, 0, B({0xC0, 12, 0, 1, 0})), "Invalid Packet Size 3"},
      {"WKS of 4 bytes", Reply(1, 0, 0, Record(11, B({1, 2, 3, 4}))), "Invalid Packet Size 3"},
      {"A of 5 bytes", Reply(1, 0, 0, Record(1, B({1, 2, 3, 4, 5}))), "Invalid Packet Size 3"},
      {"AAAA of 2 bytes", Reply(1, 0, 0, Record(28, B({0x20, 0x01}))), "Invalid Packet Size 3"},
      {"MX name past its RDATA", Reply(1, 0, 0, Record(15, B({0, 5, 4, 'm', 'a', 'i', 'l', 0}), B({0xC0, 12}), 4)),
       "Invalid Packet Size 3"},
      {"counts summing past 65535", Reply(0xFFFF, 1, 0, Record(1, B({1, 2, 3, 4}))), "Invalid Packet Size 2"},
      {"name over 255 octets",
       [] {
         // Five labels of 61 bytes and the root make 306 octets. Each label is valid alone, so
         // just the limit on the whole name can refuse this one.
         TZnBytes LLabels;
         for (int I = 0; I < 5; ++I) {
           LLabels.push_back(60);
           LLabels.insert(LLabels.end(), 60, 'x');
         }
         LLabels.push_back(0);
         return Reply(1, 0, 0, Record(1, B({1, 2, 3, 4}), LLabels));
       }(),
       "Invalid Packet Size 2"},
      {"short reply", B({0x42, 0x42, 0x81, 0x80, 0, 0, 0, 0}), "Received Packet is too small. Less than 12 bytes 29"},
      {"NXDOMAIN", Reply(0, 0, 0, {}, 3), "DNS Server Reports Query Name Error"},
  };
  for (const TCase& C : LCases) {
    // A new resolver for each row keeps the records and header of one reply out of the next.
    TZnDNSResolver LResolver;
    if (C.Error.empty()) {
      ASSERT_NO_THROW(LResolver.FillResult(C.Reply, false)) << C.What;
    } else {
      EXPECT_EQ(Message([&] { LResolver.FillResult(C.Reply, false); }), C.Error) << C.What;
      if (C.Error.rfind("DNS Server", 0) == 0) continue;  // RCODEs are not checked there
      TZnDNSResolver LOther;
      // The parser without the ID check has to refuse the same bytes; its exact message is left
      // open.
      EXPECT_ANY_THROW(LOther.FillResultWithOutCheckId(std::string(C.Reply.begin(), C.Reply.end())))
          << C.What << " (without the ID check)";
    }
  }

  TZnDNSResolver LResolver;
  LResolver.FillResult(Reply(1, 0, 0, Record(1, B({10, 0, 0, 1}))), false);
  ASSERT_EQ(LResolver.QueryResult()->Count(), 1);
  auto LA = dynamic_cast<TARecord*>(LResolver.QueryResult()->Items(0));
  ASSERT_NE(LA, nullptr);
  EXPECT_EQ(LA->Name(), "q.test");
  EXPECT_EQ(LA->IPAddress(), "10.0.0.1");
  EXPECT_EQ(LA->TTL(), 3600u);
  EXPECT_EQ(LResolver.QueryResult()->QuestionName(), "q.test");
  EXPECT_EQ(LResolver.QueryResult()->QuestionType(), 1);

  // The ID of the query is compared when asked.
  EXPECT_EQ(Message([&] {
              // The reply carries 0x4242, so it cannot match. The number in the message is the ID
              // that was expected, 0x1111 = 4369.
              LResolver.DNSHeader()->ID = 0x1111;
              LResolver.FillResult(Reply(1, 0, 0, Record(1, B({10, 0, 0, 1}))), true);
            }),
            "Invalid Header Id 4369");
}

TEST(ZnDNSResolver, RecordTypesAndSections) {
  // The records are appended in the order in which they are read back by index, so a new one in
  // between shifts the indexes below and the counts given to Reply.
  TZnBytes LRecords;
  Put(LRecords, Record(16, B({3, 'a', 'b', 'c', 0, 2, 'd', 'e'})));                   // two strings and an empty one
  Put(LRecords, Record(16, B({0, 0})));                                              // all empty
  Put(LRecords, Record(99, B({9, 8, 7})));                                           // unknown type
  // The data is priority 1, weight 2, port 0x13C4 = 5060 and a pointer to the question name.
  Put(LRecords, Record(33, B({0, 1, 0, 2, 0x13, 0xC4, 0xC0, 12}),                    // _sip._udp.q.test
                       B({4, '_', 's', 'i', 'p', 4, '_', 'u', 'd', 'p', 0xC0, 12})));
  // Here the first label has no underscore, so the owner is not split: Service stays empty and
  // Name keeps the whole owner.
  Put(LRecords, Record(33, B({0, 1, 0, 2, 0, 80, 0xC0, 12}), B({3, 's', 'i', 'p', 4, '_', 'u', 'd', 'p', 0xC0, 12})));
  Put(LRecords, Record(28, B({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})));
  // Address, protocol 6 and two bytes of port map.
  Put(LRecords, Record(11, B({10, 0, 0, 2, 6, 0xFF, 0x01})));
  Put(LRecords, Record(13, B({3, 'x', '8', '6', 5, 'L', 'i', 'n', 'u', 'x'})));
  // Order 10 and preference 20, then the flag, the service, an empty expression and the
  // replacement name.
  Put(LRecords, Record(35, B({0, 10, 0, 20, 1, 'U', 7, 'E', '2', 'U', '+', 's', 'i', 'p', 0, 0xC0, 12})));
  Put(LRecords, Record(2, B({2, 'n', 's', 0xC0, 12})));       // authority
  Put(LRecords, Record(15, B({0, 10, 2, 'm', 'x', 0xC0, 12})));  // additional
  TZnDNSResolver LResolver;
  // The sections follow from the counts alone: the first nine records are answers, the tenth is
  // authority and the eleventh additional.
  LResolver.FillResult(Reply(9, 1, 1, LRecords), false);
  TQueryResult& LResult = *LResolver.QueryResult();
  ASSERT_EQ(LResult.Count(), 11);

  auto LText = dynamic_cast<TTextRecord*>(LResult.Items(0));
  ASSERT_NE(LText, nullptr);
  // The strings of a TXT record are joined into one entry, "abc" + "" + "de". A record with
  // nothing but empty strings has no entry at all.
  ASSERT_EQ(LText->Text()->Count(), 1);
  EXPECT_EQ(LText->Text()->Get(0), "abcde");
  EXPECT_EQ(dynamic_cast<TTextRecord*>(LResult.Items(1))->Text()->Count(), 0);

  TResultRecord* LUnknown = LResult.Items(2);
  // typeid asks for exactly the base class; a dynamic_cast would also succeed for a derived one.
  EXPECT_EQ(typeid(*LUnknown), typeid(TResultRecord));
  EXPECT_EQ(LUnknown->RecType(), qtUnknown);  // never taken for an address
  EXPECT_EQ(LUnknown->TypeCode(), 99);
  // The data of an unknown type stays available as raw bytes, next to its numeric type code.
  EXPECT_EQ(LUnknown->RData(), B({9, 8, 7}));

  auto LSRV = dynamic_cast<TSRVRecord*>(LResult.Items(3));
  ASSERT_NE(LSRV, nullptr);
  EXPECT_EQ(LSRV->Service(), "sip");
  EXPECT_EQ(LSRV->Protocol(), "udp");
  EXPECT_EQ(LSRV->Name(), "q.test");
  // OwnerName keeps the owner as received, while Name holds what is left after service and
  // protocol.
  EXPECT_EQ(LSRV->OwnerName(), "_sip._udp.q.test");
  EXPECT_EQ(LSRV->Port(), 5060u);
  EXPECT_EQ(LSRV->Target(), "q.test");
  auto LPlainSRV = dynamic_cast<TSRVRecord*>(LResult.Items(4));
  EXPECT_EQ(LPlainSRV->Service(), "");
  EXPECT_EQ(LPlainSRV->Name(), "sip._udp.q.test");

  EXPECT_EQ(dynamic_cast<TAAAARecord*>(LResult.Items(5))->IPAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0001");
  auto LWKS = dynamic_cast<TWKSRecord*>(LResult.Items(6));
  EXPECT_EQ(LWKS->IPAddress(), "10.0.0.2");
  EXPECT_EQ(LWKS->Protocol(), 6);
  // The argument counts bytes of the port map from zero, so this is the second of FF 01.
  EXPECT_EQ(LWKS->GetABit(1), 0x01);
  auto LHInfo = dynamic_cast<THINFORecord*>(LResult.Items(7));
  EXPECT_EQ(LHInfo->CPU(), "x86");
  EXPECT_EQ(LHInfo->OS(), "Linux");
  auto LNAPTR = dynamic_cast<TNAPTRRecord*>(LResult.Items(8));
  EXPECT_EQ(LNAPTR->Order(), 10);
  EXPECT_EQ(LNAPTR->Service(), "E2U+sip");
  EXPECT_EQ(LNAPTR->Replacement(), "q.test");
  EXPECT_EQ(LResult.Items(9)->Section(), rsNameServer);
  EXPECT_EQ(dynamic_cast<TNSRecord*>(LResult.Items(9))->HostName(), "ns.q.test");
  auto LMX = dynamic_cast<TMXRecord*>(LResult.Items(10));
  EXPECT_EQ(LMX->Section(), rsAdditional);
  EXPECT_EQ(LMX->Preference(), 10);
  EXPECT_EQ(LMX->ExchangeServer(), "mx.q.test");

  // A copy keeps every item's class and members.
  TQueryResult LCopy;
  LCopy.Assign(&LResult);
  ASSERT_EQ(LCopy.Count(), 11);
  EXPECT_EQ(dynamic_cast<TSRVRecord*>(LCopy.Items(3))->Service(), "sip");
  EXPECT_EQ(dynamic_cast<TMXRecord*>(LCopy.Items(10))->ExchangeServer(), "mx.q.test");
  EXPECT_EQ(dynamic_cast<TTextRecord*>(LCopy.Items(0))->Text()->Get(0), "abcde");

  // The HINFO record passes because its class derives from TTextRecord: the filter keeps derived
  // classes too.
  LCopy.FilterByClass<TTextRecord>();
  EXPECT_EQ(LCopy.Count(), 3);  // two TXT and the HINFO
  // LResult still holds all eleven records here. Dropping the authority and the additional record
  // leaves nine.
  LResult.FilterBySection({rsAnswer});
  EXPECT_EQ(LResult.Count(), 9);
  EXPECT_EQ(LResult.Items(8)->RecType(), qtNAPTR);
}

TEST(ZnDNSResolver, ZoneRecordsParseBackAndAgreeWithDnspython) {
  std::vector<std::unique_ptr<TZnTextModeResourceRecord>> LRecords;
  // Takes ownership of the raw pointer, so LRecords frees each record. The setters that belong to
  // one record type have to be called on the typed pointer, since the list stores the base class.
  auto LAdd = [&LRecords](TZnTextModeResourceRecord* ARecord, const char* AOwner) {
    ARecord->SetOwnerName(AOwner);
    ARecord->SetTTL(300);
    LRecords.emplace_back(ARecord);
  };
  auto LA = new TZnRR_A;
  LA->SetA("10.0.0.1");
  // A short owner gets the zone appended and becomes host.zone.test.
  LAdd(LA, "host");
  auto LAAAA = new TZnRR_AAAA;
  LAAAA->SetA("2001:db8::5");
  LAdd(LAAAA, "host");
  auto LNS = new TZnRR_NS;
  // This name has no trailing dot but already ends in the zone, so it is not extended.
  LNS->SetNS("ns.zone.test");
  LAdd(LNS, "zone.test.");
  auto LCName = new TZnRR_CName;
  LCName->SetCName("host.zone.test");
  LAdd(LCName, "www");
  auto LSOA = new TZnRR_SOA;
  LSOA->SetMName("ns.zone.test");
  LSOA->SetRName("admin.zone.test");
  LSOA->SetSerial("2024010101");
  LSOA->SetRefresh("3600");
  LSOA->SetRetry("600");
  LSOA->SetExpire("86400");
  LSOA->SetMin("300");
  LAdd(LSOA, "zone.test.");
  auto LMB = new TZnRR_MB;
  LMB->SetMADName("mb.zone.test");
  LAdd(LMB, "mb");
  auto LMG = new TZnRR_MG;
  LMG->SetMGMName("mg.zone.test");
  LAdd(LMG, "mg");
  auto LMR = new TZnRR_MR;
  LMR->SetNewName("mr.zone.test");
  LAdd(LMR, "mr");
  auto LPTR = new TZnRR_PTR;
  LPTR->SetPTRName("host.zone.test");
  // This owner lies outside the zone. Without its trailing dot it would be extended with
  // zone.test.
  LAdd(LPTR, "1.0.0.10.in-addr.arpa.");
  auto LHInfo = new TZnRR_HINFO;
  LHInfo->SetCPU("x86");
  LHInfo->SetOS("Linux");
  LAdd(LHInfo, "host");
  auto LMInfo = new TZnRR_MINFO;
  LMInfo->SetResponsible_Mail("rm.zone.test");
  LMInfo->SetErrorHandle_Mail("em.zone.test");
  LAdd(LMInfo, "list");
  auto LMX = new TZnRR_MX;
  LMX->SetPref("10");
  LMX->SetExchange("mail");
  LAdd(LMX, "zone.test.");
  auto LTXT = new TZnRR_TXT;
  LTXT->SetTXT(std::string(300, 't'));
  LAdd(LTXT, "txt");

  // A reply header written by hand: flags 0x8400 are QR and AA, and there is no question, so the
  // records begin right after the 12 header bytes.
  TZnBytes LMsg = B({0x12, 0x34, 0x84, 0x00, 0, 0});
  PutWord(LMsg, static_cast<int>(LRecords.size()));
  Put(LMsg, B({0, 0, 0, 0}));
  // Each record is encoded on its own with its names in full, so they can be joined without
  // adjusting any pointers.
  for (auto& LRecord : LRecords) Put(LMsg, LRecord->BinQueryRecord("zone.test."));

  TZnDNSResolver LResolver;
  // The ID in the message was made up here and matches no query, so the parser without the ID
  // check is used.
  LResolver.FillResultWithOutCheckId(std::string(LMsg.begin(), LMsg.end()));
  const TQueryResult& LResult = *LResolver.QueryResult();
  // The results come back in the order of the LAdd calls, and the indexes below depend on that.
  ASSERT_EQ(LResult.Count(), static_cast<int>(LRecords.size()));
  EXPECT_EQ(dynamic_cast<TARecord*>(LResult.Items(0))->IPAddress(), "10.0.0.1");
  EXPECT_EQ(LResult.Items(0)->Name(), "host.zone.test");
  EXPECT_EQ(LResult.Items(0)->TTL(), 300u);
  EXPECT_EQ(dynamic_cast<TAAAARecord*>(LResult.Items(1))->IPAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0005");
  EXPECT_EQ(dynamic_cast<TNSRecord*>(LResult.Items(2))->HostName(), "ns.zone.test");
  EXPECT_EQ(dynamic_cast<TNAMERecord*>(LResult.Items(3))->HostName(), "host.zone.test");
  auto LSOAResult = dynamic_cast<TSOARecord*>(LResult.Items(4));
  EXPECT_EQ(LSOAResult->Serial(), 2024010101u);
  EXPECT_EQ(LSOAResult->Expire(), 86400u);
  EXPECT_EQ(LSOAResult->MinimumTTL(), 300u);
  EXPECT_EQ(LSOAResult->ResponsiblePerson(), "admin.zone.test");
  EXPECT_EQ(LResult.Items(5)->RecType(), qtMB);
  EXPECT_EQ(LResult.Items(7)->RecType(), qtMR);
  EXPECT_EQ(dynamic_cast<TPTRRecord*>(LResult.Items(8))->HostName(), "host.zone.test");
  EXPECT_EQ(dynamic_cast<THINFORecord*>(LResult.Items(9))->OS(), "Linux");
  EXPECT_EQ(dynamic_cast<TMINFORecord*>(LResult.Items(10))->ErrorMailbox(), "em.zone.test");
  EXPECT_EQ(dynamic_cast<TMXRecord*>(LResult.Items(11))->ExchangeServer(), "mail.zone.test");
  // The text was sent as strings of 255 and 45 bytes and is joined again on reading.
  EXPECT_EQ(dynamic_cast<TTextRecord*>(LResult.Items(12))->Text()->Get(0), std::string(300, 't'));

  // The same bytes read by dnspython.
  std::string LCheck;
  // The parsing checks above have already run by now, so a missing module skips just the
  // comparison.
  if (ZnTest::RunProgram({"/usr/bin/python3", "-c", "import dns.message"}, LCheck) != 0)
    GTEST_SKIP() << "python3-dnspython is not installed: the oracle comparison is skipped";
  // The packet goes to the script as hex text on its standard input, which avoids passing zero
  // bytes.
  std::string LHex;
  for (uint8_t LByte : LMsg) LHex += Format("%.2x", LByte);
  const char* LScript =
      "import sys, dns.message\n"
      "m = dns.message.from_wire(bytes.fromhex(sys.stdin.read()))\n"
      "for r in m.answer: print(r.to_text())\n";
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram({"/usr/bin/python3", "-c", LScript}, LOutput, ".", LHex), 0) << LOutput;
  // The lines are searched for one by one, so their order in the output does not matter. In the
  // generic form the number before the hex is the data length: mb.zone.test takes 3 + 5 + 5 + 1 =
  // 14 bytes.
  for (const std::string& LExpected :
       {std::string("host.zone.test. 300 IN A 10.0.0.1"), std::string("host.zone.test. 300 IN AAAA 2001:db8::5"),
        std::string("zone.test. 300 IN NS ns.zone.test."), std::string("www.zone.test. 300 IN CNAME host.zone.test."),
        std::string("zone.test. 300 IN SOA ns.zone.test. admin.zone.test. 2024010101 3600 600 86400 300"),
        // dnspython knows MB, MG, MR and MINFO only as generic data: the bytes of the names.
        std::string("mb.zone.test. 300 IN MB \\# 14 026d62047a6f6e65047465737400"),
        std::string("mg.zone.test. 300 IN MG \\# 14 026d67047a6f6e65047465737400"),
        std::string("mr.zone.test. 300 IN MR \\# 14 026d72047a6f6e65047465737400"),
        std::string("1.0.0.10.in-addr.arpa. 300 IN PTR host.zone.test."),
        std::string("host.zone.test. 300 IN HINFO \"x86\" \"Linux\""),
        std::string("list.zone.test. 300 IN MINFO \\# 28 02726d047a6f6e650474657374000265 6d047a6f6e65047465737400"),
        std::string("zone.test. 300 IN MX 10 mail.zone.test."),
        "txt.zone.test. 300 IN TXT \"" + std::string(255, 't') + "\" \"" + std::string(45, 't') + "\""})
    EXPECT_NE(LOutput.find(LExpected), std::string::npos) << LExpected << "\n" << LOutput;
}

TEST(ZnDNSResolver, UDPRepliesMustMatchTheQuery) {
  int LServer = -1, LStranger = -1;
  const int LPort = BoundUDP(LServer);
  // A second socket has its own port, so what it sends does not come from the address that was
  // asked.
  BoundUDP(LStranger);
  std::thread LPeer([&] {
    // The wait is limited, so the join below cannot hang when no query arrives.
    pollfd LPoll{LServer, POLLIN, 0};
    if (poll(&LPoll, 1, 5000) <= 0) return;
    uint8_t LBuffer[512];
    sockaddr_in LFrom{};
    socklen_t LLen = sizeof(LFrom);
    const ssize_t LCount = recvfrom(LServer, LBuffer, sizeof(LBuffer), 0, reinterpret_cast<sockaddr*>(&LFrom), &LLen);
    if (LCount < 12) return;
    const TZnBytes LQuery(LBuffer, LBuffer + LCount);
    const int LID = (LQuery[0] << 8) | LQuery[1];
    auto LSend = [&](int ASocket, const TZnBytes& AReply) {
      sendto(ASocket, AReply.data(), AReply.size(), 0, reinterpret_cast<sockaddr*>(&LFrom), LLen);
    };
    LSend(LStranger, AnswerTo(LQuery, B({6, 6, 6, 6})));
    // XOR with a nonzero number gives an ID that differs from the real one in every case.
    LSend(LServer, AnswerTo(LQuery, B({7, 7, 7, 7}), LID ^ 0x5555));
    LSend(LServer, AnswerTo(LQuery, B({8, 8, 8, 8}), -1, 15));
    TZnBytes LNoReply = AnswerTo(LQuery, B({5, 5, 5, 5}));
    LNoReply[2] &= 0x7F;  // QR clear: a query with the right ID and question
    LSend(LServer, LNoReply);
    // Gives the resolver time to handle the unwanted replies before the right one is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LSend(LServer, AnswerTo(LQuery, B({10, 9, 8, 7})));
  });
  TZnDNSResolver LResolver;
  LResolver.SetHost("127.0.0.1");
  LResolver.SetPort(LPort);
  LResolver.SetWaitingTime(3000);
  LResolver.SetQueryType({qtA});
  EXPECT_NO_THROW(LResolver.Resolve("host.zone.test"));
  // The peer thread has to end before LServer is used for the silent case, or it could still send
  // on it.
  LPeer.join();
  ASSERT_EQ(LResolver.QueryResult()->Count(), 1);
  EXPECT_EQ(dynamic_cast<TARecord*>(LResolver.QueryResult()->Items(0))->IPAddress(), "10.9.8.7");
  close(LStranger);

  // Silence, and a refused port, raise "TimedOut" once WaitingTime has passed.
  LResolver.SetWaitingTime(400);
  auto LStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { LResolver.Resolve("host.zone.test"); }), "TimedOut");
  // The lower limit is 10 ms under WaitingTime to allow for rounding in the timers.
  EXPECT_GE(std::chrono::steady_clock::now() - LStart, std::chrono::milliseconds(390));
  // The reply of the successful lookup must not survive a failed one.
  EXPECT_TRUE(LResolver.PlainTextResult().empty());
  // With the socket closed the system reports the port as unreachable. The lookup must still wait
  // its full time and not end early.
  close(LServer);
  LStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { LResolver.Resolve("host.zone.test"); }), "TimedOut");
  EXPECT_GE(std::chrono::steady_clock::now() - LStart, std::chrono::milliseconds(390));
}

// A truncated UDP answer, then a TCP server that drips its reply a byte at a time: the whole
// lookup still ends within WaitingTime.
TEST(ZnDNSResolver, WaitingTimeBoundsTheTCPRetry) {
  const int LListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(LListener, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr)), 0);
  ASSERT_EQ(listen(LListener, 4), 0);
  socklen_t LLen = sizeof(LAddr);
  getsockname(LListener, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  const int LUdp = socket(AF_INET, SOCK_DGRAM, 0);
  // The resolver uses one port number for both protocols, so the UDP socket is bound to the port
  // that the TCP listener was given.
  ASSERT_EQ(bind(LUdp, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr)), 0);  // the same port
  std::atomic<bool> LDone{false};
  std::thread LPeer([&] {
    pollfd LPoll{LUdp, POLLIN, 0};
    if (poll(&LPoll, 1, 5000) <= 0) return;
    uint8_t LBuffer[512];
    sockaddr_in LFrom{};
    socklen_t LFromLen = sizeof(LFrom);
    const ssize_t LCount = recvfrom(LUdp, LBuffer, sizeof(LBuffer), 0, reinterpret_cast<sockaddr*>(&LFrom), &LFromLen);
    if (LCount < 12) return;
    TZnBytes LReply = AnswerTo(TZnBytes(LBuffer, LBuffer + LCount), B({1, 2, 3, 4}));
    LReply[2] |= 0x02;  // TC
    sendto(LUdp, LReply.data(), LReply.size(), 0, reinterpret_cast<sockaddr*>(&LFrom), LFromLen);
    pollfd LAccept{LListener, POLLIN, 0};
    if (poll(&LAccept, 1, 5000) <= 0) return;
    const int LConn = accept(LListener, nullptr, nullptr);
    TZnBytes LStream;
    // Over TCP a message is preceded by its length in two bytes.
    PutWord(LStream, static_cast<int>(LReply.size()));
    Put(LStream, LReply);
    // The stream is 2 + 48 = 50 bytes at about 200 ms each, so it would take some ten seconds, far
    // beyond the WaitingTime of one second. Single reads succeed all along, and just a limit on
    // the whole lookup can end it.
    for (size_t I = 0; I < LStream.size() && !LDone; ++I) {
      // When the resolver gives up it closes the connection. MSG_NOSIGNAL turns that into a failed
      // send, where SIGPIPE would end the whole test program.
      if (send(LConn, &LStream[I], 1, MSG_NOSIGNAL) != 1) break;
      // The pause is cut into slices of 20 ms, so the thread notices LDone soon.
      for (int LSlice = 0; LSlice < 10 && !LDone; ++LSlice) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(LConn);
  });
  TZnDNSResolver LResolver;
  LResolver.SetHost("127.0.0.1");
  LResolver.SetPort(ntohs(LAddr.sin_port));
  LResolver.SetWaitingTime(1000);
  LResolver.SetQueryType({qtA});
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { LResolver.Resolve("host.zone.test"); }), "TimedOut");
  // Allows more than double the limit for a slow machine, yet stays well under the time the
  // dripped reply would need.
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::milliseconds(2500));
  // Has to be set before the join, or the join would wait for the remaining bytes.
  LDone = true;
  LPeer.join();
  close(LUdp);
  close(LListener);
}

TEST(ZnDNSResolver, TinyUDPReplyRaises) {
  int LServer = -1;
  const int LPort = BoundUDP(LServer);
  std::thread LPeer([&] {
    pollfd LPoll{LServer, POLLIN, 0};
    if (poll(&LPoll, 1, 5000) <= 0) return;
    uint8_t LBuffer[512];
    sockaddr_in LFrom{};
    socklen_t LLen = sizeof(LFrom);
    recvfrom(LServer, LBuffer, sizeof(LBuffer), 0, reinterpret_cast<sockaddr*>(&LFrom), &LLen);
    sendto(LServer, "abc", 3, 0, reinterpret_cast<sockaddr*>(&LFrom), LLen);
  });
  TZnDNSResolver LResolver;
  LResolver.SetHost("127.0.0.1");
  LResolver.SetPort(LPort);
  LResolver.SetWaitingTime(3000);
  LResolver.SetQueryType({qtA});
  // Three bytes do not reach the minimum of four, and the number at the end is the received size.
  // Unlike a reply that does not match, which is passed over, this one ends the lookup with an
  // error.
  EXPECT_EQ(Message([&] { LResolver.Resolve("host.zone.test"); }),
            "Received Packet is too small. Less than 4 bytes 3");
  LPeer.join();
  close(LServer);
}

TEST(ZnDNSResolver, ZoneTransferFailures) {
  // A primary that accepts and then says nothing: the per-read limit ends the transfer.
  const int LListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(LListener, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr)), 0);
  // Nothing calls accept on this listener. The kernel completes the connection from its backlog,
  // so the resolver connects and then waits for data that never comes.
  ASSERT_EQ(listen(LListener, 4), 0);
  socklen_t LLen = sizeof(LAddr);
  getsockname(LListener, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  const int LPort = ntohs(LAddr.sin_port);

  TZnDNSResolver LResolver;
  LResolver.SetHost("127.0.0.1");
  LResolver.SetPort(LPort);
  LResolver.SetWaitingTime(300);
  LResolver.SetQueryType({qtAXFR});
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { LResolver.Resolve("zone.test"); }), "TimedOut");
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(5));

  // A primary that sends a byte now and then, each within the per-read limit: the transfer's
  // own total time-out ends it.
  const int LDripListener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LDripAddr{};
  LDripAddr.sin_family = AF_INET;
  LDripAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(LDripListener, reinterpret_cast<sockaddr*>(&LDripAddr), sizeof(LDripAddr)), 0);
  ASSERT_EQ(listen(LDripListener, 4), 0);
  socklen_t LDripLen = sizeof(LDripAddr);
  getsockname(LDripListener, reinterpret_cast<sockaddr*>(&LDripAddr), &LDripLen);
  std::atomic<bool> LDone{false};
  std::thread LDrip([&] {
    pollfd LAccept{LDripListener, POLLIN, 0};
    if (poll(&LAccept, 1, 5000) <= 0) return;
    const int LConn = accept(LDripListener, nullptr, nullptr);
    // The first two bytes announce a message of 0x1000 = 4096 bytes, but twelve header bytes are
    // all that follow, so it can never be complete.
    const uint8_t LBytes[] = {0x10, 0x00, 0x42, 0x42, 0x84, 0x00, 0, 1, 0, 1, 0, 0, 0, 0};
    for (size_t I = 0; I < sizeof LBytes && !LDone; ++I) {
      if (send(LConn, &LBytes[I], 1, MSG_NOSIGNAL) != 1) break;
      // About 100 ms between bytes is well within the per-read limit of 1000 ms. All 14 bytes take
      // some 1.4 seconds, more than the total of 600 ms.
      for (int LSlice = 0; LSlice < 5 && !LDone; ++LSlice) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(LConn);
  });
  TZnDNSResolver LDripping;
  LDripping.SetHost("127.0.0.1");
  LDripping.SetPort(ntohs(LDripAddr.sin_port));
  LDripping.SetWaitingTime(1000);
  LDripping.SetTransferTimeout(600);
  LDripping.SetQueryType({qtAXFR});
  const auto LDripStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Message([&] { LDripping.Resolve("zone.test"); }), "TimedOut");
  // The limit lies below those 1.4 seconds, so the transfer has to end by its own time-out and not
  // because the peer closed.
  EXPECT_LT(std::chrono::steady_clock::now() - LDripStart, std::chrono::milliseconds(1300));
  LDone = true;
  LDrip.join();
  close(LDripListener);

  // Nobody listening: the connect fails.
  close(LListener);
  // LResolver still points to the port of the first listener, which now refuses connections. A
  // failed connect has its own message and is not reported as a time-out.
  EXPECT_EQ(Message([&] { LResolver.Resolve("zone.test"); }), "Cannt connect to the Master server");
}
