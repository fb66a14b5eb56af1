// The HTTP client's https tunnels through a proxy, against a scripted python3 proxy that is
// also the TLS origin behind the tunnel (test CA): CONNECT with a 407 answered by Basic
// proxy credentials, an empty line before the status line, Set-Cookie in the CONNECT answer,
// tunnel reuse for one origin and a new connection for another. And Digest against
// Debian's lighttpd (mod_auth, htdigest, MD5, qop=auth; one nonce for several requests),
// and plain http through Debian's tinyproxy with Basic proxy credentials.

#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/HTTP/ZnHTTPTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::Pki;
using ZnTest::ReadLines;

constexpr const char* CProxy = R"PY(
import ssl
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
log = sys.argv[3]
lock = threading.Lock()
def note(kind, conn, head):
    with lock:
        with open(log, "a") as f:
            f.write("%s %d %s\n" % (kind, conn, head))
def serve(c, conn):
    c.settimeout(10)
    f = c.makefile("rb")
    while True:
        head = readhead(f)
        if head is None:
            c.close()
            return
        note("PROXY", conn, head)
        if head.startswith("GET http://"):
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nplain")
            continue
        if "Proxy-Authorization: Basic cHU6cHA=" not in head:
            c.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                      b"Content-Length: 4\r\n\r\ndeny")
            continue
        c.sendall(b"\r\nHTTP/1.1 200 Connection established\r\nSet-Cookie: planted=1; Secure\r\n\r\n")
        break
    t = ctx.wrap_socket(c, server_side=True)
    f = t.makefile("rb")
    while True:
        head = readhead(f)
        if head is None:
            break
        note("ORIGIN", conn, head)
        if head.startswith("GET /down "):
            t.sendall(b"HTTP/1.1 302 Found\r\nLocation: http://localhost:4443/plain\r\nContent-Length: 0\r\n\r\n")
        else:
            t.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    t.close()
serve_forever(serve)
)PY";

