// CONNECT through an HTTP proxy: scripted proxies for the well-formed and malformed
// answers, and Debian's tinyproxy with a private configuration when it is installed.

#include <Zarn/Protocols/HTTP/ZnConnectThroughHttpProxy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnTCPClient.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::TLoopbackPeer;

// The request head a client sent: its lines up to the empty one.
std::vector<std::string> ReadRequest(int AFd) {
  std::vector<std::string> LLines;
  std::string LLine;
  while (ZnTest::ReadLine(AFd, LLine) && !LLine.empty()) LLines.push_back(LLine);
  return LLines;
}

// The request heads a scripted proxy saw, shared between its thread and the test.
class TRecorder {
public:
  void Add(std::vector<std::string> AHead) {
    std::lock_guard LGuard(FLock);
    FHeads.push_back(std::move(AHead));
  }
  std::vector<std::vector<std::string>> Heads() {
    std::lock_guard LGuard(FLock);
    return FHeads;
  }

private:
  std::mutex FLock;
  std::vector<std::vector<std::string>> FHeads;
};

// A TCP client whose stack handler tunnels through an HTTP proxy on 127.0.0.1:APort.
struct TProxiedClient {
  TComponent Owner;
  TZnConnectThroughHttpProxy* Proxy = new TZnConnectThroughHttpProxy(&Owner);
  TZnIOHandlerStack Handler;
  TZnTCPClient Client;

  explicit TProxiedClient(int APort, const std::string& AUser = std::string(), const std::string& APassword = std::string()) {
    Proxy->SetHost("127.0.0.1");
    Proxy->SetPort(APort);
    Proxy->SetUsername(AUser);
    Proxy->SetPassword(APassword);
    Proxy->SetEnabled(true);
    Handler.SetTransparentProxy(Proxy);
    Handler.SetReadTimeout(5000);
    Client.SetIOHandler(&Handler);
  }
  // Connects through the proxy and proves the tunnel by one echoed line.
  void ConnectAndEcho(const std::string& AHost, int APort) {
    Client.Connect(AHost, APort);
    Handler.WriteLn("through the tunnel");
    EXPECT_EQ(Handler.ReadLn(), "through the tunnel");
    Client.Disconnect();
  }
  std::string ConnectError(const std::string& AHost, int APort) {
    try {
      Client.Connect(AHost, APort);
    } catch (const EZnHttpProxyError& E) {
      return E.what();
    } catch (const std::exception& E) {
      return std::string("other: ") + E.what();
    }
    return "no error";
  }
};

TEST(ZnConnectThroughHttpProxy, OpensTheTunnelAfterWellFormedAnswers) {
  for (const std::string LAnswer : {"HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n",
                                    "\r\nHTTP/1.1 200 OK\r\n\r\n"}) {
    TRecorder LSeen;
    TLoopbackPeer LProxy([&](int AFd) {
      LSeen.Add(ReadRequest(AFd));
      ZnTest::WriteAll(AFd, LAnswer);
      ZnTest::Echo(AFd);
    });
    TProxiedClient LClient(LProxy.Port());
    LClient.ConnectAndEcho("example.org", 443);
    EXPECT_EQ(LSeen.Heads(), (std::vector<std::vector<std::string>>{{"CONNECT example.org:443 HTTP/1.0"}}));
  }
  TRecorder LSeen;
  TLoopbackPeer LProxy([&](int AFd) {
    LSeen.Add(ReadRequest(AFd));
    ZnTest::WriteAll(AFd, "HTTP/1.1 200 OK\r\n\r\n");
    ZnTest::Echo(AFd);
  });
  TProxiedClient LClient(LProxy.Port());
  // An IPv6 address goes within brackets.
  LClient.ConnectAndEcho("::1", 8080);
  EXPECT_EQ(LSeen.Heads(), (std::vector<std::vector<std::string>>{{"CONNECT [::1]:8080 HTTP/1.0"}}));
}

