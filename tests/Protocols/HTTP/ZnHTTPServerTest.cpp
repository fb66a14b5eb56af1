// The HTTP server over raw loopback sockets: the request object, the answers, framing
// and limits against smuggling, slow clients, paths, and sessions.

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Protocols/HTTP/ZnHTTPServerSupport.h"
#include "Support/ZnTestPki.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

/// What the handler saw of the last request.
struct TSeen {
  std::mutex Lock;
  std::string Command, Document, QueryParams, UnparsedParams, Version, Body, User, Password, RemoteIP;
  std::vector<std::string> Params;
  THTTPCommandType Type = hcUnknown;
  int Count = 0;
  void Take(TZnHTTPRequestInfo* R) {
    std::lock_guard<std::mutex> G(Lock);
    Command = R->Command();
    Document = R->Document();
    QueryParams = R->QueryParams();
    UnparsedParams = R->UnparsedParams();
    Version = R->Version();
    Body = R->FormParams();
    User = R->AuthUsername();
    Password = R->AuthPassword();
    RemoteIP = R->RemoteIP();
    Params = Lines(R->Params());
    Type = R->CommandType();
    ++Count;
  }
};

std::string Get(const std::string& APath, const std::string& AExtra = "") {
  return "GET " + APath + " HTTP/1.1\r\nHost: x\r\n" + AExtra + "\r\n";
}

}  // namespace

TEST(ZnHTTPServer, RequestObjectIsFilledFromTheRequest) {
  THTTPServerFixture F;
  TSeen LSeen;
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo*) { LSeen.Take(R); };
  const int LPort = F.Start();
  {
    THTTPRawClient C(LPort);
    C.Send(Get("/a%20b/c.htm?x=1&y=a+b"));
    EXPECT_EQ(200, C.Read().Status);
    EXPECT_EQ("GET", LSeen.Command);
    EXPECT_EQ(hcGET, LSeen.Type);
    EXPECT_EQ("/a b/c.htm", LSeen.Document);
    EXPECT_EQ("x=1&y=a+b", LSeen.QueryParams);
    EXPECT_EQ((std::vector<std::string>{"x=1", "y=a b"}), LSeen.Params);
    EXPECT_EQ("HTTP/1.1", LSeen.Version);
    EXPECT_EQ("127.0.0.1", LSeen.RemoteIP);
  }
  {
    THTTPRawClient C(LPort);
    C.Send("post /f?q=2 HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded\r\nContent-Length: 3\r\n\r\np=1");
    EXPECT_EQ(200, C.Read().Status);
    EXPECT_EQ("POST", LSeen.Command);
    EXPECT_EQ("p=1&q=2", LSeen.UnparsedParams);
    EXPECT_EQ((std::vector<std::string>{"p=1", "q=2"}), LSeen.Params);
  }
  {
    THTTPRawClient C(LPort);
    C.Send(Get("/", "Authorization: Basic " + std::string("dXNlcjpwYTpzcw==") + "\r\n"));  // user:pa:ss
    EXPECT_EQ(200, C.Read().Status);
    EXPECT_EQ("user", LSeen.User);
    EXPECT_EQ("pa:ss", LSeen.Password);
  }
  // Answered by closing, without a response.
  for (const std::string& LRequest : {std::string("GARBAGE\r\n\r\n"), Get("/", "Authorization: Digest x=1\r\n")}) {
    THTTPRawClient C(LPort);
    C.Send(LRequest);
    EXPECT_EQ(0, C.Read().Status) << LRequest;
  }
  EXPECT_EQ(ZnHTTPCommandType("options"), hcOPTION);
  EXPECT_EQ(ZnHTTPCommandType("PATCH"), hcUnknown);
}

