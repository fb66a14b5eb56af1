#pragma once
// One instant held as calendar fields (year, day of the year, second of the day,
// millisecond, zone offset) with exact Gregorian arithmetic, rendered in the ISO 8601
// calendar, ordinal and week forms, the RFC 822 form and Internet time.
//
// The calendar is the Gregorian one extended backwards with no year 0: year -1 is followed
// by year 1, and a negative year is a leap year when its magnitude is one.

#include <array>
#include <cstdint>
#include <string>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

enum TDays { TDaySun, TDayMon, TDayTue, TDayWed, TDayThu, TDayFri, TDaySat };
enum TMonths { TMthJan, TMthFeb, TMthMar, TMthApr, TMthMay, TMthJun, TMthJul, TMthAug, TMthSep, TMthOct, TMthNov, TMthDec };

/// Days of the months of a common year, January first.
inline constexpr std::array<uint8_t, 12> ZnDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
/// Entry 0 empty, then January .. December.
inline constexpr std::array<const char*, 13> ZnMonthNames = {
    "", "January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
    "December"};
inline constexpr std::array<const char*, 13> ZnMonthShortNames = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
/// Entry 0 empty, then Sunday .. Saturday.
inline constexpr std::array<const char*, 8> ZnDayNames = {"",         "Sunday", "Monday",  "Tuesday",
                                                          "Wednesday", "Thursday", "Friday", "Saturday"};
inline constexpr std::array<const char*, 8> ZnDayShortNames = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

class TZnDateTimeStamp : public TZnBaseComponent {
public:
  /// Year 1, day 1, 00:00:00.000, zone 0.
  explicit TZnDateTimeStamp(TComponent* AOwner = nullptr);

  int32_t Year() const { return FYear; }
  /// Day of the year, 1 .. days in the year.
  int32_t Day() const { return FDay; }
  /// Second of the day, 0 .. 86399.
  int32_t Second() const { return FSecond; }
  int32_t Millisecond() const { return FMillisecond; }
  /// Offset from GMT in minutes, east positive.
  int32_t TimeZone() const { return FTimeZone; }
  bool IsLeapYear() const { return FIsLeapYear; }

  // Setting
  void Zero();
  void ZeroDate();
  void ZeroTime();
  /// 0 becomes 1; a day 366 left in a common year becomes December 31.
  void SetYear(int32_t AValue);
  /// n <= 0 gives day 1; days past the year's end roll into the following years.
  void SetDay(int32_t AValue);
  void SetSecond(int32_t AValue);
  void SetMillisecond(int32_t AValue);
  /// Sets the zone without moving the time.
  void SetTimeZone(int32_t AValue) { FTimeZone = AValue; }
  void SetFromTTimeStamp(const TZnDateTimeStamp& AStamp);
  /// The platform date-time's calendar fields, zone 0.
  void SetFromTDateTime(TDateTime AValue);
  /// A DOS date and time (two-second resolution); fields below their minimum count as it.
  void SetFromDOSDateTime(uint16_t ADate, uint16_t ATime);
  /// An Internet date as written; its zone is not applied.
  void SetFromRFC822(const std::string& AValue);
  /// "date", "time" or "dateTtime"; fields that are not all digits, or out of their range,
  /// are skipped: week 1..53, weekday 1..7, month 1..12, day of the month 1..31, day of the
  /// year 1..366, hour 0..24, minute 0..59, second 0..60 (plain seconds: any count of up to
  /// nine digits), year up to nine digits.
  void SetFromISO8601(const std::string& AValue);
  /// "year-month-day", "year-day" (ordinal) or "year-Wweek-weekday" (1 = Sunday).
  void SetDateFromISO8601(const std::string& AValue);
  /// "hour:minute:second", "hour:minute" or plain seconds.
  void SetTimeFromISO8601(const std::string& AValue);

