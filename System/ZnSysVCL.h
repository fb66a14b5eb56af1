#pragma once
// The run-time facade: class-level string, number, file and date routines that every
// subsystem calls. Most of them forward to the run-time; what the facade decides itself is
// trimming before number conversion, the Internet date strings, the offset from UTC and
// date comparison.
//
// One class, TZnSys, stands for the whole facade on Linux; the names of the layered facade
// classes are aliases of it, so TZnSysWin32::StrToInt and TZnSysVCL::StrToInt are the same
// routine.

#include <bitset>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <type_traits>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// The OS time zone could not be read: "Failed attempting to retrieve time zone information.".
ZN_EXCEPTION_CLASS(EZnFailedToRetreiveTimeZoneInfo, EZnException);

/// The kind of a character in multibyte text; text here is always single-byte.
enum TMbcsByteType { mbSingleByte, mbLeadByte, mbTrailByte };

class TZnSys {
public:
  TZnSys() = delete;

  // -- Numbers: the text is trimmed first; decimal with an optional sign, or "$" and hex.

  /// Raises EConvertError for text that is not a number.
  static int32_t StrToInt(const std::string& AStr);
  /// ADefault for text that is not a number.
  static int32_t StrToInt(const std::string& AStr, int32_t ADefault);
  static int64_t StrToInt64(const std::string& AStr);
  static int64_t StrToInt64(const std::string& AStr, int64_t ADefault);
  /// The general floating-point text of AValue, not rounded to an integer.
  static std::string FloatToIntStr(double AValue);

  // -- Dates

  /// -1, 0 or 1: day numbers compared first, then the milliseconds of the day.
  static int32_t CompareDate(TDateTime ADateTime1, TDateTime ADateTime2);
  static TDateTime AddMSecToTime(TDateTime ADateTime, int32_t AMSec);
  /// "Sun, 06 Nov 1994 08:49:37 GMT"; ADateTime is taken as GMT.
  static std::string DateTimeGMTToHttpStr(TDateTime ADateTime);
  /// "Sun, 6 Nov 1994 08:49:37 +0100": local time with the zone's offset at that instant,
  /// or a GMT time marked "GMT" when AIsGMT.
  static std::string DateTimeToInternetStr(TDateTime ADateTime, bool AIsGMT = false);
  /// "GMT" when AOffset is 0 and AIsGMT; else "+hhmm" / "-hhmm" of the offset.
  static std::string DateTimeToGmtOffSetStr(TDateTime AOffset, bool AIsGMT);
  /// Local time minus UTC as a day fraction, now.
  static TDateTime OffsetFromUTC();

  // -- Strings (case-sensitive)

  /// Each old-to-new pair in order applied to the running result, all occurrences.
  /// ANewPatterns holds at least as many entries as AOldPatterns.
  static std::string StringReplace(const std::string& AStr, std::span<const std::string> AOldPatterns,
                                   std::span<const std::string> ANewPatterns);
  // Braced lists of patterns choose this form, not the one of single strings.
  static std::string StringReplace(const std::string& AStr, std::initializer_list<std::string> AOldPatterns,
                                   std::initializer_list<std::string> ANewPatterns) {
    return StringReplace(AStr, std::span<const std::string>(AOldPatterns.begin(), AOldPatterns.size()),
                         std::span<const std::string>(ANewPatterns.begin(), ANewPatterns.size()));
  }
  static std::string StringReplace(const std::string& AStr, const std::string& AOld, const std::string& ANew);
  static std::string ReplaceOnlyFirst(const std::string& AStr, const std::string& AOld, const std::string& ANew);

  // -- Multibyte text: the library's text is single-byte, so there are no lead bytes.

  static const std::bitset<256>& LeadBytes();
  static bool IsSingleByteType(const std::string& AStr, int32_t AIndex) {
    return ByteType(AStr, AIndex) == mbSingleByte;
  }
  /// AIndex is 1-based.
  static TMbcsByteType ByteType(const std::string& AStr, int32_t AIndex) {
    (void)AStr;
    (void)AIndex;
    return mbSingleByte;
  }

  // -- Forwards to the run-time, with its meaning.

  [[noreturn]] static void Abort() { Zarn::Abort(); }
  [[noreturn]] static void RaiseLastOSError() { Zarn::RaiseLastOSError(); }
  template <class... TArgs>
  static std::string Format(const std::string& AFormat, const TArgs&... AArgs) {
    return Zarn::Format(AFormat, AArgs...);
  }
  template <class T>
  static void FreeAndNil(T*& VObject) {
    T* LObject = VObject;
    VObject = nullptr;
    delete LObject;
  }

