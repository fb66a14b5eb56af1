#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>
#include <Zarn/Protocols/LineServices/ZnMappedPortUDP.h>
#include <Zarn/Protocols/LineServices/ZnMappedTelnet.h>
#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

// A raw client of the relay, closed when it goes.
class TClient {
public:
  explicit TClient(int APort) : Fd(ZnTest::ConnectTo(APort)) {}
  ~TClient() {
    if (Fd >= 0) close(Fd);
  }
  void Send(const std::string& AText) { ZnTest::WriteAll(Fd, AText); }
  std::string Line() {
    std::string L;
    return ZnTest::ReadLine(Fd, L) ? L : "<none>";
  }
  /// Lines until one equal to AWanted (the echo of what was typed comes first); "<none>" when
  /// it never came.
  std::string LineAfterEcho(const std::string& AWanted) {
    for (int I = 0; I < 5; ++I) {
      const std::string L = Line();
      if (L == AWanted || L == "<none>") return L;
    }
    return "<none>";
  }
  /// The next line that begins with APrefix, past the echo of what was typed; "<none>".
  std::string LineStartingWith(const std::string& APrefix) {
    for (int I = 0; I < 5; ++I) {
      const std::string L = Line();
      if (L.rfind(APrefix, 0) == 0 || L == "<none>") return L;
    }
    return "<none>";
  }
  std::string Bytes(size_t ACount) {
    std::string L;
    ZnTest::ReadBytes(Fd, L, ACount);
    return L;
  }
  bool SeesClose() {
    char C;
    for (;;) {
      pollfd LPoll{Fd, POLLIN, 0};
      if (poll(&LPoll, 1, 10000) <= 0) return false;
      const ssize_t N = recv(Fd, &C, 1, 0);
      if (N == 0) return true;
      if (N < 0) return errno == ECONNRESET;
    }
  }
  int Fd;
};

// A listening socket that only counts whether anyone connected.
class TCountingListener {
public:
  TCountingListener() {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    listen(FFd, 8);
    socklen_t LLen = sizeof LAddr;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    Port = ntohs(LAddr.sin_port);
  }
  ~TCountingListener() { close(FFd); }
  bool Connected() {
    pollfd LPoll{FFd, POLLIN, 0};
    return poll(&LPoll, 1, 0) > 0;
  }
  int Port = 0;

private:
  int FFd;
};

// Greets with "hello", then echoes lines until the peer closes.
void GreetAndEcho(int AFd) {
  ZnTest::WriteAll(AFd, "hello\r\n");
  std::string L;
  while (ZnTest::ReadLine(AFd, L)) ZnTest::WriteAll(AFd, "echo " + L + "\r\n");
}

template <class TServer>
int Start(TServer& AServer) {
  ZnTest::AddLoopbackBinding(AServer);
  AServer.SetActive(true);
  return ZnTest::PortOf(AServer);
}

// -- Target named in band --------------------------------------------------------------

// A context of the mapped Telnet port made without a connection, for the line reader.
class TLineContext : public TZnMappedTelnetThread {
public:
  explicit TLineContext(TZnMappedPortTCP* AServer) : TZnMappedTelnetThread(new TZnTCPConnection(), nullptr) {
    FServer = AServer;
    CreateOutboundClient();
  }
};

TEST(ZnMappedTelnetTest, ExtractHostAndPortFromLine) {
  struct TCase {
    std::string Line, Host;
    int32_t Port;
  };
  const TCase LCases[] = {
      {"host", "host", 23},
      {"host:99", "host", 99},
      {"host 99", "host", 99},
      {"host  99", "host", 23},  // two blanks: the port text is empty
      {"host:abc", "host", 23},
      {"", "", 23},
      {"host\t99", "host", 99},
      {std::string("host\0" "99", 7), "host", 99},
      {"host: 99", "host", 23},  // the blank after the colon ends the port text
      {"host:", "host", 23},
  };
  TZnMappedTelnet LServer;
  std::string LSeen;
  LServer.OnCheckHostPort = [&](TZnMappedPortContext*, const std::string& AHostPort, std::string&, std::string&) {
    LSeen = AHostPort;
  };
  for (const TCase& C : LCases) {
    TLineContext LContext(&LServer);
    LServer.ExtractHostAndPortFromLine(&LContext, C.Line);
    EXPECT_EQ(LContext.OutboundClient()->Host(), C.Host) << C.Line;
    EXPECT_EQ(LContext.OutboundClient()->Port(), C.Port) << C.Line;
    EXPECT_EQ(LSeen, C.Line);
  }
  // The handler may rewrite; unassigned, every target is refused.
  LServer.OnCheckHostPort = [](TZnMappedPortContext*, const std::string&, std::string& VHost, std::string& VPort) {
    VHost = "other";
    VPort = "7";
  };
  TLineContext LRewritten(&LServer);
  LServer.ExtractHostAndPortFromLine(&LRewritten, "host:99");
  EXPECT_EQ(LRewritten.OutboundClient()->Host(), "other");
  EXPECT_EQ(LRewritten.OutboundClient()->Port(), 7);
  LServer.OnCheckHostPort = nullptr;
  TLineContext LRefused(&LServer);
  EXPECT_THROW(LServer.ExtractHostAndPortFromLine(&LRefused, "host:99"), EZnException);
}

