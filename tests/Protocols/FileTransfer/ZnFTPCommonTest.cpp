// The shared FTP helpers: tokens and columns, paths, listing-line tests, the date readers
// at a pinned "now" (early January and late December), local time on both sides of a
// daylight-saving change, the permission conversions over every mode, and the PORT and
// EPRT arguments.
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using TLines = std::vector<std::string>;

TEST(ZnFTPCommonTest, TokensAndColumns) {
  // The number is an upper limit: two of the three blanks go, and with 5 allowed the cut still
  // stops at the first other character.
  EXPECT_EQ(StripSpaces("   abc", 2), " abc");
  EXPECT_EQ(StripSpaces("  abc", 5), "abc");
  EXPECT_EQ(StripPath("a/b/c"), "c");
  EXPECT_EQ(StripPath("a/b/"), "b");
  EXPECT_EQ(CharsInStr('a', "banana"), 3);
  EXPECT_EQ(PatternsInStr("aa", "aaaaa"), 2);
  EXPECT_EQ(PatternsInStr("a", ""), 0);
  std::string S = "abcdef";
  EXPECT_EQ(StrPart(S, 2), "ab");
  EXPECT_EQ(S, "cdef");
  EXPECT_EQ(StrPart(S, 2, false), "cd");
  EXPECT_EQ(S, "cdef");
  S = "ab cdefgh";
  EXPECT_EQ(FetchLength(S, 5), "ab");  // the delimiter within reach
  EXPECT_EQ(S, "cdefgh");
  S = "abcdefgh ij";
  EXPECT_EQ(FetchLength(S, 5), "abcde");  // the delimiter too far
  EXPECT_EQ(S, "fgh ij");
  EXPECT_TRUE(IsLineStr("--- +++ \x96"));
  EXPECT_TRUE(IsLineStr(""));
  EXPECT_FALSE(IsLineStr("-a-"));
  EXPECT_EQ(PadSpaces("ab", 4), "ab  ");
  EXPECT_EQ(PadSpaces("abcde", 4), "abcde");
  EXPECT_EQ(FindDelimInNumbers("12:30"), ":");
  EXPECT_EQ(FindDelimInNumbers("1230"), "");
  // A comma between digits is skipped and reading ends at K, which does not scale the value.
  // Without digits the result is 0, or -1 if the second argument is false, which sets a missing
  // number apart from a real zero.
  EXPECT_EQ(ExtractNumber("1,024K"), 1024);
  EXPECT_EQ(ExtractNumber("K"), 0);
  EXPECT_EQ(ExtractNumber("K", false), -1);
  EXPECT_EQ(ExtractNumber(std::string(40, '9')), std::numeric_limits<int64_t>::max());  // saturates
  EXPECT_EQ(StripNo("123"), "");
  EXPECT_EQ(StripNo("1,024K"), "K");
  EXPECT_EQ(UnquotedStr("\"a b\" c"), "a b");
  EXPECT_EQ(UnquotedStr("\"open"), "open");
  EXPECT_EQ(UnquotedStr("plain"), "plain");

  TStringList L;
  ParseQuotedArgs("a, \"b,c\", d,,", L);
  EXPECT_EQ(ZnTest::Lines(L), (TLines{"a", "\"b,c\"", "d"}));
  EXPECT_EQ(ParseFacts("type=file;size=10; my file.txt", L), "my file.txt");
  EXPECT_EQ(ZnTest::Lines(L), (TLines{"type=file", "size=10"}));

  TStringList LLines;
  for (const char* X : {"first", " second", "\tthird", "fourth", " fifth"}) LLines.Add(X);
  // Lines that begin with a blank or tab continue the one at the index. "fourth" does not, so
  // joining stops there and " fifth" is left out.
  EXPECT_EQ(UnfoldLines("first", 0, LLines), "first second third");
  // Blank texts: each step trims what it has so far, the last joined line is kept as it trims.
  LLines.Clear();
  for (const char* X : {"  ", " a", "   ", " b", "\t "}) LLines.Add(X);
  // Step by step: " a", "a ", "a b", "a b ". The blank before an empty line goes at the next trim,
  // and after the last line there is none.
  EXPECT_EQ(UnfoldLines("  ", 0, LLines), "a b ");
  EXPECT_EQ(UnfoldLines(" x ", 1, LLines), "x b ");
}

