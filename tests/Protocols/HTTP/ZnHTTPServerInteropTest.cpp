// The HTTP server against real clients: curl and python3's http.client.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>

#include "Protocols/HTTP/ZnHTTPServerSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestPki.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

/// A kept-alive server that echoes what it received: "<method> <document> user=<user>
/// body=<body bytes>" (the body itself for /echo).
struct TEchoServer {
  TZnHTTPServer Server;
  std::mutex Lock;
  std::string LastBody, LastUser, LastPassword, LastType;
  TEchoServer() {
    AddLoopbackBinding(Server);
    Server.SetKeepAlive(true);
    Server.OnCommandGet = [this](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
      {
        std::lock_guard<std::mutex> G(Lock);
        LastBody = R->FormParams();
        LastUser = R->AuthUsername();
        LastPassword = R->AuthPassword();
        LastType = R->ContentType();
      }
      if (R->Document() == "/echo") {
        A->SetContentText(R->FormParams());
      } else if (R->Document() == "/session") {
        A->SetContentText(R->Session() ? R->Session()->SessionID() : "none");
      } else {
        A->SetContentText(R->Command() + " " + R->Document() + " size=" + std::to_string(R->FormParams().size()));
      }
    };
    Server.OnCommandOther = Server.OnCommandGet;  // PUT from curl -T
  }
  std::string Url(const std::string& APath, const char* AScheme = "http") {
    return std::string(AScheme) + "://127.0.0.1:" + std::to_string(PortOf(Server)) + APath;
  }
};

int Curl(std::vector<std::string> AArgs, std::string& VOutput, const std::string& ADir = ".",
         const std::string& AInput = "") {
  AArgs.insert(AArgs.begin(), {"curl", "-sS", "--max-time", "20"});
  return RunProgram(AArgs, VOutput, ADir, AInput, 30000);
}

#define NEED(PROGRAM)                                                                           \
  if (FindProgram(PROGRAM).empty()) GTEST_SKIP() << PROGRAM " is not installed (Debian package " \
                                                 << PROGRAM << ")"

}  // namespace

TEST(ZnHTTPServerInterop, Curl) {
  NEED("curl");
  TEchoServer E;
  E.Server.SetActive(true);
  TZnTempDir LDir;
  std::string Out;

  EXPECT_EQ(0, Curl({E.Url("/a%20b")}, Out));
  EXPECT_EQ("GET /a b size=0", Out);
  EXPECT_EQ(0, Curl({"-I", E.Url("/x")}, Out));
  EXPECT_NE(std::string::npos, Out.find("Content-Length: 14")) << Out;  // "HEAD /x size=0", not sent
  EXPECT_EQ(0, Curl({"-d", "p=1&q=two", E.Url("/echo")}, Out));
  EXPECT_EQ("p=1&q=two", Out);
  EXPECT_EQ(0, Curl({"-u", "alice:s3cret", E.Url("/")}, Out));
  EXPECT_EQ("alice", E.LastUser);
  EXPECT_EQ("s3cret", E.LastPassword);
  EXPECT_EQ(0, Curl({"-0", E.Url("/old")}, Out));
  EXPECT_EQ("GET /old size=0", Out);

  // -F: the multipart bytes arrive as they were sent.
  { std::ofstream(LDir.File("part.txt")) << "file-part-content"; }
  EXPECT_EQ(0, Curl({"-F", "field=value", "-F", "file=@part.txt", E.Url("/echo")}, Out, LDir.Path()));
  EXPECT_NE(std::string::npos, Out.find("file-part-content")) << Out;
  EXPECT_NE(std::string::npos, Out.find("name=\"field\"")) << Out;
  EXPECT_EQ(0u, E.LastType.rfind("multipart/form-data; boundary=", 0)) << E.LastType;

  // 2 MiB sends "Expect: 100-continue": the 100 comes at once, so curl does not wait its second.
  std::string LBig(2 * 1024 * 1024, 'z');
  for (size_t I = 0; I < LBig.size(); I += 4096) LBig[I] = static_cast<char>('a' + (I / 4096) % 26);
  { std::ofstream(LDir.File("big.bin"), std::ios::binary) << LBig; }
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_EQ(0, Curl({"-v", "--data-binary", "@big.bin", E.Url("/x")}, Out, LDir.Path()));
  const auto LTook =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart).count();
  EXPECT_NE(std::string::npos, Out.find("Expect: 100-continue")) << Out;
  EXPECT_NE(std::string::npos, Out.find("HTTP/1.1 100 Continue")) << Out;
  EXPECT_NE(std::string::npos, Out.find("POST /x size=2097152")) << Out;
  EXPECT_LT(LTook, 900);
  EXPECT_EQ(LBig, E.LastBody);

  // -T -: a streamed upload, chunked.
  EXPECT_EQ(0, Curl({"-v", "-T", "-", E.Url("/echo")}, Out, ".", "streamed upload\n"));
  EXPECT_NE(std::string::npos, Out.find("Transfer-Encoding: chunked")) << Out;
  EXPECT_NE(std::string::npos, Out.find("streamed upload")) << Out;

  // Two URLs on one kept-alive connection.
  EXPECT_EQ(0, Curl({"-v", "-H", "Connection: keep-alive", E.Url("/one"), E.Url("/two")}, Out));
  EXPECT_NE(std::string::npos, Out.find("Re-using existing connection")) << Out;
  EXPECT_NE(std::string::npos, Out.find("GET /one size=0")) << Out;
  EXPECT_NE(std::string::npos, Out.find("GET /two size=0")) << Out;
  EXPECT_EQ(std::string::npos, Out.find("xcess")) << Out;  // "Excess found"
  E.Server.SetActive(false);
}

