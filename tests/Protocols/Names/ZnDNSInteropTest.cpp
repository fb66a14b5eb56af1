// The DNS resolver against real servers on loopback: named (bind9) serving private zones,
// and unbound answering recursively from that named.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSResolver.h>

#include "Protocols/Names/ZnNamesTestSupport.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// The stream is closed on return, so the text has been handed to the file system before a server
// is started on it.
void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream LOut(APath, std::ios::binary);
  LOut << AText;
}

// Names without a trailing dot are completed by named with the zone name. The lookups below expect
// these exact values, so a change here needs the same change there.
const char* const CZone =
    "$TTL 300\n"
    "@ IN SOA ns.zone.test. admin.zone.test. 2024010101 3600 600 86400 300\n"
    "@ IN NS ns.zone.test.\n"
    "@ IN A 10.0.0.9\n"
    "@ IN MX 10 mail.zone.test.\n"
    "@ IN MX 20 mail2.zone.test.\n"
    "ns IN A 127.0.0.1\n"
    "host IN A 10.0.0.1\n"
    "host IN AAAA 2001:db8::1\n"
    "www IN CNAME host.zone.test.\n"
    "mail IN A 10.0.0.2\n"
    "txt IN TXT \"hello\" \"world\"\n"
    "info IN HINFO \"x86\" \"Linux\"\n"
    "list IN MINFO rm.zone.test. em.zone.test.\n"
    "mb IN MB host.zone.test.\n"
    "mg IN MG host.zone.test.\n"
    "mr IN MR host.zone.test.\n"
    "wks IN WKS 10.0.0.3 6 25\n"
    "_sip._udp IN SRV 10 5 5060 host.zone.test.\n"
    "naptr IN NAPTR 100 10 \"U\" \"E2U+sip\" \"!^.*$!sip:info@zone.test!\" .\n";

// Twenty TXT records under one name, each with 10 + 40 = 50 characters of text. That is over 1000
// bytes of data, too much for a UDP reply of 512 bytes.
std::string BigTXT() {
  std::string LText;
  for (int I = 0; I < 20; ++I) LText += Format("big IN TXT \"record %.2d %s\"\n", I, std::string(40, 'b'));
  return LText;
}

// SOA, NS and A plus h0000 to h2999 make 3003 records. A full transfer repeats the SOA at its end,
// which gives the 3004 expected later.
std::string TransferZone() {
  std::string LText =
      "$TTL 300\n@ IN SOA ns.xfr.test. admin.xfr.test. 7 3600 600 86400 300\n@ IN NS ns.xfr.test.\nns IN A 127.0.0.1\n";
  for (int I = 0; I < 3000; ++I) LText += Format("h%.4d IN TXT \"%s\"\n", I, std::string(40, 'z'));
  return LText;
}

