/*
 * Keeps a moment as a year, a 1-based day of that year, seconds within the day, milliseconds and a
 * zone offset in minutes, and converts it to and from other date forms. Months, weekdays and hours
 * are derived on reading. The setters mostly start from a zeroed stamp and add to it; carries run
 * upwards from ChangeMilliseconds through ChangeSeconds to ChangeDays, which works on an absolute
 * day number. There is no year 0: year -1 is followed directly by year 1. FIsLeapYear is cached,
 * so code that changes FYear must refresh it.
 */
#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>

#include <cstdlib>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr int64_t GSecondsPerDay = 86400;
constexpr int64_t GMillisecondsPerDay = 86400000;
// 400 * 365 days plus 97 leap days (100 - 4 + 1).
constexpr int64_t GDaysPer400Years = 146097;

// Holds for negative years too, as a remainder of 0 has no sign: -4 counts as a leap year, -100
// does not.
bool LeapYear(int64_t AYear) { return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0); }

// Days of the years 1..AYears (equal to those of the years -1..-AYears).
int64_t DaysOfYears(int64_t AYears) { return 365 * AYears + AYears / 4 - AYears / 100 + AYears / 400; }

// Day numbers count from January 1 of year 1 (day 0); the years before it run backwards
// from year -1 with the same leap rule by magnitude.
int64_t YearStart(int64_t AYear) { return AYear > 0 ? DaysOfYears(AYear - 1) : -DaysOfYears(-AYear); }

// The year holding day number ADay and the day's 1-based place in it.
void YearOfDayNumber(int64_t ADay, int64_t& VYear, int64_t& VDayOfYear) {
  if (ADay >= 0) {
    // The average year length gives an estimate that the two loops correct. Day 365 yields 146000
    // / 146097 + 1 = 1; since year 2 starts on day 365, the second loop moves on to 2.
    int64_t LYear = ADay * 400 / GDaysPer400Years + 1;  // within one year of the answer
    while (YearStart(LYear) > ADay) --LYear;
    while (YearStart(LYear + 1) <= ADay) ++LYear;
    VYear = LYear;
  } else {
    // The same estimate by magnitude. Day -1 gives magnitude 1; year -1 starts at day -365, so the
    // result is year -1, day 365.
    int64_t LMagnitude = (-ADay) * 400 / GDaysPer400Years + 1;
    while (LMagnitude > 1 && YearStart(-(LMagnitude - 1)) <= ADay) --LMagnitude;
    while (YearStart(-LMagnitude) > ADay) ++LMagnitude;
    VYear = -LMagnitude;
  }
  VDayOfYear = ADay - YearStart(VYear) + 1;
}

// Floor division and its remainder, for signed carries.
int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0))); }

// A numeric ISO 8601 field: all digits, at most nine of them (so it holds in 32 bits), and
// within AMin..AMax; otherwise the field is skipped. Every field is checked here, before any
// arithmetic is done with it.
bool IsoNumber(const std::string& AText, int32_t& VValue, int32_t AMin, int32_t AMax) {
  // On any failure VValue is left untouched, so callers must test the result before reading it.
  if (AText.empty() || AText.size() > 9) return false;
  for (char C : AText)
    if (C < '0' || C > '9') return false;
  const auto LValue = static_cast<int32_t>(std::strtol(AText.c_str(), nullptr, 10));
  if (LValue < AMin || LValue > AMax) return false;
  VValue = LValue;
  return true;
}

// The largest nine-digit value: as an upper limit it adds nothing to the digit count check.
constexpr int32_t kAnyNumber = 999999999;

std::string TwoDigits(int64_t AValue) { return Format("%.2d", AValue); }

}  // namespace

TZnDateTimeStamp::TZnDateTimeStamp(TComponent* AOwner) : TZnBaseComponent(AOwner) { Zero(); }

// DaysInMonth relies on this flag, so it must be refreshed after FYear changes and before month
// lengths are used.
void TZnDateTimeStamp::CheckLeapYear() { FIsLeapYear = LeapYear(FYear); }

// The result is midnight on January 1 of year 1 with zone offset 0.
void TZnDateTimeStamp::Zero() {
  ZeroDate();
  ZeroTime();
  FTimeZone = 0;
}

void TZnDateTimeStamp::ZeroDate() {
  FYear = 1;
  FDay = 1;
  CheckLeapYear();
}

void TZnDateTimeStamp::ZeroTime() {
  FSecond = 0;
  FMillisecond = 0;
}