TEST(ZnHTTPTunnel, ConnectAuthReuseAndNoPlantedCookies) {
  if (!ZnTest::PythonSkipReason().empty()) GTEST_SKIP() << ZnTest::PythonSkipReason();
  if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
  ZnTest::TZnTempDir LDir;
  ZnTest::TZnScriptedServer LProxy(LDir.Path(), "proxy", CProxy,
                                   {Pki("server.pem"), Pki("server.key"), LDir.File("log.txt")});
  ASSERT_NE(LProxy.Port(), 0) << LProxy.Output();
  const int LPort = LProxy.Port();

  TZnHTTP LClient;
  auto LHandler = ZnTest::TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  ZnTest::UseProxy(LClient, LPort);
  LClient.Request().SetUsername("user");
  LClient.Request().SetPassword("pw");
  LClient.Request().SetBasicAuthentication(true);
  EXPECT_EQ(LClient.Get("https://localhost:4443/a"), "ok");
  EXPECT_EQ(LClient.Get("https://localhost:4443/b"), "ok");
  EXPECT_EQ(LClient.Get("https://localhost:4444/c"), "ok");  // another origin: a new tunnel

  // The second tunnel's CONNECT carries the proxy scheme the first one settled on.
  const std::vector<std::string> LLog = ReadLines(LDir.File("log.txt"), 6);
  ASSERT_EQ(LLog.size(), 6u);
  EXPECT_EQ(LLog[0].rfind("PROXY 1 CONNECT localhost:4443 HTTP/1.1|", 0), 0u) << LLog[0];
  EXPECT_EQ(LLog[0].find("Proxy-Authorization"), std::string::npos) << LLog[0];
  EXPECT_EQ(LLog[1].rfind("PROXY 1 CONNECT localhost:4443 HTTP/1.1|", 0), 0u) << LLog[1];
  EXPECT_NE(LLog[1].find("|Host: localhost:4443"), std::string::npos) << LLog[1];
  EXPECT_EQ(LLog[2].rfind("ORIGIN 1 GET /a HTTP/1.1|", 0), 0u) << LLog[2];
  EXPECT_EQ(LLog[3].rfind("ORIGIN 1 GET /b HTTP/1.1|", 0), 0u) << LLog[3];
  EXPECT_EQ(LLog[4].rfind("PROXY 2 CONNECT localhost:4444 HTTP/1.1|", 0), 0u) << LLog[4];
  EXPECT_NE(LLog[4].find("|Proxy-Authorization: Basic cHU6cHA="), std::string::npos) << LLog[4];
  EXPECT_EQ(LLog[5].rfind("ORIGIN 2 GET /c HTTP/1.1|", 0), 0u) << LLog[5];
  for (const std::string& LLine : LLog) {
    if (LLine.rfind("PROXY", 0) == 0) {
      EXPECT_EQ(LLine.find("Content-Length"), std::string::npos) << LLine;
      EXPECT_EQ(LLine.find("|Authorization"), std::string::npos) << LLine;
    } else {
      EXPECT_EQ(LLine.find("Proxy-Authorization"), std::string::npos) << LLine;
      EXPECT_EQ(LLine.find("planted"), std::string::npos) << LLine;
    }
  }
  // The origin credentials went only to the origin they were first used for.
  EXPECT_NE(LLog[2].find("|Authorization: Basic dXNlcjpwdw=="), std::string::npos) << LLog[2];
  EXPECT_EQ(LLog[5].find("|Authorization"), std::string::npos) << LLog[5];
  ASSERT_NE(LClient.CookieManager(), nullptr);
  EXPECT_EQ(LClient.CookieManager()->GenerateCookieList(TZnURI("https://localhost:4443/"), true), "");

  // From https down to http on the same host and port: a new plain request to the proxy,
  // without the origin's credentials.
  LClient.SetHandleRedirects(true);
  EXPECT_EQ(LClient.Get("https://localhost:4443/down"), "plain");
  const std::vector<std::string> LMore = ReadLines(LDir.File("log.txt"), 9);
  ASSERT_EQ(LMore.size(), 9u);
  EXPECT_EQ(LMore[6].rfind("PROXY 3 CONNECT localhost:4443 HTTP/1.1|", 0), 0u) << LMore[6];
  EXPECT_EQ(LMore[7].rfind("ORIGIN 3 GET /down HTTP/1.1|", 0), 0u) << LMore[7];
  EXPECT_NE(LMore[7].find("|Authorization: Basic"), std::string::npos) << LMore[7];
  EXPECT_EQ(LMore[8].rfind("PROXY 4 GET http://localhost:4443/plain HTTP/1.1|", 0), 0u) << LMore[8];
  EXPECT_EQ(LMore[8].find("|Authorization"), std::string::npos) << LMore[8];
}

// An origin that logs each request head as one line and closes after its answer.
constexpr const char* COrigin = R"PY(
log = sys.argv[1]
lock = threading.Lock()
def serve(c, conn):
    c.settimeout(10)
    head = readhead(c.makefile("rb"))
    if head is not None:
        with lock:
            with open(log, "a") as o:
                o.write(head + "\n")
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\norigin")
    c.close()
serve_forever(serve)
)PY";

// Answers the first request of each connection and drops the connection under the second,
// as a server whose idle time-out crosses the client's next request does.
constexpr const char* CDroppingSecond = R"PY(
def serve(c, conn):
    c.settimeout(10)
    f = c.makefile("rb")
    head = readhead(f)
    if head is not None:
        body = ("c%d" % conn).encode()
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        readhead(f)
    c.close()
serve_forever(serve)
)PY";

TEST(ZnHTTPKeptConnection, AnIdempotentRequestGoesOutAgainWhenTheKeptConnectionCloses) {
  if (!ZnTest::PythonSkipReason().empty()) GTEST_SKIP() << ZnTest::PythonSkipReason();
  ZnTest::TZnTempDir LDir;
  ZnTest::TZnScriptedServer LServer(LDir.Path(), "dropping", CDroppingSecond);
  ASSERT_NE(LServer.Port(), 0) << LServer.Output();
  const std::string LURL = "http://127.0.0.1:" + std::to_string(LServer.Port()) + "/";
  TZnHTTP LClient;
  EXPECT_EQ(LClient.Get(LURL), "c1");
  EXPECT_EQ(LClient.Get(LURL), "c2");  // dropped on connection 1, answered on a new one
  // A request that is not idempotent is not sent twice: the dropped connection is the
  // caller's error, and the next request takes a new connection.
  TStringStream LBody("x"), LAnswer;
  EXPECT_THROW(LClient.DoRequest("PATCH", LURL, &LBody, &LAnswer, {}), EZnException);
  EXPECT_EQ(LClient.Get(LURL), "c3");
}

