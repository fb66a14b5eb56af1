/*
 * Covers text formatting, number parsing, string and file-name helpers, file queries and date
 * arithmetic. FormatArgs does the work behind the error messages and the padded fields of dates,
 * so a change there shows up in both. The Try functions report bad input as false, and the
 * throwing and defaulting variants are built on them. A date-time is a double: whole days since
 * 1899-12-30 plus a fraction of a day. Decoding splits it into days and milliseconds before any
 * calendar arithmetic, and encoding adds the two parts up again.
 */
#include <Zarn/Rtl/SysUtils.h>

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <typeinfo>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// Exceptions

std::string Exception::ClassName() const { return TypeNameOf(typeid(*this)); }

// Demangles the type name and keeps what follows the last "::", so Zarn::EAbort gives "EAbort". If
// demangling fails, the raw name goes through the same cut.
std::string TypeNameOf(const std::type_info& AType) {
  const char* LMangled = AType.name();
  int LStatus = 0;
  // __cxa_demangle returns memory from malloc, so the owner has to release it with std::free and
  // not with delete.
  std::unique_ptr<char, void (*)(void*)> LName(abi::__cxa_demangle(LMangled, nullptr, nullptr, &LStatus),
                                               std::free);
  std::string LResult = (LStatus == 0 && LName) ? LName.get() : LMangled;
  size_t LPos = LResult.rfind("::");
  return LPos == std::string::npos ? LResult : LResult.substr(LPos + 2);
}

std::string SysErrorMessage(int AErrorCode) {
  char LBuffer[256];
  // GNU strerror_r returns the text, which may or may not be the buffer.
  const char* LText = strerror_r(AErrorCode, LBuffer, sizeof(LBuffer));
  return LText ? LText : "";
}

void RaiseLastOSError(int AErrorCode) {
  throw EOSError(Format("System Error.  Code: %d.\r\n%s", AErrorCode, SysErrorMessage(AErrorCode)),
                 AErrorCode);
}

// Call this straight after the failed call: any library call in between may change errno.
void RaiseLastOSError() { RaiseLastOSError(errno); }

void Abort() { throw EAbort("Operation aborted"); }

void ZnAssertFailed(const char* AMessage, const char* AFile, int ALine) {
  throw EAssertionFailed(Format("%s (%s, line %d)", AMessage ? AMessage : "Assertion failed", AFile, ALine));
}

// ---------------------------------------------------------------------------------------
// Format

namespace {

// The pattern used here is fixed and fits its one string argument, so reporting a bad format does
// not raise the same error again.
[[noreturn]] void FormatError(const std::string& AFormat) {
  throw EConvertError(Format("Format '%s' invalid or incompatible with argument", AFormat));
}

// Fills the buffer from its end backwards, since the lowest digit comes out first: 26 in base 16
// writes A, then 1 before it. The do-while makes zero come out as "0". ABase must lie between 2
// and 16; even 64 binary digits fit the 72 bytes.
std::string UIntToText(uint64_t AValue, unsigned ABase) {
  static const char kDigits[] = "0123456789ABCDEF";
  char LBuffer[72];
  char* LEnd = LBuffer + sizeof(LBuffer);
  char* LPos = LEnd;
  do {
    *--LPos = kDigits[AValue % ABase];
    AValue /= ABase;
  } while (AValue != 0);
  return std::string(LPos, LEnd);
}

// Pads digits to the precision with zeros, keeping a sign in front.
std::string ApplyIntPrecision(std::string ADigits, bool ANegative, int APrecision) {
  if (APrecision >= 0 && static_cast<int>(ADigits.size()) < APrecision) {
    ADigits.insert(0, static_cast<size_t>(APrecision) - ADigits.size(), '0');
  }
  // The sign goes on after the zeros and does not count towards the precision: -5 with precision 3
  // gives "-005".
  if (ANegative) ADigits.insert(0, 1, '-');
  return ADigits;
}

// Exponent as the run-time writes it: sign and at least three digits ("E+003").
std::string FixExponent(const std::string& AText, int AMinDigits, bool AKeepPlus) {
  // With three digits and the plus kept, "1.5E+03" becomes "1.5E+003"; with one digit and no plus
  // it becomes "1.5E3". Text without an exponent, such as "INF", comes back unchanged.
  size_t LPos = AText.find_first_of("eE");
  if (LPos == std::string::npos) return AText;
  std::string LMantissa = AText.substr(0, LPos);
  std::string LExp = AText.substr(LPos + 1);
  char LSign = '+';
  if (!LExp.empty() && (LExp[0] == '+' || LExp[0] == '-')) {
    LSign = LExp[0];
    LExp.erase(0, 1);
  }
  while (LExp.size() > 1 && LExp[0] == '0' && static_cast<int>(LExp.size()) > AMinDigits) LExp.erase(0, 1);
  while (static_cast<int>(LExp.size()) < AMinDigits) LExp.insert(0, 1, '0');
  std::string LResult = LMantissa + "E";
  if (LSign == '-' || AKeepPlus) LResult += LSign;
  return LResult + LExp;
}

// APrecision counts significant digits, and a value outside 1 to 18 means 15. %G picks plain or
// exponent form by magnitude: 1234.5 stays as it is, while 1e20 prints as "1E+20" and is then
// shortened to "1E20".
std::string GeneralFloat(double AValue, int APrecision) {
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue > 0 ? "INF" : "-INF";
  if (APrecision <= 0 || APrecision > 18) APrecision = 15;
  char LBuffer[64];
  std::snprintf(LBuffer, sizeof(LBuffer), "%.*G", APrecision, AValue);
  std::string LText = LBuffer;
  if (LText.find('E') != std::string::npos) {
    // Trim zeros of the mantissa as %G does not in exponent form on every libc.
    size_t LE = LText.find('E');
    std::string LMantissa = LText.substr(0, LE);
    if (LMantissa.find('.') != std::string::npos) {
      while (!LMantissa.empty() && LMantissa.back() == '0') LMantissa.pop_back();
      if (!LMantissa.empty() && LMantissa.back() == '.') LMantissa.pop_back();
    }
    LText = FixExponent(LMantissa + LText.substr(LE), 1, false);
  }
  return LText;
}

// Puts a comma after a digit when the number of integer digits still to come is a non-zero
// multiple of three: in 1234567.89 that is after the 1 (six left) and after the 4 (three left),
// giving 1,234,567.89.
std::string WithThousands(const std::string& AFixed) {
  // The sign is left out of the loop, otherwise -123 would become "-,123".
  size_t LStart = (!AFixed.empty() && AFixed[0] == '-') ? 1 : 0;
  size_t LDot = AFixed.find('.');
  size_t LIntEnd = LDot == std::string::npos ? AFixed.size() : LDot;
  std::string LResult = AFixed.substr(0, LStart);
  for (size_t I = LStart; I < LIntEnd; ++I) {
    LResult += AFixed[I];
    size_t LRemaining = LIntEnd - I - 1;
    if (LRemaining > 0 && LRemaining % 3 == 0) LResult += ',';
  }
  return LResult + AFixed.substr(LIntEnd);
}

}  // namespace

