// The HTTP client's https tunnels through a proxy, against a scripted python3 proxy that is
// also the TLS origin behind the tunnel (test CA): CONNECT with a 407 answered by Basic
// proxy credentials, an empty line before the status line, Set-Cookie in the CONNECT answer,
// tunnel reuse for one origin and a new connection for another. And Digest against
// Debian's lighttpd (mod_auth, htdigest, MD5, qop=auth), and plain http through Debian's
// tinyproxy with Basic proxy credentials.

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

#include "Core/ZnLoopbackPeer.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::Pki;

constexpr const char* CProxy = R"PY(
import socket, ssl, sys, threading
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
log = sys.argv[3]
lock = threading.Lock()
def note(kind, conn, head):
    with lock:
        with open(log, "a") as f:
            f.write("%s %d %s\n" % (kind, conn, head))
def readhead(f):
    lines = []
    while True:
        l = f.readline()
        if not l:
            return None
        if l in (b"\r\n", b"\n"):
            return "|".join(x.decode() for x in lines)
        lines.append(l.rstrip(b"\r\n"))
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
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print("PORT %d" % s.getsockname()[1], flush=True)
conn = 0
while True:
    c, _ = s.accept()
    conn += 1
    threading.Thread(target=serve, args=(c, conn), daemon=True).start()
)PY";

std::vector<std::string> ReadLines(const std::string& APath, size_t ACount) {
  std::vector<std::string> LLines;
  for (int I = 0; I < 250; ++I) {
    LLines.clear();
    std::ifstream LIn(APath);
    for (std::string LLine; std::getline(LIn, LLine);) LLines.push_back(LLine);
    if (LLines.size() >= ACount) break;
    usleep(20000);
  }
  return LLines;
}

TEST(ZnHTTPTunnel, ConnectAuthReuseAndNoPlantedCookies) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
  if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
  ZnTest::TZnTempDir LDir;
  std::ofstream(LDir.File("proxy.py")) << CProxy;
  ZnTest::TZnPeerProcess LProcess({"/usr/bin/python3", "-u", LDir.File("proxy.py"), Pki("server.pem"),
                                   Pki("server.key"), LDir.File("log.txt")},
                                  LDir.Path());
  ASSERT_TRUE(LProcess.WaitForOutput("PORT ")) << LProcess.Output();
  const int LPort = std::stoi(LProcess.Output().substr(LProcess.Output().find("PORT ") + 5));

  TZnHTTP LClient;
  auto LHandler = ZnTest::TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  LClient.ProxyParams().SetProxyServer("127.0.0.1");
  LClient.ProxyParams().SetProxyPort(LPort);
  LClient.ProxyParams().SetProxyUsername("pu");
  LClient.ProxyParams().SetProxyPassword("pp");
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

constexpr const char* COrigin = R"PY(
import socket, sys
log = sys.argv[1]
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print("PORT %d" % s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(10)
    f = c.makefile("rb")
    lines = []
    while True:
        l = f.readline()
        if not l or l in (b"\r\n", b"\n"):
            break
        lines.append(l.rstrip(b"\r\n").decode())
    with open(log, "a") as o:
        o.write("|".join(lines) + "\n")
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\norigin")
    c.close()
)PY";

TEST(ZnHTTPTinyproxy, PlainHttpWithProxyCredentials) {
  std::string LBinary = ZnTest::FindProgram("tinyproxy");
  if (LBinary.empty()) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
  ZnTest::TZnTempDir LDir;
  const std::string D = LDir.Path();
  chmod(D.c_str(), 0777);  // tinyproxy drops its privileges before it writes its log
  std::ofstream(D + "/origin.py") << COrigin;
  ZnTest::TZnPeerProcess LOrigin({"/usr/bin/python3", "-u", D + "/origin.py", D + "/origin.log"}, D);
  ASSERT_TRUE(LOrigin.WaitForOutput("PORT ")) << LOrigin.Output();
  const int LOriginPort = std::stoi(LOrigin.Output().substr(LOrigin.Output().find("PORT ") + 5));
  const int LPort = ZnTest::ClosedPort();
  std::ofstream(D + "/tinyproxy.conf") << "Port " << LPort << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << D
                                       << "/tinyproxy.log\"\nPidFile \"" << D
                                       << "/tinyproxy.pid\"\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth pu pp\n";
  ZnTest::TZnPeerProcess LProxy({LBinary, "-d", "-c", D + "/tinyproxy.conf"}, D);
  ASSERT_TRUE(LProxy.Started());
  bool LUp = false;
  for (int I = 0; I < 250 && !LUp; ++I) {
    const int LFd = ZnTest::ConnectTo(LPort);
    LUp = LFd >= 0;
    if (LUp) close(LFd);
    if (!LUp) usleep(20000);
  }
  ASSERT_TRUE(LUp) << LProxy.Output();
  TZnHTTP LClient;
  LClient.ProxyParams().SetProxyServer("127.0.0.1");
  LClient.ProxyParams().SetProxyPort(LPort);
  LClient.ProxyParams().SetProxyUsername("pu");
  LClient.ProxyParams().SetProxyPassword("pp");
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
  std::string LBinary = ZnTest::FindProgram("lighttpd");
  if (LBinary.empty() && access("/usr/sbin/lighttpd", X_OK) == 0) LBinary = "/usr/sbin/lighttpd";
  if (LBinary.empty()) GTEST_SKIP() << "lighttpd is not installed (Debian package lighttpd)";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed (Debian package python3)";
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
  bool LUp = false;
  for (int I = 0; I < 250 && !LUp; ++I) {
    const int LFd = ZnTest::ConnectTo(LPort);
    LUp = LFd >= 0;
    if (LUp) close(LFd);
    if (!LUp) usleep(20000);
  }
  ASSERT_TRUE(LUp);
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
}

}  // namespace
}  // namespace Zarn