TEST(ZnHTTPServer, ResponsesAndTheirFraming) {
  THTTPServerFixture F;
  const std::string LFile = std::filesystem::temp_directory_path() / ("znhttpsrv-" + std::to_string(getpid()) + ".txt");
  { std::ofstream(LFile) << "file body\n"; }
  struct utimbuf LTimes {1700000000, 1700000000};
  utime(LFile.c_str(), &LTimes);
  F.Server.OnCommandGet = [&](TZnContext* AContext, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    const std::string D = R->Document();
    if (D == "/abc") A->SetContentText("abc");
    if (D == "/404") A->SetResponseNo(404);
    if (D == "/realm") A->SetAuthRealm("Shop");
    if (D == "/204") A->SetResponseNo(204);
    if (D == "/file") {
      A->SetContentType("");  // the MIME table's type
      A->SmartServeFile(AContext, R, LFile);
    }
    if (D == "/codes") A->SetContentText(TZnHTTPResponseInfo(nullptr, nullptr).ResponseText());
    if (D == "/throw") throw Exception("<script>alert(1)</script>");
    if (D == "/redirect") A->Redirect("/x\r\nSet-Cookie: evil=1");
    if (D == "/stream") A->SetContentStream(new TStringStream("streamed"));
    if (D == "/badcookie") {
      TZnServerCookie* LCookie = A->Cookies().Add();
      LCookie->SetCookieName("name");
      LCookie->SetValue("a;b");
    }
  };
  const int LPort = F.Start();
  auto Ask = [&](const std::string& ARequest, bool AHead = false) {
    THTTPRawClient C(LPort);
    C.Send(ARequest);
    return C.Read(AHead);
  };

  THTTPAnswer A = Ask(Get("/"));
  EXPECT_EQ("HTTP/1.1 200 OK", A.StatusLine);
  EXPECT_EQ("text/html", A.Get("content-type"));
  EXPECT_EQ("Zarn/10.1.5", A.Get("server"));
  EXPECT_EQ("close", A.Get("connection"));
  EXPECT_EQ("", A.Body);
  // Every answer is dated with the time it was made.
  EXPECT_NEAR(Now(), GMTToLocalDateTime(A.Get("date")), 5.0 / 86400) << A.Get("date");
  EXPECT_TRUE(Ask(Get("/404")).Has("date"));

  A = Ask(Get("/abc"));
  EXPECT_EQ("3", A.Get("content-length"));
  EXPECT_EQ("abc", A.Body);

  A = Ask(Get("/realm"));
  EXPECT_EQ(401, A.Status);
  EXPECT_EQ("Basic realm=\"Shop\"", A.Get("www-authenticate"));
  EXPECT_EQ("<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>", A.Body);

  A = Ask(Get("/throw"));
  EXPECT_EQ(500, A.Status);
  EXPECT_EQ("&lt;script&gt;alert(1)&lt;/script&gt;", A.Body);

  // A Location that would add a header never reaches the wire.
  A = Ask(Get("/redirect"));
  EXPECT_FALSE(A.Has("set-cookie"));
  EXPECT_EQ(500, A.Status);
  A = Ask(Get("/badcookie"));
  EXPECT_EQ(500, A.Status);
  EXPECT_FALSE(A.Has("set-cookie"));

  // If-Modified-Since: not later than the file's time is 304, one second before it is 200.
  const std::string LFileDate = "Tue, 14 Nov 2023 22:13:20 GMT";  // 1700000000
  A = Ask(Get("/file", "If-Modified-Since: Tue, 14 Nov 2023 22:13:21 GMT\r\n"));
  EXPECT_EQ(304, A.Status);
  EXPECT_FALSE(A.Has("content-length"));
  A = Ask(Get("/file", "If-Modified-Since: " + LFileDate + "\r\n"));
  EXPECT_EQ(304, A.Status);
  A = Ask(Get("/file", "If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n"));
  EXPECT_EQ(200, A.Status);
  EXPECT_EQ("file body\n", A.Body);
  EXPECT_EQ(LFileDate, A.Get("last-modified"));
  EXPECT_EQ("text/plain", A.Get("content-type"));

  // On one kept-alive connection: every answer framed, HEAD with the GET's length and no
  // body, 204 and 304 without either; a 404 closes.
  F.Server.SetActive(false);
  F.Server.SetKeepAlive(true);
  const int LPort2 = F.Start();
  THTTPRawClient C(LPort2);
  const std::string KA = "Connection: Keep-alive\r\n";
  C.Send(Get("/", KA));
  A = C.Read();
  EXPECT_EQ("0", A.Get("content-length"));
  EXPECT_EQ("keep-alive", A.Get("connection"));
  C.Send("HEAD /abc HTTP/1.1\r\n" + KA + "\r\n");
  A = C.Read(true);
  EXPECT_EQ("3", A.Get("content-length"));
  C.Send("HEAD /stream HTTP/1.1\r\n" + KA + "\r\n");
  EXPECT_EQ("8", C.Read(true).Get("content-length"));
  C.Send("HEAD /file HTTP/1.1\r\n" + KA + "\r\n");
  EXPECT_EQ("10", C.Read(true).Get("content-length"));
  C.Send(Get("/204", KA));
  A = C.Read();
  EXPECT_EQ(204, A.Status);
  EXPECT_FALSE(A.Has("content-length"));
  C.Send(Get("/stream", KA));
  EXPECT_EQ("streamed", C.Read().Body);
  C.Send(Get("/file", KA + "If-Modified-Since: " + LFileDate + "\r\n"));
  EXPECT_EQ(304, C.Read().Status);
  C.Send(Get("/abc", KA));
  EXPECT_EQ("abc", C.Read().Body);  // the HEAD and 204/304 answers left nothing behind
  C.Send(Get("/404", KA));
  A = C.Read();
  EXPECT_EQ(404, A.Status);
  EXPECT_EQ("close", A.Get("connection"));
  EXPECT_TRUE(C.SeesClose());

  // Two Keep-alive requests are answered on one connection; a third with close closes it.
  THTTPRawClient D(LPort2);
  D.Send(Get("/abc", KA) + Get("/abc", KA) + Get("/abc", "Connection: close\r\n"));
  EXPECT_EQ("abc", D.Read().Body);
  EXPECT_EQ("abc", D.Read().Body);
  A = D.Read();
  EXPECT_EQ("abc", A.Body);
  EXPECT_EQ("close", A.Get("connection"));
  EXPECT_TRUE(D.SeesClose());
  F.Server.SetActive(false);
  std::remove(LFile.c_str());
}