// Copies literal text and, at each %, parses [index:][-][width][.precision]type and renders one
// argument. A % at the end, an unknown type, an argument of the wrong kind or a missing argument
// throws EConvertError; surplus arguments are ignored.
std::string FormatArgs(const std::string& AFormat, const std::vector<TFormatArg>& AArgs) {
  std::string LResult;
  LResult.reserve(AFormat.size() + 16);
  size_t LArgIndex = 0;
  const size_t LLen = AFormat.size();
  size_t I = 0;
  while (I < LLen) {
    char C = AFormat[I];
    if (C != '%') {
      size_t LNext = AFormat.find('%', I);
      if (LNext == std::string::npos) LNext = LLen;
      LResult.append(AFormat, I, LNext - I);
      I = LNext;
      continue;
    }
    ++I;
    if (I >= LLen) FormatError(AFormat);
    if (AFormat[I] == '%') {
      LResult += '%';
      ++I;
      continue;
    }
    auto ReadNumber = [&](int& VValue) -> bool {
      if (I < LLen && AFormat[I] == '*') {
        ++I;
        if (LArgIndex >= AArgs.size()) FormatError(AFormat);
        const TFormatArg& LArg = AArgs[LArgIndex++];
        if (LArg.Kind() != TFormatArg::TKind::Int && LArg.Kind() != TFormatArg::TKind::UInt) FormatError(AFormat);
        VValue = static_cast<int>(LArg.AsInt());
        return true;
      }
      if (I >= LLen || !std::isdigit(static_cast<unsigned char>(AFormat[I]))) return false;
      VValue = 0;
      while (I < LLen && std::isdigit(static_cast<unsigned char>(AFormat[I]))) {
        VValue = VValue * 10 + (AFormat[I] - '0');
        ++I;
      }
      return true;
    };
    // [index:]
    size_t LSave = I;
    int LNumber = 0;
    // Digits are an index only if a colon follows, so the 5 of "%5d" is read here, rewound to
    // LSave and read again as the width. The digit test keeps '*' out: it would use up an argument
    // that the rewind does not give back.
    if (I < LLen && std::isdigit(static_cast<unsigned char>(AFormat[I])) && ReadNumber(LNumber) && I < LLen &&
        AFormat[I] == ':') {
      // Indexes count from 0, and later specifiers carry on from there: "%1:s %s" prints arguments
      // 1 and 2. An index past the end is caught when the argument is fetched.
      LArgIndex = static_cast<size_t>(LNumber);
      ++I;
    } else {
      I = LSave;
    }
    bool LLeft = false;
    if (I < LLen && AFormat[I] == '-') {
      LLeft = true;
      ++I;
    }
    int LWidth = -1;
    ReadNumber(LWidth);
    int LPrecision = -1;
    if (I < LLen && AFormat[I] == '.') {
      ++I;
      // A '.' without digits means precision 0, not the default: "%.f" turns 2.7 into "3".
      LPrecision = 0;
      ReadNumber(LPrecision);
    }
    if (I >= LLen) FormatError(AFormat);
    // Type letters work in either case, so "%x" and "%X" both print upper-case digits.
    char LType = static_cast<char>(std::tolower(static_cast<unsigned char>(AFormat[I])));
    ++I;
    if (LArgIndex >= AArgs.size()) FormatError(AFormat);
    const TFormatArg& LArg = AArgs[LArgIndex++];
    using K = TFormatArg::TKind;
    const bool LIsInt = LArg.Kind() == K::Int || LArg.Kind() == K::UInt;
    const bool LIsNumber = LIsInt || LArg.Kind() == K::Float;
    std::string LText;
    switch (LType) {
      case 'd': {
        if (!LIsInt) FormatError(AFormat);
        bool LNegative = LArg.Kind() == K::Int && LArg.AsInt() < 0;
        // Negating in unsigned arithmetic also works for the lowest signed value, whose positive
        // counterpart does not fit a signed integer.
        uint64_t LMagnitude = LNegative ? (0 - static_cast<uint64_t>(LArg.AsInt())) : LArg.AsUInt();
        LText = ApplyIntPrecision(UIntToText(LMagnitude, 10), LNegative, LPrecision);
        break;
      }
      case 'u': {
        if (!LIsInt) FormatError(AFormat);
        uint64_t LValue = LArg.AsUInt();
        // A negative that fits in 32 bits is shown as a 32-bit pattern, so -1 prints 4294967295
        // and not the 20-digit 64-bit number. Values below INT32_MIN keep all 64 bits.
        if (LArg.Kind() == K::Int && LArg.AsInt() < 0 && LArg.AsInt() >= INT32_MIN) LValue &= 0xFFFFFFFFu;
        LText = ApplyIntPrecision(UIntToText(LValue, 10), false, LPrecision);
        break;
      }
      case 'x': {
        if (!LIsInt && LArg.Kind() != K::Ptr) FormatError(AFormat);
        uint64_t LValue = LArg.AsUInt();
        // Same reduction to 32 bits as for 'u': -1 prints FFFFFFFF.
        if (LArg.Kind() == K::Int && LArg.AsInt() < 0 && LArg.AsInt() >= INT32_MIN) LValue &= 0xFFFFFFFFu;
        LText = ApplyIntPrecision(UIntToText(LValue, 16), false, LPrecision);
        break;
      }
      case 'p': {
        if (LArg.Kind() != K::Ptr && !LIsInt) FormatError(AFormat);
        // Padded to 16 digits whatever precision the format asks for, which keeps pointers the
        // same width.
        LText = ApplyIntPrecision(UIntToText(LArg.AsUInt(), 16), false, 16);
        break;
      }
      case 's': {
        if (LArg.Kind() != K::Str) FormatError(AFormat);
        LText = LArg.AsStr();
        // For text the precision is a maximum length in bytes: "%.3s" of "hello" gives "hel".
        if (LPrecision >= 0 && static_cast<int>(LText.size()) > LPrecision) LText.resize(static_cast<size_t>(LPrecision));
        break;
      }
      case 'c': {
        if (LArg.Kind() == K::Str) {
          // substr accepts position 0 of an empty string, so empty text prints nothing here and
          // raises no error.
          LText = LArg.AsStr().substr(0, 1);
        } else if (LIsInt) {
          LText = std::string(1, static_cast<char>(LArg.AsInt()));
        } else {
          FormatError(AFormat);
        }
        break;
      }
      case 'f':
      case 'n':
      case 'm':
      case 'e':
      case 'g': {
        if (!LIsNumber) FormatError(AFormat);
        double LValue = LArg.Kind() == K::Float ? LArg.AsFloat()
                        : LArg.Kind() == K::Int ? static_cast<double>(LArg.AsInt())
                                                : static_cast<double>(LArg.AsUInt());
        // In fixed form the largest double has 309 digits before the point, so a buffer sized for
        // everyday numbers would not do.
        char LBuffer[512];
        if (LType == 'g') {
          LText = GeneralFloat(LValue, LPrecision);
        } else if (LType == 'e') {
          // The precision counts all significant digits, hence one less after the point: "%.3e" of
          // 1234.5 asks printf for two decimals, gets "1.23E+03" and ends as "1.23E+003".
          int LDigits = LPrecision < 0 ? 15 : (LPrecision == 0 ? 1 : LPrecision);
          std::snprintf(LBuffer, sizeof(LBuffer), "%.*E", LDigits - 1, LValue);
          LText = FixExponent(LBuffer, 3, true);
        } else {
          int LDigits = LPrecision < 0 ? 2 : LPrecision;
          std::snprintf(LBuffer, sizeof(LBuffer), "%.*f", LDigits, LValue);
          LText = LBuffer;
          // 'n' and 'm' give the same text here: fixed form, two decimals by default, with
          // thousands separators.
          if (LType != 'f') LText = WithThousands(LText);
        }
        break;
      }
      default:
        FormatError(AFormat);
    }
    // The width is a minimum: "%5d" of 42 gets three spaces in front, "%-5d" three behind, and
    // longer text is not cut.
    if (LWidth > 0 && static_cast<int>(LText.size()) < LWidth) {
      size_t LPad = static_cast<size_t>(LWidth) - LText.size();
      if (LLeft) {
        LText.append(LPad, ' ');
      } else {
        LText.insert(0, LPad, ' ');
      }
    }
    LResult += LText;
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Numbers and strings

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

// The value is shown as an unsigned 64-bit pattern, so -1 gives sixteen F's whatever ADigits says.
// ADigits is a minimum: 10 with four digits gives "000A".
std::string IntToHex(int64_t AValue, int ADigits) {
  std::string LText = UIntToText(static_cast<uint64_t>(AValue), 16);
  if (static_cast<int>(LText.size()) < ADigits) LText.insert(0, static_cast<size_t>(ADigits) - LText.size(), '0');
  return LText;
}

// Accepts leading spaces and tabs, one sign, then decimal digits or hex after "$" or "0x". A
// prefix without digits, or any other character up to the end, trailing blanks included, gives
// false. VValue is written on success and otherwise left alone.
bool TryStrToInt64(const std::string& AText, int64_t& VValue) {
  size_t I = 0;
  const size_t LLen = AText.size();
  while (I < LLen && (AText[I] == ' ' || AText[I] == '\t')) ++I;
  bool LNegative = false;
  if (I < LLen && (AText[I] == '+' || AText[I] == '-')) {
    LNegative = AText[I] == '-';
    ++I;
  }
  unsigned LBase = 10;
  if (I < LLen && AText[I] == '$') {
    LBase = 16;
    ++I;
  } else if (I + 1 < LLen && AText[I] == '0' && (AText[I + 1] == 'x' || AText[I + 1] == 'X')) {
    LBase = 16;
    I += 2;
  }
  if (I >= LLen) return false;
  uint64_t LValue = 0;
  // The negative range reaches one further than the positive one, so -9223372036854775808 is
  // accepted while the same digits without the sign are not.
  const uint64_t LLimit = LNegative ? (uint64_t(INT64_MAX) + 1) : uint64_t(INT64_MAX);
  for (; I < LLen; ++I) {
    char C = AText[I];
    unsigned LDigit;
    if (C >= '0' && C <= '9') {
      LDigit = static_cast<unsigned>(C - '0');
    } else if (LBase == 16 && C >= 'a' && C <= 'f') {
      LDigit = static_cast<unsigned>(C - 'a' + 10);
    } else if (LBase == 16 && C >= 'A' && C <= 'F') {
      LDigit = static_cast<unsigned>(C - 'A' + 10);
    } else {
      return false;
    }
    if (LBase == 16) {
      // Hex text may give the whole 64-bit pattern ("$FFFFFFFFFFFFFFFF" is -1).
      if (LValue > (UINT64_MAX >> 4)) return false;
      LValue = (LValue << 4) | LDigit;
    } else {
      // Tested before multiplying, so the sum cannot pass the limit. For the limit
      // 9223372036854775807, the prefix 922337203685477580 may be followed by 7, since (limit - 7)
      // / 10 equals it, but not by 8, where the quotient is one lower.
      if (LValue > (LLimit - LDigit) / 10) return false;
      LValue = LValue * 10 + LDigit;
    }
  }
  // The subtraction is unsigned, so a magnitude of 2^63 becomes INT64_MIN without signed overflow.
  VValue = LNegative ? static_cast<int64_t>(0 - LValue) : static_cast<int64_t>(LValue);
  return true;
}

bool TryStrToInt(const std::string& AText, int32_t& VValue) {
  // One to nine decimal digits, the common case (reply codes, ports, counts), read directly.
  if (!AText.empty() && AText.size() <= 9) {
    int32_t LDigits = 0;
    size_t I = 0;
    // Nine digits reach 999999999 at most, which is below INT32_MAX, so this loop needs no
    // overflow test.
    for (; I < AText.size() && AText[I] >= '0' && AText[I] <= '9'; ++I) LDigits = LDigits * 10 + (AText[I] - '0');
    // A sign, a blank or a hex prefix stops the loop early; such text goes on to the 64-bit parser
    // below.
    if (I == AText.size()) {
      VValue = LDigits;
      return true;
    }
  }
  int64_t LValue;
  if (!TryStrToInt64(AText, LValue)) return false;
  // The text has parsed by now, so one of these characters can be there only as a hex prefix.
  bool LHex = AText.find_first_of("$xX") != std::string::npos;
  // Hex text may give the whole 32-bit pattern: "$FFFFFFFF" is 4294967295 as a 64-bit value and
  // becomes -1. The decimal text "4294967295" is refused by the range test that follows.
  if (LHex && LValue >= 0 && LValue <= 0xFFFFFFFFLL) {
    VValue = static_cast<int32_t>(static_cast<uint32_t>(LValue));
    return true;
  }
  if (LValue < INT32_MIN || LValue > INT32_MAX) return false;
  VValue = static_cast<int32_t>(LValue);
  return true;
}

int32_t StrToInt(const std::string& AText) {
  int32_t LValue;
  if (!TryStrToInt(AText, LValue)) throw EConvertError(Format("'%s' is not a valid integer value", AText));
  return LValue;
}

int64_t StrToInt64(const std::string& AText) {
  int64_t LValue;
  if (!TryStrToInt64(AText, LValue)) throw EConvertError(Format("'%s' is not a valid integer value", AText));
  return LValue;
}

// ADefault stands in for a number out of range as well as for malformed text.
int32_t StrToIntDef(const std::string& AText, int32_t ADefault) {
  int32_t LValue;
  return TryStrToInt(AText, LValue) ? LValue : ADefault;
}

int64_t StrToInt64Def(const std::string& AText, int64_t ADefault) {
  int64_t LValue;
  return TryStrToInt64(AText, LValue) ? LValue : ADefault;
}

bool TryStrToFloat(const std::string& AText, double& VValue) {
  std::string LText = Trim(AText);
  if (LText.empty()) return false;
  const char* LStart = LText.c_str();
  char* LEnd = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a value left by an
  // earlier call would look like a failure.
  errno = 0;
  double LValue = std::strtod(LStart, &LEnd);
  // All of the trimmed text must be used up, so "1.5x" fails, and "1E999" fails on its range.
  // strtod takes the decimal point from the current C locale.
  if (LEnd != LStart + LText.size() || errno == ERANGE) return false;
  VValue = LValue;
  return true;
}

double StrToFloat(const std::string& AText) {
  double LValue;
  if (!TryStrToFloat(AText, LValue)) throw EConvertError(Format("'%s' is not a valid floating point value", AText));
  return LValue;
}

// Fifteen significant digits keep 0.1 as "0.1", but a double may need up to 17 to read back as
// exactly the same value.
std::string FloatToStr(double AValue) { return GeneralFloat(AValue, 15); }

// The result points into AText's storage and must not outlive it. Each byte up to the space
// character is trimmed, so tabs, line ends and other control characters go too. The unsigned cast
// keeps bytes from 128 up, which could otherwise be negative and count as blanks.
std::string_view TrimView(std::string_view AText) {
  size_t LStart = 0, LEnd = AText.size();
  while (LStart < LEnd && static_cast<unsigned char>(AText[LStart]) <= ' ') ++LStart;
  while (LEnd > LStart && static_cast<unsigned char>(AText[LEnd - 1]) <= ' ') --LEnd;
  return AText.substr(LStart, LEnd - LStart);
}

std::string_view TrimRightView(std::string_view AText) {
  size_t LEnd = AText.size();
  while (LEnd > 0 && static_cast<unsigned char>(AText[LEnd - 1]) <= ' ') --LEnd;
  return AText.substr(0, LEnd);
}

std::string Trim(const std::string& AText) { return std::string(TrimView(AText)); }

std::string TrimLeft(const std::string& AText) {
  size_t LStart = 0;
  while (LStart < AText.size() && static_cast<unsigned char>(AText[LStart]) <= ' ') ++LStart;
  return AText.substr(LStart);
}

std::string TrimRight(const std::string& AText) { return std::string(TrimRightView(AText)); }

// Converts byte by byte and keeps the length; StringReplace relies on that when it uses positions
// found in the converted copy on the original text.
std::string UpperCase(const std::string& AText) {
  std::string LResult = AText;
  for (char& C : LResult) C = UpCase(C);
  return LResult;
}

std::string LowerCase(const std::string& AText) {
  std::string LResult = AText;
  for (char& C : LResult) C = LoCase(C);
  return LResult;
}

// Compares upper-cased bytes as unsigned values, and the first difference decides. If one text is
// the start of the other, the shorter sorts first: "AB" comes before "abc".
int CompareText(const std::string& A, const std::string& B) {
  size_t LLen = std::min(A.size(), B.size());
  for (size_t I = 0; I < LLen; ++I) {
    unsigned char CA = static_cast<unsigned char>(UpCase(A[I]));
    unsigned char CB = static_cast<unsigned char>(UpCase(B[I]));
    if (CA != CB) return CA < CB ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

bool SameText(const std::string& A, const std::string& B) {
  return A.size() == B.size() && CompareText(A, B) == 0;
}

int CompareStr(const std::string& A, const std::string& B) {
  int LResult = A.compare(B);
  // std::string::compare promises just the sign of its result, so it is reduced to -1, 0 or 1.
  return LResult < 0 ? -1 : (LResult > 0 ? 1 : 0);
}

// Positions count from 1 and 0 means not found: searching "abcb" for "b" from offset 3 starts at
// index 2, finds index 3 and returns 4. An empty substring or an offset outside the text also
// gives 0.
int Pos(const std::string& ASubStr, const std::string& AText, int AOffset) {
  if (ASubStr.empty() || AOffset < 1 || static_cast<size_t>(AOffset) > AText.size()) return 0;
  size_t LPos = AText.find(ASubStr, static_cast<size_t>(AOffset - 1));
  return LPos == std::string::npos ? 0 : static_cast<int>(LPos) + 1;
}

std::string Copy(const std::string& AText, int AIndex, int ACount) {
  // Raising the index to 1 does not shorten ACount. A count that runs past the end is clipped by
  // substr: "hello" from 4 with count 10 gives "lo".
  if (AIndex < 1) AIndex = 1;
  if (ACount <= 0 || static_cast<size_t>(AIndex) > AText.size()) return std::string();
  return AText.substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount));
}

// ADelimiters is a set of single characters, not a substring. The result counts from 1, and 0
// means that none of them occurs.
int LastDelimiter(const std::string& ADelimiters, const std::string& AText) {
  size_t LPos = AText.find_last_of(ADelimiters);
  return LPos == std::string::npos ? 0 : static_cast<int>(LPos) + 1;
}

std::string StringReplace(const std::string& AText, const std::string& AOld, const std::string& ANew, int AFlags) {
  // An empty pattern would match without moving LStart, and with rfReplaceAll the loop would not
  // end.
  if (AOld.empty()) return AText;
  std::string LResult;
  const bool LIgnoreCase = (AFlags & rfIgnoreCase) != 0;
  const std::string LSearchIn = LIgnoreCase ? UpperCase(AText) : AText;
  const std::string LPattern = LIgnoreCase ? UpperCase(AOld) : AOld;
  size_t LStart = 0;
  while (true) {
    size_t LPos = LSearchIn.find(LPattern, LStart);
    if (LPos == std::string::npos) break;
    // The search runs on the upper-cased copy, but the text is taken from AText, so the parts
    // between matches keep their case.
    LResult.append(AText, LStart, LPos - LStart);
    LResult += ANew;
    // Goes on behind the match in the source, so inserted text is not searched again: replacing
    // "a" by "aa" comes to an end.
    LStart = LPos + AOld.size();
    if (!(AFlags & rfReplaceAll)) break;
  }
  LResult.append(AText, LStart, std::string::npos);
  return LResult;
}

// Quotes inside the text are doubled, which AnsiExtractQuotedStr undoes: it's in single quotes
// becomes 'it''s'.
std::string AnsiQuotedStr(const std::string& AText, char AQuote) {
  std::string LResult(1, AQuote);
  for (char C : AText) {
    LResult += C;
    if (C == AQuote) LResult += C;
  }
  LResult += AQuote;
  return LResult;
}

// Takes a quoted string off the front of VText and returns its content, leaving in VText what
// follows the closing quote. If VText does not start with the quote, the result is empty and VText
// stays as it was. Without a closing quote everything is taken.
std::string AnsiExtractQuotedStr(std::string& VText, char AQuote) {
  if (VText.empty() || VText[0] != AQuote) return std::string();
  std::string LResult;
  size_t I = 1;
  while (I < VText.size()) {
    if (VText[I] == AQuote) {
      // Two quotes in a row stand for one in the content: from 'a''b',c the result is a'b and ",c"
      // stays in VText.
      if (I + 1 < VText.size() && VText[I + 1] == AQuote) {
        LResult += AQuote;
        I += 2;
        continue;
      }
      ++I;
      break;
    }
    LResult += VText[I++];
  }
  VText.erase(0, I);
  return LResult;
}

std::string AnsiDequotedStr(const std::string& AText, char AQuote) {
  if (AText.empty() || AText[0] != AQuote) return AText;
  std::string LRest = AText;
  std::string LResult = AnsiExtractQuotedStr(LRest, AQuote);
  // Anything left behind the closing quote means AText is not one quoted string as a whole, so it
  // is returned unchanged.
  return LRest.empty() ? LResult : AText;
}

// ---------------------------------------------------------------------------------------
// Files

std::string IncludeTrailingPathDelimiter(const std::string& APath) {
  return (!APath.empty() && APath.back() == PathDelim) ? APath : APath + PathDelim;
}

std::string ExcludeTrailingPathDelimiter(const std::string& APath) {
  return (!APath.empty() && APath.back() == PathDelim) ? APath.substr(0, APath.size() - 1) : APath;
}

std::string ExtractFileName(const std::string& AFileName) {
  size_t LPos = AFileName.rfind(PathDelim);
  return LPos == std::string::npos ? AFileName : AFileName.substr(LPos + 1);
}

// Keeps the trailing delimiter, so path plus file name gives the original text again;
// ExtractFileDir drops it.
std::string ExtractFilePath(const std::string& AFileName) {
  size_t LPos = AFileName.rfind(PathDelim);
  return LPos == std::string::npos ? std::string() : AFileName.substr(0, LPos + 1);
}

std::string ExtractFileDir(const std::string& AFileName) {
  size_t LPos = AFileName.rfind(PathDelim);
  if (LPos == std::string::npos) return std::string();
  // For a file directly under the root, cutting the delimiter would leave an empty path.
  return LPos == 0 ? std::string("/") : AFileName.substr(0, LPos);
}

std::string ExtractFileExt(const std::string& AFileName) {
  // Whichever of dot and slash comes last decides, so a dot in a directory name is no extension:
  // "a.b/c" gives nothing, "a.tar.gz" gives ".gz".
  size_t LPos = AFileName.find_last_of("./");
  return (LPos == std::string::npos || AFileName[LPos] != '.') ? std::string() : AFileName.substr(LPos);
}

// AExtension brings its own dot: "a.txt" with ".bak" becomes "a.bak". A name without an extension
// gets it appended.
std::string ChangeFileExt(const std::string& AFileName, const std::string& AExtension) {
  size_t LPos = AFileName.find_last_of("./");
  if (LPos == std::string::npos || AFileName[LPos] != '.') return AFileName + AExtension;
  return AFileName.substr(0, LPos) + AExtension;
}

bool FileExists(const std::string& AFileName) {
  struct stat LStat;
  // stat follows symbolic links, so a link to a missing target counts as absent. Whatever is not a
  // directory counts as a file, devices and sockets included.
  return ::stat(AFileName.c_str(), &LStat) == 0 && !S_ISDIR(LStat.st_mode);
}

bool DirectoryExists(const std::string& ADirectory) {
  struct stat LStat;
  return ::stat(ADirectory.c_str(), &LStat) == 0 && S_ISDIR(LStat.st_mode);
}

bool DeleteFile(const std::string& AFileName) { return ::unlink(AFileName.c_str()) == 0; }

bool ForceDirectories(const std::string& ADirectory) {
  std::error_code LError;
  // The error code overload reports failures without a filesystem exception. LError is not looked
  // at: the check below decides, so a directory that was already there counts as success.
  std::filesystem::create_directories(ADirectory, LError);
  return DirectoryExists(ADirectory);
}

// Returns -1 when stat fails, which keeps a missing file apart from an empty one with size 0.
int64_t FileSizeByName(const std::string& AFileName) {
  struct stat LStat;
  if (::stat(AFileName.c_str(), &LStat) != 0) return -1;
  return static_cast<int64_t>(LStat.st_size);
}

// ---------------------------------------------------------------------------------------
// Date and time

const char* const ShortDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Day names start with Sunday and are indexed by DayOfWeek minus 1.
const char* const LongDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const ShortMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const LongMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};

int TwoDigitYearCenturyWindow = 50;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t AYear, unsigned AMonth, unsigned ADay) {
  // January and February count as the last months of the year before. The leap day then falls at
  // the very end of a year and shifts no month behind it.
  AYear -= AMonth <= 2;
  // Rounds down for negative years as well, so that the year within the 400-year era stays between
  // 0 and 399.
  const int64_t LEra = (AYear >= 0 ? AYear : AYear - 399) / 400;
  const unsigned LYoe = static_cast<unsigned>(AYear - LEra * 400);
  // Months count from March as 0, and (153 * m + 2) / 5 is the number of days before month m: 31
  // for April (m = 1), 61 for May (m = 2). The -3 wraps in unsigned arithmetic, and the sum wraps
  // back.
  const unsigned LDoy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const unsigned LDoe = LYoe * 365 + LYoe / 4 - LYoe / 100 + LDoy;
  // An era has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01. For that date
  // the year is 1969, so era 4 gives 584388 and the day within it is 135080; together they make
  // 719468, and the result is 0.
  return LEra * 146097 + static_cast<int64_t>(LDoe) - 719468;
}