TEST(ZnMappedTelnetTest, SplitsPOP3User) {
  struct TCase {
    std::string Delimiter, Argument, User, HostPort;
  };
  const TCase LCases[] = {
      {"#", "john smith#mail.example:995", "john smith", "mail.example:995"},
      {"#", "john#  mail.example 110", "john", "mail.example 110"},
      {"#", "john", "john", ""},
      {"#", "a#b#c", "a", "b#c"},
      {"%AT%", "bob%at%host", "bob", "host"},  // the delimiter is found without regard to case
  };
  TZnMappedPOP3 LServer;
  EXPECT_EQ(LServer.DefaultPort(), 110);
  EXPECT_EQ(LServer.MappedPort(), 110);
  for (const TCase& C : LCases) {
    LServer.SetUserHostDelimiter(C.Delimiter);
    std::string LUser, LHostPort;
    LServer.SplitUserHost(C.Argument, LUser, LHostPort);
    EXPECT_EQ(LUser, C.User) << C.Argument;
    EXPECT_EQ(LHostPort, C.HostPort) << C.Argument;
  }
}

TEST(ZnMappedTelnetTest, RelaysToTheNamedTargetOnlyWhenAllowed) {
  TLoopbackPeer LTarget(GreetAndEcho);
  TCountingListener LUntouched;
  TZnMappedTelnet LServer;
  EXPECT_EQ(LServer.DefaultPort(), 23);
  LServer.SetAllowedConnectAttempts(1);
  const int LPort = Start(LServer);
  {
    // No handler: refused, counted as the one attempt, the target never sees a connection.
    TClient LClient(LPort);
    LClient.Send("127.0.0.1:" + std::to_string(LUntouched.Port) + "\r\n");
    EXPECT_EQ(LClient.LineAfterEcho("ERROR: [EZnException] Target not allowed"),
              "ERROR: [EZnException] Target not allowed");
    EXPECT_TRUE(LClient.SeesClose());
    EXPECT_FALSE(LUntouched.Connected());
  }
  LServer.SetActive(false);
  std::atomic<int> LConnects{0};
  LServer.OnCheckHostPort = [](TZnMappedPortContext*, const std::string&, std::string&, std::string&) {};
  LServer.OnOutboundConnect = [&](TZnContext*, const Exception* E) {
    if (!E) ++LConnects;
  };
  LServer.SetActive(true);
  const int LPort2 = ZnTest::PortOf(LServer);
  TClient LClient(LPort2);
  LClient.Send("127.0.0.1 " + std::to_string(LTarget.Port()) + "\r\n");
  EXPECT_EQ(LClient.LineAfterEcho("hello"), "hello");
  LClient.Send("ping\r\n");
  EXPECT_EQ(LClient.Line(), "echo ping");
  EXPECT_EQ(LConnects.load(), 1);
  LServer.SetActive(false);
}

TEST(ZnMappedTelnetTest, AllowedConnectAttempts) {
  struct TCase {
    int32_t Set, Stored, Tries;  // Tries: error lines before the close (0: still open after 3)
  };
  const TCase LCases[] = {{0, 0, 1}, {1, 1, 1}, {2, 2, 2}, {-1, -1, 0}, {-5, -1, 0}};
  const std::string LRefusing = "127.0.0.1:" + std::to_string(ZnTest::ClosedPort()) + "\r\n";
  for (const TCase& C : LCases) {
    TZnMappedTelnet LServer;
    LServer.SetAllowedConnectAttempts(C.Set);
    EXPECT_EQ(LServer.AllowedConnectAttempts(), C.Stored);
    LServer.OnCheckHostPort = [](TZnMappedPortContext*, const std::string&, std::string&, std::string&) {};
    TClient LClient(Start(LServer));
    const int LRounds = C.Tries == 0 ? 3 : C.Tries;
    for (int I = 0; I < LRounds; ++I) {
      LClient.Send(LRefusing);
      EXPECT_EQ(LClient.LineStartingWith("ERROR: [").rfind("ERROR: [EZnSocketError]", 0), 0u) << C.Set;
    }
    if (C.Tries == 0) {
      // Still prompting: an empty line is one more failed attempt, answered.
      LClient.Send("\r\n");
      EXPECT_EQ(LClient.LineStartingWith("ERROR: ["), "ERROR: [EZnException] Host is empty") << C.Set;
    } else {
      EXPECT_TRUE(LClient.SeesClose()) << C.Set;
    }
    LServer.SetActive(false);
  }
}