// The request and response objects of a kept-alive connection serve its next request
// too: nothing the first request or its handler left in them reaches the second, whether
// they are reset or, after a handler changed a list's settings, made anew.
TEST(ZnHTTPServer, ARequestLeavesNothingToTheNextOnItsConnection) {
  THTTPServerFixture F;
  F.Server.SetKeepAlive(true);
  std::mutex LLock;
  std::vector<std::string> LLeft;  // what a later request found left over
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    if (R->Document() == "/first") {
      A->SetResponseNo(201);
      A->SetContentText("first");
      A->SetContentType("text/plain");
      A->SetLocation("/elsewhere");
      A->SetLastModified(Now());
      A->CustomHeaders().Add("X-First: 1");
      TZnServerCookie* LCookie = A->Cookies().Add();
      LCookie->SetCookieName("c");
      LCookie->SetValue("1");
      R->Params().Add("extra");
      return;
    }
    std::lock_guard<std::mutex> G(LLock);
    const auto LCheck = [&](bool AClean, const char* AWhat) {
      if (!AClean) LLeft.push_back(R->Document() + ": " + AWhat);
    };
    // No query: one empty parameter, as on a new connection.
    LCheck(R->Cookies().Count() == 0 && Lines(R->Params()) == std::vector<std::string>{""} && R->QueryParams().empty(),
           "params or cookies");
    LCheck(R->FormParams().empty() && R->PostStream()->Size() == 0 && R->ContentLength() == -1, "body");
    LCheck(!R->AuthExists() && R->AuthUsername().empty() && R->ContentType().empty(), "request fields");
    LCheck(R->RawHeaders().Count() == 1 && R->RawHeaders().GetValue("Host") == "x", "request head");
    LCheck(!R->Params().Sorted() && !A->CustomHeaders().CaseSensitiveNames(), "list settings");
    LCheck(A->ResponseNo() == 200 && A->ResponseText() == "OK" && A->ContentText().empty(), "status or content");
    LCheck(A->ContentType() == "text/html" && A->Location().empty() && A->LastModified() == 0, "response fields");
    LCheck(A->CustomHeaders().Count() == 0 && A->Cookies().Count() == 0 && !A->HeaderHasBeenWritten(),
           "custom lines, cookies or the head");
    // Settings a handler changes make the next request's objects new ones.
    R->Params().SetSorted(true);
    A->CustomHeaders().SetCaseSensitiveNames(true);
  };
  const int LPort = F.Start();
  THTTPRawClient C(LPort);
  C.Send("POST /first?q=1 HTTP/1.1\r\nHost: x\r\nCookie: a=b\r\nAuthorization: Basic dXNlcjpwdw==\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\np=1");
  THTTPAnswer A = C.Read();
  EXPECT_EQ(201, A.Status);
  EXPECT_EQ("1", A.Get("x-first"));
  EXPECT_TRUE(A.Has("set-cookie"));
  for (const char* LPath : {"/second", "/third"}) {
    C.Send(Get(LPath));
    A = C.Read();
    EXPECT_EQ(200, A.Status) << LPath;
    EXPECT_FALSE(A.Has("x-first") || A.Has("set-cookie") || A.Has("location") || A.Has("last-modified")) << A.Head;
    EXPECT_EQ("text/html", A.Get("content-type"));
    EXPECT_EQ("0", A.Get("content-length"));
  }
  F.Server.SetActive(false);
  EXPECT_EQ(std::vector<std::string>(), LLeft);
}

TEST(ZnHTTPServer, StatusTexts) {
  TZnHTTPResponseInfo R(nullptr, nullptr);
  const std::vector<std::pair<int, std::string>> LRows = {
      {100, "Continue"}, {203, "Non-authoritative Information"}, {302, "Moved Temporarily"},
      {402, "Unknown Response Code"}, {405, "Method not allowed"}, {413, "Request Entity To Long"},
      {414, "Request-URI Too Long. 256 Chars max"}, {504, "Gateway timeout"}, {505, "HTTP version not supported"}};
  for (const auto& [LCode, LText] : LRows) {
    R.SetResponseNo(LCode);
    EXPECT_EQ(LText, R.ResponseText()) << LCode;
  }
  EXPECT_FALSE(R.CloseConnection());
  R.SetResponseNo(404);
  EXPECT_TRUE(R.CloseConnection());
  EXPECT_EQ("close", R.Connection());
}

