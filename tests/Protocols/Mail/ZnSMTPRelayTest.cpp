// The direct-delivery relay. Its settings are checked directly; its deliveries run inside a
// private network namespace made by the test (so port 53 and the 127.0.0.0/8 addresses are
// its own): dnsmasq serves the MX records of the test domains, and python3-aiosmtpd sinks
// listen on several loopback addresses with one port. Skipped when the namespace cannot be
// made or a peer is missing.

#include <Zarn/Protocols/Mail/ZnSMTPRelay.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/ZnLoopbackPeer.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using TLines = std::vector<std::string>;

TEST(ZnSMTPRelaySettingsTest, WritersAndAssign) {
  TZnSMTPRelay R;
  try {
    R.SetHost("mx.test");
    FAIL() << "no exception";
  } catch (const EZnDirectSMTPCannotAssignHost& E) {
    EXPECT_STREQ(E.what(), "Can not assign Host property, it is resolved by ZnDirectSMTP on the fly.");
  }
  EXPECT_EQ(R.Port(), 25);
  // TLS settings need a TLS handler.
  EXPECT_THROW(R.SSLOptions().SetSSLSupport(RequireSSL), EZnTLSClientSSLIOHandlerRequred);
  R.SetMailAgent("relay");
  R.SetDNSServer("127.0.0.1");
  R.SetPort(2525);
  TZnSMTPRelay S;
  S.Assign(&R);
  EXPECT_EQ(S.MailAgent(), "relay");
  EXPECT_EQ(S.DNSServer(), "127.0.0.1");
  EXPECT_EQ(S.Port(), 2525);

  if (!ZnTest::TLSSkipReason().empty()) return;
  auto LHandler = ZnTest::TrustingHandler();
  R.SetIOHandler(LHandler.get());
  R.SSLOptions().SetTryImplicitTLS(true);
  EXPECT_EQ(R.SSLOptions().SSLSupport(), SupportSSL);
  R.SSLOptions().SetSSLSupport(NoSSL);
  EXPECT_FALSE(R.SSLOptions().TryImplicitTLS());
  R.SSLOptions().SetSSLSupport(RequireSSL);
  R.SetUseEhlo(true);
  EXPECT_EQ(R.SSLOptions().SSLSupport(), RequireSSL);
  R.SetUseEhlo(false);
  EXPECT_EQ(R.SSLOptions().SSLSupport(), NoSSL);
  EXPECT_FALSE(R.PipeLine());
  R.SetIOHandler(nullptr);
}

TEST(ZnSMTPRelaySettingsTest, AddressWithoutDomainIsReported) {
  TZnSMTPRelay R;
  TZnMessage M;
  M.From()->SetText("s@x.test");
  M.Recipients().Add()->SetAddress("nodomain");
  std::vector<TZnSMTPRelayStatusAction> LActions;
  R.OnDirectSMTPStatus = [&](TObject*, TZnEMailAddressItem*, TZnSMTPRelayStatusAction A) { LActions.push_back(A); };
  R.Send(&M);
  ASSERT_EQ(R.StatusList().Count(), 1);
  EXPECT_EQ(R.StatusList()[0]->ExceptionMessage(), "Invalid Email Address nodomain");
  EXPECT_FALSE(R.StatusList()[0]->Sent());
  EXPECT_EQ(LActions, (std::vector<TZnSMTPRelayStatusAction>{dmWorkBegin, dmResolveMS, dmWorkEndWithException}));
}