// The inverse of DaysFromCivil, with the same eras and the same years starting in March; the
// constants of both must be changed together.
void CivilFromDays(int64_t ADays, int64_t& VYear, unsigned& VMonth, unsigned& VDay) {
  ADays += 719468;
  const int64_t LEra = (ADays >= 0 ? ADays : ADays - 146096) / 146097;
  const unsigned LDoe = static_cast<unsigned>(ADays - LEra * 146097);
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999, which still gives year 399 and not 400.
  const unsigned LYoe = (LDoe - LDoe / 1460 + LDoe / 36524 - LDoe / 146096) / 365;
  const unsigned LDoy = LDoe - (365 * LYoe + LYoe / 4 - LYoe / 100);
  // Turns the day of the year back into a month: day 31 gives 157 / 153 = 1, which is April, and
  // the next line makes it the 1st.
  const unsigned LMp = (5 * LDoy + 2) / 153;
  VDay = LDoy - (153 * LMp + 2) / 5 + 1;
  VMonth = LMp < 10 ? LMp + 3 : LMp - 9;
  VYear = static_cast<int64_t>(LYoe) + LEra * 400 + (VMonth <= 2);
}

constexpr int64_t kDateTimeEpochDays = -25569;  // 1899-12-30, day 0 of TDateTime, in days since 1970-01-01