// Each row: the request bytes, the status of the answer (0: closed without one), and
// whether a GET pipelined after them is answered.
TEST(ZnHTTPServer, FramingAndLimitsAgainstSmuggling) {
  THTTPServerFixture F;
  F.Server.SetKeepAlive(true);
  F.Server.SetMaximumContentLength(1000);
  TSeen LSeen;
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    LSeen.Take(R);
    A->SetContentText("[" + R->Document() + "|" + R->FormParams() + "]");
  };
  const int LPort = F.Start();
  const std::string KA = "Connection: keep-alive\r\n";
  const std::string LNext = Get("/next", KA);
  const std::string LLongLine = "X-Long: " + std::string(16385 - 8, 'a') + "\r\n";
  std::string LManyLines;
  for (int I = 0; I < 1025; ++I) LManyLines += "X-" + std::to_string(I) + ": v\r\n";
  std::string LBigHead;
  for (int I = 0; I < 70; ++I) LBigHead += "X-" + std::to_string(I) + ": " + std::string(1000, 'b') + "\r\n";
  struct TRow {
    const char* Name;
    std::string Request;
    int Status;
    bool NextAnswered;
    std::string Body;  // expected body of the first answer, when not empty
  };
  const std::vector<TRow> LRows = {
      {"content-length", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: 5\r\n\r\nhello", 200, true, "[/p|hello]"},
      {"chunked", "POST /p HTTP/1.1\r\n" + KA + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 200, true,
       "[/p|hello]"},
      {"chunked then pipelined GET", "POST /p HTTP/1.1\r\n" + KA + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       200, true, "[/p|abc]"},
      {"both framings", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, false, ""},
      {"two lengths", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello", 400, false, ""},
      {"+5", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: +5\r\n\r\nhello", 400, false, ""},
      {"0x10", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: 0x10\r\n\r\nhello", 400, false, ""},
      {"bad chunk size", "POST /p HTTP/1.1\r\n" + KA + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 400,
       false, ""},
      {"other coding", "POST /p HTTP/1.1\r\n" + KA + "Transfer-Encoding: gzip\r\n\r\n", 501, false, ""},
      {"16385-byte line", "GET / HTTP/1.1\r\n" + LLongLine + "\r\n", 400, false, ""},
      {"1025 lines", "GET / HTTP/1.1\r\n" + LManyLines + "\r\n", 400, false, ""},
      {"65 KiB head", "GET / HTTP/1.1\r\n" + LBigHead + "\r\n", 400, false, ""},
      {"body over the limit", "POST /p HTTP/1.1\r\n" + KA + "Content-Length: 1001\r\n\r\n", 413, false, ""},
      {"chunked over the limit",
       "POST /p HTTP/1.1\r\n" + KA + "Transfer-Encoding: chunked\r\n\r\n3E9\r\n" + std::string(1001, 'c') + "\r\n0\r\n\r\n",
       413, false, ""},
      {"POST without length", "POST /p HTTP/1.1\r\n" + KA + "\r\n", 200, true, "[/p|]"},
      {"NUL in the target", "GET /a%00b HTTP/1.1\r\n" + KA + "\r\n", 400, false, ""},
      {"%2e%2e climb", "GET /a/%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + KA + "\r\n", 400, false, ""},
      {"..%2f climb", "GET /..%2fetc HTTP/1.1\r\n" + KA + "\r\n", 400, false, ""},
      {"dot segments inside", "GET /a/./b/../c HTTP/1.1\r\n" + KA + "\r\n", 200, true, "[/a/c|]"},
      {"line starting with ..", "GET /d HTTP/1.1\r\n" + KA + "..X-Dots: 1\r\n\r\n", 200, true, "[/d|]"},
      // A field name is a token with the colon right after it: anything else would let a
      // front end and this server frame the same bytes differently.
      {"blank before the colon", "POST /echo HTTP/1.1\r\n" + KA + "Content-Length : 5\r\n\r\nhello", 400, false, ""},
      {"tab before the colon", "POST /echo HTTP/1.1\r\n" + KA + "Content-Length\t: 5\r\n\r\nhello", 400, false, ""},
      {"separator in the name", "GET / HTTP/1.1\r\n" + KA + "X(a): 1\r\n\r\n", 400, false, ""},
      {"no colon", "GET / HTTP/1.1\r\n" + KA + "X-A 1\r\n\r\n", 400, false, ""},
      {"empty name", "GET / HTTP/1.1\r\n" + KA + ": 1\r\n\r\n", 400, false, ""},
      {"folded line", "GET / HTTP/1.1\r\n" + KA + "X-A: 1\r\n 2\r\n\r\n", 400, false, ""},
  };
  for (const TRow& LRow : LRows) {
    THTTPRawClient C(LPort);
    C.Send(LRow.Request + LNext);
    const THTTPAnswer A = C.Read();
    EXPECT_EQ(LRow.Status, A.Status) << LRow.Name;
    if (!LRow.Body.empty()) {
      EXPECT_EQ(LRow.Body, A.Body) << LRow.Name;
    }
    if (LRow.NextAnswered) {
      EXPECT_EQ("[/next|]", C.Read().Body) << LRow.Name;
    } else {
      EXPECT_EQ("close", A.Get("connection")) << LRow.Name;
      EXPECT_TRUE(C.SeesClose()) << LRow.Name;
    }
  }
  // The header line keeps both its dots.
  THTTPRawClient C(LPort);
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    A->SetContentText(R->RawHeaders().Text());
  };
  C.Send("GET / HTTP/1.1\r\n..X-Dots: 1\r\n\r\n");
  EXPECT_NE(std::string::npos, C.Read().Body.find("..X-Dots: 1"));
}

// Persistence with KeepAlive on (RFC 9112 §9.3): HTTP/1.1 stays open unless a Connection
// field says close; HTTP/1.0 only with keep-alive. Each row: version, extra lines, kept.
TEST(ZnHTTPServer, PersistenceFollowsTheVersionAndEveryConnectionField) {
  THTTPServerFixture F;
  F.Server.SetKeepAlive(true);
  F.Server.OnCommandGet = [](TZnContext*, TZnHTTPRequestInfo*, TZnHTTPResponseInfo* A) { A->SetContentText("ok"); };
  const int LPort = F.Start();
  const struct {
    const char* Version;
    const char* Extra;
    bool Kept;
  } LRows[] = {
      {"HTTP/1.1", "", true},
      {"HTTP/1.1", "Connection: close\r\n", false},
      {"HTTP/1.1", "Connection: keep-alive\r\nConnection: close\r\n", false},
      {"HTTP/1.1", "Connection: keep-alive, Close\r\n", false},
      {"HTTP/1.1", "Connection: TE\r\n", true},
      {"HTTP/1.0", "", false},
      {"HTTP/1.0", "Connection: Keep-Alive\r\n", true},
      {"HTTP/1.0", "Connection: foo, keep-alive\r\n", true},
      {"HTTP/1.0", "Connection: keep-alive\r\nConnection: close\r\n", false},
  };
  for (const auto& LRow : LRows) {
    THTTPRawClient C(LPort);
    const std::string LRequest = std::string("GET / ") + LRow.Version + "\r\nHost: x\r\n" + LRow.Extra + "\r\n";
    C.Send(LRequest + LRequest);
    const THTTPAnswer A = C.Read();
    EXPECT_EQ("ok", A.Body) << LRequest;
    EXPECT_EQ(LRow.Kept ? "keep-alive" : "close", A.Get("connection")) << LRequest;
    if (LRow.Kept) {
      EXPECT_EQ("ok", C.Read().Body) << LRequest;
    } else {
      EXPECT_TRUE(C.SeesClose()) << LRequest;
    }
  }
  // With KeepAlive off every answer closes.
  F.Server.SetActive(false);
  F.Server.SetKeepAlive(false);
  THTTPRawClient C(F.Start());
  C.Send(Get("/") + Get("/"));
  EXPECT_EQ("close", C.Read().Get("connection"));
  EXPECT_TRUE(C.SeesClose());
}

TEST(ZnHTTPServer, ExpectContinue) {
  THTTPServerFixture F;
  F.Server.SetMaximumContentLength(100);
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    A->SetContentText(R->FormParams());
  };
  const int LPort = F.Start();
  {
    THTTPRawClient C(LPort);
    C.Send("POST / HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(100, C.Read().Status);
    C.Send("data");
    EXPECT_EQ("data", C.Read().Body);
  }
  {
    THTTPRawClient C(LPort);
    C.Send("POST / HTTP/1.1\r\nContent-Length: 101\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(413, C.Read().Status);  // at once, without waiting for the body
    EXPECT_TRUE(C.SeesClose());
  }
}

TEST(ZnHTTPServer, SlowAndIdleClientsAreClosed) {
  THTTPServerFixture F;
  F.Server.SetKeepAlive(true);
  F.Server.SetRequestTimeout(1000);
  F.Server.SetKeepAliveTimeout(500);
  const int LPort = F.Start();
  const auto LStart = std::chrono::steady_clock::now();
  auto Elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart).count();
  };
  {
    // One byte every 300 ms: the head never completes within RequestTimeout.
    THTTPRawClient C(LPort);
    const std::string LRequest = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: 1234567890\r\n\r\n";
    bool LClosed = false;
    for (char Ch : LRequest) {
      if (send(C.Fd(), &Ch, 1, MSG_NOSIGNAL) != 1) {
        LClosed = true;
        break;
      }
      pollfd P{C.Fd(), POLLIN, 0};
      if (poll(&P, 1, 300) > 0) {
        char B;
        if (recv(C.Fd(), &B, 1, 0) <= 0) {
          LClosed = true;
          break;
        }
      }
    }
    EXPECT_TRUE(LClosed);
    EXPECT_LT(Elapsed(), 3000);
  }
  {
    THTTPRawClient C(LPort);
    C.Send(Get("/", "Connection: keep-alive\r\n"));
    EXPECT_EQ(200, C.Read().Status);
    const auto LIdle = std::chrono::steady_clock::now();
    EXPECT_TRUE(C.SeesClose());
    const auto LWaited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LIdle).count();
    EXPECT_GE(LWaited, 400);
    EXPECT_LT(LWaited, 2500);
  }
  EXPECT_TRUE(WaitUntil([&] { return F.Server.Contexts().Count() == 0; }));
}

TEST(ZnHTTPServer, TLSClientWithoutHelloIsDropped) {
  if (!TZnTestPki::Get().Ready()) GTEST_SKIP() << "openssl tool missing: " << TZnTestPki::Get().Error();
  THTTPServerFixture F;
  TZnServerIOHandlerSSLOpenSSL LTLS;
  LTLS.SSLOptions()->SetCertFile(TZnTestPki::Get().File("server.pem"));
  LTLS.SSLOptions()->SetKeyFile(TZnTestPki::Get().File("server.key"));
  F.Server.SetIOHandler(&LTLS);
  F.Server.SetRequestTimeout(700);
  const int LPort = F.Start();
  {
    THTTPRawClient C(LPort);
    const auto LStart = std::chrono::steady_clock::now();
    EXPECT_TRUE(C.SeesClose());
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart).count(),
              3000);
  }
  EXPECT_TRUE(WaitUntil([&] { return F.Server.Contexts().Count() == 0; }));
  F.Server.SetActive(false);
}