// Starts named on its own files and then unbound in front of it. A server that is absent or fails
// to start leaves its pointer null, and the tests read that as a reason to skip. A failed start
// also leaves the server's output in the matching error text.
class TZnDNSPeers {
public:
  TZnDNSPeers() {
    // Without named there is nothing for unbound to ask, so neither is started.
    if (ZnTest::FindProgram("named").empty()) return;
    // One number serves UDP and TCP, because named listens on both and the resolver is given a
    // single port.
    FNamedPort = ZnTest::FreeTcpPort();
    const std::string& D = FNamedDir.Path();
    WriteFile(FNamedDir.File("zone.test.db"), std::string(CZone) + BigTXT());
    WriteFile(FNamedDir.File("xfr.test.db"), TransferZone());
    // Relative to 10.in-addr.arpa, "1.0.0" is the reversed form of 10.0.0.1.
    WriteFile(FNamedDir.File("rev4.db"),
              "$TTL 300\n@ IN SOA ns.zone.test. admin.zone.test. 1 3600 600 86400 300\n@ IN NS ns.zone.test.\n"
              "1.0.0 IN PTR host.zone.test.\n");
    // The owner holds the low 24 hex digits of 2001:db8::1 in reverse; the zone name supplies the
    // other eight.
    WriteFile(FNamedDir.File("rev6.db"),
              "$TTL 300\n@ IN SOA ns.zone.test. admin.zone.test. 1 3600 600 86400 300\n@ IN NS ns.zone.test.\n"
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0 IN PTR host.zone.test.\n");
    auto LZone = [&D](const char* AName, const char* AFile) {
      return Format("zone \"%s\" { type primary; file \"%s/%s\"; };\n", AName, D, AFile);
    };
    // The pid and key files go to the temporary directory and the control channel is off, so named
    // needs no system paths. Transfers are allowed for the AXFR and IXFR lookups, and recursion is
    // off because named answers just for its own zones.
    WriteFile(FNamedDir.File("named.conf"),
              Format("options {\n directory \"%s\";\n pid-file \"%s/named.pid\";\n session-keyfile \"%s/session.key\";\n"
                     " listen-on port %d { 127.0.0.1; };\n listen-on-v6 { none; };\n recursion no;\n"
                     " allow-transfer { any; };\n dnssec-validation no;\n};\ncontrols { };\n",
                     D, D, D, FNamedPort) +
                  LZone("zone.test", "zone.test.db") + LZone("xfr.test", "xfr.test.db") +
                  LZone("10.in-addr.arpa", "rev4.db") + LZone("8.b.d.0.1.0.0.2.ip6.arpa", "rev6.db"));
    // -g keeps named in the foreground and sends its log to the standard error stream, where the
    // wait below looks for "running".
    FNamed = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{ZnTest::FindProgram("named"), "-g", "-4", "-n", "1", "-c", FNamedDir.File("named.conf")},
        D);
    if (!FNamed->WaitForOutput("running", 15000)) {
      // The output has to be copied before reset destroys the process object that holds it.
      FNamedError = FNamed->Output();
      FNamed.reset();
      return;
    }

    if (ZnTest::FindProgram("unbound").empty()) return;
    FUnboundPort = ZnTest::FreeTcpPort();
    std::string LStubs;
    // Stub zones make unbound ask named directly for these names, which the public root servers
    // could not resolve.
    for (const char* LName : {"zone.test", "xfr.test", "10.in-addr.arpa", "8.b.d.0.1.0.0.2.ip6.arpa"})
      LStubs += Format("stub-zone:\n name: \"%s\"\n stub-addr: 127.0.0.1@%d\n", LName, FNamedPort);
    // By default unbound refuses to query loopback addresses and answers "test." and the private
    // reverse zones by itself; do-not-query-localhost and the nodefault lines switch that off. The
    // iterator module alone leaves out DNSSEC validation, which these unsigned zones do not need.
    // Empty chroot and user names let it run from the temporary directory without root rights.
    WriteFile(FUnboundDir.File("unbound.conf"),
              Format("server:\n interface: 127.0.0.1\n port: %d\n do-ip6: no\n chroot: \"\"\n username: \"\"\n"
                     " directory: \"%s\"\n pidfile: \"%s/unbound.pid\"\n use-syslog: no\n logfile: \"\"\n"
                     " verbosity: 1\n do-not-query-localhost: no\n module-config: \"iterator\"\n"
                     " access-control: 127.0.0.0/8 allow\n local-zone: \"test.\" nodefault\n"
                     " local-zone: \"10.in-addr.arpa.\" nodefault\n"
                     " local-zone: \"8.b.d.0.1.0.0.2.ip6.arpa.\" nodefault\n",
                     FUnboundPort, FUnboundDir.Path(), FUnboundDir.Path()) +
                  LStubs);
    FUnbound = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{ZnTest::FindProgram("unbound"), "-d", "-c", FUnboundDir.File("unbound.conf")},
        FUnboundDir.Path());
    // unbound is dropped on failure while named stays, so the tests that use named alone can still
    // run.
    if (!FUnbound->WaitForOutput("start of service", 15000)) {
      FUnboundError = FUnbound->Output();
      FUnbound.reset();
    }
  }

  ZnTest::TZnTempDir FNamedDir;
  ZnTest::TZnTempDir FUnboundDir;
  // The processes are declared after the directories, so they are destroyed before the directories
  // that hold their files.
  std::unique_ptr<ZnTest::TZnPeerProcess> FNamed;
  std::unique_ptr<ZnTest::TZnPeerProcess> FUnbound;
  std::string FNamedError;
  std::string FUnboundError;
  int FNamedPort = 0;
  int FUnboundPort = 0;
};

TZnDNSPeers* GPeers = nullptr;

class ZnDNSInterop : public ::testing::Test {
protected:
  // The servers start once for the whole suite, because each start can take seconds. The tests
  // share them and must not change their state.
  static void SetUpTestSuite() {
    if (GPeers == nullptr) GPeers = new TZnDNSPeers();
  }
  static void TearDownTestSuite() {
    delete GPeers;
    GPeers = nullptr;
  }

