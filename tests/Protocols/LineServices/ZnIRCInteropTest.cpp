// Our IRC client against ngIRCd started on loopback with a private configuration: a
// connection password, channels with topics and names, messages relayed between two of our
// clients, PING/PONG both ways, CTCP VERSION answered, and the same registration over TLS
// with the server's certificate verified against the test CA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/LineServices/ZnIRC.h>

#include "Core/ZnLoopbackPeer.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

constexpr const char* ServerPassword = "srv-pass";

// ngIRCd in the foreground on two free loopback ports (plain and TLS).
class TNgircd {
public:
  bool Start(std::string& VWhy) {
    const std::string LProgram = FindProgram("ngircd");
    if (LProgram.empty()) {
      VWhy = "package ngircd is not installed";
      return false;
    }
    VWhy = TLSSkipReason();
    if (!VWhy.empty()) return false;
    // ngIRCd drops to nobody: its certificate and key must be readable there.
    for (const char* LName : {"server.pem", "server.key"}) {
      std::ifstream LIn(Pki(LName));
      std::ofstream LOut(FDir.File(LName));
      LOut << LIn.rdbuf();
      LOut.close();
      chmod(FDir.File(LName).c_str(), 0644);
    }
    for (int LTry = 0; LTry < 5; ++LTry) {
      Port = ClosedPort();
      TLSPort = ClosedPort();
      if (Port == TLSPort) continue;
      std::ofstream LConf(FDir.File("ngircd.conf"));
      LConf << "[Global]\nName = irc.zarn.test\nInfo = Zarn test server\nPassword = " << ServerPassword
            << "\nPorts = " << Port << "\nListen = 127.0.0.1\nMotdPhrase = Hello Zarn\n"
            << "PidFile = " << FDir.File("ngircd.pid") << "\nServerUID = 65534\nServerGID = 65534\n"
            << "[Limits]\nPingTimeout = 5\nPongTimeout = 20\n"
            << "[Options]\nIdent = no\nPAM = no\nDNS = no\n"
            << "[SSL]\nCertFile = " << FDir.File("server.pem") << "\nKeyFile = " << FDir.File("server.key")
            << "\nPorts = " << TLSPort << "\n";
      LConf.close();
      FProcess = std::make_unique<TZnPeerProcess>(
          std::vector<std::string>{LProgram, "-n", "-f", FDir.File("ngircd.conf")}, FDir.Path());
      if (FProcess->WaitForOutput("ready", 30000)) return true;
      VWhy = FProcess->Output();
      FProcess.reset();
    }
    return false;
  }

  int Port = 0;
  int TLSPort = 0;

private:
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
};

// One of our clients with what its events saw.
struct TObservedClient {
  explicit TObservedClient(const std::string& ANick) {
    Client.SetNickname(ANick);
    Client.SetUsername(ANick);
    Client.SetRealName("Zarn Test " + ANick);
    Client.SetPassword(ServerPassword);
    Client.SetHost("127.0.0.1");
    Client.Replies().SetVersion("ZarnIRC 1.0 test");
    Client.OnServerWelcome = [this](TZnContext*, TStrings*) { Welcome = true; };
    Client.OnPingPong = [this](TZnContext*) { ++Pings; };
    Client.OnTopic = [this](TZnContext*, const std::string&, const std::string&, const std::string& C,
                            const std::string& T) { Add("topic|" + C + "|" + T); };
    Client.OnNicknamesListReceived = [this](TZnContext*, const std::string& C, TStrings* L) {
      std::string LText;
      for (int I = 0; I < L->Count(); ++I) LText += L->Get(I) + "/";
      Add("names|" + C + "|" + LText);
    };
    Client.OnPrivateMessage = [this](TZnContext*, const std::string& F, const std::string&, const std::string& T,
                                     const std::string& M) { Add("msg|" + F + "|" + T + "|" + M); };
    Client.OnCTCPReply = [this](TZnContext*, const std::string& F, const std::string&, const std::string&,
                                const std::string&, const std::string& C, const std::string& P) {
      Add("ctcpreply|" + F + "|" + C + "|" + P);
    };
    Client.OnServerError = [this](TZnContext*, int32_t E, const std::string& M) {
      Add("error|" + std::to_string(E) + "|" + M);
    };
    Client.OnRaw = [this](TZnContext*, bool AIn, const std::string& M) {
      if (AIn && M.rfind("PONG ", 0) == 0) Add("pong");
    };
  }
  void Add(const std::string& AEntry) {
    std::lock_guard<std::mutex> LLock(Lock);
    Seen.push_back(AEntry);
  }
  bool Saw(const std::string& APrefix) {
    return WaitUntil(
        [&] {
          std::lock_guard<std::mutex> LLock(Lock);
          for (const std::string& L : Seen)
            if (L.rfind(APrefix, 0) == 0) return true;
          return false;
        },
        15000);
  }
  std::string All() {
    std::lock_guard<std::mutex> LLock(Lock);
    std::string LText;
    for (const std::string& L : Seen) LText += L + "\n";
    return LText;
  }

  TZnIRC Client;
  std::atomic<bool> Welcome{false};
  std::atomic<int> Pings{0};
  std::mutex Lock;
  std::vector<std::string> Seen;
};

class IRCInterop : public ::testing::Test {
protected:
  void SetUp() override {
    std::string LWhy;
    if (!FServer.Start(LWhy)) GTEST_SKIP() << "ngircd: " << LWhy;
  }
  TNgircd FServer;
};

