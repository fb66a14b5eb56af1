// The framing routines: strict decimal and chunk-size readers, the chunked-body decoder
// over a stream I/O handler, the head guard, and local dates written as GMT.

#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

#include <Zarn/Core/ZnIOHandlerStream.h>

namespace Zarn {
namespace {

TEST(ZnHTTPRoutines, StrictDecimalAcceptsOnlyPlainDigits) {
  const struct {
    const char* FText;
    std::optional<int64_t> FValue;
  } LCases[] = {
      {"0", 0},       {"5", 5},
      {"007", 7},     {"9223372036854775807", INT64_MAX},
      {"", {}},       {"+5", {}},
      {"-1", {}},     {"$10", {}},
      {"0x10", {}},   {" 5", {}},
      {"5 5", {}},    {"5 ", {}},
      {"1e3", {}},    {"9223372036854775808", {}},
      {"99999999999999999999999", {}},
  };
  for (const auto& LCase : LCases) {
    int64_t LValue = -42;
    const bool LRead = ZnTryStrToDecimal(LCase.FText, LValue);
    EXPECT_EQ(LRead, LCase.FValue.has_value()) << '"' << LCase.FText << '"';
    EXPECT_EQ(LValue, LCase.FValue.value_or(-42)) << '"' << LCase.FText << '"';
  }

  int32_t LCode = 0;
  EXPECT_TRUE(ZnTryStrToStatusCode("404", LCode));
  EXPECT_EQ(LCode, 404);
  for (const char* LBad : {"40", "4040", "+40", " 404", "4a4", ""}) EXPECT_FALSE(ZnTryStrToStatusCode(LBad, LCode)) << LBad;
}

TEST(ZnHTTPRoutines, ChunkSizeIsHexWithOptionalExtension) {
  const struct {
    const char* FLine;
    std::optional<int64_t> FSize;
  } LCases[] = {
      {"1a", 26},       {"1A", 26},       {"10 ; ext", 16},
      {"10;name=v", 16}, {"0", 0},         {"7fffffffffffffff", INT64_MAX},
      {"8000000000000000", {}}, {"10000000000000000", {}}, {"", {}},
      {";ext", {}},      {"-1", {}},       {"0x10", {}},
      {"1 2", {}},       {"g", {}},        {" 1", {}},
  };
  for (const auto& LCase : LCases) {
    int64_t LSize = -42;
    EXPECT_EQ(ZnTryStrToChunkSize(LCase.FLine, LSize), LCase.FSize.has_value()) << '"' << LCase.FLine << '"';
    EXPECT_EQ(LSize, LCase.FSize.value_or(-42)) << '"' << LCase.FLine << '"';
  }
}

// Runs the decoder over AWire through a stream I/O handler.
struct TDecoded {
  std::string FBody;
  std::vector<std::string> FTrailers;
  std::string FLeft;  // what the handler still holds after the body
};

TDecoded Decode(const std::string& AWire, int32_t AMaxTrailers = GZnMaxChunkedTrailerLines) {
  TZnIOHandlerStream LHandler(nullptr, new TStringStream(AWire), nullptr);
  LHandler.Open();
  TStringStream LBody;
  TStringList LTrailers;
  TDecoded LResult;
  const int64_t LCount = ZnReadChunkedBody(LHandler, &LBody, &LTrailers, AMaxTrailers);
  LResult.FBody = LBody.DataString();
  EXPECT_EQ(LCount, static_cast<int64_t>(LResult.FBody.size()));
  for (int I = 0; I < LTrailers.Count(); ++I) LResult.FTrailers.push_back(LTrailers[I]);
  LResult.FLeft = LHandler.InputBufferAsString();
  return LResult;
}

TEST(ZnHTTPRoutines, ChunkedBodyDecodes) {
  const std::string L26(26, 'a');
  TDecoded LResult = Decode("1a\r\n" + L26 + "\r\n10 ; ext=1\r\n0123456789ABCDEF\r\nA\r\nabcdefghij\r\n0\r\n\r\nNEXT");
  EXPECT_EQ(LResult.FBody, L26 + "0123456789ABCDEFabcdefghij");
  EXPECT_TRUE(LResult.FTrailers.empty());
  EXPECT_EQ(LResult.FLeft, "NEXT") << "the decoder stops at the end of the body";

  LResult = Decode("0\r\n\r\n");
  EXPECT_EQ(LResult.FBody, "");

  // Bare LF line ends are read too; trailer lines are handed over.
  LResult = Decode("3\nabc\n0\nExpires: never\r\nX-Sum: 1\r\n\r\n");
  EXPECT_EQ(LResult.FBody, "abc");
  EXPECT_EQ(LResult.FTrailers, (std::vector<std::string>{"Expires: never", "X-Sum: 1"}));

  // A body larger than one read block.
  const std::string LBig(100000, 'z');
  EXPECT_EQ(Decode("186a0\r\n" + LBig + "\r\n0\r\n\r\n").FBody, LBig);
}

TEST(ZnHTTPRoutines, BrokenChunkedFramingRaises) {
  const char* LCases[] = {
      "8000000000000000\r\n",                  // overflowing size
      "ffffffffffffffffffff\r\nabc\r\n",       // far overflowing size
      "g\r\nabc\r\n0\r\n\r\n",                 // no hex digit
      "+3\r\nabc\r\n0\r\n\r\n",                // a sign
      "3\r\nabcd\r\n0\r\n\r\n",                // data without its CR LF
      "3\r\nabc0\r\n\r\n",                     // the same, with the next size glued on
      "10\r\nabc",                             // truncated chunk
      "3\r\nabc\r\n",                          // no last chunk
      "3\r\nabc\r\n0\r\nTrailer: x\r\n",       // trailer without the empty line
      "",                                      // nothing at all
  };
  for (const char* LWire : LCases) EXPECT_THROW(Decode(LWire), EZnHTTPChunkedError) << '"' << LWire << '"';

  std::string LManyTrailers = "0\r\n";
  for (int I = 0; I < 5; ++I) LManyTrailers += "X-" + std::to_string(I) + ": v\r\n";
  LManyTrailers += "\r\n";
  EXPECT_EQ(Decode(LManyTrailers, 5).FTrailers.size(), 5u);
  EXPECT_THROW(Decode(LManyTrailers, 4), EZnHTTPChunkedError);
  EXPECT_THROW(Decode("0\r\n" + std::string(1000, 'x')), EZnHTTPChunkedError) << "a trailer that never ends";
  EXPECT_THROW(Decode(std::string(20000, '0') + "1\r\nx\r\n0\r\n\r\n"), EZnHTTPChunkedError) << "past the line limit";
}

TEST(ZnHTTPRoutines, HeadGuardRefusesWhatWouldBreakTheHead) {
  for (const char* LName : {"Host", "X-Custom_1", "a"}) EXPECT_NO_THROW(ZnCheckHeaderName(LName));
  for (const std::string& LName : std::vector<std::string>{"", "Ho st", "Host:", "Ho\rst", "Ho\nst", std::string("Ho\0st", 5), "X\x7F", "\xC3\xA9"}) {
    EXPECT_THROW(ZnCheckHeaderName(LName), EZnException) << LName;
  }
  EXPECT_NO_THROW(ZnCheckHeaderValue("X", "a b\tc: d"));
  for (const std::string& LValue : std::vector<std::string>{"a\rb", "a\nb", "a\r\n b", "a\r\nX-Evil: 1", std::string("a\0b", 3)}) {
    EXPECT_THROW(ZnCheckHeaderValue("X", LValue), EZnException);
  }
  EXPECT_NO_THROW(ZnCheckRequestTarget("/a?b=c%20d"));
  for (const std::string& LTarget : std::vector<std::string>{"", "/a b", "/a\tb", "/a\r\nb", std::string("/\0", 2), "/\x7F"}) {
    EXPECT_THROW(ZnCheckRequestTarget(LTarget), EZnException);
  }
  EXPECT_NO_THROW(ZnCheckReasonPhrase("Not Found"));
  for (const std::string& LPhrase : std::vector<std::string>{"OK\r\nX: 1", "OK\n", std::string("O\0K", 3)}) {
    EXPECT_THROW(ZnCheckReasonPhrase(LPhrase), EZnException);
  }

  TStringList LLines;
  LLines.Add("Host: a");
  LLines.Add(" folded on");
  LLines.Add("X-Empty:");
  EXPECT_NO_THROW(ZnCheckHeaderLines(LLines));
  for (const std::string& LBad : std::vector<std::string>{"", "  ", "NoColon", ": no name", "Bad Name: v", "X: a\rb", "X: a\nb",
                                 std::string("X: \0", 4)}) {
    TStringList LWith;
    LWith.Add("Host: a");
    LWith.Add(LBad);
    EXPECT_THROW(ZnCheckHeaderLines(LWith), EZnException) << '"' << LBad << '"';
  }
}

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

TEST(ZnHTTPRoutines, LocalDatesAreWrittenInGMTForTheirOwnInstant) {
  {
    TZoneScope LZone("UTC0");
    EXPECT_EQ(ZnLocalDateTimeToHttpStr(EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0)), "Sun, 06 Nov 1994 08:49:37 GMT");
  }
  // Central European time: +1 in winter, +2 in summer, changing on 2024-03-31 at 02:00.
  TZoneScope LZone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(ZnLocalDateTimeToHttpStr(EncodeDate(2024, 3, 31) + EncodeTime(1, 30, 0, 0)), "Sun, 31 Mar 2024 00:30:00 GMT");
  EXPECT_EQ(ZnLocalDateTimeToHttpStr(EncodeDate(2024, 3, 31) + EncodeTime(3, 30, 0, 0)), "Sun, 31 Mar 2024 01:30:00 GMT");
  EXPECT_EQ(ZnLocalDateTimeToHttpStr(EncodeDate(2024, 7, 1) + EncodeTime(12, 0, 0, 0)), "Mon, 01 Jul 2024 10:00:00 GMT");
  EXPECT_EQ(ZnLocalDateTimeToHttpStr(EncodeDate(2024, 12, 1) + EncodeTime(12, 0, 0, 0)), "Sun, 01 Dec 2024 11:00:00 GMT");
}

}  // namespace
}  // namespace Zarn