  static bool FileExists(const std::string& AFileName) { return Zarn::FileExists(AFileName); }
  static bool DirectoryExists(const std::string& ADirectory) { return Zarn::DirectoryExists(ADirectory); }
  static bool DeleteFile(const std::string& AFileName) { return Zarn::DeleteFile(AFileName); }
  static std::string IncludeTrailingPathDelimiter(const std::string& APath) {
    return Zarn::IncludeTrailingPathDelimiter(APath);
  }
  static std::string ExcludeTrailingPathDelimiter(const std::string& APath) {
    return Zarn::ExcludeTrailingPathDelimiter(APath);
  }
  static std::string ExtractFileName(const std::string& AFileName) { return Zarn::ExtractFileName(AFileName); }
  static std::string ExtractFileExt(const std::string& AFileName) { return Zarn::ExtractFileExt(AFileName); }
  static std::string ExtractFilePath(const std::string& AFileName) { return Zarn::ExtractFilePath(AFileName); }
  static std::string ChangeFileExt(const std::string& AFileName, const std::string& AExtension) {
    return Zarn::ChangeFileExt(AFileName, AExtension);
  }
  static TDateTime FileAge(const std::string& AFileName) { return Zarn::FileAge(AFileName); }
  static TDateTime FileDateToDateTime(int64_t AFileDate) { return Zarn::FileDateToDateTime(AFileDate); }

  /// Hex of AValue in its own width: IntToHex(int32_t(-1), 1) is FFFFFFFF.
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  static std::string IntToHex(T AValue, int ADigits) {
    return Zarn::IntToHex(static_cast<int64_t>(static_cast<std::make_unsigned_t<T>>(AValue)), ADigits);
  }
  static std::string IntToStr(int64_t AValue) { return Zarn::IntToStr(AValue); }
  static int LastDelimiter(const std::string& ADelimiters, const std::string& AText) {
    return Zarn::LastDelimiter(ADelimiters, AText);
  }
  static std::string Trim(const std::string& AText) { return Zarn::Trim(AText); }
  static std::string TrimLeft(const std::string& AText) { return Zarn::TrimLeft(AText); }
  static std::string TrimRight(const std::string& AText) { return Zarn::TrimRight(AText); }
  static std::string UpperCase(const std::string& AText) { return Zarn::UpperCase(AText); }
  static std::string LowerCase(const std::string& AText) { return Zarn::LowerCase(AText); }
  static bool SameText(const std::string& A, const std::string& B) { return Zarn::SameText(A, B); }
  static int CompareStr(const std::string& A, const std::string& B) { return Zarn::CompareStr(A, B); }

  static std::string DateTimeToStr(TDateTime ADateTime) { return Zarn::DateTimeToStr(ADateTime); }
  static TDateTime StrToDateTime(const std::string& AText) { return Zarn::StrToDateTime(AText); }
  static TDateTime Now() { return Zarn::Now(); }
  static std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime) {
    return Zarn::FormatDateTime(AFormat, ADateTime);
  }
  static int DayOfWeek(TDateTime ADateTime) { return Zarn::DayOfWeek(ADateTime); }
  static void DecodeDate(TDateTime ADateTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay) {
    Zarn::DecodeDate(ADateTime, VYear, VMonth, VDay);
  }
  static void DecodeTime(TDateTime ADateTime, uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, uint16_t& VMSec) {
    Zarn::DecodeTime(ADateTime, VHour, VMin, VSec, VMSec);
  }
  static TDateTime EncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay) {
    return Zarn::EncodeDate(AYear, AMonth, ADay);
  }
  static TDateTime EncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec) {
    return Zarn::EncodeTime(AHour, AMin, ASec, AMSec);
  }
  static bool IsLeapYear(uint16_t AYear) { return Zarn::IsLeapYear(AYear); }
  static int TwoDigitYearCenturyWindow() { return Zarn::TwoDigitYearCenturyWindow; }

  static bool CompareMem(const void* AP1, const void* AP2, size_t ALength) {
    return ALength == 0 || std::memcmp(AP1, AP2, ALength) == 0;
  }
  static std::string AnsiExtractQuotedStr(std::string& VText, char AQuote) {
    return Zarn::AnsiExtractQuotedStr(VText, AQuote);
  }
  /// Copies at most AMaxLen characters of ASource and a terminating NUL to ADest.
  static char* StrLCopy(char* ADest, const char* ASource, size_t AMaxLen);
  static std::string StrPas(const char* AStr) { return AStr ? std::string(AStr) : std::string(); }
  /// A copy of AStr on the heap, released with StrDispose; nullptr for nullptr.
  static char* StrNew(const char* AStr);
  static void StrDispose(char* AStr) { delete[] AStr; }
  static int AnsiCompareStr(const std::string& A, const std::string& B) { return Zarn::CompareStr(A, B); }
  static int AnsiCompareText(const std::string& A, const std::string& B) { return Zarn::CompareText(A, B); }
  static std::string AnsiLowerCase(const std::string& AText) { return Zarn::LowerCase(AText); }
  static std::string AnsiUpperCase(const std::string& AText) { return Zarn::UpperCase(AText); }
  static int AnsiPos(const std::string& ASubStr, const std::string& AText) { return Zarn::Pos(ASubStr, AText); }
};

using TZnSysBase = TZnSys;
using TZnSysVCL = TZnSys;
using TZnSysNativeVCL = TZnSys;
using TZnSysWin32 = TZnSys;

}  // namespace Zarn