TEST(ZnFTPCommonTest, Paths) {
  EXPECT_EQ(ZarnGetFilePath("a/b\\c.txt"), "a/b");
  EXPECT_EQ(ZarnGetFilePath("c.txt"), "");
  EXPECT_EQ(ZarnGetFileName("a\\b/c.tar.gz"), "c.tar.gz");
  // The extension starts at the first dot of the file name, and dots in the directory do not
  // count.
  EXPECT_EQ(ZarnGetFileExt("dir.d/c.tar.gz"), ".tar.gz");
  EXPECT_EQ(ZarnGetFileExt("dir.d/c"), "");
  EXPECT_TRUE(ZarnIsRelativePath("/abs"));  // the inverted name, as kept
  EXPECT_TRUE(ZarnIsRelativePath("\\abs"));
  EXPECT_FALSE(ZarnIsRelativePath("rel"));
  EXPECT_FALSE(ZarnIsRelativePath(""));
  EXPECT_EQ(StripInitPathDelin("/\\x"), "x");
  EXPECT_TRUE(IsNavPath("/a/.."));
  EXPECT_TRUE(IsNavPath("."));
  EXPECT_FALSE(IsNavPath("a/.b"));
  EXPECT_TRUE(IsUnixHiddenFile("a/.b"));
  EXPECT_FALSE(IsUnixHiddenFile(".."));
  EXPECT_EQ(RemoveDuplicatePathSyms("a//b\\\\c/\\d\\/e"), "a/b\\c/d/e");
  EXPECT_EQ(UnixPathToDOSPath("a/b"), "a\\b");
  EXPECT_EQ(DOSPathToUnixPath("a\\b"), "a/b");
}

TEST(ZnFTPCommonTest, ListingLineTests) {
  // Ten characters are needed, type first, so the nine of the next line fail; s and t may stand in
  // an execute place.
  EXPECT_TRUE(IsValidUnixPerms("drwxr-xr-x", true));
  EXPECT_FALSE(IsValidUnixPerms("drwxr-xr-", true));
  EXPECT_TRUE(IsValidUnixPerms("-rwxr-sr-t", true));
  EXPECT_TRUE(IsValidUnixPerms("lrwxrwxrwx"));
  EXPECT_FALSE(IsValidUnixPerms("xrwxrwxrwx"));
  EXPECT_TRUE(IsSubDirContentsBanner("/pub/dir:"));
  EXPECT_FALSE(IsSubDirContentsBanner("/pub/dir"));
  EXPECT_TRUE(IsTotalLine("total 12"));
  EXPECT_FALSE(IsTotalLine("total:"));
  EXPECT_TRUE(IsUnixLsErr("/bin/ls: x: No such file"));
  EXPECT_TRUE(IsUnixExec("rw-", "r-s", "r--"));
  EXPECT_FALSE(IsUnixExec("rw-", "r--", "r--"));
  EXPECT_TRUE(IsNovelPSPattern("d[RWCEAFMS] owner 512 Jan 5 2006 10:10:10 PM name"));
  EXPECT_TRUE(IsValidNovellPermissionStr("RWCE-"));
  EXPECT_FALSE(IsValidNovellPermissionStr("RWX"));
  EXPECT_EQ(ExtractNovellPerms("d [ RWCE ] x"), "RWCE");
  EXPECT_EQ(ExtractNovellPerms("d RWCE ] x"), "");
  EXPECT_EQ(ExtractRecFormat("<VB>"), "VB");
  EXPECT_TRUE(IsVMBFS("name     20060101 F 1 1024"));
  EXPECT_TRUE(IsValidSterCommProt("TCP"));
  EXPECT_TRUE(IsValidSterCommProt("A"));
  EXPECT_FALSE(IsValidSterCommProt("a"));
  EXPECT_TRUE(IsValidSterCommData("EBC"));
  EXPECT_TRUE(IsValidSterCommFlags("AC- X"));
  EXPECT_EQ(DispositionCodeToTZnVSEPQDisposition('K'), ZnPQProcessAndKeep);
  // An unknown code falls back to this value, so the result alone does not show that the code was
  // a known one.
  EXPECT_EQ(DispositionCodeToTZnVSEPQDisposition('?'), ZnPQProcessAndDelete);
  EXPECT_EQ(TZnVSEPQDispositionDispositionCode(ZnPQSpoolOutputToTape), 'T');
  EXPECT_EQ(ExtractQVNETFileName("README.TXT   12 rest"), "README.TXT");
  EXPECT_EQ(ExtractQVNETFileName("a.b/c       rest"), "a.b");
}

