#include <Zarn/System/ZnSysVCL.h>

#include <time.h>

#include <cmath>
#include <cstring>

namespace Zarn {

namespace {

/// Seconds east of UTC of the local zone at the Unix time ATime.
long ZoneOffsetAt(time_t ATime) {
  tm LLocal;
  if (localtime_r(&ATime, &LLocal) == nullptr) EZnFailedToRetreiveTimeZoneInfo::Toss(RSFailedTimeZoneInfo);
  return LLocal.tm_gmtoff;
}

/// The offset in whole minutes as a day fraction.
TDateTime OffsetToDateTime(long ASeconds) { return static_cast<double>(ASeconds / 60) / (24.0 * 60.0); }

/// Local time minus UTC at the local date-time ALocal (as the zone's rules had it then).
TDateTime OffsetFromUTCAt(TDateTime ALocal) {
  uint16_t Y, Mo, D, H, Mi, S, MS;
  DecodeDateTime(ALocal, Y, Mo, D, H, Mi, S, MS);
  tm LTime{};
  LTime.tm_year = Y - 1900;
  LTime.tm_mon = Mo - 1;
  LTime.tm_mday = D;
  LTime.tm_hour = H;
  LTime.tm_min = Mi;
  LTime.tm_sec = S;
  LTime.tm_isdst = -1;  // let the zone's rules decide
  LTime.tm_wday = -1;   // mktime sets it on success; -1 is also a valid time_t
  mktime(&LTime);
  if (LTime.tm_wday < 0) EZnFailedToRetreiveTimeZoneInfo::Toss(RSFailedTimeZoneInfo);
  return OffsetToDateTime(LTime.tm_gmtoff);
}

/// The day and month names and the time of ADateTime, independent of the locale.
struct TDateParts {
  const char* FDayName;
  const char* FMonthName;
  uint16_t FYear, FMonth, FDay;
  std::string FTime;
};

TDateParts SplitDate(TDateTime ADateTime) {
  TDateParts LParts{};
  DecodeDate(ADateTime, LParts.FYear, LParts.FMonth, LParts.FDay);
  LParts.FDayName = ShortDayNames[DayOfWeek(ADateTime) - 1];
  LParts.FMonthName = ShortMonthNames[LParts.FMonth - 1];
  LParts.FTime = FormatDateTime("hh\":\"nn\":\"ss", ADateTime);
  return LParts;
}

}  // namespace

int32_t TZnSys::StrToInt(const std::string& AStr) { return Zarn::StrToInt(Zarn::Trim(AStr)); }

int32_t TZnSys::StrToInt(const std::string& AStr, int32_t ADefault) {
  return Zarn::StrToIntDef(Zarn::Trim(AStr), ADefault);
}

int64_t TZnSys::StrToInt64(const std::string& AStr) { return Zarn::StrToInt64(Zarn::Trim(AStr)); }

int64_t TZnSys::StrToInt64(const std::string& AStr, int64_t ADefault) {
  return Zarn::StrToInt64Def(Zarn::Trim(AStr), ADefault);
}

std::string TZnSys::FloatToIntStr(double AValue) { return Zarn::FloatToStr(AValue); }

int32_t TZnSys::CompareDate(TDateTime ADateTime1, TDateTime ADateTime2) {
  const double LDay1 = std::trunc(ADateTime1);
  const double LDay2 = std::trunc(ADateTime2);
  if (LDay1 != LDay2) return LDay1 < LDay2 ? -1 : 1;
  const long long LMSec1 = std::llround(std::fabs(ADateTime1 - LDay1) * MSecsPerDay);
  const long long LMSec2 = std::llround(std::fabs(ADateTime2 - LDay2) * MSecsPerDay);
  if (LMSec1 == LMSec2) return 0;
  return LMSec1 < LMSec2 ? -1 : 1;
}

TDateTime TZnSys::AddMSecToTime(TDateTime ADateTime, int32_t AMSec) { return ADateTime + AMSec / MSecsPerDay; }

std::string TZnSys::DateTimeGMTToHttpStr(TDateTime ADateTime) {
  const TDateParts LParts = SplitDate(ADateTime);
  return Zarn::Format("%s, %.2d %s %.4d %s %s", LParts.FDayName, LParts.FDay, LParts.FMonthName, LParts.FYear,
                      LParts.FTime, "GMT");
}

std::string TZnSys::DateTimeToInternetStr(TDateTime ADateTime, bool AIsGMT) {
  const TDateParts LParts = SplitDate(ADateTime);
  // A GMT time is marked GMT; a local time carries its zone's offset at that date, which
  // may differ from today's when daylight saving time changes in between.
  const TDateTime LOffset = AIsGMT ? 0.0 : OffsetFromUTCAt(ADateTime);
  return Zarn::Format("%s, %d %s %d %s %s", LParts.FDayName, LParts.FDay, LParts.FMonthName, LParts.FYear,
                      LParts.FTime, DateTimeToGmtOffSetStr(LOffset, AIsGMT));
}

std::string TZnSys::DateTimeToGmtOffSetStr(TDateTime AOffset, bool AIsGMT) {
  if (AOffset == 0.0 && AIsGMT) return "GMT";
  const long long LMinutes = std::llround(std::fabs(AOffset) * 24.0 * 60.0);
  std::string LResult = Zarn::Format(" %0.2d%0.2d", LMinutes / 60, LMinutes % 60);
  LResult[0] = AOffset >= 0 ? '+' : '-';
  return LResult;
}

TDateTime TZnSys::OffsetFromUTC() { return OffsetToDateTime(ZoneOffsetAt(time(nullptr))); }

std::string TZnSys::StringReplace(const std::string& AStr, std::span<const std::string> AOldPatterns,
                                  std::span<const std::string> ANewPatterns) {
  ZN_ASSERT(ANewPatterns.size() >= AOldPatterns.size(), "fewer new patterns than old ones");
  std::string LResult = AStr;
  for (size_t I = 0; I < AOldPatterns.size(); ++I) {
    LResult = Zarn::StringReplace(LResult, AOldPatterns[I], ANewPatterns[I], rfReplaceAll);
  }
  return LResult;
}

std::string TZnSys::StringReplace(const std::string& AStr, const std::string& AOld, const std::string& ANew) {
  return Zarn::StringReplace(AStr, AOld, ANew, rfReplaceAll);
}

std::string TZnSys::ReplaceOnlyFirst(const std::string& AStr, const std::string& AOld, const std::string& ANew) {
  return Zarn::StringReplace(AStr, AOld, ANew, 0);
}

const std::bitset<256>& TZnSys::LeadBytes() {
  static const std::bitset<256> SNone;
  return SNone;
}

char* TZnSys::StrLCopy(char* ADest, const char* ASource, size_t AMaxLen) {
  size_t I = 0;
  for (; I < AMaxLen && ASource[I] != '\0'; ++I) ADest[I] = ASource[I];
  ADest[I] = '\0';
  return ADest;
}

char* TZnSys::StrNew(const char* AStr) {
  if (AStr == nullptr) return nullptr;
  const size_t LLength = std::strlen(AStr);
  char* LResult = new char[LLength + 1];
  std::memcpy(LResult, AStr, LLength + 1);
  return LResult;
}

}  // namespace Zarn
