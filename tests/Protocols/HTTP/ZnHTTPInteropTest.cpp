// The HTTP client against real servers on loopback, each with a private configuration in a
// temporary directory: Debian's nginx (static files, DAV PUT, posts, gzip, keep-alive counted
// from its access log, 64-bit lengths on a sparse file, https with a test CA), lighttpd (a CGI
// body without a length), and a scripted python3 server for what no real one does.

#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnMultipartFormData.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/HTTP/ZnHTTPTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace Zarn {
namespace {

using ZnTest::Pki;

using ZnTest::FindServer;
using ZnTest::ReadFile;
using ZnTest::WaitForLines;
using ZnTest::WaitForPort;
using ZnTest::WriteFile;

// The same call writes www/text.txt and builds the expected body, so the two can't drift apart.
// Text(4000) is 106890 bytes: 23 fixed characters a line plus the digits of its number.
std::string Text(int ALines) {
  std::string LText;
  for (int I = 0; I < ALines; ++I) LText += "line " + std::to_string(I) + " of the test text\n";
  return LText;
}

// -- nginx

class ZnHTTPNginx : public ::testing::Test {
protected:
  // Everything nginx serves is created before it starts. GTEST_SKIP and a failed ASSERT both
  // return from SetUp, and gtest then doesn't run the test body, so the tests can rely on the
  // files and on FPort.
  void SetUp() override {
    const std::string LBinary = FindServer("nginx");
    if (LBinary.empty()) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    // Must be set before StartOnFreePorts, which reads it to decide whether the two TLS servers
    // are configured. Without TLS the plain HTTP tests still run.
    FTLS = ZnTest::TLSSkipReason().empty();
    const std::string D = FDir.Path();
    ASSERT_EQ(mkdir((D + "/www").c_str(), 0755), 0);
    // nginx itself creates and deletes files below dav, so write permission is asked for everyone;
    // the umask can still take bits away.
    ASSERT_EQ(mkdir((D + "/www/dav").c_str(), 0777), 0);
    WriteFile(D + "/www/hello.txt", "hello from nginx\n");
    WriteFile(D + "/www/text.txt", Text(4000));
    std::string LOut;
    // truncate sets the length without writing data, so the 6 GiB file takes almost no disk space
    // on a file system with sparse files. Its length, 6442450944, doesn't fit in 32 bits.
    ASSERT_EQ(ZnTest::RunProgram({"truncate", "-s", "6G", D + "/www/big.bin"}, LOut), 0) << LOut;
    // The ports are drawn again when one of them was taken meanwhile.
    bool LUp = false;
    // Each try draws all three ports and replaces FProcess, so after the loop the members describe
    // the last attempt.
    for (int LTry = 0; LTry < 3 && !LUp; ++LTry) LUp = StartOnFreePorts(LBinary, D);
    ASSERT_TRUE(LUp) << ReadFile(D + "/error.log");
    ASSERT_TRUE(WaitForPort(FPort)) << ReadFile(D + "/error.log");
  }
  // Starts nginx on three ports drawn as free; true once it listens on all of them.
  bool StartOnFreePorts(const std::string& ABinary, const std::string& ADir) {
    const std::string& D = ADir;
    FPort = ZnTest::ClosedPort();
    FTLSPort = ZnTest::ClosedPort();
    FOtherPort = ZnTest::ClosedPort();
    std::string LTLS;
    // With FTLS false LTLS stays empty, the configuration has no TLS server, and FTLSPort and
    // FOtherPort are numbers nothing was told to listen on.
    if (FTLS) {
      // Both servers have the same document root and differ in port and certificate, so when one
      // is accepted and the other refused, the certificate made the difference.
      LTLS = "  server { listen 127.0.0.1:" + std::to_string(FTLSPort) + " ssl; root " + D +
             "/www;\n    ssl_certificate " + Pki("server.pem") + "; ssl_certificate_key " + Pki("server.key") +
             "; }\n  server { listen 127.0.0.1:" + std::to_string(FOtherPort) + " ssl; root " + D +
             "/www;\n    ssl_certificate " + Pki("other.pem") + "; ssl_certificate_key " + Pki("other.key") + "; }\n";
    }
    // The zn format starts with nginx's connection number and the count of requests on that
    // connection, which is how the tests see reuse. nginx fills $request_body when a proxied body
    // is held in memory, so /post proxies back to this server's /posted with a 1m buffer. The
    // access_log inside /post replaces the inherited one: posts appear in post.log, while the
    // inner /posted requests go to access.log. /gz/ serves the same files as the root, compressed
    // whatever their length.
    FProcess = ZnTest::StartNginx(
        ABinary, D,
        "  log_format zn '$connection $connection_requests $request_method $uri $status';\n"
        "  log_format body '$request_method $uri $content_type $request_body';\n"
        "  access_log " + D + "/access.log zn;\n  keepalive_requests 1000;\n"
        "  server { listen 127.0.0.1:" + std::to_string(FPort) + "; root " + D + "/www;\n"
        "    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }\n"
        "    location /gz/ { alias " + D + "/www/; gzip on; gzip_types text/plain; gzip_min_length 0; }\n"
        "    location /post { client_body_buffer_size 1m; access_log " + D + "/post.log body;\n"
        "      proxy_pass http://127.0.0.1:" + std::to_string(FPort) + "/posted; }\n"
        "    location = /posted { return 200 \"posted\\n\"; }\n  }\n" + LTLS);
    // The listening check is reached only if the process started; either failure makes SetUp try
    // again with new ports.
    return FProcess->Started() && ZnTest::NginxListening(*FProcess, D);
  }
  std::string URL(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(FPort) + APath; }
  // The access log's lines for APath: "$connection $connection_requests".
  std::vector<std::string> Connections(const std::string& APath, size_t ALines) {
    std::vector<std::string> LResult;
    // ALines counts the lines of the whole log, not just those for APath, because nginx writes a
    // line after it has finished a request and the client may be ahead of it. A caller passes the
    // number of requests made so far.
    std::istringstream LLog(WaitForLines(FDir.File("access.log"), ALines));
    for (std::string LLine; std::getline(LLog, LLine);) {
      std::istringstream LFields(LLine);
      std::string LConn, LCount, LMethod, LUri;
      LFields >> LConn >> LCount >> LMethod >> LUri;
      // $uri carries no query string, so APath is compared without one. The line "7 2 GET
      // /hello.txt 200" gives "7 2" for /hello.txt.
      if (LUri == APath) LResult.push_back(LConn + " " + LCount);
    }
    return LResult;
  }