// Splits a TDateTime into whole days since 1899-12-30 and milliseconds of the day, rounded
// to the millisecond as the run-time does.
void SplitDateTime(TDateTime ADateTime, int64_t& VDays, int64_t& VMSec) {
  // Truncates towards zero and takes the fraction as positive, because the time of day runs
  // forwards before day 0 too: -1.25 is day -1 at 06:00.
  double LWhole = std::trunc(ADateTime);
  double LFrac = std::fabs(ADateTime - LWhole);
  VDays = static_cast<int64_t>(LWhole);
  VMSec = std::llround(LFrac * MSecsPerDay);
  // Rounding can reach a full day: 0.9999999999 gives 86400000 milliseconds, which must become day
  // 1 at 00:00, since hour 24 does not exist.
  if (VMSec >= static_cast<int64_t>(MSecsPerDay)) {
    VMSec -= static_cast<int64_t>(MSecsPerDay);
    VDays += ADateTime >= 0 ? 1 : -1;
  }
}

// Breaks the seconds into calendar fields, local or UTC, and puts them together as a day number
// plus a fraction: 06:00:00 adds 21600 / 86400 = 0.25. Nanoseconds are cut to whole milliseconds,
// not rounded.
TDateTime FromTimeSpec(const timespec& ATime, bool ALocal) {
  struct tm LTm;
  time_t LSeconds = ATime.tv_sec;
  if (ALocal) {
    localtime_r(&LSeconds, &LTm);
  } else {
    gmtime_r(&LSeconds, &LTm);
  }
  TDateTime LDate = EncodeDate(static_cast<uint16_t>(LTm.tm_year + 1900), static_cast<uint16_t>(LTm.tm_mon + 1),
                               static_cast<uint16_t>(LTm.tm_mday));
  return LDate + (LTm.tm_hour * 3600.0 + LTm.tm_min * 60.0 + LTm.tm_sec) / SecsPerDay +
         static_cast<double>(ATime.tv_nsec / 1000000) / MSecsPerDay;
}

}  // namespace

