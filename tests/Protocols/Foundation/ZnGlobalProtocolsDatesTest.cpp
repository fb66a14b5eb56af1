/*
 * Reads and writes dates in the forms of mail headers, cookies, FTP time stamps and file times,
 * and converts between local time and UTC. Tables pair a text with the expected date, and
 * comparisons allow for the rounding of a date held as a floating-point count of days. Tests that
 * depend on local time use a fixture that puts zone rules into TZ and restores the old value,
 * since TZ belongs to the whole process. One test takes python3's mail date parser as a second
 * opinion, and another replaces the function that sets the system clock.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {
namespace {

// A date is whole days since 1899-12-30 plus the time as a fraction of a day, so noon on
// 2005-01-02 is 38354 + 0.5.
TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMin = 0, int ASec = 0, int AMSec = 0) {
  return EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMin, ASec, AMSec);
}

std::string Show(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", AValue); }

// Runs a test in a fixed zone given by POSIX rules (no zone files needed), then restores
// the process's zone.
class ZnInZone : public ::testing::Test {
protected:
  // Copies the old value, as the pointer from getenv may not survive setenv. FHadTZ keeps an unset
  // TZ apart from an empty one.
  void SetUp() override {
    const char* LOld = std::getenv("TZ");
    FHadTZ = LOld != nullptr;
    if (FHadTZ) FOldTZ = LOld;
  }
  void TearDown() override {
    if (FHadTZ) {
      setenv("TZ", FOldTZ.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* AZone) {
    setenv("TZ", AZone, 1);
    tzset();
  }
  // In these rules the sign counts westwards: CET-1 is one hour ahead of UTC. Summer time runs
  // from the last Sunday of March to the last Sunday of October, ending at 03:00.
  static constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  // From the second Sunday of March to the first of November. The rule is applied to every year,
  // so dates of 1994 follow it as well.
  static constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

private:
  bool FHadTZ = false;
  std::string FOldTZ;
};

TEST(ZnInternetDates, RealWorldDateHeadersAsWritten) {
  const TDateTime k1994 = At(1994, 11, 6, 8, 49, 37);
  // The result is the clock time as written, whatever zone stands behind it, and 0 stands for
  // unreadable text. Numbers must be checked before they are narrowed: cut to 16 bits, 65544 would
  // pass as hour 8 and 65540 as year 4.
  const struct {
    const char* FText;
    TDateTime FResult;
  } kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},   // RFC 1123
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},  // RFC 850
      {"Sun Nov  6 08:49:37 1994", k1994},        // asctime
      {"Sun,06 Nov 1994 08:49:37", k1994},        // no blank after the comma
      {"6 Nov 1994 08:49:37 +0100", k1994},       // no day name; the zone is not applied
      {"  Sun, 06 Nov 1994 08:49:37 +0000 (UTC)  ", k1994},
      {"Tue, 15 Nov 1994 08:12 EST", At(1994, 11, 15, 8, 12)},  // no seconds
      {"Mon, 3 Jan 2005", At(2005, 1, 3)},                      // no time
      {"Thu, 01 Jan 49 00:00:00 GMT", At(2049, 1, 1)},          // two-digit years
      {"Wed, 31 Dec 80 23:59:59 GMT", At(1980, 12, 31, 23, 59, 59)},
      {"Fri, 1 Jan 99 12:00:00 GMT", At(1999, 1, 1, 12)},
      {"06 Nov 1994 08:49:37 PM", At(1994, 11, 6, 20, 49, 37)},
      {"06 Nov 1994 12:05:00 AM", At(1994, 11, 6, 0, 5)},
      {"Sat, 29 Feb 2020 23:59:59 -0800", At(2020, 2, 29, 23, 59, 59)},
      // Unreadable: 0, never an exception.
      {"", 0},
      {"   ", 0},
      {"08:49:37", 0},
      {"06 November 1994 08:49:37", 0},
      {"Sun, 31 Feb 2005 10:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 25:00:00 GMT", 0},
      {"Sun, 06 Nov 1994 08:61:00 GMT", 0},
      {"Sun, 06 Nov 1994 65544:00:00 GMT", 0},  // not wrapped into 16 bits
      {"Sun, 06 Nov 65540 08:49:37 GMT", 0},
      {"Sun, 06 Nov -5 08:49:37 GMT", 0},
      {"1994-11-06T08:49:37Z", 0},
      {"Sun,", 0},
      {"tomorrow", 0},
  };
  for (const auto& LCase : kCases) {
    // Starts at a value that no row expects, so a call that assigns nothing cannot pass for the 0
    // of unreadable text.
    TDateTime LResult = -1;
    EXPECT_NO_THROW(LResult = StrInternetToDateTime(LCase.FText)) << LCase.FText;
    // 1e-8 of a day is just under a millisecond.
    EXPECT_NEAR(LResult, LCase.FResult, 1e-8) << LCase.FText << " gave " << Show(LResult);
  }
  EXPECT_EQ(StrToMonth("dec"), 12);
  // The full name is no match and gives 0, while the case of the short name does not matter.
  EXPECT_EQ(StrToMonth("December"), 0);
  EXPECT_EQ(StrToDay("SAT"), 7);
}

TEST(ZnInternetDates, TwoDigitYearsAsCookiesUseThem) {
  // 70 to 99 are 19xx and 00 to 69 are 20xx; the cookie-deleting date is 1970.
  EXPECT_NEAR(StrInternetToDateTime("Thu, 01-Jan-70 00:00:01 GMT"), At(1970, 1, 1, 0, 0, 1), 1e-8);
  EXPECT_NEAR(StrInternetToDateTime("Thu, 01 Jan 70 00:00:01 GMT"), At(1970, 1, 1, 0, 0, 1), 1e-8);
  // The day name is not held against the date: December 31, 2069 is a Tuesday.
  EXPECT_NEAR(StrInternetToDateTime("Wed, 31 Dec 69 23:59:59 GMT"), At(2069, 12, 31, 23, 59, 59), 1e-8);
  EXPECT_NEAR(StrInternetToDateTime("Sat, 01 Jan 00 00:00:00 GMT"), At(2000, 1, 1), 1e-8);
  EXPECT_NEAR(StrInternetToDateTime("Wed, 09-Jun-2021 10:18:14 GMT"), At(2021, 6, 9, 10, 18, 14), 1e-8);
}

TEST(ZnInternetDates, TextThatIsNoWholeDateGivesNoDate) {
  // A repeated or overflowing field, a missing day, month or year, or words left over give 0 for
  // the whole text, instead of a date made from the parts that could be read.
  const struct {
    const char* FText;
    TDateTime FResult;
  } kCases[] = {
      // The date command's form: the zone stands before the year.
      {"Mon Dec 21 13:54:31 UTC 2026", At(2026, 12, 21, 13, 54, 31)},
      {"Mon Dec 21 13:54:31 CET 2026 (comment)", At(2026, 12, 21, 13, 54, 31)},
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", 0},  // overflowing year
      {"Sun, 06 Nov 1994 99999999999999999999:49:37 GMT", 0},
      {"Sun, 99999999999999999999 Nov 1994 08:49:37 GMT", 0},
      {"Nov Nov Nov Nov Nov", 0},                           // repeated field
      {"Sun, 06 Nov Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 1995 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT EST", 0},
      {"Sun, 06 Nov 08:49:37 GMT", 0},                      // missing year
      {"Sun, 06 1994 08:49:37 GMT", 0},                     // missing month
      {"Sun, Nov 1994 08:49:37 GMT", 0},                    // missing day
      {"Sun, 06 Nov 1994 08:49 :37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37:01 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 G#T", 0},                 // no zone
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing words", 0},
      {"Sun, 06 Nov 1994 08:49:37 +01000", 0},
      {"Sun, 06 Nov 1994 08:49:37 , GMT", 0},
      {"Mon Dec 21 13:54:31 UTC", 0},
  };
  for (const auto& LCase : kCases) {
    TDateTime LResult = -1;
    EXPECT_NO_THROW(LResult = StrInternetToDateTime(LCase.FText)) << LCase.FText;
    EXPECT_NEAR(LResult, LCase.FResult, 1e-8) << LCase.FText << " gave " << Show(LResult);
  }
  // The zone of the date command's form is the zone word, not the year after it.
  EXPECT_NEAR(GMTToLocalDateTime("Mon Dec 21 13:54:31 -0100 2026") - GMTToLocalDateTime("Mon Dec 21 14:54:31 +0000 2026"),
              0, 1e-8);
}

// The cases where python3's email.utils.parsedate_to_datetime and this reader decide the same
// question (read or not, and to which date and time), with python3 as the oracle.
TEST(ZnInternetDates, ReadsAsPythonsMailDateParser) {
  if (std::system("python3 -c 'import email.utils' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::vector<std::string> kCases = {
      "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
      "Sun,06 Nov 1994 08:49:37 GMT", "6 Nov 1994 08:49:37 +0100", "Sun, 06 Nov 1994 08:49:37 +0000 (UTC)",
      "Tue, 15 Nov 1994 08:12 EST", "Thu, 01 Jan 49 00:00:00 GMT", "Wed, 31 Dec 80 23:59:59 GMT",
      "Thu, 01-Jan-70 00:00:01 GMT", "Sat, 01 Jan 00 00:00:00 GMT", "Mon Dec 21 13:54:31 UTC 2026",
      "Mon Dec 21 13:54:31 CET 2026", "Sat, 29 Feb 2020 23:59:59 -0800", "Nov 6 1994 08:49:37 GMT",
      "Sun, 06 Nov 99999999999999999999 08:49:37 GMT", "Sun, 31 Feb 2005 10:00:00 GMT",
      "Sun, 06 Nov 1994 25:00:00 GMT", "Sun, 06 Nov 1994 08:61:00 GMT", "Sun, 06 Nov 1994 08:49:60 GMT",
      "Nov Nov Nov Nov Nov", "Sun, 06 Nov 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37:01 GMT", "08:49:37", "tomorrow", "1994-11-06T08:49:37Z",
  };
  const std::filesystem::path LInput =
      std::filesystem::temp_directory_path() / ("zn-dates-" + std::to_string(getpid()) + ".txt");
  {
    std::FILE* LFile = std::fopen(LInput.c_str(), "w");
    ASSERT_NE(LFile, nullptr);
    for (const auto& LCase : kCases) std::fprintf(LFile, "%s\n", LCase.c_str());
    std::fclose(LFile);
  }
  // Prints one line for each input line, a hyphen where parsing fails, so that results pair up by
  // position. The printed time is the one in the text, not moved to UTC, which is what our reader
  // gives as well.
  const std::string LCommand =
      "python3 -c 'import sys, email.utils\n"
      "for line in open(sys.argv[1]).read().splitlines():\n"
      "    try:\n"
      "        d = email.utils.parsedate_to_datetime(line)\n"
      "        print(d.strftime(\"%Y-%m-%d %H:%M:%S\"))\n"
      "    except Exception:\n"
      "        print(\"-\")\n' " +
      LInput.string();
  std::FILE* LPipe = popen(LCommand.c_str(), "r");
  ASSERT_NE(LPipe, nullptr);
  std::vector<std::string> LExpected;
  char LLine[128];
  while (std::fgets(LLine, sizeof LLine, LPipe)) {
    std::string LText(LLine);
    while (!LText.empty() && (LText.back() == '\n' || LText.back() == '\r')) LText.pop_back();
    LExpected.push_back(LText);
  }
  pclose(LPipe);
  std::filesystem::remove(LInput);
  ASSERT_EQ(LExpected.size(), kCases.size());
  for (size_t I = 0; I < kCases.size(); ++I) {
    const TDateTime LResult = StrInternetToDateTime(kCases[I]);
    const std::string LOurs = LResult == 0 ? "-" : FormatDateTime("yyyy-mm-dd hh:nn:ss", LResult);
    EXPECT_EQ(LOurs, LExpected[I]) << kCases[I];
  }
}

TEST(ZnInternetDates, ZoneOffsets) {
  // An offset that breaks the form or its ranges, such as +2400, +0160 or +1, counts as 0, the
  // same as GMT.
  const struct {
    const char* FText;
    double FHours;
  } kCases[] = {
      {"+0100", 1}, {"-0530", -5.5}, {"+05:30", 5.5}, {"-0500 (EST)", -5}, {"GMT", 0},
      {"UT", 0},    {"EST", -5},     {"edt", -4},     {"PST", -8},         {"+2400", 0},
      {"+0160", 0}, {"+1", 0},       {"+01a0", 0},    {"abc", 0},          {"", 0},
  };
  for (const auto& LCase : kCases) {
    // Offsets are fractions of a day, so -0530 is -5.5 / 24.
    EXPECT_NEAR(GmtOffsetStrToDateTime(LCase.FText), LCase.FHours / 24, 1e-9) << LCase.FText;
  }
}

TEST_F(ZnInZone, GMTToLocalUsesTheOffsetInForceAtThatInstant) {
  // The offset is that of the date in the text, not of today. November 6, 1994 is itself the day
  // New York's rule ends summer time, at 06:00 UTC, so 12:00 GMT already has -5.
  const struct {
    const char* FZone;
    const char* FText;
    TDateTime FLocal;
  } kCases[] = {
      {kBerlin, "Sun, 06 Nov 1994 08:49:37 +0100", At(1994, 11, 6, 8, 49, 37)},
      {kBerlin, "Sun, 06 Nov 1994 08:49:37 GMT", At(1994, 11, 6, 9, 49, 37)},  // winter: +1
      {kBerlin, "Wed, 06 Jul 1994 08:49:37 GMT", At(1994, 7, 6, 10, 49, 37)},  // summer: +2
      {kNewYork, "Sun, 06 Nov 1994 12:00:00 GMT", At(1994, 11, 6, 7)},         // -5
      {kNewYork, "Wed, 06 Jul 1994 12:00:00 GMT", At(1994, 7, 6, 8)},          // -4
      {kNewYork, "Tue, 15 Nov 1994 08:12:31 EST", At(1994, 11, 15, 8, 12, 31)},
      {kNewYork, "Tue, 15 Nov 1994 08:12:31 -05:00", At(1994, 11, 15, 8, 12, 31)},
      {kNewYork, "", 0},
      {kNewYork, "no date at all", 0},
  };
  for (const auto& LCase : kCases) {
    UseZone(LCase.FZone);
    const TDateTime LLocal = GMTToLocalDateTime(LCase.FText);
    EXPECT_NEAR(LLocal, LCase.FLocal, 1e-8) << LCase.FZone << ": " << LCase.FText << " gave " << Show(LLocal);
  }
}

TEST(ZnFTPTimeStamps, FractionsAreFractionsOfASecond) {
  // The digits after the point are a decimal fraction, not a count of milliseconds: .5 is 500 ms,
  // .05 is 50 ms, and .123456 is cut to 123 ms.
  const struct {
    const char* FText;
    TDateTime FResult;
  } kCases[] = {
      {"20050102030405", At(2005, 1, 2, 3, 4, 5)},
      {"20050102030405.5", At(2005, 1, 2, 3, 4, 5, 500)},
      {"20050102030405.05", At(2005, 1, 2, 3, 4, 5, 50)},
      {"20050102030405.006", At(2005, 1, 2, 3, 4, 5, 6)},
      {"20050102030405.123456", At(2005, 1, 2, 3, 4, 5, 123)},
      {"", 0},
  };
  for (const auto& LCase : kCases) {
    EXPECT_NEAR(FTPMLSToGMTDateTime(LCase.FText), LCase.FResult, 1e-9) << LCase.FText;
  }
  // A field out of range raises here, whereas StrInternetToDateTime answers such text with 0.
  EXPECT_THROW(FTPMLSToGMTDateTime("00000000000000"), EConvertError);
  EXPECT_THROW(FTPMLSToGMTDateTime("20051332030405"), EConvertError);
  EXPECT_THROW(FTPMLSToGMTDateTime("20050102250405"), EConvertError);

  const TDateTime LStamp = At(2005, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(FTPGMTDateTimeToMLS(LStamp), "20050102030405.006");
  EXPECT_EQ(FTPGMTDateTimeToMLS(LStamp, false), "20050102030405");
}

TEST_F(ZnInZone, LocalTimeStampsRoundTripAcrossDaylightTime) {
  for (const char* LZone : {kBerlin, kNewYork}) {
    UseZone(LZone);
    for (const TDateTime LLocal : {At(2005, 1, 15, 12, 30), At(2005, 7, 15, 12, 30, 0, 250)}) {
      const std::string LStamp = FTPLocalDateTimeToMLS(LLocal);
      EXPECT_NEAR(FTPMLSToLocalDateTime(LStamp), LLocal, 1e-9) << LZone << " " << LStamp;
    }
  }
  UseZone(kBerlin);
  // Berlin is 1 hour ahead in January and 2 in July. A whole second gets no fraction.
  EXPECT_EQ(FTPLocalDateTimeToMLS(At(2005, 1, 15, 12, 30)), "20050115113000");
  EXPECT_EQ(FTPLocalDateTimeToMLS(At(2005, 7, 15, 12, 30)), "20050715103000");
  EXPECT_EQ(FTPMLSToLocalDateTime(""), 0);
}

TEST_F(ZnInZone, TimeZoneBiasIsUTCMinusLocal) {
  // The POSIX sign and the bias agree: XYZ-3 is 3 hours ahead of UTC, and UTC minus local time is
  // then -3 hours.
  UseZone("XYZ-3");
  EXPECT_NEAR(TimeZoneBias(), -3.0 / 24, 1e-12);
  UseZone("XYZ+4:30");
  EXPECT_NEAR(TimeZoneBias(), 4.5 / 24, 1e-12);
}

TEST_F(ZnInZone, SetLocalTimeGoesThroughTheReplaceableClock) {
  static timespec SGiven;
  static bool SResult;
  const TZnSetSystemClock LSaved = GSetSystemClock;
  // Stands in for the real clock, so the test neither needs the right to set the time nor changes
  // the machine's.
  GSetSystemClock = [](const timespec& ATime) {
    SGiven = ATime;
    return SResult;
  };
  UseZone(kBerlin);
  SResult = true;
  EXPECT_TRUE(SetLocalTime(At(2005, 7, 1, 12, 0, 0, 250)));
  EXPECT_EQ(SGiven.tv_sec, 1120212000);  // 2005-07-01 10:00:00 UTC
  EXPECT_EQ(SGiven.tv_nsec, 250000000);
  // The clock function's own answer is handed back, but the time is still worked out and passed
  // on.
  SResult = false;
  EXPECT_FALSE(SetLocalTime(At(2005, 1, 1, 1)));
  EXPECT_EQ(SGiven.tv_sec, 1104537600);  // 2005-01-01 00:00:00 UTC
  SResult = true;
  // Cleared so that a call would show: a huge number and NaN must be refused before the clock
  // function is reached, though it would now answer true.
  SGiven = {};
  EXPECT_FALSE(SetLocalTime(1e300));
  EXPECT_FALSE(SetLocalTime(std::nan("")));
  EXPECT_EQ(SGiven.tv_sec, 0) << "no clock time to set";
  // The checks above are EXPECT and do not leave the test, so the saved function is put back even
  // after a failed one.
  GSetSystemClock = LSaved;
}

TEST(ZnTimeHelpers, FileDatesClockAndComparison) {
  const std::filesystem::path LFolder =
      std::filesystem::temp_directory_path() / ("ZnDatesTest." + std::to_string(getpid()));
  std::filesystem::create_directory(LFolder);
  const std::string LFile = (LFolder / "f").string();
  TStringList().SaveToFile(LFile);
  const timespec LTimes[2] = {{1104635045, 500000000}, {1104635045, 500000000}};  // 2005-01-02 03:04:05.5 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, LFile.c_str(), LTimes, 0), 0);
  EXPECT_NEAR(GetGMTDateByName(LFile), At(2005, 1, 2, 3, 4, 5, 500), 1e-9) << Show(GetGMTDateByName(LFile));
  EXPECT_EQ(GetGMTDateByName(LFolder.string()), -1);
  EXPECT_EQ(GetGMTDateByName((LFolder / "missing").string()), -1);
  std::filesystem::remove_all(LFolder);

  // GetClockValue gives its two 32-bit halves exchanged. Put in order they count units of 100 ns,
  // and the number subtracted is that count at the start of 1970.
  const uint64_t LSwapped = static_cast<uint64_t>(GetClockValue());
  const uint64_t LClock = (LSwapped << 32) | (LSwapped >> 32);
  const double LUnixSeconds = static_cast<double>(LClock - 116444736000000000ULL) / 1e7;
  EXPECT_NEAR(LUnixSeconds, static_cast<double>(time(nullptr)), 5.0);

  // The result is the difference in the first field that differs, not just a sign: January against
  // March gives -2, and 9 ms against 4 ms gives 5.
  EXPECT_EQ(CompareDateTime(At(2005, 1, 2), At(2005, 3, 1)), -2);
  EXPECT_EQ(CompareDateTime(At(2005, 1, 2, 0, 0, 0, 9), At(2005, 1, 2, 0, 0, 0, 4)), 5);
  EXPECT_EQ(CompareDateTime(At(2005, 1, 2), At(2005, 1, 2)), 0);
  EXPECT_EQ(UnixDateTimeToDateValue(86400 + 43200), UNIXSTARTDATE + 1.5);
}

}  // namespace
}  // namespace Zarn