TEST(ZnHTTPTinyproxy, PlainHttpWithProxyCredentials) {
  if (!ZnTest::PythonSkipReason().empty()) GTEST_SKIP() << ZnTest::PythonSkipReason();
  ZnTest::TZnTinyproxy LProxy;
  if (LProxy.Port() == 0) GTEST_SKIP() << LProxy.SkipReason();
  ZnTest::TZnTempDir LDir;
  const std::string D = LDir.Path();
  ZnTest::TZnScriptedServer LOrigin(D, "origin", COrigin, {D + "/origin.log"});
  ASSERT_NE(LOrigin.Port(), 0) << LOrigin.Output();
  const int LOriginPort = LOrigin.Port();
  TZnHTTP LClient;
  ZnTest::UseProxy(LClient, LProxy.Port());
  LClient.SetHTTPOptions({hoInProcessAuth});
  const std::string LURL = "http://127.0.0.1:" + std::to_string(LOriginPort) + "/x?y=1";
  EXPECT_EQ(LClient.Get(LURL), "origin");
  EXPECT_EQ(LClient.Get(LURL), "origin");  // the proxy scheme goes along at once now
  const std::vector<std::string> LLog = ReadLines(D + "/origin.log", 2);
  ASSERT_EQ(LLog.size(), 2u);
  for (const std::string& LLine : LLog) {
    EXPECT_EQ(LLine.rfind("GET /x?y=1 HTTP/1.", 0), 0u) << LLine;
    EXPECT_EQ(LLine.find("Proxy-Authorization"), std::string::npos) << LLine;
  }
}