// Century years are leap years only when 400 divides them: 2000 is one, 1900 is not.
bool IsLeapYear(uint16_t AYear) { return (AYear % 4 == 0) && ((AYear % 100 != 0) || (AYear % 400 == 0)); }

int DaysInAMonth(uint16_t AYear, uint16_t AMonth) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Returns 0 for a bad month, before the table is indexed with it.
  if (AMonth < 1 || AMonth > 12) return 0;
  return (AMonth == 2 && IsLeapYear(AYear)) ? 29 : kDays[AMonth - 1];
}

bool TryEncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay, TDateTime& VDate) {
  // The month is tested ahead of the day, whose upper bound depends on it. VDate is not touched
  // when the test fails.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > DaysInAMonth(AYear, AMonth)) {
    return false;
  }
  // The epoch constant is negative, so subtracting it adds 25569: 1970-01-01 is day 0 from
  // DaysFromCivil and becomes 25569.
  VDate = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) - kDateTimeEpochDays);
  return true;
}

TDateTime EncodeDate(uint16_t AYear, uint16_t AMonth, uint16_t ADay) {
  TDateTime LResult;
  if (!TryEncodeDate(AYear, AMonth, ADay, LResult)) throw EConvertError("Invalid argument to date encode");
  return LResult;
}

