#pragma once
// The run-time basics every layer stands on: the exception root, always-on assertions,
// type-safe Format, number and string routines, file-name routines and TDateTime.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Zarn {

/// The unqualified, demangled name of a C++ type ("TZnTCPClient").
std::string TypeNameOf(const std::type_info& AType);

// ---------------------------------------------------------------------------------------
// Exceptions

/// Root of every exception the library raises; what() is the message.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const { return FMessage; }
  void SetMessage(const std::string& AValue) { FMessage = AValue; }
  /// The unqualified C++ class name of the dynamic type ("EZnSocketError").
  std::string ClassName() const;

private:
  std::string FMessage;
};

/// Declares an exception class that inherits its parent's constructors.
#define ZN_DECLARE_EXCEPTION(AName, AParent)  \
  class AName : public AParent {              \
  public:                                     \
    using AParent::AParent;                   \
  }

ZN_DECLARE_EXCEPTION(EConvertError, Exception);
ZN_DECLARE_EXCEPTION(EAssertionFailed, Exception);
ZN_DECLARE_EXCEPTION(EAbort, Exception);
/// A call of an operation that a class leaves abstract: "Abstract Error".
ZN_DECLARE_EXCEPTION(EAbstractError, Exception);
ZN_DECLARE_EXCEPTION(EListError, Exception);
ZN_DECLARE_EXCEPTION(EStringListError, Exception);
ZN_DECLARE_EXCEPTION(EStreamError, Exception);
ZN_DECLARE_EXCEPTION(EReadError, EStreamError);
ZN_DECLARE_EXCEPTION(EWriteError, EStreamError);
ZN_DECLARE_EXCEPTION(EFOpenError, EStreamError);
ZN_DECLARE_EXCEPTION(EFCreateError, EStreamError);

/// An operating-system failure; ErrorCode is the errno value.
class EOSError : public Exception {
public:
  EOSError(const std::string& AMessage, int AErrorCode) : Exception(AMessage), FErrorCode(AErrorCode) {}
  explicit EOSError(const std::string& AMessage) : Exception(AMessage) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode = 0;
};

/// Raises EOSError for the current errno.
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int AErrorCode);
/// The OS text of an errno value.
std::string SysErrorMessage(int AErrorCode);

/// Raises the silent EAbort.
[[noreturn]] void Abort();

[[noreturn]] void ZnAssertFailed(const char* AMessage, const char* AFile, int ALine);

/// Always-on consistency check: raises EAssertionFailed naming the file and line.
#define ZN_ASSERT(ACondition, AMessage)                                  \
  do {                                                                   \
    if (!(ACondition)) ::Zarn::ZnAssertFailed((AMessage), __FILE__, __LINE__); \
  } while (0)

// ---------------------------------------------------------------------------------------
// Format: the run-time's specifiers %d %u %x %X %s %g %f %e %n %m %p %c %%, each with
// optional index ("%1:s"), left justification, width and precision (also "*").
// Hexadecimal output is upper-case for %x as for %X.

/// One argument of Format; converts from the usual value types.
class TFormatArg {
public:
  enum class TKind { Int, UInt, Float, Str, Ptr };
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> && !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T AValue) : FKind(TKind::Int), FInt(AValue) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T AValue) : FKind(TKind::UInt), FUInt(AValue) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  TFormatArg(T AValue) : FKind(TKind::Int), FInt(static_cast<int64_t>(AValue)) {}
  TFormatArg(bool AValue) : FKind(TKind::Int), FInt(AValue ? 1 : 0) {}
  TFormatArg(double AValue) : FKind(TKind::Float), FFloat(AValue) {}
  TFormatArg(float AValue) : FKind(TKind::Float), FFloat(AValue) {}
  TFormatArg(long double AValue) : FKind(TKind::Float), FFloat(static_cast<double>(AValue)) {}
  TFormatArg(char AValue) : FKind(TKind::Str), FStr(1, AValue) {}
  TFormatArg(const char* AValue) : FKind(TKind::Str), FStr(AValue ? AValue : "") {}
  TFormatArg(const std::string& AValue) : FKind(TKind::Str), FStr(AValue) {}
  TFormatArg(std::string_view AValue) : FKind(TKind::Str), FStr(AValue) {}
  TFormatArg(const void* AValue) : FKind(TKind::Ptr), FUInt(reinterpret_cast<uintptr_t>(AValue)) {}

  TKind Kind() const { return FKind; }
  int64_t AsInt() const { return FKind == TKind::UInt ? static_cast<int64_t>(FUInt) : FInt; }
  uint64_t AsUInt() const { return FKind == TKind::Int ? static_cast<uint64_t>(FInt) : FUInt; }
  double AsFloat() const { return FFloat; }
  const std::string& AsStr() const { return FStr; }

private:
  TKind FKind;
  int64_t FInt = 0;
  uint64_t FUInt = 0;
  double FFloat = 0;
  std::string FStr;
};

/// Formats AArgs by AFormat; a specifier that does not fit its argument, or a missing
/// argument, raises EConvertError.
std::string FormatArgs(const std::string& AFormat, const std::vector<TFormatArg>& AArgs);

template <class... TArgs>
std::string Format(const std::string& AFormat, const TArgs&... AArgs) {
  return FormatArgs(AFormat, std::vector<TFormatArg>{TFormatArg(AArgs)...});
}

// ---------------------------------------------------------------------------------------
// Numbers and strings. Text is 8-bit; upper and lower case are ASCII only.