// Pins "now" for the date helpers.
class TPinnedNow {
public:
  explicit TPinnedNow(TDateTime ANow) : FSaved(GFTPNow) {
    GNow = ANow;
    GFTPNow = [] { return GNow; };
  }
  ~TPinnedNow() { GFTPNow = FSaved; }

private:
  // Static because the clock function captures nothing. The destructor restores the function but
  // not this value, so pins must follow one another, not nest.
  static inline TDateTime GNow = 0;
  TZnFTPNowFunc FSaved;
};

TEST(ZnFTPCommonTest, DatesAtAPinnedNow) {
  {
    // With 5 January as today, 5 January stays in 2026 but 6 January would lie ahead and goes to
    // 2025. The six-month window opens on the same day number: 5 July is in, 4 July is out.
    TPinnedNow LNow(EncodeDate(2026, 1, 5) + EncodeTime(10, 0, 0, 0));
    EXPECT_EQ(Y2Year(99), 1999);
    EXPECT_EQ(Y2Year(20), 2020);
    EXPECT_EQ(Y2Year(2001), 2001);
    EXPECT_EQ(AddMissingYear(10, 12), 2025);  // December lies before early January
    EXPECT_EQ(AddMissingYear(5, 1), 2026);
    EXPECT_EQ(AddMissingYear(6, 1), 2025);
    EXPECT_TRUE(IsIn6MonthWindow(EncodeDate(2025, 7, 5)));
    EXPECT_FALSE(IsIn6MonthWindow(EncodeDate(2025, 7, 4)));
    EXPECT_EQ(DateStrMonthDDYY("DEC 10", " ", true), EncodeDate(2025, 12, 10));
    EXPECT_EQ(MVSDate("2026/01"), EncodeDate(2026, 1, 5));  // the missing day is today's
  }
  {
    // Late in the year the same rule keeps nearly all dates in 2026, even 2 January; 29 December
    // is tomorrow and falls back to 2025.
    TPinnedNow LNow(EncodeDate(2026, 12, 28) + EncodeTime(23, 0, 0, 0));
    EXPECT_EQ(AddMissingYear(10, 12), 2026);
    EXPECT_EQ(AddMissingYear(29, 12), 2025);
    EXPECT_TRUE(IsIn6MonthWindow(EncodeDate(2026, 6, 28)));
    EXPECT_FALSE(IsIn6MonthWindow(EncodeDate(2026, 5, 30)));
    EXPECT_EQ(DateStrMonthDDYY("JAN 2", " ", true), EncodeDate(2026, 1, 2));
    EXPECT_EQ(MVSDate("12/25/26"), EncodeDate(2026, 12, 25));
    EXPECT_EQ(MVSDate("26/12/25"), EncodeDate(2026, 12, 25));
  }
  EXPECT_EQ(DateYYMMDD("06-01-02"), EncodeDate(2006, 1, 2));
  EXPECT_EQ(DateMMDDYY("01/02/2006"), EncodeDate(2006, 1, 2));
  EXPECT_EQ(DateYYStrMonthDD("2006-Jan-02"), EncodeDate(2006, 1, 2));
  EXPECT_EQ(DateDDStrMonthYY("02-JAN-2006"), EncodeDate(2006, 1, 2));
  EXPECT_EQ(AS400Date("13/01/2006"), EncodeDate(2006, 1, 13));
  EXPECT_EQ(AS400Date("01/13/2006"), EncodeDate(2006, 1, 13));  // month above 12: swapped
  EXPECT_EQ(AS400Date("2006/01/13"), EncodeDate(2006, 1, 13));
  // Unlike AS400Date, this reader does not swap the parts: a month of 13 throws.
  EXPECT_THROW(DateYYMMDD("06-13-02"), EConvertError);
  // The test checks the month but lets day 32 pass, so a match does not promise that the text is a
  // real date.
  EXPECT_TRUE(IsMMDDYY("01-32-06", "-"));
  EXPECT_FALSE(IsMMDDYY("13-01-06", "-"));
  EXPECT_TRUE(IsDDMonthYY("02-Jan-06", "-"));
  EXPECT_TRUE(IsYYYYMMDD("2006-01-02"));
  EXPECT_TRUE(IsYYYYMMDD("06/01/02"));
  EXPECT_TRUE(IsHHMMSS("23:59", ":"));
  EXPECT_FALSE(IsHHMMSS("24:00", ":"));
  EXPECT_FALSE(IsHHMMSS("2359", ":"));
  EXPECT_DOUBLE_EQ(TimeHHMMSS("1:30PM"), EncodeTime(13, 30, 0, 0));
  EXPECT_DOUBLE_EQ(TimeHHMMSS("12:05a"), EncodeTime(0, 5, 0, 0));
  EXPECT_DOUBLE_EQ(TimeHHMMSS("10.20.30"), EncodeTime(10, 20, 30, 0));
}