  // Declared before FProcess and so destroyed after it: the process object goes first, then the
  // directory nginx runs in.
  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> FProcess;
  int FPort = 0;
  int FTLSPort = 0;
  int FOtherPort = 0;
  bool FTLS = false;
};

TEST_F(ZnHTTPNginx, GetHeadAndKeepAlive) {
  TZnHTTP LClient;
  EXPECT_EQ(LClient.Get(URL("/hello.txt")), "hello from nginx\n");
  EXPECT_EQ(LClient.Get(URL("/hello.txt")), "hello from nginx\n");
  LClient.Head(URL("/hello.txt"));
  // "hello from nginx\n" is 17 bytes. A HEAD answer announces that length but sends no body, so a
  // client that waited for one would stall here or misread the next answer.
  EXPECT_EQ(LClient.Response().ContentLength(), 17);
  EXPECT_EQ(LClient.Get(URL("/text.txt")), Text(4000));
  EXPECT_TRUE(LClient.Connected());
  try {
    LClient.Get(URL("/missing.txt"));
    ADD_FAILURE() << "404 did not raise";
  } catch (const EZnHTTPProtocolException& E) {
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_NE(E.ErrorMessage().find("404 Not Found"), std::string::npos) << E.ErrorMessage();
  }
  // A status in the ignore list doesn't raise, and the error page isn't handed back as the
  // document: the result is empty.
  EXPECT_EQ(LClient.Get(URL("/missing.txt"), std::vector<int16_t>{404}), "");
  LClient.Disconnect();
  const std::vector<std::string> LHello = Connections("/hello.txt", 6);
  ASSERT_EQ(LHello.size(), 3u);
  // nginx picks the connection number, so it is taken from the first line instead of being fixed
  // in the test.
  const std::string LConn = LHello[0].substr(0, LHello[0].find(' '));
  EXPECT_EQ(LHello[0], LConn + " 1");
  EXPECT_EQ(LHello[1], LConn + " 2");
  EXPECT_EQ(LHello[2], LConn + " 3");
  const std::vector<std::string> LMissing = Connections("/missing.txt", 6);
  ASSERT_EQ(LMissing.size(), 2u);
  EXPECT_EQ(LMissing[1], LConn + " 6") << "the error pages were drained and the connection kept";
}

TEST_F(ZnHTTPNginx, PutPostAndMultipart) {
  TZnHTTP LClient;
  TStringStream LSource("put through DAV\n");
  TStringStream LAnswer;
  // The directory sub doesn't exist yet; create_full_put_path lets nginx make it. The file is new,
  // hence 201 and not the 204 of an overwrite.
  LClient.Put(URL("/dav/sub/put.txt"), &LSource, &LAnswer);
  EXPECT_EQ(LClient.ResponseCode(), 201);
  EXPECT_EQ(ReadFile(FDir.File("www/dav/sub/put.txt")), "put through DAV\n");
  EXPECT_EQ(LClient.Get(URL("/dav/sub/put.txt")), "put through DAV\n");
  LClient.DoRequest("DELETE", URL("/dav/sub/put.txt"), nullptr, nullptr, {});
  EXPECT_EQ(LClient.ResponseCode(), 204);
  EXPECT_EQ(access(FDir.File("www/dav/sub/put.txt").c_str(), F_OK), -1);

  TStringList LForm;
  // The value holds a plus, spaces and an ampersand, which would change the form's meaning if sent
  // raw. The log must show a%2Bb%20%26%20c, with the one bare & standing between the two fields.
  LForm.Add("name=a+b & c");
  LForm.Add("x=1");
  EXPECT_EQ(LClient.Post(URL("/post"), &LForm), "posted\n");
  TZnMultiPartFormDataStream LMultipart;
  LMultipart.AddFormField("field", "value one");
  // Emptied so that the form post's urlencoded type can't label the multipart body; the log must
  // show multipart/form-data with a boundary.
  LClient.Request().SetContentType("");
  EXPECT_EQ(LClient.Post(URL("/post"), &LMultipart), "posted\n");
  const std::string LLog = WaitForLines(FDir.File("post.log"), 2);
  EXPECT_NE(LLog.find("POST /post application/x-www-form-urlencoded name=a%2Bb%20%26%20c&x=1"), std::string::npos)
      << LLog;
  EXPECT_NE(LLog.find("multipart/form-data; boundary="), std::string::npos) << LLog;
  // nginx escapes quotes and control characters in its log, so a quote reads \x22 and a line end
  // \x0D\x0A.
  EXPECT_NE(LLog.find("name=\\x22field\\x22"), std::string::npos) << LLog;
  // An empty line must separate the part's headers from the value, and the next boundary must
  // follow right after it, with no stray bytes in between.
  EXPECT_NE(LLog.find("\\x0D\\x0A\\x0D\\x0Avalue one\\x0D\\x0A--"), std::string::npos) << LLog;
}

TEST_F(ZnHTTPNginx, GzipIsDecodedAsItArrives) {
  TZnHTTP LClient;
  TZnCompressorZLibEx LCompressor;
  // 16 MiB, far above the 106890 bytes that text.txt unpacks to.
  LCompressor.SetMaxDecompressedSize(16 << 20);
  LClient.SetCompressor(&LCompressor);
  EXPECT_EQ(LClient.Get(URL("/gz/text.txt")), Text(4000));
  EXPECT_EQ(LClient.Response().ContentEncoding(), "gzip");
  // nginx compresses while sending and can't know the final length, so it uses chunks. The body
  // compared above thus went through both the chunk and the gzip decoding.
  EXPECT_NE(LClient.Response().RawHeaders().Values("Transfer-Encoding").find("chunked"), std::string::npos);
  EXPECT_EQ(LClient.Get(URL("/gz/hello.txt")), "hello from nginx\n");
  const std::vector<std::string> LHello = Connections("/gz/hello.txt", 2);
  ASSERT_EQ(LHello.size(), 1u);
  // Cuts the connection number off and keeps " 2". Reuse means the compressed body before it was
  // read to its very end, last chunk included.
  EXPECT_EQ(LHello[0].substr(LHello[0].find(' ')), " 2") << "the second request on the connection";
}

TEST_F(ZnHTTPNginx, SixGiBSparseFile) {
  // Cut to 32 bits this would be 2147483648, so a narrow length anywhere on the way shows up in
  // the checks.
  constexpr int64_t CSize = int64_t{6} << 30;
  TZnHTTP LClient;
  LClient.Head(URL("/big.bin"));
  EXPECT_EQ(LClient.Response().ContentLength(), CSize);
  // Asks for "6442450940-", the last four bytes, so offsets beyond 32 bits are tested without
  // transferring the file.
  LClient.Request().SetRange(std::to_string(CSize - 4) + "-");
  TStringStream LTail;
  LClient.Get(URL("/big.bin"), &LTail);
  LClient.Request().SetRange("");
  EXPECT_EQ(LClient.ResponseCode(), 206);
  // A hole in a sparse file reads as zero bytes.
  EXPECT_EQ(LTail.DataString(), std::string(4, '\0'));
  EXPECT_EQ(LClient.Response().ContentRangeStart(), CSize - 4);
  EXPECT_EQ(LClient.Response().ContentRangeInstanceLength(), CSize);
}

TEST_F(ZnHTTPNginx, HttpsChecksTheServersName) {
  if (!FTLS) GTEST_SKIP() << ZnTest::TLSSkipReason();
  const auto LHttps = [](int APort) { return "https://localhost:" + std::to_string(APort) + "/hello.txt"; };
  {
    TZnHTTP LClient;
    auto LHandler = ZnTest::TrustingHandler();
    LClient.SetIOHandler(LHandler.get());
    EXPECT_EQ(LClient.Get(LHttps(FTLSPort)), "hello from nginx\n");
    EXPECT_EQ(LClient.Get(LHttps(FTLSPort)), "hello from nginx\n");
    // An http request after an https one to another port: a new plain connection.
    EXPECT_EQ(LClient.Get(URL("/hello.txt")), "hello from nginx\n");
    EXPECT_EQ(LClient.Get(LHttps(FTLSPort)), "hello from nginx\n");
    // http to the same host and port as the open TLS connection: a new plain connection, which
    // nginx answers with its page for plain HTTP on a TLS port (not TLS switched off midway).
    try {
      LClient.Get("http://localhost:" + std::to_string(FTLSPort) + "/hello.txt");
      ADD_FAILURE() << "plain HTTP to the TLS port was answered as https";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 400);
      EXPECT_NE(E.ErrorMessage().find("plain HTTP request was sent to HTTPS port"), std::string::npos)
          << E.ErrorMessage();
    }
    EXPECT_EQ(LClient.Get(LHttps(FTLSPort)), "hello from nginx\n");
  }
  {
    TZnHTTP LClient;
    auto LHandler = ZnTest::TrustingHandler();
    LClient.SetIOHandler(LHandler.get());
    // The type of the exception is left open; what counts is that no document is returned and,
    // below, that no connection stays open.
    EXPECT_ANY_THROW(LClient.Get(LHttps(FOtherPort))) << "a certificate for other.test must not pass for localhost";
    EXPECT_FALSE(LClient.Connected());
  }
  {
    TZnHTTP LClient;
    TZnSSLIOHandlerSocketOpenSSL LHandler;
    // The same server and certificate as in the block above now deliver the file, which shows that
    // the refusal there came from verification and not from a broken server.
    LHandler.SSLOptions()->SetAllowUnverifiedPeer(true);
    LClient.SetIOHandler(&LHandler);
    EXPECT_EQ(LClient.Get(LHttps(FOtherPort)), "hello from nginx\n");
  }
}

