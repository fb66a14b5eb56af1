// The HTTP proxy server against raw loopback browsers and scripted origins: what reaches the
// origin (request line, filtered and guarded headers, bodies by length), what reaches the
// browser (relayed heads, counted and until-close bodies, replaced documents), the HTTP
// answers to refusals and origin failures, the access checks, and CONNECT tunnels.

#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnTCPClient.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::ConnectTo;
using ZnTest::ReadBytes;
using ZnTest::ReadLine;
using ZnTest::WriteAll;

// Everything the server sends until it closes (or stays silent for PeerWaitMs).
std::string ReadAll(int AFd) {
  std::string LResult;
  char LBuffer[65536];
  for (;;) {
    pollfd LPoll{AFd, POLLIN, 0};
    // The marker makes a missing close visible: a test that compares the whole answer fails on
    // "<silent>" where it would otherwise take an open connection for an ended one.
    if (poll(&LPoll, 1, ZnTest::PeerWaitMs) <= 0) return LResult + "<silent>";
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    // A reset counts as the end just like an orderly close, and what came before it is still
    // returned.
    if (N <= 0) return LResult;
    LResult.append(LBuffer, static_cast<size_t>(N));
  }
}

// Sends ARequest on a new connection and returns the whole answer.
std::string Exchange(int APort, const std::string& ARequest, const char* AIP = "127.0.0.1") {
  const int LFd = ConnectTo(APort, AIP);
  // A text, not an exception, so that the caller's comparison fails and prints the reason.
  if (LFd < 0) return "<no connection>";
  WriteAll(LFd, ARequest);
  std::string LAnswer = ReadAll(LFd);
  close(LFd);
  return LAnswer;
}

// Without a CR LF find gives npos and the whole text comes back, so markers such as "<no
// connection>" show up unshortened in a failed comparison.
std::string StatusLine(const std::string& AAnswer) { return AAnswer.substr(0, AAnswer.find("\r\n")); }

// A scripted origin: records each request head (lines without CR LF) and answers with
// AAnswer; with ABody it first reads that many body bytes and records them too.
class TOrigin {
public:
  // AAnswer is sent exactly as given, which lets a test play a broken origin. ABody must equal the
  // length of the body the proxy will send: a larger number would leave the script waiting for
  // bytes that do not come.
  explicit TOrigin(std::string AAnswer, size_t ABody = 0, bool ACloseAfter = true)
      : FPeer([this, AAnswer, ABody, ACloseAfter](int AFd) {
          std::vector<std::string> LHead;
          std::string LLine;
          while (ReadLine(AFd, LLine) && !LLine.empty()) LHead.push_back(LLine);
          std::string LBody;
          if (ABody > 0) ReadBytes(AFd, LBody, ABody);
          {
            // Head and body are stored before the answer is written. A test that holds the relayed
            // answer can therefore read Head and Body at once without waiting for the script.
            std::lock_guard<std::mutex> LLock(FLock);
            FHeads.push_back(LHead);
            FBodies.push_back(LBody);
          }
          WriteAll(AFd, AAnswer);
          // Kept open, the answer's length must end the relay; the peer's destructor cuts it.
          if (!ACloseAfter) ZnTest::ReadBytes(AFd, LLine, 1);
        }) {}
  int Port() const { return FPeer.Port(); }
  // Returns a copy made under the lock, since the script may still be adding entries. A request
  // that did not arrive gives an empty list, which the tests can assert on.
  std::vector<std::string> Head(size_t AIndex = 0) {
    std::lock_guard<std::mutex> LLock(FLock);
    return AIndex < FHeads.size() ? FHeads[AIndex] : std::vector<std::string>{};
  }
  std::string Body(size_t AIndex = 0) {
    std::lock_guard<std::mutex> LLock(FLock);
    return AIndex < FBodies.size() ? FBodies[AIndex] : std::string();
  }
  // Counts the requests whose head was read; 0 after a refusal shows that the proxy sent none on.
  size_t Requests() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FHeads.size();
  }

private:
  std::mutex FLock;
  std::vector<std::vector<std::string>> FHeads;
  std::vector<std::string> FBodies;
  // Declared last because its script uses the lock and both lists: they exist before the first
  // connection can arrive, and the peer is destroyed before they are.
  ZnTest::TLoopbackPeer FPeer;
};