TEST(ZnHTTPServer, DocumentsMapInsideTheRootOnly) {
  namespace fs = std::filesystem;
  const fs::path LBase = fs::temp_directory_path() / ("znhttproot-" + std::to_string(getpid()));
  fs::create_directories(LBase / "www" / "sub");
  fs::create_directories(LBase / "www2");
  { std::ofstream(LBase / "www" / "sub" / "a.txt") << "a"; }
  { std::ofstream(LBase / "secret.txt") << "s"; }
  { std::ofstream(LBase / "www2" / "b.txt") << "b"; }
  fs::create_symlink(LBase / "secret.txt", LBase / "www" / "out");
  fs::create_symlink(LBase / "www" / "sub" / "a.txt", LBase / "www" / "in");
  const std::string LRoot = (LBase / "www").string();
  std::string LFile;
  EXPECT_TRUE(TZnCustomHTTPServer::MapDocumentToFile(LRoot, "/sub/a.txt", LFile));
  EXPECT_EQ((LBase / "www" / "sub" / "a.txt").string(), LFile);
  EXPECT_TRUE(TZnCustomHTTPServer::MapDocumentToFile(LRoot, "/in", LFile));
  for (const char* LDoc : {"/out", "/../secret.txt", "/../www2/b.txt", "/missing", "/sub/../../secret.txt"}) {
    EXPECT_FALSE(TZnCustomHTTPServer::MapDocumentToFile(LRoot, LDoc, LFile)) << LDoc;
  }
  EXPECT_FALSE(TZnCustomHTTPServer::MapDocumentToFile(LRoot, std::string("/sub/a.txt\0x", 12), LFile));
  // A root that is a link is followed as it is at each call: swapped, it serves the new tree.
  const auto ReadAll = [](const std::string& APath) {
    std::string LText;
    std::getline(std::ifstream(APath), LText);
    return LText;
  };
  const fs::path LSite = LBase / "site";
  fs::create_directory_symlink(LBase / "www", LSite);
  EXPECT_TRUE(TZnCustomHTTPServer::MapDocumentToFile(LSite.string(), "/sub/a.txt", LFile));
  EXPECT_EQ("a", ReadAll(LFile));
  fs::remove(LSite);
  fs::create_directory_symlink(LBase / "www2", LSite);
  EXPECT_FALSE(TZnCustomHTTPServer::MapDocumentToFile(LSite.string(), "/sub/a.txt", LFile));
  EXPECT_TRUE(TZnCustomHTTPServer::MapDocumentToFile(LSite.string(), "/b.txt", LFile));
  EXPECT_EQ("b", ReadAll(LFile));
  std::string LClean;
  EXPECT_TRUE(TZnCustomHTTPServer::RemoveDotSegments("/a/b/../c/./d/", LClean));
  EXPECT_EQ("/a/c/d/", LClean);
  EXPECT_TRUE(TZnCustomHTTPServer::RemoveDotSegments("/a/..", LClean));
  EXPECT_EQ("/", LClean);
  EXPECT_FALSE(TZnCustomHTTPServer::RemoveDotSegments("/a/../..", LClean));
  fs::remove_all(LBase);
}