  // Arithmetic: every operation moves the instant exactly by the amount.
  void AddYears(uint32_t ANumber);
  void SubtractYears(uint32_t ANumber);
  /// n div 12 years, then n mod 12 times the length of the month the stamp is in.
  void AddMonths(uint32_t ANumber);
  /// n div 12 years, then n mod 12 times the length of the month before the stamp's.
  void SubtractMonths(uint32_t ANumber);
  void AddWeeks(uint32_t ANumber);
  void SubtractWeeks(uint32_t ANumber);
  void AddDays(uint32_t ANumber);
  void SubtractDays(uint32_t ANumber);
  void AddHours(uint32_t ANumber);
  void SubtractHours(uint32_t ANumber);
  void AddMinutes(uint32_t ANumber);
  void SubtractMinutes(uint32_t ANumber);
  void AddSeconds(uint32_t ANumber);
  void SubtractSeconds(uint32_t ANumber);
  void AddMilliseconds(uint32_t ANumber);
  void SubtractMilliseconds(uint32_t ANumber);
  /// Reads AStamp as a duration: its years, days, seconds and milliseconds, in that order.
  void AddTZnDateTimeStamp(const TZnDateTimeStamp& AStamp);
  void AddTTimeStamp(const TZnDateTimeStamp& AStamp) { AddTZnDateTimeStamp(AStamp); }
  void SubtractTZnDateTimeStamp(const TZnDateTimeStamp& AStamp);
  void SubtractTTimeStamp(const TZnDateTimeStamp& AStamp) { SubtractTZnDateTimeStamp(AStamp); }
  /// The platform date-time, converted as SetFromTDateTime does, as a duration.
  void AddTDateTime(TDateTime AValue);
  void SubtractTDateTime(TDateTime AValue);

  // Reading
  int32_t GetDaysInYear() const { return FIsLeapYear ? 366 : 365; }
  int32_t GetSecondsInYear() const { return GetDaysInYear() * 86400; }
  int32_t GetMonthOfYear() const;
  int32_t GetDayOfMonth() const;
  /// 1 = Sunday .. 7 = Saturday.
  int32_t GetDayOfWeek() const;
  /// Weeks begin on Sunday; week 1 holds January 1.
  int32_t GetWeekOfYear() const;
  int32_t GetHourOf24Day() const { return FSecond / 3600; }
  /// Midnight is 0, noon 12, 13:00 is 1.
  int32_t GetHourOf12Day() const;
  /// True up to 12:00:01.
  bool GetIsMorning() const { return FSecond <= 43201; }
  int32_t GetMinuteOfDay() const { return FSecond / 60; }
  int32_t GetMinuteOfHour() const { return GetMinuteOfDay() - 60 * GetHourOf24Day(); }
  int32_t GetSecondOfMinute() const { return FSecond - 60 * GetMinuteOfDay(); }
  /// Zone hours, truncated toward zero.
  int32_t GetTimeZoneHour() const { return FTimeZone / 60; }
  int32_t GetTimeZoneMinutes() const;
  /// "+hhmm" or "-hhmm" ("+0100" for 60, "-0030" for -30).
  std::string GetTimeZoneAsString() const;
  std::string GetDayOfWeekName() const { return ZnDayNames[static_cast<size_t>(GetDayOfWeek())]; }
  std::string GetDayOfWeekShortName() const { return ZnDayShortNames[static_cast<size_t>(GetDayOfWeek())]; }
  std::string GetMonthName() const { return ZnMonthNames[static_cast<size_t>(GetMonthOfYear())]; }
  std::string GetMonthShortName() const { return ZnMonthShortNames[static_cast<size_t>(GetMonthOfYear())]; }
  /// "hh:mm:ss".
  std::string GetAsTimeOfDay() const;
  /// "2005-3-15T10:20:30": plain numbers for the date.
  std::string GetAsISO8601Calendar() const;
  /// "2005-74T10:20:30".
  std::string GetAsISO8601Ordinal() const;
  /// "2005-W11-3T10:20:30".
  std::string GetAsISO8601Week() const;
  /// "Tue, 15 Mar 2005 10:20:30 +0000".
  std::string GetAsRFC822() const;
  /// Internet time: the time of day in UTC+1 in thousandths of a day, 0 .. 999.
  int32_t GetBeatOfDay() const;
  const TZnDateTimeStamp& GetAsTTimeStamp() const { return *this; }
  /// Not settled: raises EZnException "To do item undone.".
  [[noreturn]] TDateTime GetAsTDateTime() const;

private:
  void CheckLeapYear();
  void ChangeYears(int64_t ANumber);
  void ChangeDays(int64_t ANumber);
  void ChangeSeconds(int64_t ANumber);
  void ChangeMilliseconds(int64_t ANumber);
  int32_t DaysInMonth(int32_t AMonth) const;
  int64_t DayNumber() const;

  int32_t FDay = 1;
  bool FIsLeapYear = false;
  int32_t FMillisecond = 0;
  int32_t FSecond = 0;
  int32_t FTimeZone = 0;
  int32_t FYear = 1;
};

}  // namespace Zarn