// Holds a proxy bound to loopback but not active. Tests set limits, lists and handlers first and
// then call Start, which returns the port to connect to.
class ZnHTTPProxyServerTest : public ::testing::Test {
protected:
  void SetUp() override { ZnTest::AddLoopbackBinding(FProxy); }
  int Start() {
    // Set before activation so that errors of the first connection are caught too. The lock keeps
    // the list whole should several contexts report at once.
    FProxy.OnException = [this](TZnContext*, const Exception& E) {
      std::lock_guard<std::mutex> LLock(FLock);
      FErrors.push_back(E.Message());
    };
    FProxy.SetActive(true);
    return ZnTest::PortOf(FProxy);
  }
  static std::string URL(int APort, const std::string& APath) {
    return "http://127.0.0.1:" + std::to_string(APort) + APath;
  }

  std::mutex FLock;
  std::vector<std::string> FErrors;
  // Last member, so destroyed first: the exception handler captures this and uses FLock and
  // FErrors, which must outlive the proxy.
  TZnHTTPProxyServer FProxy;
};

// Compares whole lines, value and letter case included, so it also notices a header that was
// relayed in altered form.
bool Has(const std::vector<std::string>& ALines, const std::string& ALine) {
  return std::find(ALines.begin(), ALines.end(), ALine) != ALines.end();
}

// Header names are case-insensitive, so a header that was merely respelled must not slip through.
// The prefix may reach into the value: "Host: elsewhere" finds the browser's Host but not the
// proxy's, and the colon in "TE:" keeps other names that start with those letters out.
bool HasName(const std::vector<std::string>& ALines, const std::string& APrefix) {
  return std::any_of(ALines.begin(), ALines.end(), [&](const std::string& L) {
    return L.size() >= APrefix.size() && strncasecmp(L.c_str(), APrefix.c_str(), APrefix.size()) == 0;
  });
}

TEST_F(ZnHTTPProxyServerTest, GetIsRelayedWithoutHopByHopHeaders) {
  // The origin announces 5 bytes, sends 10 and keeps its connection open. The relay can therefore
  // end correctly by nothing but the count: waiting for the close would hang, and passing on what
  // arrived would deliver EXTRA.
  TOrigin LOrigin("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
                  "X-Origin: yes\r\n\r\nhelloEXTRA",
                  0, false);
  const int LPort = Start();
  // X-Private is an ordinary header that becomes hop-by-hop by being named in Connection, so the
  // proxy has to read that list and not rely on fixed names alone. X-Folded continues on a second
  // line and must stay together.
  const std::string LAnswer =
      Exchange(LPort, "GET " + URL(LOrigin.Port(), "/x/y.htm?a=1#frag") +
                          " HTTP/1.1\r\nHost: elsewhere.test\r\nProxy-Authorization: Basic cHU6cHA=\r\n"
                          "Proxy-Connection: keep-alive\r\nConnection: keep-alive, X-Private\r\nX-Private: 1\r\n"
                          "Keep-Alive: 300\r\nTE: trailers\r\nTrailer: X-T\r\nUpgrade: h2c\r\n"
                          "X-Folded: one\r\n  two\r\nX-Keep: kept\r\n\r\n");
  const std::vector<std::string> LHead = LOrigin.Head();
  ASSERT_FALSE(LHead.empty()) << LAnswer;
  // The absolute URL is cut down to path and query, the fragment is dropped, and the proxy speaks
  // HTTP/1.0 to the origin whatever version the browser used.
  EXPECT_EQ(LHead[0], "GET /x/y.htm?a=1 HTTP/1.0");
  // Host is built from the URL's host and port; the browser's elsewhere.test must not decide which
  // site the origin serves.
  EXPECT_TRUE(Has(LHead, "Host: 127.0.0.1:" + std::to_string(LOrigin.Port())));
  EXPECT_TRUE(Has(LHead, "X-Keep: kept"));
  EXPECT_TRUE(Has(LHead, "X-Folded: one") && Has(LHead, "  two"));
  EXPECT_TRUE(Has(LHead, "Connection: close"));
  // The exact count also catches headers that the list of names below does not mention.
  EXPECT_EQ(LHead.size(), 6u) << "request line, Host, X-Folded (two lines), X-Keep, Connection";
  for (const char* LName : {"Proxy-Authorization", "Proxy-Connection", "X-Private", "Keep-Alive", "TE:", "Trailer",
                            "Upgrade", "Host: elsewhere"}) {
    EXPECT_FALSE(HasName(LHead, LName)) << LName;
  }
  // Exactly the announced five bytes, though the origin sent more and kept the connection.
  EXPECT_EQ(StatusLine(LAnswer), "HTTP/1.1 200 OK");
  EXPECT_NE(LAnswer.find("\r\nContent-Length: 5\r\n"), std::string::npos) << LAnswer;
  EXPECT_NE(LAnswer.find("\r\nX-Origin: yes\r\n"), std::string::npos) << LAnswer;
  EXPECT_NE(LAnswer.find("\r\nConnection: close\r\n"), std::string::npos) << LAnswer;
  EXPECT_EQ(LAnswer.find("keep-alive"), std::string::npos) << LAnswer;
  // 9 is 4 for the blank line's two CR LF pairs plus 5 for hello, so the answer ends right after
  // the announced bytes.
  EXPECT_EQ(LAnswer.substr(LAnswer.size() - 9), "\r\n\r\nhello") << LAnswer;
}