// A fake POP3 server: greets, answers USER with the name it got, then echoes.
void FakePOP3(int AFd) {
  ZnTest::WriteAll(AFd, "+OK fake server\r\n");
  std::string L;
  if (!ZnTest::ReadLine(AFd, L)) return;
  ZnTest::WriteAll(AFd, "+OK got [" + L + "]\r\n");
  while (ZnTest::ReadLine(AFd, L)) ZnTest::WriteAll(AFd, "echo " + L + "\r\n");
}

TEST(ZnMappedPOP3Test, RedirectsByUserName) {
  TLoopbackPeer LTarget(FakePOP3);
  TZnMappedPOP3 LServer;
  LServer.OnCheckHostPort = [](TZnMappedPortContext*, const std::string&, std::string&, std::string&) {};
  const int LPort = Start(LServer);
  {
    TClient LClient(LPort);
    EXPECT_EQ(LClient.Line(), "+OK POP3 proxy ready");
    LClient.Send("PASS secret\r\n");
    EXPECT_EQ(LClient.Line(), "-ERR command must be either USER or QUIT");
    LClient.Send("USER nobody\r\n");
    EXPECT_EQ(LClient.Line(), "-ERR [EZnException] Host is empty");
    LClient.Send("USER john smith#127.0.0.1:" + std::to_string(LTarget.Port()) + "\r\n");
    // The server's greeting is not shown; its answer to USER is.
    EXPECT_EQ(LClient.Line(), "+OK got [USER john smith]");
    LClient.Send("STAT\r\n");
    EXPECT_EQ(LClient.Line(), "echo STAT");
  }
  {
    TClient LClient(LPort);
    EXPECT_EQ(LClient.Line(), "+OK POP3 proxy ready");
    LClient.Send("qUiT\r\n");
    EXPECT_EQ(LClient.Line(), "+OK POP3 proxy signing off");
    EXPECT_TRUE(LClient.SeesClose());
  }
  LServer.OnCheckHostPort = nullptr;
  {
    TClient LClient(LPort);
    EXPECT_EQ(LClient.Line(), "+OK POP3 proxy ready");
    LClient.Send("USER john#127.0.0.1:" + std::to_string(LTarget.Port()) + "\r\n");
    EXPECT_EQ(LClient.Line(), "-ERR [EZnException] Target not allowed");
  }
  LServer.SetActive(false);
}

// -- Fixed target ----------------------------------------------------------------------

class ZnMappedPortTCPTest : public ::testing::Test {
protected:
  void TearDown() override { Server.SetActive(false); }
  int StartTo(int ATargetPort) {
    Server.SetMappedHost("127.0.0.1");
    Server.SetMappedPort(ATargetPort);
    return Start(Server);
  }
  TZnMappedPortTCP Server;
};

TEST_F(ZnMappedPortTCPTest, EventsSeeAndRewriteTheRelayText) {
  TLoopbackPeer LTarget(GreetAndEcho);
  std::mutex LLock;
  std::vector<std::string> LEvents;
  auto LLog = [&](const std::string& AText) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LEvents.push_back(AText);
  };
  Server.OnBeforeConnect = [&](TZnContext*) { LLog("before"); };
  Server.OnConnect = [&](TZnContext*) { LLog("connect"); };
  Server.OnOutboundConnect = [&](TZnContext*, const Exception* E) { LLog(E ? "outbound failed" : "outbound"); };
  // Blocks may arrive joined: the handler edits whatever block it gets (a lone "drop" line
  // leaves an empty text, written as nothing).
  Server.OnExecute = [](TZnContext* AContext) {
    auto* LContext = static_cast<TZnMappedPortContext*>(AContext);
    std::string LText = LContext->RelayText();
    for (size_t P; (P = LText.find("drop\r\n")) != std::string::npos;) LText.erase(P, 6);
    for (size_t P; (P = LText.find("abc")) != std::string::npos;) LText.replace(P, 3, "XYZ");
    LContext->SetRelayText(LText);
  };
  Server.OnOutboundData = [](TZnContext* AContext) {
    auto* LContext = static_cast<TZnMappedPortContext*>(AContext);
    LContext->SetRelayText("> " + LContext->RelayText());
  };
  Server.OnOutboundDisconnect = [&](TZnContext*) { LLog("outbound disconnect"); };
  Server.OnDisconnect = [&](TZnContext*) { LLog("disconnect"); };
  const int LPort = StartTo(LTarget.Port());
  {
    TClient LClient(LPort);
    EXPECT_EQ(LClient.Line(), "> hello");
    LClient.Send("drop\r\n");
    LClient.Send("abc\r\n");
    EXPECT_EQ(LClient.Line(), "> echo XYZ");
  }
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    std::lock_guard<std::mutex> LGuard(LLock);
    return LEvents.size() >= 5;
  }, 10000));
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_EQ(LEvents, (std::vector<std::string>{"before", "connect", "outbound", "outbound disconnect", "disconnect"}));
}