// Year 0 becomes 1. Day 366 is cut to 365 when the new year is not a leap year.
void TZnDateTimeStamp::SetYear(int32_t AValue) {
  FYear = AValue == 0 ? 1 : AValue;
  CheckLeapYear();
  FDay = std::min(FDay, GetDaysInYear());
}

// Days beyond the end of the year roll into later years: SetDay(367) in year 1 gives year 2, day
// 2. Values below 1 give day 1.
void TZnDateTimeStamp::SetDay(int32_t AValue) {
  FDay = 1;
  if (AValue > 1) ChangeDays(AValue - 1);
}

// Any value is accepted and carried into the date: -1 gives 23:59:59 of the previous day.
void TZnDateTimeStamp::SetSecond(int32_t AValue) {
  FSecond = 0;
  ChangeSeconds(AValue);
}

void TZnDateTimeStamp::SetMillisecond(int32_t AValue) {
  FMillisecond = 0;
  ChangeMilliseconds(AValue);
}

// The cached leap flag travels with the year it belongs to, so nothing needs recomputing.
void TZnDateTimeStamp::SetFromTTimeStamp(const TZnDateTimeStamp& AStamp) {
  FDay = AStamp.FDay;
  FIsLeapYear = AStamp.FIsLeapYear;
  FMillisecond = AStamp.FMillisecond;
  FSecond = AStamp.FSecond;
  FTimeZone = AStamp.FTimeZone;
  FYear = AStamp.FYear;
}

void TZnDateTimeStamp::SetFromTDateTime(TDateTime AValue) {
  uint16_t LYear, LMonth, LDay, LHour, LMinute, LSecond, LMillisecond;
  DecodeDateTime(AValue, LYear, LMonth, LDay, LHour, LMinute, LSecond, LMillisecond);
  Zero();
  SetYear(LYear);
  // Months must be added while the day is January 1, so that each step lands on the first of a
  // month. For March 15, 2024 the day goes 1, 32, 61, and the 14 remaining days make it 75.
  if (LMonth > 1) AddMonths(LMonth - 1u);
  if (LDay > 1) AddDays(LDay - 1u);
  FSecond = LHour * 3600 + LMinute * 60 + LSecond;
  FMillisecond = LMillisecond;
}

// Unpacks the DOS bit fields: 7 bits of years since 1980, 4 of month, 5 of day; then 5 bits of
// hour, 6 of minute and 5 of two-second units. 0x586F and 0x6DAF give March 15, 2024, 13:45:30. A
// month or day of 0 is taken as 1.
void TZnDateTimeStamp::SetFromDOSDateTime(uint16_t ADate, uint16_t ATime) {
  Zero();
  SetYear(1980 + (ADate >> 9));
  const unsigned LMonth = (ADate >> 5) & 0x0F;
  const unsigned LDay = ADate & 0x1F;
  if (LMonth > 1) AddMonths(LMonth - 1);
  if (LDay > 1) AddDays(LDay - 1);
  ChangeSeconds(int64_t(ATime >> 11) * 3600 + ((ATime >> 5) & 0x3F) * 60 + 2 * (ATime & 0x1F));
}

void TZnDateTimeStamp::SetFromRFC822(const std::string& AValue) { SetFromTDateTime(StrInternetToDateTime(AValue)); }

void TZnDateTimeStamp::SetFromISO8601(const std::string& AValue) {
  Zero();
  const size_t LT = AValue.find('T');
  // Without a 'T' both parsers see the whole text and each ignores what is not its own: a time has
  // no dash, and a dashed date is not a number of seconds.
  if (LT == std::string::npos) {
    SetDateFromISO8601(AValue);
    SetTimeFromISO8601(AValue);
  } else {
    SetDateFromISO8601(Trim(AValue.substr(0, LT)));
    SetTimeFromISO8601(Trim(AValue.substr(LT + 1)));
  }
}