TEST(ZnHTTPServerInterop, CurlOverTLS) {
  NEED("curl");
  if (!TZnTestPki::Get().Ready()) GTEST_SKIP() << "openssl tool missing: " << TZnTestPki::Get().Error();
  TEchoServer E;
  TZnServerIOHandlerSSLOpenSSL LTLS;
  LTLS.SSLOptions()->SetCertFile(TZnTestPki::Get().File("server.pem"));
  LTLS.SSLOptions()->SetKeyFile(TZnTestPki::Get().File("server.key"));
  E.Server.SetIOHandler(&LTLS);
  E.Server.SetSessionState(true);
  E.Server.SetSessionTimeOut(60000);
  E.Server.SetAutoStartSession(true);
  E.Server.SetActive(true);
  std::string Out;
  EXPECT_EQ(0, Curl({"-v", "--cacert", TZnTestPki::Get().File("ca.pem"), "-d", "tls body", E.Url("/echo", "https")},
                    Out));
  EXPECT_NE(std::string::npos, Out.find("tls body")) << Out;
  // The session cookie is Secure on a TLS connection.
  EXPECT_NE(std::string::npos, Out.find("secure")) << Out;
  EXPECT_NE(std::string::npos, Out.find("HttpOnly")) << Out;
  E.Server.SetActive(false);
}

TEST(ZnHTTPServerInterop, CurlCookieJarKeepsTheSession) {
  NEED("curl");
  TEchoServer E;
  E.Server.SetSessionState(true);
  E.Server.SetSessionTimeOut(60000);
  E.Server.SetAutoStartSession(true);
  E.Server.SetActive(true);
  TZnTempDir LDir;
  std::string First, Second, Third;
  EXPECT_EQ(0, Curl({"-c", "jar", "-b", "jar", E.Url("/session")}, First, LDir.Path()));
  EXPECT_EQ(0, Curl({"-c", "jar", "-b", "jar", E.Url("/session")}, Second, LDir.Path()));
  EXPECT_EQ(0, Curl({"-c", "jar", "-b", "jar", E.Url("/session")}, Third, LDir.Path()));
  EXPECT_EQ(15u, First.size());
  EXPECT_EQ(First, Second);
  EXPECT_EQ(First, Third);
  EXPECT_EQ(1, E.Server.SessionList()->Count());
  E.Server.SetActive(false);
}

TEST(ZnHTTPServerInterop, PythonHttpClient) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
  TEchoServer E;
  const std::string LFile = std::filesystem::temp_directory_path() / ("znhttpinterop-" + std::to_string(getpid()));
  { std::ofstream(LFile) << "0123456789"; }
  E.Server.OnCommandGet = [&, LDefault = E.Server.OnCommandGet](TZnContext* C, TZnHTTPRequestInfo* R,
                                                                 TZnHTTPResponseInfo* A) {
    if (R->Document() == "/file") {
      A->SmartServeFile(C, R, LFile);
      return;
    }
    LDefault(C, R, A);
  };
  E.Server.SetActive(true);
  const std::string LScript = R"PY(
import http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
for i in range(100):
    c.request("GET", "/n%d" % i, headers={"Connection": "keep-alive"})
    r = c.getresponse()
    assert r.read() == ("GET /n%d size=0" % i).encode(), i
sock = c.sock
c.request("HEAD", "/h", headers={"Connection": "keep-alive"})
r = c.getresponse(); assert r.read() == b"" and r.getheader("Content-Length") == "14", r.getheaders()
c.request("GET", "/file", headers={"Connection": "keep-alive"})
r = c.getresponse(); assert r.read() == b"0123456789"; lm = r.getheader("Last-Modified")
c.request("GET", "/file", headers={"Connection": "keep-alive", "If-Modified-Since": lm})
r = c.getresponse(); assert r.status == 304 and r.read() == b"", r.status
def chunks():
    yield b"abc"; yield b"defg"
c.request("POST", "/echo", body=chunks(), headers={"Connection": "keep-alive"}, encode_chunked=True)
r = c.getresponse(); assert r.read() == b"abcdefg"
assert c.sock is sock, "one connection"
print("python-ok")
)PY";
  std::string Out;
  EXPECT_EQ(0, RunProgram({"/usr/bin/python3", "-c", LScript, std::to_string(PortOf(E.Server))}, Out)) << Out;
  EXPECT_NE(std::string::npos, Out.find("python-ok")) << Out;
  E.Server.SetActive(false);
  std::remove(LFile.c_str());
}
