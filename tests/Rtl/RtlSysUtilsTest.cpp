// Format, number and string routines, and TDateTime.
#include <gtest/gtest.h>

#include <cstdio>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {
namespace {

// The C library's result as a reference. The buffer holds 255 characters, and longer results are
// cut. snprintf does not check its arguments, so the specifier must fit the type passed.
std::string CFormat(const char* AFormat, auto... AArgs) {
  char LBuffer[256];
  std::snprintf(LBuffer, sizeof(LBuffer), AFormat, AArgs...);
  return LBuffer;
}

// The last value is INT_MIN, written as a difference because 2147483648 alone does not fit an int.
TEST(RtlFormat, IntegersAndStringsAsSnprintf) {
  // Where the run-time's specifiers mean what C's do, the texts are the same.
  for (int LValue : {0, 7, -7, 42, 123456, -2147483647 - 1}) {
    // A negative int keeps its 32-bit width under %u and %X: -7 must give 4294967289 and FFFFFFF9,
    // not the longer 64-bit forms.
    for (const char* LSpec : {"%d", "%5d", "%-5d|", "%.3d", "%8.4d", "%u", "%.2u", "%X", "%8.4X"}) {
      EXPECT_EQ(Format(LSpec, LValue), CFormat(LSpec, LValue)) << LSpec << " " << LValue;
    }
    // %x is upper-case hex, as %X.
    EXPECT_EQ(Format("%x", LValue), CFormat("%X", LValue)) << LValue;
  }
  EXPECT_EQ(Format("%d", int64_t(-9000000000)), "-9000000000");
  EXPECT_EQ(Format("%u", uint64_t(18446744073709551615u)), "18446744073709551615");
  EXPECT_EQ(Format("%x", uint64_t(0xDEADBEEFCAFEull)), "DEADBEEFCAFE");
  // For strings the precision is a maximum length: "%5.1s" cuts "abc" to "a" and pads it to five
  // places.
  for (const char* LSpec : {"%s", "%10s", "%-10s|", "%.2s", "%5.1s"}) {
    EXPECT_EQ(Format(LSpec, "abc"), CFormat(LSpec, "abc")) << LSpec;
  }
  EXPECT_EQ(Format("100%% of %s", std::string("it")), "100% of it");
}

TEST(RtlFormat, RunTimeForms) {
  // The 0 before the point is a width. It is the precision that adds the leading zeros.
  EXPECT_EQ(Format("%0.2d:%0.2d", 5, 7), "05:07");
  EXPECT_EQ(Format("%.2d", 123), "123");
  // Precision counts digits only, so the sign comes on top of the four.
  EXPECT_EQ(Format("%.4d", -12), "-0012");
  // An index also moves the position for what follows: after %0:s the plain %s takes argument 1,
  // "b".
  EXPECT_EQ(Format("%1:s-%0:s-%s", "a", "b"), "b-a-b");
  // A star takes its width from the arguments ahead of the value: 4 and 1, then 3 and 2.
  EXPECT_EQ(Format("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
  EXPECT_EQ(Format("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(Format("%d", true), "1");
  EXPECT_EQ(Format("%g", 1.5), "1.5");
  EXPECT_EQ(Format("%g", 100.0), "100");
  EXPECT_EQ(Format("%.2f", 2.345), CFormat("%.2f", 2.345));
  // %n groups thousands and, with no precision given, keeps two decimals.
  EXPECT_EQ(Format("%n", 1234567.891), "1,234,567.89");
  // A specifier without a fitting argument is refused, not guessed.
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 5), EConvertError);
  EXPECT_THROW(Format("%d %d", 1), EConvertError);
  EXPECT_THROW(Format("%", 1), EConvertError);
  EXPECT_THROW(Format("%y", 1), EConvertError);
}

TEST(RtlNumbers, Conversions) {
  struct TCase {
    const char* FText;
    bool FValid;
    int64_t FValue;
  };
  // A sign may stand before a hex prefix, but a prefix or sign without digits is invalid, and so
  // is a blank after the number. INT64_MIN is accepted although its magnitude is one more than
  // INT64_MAX.
  const TCase LCases[] = {
      {"0", true, 0},        {"-12", true, -12},      {"+7", true, 7},       {"$FF", true, 255},
      {"0x1a", true, 26},    {"-$10", true, -16},     {"", false, 0},        {"-", false, 0},
      {"12a", false, 0},     {"1 ", false, 0},        {"$", false, 0},       {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},              {"-9223372036854775808", true, INT64_MIN},
  };
  for (const TCase& C : LCases) {
    int64_t LValue = -99;
    EXPECT_EQ(TryStrToInt64(C.FText, LValue), C.FValid) << C.FText;
    if (C.FValid) {
      EXPECT_EQ(LValue, C.FValue) << C.FText;
    }
  }
  int32_t LInt;
  // Short digit strings take a direct path; its results match the general reading.
  for (const char* LText : {"0", "7", "0250", "999999999", "000000001", "12a", "1 ", " 1", "-5", "$9", "1234567890"}) {
    int64_t LWide = 0;
    // The expected result comes from the 64-bit reading plus a range check, so both routines have
    // to agree on each text.
    const bool LValid = TryStrToInt64(LText, LWide) && LWide >= INT32_MIN && LWide <= INT32_MAX;
    LInt = -99;
    EXPECT_EQ(TryStrToInt(LText, LInt), LValid) << LText;
    if (LValid) {
      EXPECT_EQ(LInt, LWide) << LText;
    }
  }
  EXPECT_FALSE(TryStrToInt("2147483648", LInt));
  EXPECT_TRUE(TryStrToInt("-2147483648", LInt));
  EXPECT_EQ(StrToIntDef("x", -1), -1);
  try {
    StrToInt("x1");
    FAIL() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'x1' is not a valid integer value");
  }
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The second argument is a minimum number of digits. It does not cut the value, and -1 is
  // written in its full 64-bit form.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(FloatToStr(1e20), "1E20");
  EXPECT_EQ(FloatToStr(0.1), "0.1");
}

TEST(RtlStringsRoutines, TrimCaseAndPositions) {
  // Control characters such as \x01 are trimmed along with blanks, while the blank between the
  // words stays.
  EXPECT_EQ(Trim(" \t\r\nab c\x01 "), "ab c");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(UpperCase("abc\xE9"), "ABC\xE9");  // ASCII only
  EXPECT_TRUE(SameText("HeLLo", "hello"));
  EXPECT_LT(CompareStr("B", "a"), 0);
  // Ignoring case reverses the order: B (66) is below a (97) by code, but b comes after a.
  EXPECT_EQ(CompareText("B", "a"), 1);
  // Positions count from 1, which leaves 0 to mean not found. An empty search text also gives 0.
  EXPECT_EQ(Pos("b", "abab"), 2);
  EXPECT_EQ(Pos("b", "abab", 3), 4);
  EXPECT_EQ(Pos("", "abab"), 0);
  EXPECT_EQ(Copy("abcdef", 2, 3), "bcd");
  // A start below 1 is taken as 1 and does not shorten the count, so two characters still come
  // back.
  EXPECT_EQ(Copy("abc", 0, 2), "ab");
  EXPECT_EQ(Copy("abc", 5), "");
  EXPECT_EQ(LastDelimiter("/\\", "a/b\\c"), 4);
  EXPECT_EQ(StringReplace("aAa", "a", "x", rfReplaceAll | rfIgnoreCase), "xxx");
  std::string LQuoted = "\"a\"\"b\" rest";
  // Reading stops at the closing quote. The doubled quote inside becomes one, and " rest" is not
  // part of the result.
  EXPECT_EQ(AnsiExtractQuotedStr(LQuoted, '"'), "a\"b");
  EXPECT_EQ(AnsiQuotedStr("a'b", '\''), "'a''b'");
  EXPECT_EQ(AnsiDequotedStr("'a''b'", '\''), "a'b");
  EXPECT_EQ(ExtractFileName("/x/y.tar.gz"), "y.tar.gz");
  EXPECT_EQ(ExtractFileExt("/x/y.tar.gz"), ".gz");
  EXPECT_EQ(ExtractFilePath("/x/y"), "/x/");
  EXPECT_EQ(ChangeFileExt("/x/y.txt", ".log"), "/x/y.log");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/x"), "/x/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/x/"), "/x");
}

TEST(RtlDateTime, EncodeAndDecodeRoundTrip) {
  // Day 0 of the scale. The whole part counts days from here and the fraction is the time of day,
  // so noon is 0.5.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), UnixDateDelta);
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  // Every day over four centuries, with leap years, decodes to the date it was made from.
  for (TDateTime LDay = EncodeDate(1800, 1, 1); LDay < EncodeDate(2200, 1, 1); LDay += 1) {
    uint16_t Y, M, D;
    DecodeDate(LDay, Y, M, D);
    // Whole days are exact in a double, so equality can be used. ASSERT stops at the first wrong
    // day; otherwise one error could be reported up to 146097 times.
    ASSERT_EQ(EncodeDate(Y, M, D), LDay) << Y << "-" << M << "-" << D;
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
  // Days are numbered from 1 for Sunday to 7 for Saturday.
  EXPECT_EQ(DayOfWeek(EncodeDate(1994, 11, 6)), 1);  // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 19)), 7);

  uint16_t H, M, S, MS;
  DecodeTime(EncodeTime(23, 59, 59, 999), H, M, S, MS);
  EXPECT_EQ(std::vector<int>({H, M, S, MS}), std::vector<int>({23, 59, 59, 999}));
  // A value a hair below a whole second is that second, not the one before.
  DecodeTime(EncodeTime(10, 0, 1, 0) - 1e-12, H, M, S, MS);
  // 1e-12 of a day is about 86 ns. Cutting down to milliseconds would give 10:00:00.999, so the
  // value has to be rounded.
  EXPECT_EQ(std::vector<int>({H, M, S, MS}), std::vector<int>({10, 0, 1, 0}));
  EXPECT_EQ(UnixToDateTime(784111777), EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0));
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0)), 784111777);
}