// The year is set first, and the text after the first dash selects the form: a leading W for a
// week, a second dash for month and day, otherwise a day of the year. A missing or invalid year
// leaves the date as it was.
void TZnDateTimeStamp::SetDateFromISO8601(const std::string& AValue) {
  const size_t LDash = AValue.find('-');
  if (LDash == std::string::npos) return;
  int32_t LYear;
  if (!IsoNumber(Trim(AValue.substr(0, LDash)), LYear, 0, kAnyNumber)) return;
  SetYear(LYear);
  const std::string LRest = Trim(AValue.substr(LDash + 1));
  if (LRest.empty()) return;

  const size_t LNext = LRest.find('-');
  if (LRest[0] == 'W' || LRest[0] == 'w') {
    int32_t LWeek, LWeekDay;
    if (LNext == std::string::npos || !IsoNumber(LRest.substr(1, LNext - 1), LWeek, 1, 53) ||
        !IsoNumber(Trim(LRest.substr(LNext + 1)), LWeekDay, 1, 7))
      return;
    SetDay(LWeek * 7 - 6);
    const int32_t LDifference = GetDayOfWeek() - LWeekDay;
    ChangeDays(-LDifference);
  } else if (LNext != std::string::npos) {
    // Months are added to January 1 and the day of the month after them: month lengths
    // counted from a month's first day are exact, from its 29th to 31st they are not.
    int32_t LMonth, LDay;
    SetDay(1);
    if (IsoNumber(LRest.substr(0, LNext), LMonth, 1, 12) && LMonth > 1) AddMonths(static_cast<uint32_t>(LMonth - 1));
    // A day past the month's end runs on into the next month: 2023-02-31 becomes March 3.
    if (IsoNumber(LRest.substr(LNext + 1), LDay, 1, 31) && LDay > 1) AddDays(static_cast<uint32_t>(LDay - 1));
  } else {
    int32_t LDay;
    // 2024-060 gives February 29. Day 366 of a common year becomes January 1 of the next.
    if (IsoNumber(LRest, LDay, 1, 366)) SetDay(LDay);
  }
}

// Splits the text at its colons, then applies the fields from seconds up to hours. Invalid fields
// are skipped one by one.
void TZnDateTimeStamp::SetTimeFromISO8601(const std::string& AValue) {
  std::string LHour, LMinute, LSecond;
  const size_t LFirst = AValue.find(':');
  if (LFirst == std::string::npos) {
    LSecond = Trim(AValue);
  } else {
    LHour = Trim(AValue.substr(0, LFirst));
    const size_t LSecondColon = AValue.find(':', LFirst + 1);
    if (LSecondColon == std::string::npos) {
      LMinute = Trim(AValue.substr(LFirst + 1));
    } else {
      LMinute = Trim(AValue.substr(LFirst + 1, LSecondColon - LFirst - 1));
      LSecond = Trim(AValue.substr(LSecondColon + 1));
    }
  }
  int32_t LValue;
  // A whole text of digits counts as seconds; hour 24 and second 60 (a leap second) roll over.
  if (IsoNumber(LSecond, LValue, 0, LFirst == std::string::npos ? kAnyNumber : 60)) SetSecond(LValue);
  // Minutes and hours add to what SetSecond stored, so they must come after it, as it starts again
  // from 0. 01:02:03 becomes 3 + 120 + 3600 = 3723 seconds.
  if (IsoNumber(LMinute, LValue, 0, 59)) ChangeSeconds(int64_t(LValue) * 60);
  if (IsoNumber(LHour, LValue, 0, 24)) ChangeSeconds(int64_t(LValue) * 3600);
}

// ---------------------------------------------------------------------------------------
// Arithmetic

int64_t TZnDateTimeStamp::DayNumber() const { return YearStart(FYear) + FDay - 1; }

// Stepping across the missing year 0 costs one extra: from year 1, -1 leads to -1, and from year
// -1, +1 leads to 1.
void TZnDateTimeStamp::ChangeYears(int64_t ANumber) {
  int64_t LYear = FYear + ANumber;
  if (FYear > 0 && LYear <= 0) --LYear;  // there is no year 0
  if (FYear < 0 && LYear >= 0) ++LYear;
  FYear = static_cast<int32_t>(LYear);
  CheckLeapYear();
  FDay = std::min(FDay, GetDaysInYear());
}

// Going through the absolute day number handles leap years and the missing year 0 for a step in
// either direction.
void TZnDateTimeStamp::ChangeDays(int64_t ANumber) {
  int64_t LYear, LDay;
  YearOfDayNumber(DayNumber() + ANumber, LYear, LDay);
  FYear = static_cast<int32_t>(LYear);
  FDay = static_cast<int32_t>(LDay);
  CheckLeapYear();
}

// Floor division keeps FSecond in 0..86399 for negative steps too: one second before midnight is
// -1 in total, which gives -1 day and second 86399.
void TZnDateTimeStamp::ChangeSeconds(int64_t ANumber) {
  const int64_t LTotal = FSecond + ANumber;
  const int64_t LDays = FloorDiv(LTotal, GSecondsPerDay);
  FSecond = static_cast<int32_t>(LTotal - LDays * GSecondsPerDay);
  if (LDays != 0) ChangeDays(LDays);
}