// -- Sessions

namespace {

std::string CookieValue(const THTTPAnswer& A) {
  const std::string LSet = A.Get("set-cookie");
  const std::string LPrefix = "ZNHTTPSESSIONID=";
  if (LSet.rfind(LPrefix, 0) != 0) return "";
  return LSet.substr(LPrefix.size(), LSet.find(';') - LPrefix.size());
}

}  // namespace

TEST(ZnHTTPServer, SessionsByCookie) {
  THTTPServerFixture F;
  F.Server.SetSessionState(true);
  F.Server.SetSessionTimeOut(60000);
  F.Server.SetAutoStartSession(true);
  std::atomic<int> LStarts{0}, LEnds{0};
  F.Server.OnSessionStart = [&](TZnHTTPSession*) { ++LStarts; };
  F.Server.OnSessionEnd = [&](TZnHTTPSession*) { ++LEnds; };
  std::string LInvalid;
  bool LStop = false;
  F.Server.OnInvalidSession = [&](TZnContext*, TZnHTTPRequestInfo*, TZnHTTPResponseInfo*, bool& VContinue,
                                  const std::string& AID) {
    LInvalid = AID;
    if (LStop) VContinue = false;
  };
  std::atomic<int> LCommands{0};
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    ++LCommands;
    if (R->Document() == "/end") {
      A->CloseSession();
      return;
    }
    A->SetContentText(R->Session() ? R->Session()->SessionID() : "none");
  };
  const int LPort = F.Start();
  EXPECT_THROW(F.Server.SetSessionState(false), EZnHTTPCannotSwitchSessionStateWhenActive);

  auto Ask = [&](const std::string& ACookie, const char* ASource = nullptr, const std::string& APath = "/") {
    THTTPRawClient C(LPort, ASource);
    C.Send(Get(APath, ACookie.empty() ? "" : "Cookie: ZNHTTPSESSIONID=" + ACookie + "\r\n"));
    return C.Read();
  };
  THTTPAnswer A = Ask("");
  const std::string LID = CookieValue(A);
  ASSERT_EQ(15u, LID.size());
  EXPECT_EQ(std::string::npos, LID.find_first_not_of(GZnHTTPSessionIDChars));
  EXPECT_EQ(LID, A.Body);
  EXPECT_NE(std::string::npos, A.Get("set-cookie").find("path=/"));
  EXPECT_NE(std::string::npos, A.Get("set-cookie").find("HttpOnly"));
  EXPECT_NE(std::string::npos, A.Get("set-cookie").find("SameSite=Lax"));
  EXPECT_EQ(std::string::npos, A.Get("set-cookie").find("secure"));

  A = Ask(LID);
  EXPECT_EQ(LID, A.Body);
  EXPECT_FALSE(A.Has("set-cookie"));
  // Identifiers compare exactly.
  std::string LOtherCase = LID;
  for (char& C : LOtherCase) C = static_cast<char>(isupper(C) ? tolower(C) : toupper(C));
  if (LOtherCase != LID) {
    EXPECT_NE(LID, Ask(LOtherCase).Body);
  }
  // Another address finds nothing (and gets a session of its own).
  A = Ask(LID, "127.0.0.2");
  EXPECT_NE(LID, A.Body);
  EXPECT_EQ(LID, LInvalid);

  // An unknown identifier whose handler stops processing: no command, an empty 200.
  LStop = true;
  const int LBefore = LCommands;
  A = Ask("unknownunknown1");
  EXPECT_EQ(200, A.Status);
  EXPECT_EQ("", A.Body);
  EXPECT_EQ(LBefore, LCommands);
  LStop = false;

  // CloseSession ends it and clears the client's cookie.
  const int LEndsBefore = LEnds;
  A = Ask(LID, nullptr, "/end");
  EXPECT_EQ(0u, A.Get("set-cookie").rfind("ZNHTTPSESSIONID=;", 0)) << A.Get("set-cookie");
  EXPECT_EQ(LEndsBefore + 1, LEnds);
  EXPECT_NE(LID, Ask(LID).Body);

  const int LLive = F.Server.SessionList()->Count();
  EXPECT_GT(LLive, 0);
  const int LEndsAtStop = LEnds;
  F.Server.SetActive(false);
  EXPECT_EQ(LEndsAtStop + LLive, LEnds);
  EXPECT_EQ(LStarts.load(), LEnds.load());
}