namespace {

// argv: output folder, then address=behaviour pairs (ok, rcpt550, badquit). The first
// address picks the port; the others listen on the same one unless they name their own
// (address:port=behaviour). Prints "PORT <n>".
const char* const CSinksScript = R"PY(
import asyncio, json, os, sys
import threading
# The test holds our standard input: when it goes (even by a crash), so do we.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
from aiosmtpd.smtp import SMTP

out = sys.argv[1]
hosts = [a.split('=') for a in sys.argv[2:]]
count = [0]

class Handler:
    def __init__(self, addr, mode):
        self.addr, self.mode = addr, mode
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == 'rcpt550':
            return '550 5.1.1 no such user here'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        count[0] += 1
        rec = {'host': self.addr, 'to': envelope.rcpt_tos, 'size': len(envelope.original_content),
               'mailer': 'X-Mailer: relay test' in envelope.original_content.decode('latin-1')}
        tmp = os.path.join(out, 'tmp')
        with open(tmp, 'w') as f:
            json.dump(rec, f)
        os.rename(tmp, os.path.join(out, 'msg-%d.json' % count[0]))
        return '250 2.0.0 stored'
    async def handle_QUIT(self, server, session, envelope):
        return '500 5.5.0 odd goodbye' if self.mode == 'badquit' else '221 Bye'

async def main():
    loop = asyncio.get_running_loop()
    port = 0
    servers = []
    for addr, mode in hosts:
        if ':' in addr:
            addr, own = addr.split(':')
            servers.append(await loop.create_server(lambda a=addr, m=mode: SMTP(Handler(a, m), hostname=a), addr, int(own)))
            continue
        s = await loop.create_server(lambda a=addr, m=mode: SMTP(Handler(a, m), hostname=a), addr, port)
        port = s.sockets[0].getsockname()[1]
        servers.append(s)
    print('PORT %d' % port, flush=True)
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

struct TRelayEvent {
  TZnSMTPRelayStatusAction Action;
  std::string Address;
  std::string Host;
};

class ZnSMTPRelayTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const std::string LDnsmasq = ZnTest::FindProgram("dnsmasq");
    if (LDnsmasq.empty()) {
      FSkip = "dnsmasq (package dnsmasq-base) is not installed";
      return;
    }
    std::string LOut;
    if (ZnTest::RunProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}, LOut) != 0) {
      FSkip = "python3-aiosmtpd is not installed";
      return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
      FSkip = "a private network namespace is not permitted here";
      return;
    }
    if (ZnTest::RunProgram({ZnTest::FindProgram("ip"), "link", "set", "lo", "up"}, LOut) != 0) {
      FSkip = "cannot bring up loopback in the namespace: " + LOut;
      return;
    }
    FDir = new ZnTest::TZnTempDir();
    // one.test: 10 refuses connections, 15 refuses every recipient, 20 refuses connections,
    // 30 accepts. two.test: its only exchanger refuses every recipient. three.test has an
    // address but no MX. four.test: the preferred exchanger answers QUIT oddly. five.test:
    // an accepting exchanger. six.test: an exchanger on port 25 alone. seven.test: its
    // exchanger has a name that only the relay's DNS server knows.
    FDns = new ZnTest::TZnPeerProcess(
        {LDnsmasq, "--no-daemon", "--conf-file=/dev/null", "--user=root", "--group=root", "--port=53",
         "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts", "--no-negcache",
         "--log-facility=-", "--pid-file=" + FDir->File("dnsmasq.pid"), "--mx-host=one.test,127.0.0.2,20",
         "--mx-host=one.test,127.0.0.3,10", "--mx-host=one.test,127.0.0.4,30", "--mx-host=one.test,127.0.0.5,15",
         "--mx-host=two.test,127.0.0.6,10", "--host-record=three.test,127.0.0.9", "--local=/three.test/",
         "--mx-host=four.test,127.0.0.7,5", "--mx-host=four.test,127.0.0.8,10", "--mx-host=five.test,127.0.0.8,5",
         "--mx-host=six.test,127.0.0.10,5", "--mx-host=seven.test,mx.seven.test,5",
         "--host-record=mx.seven.test,127.0.0.11", "--local=/seven.test/"},
        FDir->Path());
    if (!FDns->WaitForOutput("started", 20000)) {
      FSkip = "dnsmasq did not start: " + FDns->Output();
      return;
    }
    {
      std::ofstream LFile(FDir->File("sinks.py"));
      LFile << CSinksScript;
    }
    FSinks = new ZnTest::TZnPeerProcess({"/usr/bin/python3", FDir->File("sinks.py"), FDir->Path(), "127.0.0.4=ok",
                                         "127.0.0.5=rcpt550", "127.0.0.6=rcpt550", "127.0.0.7=badquit",
                                         "127.0.0.8=ok", "127.0.0.10:25=ok", "127.0.0.11=ok"},
                                        FDir->Path());
    if (!FSinks->WaitForOutput("PORT ", 20000)) {
      FSkip = "aiosmtpd did not start: " + FSinks->Output();
      return;
    }
    std::istringstream LIn(FSinks->Output().substr(FSinks->Output().find("PORT ") + 5));
    LIn >> FPort;
  }
  static void TearDownTestSuite() {
    delete FSinks;
    FSinks = nullptr;
    delete FDns;
    FDns = nullptr;
    delete FDir;
    FDir = nullptr;
  }
  void SetUp() override {
    if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    Relay.SetDNSServer("127.0.0.1");
    Relay.SetPort(FPort);
    Relay.SetReadTimeout(20000);
    Relay.SetHeloName("relay.test");
    Relay.SetMailAgent("relay test");
    Relay.OnDirectSMTPStatus = [this](TObject*, TZnEMailAddressItem* A, TZnSMTPRelayStatusAction AAction) {
      Events.push_back({AAction, A->Address(), AAction == dmConnecting ? Relay.Host() : std::string()});
    };
    Msg.From()->SetText("sender@relay.test");
    Msg.SetSubject("relayed");
    Msg.Body().SetText("relayed body");
  }
  /// The hosts of the dmConnecting events, in order.
  TLines ConnectingHosts() const {
    TLines L;
    for (const auto& E : Events)
      if (E.Action == dmConnecting) L.push_back(E.Host);
    return L;
  }
  std::vector<TZnSMTPRelayStatusAction> Actions() const {
    std::vector<TZnSMTPRelayStatusAction> L;
    for (const auto& E : Events) L.push_back(E.Action);
    return L;
  }
  /// Waits for the next delivery record; its "host" and the recipients, joined.
  std::string NextDelivery() {
    const std::string LFile = FDir->File("msg-" + std::to_string(++FRecords) + ".json");
    if (!ZnTest::WaitUntil([&] { return ::access(LFile.c_str(), F_OK) == 0; }, 20000)) return "none";
    std::string LOut;
    ZnTest::RunProgram({"/usr/bin/python3", "-c",
                        "import json,sys; r=json.load(open(sys.argv[1])); print(r['host'], ','.join(r['to']), r['mailer'])",
                        LFile},
                       LOut);
    while (!LOut.empty() && LOut.back() == '\n') LOut.pop_back();
    return LOut;
  }

  static inline std::string FSkip;
  static inline ZnTest::TZnTempDir* FDir = nullptr;
  static inline ZnTest::TZnPeerProcess* FDns = nullptr;
  static inline ZnTest::TZnPeerProcess* FSinks = nullptr;
  static inline int FPort = 0;
  static inline int FRecords = 0;

  TZnSMTPRelay Relay;
  TZnMessage Msg;
  std::vector<TRelayEvent> Events;
};

}  // namespace