void TZnDateTimeStamp::ChangeMilliseconds(int64_t ANumber) {
  const int64_t LTotal = FMillisecond + ANumber;
  const int64_t LSeconds = FloorDiv(LTotal, 1000);
  FMillisecond = static_cast<int32_t>(LTotal - LSeconds * 1000);
  if (LSeconds != 0) ChangeSeconds(LSeconds);
}

// AMonth must be 1..12, as it indexes a zero-based table.
int32_t TZnDateTimeStamp::DaysInMonth(int32_t AMonth) const {
  return AMonth == 2 && FIsLeapYear ? 29 : ZnDaysInMonth[static_cast<size_t>(AMonth - 1)];
}

void TZnDateTimeStamp::AddYears(uint32_t ANumber) { ChangeYears(ANumber); }
void TZnDateTimeStamp::SubtractYears(uint32_t ANumber) { ChangeYears(-int64_t(ANumber)); }

// Whole years move first; each remaining month then advances by the length of the month the stamp
// is in. January 31, 2023 plus one month is therefore 31 days later, March 3.
void TZnDateTimeStamp::AddMonths(uint32_t ANumber) {
  ChangeYears(ANumber / 12);
  for (uint32_t I = 0; I < ANumber % 12; ++I) ChangeDays(DaysInMonth(GetMonthOfYear()));
}

void TZnDateTimeStamp::SubtractMonths(uint32_t ANumber) {
  ChangeYears(-int64_t(ANumber / 12));
  for (uint32_t I = 0; I < ANumber % 12; ++I) {
    const int32_t LMonth = GetMonthOfYear();
    // Going back uses the length of the preceding month. January is handled apart because
    // DaysInMonth(0) would index before the table; December has 31 days.
    ChangeDays(-int64_t(LMonth == 1 ? 31 : DaysInMonth(LMonth - 1)));
  }
}

void TZnDateTimeStamp::AddWeeks(uint32_t ANumber) { ChangeDays(int64_t(ANumber) * 7); }
// Widening to 64 bits before negating matters: an unsigned 32-bit value would wrap round instead
// of turning negative.
void TZnDateTimeStamp::SubtractWeeks(uint32_t ANumber) { ChangeDays(-int64_t(ANumber) * 7); }
void TZnDateTimeStamp::AddDays(uint32_t ANumber) { ChangeDays(ANumber); }
void TZnDateTimeStamp::SubtractDays(uint32_t ANumber) { ChangeDays(-int64_t(ANumber)); }
void TZnDateTimeStamp::AddHours(uint32_t ANumber) { ChangeSeconds(int64_t(ANumber) * 3600); }
void TZnDateTimeStamp::SubtractHours(uint32_t ANumber) { ChangeSeconds(-int64_t(ANumber) * 3600); }
void TZnDateTimeStamp::AddMinutes(uint32_t ANumber) { ChangeSeconds(int64_t(ANumber) * 60); }
void TZnDateTimeStamp::SubtractMinutes(uint32_t ANumber) { ChangeSeconds(-int64_t(ANumber) * 60); }
void TZnDateTimeStamp::AddSeconds(uint32_t ANumber) { ChangeSeconds(ANumber); }
void TZnDateTimeStamp::SubtractSeconds(uint32_t ANumber) { ChangeSeconds(-int64_t(ANumber)); }
void TZnDateTimeStamp::AddMilliseconds(uint32_t ANumber) { ChangeMilliseconds(ANumber); }
void TZnDateTimeStamp::SubtractMilliseconds(uint32_t ANumber) { ChangeMilliseconds(-int64_t(ANumber)); }

void TZnDateTimeStamp::AddTZnDateTimeStamp(const TZnDateTimeStamp& AStamp) {
  ChangeYears(AStamp.FYear);
  ChangeDays(AStamp.FDay);
  ChangeSeconds(AStamp.FSecond);
  ChangeMilliseconds(AStamp.FMillisecond);
}

void TZnDateTimeStamp::SubtractTZnDateTimeStamp(const TZnDateTimeStamp& AStamp) {
  ChangeYears(-int64_t(AStamp.FYear));
  ChangeDays(-int64_t(AStamp.FDay));
  ChangeSeconds(-int64_t(AStamp.FSecond));
  ChangeMilliseconds(-int64_t(AStamp.FMillisecond));
}

void TZnDateTimeStamp::AddTDateTime(TDateTime AValue) {
  TZnDateTimeStamp LDuration;
  LDuration.SetFromTDateTime(AValue);
  AddTZnDateTimeStamp(LDuration);
}