  /// A resolver asking named, or skipping when it is absent.
  bool Named(TZnDNSResolver& AResolver) {
    // Returns false with the resolver untouched. The caller does the skipping, since GTEST_SKIP
    // leaves just the function it is written in.
    if (!GPeers->FNamed) return false;
    AResolver.SetHost("127.0.0.1");
    AResolver.SetPort(GPeers->FNamedPort);
    AResolver.SetWaitingTime(5000);
    return true;
  }
  bool Unbound(TZnDNSResolver& AResolver) {
    // A non-null unbound implies a running named, because the constructor starts them in that
    // order.
    if (!GPeers->FUnbound) return false;
    AResolver.SetHost("127.0.0.1");
    AResolver.SetPort(GPeers->FUnboundPort);
    AResolver.SetWaitingTime(5000);
    return true;
  }

  // Finds the first record of class T, or of a class derived from it, in the given section, and
  // returns null when there is none. The record belongs to the resolver's result, so look it up
  // again after each Resolve.
  template <class T>
  static T* First(TZnDNSResolver& AResolver, TResultSection ASection = rsAnswer) {
    for (int I = 0; I < AResolver.QueryResult()->Count(); ++I) {
      auto LItem = dynamic_cast<T*>(AResolver.QueryResult()->Items(I));
      if (LItem != nullptr && LItem->Section() == ASection) return LItem;
    }
    return nullptr;
  }

  /// The common lookups, through any server that serves the private zones.
  static void CommonLookups(TZnDNSResolver& R) {
    // An ASSERT here ends this function but not the test that called it, so callers put it last.
    R.SetQueryType({qtA});
    R.Resolve("host.zone.test");
    ASSERT_NE(First<TARecord>(R), nullptr);
    EXPECT_EQ(First<TARecord>(R)->IPAddress(), "10.0.0.1");

    R.SetQueryType({qtAAAA});
    R.Resolve("host.zone.test");
    ASSERT_NE(First<TAAAARecord>(R), nullptr);
    // Addresses come back in full, with four upper-case digits in each group, whatever the zone
    // file wrote.
    EXPECT_EQ(First<TAAAARecord>(R)->IPAddress(), "2001:0DB8:0000:0000:0000:0000:0000:0001");

    // Two types lead to two exchanges, and the records of both replies are gathered in one result.
    R.SetQueryType({qtA, qtMX});
    R.Resolve("zone.test");
    TQueryResult& LResult = *R.QueryResult();
    // One A and two MX records are certain. A server may add others, such as the addresses of the
    // exchanges, so the count is a lower bound and the loop looks at the answer section alone.
    ASSERT_GE(LResult.Count(), 3);
    EXPECT_NE(dynamic_cast<TARecord*>(LResult.Items(0)), nullptr);  // A first, its own exchange
    int LMX = 0;
    for (int I = 0; I < LResult.Count(); ++I)
      if (auto LItem = dynamic_cast<TMXRecord*>(LResult.Items(I)); LItem && LItem->Section() == rsAnswer) {
        ++LMX;
        EXPECT_TRUE(LItem->ExchangeServer() == "mail.zone.test" || LItem->ExchangeServer() == "mail2.zone.test");
      }
    EXPECT_EQ(LMX, 2);
    EXPECT_EQ(R.DNSHeader()->QDCount, 1);  // the last reply, the MX one

    R.SetQueryType({qtTXT});
    R.Resolve("big.zone.test");  // over 512 bytes: truncated over UDP, asked again over TCP
    int LTexts = 0;
    for (int I = 0; I < R.QueryResult()->Count(); ++I)
      if (dynamic_cast<TTextRecord*>(R.QueryResult()->Items(I)) != nullptr) ++LTexts;
    EXPECT_EQ(LTexts, 20);
    // A reply of this size shows that the TCP answer replaced the truncated one.
    EXPECT_GT(R.PlainTextResult().size(), 512u);

    R.SetQueryType({qtPTR});
    // For PTR the plain address is turned into its reverse name before it is asked; the IPv6
    // lookup below works the same way.
    R.Resolve("10.0.0.1");
    ASSERT_NE(First<TPTRRecord>(R), nullptr);
    EXPECT_EQ(First<TPTRRecord>(R)->HostName(), "host.zone.test");
    R.Resolve("2001:db8::1");
    ASSERT_NE(First<TPTRRecord>(R), nullptr);
    EXPECT_EQ(First<TPTRRecord>(R)->HostName(), "host.zone.test");

    R.SetQueryType({qtA});
    // ADD_FAILURE is reached just when Resolve returns normally. It does not throw, so the handler
    // below cannot hide it.
    try {
      R.Resolve("nope.zone.test");
      ADD_FAILURE() << "NXDOMAIN did not raise";
    } catch (const EZnDnsResolverError& E) {
      EXPECT_STREQ(E.what(), "DNS Server Reports Query Name Error");
    }
  }
};

}  // namespace

