// The run-time facade: number conversion, the Internet date strings, the UTC offset and
// date comparison. Time zones are set for this process only.
#include <Zarn/System/ZnSysVCL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Zarn {
namespace {

/// Sets the process's time zone for one test and restores it afterwards.
class TZone {
public:
  // The old value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. The C library takes up the new zone when tzset runs.
  explicit TZone(const char* AZone) {
    if (const char* LOld = std::getenv("TZ")) FOld = LOld;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TZone() {
    // An empty FOld is taken to mean that TZ was not set, so the variable is removed again.
    if (FOld.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", FOld.c_str(), 1);
    }
    tzset();
  }

private:
  std::string FOld;
};

/// The named zones come from the system's zone database (package tzdata).
bool HaveZoneDatabase() { return FileExists("/usr/share/zoneinfo/Europe/Berlin"); }
// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would run on.
#define ZN_NEED_ZONES() \
  if (!HaveZoneDatabase()) GTEST_SKIP() << "the time zone database (tzdata) is not installed"

// A Sunday with a one-digit day, which shows whether a format pads the day: "06 Nov" in the HTTP
// form, "6 Nov" in the Internet form.
const TDateTime k1994 = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);

TEST(ZnSysVCL, NumbersAreTrimmedFirst) {
  EXPECT_EQ(TZnSysWin32::StrToInt(" 42\t"), 42);
  EXPECT_EQ(TZnSysWin32::StrToInt("$1F"), 31);
  EXPECT_EQ(TZnSysWin32::StrToInt("-7"), -7);
  EXPECT_EQ(TZnSysWin32::StrToInt(" x ", -1), -1);
  EXPECT_EQ(TZnSysWin32::StrToInt("", 0), 0);
  EXPECT_EQ(TZnSysWin32::StrToInt64(" 9000000000 "), 9000000000LL);
  // Only white space at the ends is trimmed; a blank between digits makes the text invalid, which
  // gives the default or, without one, an exception.
  EXPECT_EQ(TZnSysWin32::StrToInt64("12 34", -1), -1);
  EXPECT_THROW(TZnSysWin32::StrToInt("1 2"), EConvertError);
  EXPECT_THROW(TZnSysWin32::StrToInt("99999999999"), EConvertError);
  EXPECT_EQ(TZnSysWin32::FloatToIntStr(2.5), "2.5");
  // The digit count is a minimum. The width of the type decides the rest, so a 32-bit -1 needs
  // eight digits although two were asked for.
  EXPECT_EQ(TZnSysWin32::IntToHex(int32_t(-1), 2), "FFFFFFFF");
  EXPECT_EQ(TZnSysWin32::IntToHex(uint32_t(0xC0A80101), 8), "C0A80101");
  EXPECT_EQ(TZnSysWin32::IntToHex(int64_t(-2), 1), "FFFFFFFFFFFFFFFE");
  EXPECT_EQ(TZnSysWin32::IntToHex(uint16_t(10), 4), "000A");
}

TEST(ZnSysVCL, HttpDateIsTakenAsGMT) {
  ZN_NEED_ZONES();
  // A zone well away from GMT would reveal an unwanted shift to or from local time.
  TZone LZone("America/New_York");
  EXPECT_EQ(TZnSysWin32::DateTimeGMTToHttpStr(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The 999 milliseconds are dropped, not rounded up to second 10.
  EXPECT_EQ(TZnSysWin32::DateTimeGMTToHttpStr(EncodeDate(2024, 2, 29) + EncodeTime(23, 5, 9, 999)),
            "Thu, 29 Feb 2024 23:05:09 GMT");
}

// The offset belongs to the date being written, not to today: Berlin gives +0100 in November and
// +0200 in July.
TEST(ZnSysVCL, InternetDateCarriesTheZoneOffsetOfItsDate) {
  ZN_NEED_ZONES();
  struct TCase {
    const char* FZone;
    TDateTime FDate;
    const char* FText;
  };
  const TCase LCases[] = {
      {"Europe/Berlin", k1994, "Sun, 6 Nov 1994 08:49:37 +0100"},
      {"Europe/Berlin", EncodeDate(2023, 7, 1) + EncodeTime(12, 0, 0, 0), "Sat, 1 Jul 2023 12:00:00 +0200"},
      {"America/New_York", k1994, "Sun, 6 Nov 1994 08:49:37 -0500"},
      {"Asia/Kolkata", k1994, "Sun, 6 Nov 1994 08:49:37 +0530"},
      {"America/St_Johns", EncodeDate(2001, 1, 2), "Tue, 2 Jan 2001 00:00:00 -0330"},
      {"UTC", k1994, "Sun, 6 Nov 1994 08:49:37 +0000"},
  };
  for (const TCase& C : LCases) {
    TZone LZone(C.FZone);
    EXPECT_EQ(TZnSysWin32::DateTimeToInternetStr(C.FDate, false), C.FText) << C.FZone;
    // A GMT time is marked as such whatever the local zone.
    EXPECT_EQ(TZnSysWin32::DateTimeToInternetStr(C.FDate, true).substr(25), "GMT") << C.FZone;
  }
}

TEST(ZnSysVCL, OffsetFromUTCFollowsTheZone) {
  ZN_NEED_ZONES();
  {
    TZone LZone("Asia/Kolkata");  // no daylight saving time: the same offset all year
    // An offset is a fraction of a day: 330 minutes of 1440 is about 0.229.
    EXPECT_NEAR(TZnSysWin32::OffsetFromUTC(), (5 * 60 + 30) / 1440.0, 1e-9);
  }
  {
    TZone LZone("UTC");
    EXPECT_EQ(TZnSysWin32::OffsetFromUTC(), 0.0);
  }
  {
    TZone LZone("<-03>3");  // POSIX form: three hours west
    EXPECT_NEAR(TZnSysWin32::OffsetFromUTC(), -3 / 24.0, 1e-9);
  }
}

TEST(ZnSysVCL, GmtOffsetStrings) {
  struct TCase {
    TDateTime FOffset;
    bool FIsGMT;
    const char* FText;
  };
  // The flag matters only for a zero offset, which becomes either GMT or +0000. Other offsets are
  // written as numbers whatever the flag says.
  const TCase LCases[] = {
      {0, true, "GMT"},
      {0, false, "+0000"},
      {1 / 24.0, true, "+0100"},
      {-5 / 24.0, false, "-0500"},
      {(5 * 60 + 45) / 1440.0, false, "+0545"},
      {-(3 * 60 + 30) / 1440.0, false, "-0330"},
  };
  for (const TCase& C : LCases) {
    EXPECT_EQ(TZnSysWin32::DateTimeToGmtOffSetStr(C.FOffset, C.FIsGMT), C.FText) << C.FOffset;
  }
}

TEST(ZnSysVCL, CompareDateAndAddMSec) {
  const TDateTime LNoon = EncodeDate(2020, 5, 5) + EncodeTime(12, 0, 0, 0);
  EXPECT_EQ(TZnSysWin32::CompareDate(LNoon, LNoon), 0);
  EXPECT_EQ(TZnSysWin32::CompareDate(LNoon, TZnSysWin32::AddMSecToTime(LNoon, 1)), -1);
  EXPECT_EQ(TZnSysWin32::CompareDate(TZnSysWin32::AddMSecToTime(LNoon, 1), LNoon), 1);
  EXPECT_EQ(TZnSysWin32::CompareDate(LNoon + 1, LNoon + 0.1), 1);
  // A sum that lands a hair off the exact millisecond still compares equal.
  EXPECT_EQ(TZnSysWin32::CompareDate(TZnSysWin32::AddMSecToTime(LNoon, 86400000), LNoon + 1), 0);
  uint16_t H, M, S, MS;
  DecodeTime(TZnSysWin32::AddMSecToTime(LNoon, -1500), H, M, S, MS);
  // Packs the four fields into one number so that a single comparison covers them: 11:59:58.500
  // becomes 115958500.
  EXPECT_EQ(H * 10000000 + M * 100000 + S * 1000 + MS, 11 * 10000000 + 59 * 100000 + 58 * 1000 + 500);
}

TEST(ZnSysVCL, StringReplaceIsCaseSensitive) {
  EXPECT_EQ(TZnSysWin32::StringReplace("a-b-A", "a", "x"), "x-b-A");
  EXPECT_EQ(TZnSysWin32::ReplaceOnlyFirst("a-a-a", "a", "x"), "x-a-a");
  // Each pair works on the result of the pairs before it.
  EXPECT_EQ(TZnSysWin32::StringReplace("a<b", {"<", "&"}, {"&lt;", "&amp;"}), "a&amp;lt;b");
  // An empty search text matches nothing, so the input comes back unchanged.
  EXPECT_EQ(TZnSysWin32::StringReplace("abc", {""}, {"x"}), "abc");
  // The two lists are used in pairs and must have the same length.
  EXPECT_THROW(TZnSysWin32::StringReplace("abc", {"a", "b"}, {"x"}), EAssertionFailed);
}

TEST(ZnSysVCL, SingleByteText) {
  EXPECT_TRUE(TZnSysNativeVCL::LeadBytes().none());
  // Index 1 is the first byte of a two-byte UTF-8 character, and it still counts as a single byte.
  EXPECT_TRUE(TZnSysNativeVCL::IsSingleByteType("\xC3\xA9", 1));
  char LBuffer[4];
  // The limit of 3 leaves out the closing zero, so the buffer needs four bytes.
  EXPECT_STREQ(TZnSysNativeVCL::StrLCopy(LBuffer, "abcdef", 3), "abc");
  char* LCopy = TZnSysNativeVCL::StrNew("xyz");
  EXPECT_EQ(TZnSysNativeVCL::StrPas(LCopy), "xyz");
  // The copy from StrNew belongs to the caller and goes back through StrDispose.
  TZnSysNativeVCL::StrDispose(LCopy);
}

}  // namespace
}  // namespace Zarn
