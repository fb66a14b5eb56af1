// The HTTP client's redirects, credentials bound to their origin, 401 handling, cookies and
// proxy headers, over canned responses replayed through a stream I/O handler; plus the
// resolution of redirect locations on its own.

#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>

#include "Protocols/HTTP/ZnHTTPTestSupport.h"

namespace Zarn {
namespace {

using TCanned = ZnTest::TZnCannedHTTP;
using ZnTest::FirstLine;
using ZnTest::HasHeader;
using ZnTest::HasLine;

TEST(ZnHTTPFollow, ResolvesLocations) {
  const TZnURI LBase("http://a.test/d1/d2/doc?x=1");
  const struct {
    const char* FLocation;
    const char* FExpected;  // nullptr: not followed
  } LCases[] = {
      {"x", "http://a.test/d1/d2/x"},
      {"../x", "http://a.test/d1/x"},
      {"/a/../../x", "http://a.test/x"},
      {"../../../../x", "http://a.test/x"},
      {"./y/./z/..", "http://a.test/d1/d2/y/"},
      {"//host2/x", "http://host2/x"},
      {"//host2", "http://host2/"},
      {"?q", "http://a.test/d1/d2/doc?q"},
      {"#f", "http://a.test/d1/d2/doc?x=1"},
      {"", "http://a.test/d1/d2/doc?x=1"},
      {"/p?a=1#frag", "http://a.test/p?a=1"},
      {"HTTPS://B.test:8443/p/../q", "https://B.test:8443/q"},
      {"http://u:p@c.test/", "http://u:p@c.test/"},
      {"a b\tc", "http://a.test/d1/d2/a%20b%09c"},
      {"http:rel", "http://a.test/d1/d2/rel"},
      {"ftp://h/x", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https:rel", nullptr},
  };
  for (const auto& LCase : LCases) {
    std::string LResult = "unchanged";
    const bool LFollowed = ZnResolveRedirectLocation(LBase, LCase.FLocation, LResult);
    if (LCase.FExpected) {
      EXPECT_TRUE(LFollowed) << LCase.FLocation;
      EXPECT_EQ(LResult, LCase.FExpected) << LCase.FLocation;
    } else {
      EXPECT_FALSE(LFollowed) << LCase.FLocation;
      EXPECT_EQ(LResult, "unchanged") << LCase.FLocation;
    }
  }
  std::string LResult;
  for (const std::string& LBad : {std::string("/a\r\nSet-Cookie: x=1"), std::string("/a\nb"), std::string("/a\0b", 4)}) {
    EXPECT_THROW(ZnResolveRedirectLocation(LBase, LBad, LResult, 302), EZnHTTPProtocolException);
  }
  const TZnURI LHttps("https://a.test:443/d/");
  ASSERT_TRUE(ZnResolveRedirectLocation(LHttps, "x", LResult));
  EXPECT_EQ(LResult, "https://a.test/d/x");
  EXPECT_EQ(ZnURIOrigin(TZnURI("https://A.test/x")), "https://a.test:443");
  EXPECT_NE(ZnURIOrigin(TZnURI("http://a.test/")), ZnURIOrigin(TZnURI("https://a.test/")));
}

// Each code after GET and after POST: the method, body and target of the repeated request.
TEST(ZnHTTPFollow, RedirectMethodsAndBodies) {
  for (const int LCode : {301, 302, 303, 307, 308}) {
    for (const char* LMethodText : {"GET", "POST"}) {
      const std::string LMethod = LMethodText;
      TCanned LCanned("HTTP/1.1 " + std::to_string(LCode) + " Moved\r\nLocation: ../next?a=1\r\nContent-Length: 5\r\n\r\n" +
                      "movedHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      LCanned.Client.SetHandleRedirects(true);
      TStringStream LSource("body");
      TStringStream LContent;
      LCanned.Client.DoRequest(LMethod, "http://example.test/d/e/x", LMethod == "POST" ? &LSource : nullptr,
                               &LContent, {});
      const std::string LName = std::to_string(LCode) + " after " + LMethod;
      EXPECT_EQ(LContent.DataString(), "ok") << LName;  // the redirect body is not kept
      EXPECT_EQ(LCanned.Client.RedirectCount(), 1) << LName;
      const std::vector<std::string> LHeads = LCanned.Heads();
      ASSERT_EQ(LHeads.size(), 2u) << LName << LCanned.Sent.DataString();
      const bool LAsGet = LMethod == "GET" || LCode == 302 || LCode == 303;
      EXPECT_EQ(FirstLine(LHeads[1]), (LAsGet ? "GET" : "POST") + std::string(" /d/next?a=1 HTTP/1.1")) << LName;
      EXPECT_EQ(HasLine(LHeads[1], "Content-Length: 4"), !LAsGet) << LName;
      EXPECT_TRUE(HasLine(LHeads[1], "Host: example.test")) << LName;
      const std::string LSent = LCanned.Sent.DataString();
      EXPECT_EQ(LSent.substr(LSent.size() - 4) == "body", !LAsGet) << LName;
    }
  }
}

TEST(ZnHTTPFollow, RedirectTargets) {
  const struct {
    const char* FLocation;
    const char* FLine;
    const char* FHost;
  } LCases[] = {
      {"x", "GET /d/e/x HTTP/1.1", "example.test"},
      {"/a/../../x", "GET /x HTTP/1.1", "example.test"},
      {"//host2/x", "GET /x HTTP/1.1", "host2"},
      {"?q", "GET /d/e/doc?q HTTP/1.1", "example.test"},
      {"#f", "GET /d/e/doc HTTP/1.1", "example.test"},
      {"/with blank", "GET /with%20blank HTTP/1.1", "example.test"},
      {"http://other.test:8080/y", "GET /y HTTP/1.1", "other.test:8080"},
  };
  for (const auto& LCase : LCases) {
    TCanned LCanned(std::string("HTTP/1.1 302 Found\r\nLocation: ") + LCase.FLocation +
                    "\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHandleRedirects(true);
    EXPECT_EQ(LCanned.Client.Get("http://example.test/d/e/doc"), "ok") << LCase.FLocation;
    const std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 2u) << LCase.FLocation;
    EXPECT_EQ(FirstLine(LHeads[1]), LCase.FLine) << LCase.FLocation;
    EXPECT_TRUE(HasLine(LHeads[1], std::string("Host: ") + LCase.FHost)) << LCase.FLocation << "\n" << LHeads[1];
  }
}

TEST(ZnHTTPFollow, RedirectsThatStop) {
  // Another scheme: not followed, raised as an unhandled redirect with its location kept.
  {
    TCanned LCanned("HTTP/1.1 302 Found\r\nLocation: ftp://h/x\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.SetHandleRedirects(true);
    EXPECT_THROW(LCanned.Client.Get("http://example.test/"), EZnHTTPProtocolException);
    EXPECT_EQ(LCanned.Client.Response().Location(), "ftp://h/x");
    EXPECT_EQ(LCanned.Heads().size(), 1u);
  }
  // Without HandleRedirects a redirect raises unless its code is ignored.
  {
    TCanned LCanned("HTTP/1.1 301 Moved\r\nLocation: /y\r\nContent-Length: 3\r\n\r\nabc");
    try {
      LCanned.Client.Get("http://example.test/");
      ADD_FAILURE() << "a redirect did not raise";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 301);
    }
  }
  // The limit: RedirectMaximum redirects are followed; the next one (here a URL that
  // redirects to itself) raises with its code and page, even when 302 is ignored.
  {
    std::string LWire;
    for (int I = 0; I < 20; ++I) LWire += "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 4\r\n\r\nloop";
    TCanned LCanned(LWire);
    LCanned.Client.SetHandleRedirects(true);
    TStringStream LContent;
    try {
      LCanned.Client.Get("http://example.test/loop", &LContent, {302});
      ADD_FAILURE() << "a redirect loop returned";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 302);
      EXPECT_NE(std::string(E.what()).find("Too many redirects"), std::string::npos) << E.what();
      EXPECT_EQ(E.ErrorMessage(), "loop");
    }
    EXPECT_EQ(LCanned.Heads().size(), 16u);
    EXPECT_EQ(LContent.DataString(), "");
  }
  // OnRedirect changes the method and target, or refuses.
  {
    TCanned LCanned(
        "HTTP/1.1 307 Temporary\r\nLocation: /a\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 307 Temporary\r\nLocation: /a\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.SetHandleRedirects(true);
    bool LAllow = true;
    LCanned.Client.OnRedirect = [&](TObject*, std::string& VDest, int32_t&, bool& VHandled, std::string& VMethod) {
      VDest = "/b";
      VMethod = "PUT";
      VHandled = LAllow;
    };
    TStringStream LSource("data");
    LCanned.Client.Put("http://example.test/", &LSource);
    std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 2u);
    EXPECT_EQ(FirstLine(LHeads[1]), "PUT /b HTTP/1.1");
    EXPECT_TRUE(HasLine(LHeads[1], "Content-Length: 4"));
    LAllow = false;
    EXPECT_THROW(LCanned.Client.Get("http://example.test/"), EZnHTTPProtocolException);
  }
  // A big redirect body is not read to its end: the connection goes instead.
  {
    TCanned LCanned("HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 5000000\r\n\r\nabc");
    LCanned.Client.SetHandleRedirects(true);
    LCanned.Client.SetRedirectMaximum(0);
    TStringStream LContent;
    EXPECT_THROW(LCanned.Client.Get("http://example.test/", &LContent), EZnHTTPProtocolException);
    EXPECT_FALSE(LCanned.Handler.Opened());
  }
}

// Credentials follow no redirect to another origin, and come back on their own.
TEST(ZnHTTPFollow, CredentialsStayWithTheirOrigin) {
  {
    TCanned LCanned(
        "HTTP/1.1 302 Found\r\nLocation: http://b.test/y\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHandleRedirects(true);
    LCanned.Client.Request().SetUsername("user");
    LCanned.Client.Request().SetPassword("pw");
    LCanned.Client.Request().SetBasicAuthentication(true);
    EXPECT_EQ(LCanned.Client.Get("http://a.test/x"), "ok");
    EXPECT_EQ(LCanned.Client.Get("http://a.test/z"), "ok");
    const std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 3u);
    EXPECT_TRUE(HasLine(LHeads[0], "Authorization: Basic dXNlcjpwdw==")) << LHeads[0];
    EXPECT_FALSE(HasHeader(LHeads[1], "Authorization")) << LHeads[1];
    EXPECT_TRUE(HasLine(LHeads[2], "Authorization: Basic dXNlcjpwdw==")) << LHeads[2];
  }
  // A 401 of the redirect target is not answered with the first origin's credentials.
  {
    TCanned LCanned(
        "HTTP/1.1 302 Found\r\nLocation: http://b.test:81/y\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHandleRedirects(true);
    LCanned.Client.SetHTTPOptions({hoInProcessAuth});
    try {
      LCanned.Client.Get("http://user:pw@a.test/x");
      ADD_FAILURE() << "the 401 was answered";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
    }
    for (const std::string& LHead : LCanned.Heads()) EXPECT_FALSE(HasHeader(LHead, "Authorization")) << LHead;
    EXPECT_EQ(LCanned.Heads().size(), 2u);
  }
}

TEST(ZnHTTPFollow, BasicAnswersA401) {
  const std::string L401 = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\nContent-Length: 4\r\n\r\ndeny";
  // With hoInProcessAuth the request is repeated with the credentials of the URL.
  {
    TCanned LCanned(L401 + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHTTPOptions({hoInProcessAuth});
    EXPECT_EQ(LCanned.Client.Get("http://user:pw@example.test/x"), "ok");
    const std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 2u);
    EXPECT_FALSE(HasHeader(LHeads[0], "Authorization"));
    EXPECT_TRUE(HasLine(LHeads[1], "Authorization: Basic dXNlcjpwdw==")) << LHeads[1];
    EXPECT_EQ(FirstLine(LHeads[1]), "GET /x HTTP/1.1");
  }
  // Wrong credentials: Basic fails after its one attempt.
  {
    TCanned LCanned(L401 + L401 + L401 + L401);
    LCanned.Client.SetHTTPOptions({hoInProcessAuth});
    EXPECT_THROW(LCanned.Client.Get("http://user:bad@example.test/x"), EZnHTTPProtocolException);
    EXPECT_EQ(LCanned.Heads().size(), 2u);
  }
  // Without hoInProcessAuth the 401 raises with its page, as any error status does (it is
  // never the document); the next request carries the prepared answer.
  {
    TCanned LCanned(L401 + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.Request().SetUsername("user");
    LCanned.Client.Request().SetPassword("pw");
    TStringStream LContent;
    try {
      LCanned.Client.Get("http://example.test/x", &LContent);
      ADD_FAILURE() << "a 401 passed as the document";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 401);
      EXPECT_EQ(E.ErrorMessage(), "deny");
    }
    EXPECT_EQ(LContent.DataString(), "");
    EXPECT_EQ(LCanned.Client.Get("http://example.test/x"), "ok");
    EXPECT_TRUE(HasLine(LCanned.Heads()[1], "Authorization: Basic dXNlcjpwdw=="));
  }
  // A proxy's 407 likewise.
  {
    TCanned LCanned(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 4\r\n\r\n"
        "denyHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHost("proxy.test");
    LCanned.Client.SetPort(3128);
    LCanned.Client.ProxyParams().SetProxyServer("proxy.test");
    LCanned.Client.ProxyParams().SetProxyPort(3128);
    LCanned.Client.ProxyParams().SetProxyUsername("pu");
    LCanned.Client.ProxyParams().SetProxyPassword("pp");
    try {
      LCanned.Client.Get("http://example.test/x");
      ADD_FAILURE() << "a 407 passed as the document";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 407);
      EXPECT_EQ(E.ErrorMessage(), "deny");
    }
    EXPECT_EQ(LCanned.Client.Get("http://example.test/x"), "ok");
    EXPECT_TRUE(HasLine(LCanned.Heads()[1], "Proxy-Authorization: Basic cHU6cHA=")) << LCanned.Heads()[1];
  }
  // OnAuthorization supplies what the program was not given.
  {
    TCanned LCanned(L401 + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHTTPOptions({hoInProcessAuth});
    int LAsked = 0;
    LCanned.Client.OnAuthorization = [&](TObject*, TZnAuthentication* AScheme, bool& VHandled) {
      ++LAsked;
      AScheme->SetUserName("asked");
      AScheme->SetPassword("given");
      VHandled = true;
    };
    EXPECT_EQ(LCanned.Client.Get("http://example.test/x"), "ok");
    EXPECT_EQ(LAsked, 1);
    EXPECT_TRUE(HasLine(LCanned.Heads()[1], "Authorization: Basic YXNrZWQ6Z2l2ZW4="));
  }
}

// The parameters of a Digest answer in a request head.
std::map<std::string, std::string> DigestParams(const std::string& AHead) {
  std::map<std::string, std::string> LResult;
  const std::string LValue = ZnTest::HeaderValue(AHead, "Authorization");
  EXPECT_EQ(LValue.rfind("Digest ", 0), 0u) << AHead;
  for (const TZnAuthChallenge& LChallenge : ReadAuthChallenges(LValue)) {
    for (const TZnAuthParam& LParam : LChallenge.Params) LResult[LParam.Name] = LParam.Value;
  }
  return LResult;
}

// Digest answers every later request at once under the server's nonce, counting on with a
// new client nonce each time; a stale nonce is replaced without asking the program again.
TEST(ZnHTTPFollow, DigestReusesTheNonce) {
  const auto L401 = [](const std::string& AExtra) {
    return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", qop=\"auth\", " + AExtra +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  const std::string L200 = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  TCanned LCanned(L401("nonce=\"n1\", opaque=\"o\"") + L200 + L200 + L200 + L401("nonce=\"n2\", stale=true") + L200 +
                  L200 + L200);
  LCanned.Client.SetHTTPOptions({hoInProcessAuth});
  int LAsked = 0;
  LCanned.Client.OnAuthorization = [&](TObject*, TZnAuthentication* AScheme, bool& VHandled) {
    ++LAsked;
    AScheme->SetUserName("user");
    AScheme->SetPassword("pw");
    VHandled = true;
  };
  for (const char* LPath : {"/a", "/b?x=1", "/c", "/d"}) {
    EXPECT_EQ(LCanned.Client.Get(std::string("http://example.test") + LPath), "ok") << LPath;
  }
  EXPECT_EQ(LAsked, 1);
  std::vector<std::string> LHeads = LCanned.Heads();
  ASSERT_EQ(LHeads.size(), 6u);
  EXPECT_FALSE(HasHeader(LHeads[0], "Authorization"));
  const struct {
    const char* FNonce;
    const char* FNc;
    const char* FUri;
  } LExpected[] = {{"n1", "00000001", "/a"}, {"n1", "00000002", "/b?x=1"}, {"n1", "00000003", "/c"},
                   {"n1", "00000004", "/d"}, {"n2", "00000001", "/d"}};
  std::vector<std::string> LCNonces;
  for (size_t I = 0; I < 5; ++I) {
    auto LParams = DigestParams(LHeads[I + 1]);
    EXPECT_EQ(LParams["nonce"], LExpected[I].FNonce) << I;
    EXPECT_EQ(LParams["nc"], LExpected[I].FNc) << I;
    EXPECT_EQ(LParams["uri"], LExpected[I].FUri) << I;
    EXPECT_EQ(LParams["username"], "user") << I;
    for (const std::string& LEarlier : LCNonces) EXPECT_NE(LParams["cnonce"], LEarlier) << I;
    LCNonces.push_back(LParams["cnonce"]);
  }
  EXPECT_EQ(DigestParams(LHeads[3])["opaque"], "o");
  // The new nonce serves the next request at once too.
  EXPECT_EQ(LCanned.Client.Get("http://example.test/e"), "ok");
  LHeads = LCanned.Heads();
  EXPECT_EQ(DigestParams(LHeads[6])["nonce"], "n2");
  EXPECT_EQ(DigestParams(LHeads[6])["nc"], "00000002");
  // Another user name and password: the scheme signed with the old pair is not used.
  LCanned.Client.Request().SetUsername("other");
  LCanned.Client.Request().SetPassword("pw2");
  EXPECT_EQ(LCanned.Client.Get("http://example.test/f"), "ok");
  EXPECT_FALSE(HasHeader(LCanned.Heads()[7], "Authorization")) << LCanned.Heads()[7];

  // A proxy's Digest is answered ahead the same way, on requests to the proxy only.
  TCanned LProxied("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"p\", "
                   "qop=auth, nonce=\"pn\"\r\nContent-Length: 0\r\n\r\n" + L200 + L200);
  LProxied.Client.ProxyParams().SetProxyServer("proxy.test");
  LProxied.Client.ProxyParams().SetProxyPort(3128);
  LProxied.Client.ProxyParams().SetProxyUsername("pu");
  LProxied.Client.ProxyParams().SetProxyPassword("pp");
  LProxied.Client.SetHTTPOptions({hoInProcessAuth});
  EXPECT_EQ(LProxied.Client.Get("http://example.test/x"), "ok");
  EXPECT_EQ(LProxied.Client.Get("http://example.test/y"), "ok");
  LHeads = LProxied.Heads();
  ASSERT_EQ(LHeads.size(), 3u);
  const std::string LSecond = ZnTest::HeaderValue(LHeads[2], "Proxy-Authorization");
  EXPECT_NE(LSecond.find("nc=00000002"), std::string::npos) << LHeads[2];
  EXPECT_NE(LSecond.find("uri=\"http://example.test/y\""), std::string::npos) << LHeads[2];
  EXPECT_FALSE(HasHeader(LHeads[2], "Authorization")) << LHeads[2];
}

// A type-2 message with challenge 0123456789abcdef and a small target information block.
std::string Type2Base64() {
  const std::string LInfo("\x02\0\x04\0D\0M\0\0\0\0\0", 12);
  std::string LMessage("NTLMSSP\0\x02\0\0\0", 12);
  LMessage += std::string("\0\0\0\0\x30\0\0\0", 8);
  LMessage += std::string("\x05\x82\x8a\xe2", 4);
  LMessage += std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8) + std::string(8, '\0');
  LMessage += std::string(1, static_cast<char>(LInfo.size())) + '\0' + std::string(1, static_cast<char>(LInfo.size())) +
              '\0' + std::string("\x30\0\0\0", 4);
  TZnEncoderMIME LEncoder;
  return LEncoder.Encode(LMessage + LInfo);
}

// NTLM's three steps run on the one connection the handshake started on.
TEST(ZnHTTPFollow, NTLMHandshakeOnOneConnection) {
  TCanned LCanned(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: NTLM " +
      Type2Base64() + "\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  LCanned.Client.SetHTTPOptions({hoInProcessAuth});
  LCanned.Client.Request().SetUsername("DOMAIN1\\user1");
  LCanned.Client.Request().SetPassword("Password");
  EXPECT_EQ(LCanned.Client.Get("http://example.test/x"), "ok");
  EXPECT_TRUE(LCanned.Handler.Opened());
  const std::vector<std::string> LHeads = LCanned.Heads();
  ASSERT_EQ(LHeads.size(), 3u);
  EXPECT_FALSE(HasHeader(LHeads[0], "Authorization"));
  EXPECT_NE(LHeads[1].find("\r\nAuthorization: NTLM TlRMTVNTUAABAAAA"), std::string::npos) << LHeads[1];
  EXPECT_NE(LHeads[2].find("\r\nAuthorization: NTLM TlRMTVNTUAADAAAA"), std::string::npos) << LHeads[2];
}

TEST(ZnHTTPFollow, Cookies) {
  {
    TCanned LCanned(
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nset-cookie: b=2; Path=/d\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.Get("http://example.test/");
    ASSERT_NE(LCanned.Client.CookieManager(), nullptr);
    LCanned.Client.Get("http://example.test/d/x");
    LCanned.Client.Get("http://example.test/");
    const std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 3u);
    EXPECT_FALSE(HasHeader(LHeads[0], "Cookie"));
    // The order within the header is the manager's.
    const std::string LList = LCanned.Client.CookieManager()->GenerateCookieList(TZnURI("http://example.test/d/x"));
    EXPECT_NE(LList.find("b=2"), std::string::npos);
    EXPECT_TRUE(HasLine(LHeads[1], "Cookie: " + LList)) << LHeads[1];
    EXPECT_TRUE(HasLine(LHeads[2], "Cookie: a=1")) << LHeads[2];
  }
  // A Secure cookie does not go out over plain http.
  {
    TCanned LCanned(
        "HTTP/1.1 200 OK\r\nSet-Cookie: s=1; Secure\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.Get("http://example.test/");
    LCanned.Client.Get("http://example.test/");
    EXPECT_FALSE(HasHeader(LCanned.Heads()[1], "Cookie"));
  }
  {
    TCanned LCanned("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.SetAllowCookies(false);
    LCanned.Client.Get("http://example.test/");
    EXPECT_EQ(LCanned.Client.CookieManager(), nullptr);
  }
}

TEST(ZnHTTPFollow, ProxyCredentialsOnlyToTheProxy) {
  // A direct request carries no Proxy-Authorization, even with the Basic flag set.
  {
    TCanned LCanned("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    LCanned.Client.ProxyParams().SetProxyUsername("pu");
    LCanned.Client.ProxyParams().SetProxyPassword("pp");
    LCanned.Client.ProxyParams().SetBasicAuthentication(true);
    LCanned.Client.Get("http://example.test/");
    EXPECT_FALSE(HasHeader(LCanned.Heads()[0], "Proxy-Authorization"));
  }
  // Through a proxy: the absolute target, and a 407 answered with the proxy's credentials.
  {
    TCanned LCanned(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    LCanned.Client.SetHost("proxy.test");
    LCanned.Client.SetPort(3128);
    LCanned.Client.ProxyParams().SetProxyServer("proxy.test");
    LCanned.Client.ProxyParams().SetProxyPort(3128);
    LCanned.Client.ProxyParams().SetProxyUsername("pu");
    LCanned.Client.ProxyParams().SetProxyPassword("pp");
    LCanned.Client.SetHTTPOptions({hoInProcessAuth});
    EXPECT_EQ(LCanned.Client.Get("http://example.test/x"), "ok");
    const std::vector<std::string> LHeads = LCanned.Heads();
    ASSERT_EQ(LHeads.size(), 2u);
    EXPECT_EQ(FirstLine(LHeads[0]), "GET http://example.test/x HTTP/1.1");
    EXPECT_FALSE(HasHeader(LHeads[0], "Proxy-Authorization"));
    EXPECT_TRUE(HasLine(LHeads[1], "Proxy-Authorization: Basic cHU6cHA=")) << LHeads[1];
  }
}

}  // namespace
}  // namespace Zarn