TEST_F(ZnSMTPRelayTest, ExchangersInPreferenceOrderUntilOneAccepts) {
  Msg.Recipients().SetEMailAddresses("a@one.test");
  Relay.Send(&Msg);
  // 10 refused, 15 refused the recipient (the next gets the whole message), 20 refused, 30.
  EXPECT_EQ(ConnectingHosts(), (TLines{"127.0.0.3", "127.0.0.5", "127.0.0.2", "127.0.0.4"}));
  EXPECT_EQ(NextDelivery(), "127.0.0.4 a@one.test True");
  ASSERT_EQ(Relay.StatusList().Count(), 1);
  EXPECT_TRUE(Relay.StatusList()[0]->Sent());
  EXPECT_EQ(Relay.StatusList()[0]->EmailAddress(), "a@one.test");
  EXPECT_EQ(Relay.MXServerList().Count(), 4);
  EXPECT_FALSE(Relay.Connected());
}

TEST_F(ZnSMTPRelayTest, DomainsInTurnAndTheirFailures) {
  // Two domains, a copy recipient of the first, a domain refused at its last exchanger, one
  // without MX records, one whose exchanger answers QUIT oddly and then one that accepts.
  Msg.Recipients().SetEMailAddresses("x@four.test, y@two.test, z@three.test, w@five.test");
  Msg.CCList().SetEMailAddresses("x2@FOUR.test");
  Relay.Send(&Msg);
  EXPECT_EQ(NextDelivery(), "127.0.0.7 x@four.test,x2@FOUR.test True");
  EXPECT_EQ(NextDelivery(), "127.0.0.8 w@five.test True");
  ASSERT_EQ(Relay.StatusList().Count(), 4);
  const auto* LFour = Relay.StatusList()[0];
  EXPECT_TRUE(LFour->Sent());
  EXPECT_EQ(LFour->EmailAddress(), "x@four.test");
  const auto* LTwo = Relay.StatusList()[1];
  EXPECT_FALSE(LTwo->Sent());
  EXPECT_EQ(LTwo->EmailAddress(), "y@two.test");
  EXPECT_EQ(LTwo->ReplyCode(), 550);
  EXPECT_EQ(LTwo->EnhancedCode().ReplyAsStr(), "5.1.1");
  const auto* LThree = Relay.StatusList()[2];
  EXPECT_FALSE(LThree->Sent());
  EXPECT_EQ(LThree->ExceptionMessage(), "No MX records for the domain three.test");
  EXPECT_TRUE(Relay.StatusList()[3]->Sent());
  // four.test: the preferred exchanger takes it; three.test: no connection.
  EXPECT_EQ(ConnectingHosts(), (TLines{"127.0.0.7", "127.0.0.6", "127.0.0.8"}));
  // Every event of a domain carries its first address.
  for (const auto& E : Events) {
    if (E.Address == "x2@FOUR.test") ADD_FAILURE() << "event for the copy recipient";
  }
}