TEST_F(ZnDNSInterop, EveryRecordTypeFromNamed) {
  TZnDNSResolver R;
  if (!Named(R)) GTEST_SKIP() << "bind9 (named) is not installed or did not start: " << GPeers->FNamedError;

  R.SetQueryType({qtSOA});
  R.Resolve("zone.test");
  ASSERT_NE(First<TSOARecord>(R), nullptr);
  EXPECT_EQ(First<TSOARecord>(R)->Serial(), 2024010101u);
  EXPECT_EQ(First<TSOARecord>(R)->Primary(), "ns.zone.test");

  R.SetQueryType({qtNS});
  R.Resolve("zone.test");
  ASSERT_NE(First<TNSRecord>(R), nullptr);
  EXPECT_EQ(First<TNSRecord>(R)->HostName(), "ns.zone.test");

  // qtName asks for the CNAME record, whose target is read through HostName.
  R.SetQueryType({qtName});
  R.Resolve("www.zone.test");
  ASSERT_NE(First<TNAMERecord>(R), nullptr);
  EXPECT_EQ(First<TNAMERecord>(R)->HostName(), "host.zone.test");

  R.SetQueryType({qtTXT});
  R.Resolve("txt.zone.test");
  ASSERT_NE(First<TTextRecord>(R), nullptr);
  // The zone holds two strings, "hello" and "world"; the record joins them into one entry.
  EXPECT_EQ(First<TTextRecord>(R)->Text()->Get(0), "helloworld");

  R.SetQueryType({qtHINFO});
  R.Resolve("info.zone.test");
  ASSERT_NE(First<THINFORecord>(R), nullptr);
  EXPECT_EQ(First<THINFORecord>(R)->CPU(), "x86");
  EXPECT_EQ(First<THINFORecord>(R)->OS(), "Linux");

  R.SetQueryType({qtMINFO});
  R.Resolve("list.zone.test");
  ASSERT_NE(First<TMINFORecord>(R), nullptr);
  EXPECT_EQ(First<TMINFORecord>(R)->ResponsiblePersonMailbox(), "rm.zone.test");
  EXPECT_EQ(First<TMINFORecord>(R)->ErrorMailbox(), "em.zone.test");

  // The three mailbox types are told apart by RecType, which must match the type that was asked.
  for (TQueryRecordTypes LType : {qtMB, qtMG, qtMR}) {
    R.SetQueryType({LType});
    R.Resolve(LType == qtMB ? "mb.zone.test" : LType == qtMG ? "mg.zone.test" : "mr.zone.test");
    ASSERT_EQ(R.QueryResult()->Count() > 0, true);
    EXPECT_EQ(R.QueryResult()->Items(0)->RecType(), LType);
  }

  R.SetQueryType({qtWKS});
  R.Resolve("wks.zone.test");
  ASSERT_NE(First<TWKSRecord>(R), nullptr);
  EXPECT_EQ(First<TWKSRecord>(R)->IPAddress(), "10.0.0.3");
  EXPECT_EQ(First<TWKSRecord>(R)->Protocol(), 6);
  // The port map has one bit per port, highest bit first. Port 25 is 3 * 8 + 1, so it is in byte 3
  // as 0x80 >> 1 = 0x40.
  EXPECT_EQ(First<TWKSRecord>(R)->GetABit(3), 0x40);  // port 25

  R.SetQueryType({qtService});
  R.Resolve("_sip._udp.zone.test");
  ASSERT_NE(First<TSRVRecord>(R), nullptr);
  // The owner _sip._udp.zone.test is split into service, protocol and domain, and the underscores
  // are dropped.
  EXPECT_EQ(First<TSRVRecord>(R)->Service(), "sip");
  EXPECT_EQ(First<TSRVRecord>(R)->Protocol(), "udp");
  EXPECT_EQ(First<TSRVRecord>(R)->Name(), "zone.test");
  EXPECT_EQ(First<TSRVRecord>(R)->Port(), 5060u);
  EXPECT_EQ(First<TSRVRecord>(R)->Target(), "host.zone.test");

  R.SetQueryType({qtNAPTR});
  R.Resolve("naptr.zone.test");
  ASSERT_NE(First<TNAPTRRecord>(R), nullptr);
  EXPECT_EQ(First<TNAPTRRecord>(R)->Order(), 100);
  EXPECT_EQ(First<TNAPTRRecord>(R)->RegExp(), "!^.*$!sip:info@zone.test!");

  CommonLookups(R);
}