// -- lighttpd

TEST(ZnHTTPLighttpd, CGIBodyWithoutALength) {
  const std::string LBinary = FindServer("lighttpd");
  if (LBinary.empty()) GTEST_SKIP() << "lighttpd is not installed (Debian package lighttpd)";
  ZnTest::TZnTempDir LDir;
  const std::string D = LDir.Path();
  ASSERT_EQ(mkdir((D + "/www").c_str(), 0755), 0);
  // The script sends no Content-Length and pauses between its two lines, so the body arrives in
  // parts.
  WriteFile(D + "/www/t.cgi",
            "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho cgi body one\nsleep 0.2\necho cgi body two\n");
  // The empty handler in cgi.assign makes lighttpd run the file itself, so it must be executable.
  chmod((D + "/www/t.cgi").c_str(), 0755);
  const int LPort = ZnTest::ClosedPort();
  // server.stream-response-body = 2 passes the output on as it comes. If lighttpd collected it
  // first, it could announce a length and the case under test would be gone.
  WriteFile(D + "/lighttpd.conf", "server.document-root = \"" + D + "/www\"\nserver.port = " + std::to_string(LPort) +
                                      "\nserver.bind = \"127.0.0.1\"\nserver.modules = (\"mod_cgi\")\n"
                                      "cgi.assign = (\".cgi\" => \"\")\nserver.stream-response-body = 2\n"
                                      "server.errorlog = \"" + D + "/error.log\"\n");
  // -D keeps lighttpd in the foreground, so the process started here is the server itself.
  ZnTest::TZnPeerProcess LProcess({LBinary, "-D", "-f", D + "/lighttpd.conf"}, D);
  ASSERT_TRUE(LProcess.Started());
  ASSERT_TRUE(WaitForPort(LPort)) << ReadFile(D + "/error.log");
  const std::string LURL = "http://127.0.0.1:" + std::to_string(LPort) + "/t.cgi";
  TZnHTTP LClient;
  EXPECT_EQ(LClient.Get(LURL), "cgi body one\ncgi body two\n");
  EXPECT_NE(LClient.Response().RawHeaders().Values("Transfer-Encoding").find("chunked"), std::string::npos);
  EXPECT_TRUE(LClient.Connected());
  // Chunks don't exist in HTTP/1.0, so the same script's answer can now end only with the close of
  // the connection.
  LClient.SetProtocolVersion(pv1_0);
  EXPECT_EQ(LClient.Get(LURL), "cgi body one\ncgi body two\n");
  EXPECT_FALSE(LClient.Response().HasContentLength());
  EXPECT_FALSE(LClient.Connected()) << "a body read until the close leaves no connection";
}

