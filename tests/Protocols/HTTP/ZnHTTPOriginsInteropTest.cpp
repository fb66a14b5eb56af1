// The HTTP client against Debian's nginx with a private configuration: Basic credentials
// kept to the origin they were given for across redirects (two plain origins and a TLS one,
// each logging the Authorization it saw), https through Debian's tinyproxy to nginx with
// proxy credentials and tunnel reuse, and the cookies sent back compared with what curl's
// cookie engine sends for the same Set-Cookie answers.

#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/HTTP/ZnHTTPTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::Pki;
using ZnTest::ReadLines;

// What nginx answers on the cookie server names (a.zn.test, b.zn.test, zn.test): /set and
// /del set cookies, every other path answers "ok".
const char* const CCookieServers = R"NGX(
  server { listen 127.0.0.1:@C@; server_name a.zn.test;
    location = /set {
      add_header Set-Cookie "host=1" always;
      add_header Set-Cookie "dom=2; Domain=zn.test; Path=/" always;
      add_header Set-Cookie "dot=3; Domain=.zn.test" always;
      add_header Set-Cookie "deep=4; Path=/p/q" always;
      add_header Set-Cookie "sec=5; Secure" always;
      add_header Set-Cookie "http=6; HttpOnly; Path=/" always;
      add_header Set-Cookie "gone=7; Max-Age=0" always;
      add_header Set-Cookie "old=8; Expires=Thu, 01 Jan 1970 00:00:00 GMT" always;
      add_header Set-Cookie "alien=9; Domain=other.test" always;
      add_header Set-Cookie "later=10; Max-Age=3600; Path=/p" always;
      return 200 "set\n"; }
    location = /del {
      add_header Set-Cookie "host=; Max-Age=0" always;
      add_header Set-Cookie "deep=44; Path=/p/q" always;
      return 200 "del\n"; }
    location / { return 200 "ok\n"; } }
  server { listen 127.0.0.1:@C@; server_name b.zn.test;
    location = /set {
      add_header Set-Cookie "bee=1; Path=/p" always;
      add_header Set-Cookie "dom=22; Domain=zn.test; Path=/" always;
      add_header Set-Cookie "up=x; Domain=a.zn.test" always;
      return 200 "set\n"; }
    location / { return 200 "ok\n"; } }
  server { listen 127.0.0.1:@C@; server_name zn.test; location / { return 200 "ok\n"; } }
)NGX";

std::string Replace(std::string AText, const std::string& AFrom, const std::string& ATo) {
  for (size_t LPos = AText.find(AFrom); LPos != std::string::npos; LPos = AText.find(AFrom, LPos + ATo.size())) {
    AText.replace(LPos, AFrom.size(), ATo);
  }
  return AText;
}