TEST_F(ZnHTTPProxyServerTest, BodyWithoutLengthRunsToTheOriginsCloseAndPostByLength) {
  // With no Content-Length the origin's close is the one sign of the body's end, and the proxy
  // passes that sign on by closing too.
  TOrigin LOrigin("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the close");
  const int LPort = Start();
  const std::string LAnswer = Exchange(LPort, "GET " + URL(LOrigin.Port(), "/") + " HTTP/1.0\r\n\r\n");
  // The 4 steps over the CR LF CR LF that ends the head, leaving the body alone.
  EXPECT_EQ(LAnswer.substr(LAnswer.find("\r\n\r\n") + 4), "until the close");

  // "hello world" has 11 bytes. The origin reads them before it answers, so the proxy has to
  // forward the body without waiting for a response first.
  TOrigin LPoster("HTTP/1.0 201 Created\r\nContent-Length: 2\r\n\r\nok", 11);
  const std::string LPosted = Exchange(LPort, "POST " + URL(LPoster.Port(), "/form") +
                                                  " HTTP/1.1\r\nContent-Length: 11\r\nContent-Type: text/plain\r\n"
                                                  "\r\nhello world");
  // The status line keeps the origin's own version: HTTP/1.0 here, HTTP/1.1 in the test above.
  EXPECT_EQ(StatusLine(LPosted), "HTTP/1.0 201 Created");
  EXPECT_EQ(LPosted.substr(LPosted.size() - 2), "ok");
  EXPECT_EQ(LPoster.Head()[0], "POST /form HTTP/1.0");
  EXPECT_TRUE(Has(LPoster.Head(), "Content-Length: 11"));
  EXPECT_EQ(LPoster.Body(), "hello world");
}

TEST_F(ZnHTTPProxyServerTest, DocumentHandlerReplacesTheBodyWithAFittingLength) {
  TOrigin LOrigin("HTTP/1.1 200 OK\r\nContent-Length: 8\r\nX-Origin: yes\r\n\r\noriginal");
  std::string LSeenDocument;
  std::string LSeenStatus;
  std::string LSeenBody;
  // The handler gets the complete original body in VStream and the origin's head in AHeaders, the
  // status line at index 0. It must have returned before the new body can be sent, so the strings
  // it fills by reference can be read once Exchange is back.
  FProxy.OnHTTPDocument = [&](TZnHTTPProxyServer*, const std::string& ADocument, TStream*& VStream,
                              const TZnHeaderList& AHeaders) {
    LSeenDocument = ADocument;
    LSeenStatus = AHeaders[0];
    LSeenBody.resize(static_cast<size_t>(VStream->Size()));
    VStream->ReadBuffer(LSeenBody.data(), VStream->Size());
    VStream = new TStringStream("a longer replacement");
  };
  const int LPort = Start();
  const std::string LAnswer = Exchange(LPort, "GET " + URL(LOrigin.Port(), "/doc?q") + " HTTP/1.1\r\n\r\n");
  // The document name is the request target as sent to the origin, query included.
  EXPECT_EQ(LSeenDocument, "/doc?q");
  EXPECT_EQ(LSeenStatus, "HTTP/1.1 200 OK");
  EXPECT_EQ(LSeenBody, "original");
  // "a longer replacement" has 20 characters. The origin's 8 would make the browser cut the text
  // after "a longer", so the length is replaced while other headers such as X-Origin stay.
  EXPECT_NE(LAnswer.find("\r\nContent-Length: 20\r\n"), std::string::npos) << LAnswer;
  EXPECT_EQ(LAnswer.find("Content-Length: 8"), std::string::npos) << LAnswer;
  EXPECT_NE(LAnswer.find("\r\nX-Origin: yes\r\n"), std::string::npos) << LAnswer;
  EXPECT_EQ(LAnswer.substr(LAnswer.find("\r\n\r\n") + 4), "a longer replacement");
}