void TZnDateTimeStamp::SubtractTDateTime(TDateTime AValue) {
  TZnDateTimeStamp LDuration;
  LDuration.SetFromTDateTime(AValue);
  SubtractTZnDateTimeStamp(LDuration);
}

// ---------------------------------------------------------------------------------------
// Reading

int32_t TZnDateTimeStamp::GetMonthOfYear() const {
  int32_t LDays = FDay;
  for (int32_t LMonth = 1; LMonth < 12; ++LMonth) {
    if (LDays <= DaysInMonth(LMonth)) return LMonth;
    LDays -= DaysInMonth(LMonth);
  }
  return 12;
}

int32_t TZnDateTimeStamp::GetDayOfMonth() const {
  int32_t LDays = FDay;
  for (int32_t LMonth = 1; LMonth < GetMonthOfYear(); ++LMonth) LDays -= DaysInMonth(LMonth);
  return std::max(LDays, 0);
}

// Counts from Sunday = 1 to Saturday = 7, before year 1 as well because the division floors.
int32_t TZnDateTimeStamp::GetDayOfWeek() const {
  // January 1 of year 1 was a Monday.
  const int64_t LDay = DayNumber() + 1;
  return static_cast<int32_t>(LDay - FloorDiv(LDay, 7) * 7) + 1;
}

int32_t TZnDateTimeStamp::GetWeekOfYear() const {
  const int64_t LJanuaryFirst = YearStart(FYear) + 1;
  const auto LFirstWeekDay = static_cast<int32_t>(LJanuaryFirst - FloorDiv(LJanuaryFirst, 7) * 7) + 1;
  // Weeks begin on Sunday, and week 1 is the one holding January 1, however short. In year 1,
  // which starts on a Monday (2), day 6 gives 6 / 7 + 1 = 1 and day 7 gives 2.
  return (LFirstWeekDay + FDay - 2) / 7 + 1;
}

int32_t TZnDateTimeStamp::GetHourOf12Day() const {
  const int32_t LHour = GetHourOf24Day();
  return LHour < 13 ? LHour : LHour - 12;
}

int32_t TZnDateTimeStamp::GetTimeZoneMinutes() const { return std::abs(FTimeZone) % 60; }

std::string TZnDateTimeStamp::GetTimeZoneAsString() const {
  // The sign comes from the whole offset, so -30 minutes reads "-0030".
  return (FTimeZone < 0 ? "-" : "+") + TwoDigits(std::abs(FTimeZone) / 60) + TwoDigits(GetTimeZoneMinutes());
}

std::string TZnDateTimeStamp::GetAsTimeOfDay() const {
  return TwoDigits(GetHourOf24Day()) + ":" + TwoDigits(GetMinuteOfHour()) + ":" + TwoDigits(GetSecondOfMinute());
}

std::string TZnDateTimeStamp::GetAsISO8601Calendar() const {
  return Format("%d-%d-%dT", FYear, GetMonthOfYear(), GetDayOfMonth()) + GetAsTimeOfDay();
}

std::string TZnDateTimeStamp::GetAsISO8601Ordinal() const { return Format("%d-%dT", FYear, FDay) + GetAsTimeOfDay(); }

std::string TZnDateTimeStamp::GetAsISO8601Week() const {
  return Format("%d-W%d-%dT", FYear, GetWeekOfYear(), GetDayOfWeek()) + GetAsTimeOfDay();
}

std::string TZnDateTimeStamp::GetAsRFC822() const {
  return Format("%s, %d %s %d ", GetDayOfWeekShortName(), GetDayOfMonth(), GetMonthShortName(), FYear) +
         GetAsTimeOfDay() + " " + GetTimeZoneAsString();
}

// Divides the day into 1000 beats. Midnight at offset 0 is 3600000 ms in UTC+1, which is beat 41.
int32_t TZnDateTimeStamp::GetBeatOfDay() const {
  // The time of day in UTC+1, whatever the stamp's own zone.
  int64_t LMilliseconds = int64_t(FSecond) * 1000 + FMillisecond + (60 - int64_t(FTimeZone)) * 60000;
  // Wraps the shifted time back into one day: midnight at offset +120 is -3600000 ms, which
  // becomes 82800000 and so beat 958.
  LMilliseconds -= FloorDiv(LMilliseconds, GMillisecondsPerDay) * GMillisecondsPerDay;
  return static_cast<int32_t>(LMilliseconds * 1000 / GMillisecondsPerDay);
}

TDateTime TZnDateTimeStamp::GetAsTDateTime() const { ToDo(); }

}  // namespace Zarn
