/*
 * Sets a date stamp through its readers, moves it by days, months, years or parts of a day, and
 * compares the text or fields it then gives. Many checks use the ISO calendar text, which pads
 * neither month nor day and shows no milliseconds or zone, so those are checked through their own
 * getters. A test keeps using one stamp, so many steps start from the value that the step before
 * left.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>

using namespace Zarn;

namespace {

// year-month-dayThh:mm:ss through the ISO reader; the calendar form is the checked output.
void SetTo(TZnDateTimeStamp& VStamp, const std::string& AIso) { VStamp.SetFromISO8601(AIso); }
std::string Calendar(const TZnDateTimeStamp& AStamp) { return AStamp.GetAsISO8601Calendar(); }

}  // namespace

TEST(ZnDateTimeStampTest, DayArithmeticAcrossYearsAndEras) {
  TZnDateTimeStamp L;
  SetTo(L, "2004-12-31");
  L.AddDays(1);
  EXPECT_EQ(Calendar(L), "2005-1-1T00:00:00");
  L.SubtractDays(1);
  EXPECT_EQ(Calendar(L), "2004-12-31T00:00:00");

  // No year 0 lies between the eras. SetDay takes the day of the year, so 365 is the last day of
  // year -1 and the next is 1-1-1.
  L.SetYear(-1);
  L.SetDay(365);
  L.AddDays(1);
  EXPECT_EQ(Calendar(L), "1-1-1T00:00:00");
  L.SubtractDays(1);
  EXPECT_EQ(L.Year(), -1);
  EXPECT_EQ(L.Day(), 365);

  const char* LDates[] = {"2005-3-15", "1600-2-29", "1-1-1", "2100-12-31"};
  for (const char* LDate : LDates) {
    SetTo(L, LDate);
    const std::string LBefore = Calendar(L);
    // Any 400 years in a row hold 400 * 365 + 97 = 146097 days, so only the year may differ; the
    // text is compared from its first hyphen on.
    L.AddDays(146097);
    EXPECT_EQ(L.Year(), std::stoi(LDate) + 400) << LDate;
    EXPECT_EQ(Calendar(L).substr(Calendar(L).find('-')), LBefore.substr(LBefore.find('-'))) << LDate;
    L.SubtractDays(146097);
    EXPECT_EQ(Calendar(L), LBefore) << LDate;
  }
  SetTo(L, "2100-1-1");
  // The century from 2100 has 24 leap days, as 2100 has none: 100 * 365 + 24 = 36524.
  L.AddDays(36524);
  EXPECT_EQ(Calendar(L), "2200-1-1T00:00:00");
  SetTo(L, "2000-1-1");
  L.AddWeeks(613566757);  // more weeks than 32 bits of days hold
  L.SubtractWeeks(613566757);
  EXPECT_EQ(Calendar(L), "2000-1-1T00:00:00");
}

TEST(ZnDateTimeStampTest, LeapYearsAndMonths) {
  TZnDateTimeStamp L;
  for (int LYear : {2000, 2004, 1900, 2100, -4, -1}) {
    L.SetYear(LYear);
    EXPECT_EQ(L.IsLeapYear(), LYear == 2000 || LYear == 2004 || LYear == -4) << LYear;
  }
  SetTo(L, "2000-2-29");
  EXPECT_EQ(Calendar(L), "2000-2-29T00:00:00");
  // 1900 is no leap year, so the day runs over: 31 + 29 is day 60, March 1.
  SetTo(L, "1900-2-29");
  EXPECT_EQ(Calendar(L), "1900-3-1T00:00:00");

  // The day is not held to the shorter month: February 31 of 2005 lies 3 days past the 28th.
  SetTo(L, "2005-1-31");
  L.AddMonths(1);
  EXPECT_EQ(Calendar(L), "2005-3-3T00:00:00");
  SetTo(L, "2005-3-15");
  L.AddMonths(14);
  EXPECT_EQ(Calendar(L), "2006-5-15T00:00:00");
  L.SubtractMonths(14);
  EXPECT_EQ(Calendar(L), "2005-3-15T00:00:00");
  SetTo(L, "2005-1-15");
  L.SubtractMonths(1);
  EXPECT_EQ(Calendar(L), "2004-12-15T00:00:00");

  // Years skip year 0; December 31 of a leap year stays December 31.
  L.SetYear(-1);
  L.AddYears(1);
  EXPECT_EQ(L.Year(), 1);
  L.SubtractYears(1);
  EXPECT_EQ(L.Year(), -1);
  SetTo(L, "2004-12-31");
  L.AddYears(1);
  EXPECT_EQ(Calendar(L), "2005-12-31T00:00:00");
}

TEST(ZnDateTimeStampTest, TimeCarriesAndBorrows) {
  TZnDateTimeStamp L;
  SetTo(L, "2005-3-15T23:59:59");
  // 23:59:59.999 plus 1000 ms keeps the 999 and carries one second through minute, hour and day.
  L.SetMillisecond(999);
  L.AddMilliseconds(1000);
  EXPECT_EQ(Calendar(L), "2005-3-16T00:00:00");
  EXPECT_EQ(L.Millisecond(), 999);
  L.SetMillisecond(0);
  L.SubtractMilliseconds(1);
  EXPECT_EQ(Calendar(L), "2005-3-15T23:59:59");
  EXPECT_EQ(L.Millisecond(), 999);

  L.AddHours(25);
  EXPECT_EQ(Calendar(L), "2005-3-17T00:59:59");
  L.SubtractMinutes(60 * 24 * 365 + 1);
  EXPECT_EQ(Calendar(L), "2004-3-17T00:58:59");
  L.AddSeconds(86400 * 2 + 61);
  EXPECT_EQ(Calendar(L), "2004-3-19T01:00:00");
  L.SubtractSeconds(3601);
  EXPECT_EQ(Calendar(L), "2004-3-18T23:59:59");
  EXPECT_EQ(L.GetHourOf12Day(), 11);
  EXPECT_FALSE(L.GetIsMorning());
}

// The platform's own calendar routines check the readers over many dates.
TEST(ZnDateTimeStampTest, AgreesWithThePlatformCalendar) {
  TZnDateTimeStamp L;
  // Starts 5 days before TDateTime's zero day, 1899-12-30. The uneven step shifts the time of day
  // too, and the range takes in 1900 and 2100 without a leap day and 2000 with one.
  for (TDateTime LDate = EncodeDate(1899, 12, 25); LDate < EncodeDate(2101, 1, 10); LDate += 13.37) {
    L.SetFromTDateTime(LDate);
    uint16_t LYear, LMonth, LDay, LHour, LMinute, LSecond, LMs;
    DecodeDateTime(LDate, LYear, LMonth, LDay, LHour, LMinute, LSecond, LMs);
    ASSERT_EQ(L.Year(), LYear);
    ASSERT_EQ(L.GetMonthOfYear(), LMonth) << LYear << "-" << LDay;
    ASSERT_EQ(L.GetDayOfMonth(), LDay);
    ASSERT_EQ(L.GetDayOfWeek(), DayOfWeek(LDate));
    ASSERT_EQ(L.GetHourOf24Day(), LHour);
    ASSERT_EQ(L.GetMinuteOfHour(), LMinute);
    ASSERT_EQ(L.GetSecondOfMinute(), LSecond);
  }
}

TEST(ZnDateTimeStampTest, ISO8601Forms) {
  TZnDateTimeStamp L;
  SetTo(L, "2005-03-15T10:20:30");
  EXPECT_EQ(L.GetAsISO8601Calendar(), "2005-3-15T10:20:30");
  EXPECT_EQ(L.GetAsISO8601Ordinal(), "2005-74T10:20:30");
  // Weeks begin on Sunday and week 1 holds January 1: in 2005 it starts on 2004-12-26, week 12 on
  // March 13, and Tuesday is day 3.
  EXPECT_EQ(L.GetAsISO8601Week(), "2005-W12-3T10:20:30");
  EXPECT_EQ(L.GetAsRFC822(), "Tue, 15 Mar 2005 10:20:30 +0000");
  EXPECT_EQ(L.GetDayOfWeekName(), "Tuesday");
  EXPECT_EQ(L.GetMonthName(), "March");

  // A skipped field keeps its start value, 1 for year, month and day and 0 for the time. Hour 24
  // and second 60 are accepted and carry into the next day. Week 53 of 2024 starts 52 * 7 = 364
  // days after 2023-12-31, on 2024-12-29.
  const struct {
    const char* Input;
    const char* Calendar;
  } LCases[] = {
      {"2005-W01-1", "2004-12-26T00:00:00"},  // the Sunday that begins the week of January 1
      {"2005-w02-7", "2005-1-8T00:00:00"},
      {"2005-074", "2005-3-15T00:00:00"},
      {"2005-03-31", "2005-3-31T00:00:00"},  // the day is added after the months
      {"2004-12-31", "2004-12-31T00:00:00"},
      {" 2005 - 03-15 T 10:20 ", "2005-3-15T10:20:00"},
      {"2005-03-15T10:20:30.5Z", "2005-3-15T10:20:00"},  // fractions and zones skip their field
      {"2005-xx-15", "2005-1-15T00:00:00"},
      {"20x5-03-15", "1-1-1T00:00:00"},
      {"45", "1-1-1T00:00:45"},
      {"99999999999-1-1", "1-1-1T00:00:00"},
      // Numbers out of their field's range are skipped before any arithmetic: the week of
      // this fuzz-found input overflowed a 32-bit multiplication.
      {"2024-W818115117-1", "2024-1-1T00:00:00"},
      {"2024-W999999999-9", "2024-1-1T00:00:00"},
      {"2024-W54-1", "2024-1-1T00:00:00"},
      {"2024-W53-1", "2024-12-29T00:00:00"},
      {"2024-W01-8", "2024-1-1T00:00:00"},
      {"2005-13-40", "2005-1-1T00:00:00"},
      {"2005-367", "2005-1-1T00:00:00"},
      {"2004-366", "2004-12-31T00:00:00"},
      {"2005-03-15T25:61:61", "2005-3-15T00:00:00"},
      {"2005-03-15T24:00:00", "2005-3-16T00:00:00"},
      {"2005-03-15T23:59:60", "2005-3-16T00:00:00"},
      {"2005-03-15T999999999:999999999:999999999", "2005-3-15T00:00:00"},
  };
  for (const auto& C : LCases) {
    // The stamp is reused, so reading must clear what the last input set, such as the 45 seconds
    // of the lone number.
    SetTo(L, C.Input);
    EXPECT_EQ(Calendar(L), C.Calendar) << C.Input;
  }
}

TEST(ZnDateTimeStampTest, ZonesAndInternetTime) {
  TZnDateTimeStamp L;
  const struct {
    int32_t Zone;
    const char* Text;
  } LZones[] = {{0, "+0000"},   {60, "+0100"},  {-300, "-0500"}, {330, "+0530"},
                {-210, "-0330"}, {-30, "-0030"}, {-59, "-0059"},  {-600, "-1000"}};
  for (const auto& Z : LZones) {
    L.SetTimeZone(Z.Zone);
    EXPECT_EQ(L.GetTimeZoneAsString(), Z.Text) << Z.Zone;
  }
  L.SetTimeZone(-210);
  EXPECT_EQ(L.GetTimeZoneHour(), -3);
  EXPECT_EQ(L.GetTimeZoneMinutes(), 30);

  L.SetTimeZone(0);
  // A beat is a thousandth of the day in UTC+1. 23:00 UTC is midnight there; 12:00 UTC is 13:00,
  // and 13 / 24 of 1000 is 541 after cutting.
  L.SetSecond(23 * 3600);
  EXPECT_EQ(L.GetBeatOfDay(), 0);
  L.SetSecond(12 * 3600);
  EXPECT_EQ(L.GetBeatOfDay(), 541);
  L.SetTimeZone(60);
  EXPECT_EQ(L.GetBeatOfDay(), 500);
  L.SetTimeZone(-300);
  L.SetSecond(0);
  EXPECT_EQ(L.GetBeatOfDay(), 250);  // midnight at -0500 is 06:00 in UTC+1
}

TEST(ZnDateTimeStampTest, OtherSources) {
  TZnDateTimeStamp L;
  // The date packs years since 1980, month and day, the time hours, minutes and units of two
  // seconds: 25 gives 2005 and 15 gives 30 seconds.
  L.SetFromDOSDateTime((25 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15);
  EXPECT_EQ(Calendar(L), "2005-3-15T10:20:30");
  L.SetFromDOSDateTime((25 << 9) | (3 << 5) | 15, 0);
  EXPECT_EQ(L.GetAsTimeOfDay(), "00:00:00");
  L.SetFromDOSDateTime(0, 0);  // month and day 0 count as 1
  EXPECT_EQ(Calendar(L), "1980-1-1T00:00:00");

  L.SetFromRFC822("Tue, 15 Mar 2005 10:20:30 +0100");
  // The written clock time is kept and the zone is dropped, neither applied nor stored.
  EXPECT_EQ(L.GetAsRFC822(), "Tue, 15 Mar 2005 10:20:30 +0000");

  TZnDateTimeStamp LCopy;
  LCopy.SetFromTTimeStamp(L);
  EXPECT_EQ(LCopy.GetAsRFC822(), L.GetAsRFC822());

  // A duration: 1 year, 2 days, 3 seconds.
  TZnDateTimeStamp LDuration;
  // A fresh stamp already stands at year 1, which counts as the one year here.
  LDuration.SetDay(2);
  LDuration.SetSecond(3);
  L.AddTZnDateTimeStamp(LDuration);
  EXPECT_EQ(Calendar(L), "2006-3-17T10:20:33");
  L.SubtractTTimeStamp(LDuration);
  EXPECT_EQ(Calendar(L), "2005-3-15T10:20:30");

  const TDateTime LDelta = EncodeDate(2, 1, 1);  // read as 2 years and 1 day
  L.AddTDateTime(LDelta);
  EXPECT_EQ(Calendar(L), "2007-3-16T10:20:30");
  L.SubtractTDateTime(LDelta);
  EXPECT_EQ(Calendar(L), "2005-3-15T10:20:30");

  EXPECT_THROW(L.GetAsTDateTime(), EZnException);
}
