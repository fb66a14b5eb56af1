// The HTTP proxy server between real peers on loopback: curl as the browser, Debian's nginx
// as the origin (plain and https with the test CA, its access log showing what arrived),
// tinyproxy in front of our proxy as a chain, and the library's own HTTP client.

#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/HTTP/ZnHTTPTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::FindServer;
using ZnTest::Pki;
using ZnTest::ReadFile;
using ZnTest::WaitForPort;
using ZnTest::WriteFile;

// The file once it holds AText (a server logs after it answered); what it holds after 10 s otherwise.
std::string WaitForText(const std::string& APath, const std::string& AText) {
  std::string LText;
  // 500 tries of 20 ms make the 10 s. A timeout is no error here: the last content read is
  // returned, so the caller's own search fails and can print what the log held.
  for (int I = 0; I < 500; ++I) {
    LText = ReadFile(APath);
    if (LText.find(AText) != std::string::npos) break;
    usleep(20000);
  }
  return LText;
}

// The growth of peak memory a streamed gibibyte may cost: a few relay pieces, or under
// AddressSanitizer its quarantine of freed pieces (256 MiB by default). Buffering the body
// would cost the whole gibibyte.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t CMaxGrowthKiB = 640 * 1024;
#else
// In KiB, as ru_maxrss counts on Linux: 64 * 1024 KiB is 64 MiB, a sixteenth of the gibibyte that
// is sent.
constexpr int64_t CMaxGrowthKiB = 64 * 1024;
#endif

// The kernel's high-water mark for this process, which does not fall when memory is freed. The
// difference of two calls is therefore the growth above the earlier peak, and a short spike
// between them still counts.
int64_t PeakRSSKiB() {
  rusage LUsage{};
  getrusage(RUSAGE_SELF, &LUsage);
  return LUsage.ru_maxrss;
}

// Each test gets its own nginx in a temporary directory and a proxy that is configured but not yet
// active, so that a test can set handlers and lists before StartProxy. curl and nginx run as
// processes of their own, while the proxy lives in the test process, which is what lets the memory
// test measure it.
class ZnHTTPProxyInterop : public ::testing::Test {
protected:
  void SetUp() override {
    FCurl = ZnTest::FindProgram("curl");
    if (FCurl.empty()) GTEST_SKIP() << "curl is not installed (Debian package curl)";
    const std::string LNginx = FindServer("nginx");
    if (LNginx.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    // Missing TLS support does not skip the fixture: the plain tests still run, and those that
    // need https look at FTLS themselves.
    FTLS = ZnTest::TLSSkipReason().empty();
    FPort = ZnTest::ClosedPort();
    FTLSPort = ZnTest::ClosedPort();
    const std::string D = FDir.Path();
    ASSERT_EQ(mkdir((D + "/www").c_str(), 0755), 0);
    WriteFile(D + "/www/hello.txt", "hello from nginx\n");
    std::string LOut;
    // truncate sets the length without writing data, so the gibibyte is a sparse file that reads
    // as zeros and takes next to no disk space or setup time.
    ASSERT_EQ(ZnTest::RunProgram({"truncate", "-s", "1G", D + "/www/big.bin"}, LOut), 0) << LOut;
    // Stays empty without TLS, and the configuration below then simply has no second server block.
    std::string LTLS;
    if (FTLS) {
      LTLS = "  server { listen 127.0.0.1:" + std::to_string(FTLSPort) + " ssl; root " + D + "/www;\n" +
             "    ssl_certificate " + Pki("server.pem") + "; ssl_certificate_key " + Pki("server.key") + "; }\n";
    }
    // Without daemon and master process nginx stays the very process that FNginx started and can
    // end. The temp paths lie in the test's directory, so an unprivileged run needs no system
    // directories. /post is passed on to /posted on the same server because nginx has to read a
    // body before $request_body can log it; the 1m buffer keeps that body in memory, not in a
    // file.
    WriteFile(D + "/nginx.conf",
              "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + D + "/error.log;\npid " + D +
                  "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                  "  log_format zn '$request_method $request_uri pa=[$http_proxy_authorization] "
                  "conn=[$http_connection] pc=[$http_proxy_connection] host=[$http_host] via=[$http_via]';\n"
                  "  log_format body '$request_method $uri $request_body';\n"
                  "  access_log " + D + "/access.log zn;\n"
                  "  client_body_temp_path " + D + "/body; proxy_temp_path " + D + "/proxy;\n"
                  "  fastcgi_temp_path " + D + "/fcgi; uwsgi_temp_path " + D + "/uwsgi; scgi_temp_path " + D +
                  "/scgi;\n"
                  "  server { listen 127.0.0.1:" + std::to_string(FPort) + "; root " + D + "/www;\n"
                  "    location /post { client_body_buffer_size 1m; access_log " + D + "/post.log body;\n"
                  "      proxy_pass http://127.0.0.1:" + std::to_string(FPort) + "/posted; }\n"
                  "    location = /posted { return 200 \"posted\\n\"; }\n  }\n" + LTLS + "}\n");
    // -e names the error log on the command line too, so that complaints from before the
    // configuration is read also land in the file printed below when the port does not open.
    FNginx = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{LNginx, "-p", D, "-c", D + "/nginx.conf", "-e", D + "/error.log"}, D);
    ASSERT_TRUE(FNginx->Started());
    // A started process is not yet a listening one: without this wait the first request could be
    // refused and look like a proxy failure.
    ASSERT_TRUE(WaitForPort(FPort)) << ReadFile(D + "/error.log");
    if (FTLS) {
      ASSERT_TRUE(WaitForPort(FTLSPort)) << ReadFile(D + "/error.log");
    }

    ZnTest::AddLoopbackBinding(FProxy);
    // The list has to name nginx's TLS port, which is picked at run time. The plain port FPort is
    // left out on purpose: a later test uses it as the port that CONNECT must refuse.
    FProxy.SetAllowedConnectPorts({FTLSPort});
  }
  // Call it after the test has set its handlers and lists. It also serves to restart the proxy
  // after SetActive(false).
  int StartProxy() {
    FProxy.SetActive(true);
    return ZnTest::PortOf(FProxy);
  }
  std::string Origin(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(FPort) + APath; }
  // curl's exit code; its output (body, then what -w writes) in VOutput.
  int Curl(std::vector<std::string> AArgs, std::string& VOutput) {
    // The common options go in front of the test's own. -s hides the progress meter, which would
    // clutter the output, and -S keeps error messages so that a failed run explains itself.
    AArgs.insert(AArgs.begin(), {FCurl, "-sS", "--max-time", "120"});
    return ZnTest::RunProgram(AArgs, VOutput, FDir.Path(), "", 150000);
  }
  // The port is asked of the proxy at each call, not remembered, so the address also holds after a
  // test has stopped and restarted it.
  std::string Proxy() const { return "http://127.0.0.1:" + std::to_string(ZnTest::PortOf(FProxy)); }

