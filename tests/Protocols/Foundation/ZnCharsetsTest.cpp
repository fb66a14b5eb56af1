/*
 * Checks the charset enumeration against its name table, in which each value is the index of its
 * name, and the lookups from a name to a value and from a value to its preferred charset.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnCharsets.h>

namespace Zarn {
namespace {

TEST(ZnCharsets, TellingValuesKeepTheirNumbersAndNames) {
  const struct {
    TZnCharSet FValue;
    int FNumber;
    const char* FName;
  } kValues[] = {
      {zncsINVALID, 0, ""},
      {zncsUS_ASCII, 1, "US-ASCII"},
      {zncscsEUCKR, 61, "csEUCKR"},
      {zncsEUC_KR, 62, "EUC-KR"},
      {zncsISO_2022_JP, 64, "ISO-2022-JP"},
      {zncsISO_8859_1, 223, "ISO-8859-1"},
      {zncsISO_8859_1_, 226, "ISO_8859-1"},
      {zncsKOI8_R, 628, "KOI8-R"},
      {zncsUTF_8, 695, "UTF-8"},
      {zncsGB2312, 777, "GB2312"},
      {zncsBig5, 779, "Big5"},
      {zncswindows_1251, 781, "windows-1251"},
      {zncsHZ_GB_2312, 790, "HZ-GB-2312"},
  };
  for (const auto& LCase : kValues) {
    EXPECT_EQ(static_cast<int>(LCase.FValue), LCase.FNumber) << LCase.FName;
    // The enumerator itself is the index, so an entry added to only one of the two lists would
    // shift every name after it.
    EXPECT_STREQ(ZnCharsetNames[LCase.FValue], LCase.FName);
  }
  // The highest value is 790, and the invalid entry at 0 counts too.
  EXPECT_EQ(ZnCharsetCount, 791);
}

TEST(ZnCharsets, FindCharsetIgnoresCase) {
  EXPECT_EQ(FindCharset("iso-8859-1"), zncsISO_8859_1);
  EXPECT_EQ(FindCharset("utf-8"), zncsUTF_8);
  EXPECT_EQ(FindCharset("ISO_8859-1:1987"), zncsISO_8859_1_1987);
  EXPECT_EQ(FindCharset("hz-gb-2312"), zncsHZ_GB_2312);
  EXPECT_EQ(FindCharset(""), zncsINVALID);
  // Only case is ignored, so the missing hyphen makes this an unknown name, which gives the same
  // result as an empty one.
  EXPECT_EQ(FindCharset("utf8"), zncsINVALID);
}

TEST(ZnCharsets, PreferredCharsetIsTheEntrysMimeOrRegisteredName) {
  const struct {
    TZnCharSet FValue, FPreferred;
  } kCases[] = {
      {zncsl1, zncsISO_8859_1},
      {zncsISO_8859_1_1987, zncsISO_8859_1},  // preferred alias
      {zncscsEUCKR, zncsEUC_KR},
      {zncsEUC_KR, zncsEUC_KR},  // preferred Name
      {zncscsKOI8R, zncsKOI8_R},
      {zncsus, zncsUS_ASCII},
      {zncsiso_ir_99, zncsANSI_X3_110_1983},  // no preferred name
      {zncsUTF_8, zncsUTF_8},
      {zncsINVALID, zncsINVALID},
  };
  // Aliases lead to one common value, while a preferred or invalid value maps to itself.
  for (const auto& LCase : kCases) {
    EXPECT_EQ(FindPreferredCharset(LCase.FValue), LCase.FPreferred) << ZnCharsetNames[LCase.FValue];
  }
}

}  // namespace
}  // namespace Zarn