// nginx with: A and B, two plain origins with Basic auth (A's /tob redirects to B); T, a TLS
// origin with Basic auth whose /down redirects to A over http; T2 and T3, two TLS origins
// without auth; C, the cookie server names. The access log line: port, connection, target,
// status, Authorization, Proxy-Authorization, Cookie, host.
class ZnHTTPOrigins : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LBinary = ZnTest::FindServer("nginx");
    if (LBinary.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    FTLS = ZnTest::TLSSkipReason().empty();
    const std::string D = FDir.Path();
    ASSERT_EQ(mkdir((D + "/www").c_str(), 0755), 0);
    ZnTest::WriteFile(D + "/www/hello.txt", "hello\n");
    ZnTest::WriteFile(D + "/htpasswd", "user:{PLAIN}pw\n");
    const auto P = [](int APort) { return std::to_string(APort); };
    const std::string LAuth = " auth_basic \"zone\"; auth_basic_user_file " + D + "/htpasswd;";
    // The ports are drawn again when one of them was taken meanwhile.
    const auto LStart = [&] {
      for (int* LPort : {&FA, &FB, &FT, &FT2, &FT3, &FC}) *LPort = ZnTest::ClosedPort();
      std::string LServers =
          "  server { listen 127.0.0.1:" + P(FA) + "; root " + D + "/www;" + LAuth +
          "\n    location = /tob { return 302 http://127.0.0.1:" + P(FB) + "/hello.txt; }"
          "\n    location = /loop { return 302 /loop; } }\n"
          "  server { listen 127.0.0.1:" + P(FB) + "; root " + D + "/www;" + LAuth + " }\n";
      if (FTLS) {
        const std::string LCert = " ssl_certificate " + Pki("server.pem") + "; ssl_certificate_key " + Pki("server.key") + ";";
        LServers += "  server { listen 127.0.0.1:" + P(FT) + " ssl; root " + D + "/www;" + LCert + LAuth +
                    "\n    location = /down { return 302 http://localhost:" + P(FA) + "/hello.txt?down; } }\n"
                    "  server { listen 127.0.0.1:" + P(FT2) + " ssl; root " + D + "/www;" + LCert + " }\n"
                    "  server { listen 127.0.0.1:" + P(FT3) + " ssl; root " + D + "/www;" + LCert + " }\n";
      }
      LServers += Replace(CCookieServers, "@C@", P(FC));
      FProcess = ZnTest::StartNginx(LBinary, D,
                                    "  log_format zn '$server_port $connection $request_uri $status \"$http_authorization\" "
                                    "\"$http_proxy_authorization\" \"$http_cookie\" $host';\n"
                                    "  access_log " + D + "/access.log zn;\n" + LServers);
      return FProcess->Started() && ZnTest::NginxListening(*FProcess, D);
    };
    bool LUp = false;
    for (int LTry = 0; LTry < 3 && !LUp; ++LTry) LUp = LStart();
    ASSERT_TRUE(LUp) << ZnTest::ReadFile(D + "/error.log");
    for (int LPort : {FA, FB, FC}) ASSERT_TRUE(ZnTest::WaitForPort(LPort)) << ZnTest::ReadFile(D + "/error.log");
  }
  static std::string At(const std::string& AHost, int APort, const std::string& APath, bool ATLS = false) {
    return (ATLS ? "https://" : "http://") + AHost + ":" + std::to_string(APort) + APath;
  }
  // The access log once it has ACount lines, each cut into its fields.
  struct TLogLine {
    int FPort = 0;
    std::string FConnection, FTarget, FStatus, FAuthorization, FProxyAuthorization, FCookie, FHost;
  };
  std::vector<TLogLine> Log(size_t ACount) {
    std::vector<TLogLine> LResult;
    for (const std::string& LLine : ReadLines(FDir.File("access.log"), ACount)) {
      TLogLine LItem;
      std::istringstream LIn(LLine);
      LIn >> LItem.FPort >> LItem.FConnection >> LItem.FTarget >> LItem.FStatus;
      std::vector<std::string> LQuoted;
      for (size_t LPos = LLine.find('"'); LPos != std::string::npos && LQuoted.size() < 3;) {
        const size_t LEnd = LLine.find('"', LPos + 1);
        LQuoted.push_back(LLine.substr(LPos + 1, LEnd - LPos - 1));
        LPos = LLine.find('"', LEnd + 1);
      }
      LQuoted.resize(3);
      LItem.FAuthorization = LQuoted[0];
      LItem.FProxyAuthorization = LQuoted[1];
      LItem.FCookie = LQuoted[2];
      LItem.FHost = LLine.substr(LLine.rfind(' ') + 1);
      LResult.push_back(LItem);
    }
    return LResult;
  }

  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> FProcess;
  int FA = 0, FB = 0, FT = 0, FT2 = 0, FT3 = 0, FC = 0;
  bool FTLS = false;
};

constexpr const char* CBasic = "Basic dXNlcjpwdw==";

TEST_F(ZnHTTPOrigins, BasicCredentialsStayWithTheirOrigin) {
  TZnHTTP LClient;
  LClient.SetHTTPOptions({hoInProcessAuth});
  LClient.SetHandleRedirects(true);
  LClient.Request().SetUsername("user");
  LClient.Request().SetPassword("pw");
  EXPECT_EQ(LClient.Get(At("127.0.0.1", FA, "/hello.txt")), "hello\n");
  // A redirects to B: B's 401 is not answered with A's credentials.
  try {
    LClient.Get(At("127.0.0.1", FA, "/tob"));
    ADD_FAILURE() << "B's 401 was answered";
  } catch (const EZnHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 401);
  }
  // Back on A they answer its 401 again (the scheme A's 401 built was dropped on the way to
  // B, so it is built anew).
  EXPECT_EQ(LClient.Get(At("127.0.0.1", FA, "/hello.txt?again")), "hello\n");
  // With the Basic flag they go along at once, on A only.
  LClient.Request().SetBasicAuthentication(true);
  EXPECT_THROW(LClient.Get(At("127.0.0.1", FA, "/tob")), EZnHTTPProtocolException);
  EXPECT_EQ(LClient.Get(At("127.0.0.1", FA, "/hello.txt?flag")), "hello\n");
  const std::vector<TLogLine> LLog = Log(9);
  ASSERT_EQ(LLog.size(), 9u) << ZnTest::ReadFile(FDir.File("access.log"));
  const struct {
    int FPort;
    const char* FTarget;
    const char* FStatus;
    const char* FAuthorization;
  } LExpected[] = {{FA, "/hello.txt", "401", "-"},
                   {FA, "/hello.txt", "200", CBasic},
                   {FA, "/tob", "302", CBasic},
                   {FB, "/hello.txt", "401", "-"},
                   {FA, "/hello.txt?again", "401", "-"},
                   {FA, "/hello.txt?again", "200", CBasic},
                   {FA, "/tob", "302", CBasic},
                   {FB, "/hello.txt", "401", "-"},
                   {FA, "/hello.txt?flag", "200", CBasic}};
  for (size_t I = 0; I < LLog.size(); ++I) {
    EXPECT_EQ(LLog[I].FPort, LExpected[I].FPort) << I;
    EXPECT_EQ(LLog[I].FTarget, LExpected[I].FTarget) << I;
    EXPECT_EQ(LLog[I].FStatus, LExpected[I].FStatus) << I;
    EXPECT_EQ(LLog[I].FAuthorization, LExpected[I].FAuthorization) << I;
  }
}