  std::string FCurl;
  // Members are destroyed in reverse order: the proxy goes first, then nginx, and the directory
  // with nginx's configuration and logs outlives both.
  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> FNginx;
  int FPort = 0;
  int FTLSPort = 0;
  bool FTLS = false;
  TZnHTTPProxyServer FProxy;
};

TEST_F(ZnHTTPProxyInterop, CurlGetAndPostReachNginxWithoutProxyCredentials) {
  StartProxy();
  std::string LOut;
  ASSERT_EQ(Curl({"-x", Proxy(), "--proxy-user", "pu:secret", "-H", "Proxy-Connection: keep-alive",
                  Origin("/hello.txt?x=1")},
                 LOut),
            0)
      << LOut;
  EXPECT_EQ(LOut, "hello from nginx\n");
  const std::string LLog = WaitForText(FDir.File("access.log"), "GET /hello.txt?x=1");
  // nginx writes "-" for a header that did not arrive, so pa=[-] and pc=[-] show that the
  // credentials and Proxy-Connection stopped at the proxy. conn=[close] is the proxy's own header
  // for its connection to the origin.
  EXPECT_NE(LLog.find("GET /hello.txt?x=1 pa=[-] conn=[close] pc=[-] host=[127.0.0.1:" + std::to_string(FPort) + "]"),
            std::string::npos)
      << LLog;

  ASSERT_EQ(Curl({"-x", Proxy(), "--proxy-user", "pu:secret", "--data-binary", "field=a+b&more=1", Origin("/post")},
                 LOut),
            0)
      << LOut;
  EXPECT_EQ(LOut, "posted\n");
  // The log line holds the body as nginx received it, so the + and & must have come through
  // unchanged.
  EXPECT_NE(WaitForText(FDir.File("post.log"), "POST").find("POST /post field=a+b&more=1"), std::string::npos);
}