TEST(ZnConnectThroughHttpProxy, MalformedAnswersAndRefusalsRaise) {
  std::string LManyHeaders = "HTTP/1.1 200 OK\r\n";
  for (int I = 0; I < 101; ++I) LManyHeaders += "X-H: 1\r\n";
  struct TCase {
    std::string Answer;
    std::string Error;
  };
  const TCase LCases[] = {
      {"\r\n\r\n", "The proxy answered with an invalid status line: \"\"."},
      {"HTTP/1.0 abc Oops\r\n\r\n", "The proxy answered with an invalid status line: \"HTTP/1.0 abc Oops\"."},
      {"SSH-2.0-OpenSSH_9\r\n\r\n", "The proxy answered with an invalid status line: \"SSH-2.0-OpenSSH_9\"."},
      {"HTTP/1.0 2000 OK\r\n\r\n", "The proxy answered with an invalid status line: \"HTTP/1.0 2000 OK\"."},
      {"HTTP/1.0 403 Forbidden\r\n\r\n", "403 Forbidden"},
      {"HTTP/1.0 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "407 Proxy Authentication Required"},
      {LManyHeaders, "The proxy's answer has more than 100 header lines."},
  };
  for (const TCase& LCase : LCases) {
    TLoopbackPeer LProxy([&](int AFd) {
      ReadRequest(AFd);
      ZnTest::WriteAll(AFd, LCase.Answer);
    });
    TProxiedClient LClient(LProxy.Port());
    EXPECT_EQ(LClient.ConnectError("example.org", 443), LCase.Error) << LCase.Answer;
    EXPECT_FALSE(LClient.Client.Connected());
  }
  // A host that would end the request line goes nowhere.
  std::atomic<bool> LGotBytes{false};
  {
    TLoopbackPeer LProxy([&](int AFd) {
      std::string LByte;
      LGotBytes = ZnTest::ReadBytes(AFd, LByte, 1);
    });
    TProxiedClient LClient(LProxy.Port());
    EXPECT_EQ(LClient.ConnectError("evil\r\nX-Injected: 1", 443),
              "The tunnel's host is empty or holds a blank or a line end.");
    LClient.Client.Disconnect();
  }
  EXPECT_FALSE(LGotBytes) << "nothing was sent";
}

TEST(ZnConnectThroughHttpProxy, Retries407OnceWithBasicCredentials) {
  // Kept open: the 407 body is drained, not read as the tunnel's first bytes.
  TRecorder LKept;
  TLoopbackPeer LKeepOpen([&](int AFd) {
    LKept.Add(ReadRequest(AFd));
    ZnTest::WriteAll(AFd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                          "Content-Length: 5\r\n\r\nxxxxx");
    LKept.Add(ReadRequest(AFd));
    ZnTest::WriteAll(AFd, "HTTP/1.1 200 OK\r\n\r\n");
    ZnTest::Echo(AFd);
  });
  {
    TProxiedClient LClient(LKeepOpen.Port(), "user", "pass");
    LClient.ConnectAndEcho("example.org", 443);
  }
  EXPECT_EQ(LKept.Heads(), (std::vector<std::vector<std::string>>{
                               {"CONNECT example.org:443 HTTP/1.0"},
                               {"CONNECT example.org:443 HTTP/1.0", "Proxy-authorization: basic dXNlcjpwYXNz"}}));

  // Closed after the 407 (HTTP/1.0 says so by default): the second CONNECT goes out on a
  // new connection.
  std::atomic<int> LConnection{0};
  TRecorder LClosed;
  TLoopbackPeer LCloses([&](int AFd) {
    LClosed.Add(ReadRequest(AFd));
    if (LConnection++ == 0) {
      ZnTest::WriteAll(AFd, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\nno length, ends at close");
      return;
    }
    ZnTest::WriteAll(AFd, "HTTP/1.0 200 Connection established\r\n\r\n");
    ZnTest::Echo(AFd);
  });
  {
    TProxiedClient LClient(LCloses.Port(), "user", "pass");
    LClient.ConnectAndEcho("example.org", 443);
  }
  const auto LHeads = LClosed.Heads();
  ASSERT_EQ(LHeads.size(), 2u);
  EXPECT_EQ(LHeads[1].size(), 2u) << "the second connection carries the credentials";

  // A second 407, after the credentials, is a refusal.
  TLoopbackPeer LRefuses([&](int AFd) {
    for (int I = 0; I < 2; ++I) {
      ReadRequest(AFd);
      ZnTest::WriteAll(AFd, "HTTP/1.1 407 Wrong Credentials\r\nContent-Length: 0\r\n\r\n");
    }
  });
  TProxiedClient LClient(LRefuses.Port(), "user", "bad");
  EXPECT_EQ(LClient.ConnectError("example.org", 443), "407 Wrong Credentials");
}

// tinyproxy on loopback with a private configuration.
class ZnTinyproxy : public ::testing::Test {
protected:
  void Start(bool ABasicAuth) {
    FBinary = ZnTest::FindProgram("tinyproxy");
    if (FBinary.empty()) {
      for (const char* LPath : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
        if (std::ifstream(LPath).good()) FBinary = LPath;
      }
    }
    if (FBinary.empty()) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    FPort = ZnTest::ClosedPort();
    std::ofstream LConf(FDir.File("tinyproxy.conf"));
    LConf << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
          << "ConnectPort " << FEcho.Port() << "\nLogLevel Info\nPidFile \"" << FDir.File("tinyproxy.pid") << "\"\n";
    if (ABasicAuth) LConf << "BasicAuth user pass\n";
    LConf.close();
    FProcess = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{FBinary, "-d", "-c", FDir.File("tinyproxy.conf")}, FDir.Path());
    ASSERT_TRUE(FProcess->Started());
    bool LReady = false;
    for (int I = 0; I < 250 && !LReady; ++I) {
      const int LFd = ZnTest::ConnectTo(FPort);
      if (LFd >= 0) {
        close(LFd);
        LReady = true;
      } else {
        FProcess->WaitForOutput("\x01never", 20);
      }
    }
    ASSERT_TRUE(LReady) << FProcess->Output();
  }

  ZnTest::TZnTempDir FDir;
  TLoopbackPeer FEcho{ZnTest::Echo};
  std::string FBinary;
  int FPort = 0;
  std::unique_ptr<ZnTest::TZnPeerProcess> FProcess;
};

TEST_F(ZnTinyproxy, TunnelsToAnEchoPeerAndReportsRefusals) {
  Start(false);
  if (IsSkipped()) return;
  TProxiedClient LClient(FPort);
  LClient.ConnectAndEcho("127.0.0.1", FEcho.Port());
  TProxiedClient LRefused(FPort);
  const std::string LError = LRefused.ConnectError("127.0.0.1", ZnTest::ClosedPort());
  EXPECT_EQ(LError.compare(0, 4, "403 "), 0) << LError;
}

TEST_F(ZnTinyproxy, BasicProxyAuthentication) {
  Start(true);
  if (IsSkipped()) return;
  TProxiedClient LAnonymous(FPort);
  const std::string LError = LAnonymous.ConnectError("127.0.0.1", FEcho.Port());
  EXPECT_EQ(LError.compare(0, 4, "407 "), 0) << LError;
  TProxiedClient LClient(FPort, "user", "pass");
  LClient.ConnectAndEcho("127.0.0.1", FEcho.Port());
}

}  // namespace
}  // namespace Zarn
