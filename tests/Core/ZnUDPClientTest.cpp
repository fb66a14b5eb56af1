// The UDP client on loopback: a connected socket and its events, what a change of the peer
// does, the proxy relay's rules, and real peers: socat echoing datagrams, and dante-server
// relaying them through a SOCKS 5 UDP association.

#include <Zarn/Core/ZnUDPClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnSocks.h>
#include "Core/ZnUDPPeer.h"
#include <Zarn/Core/ZnUDPServer.h>

using namespace Zarn;

namespace {

std::string Text(const TZnBytes& AData) { return std::string(AData.begin(), AData.end()); }

// A loopback server answering "echo:<datagram>" in its listener thread, noting each
// sender's port.
struct TEchoServer {
  // The binding, the event mode and the handler are all in place before activation, since
  // datagrams may arrive from then on. No port is set here; Port() reads the one in use from the
  // binding after activation.
  TEchoServer() {
    FServer.Bindings()->Add()->SetIP("127.0.0.1");
    // Events run in the listener thread, so a test can block in a receive on the main thread and
    // still be answered.
    FServer.SetThreadedEvent(true);
    FServer.OnUDPRead = [this](TObject*, const TZnBytes& AData, TZnSocketHandle* ABinding) {
      {
        // The port is noted before the answer is sent, so a client that holds its answer finds its
        // own port in LastSenderPort. The lock covers only the list, not the sending.
        std::lock_guard LGuard(FLock);
        FSenderPorts.push_back(ABinding->PeerPort());
      }
      const std::string LReply = "echo:" + Text(AData);
      ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), TZnBytes(LReply.begin(), LReply.end()), Zn_IPv4);
    };
    FServer.SetActive(true);
  }
  int32_t Port() const { return FServer.Bindings()->Items(0)->Port(); }
  // Returns 0 while no datagram has come, which no real sender's port equals.
  int32_t LastSenderPort() {
    std::lock_guard LGuard(FLock);
    return FSenderPorts.empty() ? 0 : FSenderPorts.back();
  }

  std::mutex FLock;
  std::vector<int32_t> FSenderPorts;
  TZnUDPServer FServer;  // last: it goes first, before what its events touch
};

TEST(ZnUDPClient, ConnectedClientTalksToItsPeerAndReportsItsState) {
  TEchoServer LEcho;
  TZnUDPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LEcho.Port());
  // Events and status changes go into one log, so the final comparison checks their order relative
  // to each other as well as their presence.
  std::vector<std::string> LLog;
  LClient.OnConnected = [&](TObject*) { LLog.push_back("connected"); };
  LClient.OnDisconnected = [&](TObject*) { LLog.push_back("disconnected"); };
  LClient.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string&) { LLog.push_back(std::to_string(AStatus)); };

  LClient.Connect();
  ASSERT_TRUE(LClient.Connected());
  EXPECT_EQ(LClient.Binding()->PeerPort(), LEcho.Port());
  LClient.Send("one");
  TZnBytes LBuffer(64);
  // The result is the number of bytes received; the buffer keeps its 64 bytes, so only the first
  // LCount are compared.
  const int32_t LCount = LClient.ReceiveBuffer(LBuffer, 5000);
  EXPECT_EQ(BytesToString(LBuffer, 0, LCount), "echo:one");
  // Without a proxy the server sees the client's own port; the relay test below expects the
  // opposite.
  EXPECT_EQ(LEcho.LastSenderPort(), LClient.Binding()->Port());

  LClient.Disconnect();
  EXPECT_FALSE(LClient.Connected());
  EXPECT_EQ(LLog, (std::vector<std::string>{std::to_string(hsConnected), "connected", std::to_string(hsDisconnecting),
                                            "disconnected", std::to_string(hsDisconnected)}));
}

TEST(ZnUDPClient, ADatagramLargerThanTheBufferRaises) {
  TZnUDPServer LEcho;  // answers "echo:<datagram>" for datagrams of up to 30 000 bytes
  LEcho.Bindings()->Add()->SetIP("127.0.0.1");
  // Large enough for the 20 000 byte datagram to pass the server whole, so that only the client's
  // buffer can be too small.
  LEcho.SetBufferSize(30000);
  LEcho.SetThreadedEvent(true);
  LEcho.OnUDPRead = [](TObject*, const TZnBytes& AData, TZnSocketHandle* ABinding) {
    const std::string LReply = "echo:" + Text(AData);
    ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), TZnBytes(LReply.begin(), LReply.end()), Zn_IPv4);
  };
  LEcho.SetActive(true);
  TZnUDPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LEcho.Bindings()->Items(0)->Port());
  // Applies to the receives below that are given no time-out of their own.
  LClient.SetReceiveTimeout(5000);
  LClient.Connect();
  // "echo:" and 20 000 bytes against the client's default buffer, then against one of 64.
  LClient.Send(std::string(20000, 'x'));
  EXPECT_THROW(LClient.ReceiveString(), EZnPackageSizeTooBig);
  LClient.Send(std::string(60, 'x'));
  // With the prefix of 5 bytes, 60 sent bytes come back as 65, one too many for this buffer, while
  // 59 come back as 64 and fill it exactly.
  TZnBytes LBuffer(64);
  EXPECT_THROW(LClient.ReceiveBuffer(LBuffer), EZnPackageSizeTooBig);
  // The cut datagram is gone; the next one comes whole.
  LClient.Send(std::string(59, 'x'));
  const int32_t LCount = LClient.ReceiveBuffer(LBuffer);
  EXPECT_EQ(BytesToString(LBuffer, 0, LCount), "echo:" + std::string(59, 'x'));
}