std::string IntToStr(int64_t AValue);
/// Upper-case hex of AValue with at least ADigits digits.
std::string IntToHex(int64_t AValue, int ADigits);
/// Decimal, or hex with a leading "$", "0x" or "0X"; surrounding blanks are not allowed.
/// Invalid text raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(const std::string& AText);
int64_t StrToInt64(const std::string& AText);
int32_t StrToIntDef(const std::string& AText, int32_t ADefault);
int64_t StrToInt64Def(const std::string& AText, int64_t ADefault);
bool TryStrToInt(const std::string& AText, int32_t& VValue);
bool TryStrToInt64(const std::string& AText, int64_t& VValue);
double StrToFloat(const std::string& AText);
bool TryStrToFloat(const std::string& AText, double& VValue);
/// General floating-point text with up to 15 significant digits ("1.5", "100", "1E20").
std::string FloatToStr(double AValue);

/// Removes characters up to the space (control characters and blanks) from the ends.
std::string Trim(const std::string& AText);
std::string TrimLeft(const std::string& AText);
std::string TrimRight(const std::string& AText);
/// Trim and TrimRight without a copy: views into AText.
std::string_view TrimView(std::string_view AText);
std::string_view TrimRightView(std::string_view AText);
std::string UpperCase(const std::string& AText);
std::string LowerCase(const std::string& AText);
bool SameText(const std::string& A, const std::string& B);
/// Case-sensitive ordinal compare: <0, 0 or >0.
int CompareStr(const std::string& A, const std::string& B);
/// ASCII case-insensitive compare: <0, 0 or >0.
int CompareText(const std::string& A, const std::string& B);
inline char UpCase(char C) { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }
inline char LoCase(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }

/// 1-based position of ASubStr in AText at or after AOffset (1-based); 0 = not found.
int Pos(const std::string& ASubStr, const std::string& AText, int AOffset = 1);
/// The substring of ACount characters from the 1-based AIndex, clipped to the text.
std::string Copy(const std::string& AText, int AIndex, int ACount = 0x7FFFFFFF);
/// 1-based position of the last character of AText that is one of ADelimiters; 0 = none.
int LastDelimiter(const std::string& ADelimiters, const std::string& AText);

enum TReplaceFlag { rfReplaceAll = 1, rfIgnoreCase = 2 };
std::string StringReplace(const std::string& AText, const std::string& AOld, const std::string& ANew,
                          int AFlags = rfReplaceAll);
/// A quoted string's content with doubled quotes made single; text not starting with
/// AQuote is returned unchanged.
std::string AnsiDequotedStr(const std::string& AText, char AQuote);
std::string AnsiQuotedStr(const std::string& AText, char AQuote);
/// Reads a quoted string from the start of VText, removing it from VText.
std::string AnsiExtractQuotedStr(std::string& VText, char AQuote);

// ---------------------------------------------------------------------------------------
// Files

constexpr char PathDelim = '/';
std::string IncludeTrailingPathDelimiter(const std::string& APath);
std::string ExcludeTrailingPathDelimiter(const std::string& APath);
std::string ExtractFileName(const std::string& AFileName);
std::string ExtractFilePath(const std::string& AFileName);  // with the trailing delimiter
std::string ExtractFileDir(const std::string& AFileName);   // without it
std::string ExtractFileExt(const std::string& AFileName);   // with the dot
std::string ChangeFileExt(const std::string& AFileName, const std::string& AExtension);
bool FileExists(const std::string& AFileName);
bool DirectoryExists(const std::string& ADirectory);
bool DeleteFile(const std::string& AFileName);
bool ForceDirectories(const std::string& ADirectory);
int64_t FileSizeByName(const std::string& AFileName);  // -1 when it cannot be read

// ---------------------------------------------------------------------------------------
// Date and time: TDateTime is days since 1899-12-30, the fraction the time of day.

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01

TDateTime EncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay);  // EConvertError when invalid
TDateTime EncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec);
bool TryEncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay, TDateTime& VDate);
bool TryEncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec, TDateTime& VTime);
void DecodeDate(TDateTime ADateTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay);
void DecodeTime(TDateTime ADateTime, uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, uint16_t& VMSec);
void DecodeDateTime(TDateTime ADateTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay,
                    uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, uint16_t& VMSec);
/// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(TDateTime ADateTime);
bool IsLeapYear(uint16_t AYear);
int DaysInAMonth(uint16_t AYear, uint16_t AMonth);
/// The local date and time.
TDateTime Now();
TDateTime Date();
TDateTime Time();
/// The current time in UTC.
TDateTime NowUTC();
TDateTime UnixToDateTime(int64_t AUnixTime);
int64_t DateTimeToUnix(TDateTime ADateTime);
/// Local time of a file's last change; -1 when the file cannot be read.
TDateTime FileAge(const std::string& AFileName);
/// A Unix time stamp (seconds since 1970, UTC) as local date-time.
TDateTime FileDateToDateTime(int64_t AFileDate);

/// The two-digit year window: years within 50 of the current year (the run-time's default).
extern int TwoDigitYearCenturyWindow;

/// Formats by the run-time's pattern letters: d dd ddd dddd m mm mmm mmmm yy yyyy h hh n nn
/// s ss z zzz am/pm ampm c t tt, "quoted" and 'quoted' literals, / and : as themselves.
/// Day and month names are English whatever the locale.
std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime);
/// "yyyy-mm-dd hh:nn:ss" (the time is left out when it is midnight).
std::string DateTimeToStr(TDateTime ADateTime);
/// Reads "yyyy-mm-dd", optionally followed by " hh:nn[:ss[.zzz]]"; EConvertError otherwise.
TDateTime StrToDateTime(const std::string& AText);

extern const char* const ShortDayNames[7];    // "Sun".."Sat"
extern const char* const LongDayNames[7];     // "Sunday".."Saturday"
extern const char* const ShortMonthNames[12];  // "Jan".."Dec"
extern const char* const LongMonthNames[12];   // "January".."December"

}  // namespace Zarn