TEST(RtlDateTime, FormatDateTimePatterns) {
  const TDateTime LWhen = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct TCase {
    const char* FPattern;
    const char* FText;
  };
  // Single letters are not padded, and am/pm turns 14 into 2. Quoted text is copied as it is, and
  // two quoted pieces side by side simply join, so 'o''clock' gives "oclock" without an
  // apostrophe.
  const TCase LCases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
      {"d/m/yy", "5/3/24"},
      {"ddd, dd mmm yyyy", "Tue, 05 Mar 2024"},
      {"dddd mmmm", "Tuesday March"},
      {"hh:mm", "14:07"},  // mm after an hour is minutes
      {"h:nn am/pm", "2:07 pm"},
      {"hh\":\"nn\":\"ss", "14:07:09"},
      {"'at' h 'o''clock'", "at 14 oclock"},
  };
  for (const TCase& C : LCases) EXPECT_EQ(FormatDateTime(C.FPattern, LWhen), C.FText) << C.FPattern;

  EXPECT_EQ(DateTimeToStr(LWhen), "2024-03-05 14:07:09");
  // A value with no time part is written as the date alone.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
  // The tolerance of 1e-9 days is about 86 microseconds, so an error of one millisecond would
  // still be noticed.
  EXPECT_NEAR(StrToDateTime("2024-03-05 14:07:09.045"), LWhen, 1e-9);
  EXPECT_EQ(StrToDateTime("2024-03-05"), EncodeDate(2024, 3, 5));
  EXPECT_THROW(StrToDateTime("2024-13-05"), EConvertError);
  EXPECT_THROW(StrToDateTime("yesterday"), EConvertError);
}

}  // namespace
}  // namespace Zarn