bool TryEncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec, TDateTime& VTime) {
  // Second 60 is refused, so a leap second cannot be encoded.
  if (AHour >= 24 || AMin >= 60 || ASec >= 60 || AMSec >= 1000) return false;
  // Adds up in milliseconds and divides once: 18:00 is 64800000 / 86400000 = 0.75.
  VTime = (AHour * 3600000.0 + AMin * 60000.0 + ASec * 1000.0 + AMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeTime(uint16_t AHour, uint16_t AMin, uint16_t ASec, uint16_t AMSec) {
  TDateTime LResult;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, LResult)) throw EConvertError("Invalid argument to time encode");
  return LResult;
}

void DecodeDateTime(TDateTime ADateTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay, uint16_t& VHour,
                    uint16_t& VMin, uint16_t& VSec, uint16_t& VMSec) {
  int64_t LDays, LMSec;
  // Date and time come from one split, so a time that rounds up to midnight also moves the date
  // on.
  SplitDateTime(ADateTime, LDays, LMSec);
  int64_t LYear;
  unsigned LMonth, LDay;
  // Shifts the day number to the 1970 base: 25569.5 has day 25569, which becomes 0 and so
  // 1970-01-01, with 12:00 from the fraction.
  CivilFromDays(LDays + kDateTimeEpochDays, LYear, LMonth, LDay);
  VYear = static_cast<uint16_t>(LYear);
  VMonth = static_cast<uint16_t>(LMonth);
  VDay = static_cast<uint16_t>(LDay);
  VHour = static_cast<uint16_t>(LMSec / 3600000);
  VMin = static_cast<uint16_t>(LMSec / 60000 % 60);
  VSec = static_cast<uint16_t>(LMSec / 1000 % 60);
  VMSec = static_cast<uint16_t>(LMSec % 1000);
}