TEST_F(ZnSMTPRelayTest, EventsOfASuccess) {
  Msg.Recipients().SetEMailAddresses("v@five.test");
  Relay.Send(&Msg);
  EXPECT_EQ(NextDelivery(), "127.0.0.8 v@five.test True");
  EXPECT_EQ(Actions(), (std::vector<TZnSMTPRelayStatusAction>{dmWorkBegin, dmResolveMS, dmConnecting, dmConnected,
                                                              dmSending, dmWorkEndOK}));
}

TEST_F(ZnSMTPRelayTest, RefusedImplicitTLSFallsBackToThePlainPort) {
  if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
  auto LHandler = ZnTest::TrustingHandler();
  LHandler->SetReadTimeout(20000);
  Relay.SetIOHandler(LHandler.get());
  Relay.SetPort(25);
  Relay.SSLOptions().SetTryImplicitTLS(true);
  EXPECT_EQ(Relay.SSLOptions().SSLSupport(), SupportSSL);
  Msg.Recipients().SetEMailAddresses("u@six.test");
  // Port 465 of the exchanger refuses; the plain attempt goes to 25 (which offers no
  // STARTTLS, so the message goes in plain text, as SupportSSL allows).
  Relay.Send(&Msg);
  EXPECT_EQ(NextDelivery(), "127.0.0.10 u@six.test True");
  ASSERT_EQ(Relay.StatusList().Count(), 1);
  EXPECT_TRUE(Relay.StatusList()[0]->Sent());
  Relay.SetIOHandler(nullptr);
}

TEST_F(ZnSMTPRelayTest, QuickSendOnPort25) {
  // The namespace's exchanger on port 25 stands in for a submission server.
  TZnSMTP::QuickSend("127.0.0.10", "quick", "q@six.test", "s@relay.test", "quick text");
  EXPECT_EQ(NextDelivery(), "127.0.0.10 q@six.test False");
}

TEST_F(ZnSMTPRelayTest, ExchangerNamesAreResolvedThroughTheDNSServer) {
  // No other resolver knows mx.seven.test: its address comes from the relay's DNS server.
  Msg.Recipients().SetEMailAddresses("n@seven.test");
  Relay.Send(&Msg);
  EXPECT_EQ(Relay.MXServerList().Get(0), "mx.seven.test");
  EXPECT_EQ(ConnectingHosts(), (TLines{"127.0.0.11"}));
  EXPECT_EQ(NextDelivery(), "127.0.0.11 n@seven.test True");
  ASSERT_EQ(Relay.StatusList().Count(), 1);
  EXPECT_TRUE(Relay.StatusList()[0]->Sent()) << Relay.StatusList()[0]->ExceptionMessage();
}