TEST(ZnHTTPServer, SessionActivationAndTimeOut) {
  THTTPServerFixture F;
  F.Server.SetSessionState(true);
  F.Server.SetAutoStartSession(true);
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    A->SetContentText(R->Session() ? "yes" : "no");
  };
  int LPort = F.Start();
  EXPECT_FALSE(F.Server.SessionState());  // SessionTimeOut 0 switches sessions off
  {
    THTTPRawClient C(LPort);
    C.Send(Get("/"));
    EXPECT_EQ("no", C.Read().Body);
  }
  F.Server.SetActive(false);
  F.Server.SetSessionState(true);
  F.Server.SetSessionTimeOut(200);
  std::atomic<int> LEnds{0};
  F.Server.OnSessionEnd = [&](TZnHTTPSession*) { ++LEnds; };
  LPort = F.Start();
  {
    THTTPRawClient C(LPort);
    C.Send(Get("/"));
    EXPECT_EQ("yes", C.Read().Body);
  }
  EXPECT_TRUE(WaitUntil([&] { return LEnds == 1; }, 3000));
  EXPECT_EQ(0, F.Server.SessionList()->Count());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(1, LEnds);
  F.Server.SetActive(false);
}

TEST(ZnHTTPServer, MaxSessionsEndsTheLongestIdle) {
  std::vector<std::string> LEnded;  // outlives the list, whose end ends the sessions left
  TZnHTTPDefaultSessionList L;
  L.SetSessionTimeout(60000);
  L.SetMaxSessions(3);
  L.OnSessionEnd = [&](TZnHTTPSession* S) { LEnded.push_back(S->SessionID()); };
  auto S1 = L.CreateUniqueSession("h");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto S2 = L.CreateUniqueSession("h");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto S3 = L.CreateUniqueSession("h");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(S1, L.GetSession(S1->SessionID(), "H"));  // touched: S2 is now the longest idle
  auto S4 = L.CreateUniqueSession("h");
  EXPECT_EQ(std::vector<std::string>{S2->SessionID()}, LEnded);
  EXPECT_EQ(3, L.Count());
  EXPECT_TRUE(S2->Ended());
  EXPECT_EQ(nullptr, L.GetSession(S2->SessionID(), ""));
}