// -- A scripted python3 server

constexpr const char* CFixture = R"PY(
import zlib
text = b"".join(b"line %d of the fixture\n" % i for i in range(3000))
def reply(path, conn):
    if path == "/zlib":
        body = zlib.compress(text)
        return b"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: %d\r\n\r\n" % len(body) + body, False
    if path == "/raw":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        body = c.compress(text) + c.flush()
        return b"HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: %d\r\n\r\n" % len(body) + body, False
    if path == "/cut":
        return b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + b"x" * 100, True
    body = b"connection %d" % conn
    if path == "/ka10":
        return b"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: %d\r\n\r\n" % len(body) + body, False
    # HTTP/1.0 without keep-alive: the connection is left open, so a client that wrongly
    # reuses it waits for an answer that never comes.
    return b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body, False
def serve(c, conn):
    f = c.makefile("rb")
    while True:
        head = readhead(f)
        if head is None:
            break
        data, close = reply(head.split()[1], conn)
        c.sendall(data)
        if close:
            break
    c.close()
serve_forever(serve)
)PY";

// gtest builds a new fixture object for each test, so each one has its own server and its
// connection numbers start afresh.
class ZnHTTPPython : public ::testing::Test {
protected:
  void SetUp() override {
    if (!ZnTest::PythonSkipReason().empty()) GTEST_SKIP() << ZnTest::PythonSkipReason();
    FServer = std::make_unique<ZnTest::TZnScriptedServer>(FDir.Path(), "fixture", CFixture);
    ASSERT_NE(FServer->Port(), 0) << FServer->Output();
    FPort = FServer->Port();
  }
  std::string URL(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(FPort) + APath; }

  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnScriptedServer> FServer;
  int FPort = 0;
};