// Goes through the full decoding and drops the time, so that the date agrees with DecodeTime near
// midnight.
void DecodeDate(TDateTime ADateTime, uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay) {
  uint16_t H, M, S, MS;
  DecodeDateTime(ADateTime, VYear, VMonth, VDay, H, M, S, MS);
}

void DecodeTime(TDateTime ADateTime, uint16_t& VHour, uint16_t& VMin, uint16_t& VSec, uint16_t& VMSec) {
  uint16_t Y, Mo, D;
  DecodeDateTime(ADateTime, Y, Mo, D, VHour, VMin, VSec, VMSec);
}

// Returns 1 for Sunday up to 7 for Saturday: day 0 gives (0 + 6) % 7 + 1 = 7.
int DayOfWeek(TDateTime ADateTime) {
  int64_t LDays, LMSec;
  SplitDateTime(ADateTime, LDays, LMSec);
  // 1899-12-30 was a Saturday (7).
  int64_t LIndex = (LDays + 6) % 7;
  // In C++ the remainder takes the sign of the dividend, so early dates need the correction: day
  // -8 gives -2, then 5, and the result is 6, a Friday.
  if (LIndex < 0) LIndex += 7;
  return static_cast<int>(LIndex) + 1;
}

TDateTime Now() {
  timespec LNow;
  // CLOCK_REALTIME follows changes made to the system clock, so the difference of two results need
  // not be the time that has passed.
  clock_gettime(CLOCK_REALTIME, &LNow);
  return FromTimeSpec(LNow, true);
}