TEST(ZnUDPClient, ChangingThePeerDisconnects) {
  struct TCase {
    const char* FName;
    std::function<void(TZnUDPClient&)> FChange;
    bool FDisconnects;
  };
  const std::vector<TCase> LCases = {
      {"same host", [](TZnUDPClient& C) { C.SetHost("127.0.0.1"); }, false},
      {"same port", [](TZnUDPClient& C) { C.SetPort(9); }, false},
      {"same IP version", [](TZnUDPClient& C) { C.SetIPVersion(Zn_IPv4); }, false},
      {"other host", [](TZnUDPClient& C) { C.SetHost("127.0.0.2"); }, true},
      {"host in other case", [](TZnUDPClient& C) { C.SetHost("LOCALHOST"); }, true},
      {"other port", [](TZnUDPClient& C) { C.SetPort(10); }, true},
      {"other IP version", [](TZnUDPClient& C) { C.SetIPVersion(Zn_IPv6); }, true},
  };
  for (const TCase& LCase : LCases) {
    TZnUDPClient LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(9);
    int LDisconnects = 0;
    LClient.OnDisconnected = [&](TObject*) { ++LDisconnects; };
    // Nothing has to listen on port 9: connecting a UDP socket only fixes its peer and sends no
    // datagram.
    LClient.Connect();
    LCase.FChange(LClient);
    EXPECT_EQ(!LClient.Connected(), LCase.FDisconnects) << LCase.FName;
    // The event must fire exactly once when the change disconnects, and not at all when it does
    // not.
    EXPECT_EQ(LDisconnects, LCase.FDisconnects ? 1 : 0) << LCase.FName;
  }
}

TEST(ZnUDPClient, RelayOperationsNeedAnOpenRelay) {
  TZnUDPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(9);
  // Choosing a SOCKS version is what turns the client's private proxy on. Connect is not called,
  // so the relay stays closed and each send and receive below has to raise.
  static_cast<TZnSocksInfo*>(LClient.TransparentProxy())->SetVersion(svSocks5);
  ASSERT_TRUE(LClient.UseProxy());
  TZnBytes LBuffer(16);
  EXPECT_THROW(LClient.Send("x"), EZnMustUseOpenProxy);
  EXPECT_THROW(LClient.SendBuffer("127.0.0.1", 9, LBuffer), EZnMustUseOpenProxy);
  EXPECT_THROW(LClient.ReceiveBuffer(LBuffer, 10), EZnMustUseOpenProxy);
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  EXPECT_THROW(LClient.ReceiveBuffer(LBuffer, LPeerIP, LPeerPort, 10), EZnMustUseOpenProxy);
}

TEST(ZnUDPClient, TransparentProxyIsReferencedWhenOwnedAndCopiedOtherwise) {
  TZnUDPClient LClient;
  EXPECT_FALSE(LClient.UseProxy()) << "the private proxy starts disabled";

  // Serves only as the owner of the proxy; having an owner is what decides between reference and
  // copy.
  TComponent LForm;
  auto* LOwned = new TZnSocksInfo(&LForm);
  LClient.SetTransparentProxy(LOwned);
  EXPECT_EQ(LClient.TransparentProxy(), LOwned);
  // The client still refers to this proxy, so it has to drop the pointer here or the next line
  // would read freed memory.
  delete LOwned;
  EXPECT_NE(LClient.TransparentProxy(), nullptr) << "a destroyed proxy is forgotten, a private one made";
  EXPECT_FALSE(LClient.UseProxy());

  TZnSocksInfo LLoose;
  LLoose.SetHost("proxy.example");
  LLoose.SetVersion(svSocks5);
  LClient.SetTransparentProxy(&LLoose);
  // A proxy without an owner is copied, so the client keeps the host and version but does not
  // depend on how long LLoose lives.
  ASSERT_NE(LClient.TransparentProxy(), &LLoose);
  EXPECT_EQ(LClient.TransparentProxy()->Host(), "proxy.example");
  EXPECT_TRUE(LClient.UseProxy());
}