TEST_F(IRCInterop, TwoClientsChatThroughNgircd) {
  TObservedClient LAmy("zamy");
  TObservedClient LBob("zbob");
  LAmy.Client.SetPort(FServer.Port);
  LBob.Client.SetPort(FServer.Port);
  LAmy.Client.Connect();
  LBob.Client.Connect();
  ASSERT_TRUE(WaitUntil([&] { return LAmy.Welcome && LBob.Welcome; }, 15000));

  LAmy.Client.Join("#zarn");
  ASSERT_TRUE(LAmy.Saw("names|#zarn|")) << LAmy.All();
  LAmy.Client.SetChannelTopic("#zarn", "the zarn test channel");
  ASSERT_TRUE(LAmy.Saw("topic|#zarn|the zarn test channel")) << LAmy.All();
  LBob.Client.Join("#zarn");
  // Joining: the topic (332), then the names (353, 366).
  EXPECT_TRUE(LBob.Saw("topic|#zarn|the zarn test channel")) << LBob.All();
  ASSERT_TRUE(LBob.Saw("names|#zarn|")) << LBob.All();
  EXPECT_NE(LBob.All().find("zamy"), std::string::npos) << LBob.All();
  EXPECT_NE(LBob.All().find("zbob"), std::string::npos) << LBob.All();
  // The login's feature lines (005) came before the names: no server error from them.
  EXPECT_EQ(LBob.All().find("error|"), std::string::npos) << LBob.All();
  EXPECT_EQ(LAmy.All().find("error|"), std::string::npos) << LAmy.All();

  LAmy.Client.Say("#zarn", "hello there, whole   world");
  EXPECT_TRUE(LBob.Saw("msg|zamy|#zarn|hello there, whole   world")) << LBob.All();
  LBob.Client.Say("zamy", "a private word");
  EXPECT_TRUE(LAmy.Saw("msg|zbob|zamy|a private word")) << LAmy.All();

  // CTCP VERSION, answered by Amy's client on its own.
  LBob.Client.CTCPQuery("zamy", "VERSION", "");
  EXPECT_TRUE(LBob.Saw("ctcpreply|zamy|VERSION|ZarnIRC 1.0 test")) << LBob.All();

  // PING both ways: ours answered by the server, the server's (after PingTimeout) by us.
  LAmy.Client.Ping("irc.zarn.test");
  EXPECT_TRUE(LAmy.Saw("pong")) << LAmy.All();
  EXPECT_TRUE(WaitUntil([&] { return LAmy.Pings > 0; }, 15000));

  LBob.Client.Disconnect("bye now");
  LAmy.Client.Disconnect("bye too");
}

// A nick in use (433): the program takes the alternative, and Nickname follows what the
// server welcomed; a NICK change of our own, once the server confirms it, too.
TEST_F(IRCInterop, NicknameFollowsTheServer) {
  TObservedClient LFirst("zarnA");
  LFirst.Client.SetPort(FServer.Port);
  LFirst.Client.Connect();
  ASSERT_TRUE(WaitUntil([&] { return LFirst.Welcome.load(); }, 15000));
  TObservedClient LSecond("zarnA");
  LSecond.Client.SetAltNickname("zarnA_");
  std::atomic<int> LRefused{0};
  LSecond.Client.OnNicknameError = [&](TZnContext*, int32_t ACode) {
    if (ACode == 433 && LRefused++ == 0) LSecond.Client.SetNickname(LSecond.Client.AltNickname());
  };
  LSecond.Client.SetPort(FServer.Port);
  LSecond.Client.Connect();
  ASSERT_TRUE(WaitUntil([&] { return LSecond.Welcome.load(); }, 15000));
  EXPECT_EQ(LRefused.load(), 1);
  EXPECT_EQ(LSecond.Client.Nickname(), "zarnA_");
  // Asking for a change keeps the nick until the server confirms it.
  LSecond.Client.SetNickname("zarnB");
  EXPECT_TRUE(WaitUntil([&] { return LSecond.Client.Nickname() == "zarnB"; }, 15000));
  // Another client's change is not ours.
  LSecond.Client.Join("#nicks");
  LFirst.Client.Join("#nicks");
  ASSERT_TRUE(LFirst.Saw("names|#nicks|")) << LFirst.All();
  LFirst.Client.SetNickname("zarnC");
  EXPECT_TRUE(WaitUntil([&] { return LFirst.Client.Nickname() == "zarnC"; }, 15000));
  EXPECT_EQ(LSecond.Client.Nickname(), "zarnB");
  LSecond.Client.Disconnect("bye");
  LFirst.Client.Disconnect("bye");
}

TEST_F(IRCInterop, RegistersOverTLSWithTheCertificateVerified) {
  TObservedClient LAmy("ztls");
  auto LHandler = TrustingHandler();
  LAmy.Client.SetIOHandler(LHandler.get());
  EXPECT_EQ(LAmy.Client.Port(), 994);
  LAmy.Client.SetPort(FServer.TLSPort);
  LAmy.Client.Connect();
  EXPECT_TRUE(WaitUntil([&] { return LAmy.Welcome.load(); }, 15000));
  LAmy.Client.Join("#tls");
  EXPECT_TRUE(LAmy.Saw("names|#tls|")) << LAmy.All();
  LAmy.Client.Disconnect("done");
  LAmy.Client.SetIOHandler(nullptr);

  // A certificate from a CA we do not trust ends the connect.
  TZnIRC LOther;
  auto LRogue = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LRogue->SSLOptions()->SetRootCertFile(Pki("rogue.pem"));
  LOther.SetIOHandler(LRogue.get());
  LOther.SetNickname("zrogue");
  LOther.SetHost("127.0.0.1");
  LOther.SetPort(FServer.TLSPort);
  EXPECT_THROW(LOther.Connect(), EZnException);
  LOther.SetIOHandler(nullptr);
}

}  // namespace