// Under the default options a 401 is an error status like a 404: it raises with nginx's
// page, right or wrong credentials, and is never returned as the document; the prepared
// Basic answer goes out with the next request. A redirect loop raises once the maximum is
// passed.
TEST_F(ZnHTTPOrigins, ChallengesAndLoopsRaise) {
  for (const char* LPassword : {"pw", "bad"}) {
    TZnHTTP LClient;
    LClient.Request().SetUsername("user");
    LClient.Request().SetPassword(LPassword);
    try {
      LClient.Get(At("127.0.0.1", FA, "/hello.txt"));
      ADD_FAILURE() << "a 401 passed as the document";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
      EXPECT_NE(E.ErrorMessage().find("401 Authorization Required"), std::string::npos) << E.ErrorMessage();
    }
    if (std::string(LPassword) == "pw") {
      EXPECT_EQ(LClient.Get(At("127.0.0.1", FA, "/hello.txt")), "hello\n");
    } else {
      EXPECT_THROW(LClient.Get(At("127.0.0.1", FA, "/hello.txt")), EZnHTTPProtocolException);
    }
  }
  TZnHTTP LClient;
  LClient.SetHandleRedirects(true);
  LClient.SetRedirectMaximum(3);
  try {
    LClient.Get(At("127.0.0.1", FA, "/loop"));
    ADD_FAILURE() << "a redirect loop returned";
  } catch (const EZnHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 302);
    EXPECT_NE(std::string(E.what()).find("Too many redirects"), std::string::npos) << E.what();
  }
  EXPECT_EQ(LClient.RedirectCount(), 4);
}

TEST_F(ZnHTTPOrigins, NoCredentialsAfterHttpsToHttp) {
  if (!FTLS) GTEST_SKIP() << ZnTest::TLSSkipReason();
  TZnHTTP LClient;
  auto LHandler = ZnTest::TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  LClient.SetHTTPOptions({hoInProcessAuth});
  LClient.SetHandleRedirects(true);
  EXPECT_EQ(LClient.Get(At("user:pw@localhost", FT, "/hello.txt", true)), "hello\n");
  try {
    LClient.Get(At("localhost", FT, "/down", true));
    ADD_FAILURE() << "the http origin's 401 was answered";
  } catch (const EZnHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 401);
  }
  const std::vector<TLogLine> LLog = Log(4);
  ASSERT_EQ(LLog.size(), 4u);
  EXPECT_EQ(LLog[1].FAuthorization, CBasic);
  EXPECT_EQ(LLog[2].FTarget, "/down");
  EXPECT_EQ(LLog[2].FAuthorization, CBasic) << "the TLS origin's own request";
  EXPECT_EQ(LLog[3].FPort, FA);
  EXPECT_EQ(LLog[3].FTarget, "/hello.txt?down");
  EXPECT_EQ(LLog[3].FAuthorization, "-") << "credentials went out in clear after https to http";
}

TEST_F(ZnHTTPOrigins, HttpsThroughTinyproxy) {
  if (!FTLS) GTEST_SKIP() << ZnTest::TLSSkipReason();
  ZnTest::TZnTinyproxy LProxy;
  if (LProxy.Port() == 0) GTEST_SKIP() << LProxy.SkipReason();
  for (int LTLSPort : {FT2, FT3}) ASSERT_TRUE(ZnTest::WaitForPort(LTLSPort));

  TZnHTTP LClient;
  auto LHandler = ZnTest::TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  ZnTest::UseProxy(LClient, LProxy.Port());
  EXPECT_EQ(LClient.Get(At("localhost", FT2, "/hello.txt?1", true)), "hello\n");
  EXPECT_EQ(LClient.Get(At("localhost", FT2, "/hello.txt?2", true)), "hello\n");
  EXPECT_EQ(LClient.Get(At("localhost", FT3, "/hello.txt?3", true)), "hello\n");
  const std::vector<TLogLine> LLog = Log(3);
  ASSERT_EQ(LLog.size(), 3u);
  EXPECT_EQ(LLog[0].FPort, FT2);
  EXPECT_EQ(LLog[1].FPort, FT2);
  EXPECT_EQ(LLog[2].FPort, FT3);
  EXPECT_EQ(LLog[0].FConnection, LLog[1].FConnection) << "two requests to one origin share the tunnel";
  EXPECT_NE(LLog[1].FConnection, LLog[2].FConnection) << "another origin gets a new tunnel";
  for (const TLogLine& LLine : LLog) {
    EXPECT_EQ(LLine.FStatus, "200");
    EXPECT_EQ(LLine.FProxyAuthorization, "-") << "proxy credentials reached the origin";
  }
  // The proxy does ask for its credentials: without them the CONNECT ends in its 407.
  TZnHTTP LWithout;
  auto LOtherHandler = ZnTest::TrustingHandler();
  LWithout.SetIOHandler(LOtherHandler.get());
  ZnTest::UseProxy(LWithout, LProxy.Port(), "", "");
  try {
    LWithout.Get(At("localhost", FT2, "/hello.txt?4", true));
    ADD_FAILURE() << "the tunnel opened without proxy credentials";
  } catch (const EZnHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 407);
  }
}