TEST(ZnFTPCommonTest, MDTMStamps) {
  // Behind the 14 digits a fraction or a signed number of minutes may follow; 13 digits or a month
  // of 13 are refused.
  EXPECT_TRUE(IsMDTMDate("20060102030405.123"));
  EXPECT_TRUE(IsMDTMDate("20060102030405+60"));
  EXPECT_FALSE(IsMDTMDate("20061302030405"));
  EXPECT_FALSE(IsMDTMDate("2006010203040"));
  EXPECT_FALSE(IsMDTMDate("20060102030405+x"));
  EXPECT_EQ(FTPDateTimeToMDTMD(EncodeDate(2006, 1, 2) + EncodeTime(3, 4, 5, 6), true, false), "20060102030405.006");
  // The text counts minutes and the result is a fraction of a day with the sign turned: 300 / 60 =
  // 5 hours gives -5/24.
  EXPECT_DOUBLE_EQ(MDTMOffset("300"), -5.0 / 24);
  EXPECT_DOUBLE_EQ(MDTMOffset("-300"), 5.0 / 24);
  EXPECT_THROW(MDTMOffset("x"), EConvertError);
  const TDateTime LBase = EncodeDate(2006, 1, 2) + EncodeTime(3, 4, 5, 0);
  // +60 moves 03:04:05 an hour later, to 04:04:05, and -60 an hour earlier. A stamp with an offset
  // does not depend on the local zone.
  EXPECT_NEAR(FTPMDTMToGMTDateTime("20060102030405+60"), LBase + 1.0 / 24, 1e-9);
  EXPECT_NEAR(FTPMDTMToGMTDateTime("20060102030405-60"), LBase - 1.0 / 24, 1e-9);
  EXPECT_EQ(FTPMDTMToGMTDateTime(""), 0);
  EXPECT_EQ(GMTDateTimeToEPLFDate(EPLFDateToGMTDateTime("1136171045")), "1136171045");
}