TDateTime NowUTC() {
  timespec LNow;
  clock_gettime(CLOCK_REALTIME, &LNow);
  return FromTimeSpec(LNow, false);
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime Time() {
  // Reads the clock once: with two readings, midnight could fall between the value and its whole
  // part.
  TDateTime LNow = Now();
  return LNow - std::trunc(LNow);
}

// Plain arithmetic without a time zone, so the result is in UTC; FileDateToDateTime takes the same
// kind of seconds and gives local time.
TDateTime UnixToDateTime(int64_t AUnixTime) { return UnixDateDelta + static_cast<double>(AUnixTime) / SecsPerDay; }

int64_t DateTimeToUnix(TDateTime ADateTime) {
  // A second is seldom exact as a fraction of a day, and truncating could lose one, hence the
  // rounding.
  return static_cast<int64_t>(std::llround((ADateTime - UnixDateDelta) * SecsPerDay));
}

TDateTime FileDateToDateTime(int64_t AFileDate) {
  timespec LTime{static_cast<time_t>(AFileDate), 0};
  return FromTimeSpec(LTime, true);
}

TDateTime FileAge(const std::string& AFileName) {
  struct stat LStat;
  // -1 is also a valid date-time, the day before 1899-12-30, so callers must test for it before
  // they use the result as a date.
  if (::stat(AFileName.c_str(), &LStat) != 0) return -1;
  return FromTimeSpec(LStat.st_mtim, true);
}

// Walks the pattern in runs of the same letter, ignoring case; the length of the run picks the
// form, such as "d" for 5, "dd" for 05 and "ddd" for a short day name. Characters without a
// meaning are copied.
std::string FormatDateTime(const std::string& AFormat, TDateTime ADateTime) {
  uint16_t Y, Mo, D, H, Mi, S, MS;
  DecodeDateTime(ADateTime, Y, Mo, D, H, Mi, S, MS);
  std::string LResult;
  const size_t LLen = AFormat.size();
  bool LAfterHour = false;
  // A pattern with an am/pm marker shows the hour on a 12-hour clock.
  std::string LUpper = UpperCase(AFormat);
  bool LTwelve = LUpper.find("AM/PM") != std::string::npos || LUpper.find("A/P") != std::string::npos ||
                 LUpper.find("AMPM") != std::string::npos;
  auto Two = [](int AValue) { return Format("%.2d", AValue); };
  size_t I = 0;
  while (I < LLen) {
    char C = AFormat[I];
    char L = LoCase(C);
    size_t LRun = 1;
    while (I + LRun < LLen && LoCase(AFormat[I + LRun]) == L) ++LRun;
    switch (L) {
      case '"':
      case '\'': {
        size_t LEnd = AFormat.find(C, I + 1);
        // Without a closing quote the rest of the pattern is literal text. The quotes themselves
        // are not copied.
        if (LEnd == std::string::npos) LEnd = LLen;
        LResult.append(AFormat, I + 1, LEnd - I - 1);
        I = LEnd + 1;
        continue;
      }
      case 'y':
        // One or two letters give the year within its century, 05 for 2005; longer runs give four
        // digits.
        LResult += LRun <= 2 ? Two(Y % 100) : Format("%.4d", Y);
        break;
      case 'm':
        // "m" means minutes when it follows an hour, as in "hh:mm", and the month elsewhere. Three
        // or more letters give a month name even after an hour.
        if (LAfterHour && LRun <= 2) {
          LResult += LRun == 1 ? IntToStr(Mi) : Two(Mi);
        } else if (LRun == 1) {
          LResult += IntToStr(Mo);
        } else if (LRun == 2) {
          LResult += Two(Mo);
        } else if (LRun == 3) {
          LResult += ShortMonthNames[Mo - 1];
        } else {
          LResult += LongMonthNames[Mo - 1];
        }
        break;
      case 'd':
        if (LRun == 1) {
          LResult += IntToStr(D);
        } else if (LRun == 2) {
          LResult += Two(D);
        } else if (LRun == 3) {
          LResult += ShortDayNames[DayOfWeek(ADateTime) - 1];
        } else if (LRun == 4) {
          LResult += LongDayNames[DayOfWeek(ADateTime) - 1];
        } else {
          LResult += FormatDateTime("yyyy-mm-dd", ADateTime);
        }
        break;
      case 'h': {
        int LHour = H;
        if (LTwelve) {
          // On the 12-hour clock hour 0 and hour 12 both show as 12, and 13 shows as 1.
          LHour = H % 12;
          if (LHour == 0) LHour = 12;
        }
        LResult += LRun == 1 ? IntToStr(LHour) : Two(LHour);
        break;
      }
      case 'n':
        LResult += LRun == 1 ? IntToStr(Mi) : Two(Mi);
        break;
      case 's':
        LResult += LRun == 1 ? IntToStr(S) : Two(S);
        break;
      case 'z':
        // Three or more letters pad with zeros, so 7 milliseconds show as "007"; shorter runs show
        // "7".
        LResult += LRun >= 3 ? Format("%.3d", MS) : IntToStr(MS);
        break;
      case 't':
        LResult += LRun == 1 ? FormatDateTime("hh:nn", ADateTime) : FormatDateTime("hh:nn:ss", ADateTime);
        break;
      case 'c':
        // The patterns DateTimeToStr passes back to this function contain no "c", so the recursion
        // ends.
        LResult += DateTimeToStr(ADateTime);
        break;
      case 'a': {
        std::string LRest = UpperCase(AFormat.substr(I));
        // am/pm and a/p show the marker in the pattern's own case ("pm", "PM", "p").
        if (LRest.compare(0, 5, "AM/PM") == 0) {
          LResult.append(AFormat, I + (H < 12 ? 0 : 3), 2);
          I += 5;
        } else if (LRest.compare(0, 3, "A/P") == 0) {
          LResult.append(AFormat, I + (H < 12 ? 0 : 2), 1);
          I += 3;
        } else if (LRest.compare(0, 4, "AMPM") == 0) {
          LResult += H < 12 ? "AM" : "PM";
          I += 4;
        } else {
          // Takes a single character and not the whole run, so a marker that starts at the next
          // "a" is still found.
          LResult += C;
          ++I;
        }
        continue;
      }
      default:
        LResult.append(LRun, C);
    }
    // An hour stays in effect across colons and spaces until the next "m" or another character:
    // "hh:mm mm" gives minutes and then the month, while in "hh.mm" the dot already ends it.
    if (L == 'h') {
      LAfterHour = true;
    } else if (L != ':' && L != ' ' && L != 'm') {
      LAfterHour = false;
    } else if (L == 'm') {
      LAfterHour = false;
    }
    I += LRun;
  }
  return LResult;
}

std::string DateTimeToStr(TDateTime ADateTime) {
  uint16_t H, M, S, MS;
  DecodeTime(ADateTime, H, M, S, MS);
  // Milliseconds are not looked at, so half a second past midnight still prints as a date alone.
  if (H == 0 && M == 0 && S == 0) return FormatDateTime("yyyy-mm-dd", ADateTime);
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", ADateTime);
}

TDateTime StrToDateTime(const std::string& AText) {
  int LYear = 0, LMonth = 0, LDay = 0, LHour = 0, LMin = 0, LSec = 0, LMSec = 0;
  std::string LText = Trim(AText);
  char LTail[2] = {0, 0};
  int LCount = std::sscanf(LText.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%1s", &LYear, &LMonth, &LDay, &LHour, &LMin,
                           &LSec, &LMSec, LTail);
  TDateTime LDate, LTime;
  // Three fields are a date alone, five add hours and minutes, six seconds and seven milliseconds.
  // Four, an hour without minutes, is refused, as is eight, which means text after the
  // milliseconds. Fields not read stay 0. A negative field wraps to a large uint16_t, which the
  // range checks refuse.
  if ((LCount != 3 && LCount != 5 && LCount != 6 && LCount != 7) ||
      !TryEncodeDate(static_cast<uint16_t>(LYear), static_cast<uint16_t>(LMonth), static_cast<uint16_t>(LDay), LDate) ||
      !TryEncodeTime(static_cast<uint16_t>(LHour), static_cast<uint16_t>(LMin), static_cast<uint16_t>(LSec),
                     static_cast<uint16_t>(LMSec), LTime)) {
    throw EConvertError(Format("'%s' is not a valid date and time", AText));
  }
  return LDate + LTime;
}

}  // namespace Zarn
