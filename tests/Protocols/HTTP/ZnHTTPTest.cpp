// The HTTP client over canned responses replayed through a stream I/O handler: framing,
// interim and no-body responses, limits, persistence, the request head, posts and form
// encoding, error bodies, compressed bodies, and what is refused before anything is sent.

#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>
#include <Zarn/Protocols/HTTP/ZnCookieManager.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>

#include "Protocols/HTTP/ZnHTTPTestSupport.h"

namespace Zarn {
namespace {

using TCanned = ZnTest::TZnCannedHTTP;

// The tables name neither a message nor an exact type for failures. oOther is not expected by any
// case, so an exception outside the two HTTP kinds shows up as a mismatch together with its text.
enum TOutcome { oNone, oProtocol, oChunked, oOther };

// FBody is filled even when the request raised, which lets a case check how much of a broken
// response had already been delivered.
struct TResult {
  std::string FBody;
  TOutcome FOutcome = oNone;
  std::string FMessage;
};

// Runs one request and turns whatever it raises into data, so that success and failure can sit in
// the same table. Status codes in AIgnore are passed through to DoRequest; the 304 cases below
// show one not raising because it is listed there.
TResult RunRequest(TCanned& ACanned, const std::string& AMethod, const std::vector<int16_t>& AIgnore = {}) {
  TResult LResult;
  // Declared outside the try so that bytes written before an exception survive it.
  TStringStream LBody;
  try {
    ACanned.Client.DoRequest(AMethod, "http://example.test/x", nullptr, &LBody, AIgnore);
  } catch (const EZnHTTPProtocolException& E) {
    LResult.FOutcome = oProtocol;
    LResult.FMessage = E.what();
  } catch (const EZnHTTPChunkedError& E) {
    LResult.FOutcome = oChunked;
    LResult.FMessage = E.what();
  } catch (const std::exception& E) {
    // Handlers are tried in order, so the general one has to stay last or it could take the two
    // HTTP kinds first.
    LResult.FOutcome = oOther;
    LResult.FMessage = E.what();
  }
  LResult.FBody = LBody.DataString();
  return LResult;
}

// Each case is a complete wire image, and the end of the string plays the part of the server
// closing the connection. Outcome and reuse are checked separately because they are independent:
// "304 not ignored" raises yet keeps the connection, while "until close" succeeds yet loses it.
TEST(ZnHTTP, CannedResponses) {
  std::string LBigHead = "HTTP/1.1 200 OK\r\n";  // about 70 KiB of header lines
  // The case that uses this head sets the line limit to 0, which "no line limit" shows to be
  // unlimited, so the refusal has to come from something other than the line count.
  for (int I = 0; I < 1200; ++I) LBigHead += "X-Filler-" + std::to_string(I) + ": " + std::string(50, 'f') + "\r\n";
  LBigHead += "\r\n";
  // Chunk sizes are hexadecimal: 1a announces the 26 letters, and 10 announces 16 bytes with the
  // extension after the semicolon ignored. Where chunked coding and Content-Length: 100 both
  // appear, the chunks decide the body ("abc") but the connection is not kept. A length of
  // 9000000000 does not fit in 32 bits; the five bytes that arrive are delivered and the early end
  // is then reported.
  const struct {
    const char* FName;
    std::string FWire;
    const char* FMethod;
    std::vector<int16_t> FIgnore;
    int32_t FMaxHeaderLines;
    // What must have reached the caller's stream, also for failing cases: "close in a length body"
    // promises 10 bytes, delivers "hello" and then raises.
    std::string FBody;
    TOutcome FOutcome;
    // Whether the connection is still usable afterwards. It needs a response whose end is known
    // and was reached, and a server that did not ask to close.
    bool FReused;
  } LCases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "GET", {}, 255, "hello", oNone, true},
      {"chunked 1a",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "GET", {}, 255, "abcdefghijklmnopqrstuvwxyz", oNone, true},
      {"chunk extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10 ; ext\r\n0123456789abcdef\r\n0\r\n\r\n",
       "GET", {}, 255, "0123456789abcdef", oNone, true},
      {"201 with a Location", "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 4\r\n\r\nmade", "GET", {},
       255, "made", oNone, true},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nall of it", "GET", {}, 255, "all of it", oNone, false},
      {"close in the head", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "GET", {}, 255, "", oProtocol, false},
      {"close in a length body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "GET", {}, 255, "hello",
       oProtocol, false},
      {"close in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", "GET", {}, 255, "",
       oChunked, false},
      {"100 then 200", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "GET", {}, 255,
       "ok", oNone, true},
      {"103 then 200", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "GET", {}, 255, "ok", oNone, true},
      {"HEAD with a length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "HEAD", {}, 255, "", oNone, true},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "GET", {}, 255, "", oNone, true},
      {"304 with a length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "GET", {304}, 255, "", oNone,
       true},
      {"304 not ignored", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", "GET", {}, 255, "", oProtocol,
       true},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", "GET", {}, 255,
       "", oChunked, false},
      {"both framings", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "GET", {}, 255, "abc", oNone, false},
      {"oversized head", LBigHead, "GET", {}, 0, "", oProtocol, false},
      {"too many header lines",
       "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nContent-Length: 2\r\n\r\nok", "GET", {}, 2, "",
       oProtocol, false},
      {"no line limit", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\nContent-Length: 2\r\n\r\nok", "GET",
       {}, 0, "ok", oNone, true},
      {"unasked 101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", "GET", {}, 255, "", oProtocol,
       false},
      {"bad Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", "GET", {}, 255, "", oProtocol, false},
      {"huge Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 9000000000\r\n\r\nhello", "GET", {}, 255, "hello",
       oProtocol, false},
      {"not a status line", "SSH-2.0-OpenSSH\r\n\r\n", "GET", {}, 255, "", oProtocol, false},
      {"1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", "GET", {}, 255, "ok", oNone, false},
      {"1.0 with keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", "GET", {},
       255, "ok", oNone, true},
      {"1.1 with Close", "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nok", "GET", {}, 255, "ok",
       oNone, false},
  };
  for (const auto& LCase : LCases) {
    // A new client for every case, so a dropped connection or changed limit cannot affect the next
    // one.
    TCanned LCanned(LCase.FWire);
    LCanned.Client.SetMaxHeaderLines(LCase.FMaxHeaderLines);
    const TResult LResult = RunRequest(LCanned, LCase.FMethod, LCase.FIgnore);
    EXPECT_EQ(LResult.FOutcome, LCase.FOutcome) << LCase.FName << ": " << LResult.FMessage;
    EXPECT_EQ(LResult.FBody, LCase.FBody) << LCase.FName;
    EXPECT_EQ(LCanned.Reused(), LCase.FReused) << LCase.FName;
  }
}