// Local time is read with the offset in force at the instant, on both sides of the change.
class TZone {
public:
  explicit TZone(const char* AZone) {
    const char* L = getenv("TZ");
    FHad = L != nullptr;
    // Copied at once, because setenv may invalidate the pointer getenv returned. FHad remembers
    // whether there was a value at all, so the destructor can unset TZ instead of leaving it
    // empty.
    if (FHad) FSaved = L;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TZone() {
    if (FHad) {
      setenv("TZ", FSaved.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

private:
  bool FHad = false;
  std::string FSaved;
};

TEST(ZnFTPCommonTest, LocalTimeAcrossDaylightSaving) {
  struct TCase {
    const char* Zone;
    double WinterHours, SummerHours;
  } const LCases[] = {{"UTC", 0, 0}, {"Europe/Berlin", 1, 2}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Zone);
    TZone LZone(C.Zone);
    // Both dates are noon, taken once as local time and once as GMT. In Berlin, noon on 15 July is
    // 10:00 GMT, and noon GMT is 14:00 there; in January the shift is one hour.
    const TDateTime LWinter = EncodeDate(2026, 1, 15) + EncodeTime(12, 0, 0, 0);
    const TDateTime LSummer = EncodeDate(2026, 7, 15) + EncodeTime(12, 0, 0, 0);
    EXPECT_NEAR(FTPMDTMToGMTDateTime("20260115120000"), LWinter - C.WinterHours / 24, 1e-9);
    EXPECT_NEAR(FTPMDTMToGMTDateTime("20260715120000"), LSummer - C.SummerHours / 24, 1e-9);
    EXPECT_NEAR(EPLFDateToLocalDateTime(GMTDateTimeToEPLFDate(LWinter)), LWinter + C.WinterHours / 24, 1e-9);
    EXPECT_NEAR(EPLFDateToLocalDateTime(GMTDateTimeToEPLFDate(LSummer)), LSummer + C.SummerHours / 24, 1e-9);
    EXPECT_EQ(LocalDateTimeToEPLFDate(LSummer + C.SummerHours / 24), GMTDateTimeToEPLFDate(LSummer));
    EXPECT_EQ(LocalDateTimeToEPLFDate(LWinter + C.WinterHours / 24), GMTDateTimeToEPLFDate(LWinter));
  }
}

TEST(ZnFTPCommonTest, PermissionsOverEveryMode) {
  // The chmod number is a decimal integer whose digits read like octal ones: 4 for set-user, then
  // 7, 5 and 5.
  EXPECT_EQ(ModeBitsToChmodNo(PermStringToModeBits("rwsr-xr-x")), 4755);
  EXPECT_EQ(ChmodNoToPerms(644), "rw-r--r--");
  std::string U, G, O;
  ChmodNoToPerms(1777, U, G, O);
  EXPECT_EQ(U + "|" + G + "|" + O, "rwx|rwx|rwt");
  EXPECT_EQ(PermsToChmodNo("rwx", "r-x", "r-x"), 755);
  EXPECT_EQ(PermStringToModeBits("--S--S--T"), ZnFTPModeSetUser | ZnFTPModeSetGroup | ZnFTPModeSticky);
  for (uint32_t M = 0; M < 4096; ++M) {
    EXPECT_EQ(ChmodNoToModeBits(ModeBitsToChmodNo(M)), M) << M;
    // The text shows a special bit in place of the execute bit, which reads back as both.
    uint32_t LImplied = M;
    // Set-user alone, 4000, is written with s in the owner's execute place and reads back as 4100.
    if (M & ZnFTPModeSetUser) LImplied |= ZnFTPModeOwnerExec;
    if (M & ZnFTPModeSetGroup) LImplied |= ZnFTPModeGroupExec;
    if (M & ZnFTPModeSticky) LImplied |= ZnFTPModeOtherExec;
    EXPECT_EQ(PermStringToModeBits(ModeBitsToPermString(M)), LImplied) << M;
  }
  // The largest value ends in 5807: digits above the fourth are ignored.
  EXPECT_EQ(ChmodNoToModeBits(std::numeric_limits<int64_t>::max()), ChmodNoToModeBits(5807));  // digits only
}

TEST(ZnFTPCommonTest, DataPortArguments) {
  struct TCase {
    std::string Text;
    bool Valid;
    std::string Host;
    int32_t Port;
  };
  // The port is high byte * 256 + low byte: 4 * 256 + 1 = 1025. Blanks around the text are
  // allowed. Refused are a part above 255, a count other than six, a sign, an empty part, and
  // 0004, which has too many digits although its value fits.
  const TCase LCases[] = {
      {"127,0,0,1,4,1", true, "127.0.0.1", 1025},
      {" 10,1,2,3,255,255 ", true, "10.1.2.3", 65535},
      {"127,0,0,1,256,21", false, "", 0},
      {"127,0,0,1,4", false, "", 0},
      {"127,0,0,1,4,1,9", false, "", 0},
      {"127,0,0,1,4,x", false, "", 0},
      {"127,0,0,1,-4,1", false, "", 0},
      {"127,0,0,1,,1", false, "", 0},
      {"127,0,0,1,0004,1", false, "", 0},
      {"", false, "", 0},
  };
  for (const TCase& C : LCases) {
    std::string LHost;
    int32_t LPort = 0;
    EXPECT_EQ(FTPParsePortArgument(C.Text, LHost, LPort), C.Valid) << C.Text;
    if (!C.Valid) continue;
    EXPECT_EQ(LHost, C.Host);
    EXPECT_EQ(LPort, C.Port);
  }
  struct TExtCase {
    std::string Text;
    bool Valid;
    int32_t Protocol;
    std::string Address;
    int32_t Port;
  };
  // The first character is the delimiter, so ! serves as well as |. True means that the form is
  // right, three fields and a closing delimiter; a protocol or port that is not a usable number
  // comes back as -1, which the caller has to check.
  const TExtCase LExtCases[] = {
      {"|1|127.0.0.1|5000|", true, 1, "127.0.0.1", 5000},
      {" !2!::1!65535! ", true, 2, "::1", 65535},
      {"|1|127.0.0.1|65536|", true, 1, "127.0.0.1", -1},
      {"|x|127.0.0.1|5000|", true, -1, "127.0.0.1", 5000},
      {"|1|127.0.0.1|5000", false, 0, "", 0},
      {"|1|127.0.0.1|5000|9|", false, 0, "", 0},
      {"|1|127.0.0.1|", false, 0, "", 0},
      {"", false, 0, "", 0},
  };
  for (const TExtCase& C : LExtCases) {
    int32_t LProtocol = 0, LPort = 0;
    std::string LAddress;
    EXPECT_EQ(FTPParseEPRTArgument(C.Text, LProtocol, LAddress, LPort), C.Valid) << C.Text;
    if (!C.Valid) continue;
    EXPECT_EQ(LProtocol, C.Protocol) << C.Text;
    EXPECT_EQ(LAddress, C.Address) << C.Text;
    EXPECT_EQ(LPort, C.Port) << C.Text;
  }
  // Addresses are compared by value, so the short and the long spelling of one IPv6 address match.
  EXPECT_TRUE(FTPSameAddress("::1", "0:0:0:0:0:0:0:1", Zn_IPv6));
  EXPECT_FALSE(FTPSameAddress("127.0.0.1", "127.0.0.2", Zn_IPv4));
  EXPECT_FALSE(FTPIsNumericAddress("localhost", Zn_IPv4));
}

}  // namespace
}  // namespace Zarn