// socat echoing on a loopback port: what the client sends comes back to it.
TEST(ZnUDPClient, TalksToSocat) {
  constexpr const char* Socat = "/usr/bin/socat";
  if (!std::filesystem::exists(Socat)) GTEST_SKIP() << "socat is not installed (" << Socat << ")";
  const int LPort = ZnTest::FreeLoopbackPort();
  // PIPE makes socat write back what it reads, and -T 5 ends it after five seconds without
  // traffic.
  ZnTest::TPeerProcess LSocat({Socat, "-T", "5", "UDP4-LISTEN:" + std::to_string(LPort) + ",bind=127.0.0.1", "PIPE"});
  ASSERT_TRUE(LSocat.Started());
  TZnUDPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  // socat binds its port at some moment after it starts; datagrams before that are lost.
  std::string LReply, LPeerIP;
  int32_t LPeerPort = 0;
  // Up to 50 tries of 100 ms each give socat about five seconds to bind. A try without an answer
  // leaves LReply empty, and the first answer ends the loop.
  for (int I = 0; I < 50 && LReply.empty(); ++I) {
    LClient.Send("to socat");
    LReply = LClient.ReceiveString(LPeerIP, LPeerPort, 100);
  }
  EXPECT_EQ(LReply, "to socat");
  EXPECT_EQ(LPeerIP, "127.0.0.1");
  EXPECT_EQ(LPeerPort, LPort);
}

// dante-server on loopback with a private configuration, relaying UDP for loopback clients.
class ZnUDPClientDante : public ::testing::Test {
protected:
  static constexpr const char* Danted = "/usr/sbin/danted";

  void SetUp() override {
    // A skip here leaves FConfig empty and FDante null; TearDown still runs and has to cope with
    // both.
    if (!std::filesystem::exists(Danted)) GTEST_SKIP() << "dante-server is not installed (" << Danted << ")";
    // The client reaches a SOCKS server over TCP and only the relayed datagrams use UDP, so a free
    // TCP port is needed.
    FPort = ZnTest::FreeLoopbackPort(SOCK_STREAM);
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file.
    FConfig = std::filesystem::temp_directory_path() / ("zn-udp-danted-" + std::to_string(getpid()) + ".conf");
    const char* LUser = geteuid() == 0 ? "root" : getenv("USER");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before danted is started to read it.
    std::ofstream(FConfig) << "logoutput: stderr\n"
                           << "internal: 127.0.0.1 port = " << FPort << "\n"
                           << "external: 127.0.0.1\n"
                           << "socksmethod: none\n"
                           << "clientmethod: none\n"
                           << "user.privileged: " << LUser << "\n"
                           << "user.unprivileged: " << (geteuid() == 0 ? "nobody" : LUser) << "\n"
                           << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: udpassociate udpreply }\n";
    FDante = std::make_unique<ZnTest::TPeerProcess>(
        std::vector<std::string>{Danted, "-f", FConfig.string(), "-p", FConfig.string() + ".pid"});
    ASSERT_TRUE(FDante->Started());
  }
  void TearDown() override {
    // Ends and reaps danted first, so its configuration and pid file are removed only when it no
    // longer uses them.
    FDante.reset();
    if (!FConfig.empty()) {
      std::filesystem::remove(FConfig);
      std::filesystem::remove(FConfig.string() + ".pid");
    }
  }

  int FPort = 0;
  std::filesystem::path FConfig;
  std::unique_ptr<ZnTest::TPeerProcess> FDante;
};

// The datagram reaches the echo server from dante's relay, not from the client's socket,
// and the answer comes back through the relay with the echo server as its sender.
TEST_F(ZnUDPClientDante, RelaysDatagramsThroughSocks5) {
  TEchoServer LEcho;
  TZnSocksInfo LSocks;
  LSocks.SetHost("127.0.0.1");
  LSocks.SetPort(FPort);
  LSocks.SetVersion(svSocks5);
  TZnUDPClient LClient;
  // LSocks has no owner and is therefore copied, so it must be fully set up before this call.
  LClient.SetTransparentProxy(&LSocks);
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LEcho.Port());

  // dante listens at some moment after it starts, which on a loaded machine takes seconds.
  const bool LOpened = ZnTest::WaitUntil(
      [&] {
        // Until danted listens, Connect raises; the failure is turned into another try after 20
        // ms, for at most 15 seconds.
        try {
          LClient.Connect();
          return true;
        } catch (const EZnException&) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        }
      },
      15000);
  ASSERT_TRUE(LOpened) << "danted did not accept the association";
  ASSERT_TRUE(LClient.Connected());

  LClient.Send("via socks");
  TZnBytes LBuffer(128);
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  const int32_t LCount = LClient.ReceiveBuffer(LBuffer, LPeerIP, LPeerPort, 5000);
  EXPECT_EQ(BytesToString(LBuffer, 0, LCount), "echo:via socks");
  EXPECT_EQ(LPeerIP, "127.0.0.1");
  EXPECT_EQ(LPeerPort, LEcho.Port());
  // Rules out the 0 that means no datagram came, which would otherwise satisfy the next check
  // without proving anything.
  EXPECT_NE(LEcho.LastSenderPort(), 0);
  EXPECT_NE(LEcho.LastSenderPort(), LClient.Binding()->Port()) << "the datagram did not go through the relay";

  LClient.Disconnect();
  EXPECT_FALSE(LClient.Connected());
}

}  // namespace