TEST(ZnHTTP, RequestHeadAndStatus) {
  TCanned LCanned("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  std::vector<std::string> LStatus;
  LCanned.Client.OnStatus = [&](TObject*, TZnStatus, const std::string& AText) { LStatus.push_back(AText); };
  EXPECT_EQ(LCanned.Client.Get("http://example.test:8080/dir/page.html?q=1"), "ok");
  const std::string LSent = LCanned.Sent.DataString();
  // rfind with position 0 can only match at the start, which makes this a prefix test. The path
  // and query are sent, without the scheme and host.
  EXPECT_EQ(LSent.rfind("GET /dir/page.html?q=1 HTTP/1.1\r\n", 0), 0u) << LSent;
  // The port stays in the Host header because 8080 is not the default for http.
  EXPECT_NE(LSent.find("\r\nHost: example.test:8080\r\n"), std::string::npos) << LSent;
  // With no compressor assigned only identity is offered; CompressedBodies checks the longer list
  // sent when there is one.
  EXPECT_NE(LSent.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << LSent;
  // A GET has no body, so the blank line closing the head must be the last thing sent.
  EXPECT_EQ(LSent.substr(LSent.size() - 4), "\r\n\r\n");
  EXPECT_EQ(LCanned.Client.ResponseCode(), 200);
  EXPECT_EQ(LCanned.Client.ResponseText(), "HTTP/1.1 200 OK");
  EXPECT_EQ(LCanned.Client.URL().Host(), "example.test");
}

TEST(ZnHTTP, TraceAndPutReturnTheBody) {
  // Two responses back to back on one connection. The first read must stop after exactly 5 bytes,
  // or the second status line would be swallowed.
  TCanned LCanned(
      "HTTP/1.1 200 OK\r\nContent-Type: message/http\r\nContent-Length: 5\r\n\r\ntrace"
      "HTTP/1.1 201 Created\r\nContent-Length: 7\r\n\r\ncreated");
  EXPECT_EQ(LCanned.Client.Trace("http://example.test/t"), "trace");
  TStringStream LSource("abc");
  EXPECT_EQ(LCanned.Client.Put("http://example.test/p", &LSource), "created");
  const std::string LSent = LCanned.Sent.DataString();
  EXPECT_EQ(LSent.rfind("TRACE /t HTTP/1.1\r\n", 0), 0u) << LSent;
  // Sent holds both requests one after the other, so the PUT line is searched for anywhere and not
  // only at the start.
  EXPECT_NE(LSent.find("PUT /p HTTP/1.1\r\n"), std::string::npos) << LSent;
  EXPECT_NE(LSent.find("\r\nContent-Length: 3\r\n"), std::string::npos) << LSent;
  // Seven characters: the four that end the head and the three of "abc".
  EXPECT_EQ(LSent.substr(LSent.size() - 7), "\r\n\r\nabc") << LSent;
}

TEST(ZnHTTP, ChunkedBodyReportsItsStart) {
  TCanned LCanned("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
  std::vector<std::string> LTexts;
  LCanned.Client.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string& AText) {
    // Other status events also arrive here; only the free-text ones are collected.
    if (AStatus == hsStatusText) LTexts.push_back(AText);
  };
  EXPECT_EQ(LCanned.Client.Get("http://example.test/"), "ok");
  // ASSERT stops the test here, since indexing an empty vector on the next line would be
  // undefined.
  ASSERT_EQ(LTexts.size(), 1u);
  EXPECT_EQ(LTexts[0], "Chunk Started");
}

// Options keeps no body, yet the body must not stay in the connection for the next request.
TEST(ZnHTTP, UnreadBodyIsDrainedBeforeTheNextRequest) {
  // Leftover bytes would put "body" or a chunk in front of the next status line, so the final Get
  // only works if both earlier bodies were consumed, one framed by length and one by chunks.
  TCanned LCanned(
      "HTTP/1.1 200 OK\r\nAllow: GET\r\nContent-Length: 4\r\n\r\nbody"
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nmore\r\n0\r\n\r\n"
      "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  LCanned.Client.Options("http://example.test/");
  LCanned.Client.DoRequest("DELETE", "http://example.test/y", nullptr, nullptr, {});
  // Shows that the bodies were read off, not avoided by dropping the connection.
  EXPECT_TRUE(LCanned.Reused());
  EXPECT_EQ(LCanned.Client.Get("http://example.test/"), "ok");
  EXPECT_NE(LCanned.Sent.DataString().find("DELETE /y HTTP/1.1\r\n"), std::string::npos);
}

TEST(ZnHTTP, ErrorResponsesCarryTheirPage) {
  {
    TCanned LCanned("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such x");
    try {
      LCanned.Client.Get("http://example.test/x");
      ADD_FAILURE() << "404 did not raise";
    } catch (const EZnHTTPProtocolException& E) {
      EXPECT_EQ(E.ErrorCode(), 404);
      EXPECT_STREQ(E.what(), "HTTP/1.1 404 Not Found");
      EXPECT_EQ(E.ErrorMessage(), "no such x");
    }
    EXPECT_TRUE(LCanned.Reused());
  }
  {
    TCanned LCanned("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nno such x");
    // With 404 in the ignore list nothing is raised and the page is not returned as if it were the
    // content; the caller has to look at ResponseCode.
    EXPECT_EQ(LCanned.Client.Get("http://example.test/x", std::vector<int16_t>{404}), "");
    EXPECT_EQ(LCanned.Client.ResponseCode(), 404);
  }
  // A large error page: 64 KiB kept, the rest drained (so the connection stays), and past the
  // drain bound the connection is dropped instead of read.
  for (const int64_t LSize : {int64_t{200} * 1024, int64_t{3} * 1024 * 1024}) {
    TCanned LCanned("HTTP/1.1 500 Oops\r\nContent-Length: " + std::to_string(LSize) + "\r\n\r\n" +
                    std::string(static_cast<size_t>(LSize), 'e'));
    try {
      LCanned.Client.Get("http://example.test/x");
      ADD_FAILURE() << "500 did not raise";
    } catch (const EZnHTTPProtocolException& E) {
      // Both sizes in the loop have to stay above GZnHTTPMaxErrorBody for the page to be cut at
      // exactly that many bytes.
      EXPECT_EQ(E.ErrorMessage().size(), static_cast<size_t>(GZnHTTPMaxErrorBody));
    }
    // The expectation follows the constant, so the two sizes, 204800 and 3145728, must lie on
    // either side of it for both the drain and the drop to be covered.
    EXPECT_EQ(LCanned.Reused(), LSize <= GZnHTTPMaxDrain) << LSize;
  }
  {
    // With the defaults a redirect is not followed: it raises like any other code.
    TCanned LCanned("HTTP/1.1 302 Found\r\nLocation: /y\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(RunRequest(LCanned, "GET").FOutcome, oProtocol);
  }
}

// The canned response is empty and everything sent is recorded, so a single check at the end
// covers all the refusals made through that client.
TEST(ZnHTTP, RefusedBeforeAnythingIsSent) {
  {
    TCanned LCanned("");
    EXPECT_THROW(LCanned.Client.Get("ftp://example.test/x"), EZnUnknownProtocol);
    // The canned client's handler is a plain stream, which cannot serve https.
    EXPECT_THROW(LCanned.Client.Get("https://example.test/x"), EZnIOHandlerPropInvalid);
    LCanned.Client.SetProtocolVersion(pv1_0);
    for (const char* LMethod : {"PUT", "TRACE", "OPTIONS", "DELETE"}) {
      try {
        LCanned.Client.DoRequest(LMethod, "http://example.test/x", nullptr, nullptr, {});
        ADD_FAILURE() << LMethod;
      } catch (const EZnException& E) {
        EXPECT_STREQ(E.what(), "Request method requires HTTP version 1.1") << LMethod;
      }
    }
    // Back to 1.1, so the refusals below are caused by the space in the method or URL and not by
    // the version.
    LCanned.Client.SetProtocolVersion(pv1_1);
    // Spaces separate the parts of the request line, so one inside the method or the path would
    // change how the line is read.
    EXPECT_THROW(LCanned.Client.DoRequest("GET X", "http://example.test/", nullptr, nullptr, {}), EZnException);
    EXPECT_THROW(LCanned.Client.Get("http://example.test/a b"), EZnException);
    EXPECT_EQ(LCanned.Sent.DataString(), "");
  }
  TZnHTTP LClient;
  // The cast picks the stream overload, as a bare nullptr does not say which one is meant.
  EXPECT_THROW(LClient.Get("http://example.test/", static_cast<TStream*>(nullptr)), EAssertionFailed);
  TStringStream LSource("x");
  EXPECT_THROW(LClient.Put("http://example.test/", &LSource, nullptr), EAssertionFailed);
}

TEST(ZnHTTP, FormEncoding) {
  // Encoding works on bytes: the two UTF-8 bytes C3 A9 become two escapes. A space becomes %20 and
  // not a plus, and a real plus becomes %2B.
  const struct {
    const char* FValue;
    const char* FEncoded;
  } LCases[] = {
      {"b c", "b%20c"},          {"a+b", "a%2Bb"},        {"x&admin=1", "x%26admin%3D1"},
      {"why?", "why%3F"},        {"*-._", "*-._"},        {"AZaz09", "AZaz09"},
      {"\xC3\xA9/%", "%C3%A9%2F%25"}, {"", ""},
  };
  for (const auto& LCase : LCases) EXPECT_EQ(TZnCustomHTTP::FormEncode(LCase.FValue), LCase.FEncoded) << LCase.FValue;

  TZnHTTP LClient;
  TStringList LList;
  LList.Add("a=b c");
  // Only the first equals sign separates name from value; the rest of the line is escaped, so it
  // cannot add an admin field to the form.
  LList.Add("d=x&admin=1");
  LList.Add("plain");
  EXPECT_EQ(LClient.SetRequestParams(&LList), "a=b%20c&d=x%26admin%3D1&plain");
  // The list passed in is itself rewritten, so the caller sees encoded values afterwards.
  EXPECT_EQ(LList[0], "a=b%20c");
  // An empty option set also removes hoForceEncodeParams, and the text is then joined as it
  // stands.
  LClient.SetHTTPOptions({});
  TStringList LRaw;
  LRaw.Add("a=b c");
  EXPECT_EQ(LClient.SetRequestParams(&LRaw), "a=b c");
}

TEST(ZnHTTP, PostSendsTheFormOnAFreshConnection) {
  for (const bool LKeep : {false, true}) {
    TCanned LCanned("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    // This replaces the whole set, so hoForceEncodeParams has to be repeated for the encoding to
    // stay on.
    if (LKeep) LCanned.Client.SetHTTPOptions({hoForceEncodeParams, hoKeepOrigProtocol});
    int LDisconnects = 0;
    LCanned.Client.OnDisconnected = [&](TObject*) { ++LDisconnects; };
    TStringList LList;
    LList.Add("a=b c");
    LList.Add("d=1");
    EXPECT_EQ(LCanned.Client.Post("http://example.test/form", &LList), "done");
    EXPECT_EQ(LDisconnects, 1) << "a post made while connected opens a new connection";
    EXPECT_EQ(LList[0], "a=b%20c");
    // Without hoKeepOrigProtocol the form goes out as HTTP/1.0, yet the property must read 1.1
    // once the call returns.
    EXPECT_EQ(LCanned.Client.ProtocolVersion(), pv1_1);
    const std::string LSent = LCanned.Sent.DataString();
    EXPECT_EQ(LSent.rfind(LKeep ? "POST /form HTTP/1.1\r\n" : "POST /form HTTP/1.0\r\n", 0), 0u) << LSent;
    EXPECT_NE(LSent.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << LSent;
    // "a=b%20c" is 7 bytes, the ampersand 1 and "d=1" 3, which makes 11; the length counts the
    // encoded form. The check below takes these 11 plus the 4 that end the head.
    EXPECT_NE(LSent.find("\r\nContent-Length: 11\r\n"), std::string::npos) << LSent;
    EXPECT_EQ(LSent.substr(LSent.size() - 15), "\r\n\r\na=b%20c&d=1");
  }
}

// Compresses AData in one call. AWindowBits picks the wrapper as zlib defines it: 15 gives a zlib
// stream, 31 (15 + 16) gzip, and -15 raw deflate with no header or checksum.
std::string Compress(const std::string& AData, int AWindowBits) {
  z_stream LZ{};
  EXPECT_EQ(deflateInit2(&LZ, 6, Z_DEFLATED, AWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The buffer must hold the entire result, because deflate is called once with Z_FINISH and
  // returns Z_STREAM_END only if everything fitted.
  std::string LOut(deflateBound(&LZ, AData.size()) + 32, '\0');
  LZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.data()));
  LZ.avail_in = static_cast<uInt>(AData.size());
  LZ.next_out = reinterpret_cast<Bytef*>(LOut.data());
  LZ.avail_out = static_cast<uInt>(LOut.size());
  EXPECT_EQ(deflate(&LZ, Z_FINISH), Z_STREAM_END);
  // Cuts the unused tail, which would otherwise be sent as part of the body.
  LOut.resize(LZ.total_out);
  deflateEnd(&LZ);
  return LOut;
}

TEST(ZnHTTP, CompressedBodies) {
  std::string LText;
  for (int I = 0; I < 5000; ++I) LText += "line " + std::to_string(I) + "\n";
  // Builds the response around an already compressed body. Lengths are those of the compressed
  // bytes, so even a damaged or shortened body is correctly framed and the failure can only come
  // from decompression.
  const auto LFramed = [](const std::string& AEncoding, const std::string& ABody, bool AChunked) {
    std::string LHead = "HTTP/1.1 200 OK\r\nContent-Encoding: " + AEncoding + "\r\n";
    if (!AChunked) return LHead + "Content-Length: " + std::to_string(ABody.size()) + "\r\n\r\n" + ABody;
    std::string LWire = LHead + "Transfer-Encoding: chunked\r\n\r\n";
    // Splits the body at fixed offsets that have nothing to do with the compressed data: 2500
    // bytes would go out as 1000, 1000 and 500, with sizes 3E8, 3E8 and 1F4 in hex.
    for (size_t I = 0; I < ABody.size(); I += 1000) {
      const std::string LPiece = ABody.substr(I, 1000);
      LWire += IntToHex(static_cast<int64_t>(LPiece.size()), 1) + "\r\n" + LPiece + "\r\n";
    }
    return LWire + "0\r\n\r\n";
  };
  std::string LBadTrailer = Compress(LText, 31);
  // A gzip stream ends with a 4-byte CRC and a 4-byte length, so the fifth byte from the end is
  // the last one of the CRC. The data still inflates and only the final check can notice.
  LBadTrailer[LBadTrailer.size() - 5] ^= 0x55;  // the CRC
  const struct {
    const char* FName;
    std::string FWire;
    // Limit on the decompressed size, with 0 for none. The text is 48890 bytes, so the cap of 1000
    // is passed long before the end.
    int64_t FMax;
    bool FOk;
  } LCases[] = {
      {"gzip", LFramed("gzip", Compress(LText, 31), false), 0, true},
      {"gzip chunked", LFramed("gzip", Compress(LText, 31), true), 0, true},
      {"zlib deflate", LFramed("deflate", Compress(LText, 15), false), 0, true},
      {"raw deflate", LFramed("deflate", Compress(LText, -15), true), 0, true},
      {"bad gzip trailer", LFramed("gzip", LBadTrailer, false), 0, false},
      {"gzip cut short", LFramed("gzip", Compress(LText, 31).substr(0, 200), false), 0, false},
      {"over the cap", LFramed("gzip", Compress(LText, 31), false), 1000, false},
  };
  for (const auto& LCase : LCases) {
    SCOPED_TRACE(LCase.FName);
    TCanned LCanned(LCase.FWire);
    TZnCompressorZLibEx LCompressor;
    LCompressor.SetMaxDecompressedSize(LCase.FMax);
    LCanned.Client.SetCompressor(&LCompressor);
    TStringStream LBody;
    bool LOk = true;
    try {
      LCanned.Client.Get("http://example.test/", &LBody);
    } catch (const EDecompressionError&) {
      LOk = false;
    }
    EXPECT_EQ(LOk, LCase.FOk) << LCase.FName;
    if (LCase.FOk) {
      EXPECT_EQ(LBody.DataString(), LText);
      EXPECT_TRUE(LCanned.Reused());
    }
    EXPECT_NE(LCanned.Sent.DataString().find("\r\nAccept-Encoding: deflate, gzip, identity\r\n"), std::string::npos);
    // The compressor is declared after the client and so is destroyed first; it is detached before
    // that happens.
    LCanned.Client.SetCompressor(nullptr);
  }
}

// Covers both ways a link can end: the client frees a manager it owns when another is assigned,
// and it clears its pointer when an object owned elsewhere is destroyed.
TEST(ZnHTTP, ManagersAndCompressorAreUnlinked) {
  TZnHTTP LClient;
  // The client is passed as owner, so the test never deletes this one.
  auto* LPrivate = new TZnCookieManager(&LClient);
  LClient.SetCookieManager(LPrivate);
  TZnCookieManager LAssigned;
  bool LPrivateGone = false;
  {
    // The private manager goes when another is assigned.
    TComponent LWatcher;
    // FreeNotification asks the watched component to announce its destruction, which reaches
    // Notification as opRemove. The flag lives outside the probe, and the pointer is only
    // compared, never followed.
    struct TProbe : TComponent {
      bool* FGone;
      TComponent* FWatched;
      TProbe(bool* AGone, TComponent* AWatched) : FGone(AGone), FWatched(AWatched) { AWatched->FreeNotification(this); }
      void Notification(TComponent* AComponent, TOperation AOperation) override {
        if (AComponent == FWatched && AOperation == opRemove) *FGone = true;
        TComponent::Notification(AComponent, AOperation);
      }
    } LProbe(&LPrivateGone, LPrivate);
    LClient.SetCookieManager(&LAssigned);
    EXPECT_TRUE(LPrivateGone);
  }
  EXPECT_EQ(LClient.CookieManager(), &LAssigned);
  {
    // Both objects are destroyed at the closing brace while still assigned, the manager first as
    // it was declared last. The client outlives them, so its pointers must have been reset to null
    // by then.
    TZnCompressorZLibEx LCompressor;
    LClient.SetCompressor(&LCompressor);
    auto LManager = std::make_unique<TZnCookieManager>();
    LClient.SetCookieManager(LManager.get());
  }
  EXPECT_EQ(LClient.Compressor(), nullptr);
  EXPECT_EQ(LClient.CookieManager(), nullptr);
}

}  // namespace
}  // namespace Zarn