// The cleaner purges (time-out 1 ms), 16 clients end their own and others' sessions, and
// their requests go on using the sessions they hold.
TEST(ZnHTTPServer, SessionsStress) {
  THTTPServerFixture F;
  F.Server.SetSessionState(true);
  F.Server.SetSessionTimeOut(1);
  F.Server.SetAutoStartSession(true);
  std::atomic<int> LStarts{0}, LEnds{0};
  F.Server.OnSessionStart = [&](TZnHTTPSession*) { ++LStarts; };
  F.Server.OnSessionEnd = [&](TZnHTTPSession*) { ++LEnds; };
  std::mutex LLastLock;
  std::string LLast;
  F.Server.OnCommandGet = [&](TZnContext*, TZnHTTPRequestInfo* R, TZnHTTPResponseInfo* A) {
    TZnHTTPSession* S = R->Session();
    if (!S) return;
    std::string LOther;
    {
      std::lock_guard<std::mutex> G(LLastLock);
      LOther = LLast;
      LLast = S->SessionID();
    }
    if (!LOther.empty()) F.Server.EndSession(LOther);
    if (R->Document() == "/close") A->CloseSession();
    for (int I = 0; I < 20; ++I) {
      S->Lock();
      S->Content().Add("v" + std::to_string(I));
      S->Unlock();
    }
    A->SetContentText("ok");
  };
  const int LPort = F.Start();
  std::vector<std::thread> LClients;
  std::atomic<int> LOk{0};
  for (int T = 0; T < 16; ++T) {
    LClients.emplace_back([&, T] {
      for (int I = 0; I < 15; ++I) {
        THTTPRawClient C(LPort);
        C.Send(Get((I + T) % 3 == 0 ? "/close" : "/"));
        if (C.Read().Body == "ok") ++LOk;
      }
    });
  }
  for (auto& LThread : LClients) LThread.join();
  EXPECT_EQ(16 * 15, LOk);
  F.Server.SetActive(false);
  EXPECT_EQ(LStarts.load(), LEnds.load());
}

// Both ends of a client-to-server connection send without Nagle's delay, so that no answer
// or request written whole waits on a delayed ACK.
TEST(ZnHTTPServer, ClientAndServerSetNoDelay) {
  const auto LNoDelay = [](TZnIOHandler* AIO) {
    auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(AIO);
    if (!LSocket || !LSocket->Binding()) return -1;
    int LValue = 0;
    socklen_t LLength = sizeof LValue;
    if (getsockopt(LSocket->Binding()->Handle(), IPPROTO_TCP, TCP_NODELAY, &LValue, &LLength) != 0) return -1;
    return LValue != 0 ? 1 : 0;
  };
  THTTPServerFixture F;
  F.Server.SetKeepAlive(true);
  std::atomic<int> LServerSide{-1};
  F.Server.OnCommandGet = [&](TZnContext* AContext, TZnHTTPRequestInfo*, TZnHTTPResponseInfo* A) {
    LServerSide = LNoDelay(AContext->Connection()->IOHandler());
    A->SetContentText("ok");
  };
  const int LPort = F.Start();
  TZnHTTP LClient;
  EXPECT_EQ("ok", LClient.Get("http://127.0.0.1:" + std::to_string(LPort) + "/"));
  EXPECT_EQ(1, LServerSide.load());
  EXPECT_EQ(1, LNoDelay(LClient.IOHandler()));
  LClient.Disconnect();
  F.Server.SetActive(false);
}