TEST_F(ZnDNSInterop, ZoneTransfersFromNamed) {
  TZnDNSResolver R;
  if (!Named(R)) GTEST_SKIP() << "bind9 (named) is not installed or did not start: " << GPeers->FNamedError;

  R.SetQueryType({qtAXFR});
  R.Resolve("xfr.test");
  // SOA, NS, A, 3000 TXT, SOA: over 100 KB, so named sends several messages.
  ASSERT_EQ(R.QueryResult()->Count(), 3004);
  EXPECT_NE(dynamic_cast<TSOARecord*>(R.QueryResult()->Items(0)), nullptr);
  EXPECT_NE(dynamic_cast<TSOARecord*>(R.QueryResult()->Items(3003)), nullptr);
  EXPECT_LT(R.PlainTextResult().size(), 100000u);  // the last message only

  // For an incremental transfer this SOA tells the server which version the client already has.
  // Serial 7 is the one in the zone file.
  TZnRR_SOA LSOA;
  LSOA.SetOwnerName("xfr.test.");
  LSOA.SetMName("ns.xfr.test.");
  LSOA.SetRName("admin.xfr.test.");
  LSOA.SetSerial("7");
  R.SetQueryType({qtIXFR});
  R.Resolve("xfr.test", &LSOA);
  ASSERT_EQ(R.QueryResult()->Count(), 1);  // up to date: the SOA alone
  EXPECT_EQ(dynamic_cast<TSOARecord*>(R.QueryResult()->Items(0))->Serial(), 7u);

  LSOA.SetSerial("3");  // older, and named keeps no journal: the whole zone comes back
  R.Resolve("xfr.test", &LSOA);
  EXPECT_EQ(R.QueryResult()->Count(), 3004);
}

TEST_F(ZnDNSInterop, LookupsThroughUnbound) {
  TZnDNSResolver R;
  // unbound depends on named, so the message joins both outputs; the one that failed to start
  // supplies the text.
  if (!Unbound(R))
    GTEST_SKIP() << "unbound (with bind9 behind it) is not installed or did not start: " << GPeers->FNamedError
                 << GPeers->FUnboundError;
  CommonLookups(R);
}

TEST_F(ZnDNSInterop, ForwardsAPresetQuery) {
  TZnDNSResolver LClient;
  if (!Named(LClient)) GTEST_SKIP() << "bind9 (named) is not installed or did not start: " << GPeers->FNamedError;
  LClient.SetQueryType({qtMX});
  // CreateQuery builds the packet without sending it, which lets another resolver carry it.
  LClient.CreateQuery("zone.test", nullptr, 1);

  TZnDNSResolver LForwarder;
  // The result can be ignored, since the same check has just succeeded for LClient.
  Named(LForwarder);
  LForwarder.SetInternalQuery(LClient.InternalQuery());
  // With a preset query the name is not used, and the stored packet is sent as it is.
  LForwarder.Resolve("");
  ASSERT_FALSE(LForwarder.PlainTextResult().empty());
  // The reply carries the ID of the client's packet, so the forwarder did not put in one of its
  // own.
  EXPECT_EQ(LForwarder.PlainTextResult()[0], LClient.InternalQuery()[0]);
  EXPECT_EQ(LForwarder.PlainTextResult()[1], LClient.InternalQuery()[1]);

  const TZnBytes& LReply = LForwarder.PlainTextResult();
  // Hands the forwarded reply back to the resolver that built the query, which parses it without
  // comparing IDs.
  LClient.FillResultWithOutCheckId(std::string(LReply.begin(), LReply.end()));
  EXPECT_NE(First<TMXRecord>(LClient), nullptr);
}