TEST_F(ZnHTTPPython, DeflateBothWays) {
  std::string LText;
  // Must stay equal to the text the script builds, in wording and in the 3000 lines.
  for (int I = 0; I < 3000; ++I) LText += "line " + std::to_string(I) + " of the fixture\n";
  TZnHTTP LClient;
  TZnCompressorZLibEx LCompressor;
  LClient.SetCompressor(&LCompressor);
  EXPECT_EQ(LClient.Get(URL("/zlib")), LText);
  // /raw is deflate data without the zlib header and checksum, yet both answers say "deflate", so
  // the client has to tell them apart by the data. One compressor serves both, so nothing may
  // linger from the first body.
  EXPECT_EQ(LClient.Get(URL("/raw")), LText);
}

TEST_F(ZnHTTPPython, CloseInsideTheBodyRaises) {
  TZnHTTP LClient;
  // Bounds the wait in case the client misses the close: the server announces 1000 bytes, sends
  // 100 and hangs up.
  LClient.SetReadTimeout(5000);
  try {
    LClient.Get(URL("/cut"));
    ADD_FAILURE() << "a cut body passed as complete";
  } catch (const EZnHTTPProtocolException& E) {
    // The exact text tells this failure from other protocol errors; rewording it in the client
    // breaks the test.
    EXPECT_STREQ(E.what(), "The connection closed inside the response body.");
  }
  EXPECT_FALSE(LClient.Connected());
}

TEST_F(ZnHTTPPython, PersistenceIsTheResponses) {
  TZnHTTP LClient;
  LClient.SetReadTimeout(5000);
  EXPECT_EQ(LClient.Get(URL("/ka10")), "connection 1");
  EXPECT_EQ(LClient.Get(URL("/ka10")), "connection 1") << "an HTTP/1.0 keep-alive answer keeps the connection";
  // This request still travels on connection 1, because the answer before it promised keep-alive.
  // Its own answer doesn't, and that decides what happens next.
  EXPECT_EQ(LClient.Get(URL("/plain10")), "connection 1");
  // The server leaves its end open, so a false here comes from the client closing by itself.
  EXPECT_FALSE(LClient.Connected());
  EXPECT_EQ(LClient.Get(URL("/plain10")), "connection 2") << "an HTTP/1.0 answer without keep-alive is not reused";
}

}  // namespace
}  // namespace Zarn