TEST(ZnHTTPDigest, LighttpdDigest) {
  const std::string LBinary = ZnTest::FindServer("lighttpd");
  if (LBinary.empty()) GTEST_SKIP() << "lighttpd is not installed (Debian package lighttpd)";
  if (!ZnTest::PythonSkipReason().empty()) GTEST_SKIP() << ZnTest::PythonSkipReason();
  ZnTest::TZnTempDir LDir;
  const std::string D = LDir.Path();
  ASSERT_EQ(mkdir((D + "/www").c_str(), 0755), 0);
  std::ofstream(D + "/www/t.cgi") << "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                                     "printf '%s %s' \"$REQUEST_METHOD\" \"$(cat)\"\n";
  chmod((D + "/www/t.cgi").c_str(), 0755);
  std::string LDigest;
  ASSERT_EQ(ZnTest::RunProgram({"/usr/bin/python3", "-c",
                                "import hashlib;print('user:zone:'+hashlib.md5(b'user:zone:secret').hexdigest())"},
                               LDigest),
            0);
  std::ofstream(D + "/htdigest") << LDigest;
  const int LPort = ZnTest::ClosedPort();
  std::ofstream(D + "/lighttpd.conf")
      << "server.document-root = \"" << D << "/www\"\nserver.port = " << LPort
      << "\nserver.bind = \"127.0.0.1\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_cgi\", "
         "\"mod_accesslog\")\ncgi.assign = (\".cgi\" => \"\")\nauth.backend = \"htdigest\"\n"
         "auth.backend.htdigest.userfile = \""
      << D << "/htdigest\"\nauth.require = (\"/\" => (\"method\" => \"digest\", \"algorithm\" => \"MD5\", "
              "\"realm\" => \"zone\", \"require\" => \"valid-user\"))\naccesslog.filename = \""
      << D << "/access.log\"\naccesslog.format = \"%r %s %{Authorization}i\"\nserver.errorlog = \"" << D
      << "/error.log\"\n";
  ZnTest::TZnPeerProcess LProcess({LBinary, "-D", "-f", D + "/lighttpd.conf"}, D);
  ASSERT_TRUE(LProcess.Started());
  ASSERT_TRUE(ZnTest::WaitForPort(LPort)) << ZnTest::ReadFile(D + "/error.log");
  const std::string LURL = "http://127.0.0.1:" + std::to_string(LPort) + "/t.cgi?q=1";
  {
    TZnHTTP LClient;
    LClient.SetHTTPOptions({hoInProcessAuth, hoKeepOrigProtocol});
    LClient.Request().SetUsername("user");
    LClient.Request().SetPassword("secret");
    EXPECT_EQ(LClient.Get(LURL), "GET ");
    EXPECT_EQ(LClient.Get(LURL), "GET ");
    TStringStream LBody("a=1");
    EXPECT_EQ(LClient.Post(LURL, &LBody), "POST a=1");
  }
  {
    TZnHTTP LClient;
    LClient.SetHTTPOptions({hoInProcessAuth});
    LClient.Request().SetUsername("user");
    LClient.Request().SetPassword("wrong");
    try {
      LClient.Get(LURL);
      ADD_FAILURE() << "wrong credentials passed";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
    }
    EXPECT_EQ(LClient.AuthRetries(), LClient.MaxAuthRetries());
  }
  const std::vector<std::string> LLog = ReadLines(D + "/access.log", 8);
  std::string LText;
  for (const std::string& LLine : LLog) LText += LLine + "\n";
  // The scheme signs the method and the target as the request line writes them (the log
  // escapes the quotes).
  EXPECT_NE(LText.find("GET /t.cgi?q=1 HTTP/1.1 200 Digest username=\\\"user\\\""), std::string::npos) << LText;
  EXPECT_NE(LText.find("POST /t.cgi?q=1 HTTP/1.1 200 Digest"), std::string::npos) << LText;
  EXPECT_NE(LText.find("uri=\\\"/t.cgi?q=1\\\""), std::string::npos) << LText;
  // One 401 for the first client: its later requests went out at once under the server's
  // nonce, the count rising and the client nonce new each time.
  ASSERT_EQ(LLog.size(), 8u) << LText;
  const auto LField = [](const std::string& ALine, const std::string& AName) {
    const std::string LStart = " " + AName + "=";
    size_t LPos = ALine.find(LStart);
    if (LPos == std::string::npos) return std::string();
    LPos += LStart.size();
    if (ALine.compare(LPos, 2, "\\\"") == 0) {
      LPos += 2;
      return ALine.substr(LPos, ALine.find("\\\"", LPos) - LPos);
    }
    return ALine.substr(LPos, ALine.find(',', LPos) - LPos);
  };
  EXPECT_NE(LLog[0].find(" 401 "), std::string::npos) << LLog[0];
  for (int I = 1; I <= 3; ++I) {
    EXPECT_NE(LLog[I].find(" 200 Digest "), std::string::npos) << LLog[I];
    EXPECT_EQ(LField(LLog[I], "nc"), "0000000" + std::to_string(I)) << LLog[I];
    EXPECT_EQ(LField(LLog[I], "nonce"), LField(LLog[1], "nonce")) << LLog[I];
    if (I > 1) {
      EXPECT_NE(LField(LLog[I], "cnonce"), LField(LLog[I - 1], "cnonce")) << LLog[I];
    }
  }
  EXPECT_FALSE(LField(LLog[1], "nonce").empty()) << LLog[1];

  // Without hoInProcessAuth the 401 raises with lighttpd's page, right or wrong credentials;
  // with the right ones the Digest answer it prepared goes out with the next request.
  for (const char* LPassword : {"secret", "wrong"}) {
    TZnHTTP LClient;
    LClient.Request().SetUsername("user");
    LClient.Request().SetPassword(LPassword);
    TStringStream LContent;
    try {
      LClient.Get(LURL, &LContent);
      ADD_FAILURE() << "a 401 passed as the document";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
      EXPECT_NE(E.ErrorMessage().find("401"), std::string::npos) << E.ErrorMessage();
    }
    EXPECT_EQ(LContent.DataString(), "");
    if (std::string(LPassword) == "secret") {
      EXPECT_EQ(LClient.Get(LURL), "GET ");
    } else {
      EXPECT_THROW(LClient.Get(LURL), EZnHTTPProtocolException);
    }
  }
}

}  // namespace
}  // namespace Zarn