TEST_F(ZnMappedPortTCPTest, BytesSentBeforeTheConnectArrive) {
  TLoopbackPeer LTarget([](int AFd) {
    std::string L;
    if (ZnTest::ReadLine(AFd, L)) ZnTest::WriteAll(AFd, "got " + L + "\r\n");
  });
  // The outbound connect waits until the client's bytes are there.
  Server.OnConnect = [](TZnContext* AContext) {
    pollfd LPoll{AContext->Binding()->Handle(), POLLIN, 0};
    poll(&LPoll, 1, 10000);
  };
  TClient LClient(StartTo(LTarget.Port()));
  LClient.Send("early\r\n");
  EXPECT_EQ(LClient.Line(), "got early");
}

TEST_F(ZnMappedPortTCPTest, HalfCloseStillDeliversTheAnswer) {
  // Reads the request to its end, then answers and closes.
  TLoopbackPeer LTarget([](int AFd) {
    std::string LRequest;
    char LBuffer[4096];
    for (;;) {
      pollfd LPoll{AFd, POLLIN, 0};
      if (poll(&LPoll, 1, 10000) <= 0) return;
      const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
      if (N <= 0) break;
      LRequest.append(LBuffer, size_t(N));
    }
    ZnTest::WriteAll(AFd, "reply to " + LRequest);
  });
  TClient LClient(StartTo(LTarget.Port()));
  LClient.Send("request");
  shutdown(LClient.Fd, SHUT_WR);
  EXPECT_EQ(LClient.Bytes(16), "reply to request");
  EXPECT_TRUE(LClient.SeesClose());
}

TEST_F(ZnMappedPortTCPTest, FailedConnectDropsTheClient) {
  std::atomic<bool> LFailed{false};
  Server.OnOutboundConnect = [&](TZnContext*, const Exception* E) {
    if (E) LFailed = true;
  };
  TClient LClient(StartTo(ZnTest::ClosedPort()));
  EXPECT_TRUE(LClient.SeesClose());
  EXPECT_TRUE(LFailed.load());
}

// 64 MiB through the relay to an echo behind socat and back, unchanged. The echo is `cat`:
// socat's own PIPE echo, one buffer for both directions, stalls now and then on a loaded
// machine with its receive queue unread while its socket could take its writes.
TEST_F(ZnMappedPortTCPTest, BulkBothWaysThroughSocat) {
  const std::string LSocat = ZnTest::FindProgram("socat");
  if (LSocat.empty()) GTEST_SKIP() << "socat (package socat) is not installed";
  ZnTest::TZnTempDir LDir;
  const int LEchoPort = ZnTest::ClosedPort();
  ZnTest::TZnPeerProcess LEcho(
      {LSocat, "TCP-LISTEN:" + std::to_string(LEchoPort) + ",bind=127.0.0.1,reuseaddr", "EXEC:cat"}, LDir.Path());
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    const int LFd = ZnTest::ConnectTo(LEchoPort);
    if (LFd < 0) return false;
    close(LFd);
    return true;
  }, 10000));
  // socat serves one connection (no fork) and has now seen the probe: start it again.
  LEcho.Stop();
  ZnTest::TZnPeerProcess LEcho2(
      {LSocat, "TCP-LISTEN:" + std::to_string(LEchoPort) + ",bind=127.0.0.1,reuseaddr", "EXEC:cat"}, LDir.Path());
  const int LPort = StartTo(LEchoPort);
  std::string LData(64 << 20, '\0');
  uint32_t LSeed = 12345;
  for (char& C : LData) {
    LSeed = LSeed * 1103515245 + 12345;
    C = char(LSeed >> 24);
  }
  int LFd = -1;
  ASSERT_TRUE(ZnTest::WaitUntil([&] {
    LFd = ZnTest::ConnectTo(LPort);
    return LFd >= 0;
  }, 10000));
  std::thread LWriter([&] {
    ZnTest::WriteAll(LFd, LData);
    shutdown(LFd, SHUT_WR);
  });
  std::string LBack;
  LBack.reserve(LData.size());
  char LBuffer[65536];
  for (;;) {
    pollfd LPoll{LFd, POLLIN, 0};
    if (poll(&LPoll, 1, 30000) <= 0) break;
    const ssize_t N = recv(LFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) break;
    LBack.append(LBuffer, size_t(N));
  }
  shutdown(LFd, SHUT_RDWR);  // a writer still blocked (the relay stuck) fails instead of hanging
  LWriter.join();
  close(LFd);
  EXPECT_EQ(LBack.size(), LData.size());
  EXPECT_TRUE(LBack == LData);
}