TEST_F(ZnHTTPProxyServerTest, DocumentBufferIsCapped) {
  // No length is announced, so the proxy cannot refuse up front: it notices during reading that
  // the 5000 bytes exceed the cap of 4096.
  TOrigin LOrigin("HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'x'));
  FProxy.SetMaxDocumentSize(4096);
  bool LFired = false;
  FProxy.OnHTTPDocument = [&](TZnHTTPProxyServer*, const std::string&, TStream*&, const TZnHeaderList&) {
    LFired = true;
  };
  const int LPort = Start();
  // A 502 is still possible at this point because, with a handler set, nothing of the origin's 200
  // has gone to the browser before the body is complete.
  EXPECT_EQ(StatusLine(Exchange(LPort, "GET " + URL(LOrigin.Port(), "/") + " HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 502 Bad Gateway");
  EXPECT_FALSE(LFired);
}

TEST_F(ZnHTTPProxyServerTest, RefusedRequestsGetHTTPAnswersAndReachNoOrigin) {
  TOrigin LOrigin("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  const std::string O = URL(LOrigin.Port(), "");
  std::string LManyLines;
  // 101 lines of about 14 bytes come to some 1.4 kB, far less than the 70000 bytes of the
  // head-too-large case. What gets refused here is thus the number of lines, not their size.
  for (int I = 0; I < 101; ++I) LManyLines += "X-Line-" + std::to_string(I) + ": v\r\n";
  // Request is a std::string because one case holds a NUL byte, at which a plain C string would
  // end. Signed numbers are listed since lenient parsers take +80 or +3, and two peers that read a
  // length differently would disagree on where the body ends. The chunked case gets 411 because
  // bodies are relayed by length.
  struct TCase {
    const char* Name;
    std::string Request;
    const char* Status;
  } LCases[] = {
      {"origin form", "GET /relative HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "400 Bad Request"},
      {"https target", "GET https://127.0.0.1/ HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"no host", "GET http:///x HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"bare CR in target", "GET " + O + "/a\rb HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"NUL in a header", "GET " + O + "/ HTTP/1.1\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n",
       "400 Bad Request"},
      {"bare CR in a header", "GET " + O + "/ HTTP/1.1\r\nX-A: a\rInjected: 1\r\n\r\n", "400 Bad Request"},
      {"bad port", "GET http://127.0.0.1:99999/ HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"signed port", "GET http://127.0.0.1:+80/ HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"no version", "GET " + O + "/\r\n\r\n", "400 Bad Request"},
      {"three parameters", "GET " + O + "/ HTTP/1.1 x\r\n\r\n", "400 Bad Request"},
      {"chunked post", "POST " + O + "/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "411 Length Required"},
      {"signed length", "POST " + O + "/ HTTP/1.1\r\nContent-Length: +3\r\n\r\nabc", "400 Bad Request"},
      {"two lengths", "POST " + O + "/ HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       "400 Bad Request"},
      {"too many header lines", "GET " + O + "/ HTTP/1.1\r\n" + LManyLines + "\r\n", "400 Bad Request"},
      {"head too large", "GET " + O + "/ HTTP/1.1\r\nX-Big: " + std::string(70000, 'b') + "\r\n\r\n",
       "400 Bad Request"},
      {"CONNECT to a port not allowed", "CONNECT 127.0.0.1:" + std::to_string(LOrigin.Port()) + " HTTP/1.1\r\n\r\n",
       "403 Forbidden"},
      {"CONNECT to port 25", "CONNECT 127.0.0.1:25 HTTP/1.1\r\n\r\n", "403 Forbidden"},
      {"CONNECT without host", "CONNECT :443 HTTP/1.1\r\n\r\n", "400 Bad Request"},
      {"CONNECT bad port", "CONNECT 127.0.0.1:x HTTP/1.1\r\n\r\n", "400 Bad Request"},
  };
  const int LPort = Start();
  // One proxy serves all cases in turn, so a refusal must also leave it able to take the next
  // connection.
  for (const TCase& C : LCases) {
    const std::string LAnswer = Exchange(LPort, C.Request);
    // The proxy's own answers are HTTP/1.0 even when the request said HTTP/1.1 or named no
    // version.
    EXPECT_EQ(StatusLine(LAnswer), std::string("HTTP/1.0 ") + C.Status) << C.Name;
    EXPECT_NE(LAnswer.find("\r\nConnection: close\r\n\r\n"), std::string::npos) << C.Name;
  }
  // Checked after the loop, so it covers every case that names this origin: the refusals came
  // before a request was sent to it.
  EXPECT_EQ(LOrigin.Requests(), 0u);
}

TEST_F(ZnHTTPProxyServerTest, OriginFailuresAre502And504) {
  const int LClosed = ZnTest::ClosedPort();
  // Accepts the connection and does not answer, which separates a read timeout (504) from a failed
  // connection (502).
  ZnTest::TLoopbackPeer LSilent([](int AFd) {
    std::string LLine;
    ZnTest::ReadBytes(AFd, LLine, 1 << 20);  // reads until the proxy gives up
  });
  TOrigin LGarbage("SSH-2.0-not-http\r\n\r\n");
  // The head breaks off after a complete header line, before the blank line that would end it.
  // Being cut there must not pass for a finished head.
  TOrigin LCut("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n");
  // The proxy asks with HTTP/1.0, where transfer codings do not exist, so a chunked answer is
  // refused and not relayed with its chunk framing as if that were content.
  TOrigin LChunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n");
  // Some browsers could take the lone CR for a line end and see a Set-Cookie header of its own.
  // The whole answer is refused, not repaired.
  TOrigin LInjecting("HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: planted=1\r\nContent-Length: 0\r\n\r\n");
  // Kept short so that the 504 arrives before ReadAll gives up on the silent connection and adds
  // its marker.
  FProxy.SetOriginReadTimeout(300);
  const int LPort = Start();
  struct TCase {
    const char* Name;
    int Origin;
    const char* Status;
  } LCases[] = {
      {"nothing listens", LClosed, "502 Bad Gateway"},
      {"silent origin", LSilent.Port(), "504 Gateway timeout"},
      {"not HTTP", LGarbage.Port(), "502 Bad Gateway"},
      {"closed inside the head", LCut.Port(), "502 Bad Gateway"},
      {"transfer coding to HTTP/1.0", LChunked.Port(), "502 Bad Gateway"},
      {"bare CR in a header", LInjecting.Port(), "502 Bad Gateway"},
  };
  for (const TCase& C : LCases) {
    const std::string LAnswer = Exchange(LPort, "GET " + URL(C.Origin, "/") + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(StatusLine(LAnswer), std::string("HTTP/1.0 ") + C.Status) << C.Name << ": " << LAnswer;
    // Proxy-agent marks the answer as made by the proxy, so it cannot be mistaken for a relayed
    // one.
    EXPECT_NE(LAnswer.find("\r\nProxy-agent: Zarn-Proxy/1.1\r\n"), std::string::npos) << C.Name;
  }
  // Port 443 is on the default list, so the request passes the port check and fails at the
  // connection. This holds on a machine where loopback port 443 is free.
  const std::string LConnect = Exchange(LPort, "CONNECT 127.0.0.1:443 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(LConnect), "HTTP/1.0 502 Bad Gateway") << "nothing listens on 443 here";
}

TEST_F(ZnHTTPProxyServerTest, HeadAndUnknownMethods) {
  // HEAD is relayed; only the head comes back, with the length a GET would get, even from
  // an origin that (wrongly) sends a body after it.
  TOrigin LHeadOrigin("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\nhello");
  // With a handler set, the body of a GET is collected and its length written anew. HEAD has no
  // body to collect, and the announced 5 must not turn into 0.
  FProxy.OnHTTPDocument = [](TZnHTTPProxyServer*, const std::string&, TStream*&, const TZnHeaderList&) {};
  const int LPort = Start();
  const std::string LHead = Exchange(LPort, "HEAD " + URL(LHeadOrigin.Port(), "/x") + " HTTP/1.1\r\nHost: x\r\n\r\n");
  // Comparing the whole answer shows several things at once: no body follows, the origin's
  // keep-alive became close, and the connection ended without the silence marker.
  EXPECT_EQ(LHead, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(LHeadOrigin.Head().at(0), "HEAD /x HTTP/1.0");
  TOrigin LOrigin("HTTP/1.0 200 OK\r\n\r\n");
  // An unknown method gets the command server's reply with an empty text: the line quoted.
  const int LFd = ConnectTo(LPort);
  // The request line alone is enough, since the method is refused before a header is read. For the
  // same reason one line of the answer is read here and Exchange is not used.
  WriteAll(LFd, "PUT " + URL(LOrigin.Port(), "/") + " HTTP/1.1\r\n");
  std::string LLine;
  ASSERT_TRUE(ReadLine(LFd, LLine));
  EXPECT_EQ(LLine, "400 PUT " + URL(LOrigin.Port(), "/") + " HTTP/1.1");
  close(LFd);
  EXPECT_EQ(LOrigin.Requests(), 0u);
}

TEST_F(ZnHTTPProxyServerTest, ClientsOutsideTheListAreRefused) {
  FProxy.AllowedClients().Clear();
  FProxy.AllowedClients().Add("127.0.0.2");
  TOrigin LOrigin("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  const int LPort = Start();
  const std::string LRequest = "GET " + URL(LOrigin.Port(), "/") + " HTTP/1.1\r\n\r\n";
  EXPECT_EQ(StatusLine(Exchange(LPort, LRequest)), "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(LOrigin.Requests(), 0u);
  // The binding is 127.0.0.1 only; a client from 127.0.0.2 reaches it only when the
  // loopback answers for the whole 127/8, as Linux's does.
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LLocal{};
  LLocal.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &LLocal.sin_addr);
  ASSERT_EQ(bind(LFd, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal), 0);
  sockaddr_in LServer{};
  LServer.sin_family = AF_INET;
  LServer.sin_port = htons(static_cast<uint16_t>(LPort));
  inet_pton(AF_INET, "127.0.0.1", &LServer.sin_addr);
  ASSERT_EQ(connect(LFd, reinterpret_cast<sockaddr*>(&LServer), sizeof LServer), 0);
  WriteAll(LFd, LRequest);
  const std::string LAnswer = ReadAll(LFd);
  close(LFd);
  EXPECT_EQ(LAnswer.substr(LAnswer.size() - 2), "ok") << LAnswer;
}

TEST(ZnHTTPProxyServerAccess, AddressAllowed) {
  TStringList LList;
  LList.Add("10.0.0.0/8");
  LList.Add("192.168.1.128/25");
  LList.Add("2001:db8::/32");
  LList.Add("::1");
  struct TCase {
    const char* IP;
    bool Allowed;
  } LCases[] = {{"10.1.2.3", true},          {"11.0.0.1", false},        {"192.168.1.200", true},
                {"192.168.1.127", false},    {"2001:db8:1::5", true},    {"2001:db9::1", false},
                {"::1", true},               {"::2", false},             {"::ffff:10.9.9.9", true},
                {"not an address", false},   {"", false}};
  for (const TCase& C : LCases) EXPECT_EQ(TZnHTTPProxyServer::AddressAllowed(C.IP, LList), C.Allowed) << C.IP;

  TStringList LAll;
  // A prefix length of 0 compares no bits and so covers the whole address family, an edge case for
  // code that builds a mask by shifting.
  LAll.Add("0.0.0.0/0");
  LAll.Add("::/0");
  EXPECT_TRUE(TZnHTTPProxyServer::AddressAllowed("203.0.113.9", LAll));
  EXPECT_TRUE(TZnHTTPProxyServer::AddressAllowed("2001:db8::9", LAll));

  // A malformed entry raises an error and is not skipped, so a typing mistake cannot silently
  // change who is admitted. The lengths 33 and 129 are one above the 32 and 128 bits of the two
  // families; an empty or negative length and a host name are wrong in form.
  for (const char* LBad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/-1", "host.example", "::/129"}) {
    TStringList LOne;
    LOne.Add(LBad);
    EXPECT_THROW(TZnHTTPProxyServer::AddressAllowed("10.0.0.1", LOne), EZnHTTPProxyServerError) << LBad;
    TZnHTTPProxyServer LServer;
    LServer.Bindings()->Add()->SetIP("127.0.0.1");
    LServer.SetAllowedClients(LOne);
    // The same entries must also stop the server from starting, so the mistake shows at activation
    // and not at the first client.
    EXPECT_THROW(LServer.SetActive(true), EZnHTTPProxyServerError) << LBad;
  }
}

// Pins what a proxy does when nothing is configured: it serves loopback clients and tunnels to
// 443. Widening either default would open existing setups, so it should break this test.
TEST_F(ZnHTTPProxyServerTest, DefaultsAreClosed) {
  EXPECT_EQ(FProxy.DefaultPort(), 8080);
  EXPECT_EQ(ZnTest::Lines(FProxy.AllowedClients()), (std::vector<std::string>{"127.0.0.0/8", "::1"}));
  EXPECT_EQ(FProxy.AllowedConnectPorts(), std::vector<int32_t>{443});
  // In HTTP the client speaks first; a greeting line would reach the browser as the start of its
  // answer.
  EXPECT_FALSE(FProxy.Greeting().ReplyExists());
}

// -- CONNECT

class ZnHTTPProxyTunnel : public ZnHTTPProxyServerTest {
protected:
  // A connection to the proxy with an established tunnel to AOriginPort.
  int Open(int AProxyPort, int AOriginPort, const std::string& AEarly = "") {
    const int LFd = ConnectTo(AProxyPort);
    // AEarly leaves in the same write as the head, so the proxy may read both together before it
    // has reached the origin. Those bytes belong to the tunnel and must not be lost.
    WriteAll(LFd, "CONNECT 127.0.0.1:" + std::to_string(AOriginPort) + " HTTP/1.1\r\nHost: x\r\n\r\n" + AEarly);
    const std::string LExpected = "HTTP/1.0 200 Connection established\r\nProxy-agent: Zarn-Proxy/1.1\r\n\r\n";
    std::string LAnswer;
    // Reads exactly the expected length, so that tunnel bytes behind the head stay in the socket
    // for the test. EXPECT is used because ASSERT cannot leave a function that returns a value.
    // The caller closes the descriptor.
    EXPECT_TRUE(ReadBytes(LFd, LAnswer, LExpected.size()));
    EXPECT_EQ(LAnswer, LExpected);
    return LFd;
  }
};

TEST_F(ZnHTTPProxyTunnel, RelaysBothWaysAndEndsWithEitherSide) {
  ZnTest::TLoopbackPeer LEcho([](int AFd) { ZnTest::Echo(AFd); });
  // The echo peer's port is picked at run time and is not on the default list, so it has to be
  // allowed before the start.
  FProxy.SetAllowedConnectPorts({LEcho.Port()});
  const int LPort = Start();

  // Bytes sent right behind the head, and 1000 small round trips.
  const int LFd = Open(LPort, LEcho.Port(), "early");
  std::string LReply;
  ASSERT_TRUE(ReadBytes(LFd, LReply, 5));
  EXPECT_EQ(LReply, "early");
  // Each message waits for its echo before the next is sent. A relay that held small pieces back
  // for more data would stall at once, and one that mixed up the order would fail the comparison.
  for (int I = 0; I < 1000; ++I) {
    const std::string LMessage = "ping " + std::to_string(I);
    WriteAll(LFd, LMessage);
    ASSERT_TRUE(ReadBytes(LFd, LReply, LMessage.size())) << I;
    ASSERT_EQ(LReply, LMessage);
  }
  // The browser's close ends the tunnel: the echo peer's script ends.
  close(LFd);
  // Served reaches 1 when the echo script ends, and that takes the proxy closing its side towards
  // the origin. The close travels through other threads, so it is waited for and not checked at
  // once.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LEcho.Served() == 1; }, 20000));

  // The origin's close ends it too: the browser sees the close.
  ZnTest::TLoopbackPeer LClosing([](int AFd) { WriteAll(AFd, "bye"); });
  // Stopped for the change of ports; the port to connect to is asked again below because the
  // restart may bind another one.
  FProxy.SetActive(false);
  FProxy.SetAllowedConnectPorts({LClosing.Port()});
  FProxy.SetActive(true);
  const int LOther = Open(ZnTest::PortOf(FProxy), LClosing.Port());
  // Equality checks two things: the last bytes arrive before the close, and the close does come,
  // as "<silent>" would be appended otherwise.
  EXPECT_EQ(ReadAll(LOther), "bye");
  close(LOther);
}

TEST_F(ZnHTTPProxyTunnel, IdleTunnelsAndStoppingEndTheRelay) {
  ZnTest::TLoopbackPeer LEcho([](int AFd) { ZnTest::Echo(AFd); });
  FProxy.SetAllowedConnectPorts({LEcho.Port()});
  FProxy.SetTunnelIdleTimeout(300);
  const int LPort = Start();
  const int LFd = Open(LPort, LEcho.Port());
  // Nothing was sent in either direction, so an empty string means a close. A tunnel left open
  // would give "<silent>".
  EXPECT_EQ(ReadAll(LFd), "") << "the idle tunnel is closed";
  close(LFd);

  FProxy.SetActive(false);
  // Set back so that the stop, and not the idle limit of before, is what ends the next tunnel.
  FProxy.SetTunnelIdleTimeout(0);
  FProxy.SetActive(true);
  const int LBusy = Open(ZnTest::PortOf(FProxy), LEcho.Port());
  FProxy.SetActive(false);  // returns once the relay has seen its socket closed
  EXPECT_EQ(ReadAll(LBusy), "");
  close(LBusy);
}


// 1 when the handler's socket has TCP_NODELAY, 0 when not, -1 without a socket.
int NoDelayOf(TZnIOHandlerSocket* ASocket) {
  // -1 is kept apart from 0 so that a probe made too early, without a socket, does not look like
  // an option that is switched off.
  if (!ASocket || !ASocket->Binding()) return -1;
  int LValue = 0;
  socklen_t LLength = sizeof LValue;
  if (getsockopt(ASocket->Binding()->Handle(), IPPROTO_TCP, TCP_NODELAY, &LValue, &LLength) != 0) return -1;
  // The system may report a set option as some other nonzero value; the tests compare with 1.
  return LValue != 0 ? 1 : 0;
}

// Hooks into the connection to the origin, since its socket belongs to the proxy and a test could
// not reach it from outside.
class TProbedProxy : public TZnHTTPProxyServer {
public:
  // Atomic because the proxy writes it while serving a connection and the test reads it. -1 means
  // not probed yet.
  std::atomic<int> FOriginSide{-1};

protected:
  std::unique_ptr<TZnTCPClient> ConnectOrigin(const std::string& AHost, int32_t APort) override {
    auto LClient = TZnHTTPProxyServer::ConnectOrigin(AHost, APort);
    // Read as soon as the inherited method returns, so the option has to be set by then, before
    // the first byte is relayed. If that method throws, the value stays as it was.
    FOriginSide = NoDelayOf(LClient->Socket());
    return LClient;
  }
};

// Both sides of a relay and of a tunnel send without Nagle's delay.
TEST(ZnHTTPProxyServerNoDelay, BrowserAndOriginSides) {
  TOrigin LOrigin("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  TProbedProxy LProxy;
  ZnTest::AddLoopbackBinding(LProxy);
  LProxy.SetAllowedConnectPorts({LOrigin.Port()});
  std::atomic<int> LBrowserSide{-1};
  // OnConnect comes before the request is served, so a 1 here shows that the option does not wait
  // for a relay or tunnel to begin.
  LProxy.OnConnect = [&](TZnContext* AContext) { LBrowserSide = NoDelayOf(AContext->Connection()->Socket()); };
  LProxy.SetActive(true);
  const int LPort = ZnTest::PortOf(LProxy);
  const std::string LAnswer = Exchange(LPort, "GET http://127.0.0.1:" + std::to_string(LOrigin.Port()) + "/ HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(LAnswer), "HTTP/1.0 200 OK");
  EXPECT_EQ(LBrowserSide.load(), 1);
  EXPECT_EQ(LProxy.FOriginSide.load(), 1);
  // Both values are reset so that the tunnel part cannot pass on what the plain request left
  // behind.
  LProxy.FOriginSide = -1;
  LBrowserSide = -1;
  const int LFd = ConnectTo(LPort);
  WriteAll(LFd, "CONNECT 127.0.0.1:" + std::to_string(LOrigin.Port()) + " HTTP/1.1\r\n\r\n");
  std::string LLine;
  // The 200 line is sent after the origin was reached, so once it is read both probes have run and
  // can be compared without waiting.
  ASSERT_TRUE(ReadLine(LFd, LLine));
  EXPECT_EQ(LLine, "HTTP/1.0 200 Connection established");
  close(LFd);
  EXPECT_EQ(LBrowserSide.load(), 1);
  EXPECT_EQ(LProxy.FOriginSide.load(), 1);
  // Stopped by hand because LBrowserSide was declared after the proxy and is destroyed before it,
  // while the OnConnect handler still refers to it.
  LProxy.SetActive(false);
}

}  // namespace
}  // namespace Zarn