// curl -I through the proxy gets nginx's head (its length, no body) and exits cleanly.
TEST_F(ZnHTTPProxyInterop, CurlHeadGetsTheOriginsHead) {
  StartProxy();
  std::string LOut;
  ASSERT_EQ(Curl({"-I", "-x", Proxy(), Origin("/hello.txt")}, LOut), 0) << LOut;
  // rfind with position 0 can match just at the start, which makes this a prefix test.
  EXPECT_EQ(LOut.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << LOut;
  // 17 is the size of hello.txt: 16 characters and the newline. A HEAD answer has to announce the
  // length that a GET would deliver.
  EXPECT_NE(LOut.find("Content-Length: 17\r\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("Server: nginx"), std::string::npos) << LOut;
  EXPECT_EQ(LOut.find("hello from nginx"), std::string::npos) << LOut;
  EXPECT_NE(WaitForText(FDir.File("access.log"), "HEAD /hello.txt").find("HEAD /hello.txt"), std::string::npos);
}

TEST_F(ZnHTTPProxyInterop, AGibibyteIsStreamedWithBoundedMemory) {
  StartProxy();
  // Taken once the proxy is running, so that its startup does not count as growth.
  const int64_t LBefore = PeakRSSKiB();
  std::string LOut;
  // The body goes to /dev/null, which leaves the text of -w as the sole output to compare.
  ASSERT_EQ(Curl({"-x", Proxy(), "-o", "/dev/null", "-w", "%{http_code} %{size_download}", Origin("/big.bin")}, LOut),
            0)
      << LOut;
  // 1G is 1024 * 1024 * 1024 = 1073741824 bytes. The count shows that nothing was cut off, without
  // which a low memory peak would prove little.
  EXPECT_EQ(LOut, "200 1073741824");
  EXPECT_LT(PeakRSSKiB() - LBefore, CMaxGrowthKiB) << "the proxy's peak memory grew too much";
}

TEST_F(ZnHTTPProxyInterop, DocumentHandlerReplacesWhatCurlGets) {
  FProxy.OnHTTPDocument = [](TZnHTTPProxyServer*, const std::string& ADocument, TStream*& VStream,
                             const TZnHeaderList&) {
    // Assigning VStream is how a handler swaps the body; for another document it would stay as it
    // came. The test keeps no pointer to the new stream, so releasing it is left to the caller.
    if (ADocument == "/hello.txt") VStream = new TStringStream("replaced by the proxy\n");
  };
  StartProxy();
  std::string LOut;
  ASSERT_EQ(Curl({"-x", Proxy(), Origin("/hello.txt")}, LOut), 0) << LOut;
  EXPECT_EQ(LOut, "replaced by the proxy\n");
}

TEST_F(ZnHTTPProxyInterop, CurlTunnelsTLSAndIsRefusedWhereItShould) {
  if (!FTLS) GTEST_SKIP() << ZnTest::TLSSkipReason();
  StartProxy();
  std::string LOut;
  const std::string LHttps = "https://localhost:" + std::to_string(FTLSPort) + "/hello.txt";
  // curl checks the certificate against the name in the URL and the test CA. Success thus means
  // that the TLS session ran from curl to nginx, with the proxy just passing bytes along.
  ASSERT_EQ(Curl({"-p", "-x", Proxy(), "--cacert", Pki("ca.pem"), LHttps}, LOut), 0) << LOut;
  EXPECT_EQ(LOut, "hello from nginx\n");

  // A port outside AllowedConnectPorts, and an origin port where nothing listens.
  EXPECT_NE(Curl({"-p", "-x", Proxy(), "-w", "%{http_connect}", "https://localhost:" + std::to_string(FPort) + "/"},
                 LOut),
            0);
  EXPECT_NE(LOut.find("403"), std::string::npos) << LOut;
  FProxy.SetActive(false);
  const int LClosed = ZnTest::ClosedPort();
  // The closed port has to be on the list; otherwise the answer would be 403 again and the failed
  // connection to the origin would not be tried.
  FProxy.SetAllowedConnectPorts({FTLSPort, LClosed});
  StartProxy();
  EXPECT_NE(Curl({"-p", "-x", Proxy(), "-w", "%{http_connect}", "https://localhost:" + std::to_string(LClosed) + "/"},
                 LOut),
            0);
  EXPECT_NE(LOut.find("502"), std::string::npos) << LOut;
  // For a plain request the 502 is an ordinary HTTP answer, and curl without -f exits with 0,
  // unlike the refused CONNECT above.
  EXPECT_EQ(Curl({"-x", Proxy(), "-w", "%{http_code}", "-o", "/dev/null",
                  "http://127.0.0.1:" + std::to_string(LClosed) + "/"},
                 LOut),
            0);
  EXPECT_EQ(LOut, "502");

  // A proxy that serves only 127.0.0.2 turns curl (from 127.0.0.1) away.
  FProxy.SetActive(false);
  FProxy.AllowedClients().Clear();
  FProxy.AllowedClients().Add("127.0.0.2");
  StartProxy();
  // The TLS port is still on the list, so this 403 comes from the client check. The plain request
  // below must be turned away by the same rule.
  EXPECT_NE(Curl({"-p", "-x", Proxy(), "-w", "%{http_connect}", LHttps}, LOut), 0);
  EXPECT_NE(LOut.find("403"), std::string::npos) << LOut;
  EXPECT_EQ(Curl({"-x", Proxy(), "-w", "%{http_code}", "-o", "/dev/null", Origin("/hello.txt")}, LOut), 0);
  EXPECT_EQ(LOut, "403");
}

TEST_F(ZnHTTPProxyInterop, ChainBehindTinyproxy) {
  const std::string LTinyproxy = FindServer("tinyproxy");
  if (LTinyproxy.empty()) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
  // Our proxy starts first because tinyproxy's configuration names its port as the upstream.
  const int LOurs = StartProxy();
  const int LFront = ZnTest::ClosedPort();
  WriteFile(FDir.File("tinyproxy.conf"), "Port " + std::to_string(LFront) + "\nListen 127.0.0.1\nTimeout 30\n" +
                                             "LogFile \"" + FDir.File("tinyproxy.log") + "\"\nPidFile \"" +
                                             FDir.File("tinyproxy.pid") + "\"\nMaxClients 10\nAllow 127.0.0.1\n" +
                                             "Upstream http 127.0.0.1:" + std::to_string(LOurs) + "\n");
  // -d keeps tinyproxy in the foreground, so that it remains the process this object holds. As a
  // local it is gone before the fixture takes down the proxy behind it.
  ZnTest::TZnPeerProcess LFrontProxy({LTinyproxy, "-d", "-c", FDir.File("tinyproxy.conf")}, FDir.Path());
  ASSERT_TRUE(LFrontProxy.Started());
  ASSERT_TRUE(WaitForPort(LFront)) << LFrontProxy.Output();
  std::string LOut;
  // The query marks this request in the access log, so the line found below is the one that came
  // through the chain.
  ASSERT_EQ(Curl({"-x", "http://127.0.0.1:" + std::to_string(LFront), Origin("/hello.txt?chain")}, LOut), 0) << LOut;
  EXPECT_EQ(LOut, "hello from nginx\n");
  const std::string LLog = WaitForText(FDir.File("access.log"), "GET /hello.txt?chain");
  EXPECT_NE(LLog.find("GET /hello.txt?chain pa=[-] conn=[close] pc=[-]"), std::string::npos) << LLog;
  // Via is an end-to-end header that records the path, so our proxy has to pass it on while it
  // drops the hop-by-hop ones.
  EXPECT_NE(LLog.find("tinyproxy"), std::string::npos) << "the front proxy's Via reached the origin: " << LLog;
}

TEST_F(ZnHTTPProxyInterop, OurClientThroughOurProxy) {
  const int LPort = StartProxy();
  {
    // The block ends this client before the log is examined and before the TLS part makes its own.
    TZnHTTP LClient;
    LClient.ProxyParams().SetProxyServer("127.0.0.1");
    LClient.ProxyParams().SetProxyPort(LPort);
    EXPECT_EQ(LClient.Get(Origin("/hello.txt?ours")), "hello from nginx\n");
    // The proxy answers with Connection: close, so the second Get on the same client also shows
    // that the client connects anew.
    EXPECT_EQ(LClient.Get(Origin("/hello.txt?again")), "hello from nginx\n");
  }
  const std::string LLog = WaitForText(FDir.File("access.log"), "GET /hello.txt?again");
  EXPECT_NE(LLog.find("GET /hello.txt?ours pa=[-] conn=[close]"), std::string::npos) << LLog;
  // The plain part has been checked by now; without TLS just the rest is left out, and the test is
  // reported as skipped.
  if (!FTLS) GTEST_SKIP() << ZnTest::TLSSkipReason();
  TZnHTTP LClient;
  auto LHandler = ZnTest::TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  LClient.ProxyParams().SetProxyServer("127.0.0.1");
  LClient.ProxyParams().SetProxyPort(LPort);
  const std::string LHttps = "https://localhost:" + std::to_string(FTLSPort) + "/hello.txt";
  EXPECT_EQ(LClient.Get(LHttps), "hello from nginx\n");
  // Repeated on the same client to show that a second https request through the proxy works as
  // well as the first.
  EXPECT_EQ(LClient.Get(LHttps), "hello from nginx\n");
}

}  // namespace
}  // namespace Zarn