// -- Datagrams -------------------------------------------------------------------------

// A UDP socket on 127.0.0.1 with a port of the OS's choice.
int UdpSocket(int& VPort) {
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  VPort = ntohs(LAddr.sin_port);
  return LFd;
}

void SendTo(int AFd, int APort, const std::string& AData) {
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(uint16_t(APort));
  sendto(AFd, AData.data(), AData.size(), 0, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
}

// The next datagram within AMSec; "<none>" when none came.
std::string Receive(int AFd, int AMSec, sockaddr_in* VFrom = nullptr) {
  pollfd LPoll{AFd, POLLIN, 0};
  if (poll(&LPoll, 1, AMSec) <= 0) return "<none>";
  char LBuffer[2048];
  sockaddr_in LFrom{};
  socklen_t LLen = sizeof LFrom;
  const ssize_t N = recvfrom(AFd, LBuffer, sizeof LBuffer, 0, reinterpret_cast<sockaddr*>(&LFrom), &LLen);
  if (VFrom) *VFrom = LFrom;
  return N < 0 ? "<none>" : std::string(LBuffer, size_t(N));
}

TEST(ZnMappedPortUDPTest, RelaysAnswersOnlyFromTheTarget) {
  int LTargetPort = 0;
  const int LTarget = UdpSocket(LTargetPort);
  int LSpoofPort = 0;
  const int LSpoof = UdpSocket(LSpoofPort);
  std::atomic<bool> LStop{false};
  // "silent": no answer; "empty": a zero-byte answer; else a forged answer from another
  // socket first, then the real one.
  std::thread LPeer([&] {
    while (!LStop) {
      sockaddr_in LFrom{};
      const std::string LData = Receive(LTarget, 100, &LFrom);
      if (LData == "<none>" || LData == "silent") continue;
      if (LData == "empty") {
        sendto(LTarget, "", 0, 0, reinterpret_cast<sockaddr*>(&LFrom), sizeof LFrom);
        continue;
      }
      const std::string LForged = "forged";
      sendto(LSpoof, LForged.data(), LForged.size(), 0, reinterpret_cast<sockaddr*>(&LFrom), sizeof LFrom);
      const std::string LAnswer = "answer " + LData;
      sendto(LTarget, LAnswer.data(), LAnswer.size(), 0, reinterpret_cast<sockaddr*>(&LFrom), sizeof LFrom);
    }
  });
  TZnMappedPortUDP LServer;
  EXPECT_EQ(LServer.DefaultPort(), 53);
  std::atomic<int> LRequests{0};
  LServer.OnRequest = [&](TObject*) { ++LRequests; };
  LServer.SetMappedHost("127.0.0.1");
  LServer.SetMappedPort(LTargetPort);
  LServer.SetReceiveTimeout(300);
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  LServer.SetActive(true);
  const int LPort = LServer.Bindings()->Items(0)->Port();
  int LClientPort = 0;
  const int LClient = UdpSocket(LClientPort);
  SendTo(LClient, LPort, "one");
  EXPECT_EQ(Receive(LClient, 10000), "answer one");
  // A silent target costs the wait, then the relay goes on; a zero-byte answer sends nothing.
  SendTo(LClient, LPort, "silent");
  SendTo(LClient, LPort, "empty");
  SendTo(LClient, LPort, "two");
  EXPECT_EQ(Receive(LClient, 10000), "answer two");
  EXPECT_EQ(LRequests.load(), 4);
  LServer.SetActive(false);
  LStop = true;
  LPeer.join();
  close(LClient);
  close(LSpoof);
  close(LTarget);
}

}  // namespace
}  // namespace Zarn