// Cookies: the same Set-Cookie answers given to this client and to curl (both through
// ProxyParams pointed at nginx, which picks the server name from the absolute target), and
// the cookies each sends back on each later request compared as sets.
TEST_F(ZnHTTPOrigins, CookiesAsCurlSendsThem) {
  const std::string LCurl = ZnTest::FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl is not installed (Debian package curl)";
  const std::vector<std::string> LSequence = {
      "http://a.zn.test/set",     "http://a.zn.test/p/q/r", "http://a.zn.test/p/x", "http://b.zn.test/set",
      "http://b.zn.test/p/x",     "http://zn.test/",        "http://a.zn.test/x",   "http://a.zn.test/del",
      "http://a.zn.test/p/q/end", "http://a.zn.test/"};
  const auto LWho = [](const std::string& AURL, const char* AWho) {
    return AURL + (AURL.find('?') == std::string::npos ? "?" : "&") + "who=" + AWho;
  };
  {
    TZnHTTP LClient;
    LClient.ProxyParams().SetProxyServer("127.0.0.1");
    LClient.ProxyParams().SetProxyPort(FC);
    for (const std::string& LURL : LSequence) EXPECT_NO_THROW(LClient.Get(LWho(LURL, "zn"))) << LURL;
  }
  std::vector<std::string> LArgs{LCurl, "-s", "-x", "http://127.0.0.1:" + std::to_string(FC), "-b", ""};
  for (const std::string& LURL : LSequence) {
    LArgs.push_back(LWho(LURL, "curl"));
    LArgs.push_back("-o");
    LArgs.push_back("/dev/null");
  }
  std::string LOutput;
  ASSERT_EQ(ZnTest::RunProgram(LArgs, LOutput, FDir.Path()), 0) << LOutput;

  std::map<std::string, std::vector<std::string>> LSent;  // who -> sorted cookie list per request
  const std::vector<TLogLine> LLog = Log(2 * LSequence.size());
  ASSERT_EQ(LLog.size(), 2 * LSequence.size());
  for (const TLogLine& LLine : LLog) {
    std::vector<std::string> LPairs;
    if (LLine.FCookie != "-") {
      std::istringstream LIn(LLine.FCookie);
      for (std::string LPair; std::getline(LIn, LPair, ';');) {
        LPair.erase(0, LPair.find_first_not_of(' '));
        LPairs.push_back(LPair);
      }
    }
    std::sort(LPairs.begin(), LPairs.end());
    std::string LJoined = LLine.FHost + LLine.FTarget.substr(0, LLine.FTarget.find("who=")) + ":";
    for (const std::string& LPair : LPairs) LJoined += " " + LPair;
    LSent[LLine.FTarget.find("who=curl") != std::string::npos ? "curl" : "zn"].push_back(LJoined);
  }
  ASSERT_EQ(LSent["zn"].size(), LSequence.size());
  ASSERT_EQ(LSent["curl"].size(), LSequence.size());
  for (size_t I = 0; I < LSequence.size(); ++I) EXPECT_EQ(LSent["zn"][I], LSent["curl"][I]) << LSequence[I];
  // The cases that matter, spelled out: a Secure cookie stays off http, an expired or
  // foreign one is not kept, a deletion takes effect.
  const std::string LAll = [&] {
    std::string LText;
    for (const std::string& LLine : LSent["zn"]) LText += LLine + "\n";
    return LText;
  }();
  for (const char* LNever : {"sec=", "gone=", "old=", "alien=", "up="}) {
    EXPECT_EQ(LAll.find(LNever), std::string::npos) << LNever << "\n" << LAll;
  }
  EXPECT_EQ(LSent["zn"].back().find("host="), std::string::npos) << LSent["zn"].back();
}

}  // namespace
}  // namespace Zarn
