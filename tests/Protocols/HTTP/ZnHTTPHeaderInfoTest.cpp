// The header objects: round trips of every field, defaults and line order, dates in local
// time both ways (UTC and a zone with daylight saving), the injection guard, the strict
// Content-Length, ranges and the proxy settings.

#include <Zarn/Protocols/HTTP/ZnHTTPHeaderInfo.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

// Sets TZ for the test process and restores it afterwards.
class TZoneScope {
public:
  explicit TZoneScope(const char* AZone) {
    if (const char* LOld = std::getenv("TZ")) FOld = LOld;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TZoneScope() {
    if (FOld) {
      setenv("TZ", FOld->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  std::optional<std::string> FOld;
};

constexpr const char* CZoneWithDST = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime At(uint16_t AYear, uint16_t AMonth, uint16_t ADay, uint16_t AHour, uint16_t AMin) {
  return EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMin, 0, 0);
}

bool SameSecond(TDateTime A, TDateTime B) { return std::fabs(A - B) * SecsPerDay < 1.5; }

TEST(ZnHTTPHeaderInfo, FreshRequestWritesDefaultsOnly) {
  TZnRequestHeaderInfo LRequest;
  LRequest.SetHeaders();
  EXPECT_EQ(ZnTest::Lines(LRequest.RawHeaders()),
            (std::vector<std::string>{"Accept: text/html, */*", "User-Agent: Mozilla/3.0 (compatible; Zarn Library)"}));
  EXPECT_FALSE(LRequest.HasContentLength());
  EXPECT_EQ(LRequest.RawHeaders().FoldWidth(), 1024);

  TZnResponseHeaderInfo LResponse;
  EXPECT_EQ(LResponse.ContentType(), "text/html");
  LResponse.SetContentType("text/plain");
  LResponse.Clear();
  EXPECT_EQ(LResponse.ContentType(), "text/html");
}

TEST(ZnHTTPHeaderInfo, RequestFieldsRoundTrip) {
  TZoneScope LZone("UTC0");
  TZnRequestHeaderInfo LOut;
  LOut.SetConnection("keep-alive");
  LOut.SetContentVersion("1");
  LOut.SetContentEncoding("gzip");
  LOut.SetContentLanguage("en");
  LOut.SetContentType("text/plain");
  LOut.SetContentLength(9000000000);
  LOut.SetDate(At(2024, 1, 2, 3, 4));
  LOut.SetExpires(At(2030, 5, 6, 7, 8));
  LOut.SetLastModified(At(2023, 9, 10, 11, 12));
  LOut.SetPragma("no-cache");
  LOut.SetProxyConnection("close");
  LOut.SetHost("example.test:8080");
  LOut.SetAccept("*/*");
  LOut.SetAcceptCharSet("utf-8");
  LOut.SetAcceptEncoding("identity");
  LOut.SetAcceptLanguage("de");
  LOut.SetFrom("me@example.test");
  LOut.SetReferer("http://example.test/");
  LOut.SetUserAgent("Tester/1");
  LOut.SetRange("0-99");
  LOut.SetBasicAuthentication(true);
  LOut.SetUsername("Aladdin");
  LOut.SetPassword("open sesame");
  LOut.CustomHeaders().Add("X-Trace: 1");
  LOut.SetHeaders();
  EXPECT_EQ(LOut.RawHeaders().GetValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(LOut.RawHeaders().GetValue("Range"), "bytes=0-99");
  EXPECT_EQ(LOut.RawHeaders().GetValue("If-Modified-Since"), "Sun, 10 Sep 2023 11:12:00 GMT");
  ASSERT_NE(LOut.Authentication(), nullptr);

  TZnRequestHeaderInfo LIn;
  LIn.RawHeaders().Assign(&LOut.RawHeaders());
  LIn.ProcessHeaders();
  EXPECT_EQ(LIn.Connection(), "keep-alive");
  EXPECT_EQ(LIn.ContentVersion(), "1");
  EXPECT_EQ(LIn.ContentEncoding(), "gzip");
  EXPECT_EQ(LIn.ContentLanguage(), "en");
  EXPECT_EQ(LIn.ContentType(), "text/plain");
  EXPECT_EQ(LIn.ContentLength(), 9000000000);
  EXPECT_TRUE(LIn.HasContentLength());
  EXPECT_TRUE(SameSecond(LIn.Date(), LOut.Date()));
  EXPECT_TRUE(SameSecond(LIn.Expires(), LOut.Expires()));
  EXPECT_EQ(LIn.Pragma(), "no-cache");
  EXPECT_EQ(LIn.Host(), "example.test:8080");
  EXPECT_EQ(LIn.Accept(), "*/*");
  EXPECT_EQ(LIn.AcceptCharSet(), "utf-8");
  EXPECT_EQ(LIn.AcceptEncoding(), "identity");
  EXPECT_EQ(LIn.AcceptLanguage(), "de");
  EXPECT_EQ(LIn.From(), "me@example.test");
  EXPECT_EQ(LIn.Referer(), "http://example.test/");
  EXPECT_EQ(LIn.UserAgent(), "Tester/1");
  EXPECT_EQ(LIn.Range(), "0-99");

  // AssignTo another request copies the request's own fields, not the entity's.
  TZnRequestHeaderInfo LCopy;
  LCopy.Assign(&LOut);
  EXPECT_EQ(LCopy.Referer(), "http://example.test/");
  EXPECT_EQ(LCopy.Username(), "Aladdin");
  EXPECT_TRUE(LCopy.BasicAuthentication());
  EXPECT_EQ(LCopy.ContentType(), "");
  EXPECT_EQ(LCopy.Host(), "");
  // To a plain entity it copies the entity fields.
  TZnResponseHeaderInfo LEntity;
  LEntity.Assign(&LOut);
  EXPECT_EQ(LEntity.ContentType(), "text/plain");
  EXPECT_EQ(LEntity.ContentLength(), 9000000000);
  EXPECT_EQ(LEntity.RawHeaders().GetValue("Host"), "example.test:8080");
}

TEST(ZnHTTPHeaderInfo, ResponseFieldsRoundTripAndCustomLinesFollowTheEntityLines) {
  TZnResponseHeaderInfo LIn;
  LIn.RawHeaders().SetText(
      "Content-Range: bytes 0-499/1234\r\nLocation: /next\r\nServer: S/1\r\nProxy-Connection: close\r\n"
      "WWW-Authenticate: Basic realm=\"a\"\r\nwww-authenticate: Digest realm=\"b\"\r\n"
      "Proxy-Authenticate: Basic realm=\"p\"\r\nAccept-Ranges: bytes\r\nExpires: 3600\r\n");
  LIn.ProcessHeaders();
  EXPECT_EQ(LIn.ContentRangeStart(), 0);
  EXPECT_EQ(LIn.ContentRangeEnd(), 499);
  EXPECT_EQ(LIn.ContentRangeInstanceLength(), 1234);
  EXPECT_EQ(LIn.Location(), "/next");
  EXPECT_EQ(LIn.Server(), "S/1");
  EXPECT_EQ(LIn.ProxyConnection(), "close");
  EXPECT_EQ(ZnTest::Lines(LIn.WWWAuthenticate()), (std::vector<std::string>{"Basic realm=\"a\"", "Digest realm=\"b\""}));
  EXPECT_EQ(ZnTest::Lines(LIn.ProxyAuthenticate()), (std::vector<std::string>{"Basic realm=\"p\""}));
  EXPECT_EQ(LIn.AcceptRanges(), "bytes");
  EXPECT_TRUE(SameSecond(LIn.Expires(), Now() + 1.0 / 24));
  LIn.RawHeaders().SetText("Expires: 0\r\nContent-Range: bytes */1234\r\n");
  LIn.ProcessHeaders();
  EXPECT_TRUE(SameSecond(LIn.Expires(), Now()));
  EXPECT_FALSE(LIn.HasContentRange());
  EXPECT_EQ(LIn.ContentRangeInstanceLength(), 1234);

  TZnResponseHeaderInfo LOut;
  LOut.SetContentRangeEnd(0);
  LOut.SetContentRangeInstanceLength(1234);
  LOut.SetAcceptRanges("bytes");
  LOut.SetHeaders();
  EXPECT_EQ(LOut.RawHeaders().GetValue("Content-Range"), "bytes */1234");
  LOut.SetContentRangeStart(5);
  LOut.SetContentRangeEnd(9);
  LOut.SetContentRangeInstanceLength(0);
  LOut.SetHeaders();
  EXPECT_EQ(LOut.RawHeaders().GetValue("Content-Range"), "bytes 5-9/*");

  TZnRequestHeaderInfo LRequest;
  LRequest.SetContentType("text/plain");
  LRequest.CustomHeaders().Add("X-One: 1");
  LRequest.CustomHeaders().Add("Host: custom");
  LRequest.SetHost("real.test");
  LRequest.SetHeaders();
  EXPECT_EQ(ZnTest::Lines(LRequest.RawHeaders()),
            (std::vector<std::string>{"Content-Type: text/plain", "X-One: 1", "Host: real.test", "Accept: text/html, */*",
                                      "User-Agent: Mozilla/3.0 (compatible; Zarn Library)"}));
}

TEST(ZnHTTPHeaderInfo, DatesAreLocalInsideAndGMTOnTheWire) {
  for (const char* LZoneName : {"UTC0", CZoneWithDST}) {
    SCOPED_TRACE(LZoneName);
    TZoneScope LZone(LZoneName);
    const bool LCET = std::string(LZoneName) == CZoneWithDST;
    // A winter and a summer date on either side of the change of 2024-03-31.
    const TDateTime LWinter = At(2024, 3, 30, 12, 0);
    const TDateTime LSummer = At(2024, 4, 1, 12, 0);

    TZnRequestHeaderInfo LRequest;
    LRequest.SetDate(LWinter);
    LRequest.SetExpires(LSummer);
    LRequest.SetLastModified(LSummer);
    LRequest.SetHeaders();
    EXPECT_EQ(LRequest.RawHeaders().GetValue("Date"), LCET ? "Sat, 30 Mar 2024 11:00:00 GMT" : "Sat, 30 Mar 2024 12:00:00 GMT");
    EXPECT_EQ(LRequest.RawHeaders().GetValue("Expires"), LCET ? "Mon, 01 Apr 2024 10:00:00 GMT" : "Mon, 01 Apr 2024 12:00:00 GMT");
    EXPECT_EQ(LRequest.RawHeaders().GetValue("If-Modified-Since"), LRequest.RawHeaders().GetValue("Expires"));

    // A response's GMT dates come in as local time, and a copied LastModified goes out as
    // the same instant.
    TZnResponseHeaderInfo LResponse;
    LResponse.RawHeaders().SetText("Date: Sat, 30 Mar 2024 11:00:00 GMT\r\nLast-Modified: Mon, 01 Apr 2024 10:00:00 GMT\r\n");
    LResponse.ProcessHeaders();
    EXPECT_TRUE(SameSecond(LResponse.Date(), LCET ? LWinter : At(2024, 3, 30, 11, 0)));
    EXPECT_TRUE(SameSecond(LResponse.LastModified(), LCET ? LSummer : At(2024, 4, 1, 10, 0)));
    TZnRequestHeaderInfo LConditional;
    LConditional.SetLastModified(LResponse.LastModified());
    LConditional.SetHeaders();
    EXPECT_EQ(LConditional.RawHeaders().GetValue("If-Modified-Since"), "Mon, 01 Apr 2024 10:00:00 GMT");
  }
}

TEST(ZnHTTPHeaderInfo, LineBreaksOrNulInAnyWrittenFieldRaise) {
  using TSetter = std::function<void(TZnRequestHeaderInfo&, const std::string&)>;
  const std::pair<const char*, TSetter> LFields[] = {
      {"Host", [](auto& R, const std::string& V) { R.SetHost(V); }},
      {"UserAgent", [](auto& R, const std::string& V) { R.SetUserAgent(V); }},
      {"Referer", [](auto& R, const std::string& V) { R.SetReferer(V); }},
      {"Range", [](auto& R, const std::string& V) { R.SetRange(V); }},
      {"ContentType", [](auto& R, const std::string& V) { R.SetContentType(V); }},
      {"Accept", [](auto& R, const std::string& V) { R.SetAccept(V); }},
      {"From", [](auto& R, const std::string& V) { R.SetFrom(V); }},
      {"Connection", [](auto& R, const std::string& V) { R.SetConnection(V); }},
      {"CacheControl", [](auto& R, const std::string& V) { R.SetCacheControl(V); }},
      {"CustomHeaders", [](auto& R, const std::string& V) { R.CustomHeaders().Add("X-Custom: " + V); }},
      {"CustomHeaders name", [](auto& R, const std::string& V) { R.CustomHeaders().Add("X" + V + "Y: 1"); }},
  };
  for (const auto& [LField, LSet] : LFields) {
    for (const std::string& LBreak : {std::string("\r"), std::string("\n"), std::string("\r\n"), std::string("\r\n "),
                                      std::string(1, '\0')}) {
      TZnRequestHeaderInfo LRequest;
      LSet(LRequest, "a" + LBreak + "Injected: 1");
      EXPECT_THROW(LRequest.SetHeaders(), EZnException) << LField << " with " << int(LBreak[0]);
    }
  }
  TZnRequestHeaderInfo LRequest;
  LRequest.CustomHeaders().Add("");
  EXPECT_THROW(LRequest.SetHeaders(), EZnException) << "an empty line would end the head";

  TZnProxyConnectionInfo LProxy;
  struct TEvilScheme : TZnBasicAuthentication {
    std::string Authentication() override { return "Basic x\r\nInjected: 1"; }
  };
  LProxy.SetAuthentication(std::make_unique<TEvilScheme>());
  TZnHeaderList LHeaders;
  EXPECT_THROW(LProxy.SetHeaders(LHeaders), EZnException);
}

TEST(ZnHTTPHeaderInfo, ContentLengthIsOnePlainDecimalNumber) {
  const struct {
    const char* FValue;
    int64_t FLength;  // -1: no length
    bool FInvalid;
  } LCases[] = {
      {"0", 0, false},          {"5", 5, false},         {" 5 ", 5, false},
      {"9000000000", 9000000000, false},
      {"+5", -1, true},         {"$10", -1, true},       {"-1", -1, true},
      {"5 5", -1, true},        {"abc", -1, true},       {"99999999999999999999999", -1, true},
      {"0x10", -1, true},       {"5,5", -1, true},
  };
  for (const auto& LCase : LCases) {
    TZnResponseHeaderInfo LResponse;
    LResponse.RawHeaders().Add(std::string("Content-Length:") + LCase.FValue);
    LResponse.ProcessHeaders();
    EXPECT_EQ(LResponse.ContentLength(), LCase.FLength) << '"' << LCase.FValue << '"';
    EXPECT_EQ(LResponse.HasContentLength(), LCase.FLength >= 0) << '"' << LCase.FValue << '"';
    EXPECT_EQ(LResponse.ContentLengthInvalid(), LCase.FInvalid) << '"' << LCase.FValue << '"';
  }
  TZnResponseHeaderInfo LResponse;
  LResponse.RawHeaders().SetText("Content-Length: 5\r\nContent-Length: 5\r\n");
  LResponse.ProcessHeaders();
  EXPECT_EQ(LResponse.ContentLength(), 5);
  LResponse.RawHeaders().SetText("Content-Length: 5\r\ncontent-length: 6\r\n");
  LResponse.ProcessHeaders();
  EXPECT_FALSE(LResponse.HasContentLength()) << "lines that disagree";
  EXPECT_TRUE(LResponse.ContentLengthInvalid());
  LResponse.RawHeaders().Clear();
  LResponse.ProcessHeaders();
  EXPECT_FALSE(LResponse.HasContentLength());
  EXPECT_FALSE(LResponse.ContentLengthInvalid()) << "an absent length is no fault";

  // Clear writes -1 without touching the flag; the setter sets it.
  LResponse.SetContentLength(10);
  LResponse.Clear();
  EXPECT_EQ(LResponse.ContentLength(), -1);
  EXPECT_TRUE(LResponse.HasContentLength());
}

TEST(ZnHTTPHeaderInfo, ProxySettingsWriteBasicAndForgetTheSchemeOnANewServer) {
  TZnProxyConnectionInfo LProxy;
  LProxy.SetProxyServer("proxy.test");
  LProxy.SetProxyPort(3128);
  LProxy.SetBasicAuthentication(true);
  LProxy.SetProxyUsername("user");
  LProxy.SetProxyPassword("");
  TZnHeaderList LHeaders;
  LProxy.SetHeaders(LHeaders);
  EXPECT_EQ(LHeaders.GetValue("Proxy-Authorization"), "Basic dXNlcjo=");
  ASSERT_NE(LProxy.Authentication(), nullptr);
  LProxy.SetProxyServer("PROXY.test");
  EXPECT_NE(LProxy.Authentication(), nullptr) << "the same server, case ignored";
  LProxy.SetProxyPort(8080);
  EXPECT_EQ(LProxy.Authentication(), nullptr);

  TZnProxyConnectionInfo LCopy;
  LCopy.Assign(&LProxy);
  EXPECT_EQ(LCopy.ProxyServer(), "PROXY.test");
  EXPECT_EQ(LCopy.ProxyPort(), 8080);
  EXPECT_EQ(LCopy.ProxyUsername(), "user");
  EXPECT_TRUE(LCopy.BasicAuthentication());
}

}  // namespace
}  // namespace Zarn
