#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <random>
#include <system_error>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

std::vector<std::string> ZarnFalseBoolStrs{"FALSE"};
std::vector<std::string> ZarnTrueBoolStrs{"TRUE"};

namespace {

void CheckRange(size_t ASize, int32_t AIndex, int32_t ACount) {
  if (AIndex < 0 || ACount < 0 || static_cast<size_t>(AIndex) + static_cast<size_t>(ACount) > ASize) {
    EZnRangeException::Toss(RSIndexOutOfBounds);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text

std::string CharRange(char AMin, char AMax) {
  const int LMin = static_cast<uint8_t>(AMin);
  const int LMax = static_cast<uint8_t>(AMax);
  std::string LResult;
  for (int I = LMin; I <= LMax; ++I) LResult += static_cast<char>(I);
  return LResult;
}

bool StartsWith(const std::string& AText, const std::string& APattern) {
  if (AText.empty() || APattern.size() > AText.size()) return false;
  for (size_t I = 0; I < APattern.size(); ++I) {
    if (UpCase(AText[I]) != APattern[I]) return false;
  }
  return true;
}

std::string UpCaseFirst(const std::string& AStr) {
  size_t LStart = 0;
  while (LStart < AStr.size() && static_cast<uint8_t>(AStr[LStart]) <= ' ') ++LStart;
  std::string LResult = LowerCase(AStr.substr(LStart));
  if (!LResult.empty()) LResult[0] = UpCase(LResult[0]);
  return LResult;
}

std::string RightStr(const std::string& AStr, int32_t ALen) {
  if (ALen < 0 || static_cast<size_t>(ALen) >= AStr.size()) return AStr;
  return AStr.substr(AStr.size() - static_cast<size_t>(ALen));
}

int32_t RPos(const std::string& ASub, const std::string& AIn, int32_t AStart) {
  if (ASub.empty() || ASub.size() > AIn.size()) return 0;
  const int32_t LLast = static_cast<int32_t>(AIn.size() - ASub.size()) + 1;
  int32_t LPos = (AStart == -1 || AStart > LLast) ? LLast : AStart;
  for (; LPos >= 1; --LPos) {
    if (CompareText(AIn.substr(static_cast<size_t>(LPos - 1), ASub.size()), ASub) == 0) return LPos;
  }
  return 0;
}

TStrings* BreakApart(const std::string& AInput, const std::string& ADelim, TStrings* AParts) {
  ZN_ASSERT(AParts != nullptr, "BreakApart needs a list");
  if (ADelim.empty()) {
    AParts->Add(AInput);
    return AParts;
  }
  size_t LStart = 0;
  for (size_t LFound; (LFound = AInput.find(ADelim, LStart)) != std::string::npos; LStart = LFound + ADelim.size()) {
    AParts->Add(AInput.substr(LStart, LFound - LStart));
  }
  AParts->Add(AInput.substr(LStart));
  return AParts;
}

void CommaSeparatedToStringList(TStrings* AList, const std::string& AValue) {
  ZN_ASSERT(AList != nullptr, "CommaSeparatedToStringList needs a list");
  AList->Clear();
  const auto LAddPiece = [AList](const std::string& APiece) {
    const std::string LPiece = Trim(APiece);
    if (!LPiece.empty()) AList->Add(LPiece);
  };
  size_t LStart = 0;
  bool LInQuotes = false;
  for (size_t I = 0; I < AValue.size(); ++I) {
    if (AValue[I] == '"') {
      LInQuotes = !LInQuotes;
    } else if (AValue[I] == ',' && !LInQuotes) {
      LAddPiece(AValue.substr(LStart, I - LStart));
      LStart = I + 1;
    }
  }
  LAddPiece(AValue.substr(LStart));
}

std::string RemoveHeaderEntry(const std::string& AHeader, const std::string& AEntry) {
  const size_t LFound = LowerCase(AHeader).find(LowerCase(AEntry));
  if (AEntry.empty() || LFound == std::string::npos) return AHeader;
  std::string LResult = AHeader.substr(0, LFound);
  bool LInQuotes = false;
  for (size_t I = LFound; I < AHeader.size(); ++I) {
    if (AHeader[I] == '"') {
      LInQuotes = !LInQuotes;
    } else if (AHeader[I] == ';' && !LInQuotes) {
      return LResult + AHeader.substr(I + 1);
    }
  }
  LResult = Trim(LResult);
  if (!LResult.empty() && LResult.back() == ';') LResult.pop_back();
  return LResult;
}

std::string EnsureMsgIDBrackets(const std::string& AMsgID) {
  if (AMsgID.empty()) return AMsgID;
  std::string LResult = AMsgID;
  if (LResult.front() != '<') LResult.insert(0, 1, '<');
  if (LResult.back() != '>') LResult += '>';
  return LResult;
}

std::string WrapText(const std::string& ALine, const std::string& ABreakStr, const std::string& ABreakChars,
                     int32_t AMaxCol) {
  // Positions are 1-based as in the folding rules: a piece runs from LLineStart to
  // LBreakPos inclusive, the break character staying at the end of its piece.
  const int32_t LLength = static_cast<int32_t>(ALine.size());
  const int32_t LBreakLength = static_cast<int32_t>(ABreakStr.size());
  const auto LAt = [&ALine](int32_t APos) { return ALine[static_cast<size_t>(APos - 1)]; };
  const auto LIsBreakChar = [&ABreakChars](char AChar) { return ABreakChars.find(AChar) != std::string::npos; };
  std::string LResult;
  int32_t LCol = 1, LPos = 1, LLineStart = 1, LBreakPos = 0;
  bool LInQuotes = false, LExistingBreak = false;
  while (LPos <= LLength) {
    const char LChar = LAt(LPos);
    if (LBreakLength > 0 && LChar == ABreakStr[0]) {
      if (!LInQuotes) {
        LExistingBreak = SameText(Copy(ALine, LPos, LBreakLength), ABreakStr);
        if (LExistingBreak) {
          LPos += LBreakLength - 1;
          LBreakPos = LPos;
        }
      }
    } else if (LIsBreakChar(LChar)) {
      if (!LInQuotes) LBreakPos = LPos;
    } else if (LChar == '"') {
      LInQuotes = !LInQuotes;
    }
    ++LPos;
    ++LCol;
    if (!LInQuotes && (LExistingBreak || (LCol > AMaxCol && LBreakPos > LLineStart))) {
      LCol = LPos - LBreakPos;
      LResult += Copy(ALine, LLineStart, LBreakPos - LLineStart + 1);
      if (LChar != '"') {
        while (LPos <= LLength && (LIsBreakChar(LAt(LPos)) || LAt(LPos) == '\r' || LAt(LPos) == '\n')) ++LPos;
        if (!LExistingBreak && LPos < LLength) LResult += ABreakStr;
      }
      ++LBreakPos;
      LLineStart = LBreakPos;
      LExistingBreak = false;
    }
  }
  return LResult + Copy(ALine, LLineStart);
}

std::string ABNFToText(const std::string& AText) {
  enum class TState { Text, Rule, Decimal, Hex, Binary };
  TState LState = TState::Text;
  std::string LResult;
  int LValue = 0;   // the pending number
  int LDigits = 0;  // its digits so far; 0 = nothing pending
  const auto LFlush = [&] {
    LResult += static_cast<char>(LValue);
    LValue = 0;
    LDigits = 0;
  };
  for (size_t I = 0; I < AText.size(); ++I) {
    const char LChar = AText[I];
    switch (LState) {
      case TState::Text:
        if (LChar == '%' && I + 1 < AText.size()) {
          LState = TState::Rule;
        } else {
          LResult += LChar;
        }
        break;
      case TState::Rule:
        switch (LoCase(LChar)) {
          case 'd':
            LState = TState::Decimal;
            break;
          case 'x':
            LState = TState::Hex;
            break;
          case 'b':
            LState = TState::Binary;
            break;
          default:
            LResult += '%';
            LState = TState::Text;
        }
        break;
      case TState::Decimal:
      case TState::Hex:
      case TState::Binary: {
        const int LBase = LState == TState::Decimal ? 10 : LState == TState::Hex ? 16 : 2;
        const int LMaxDigits = LState == TState::Decimal ? INT_MAX : LState == TState::Hex ? 2 : 8;
        const int LDigit = IsNumeric(LChar) ? LChar - '0' : IsHex(LChar) ? UpCase(LChar) - 'A' + 10 : -1;
        if (LDigit >= 0 && LDigit < LBase && LDigits < LMaxDigits) {
          const int LNext = LValue * LBase + LDigit;
          if (LNext >= 256) {  // only decimal values can grow past a byte
            LFlush();
            LResult += LChar;
            LState = TState::Text;
          } else {
            LValue = LNext;
            ++LDigits;
          }
        } else {
          LFlush();
          if (LChar != '.' || LDigit >= 0) {
            LResult += LChar;
            LState = TState::Text;
          }
        }
        break;
      }
    }
  }
  if (LDigits > 0) LFlush();
  return LResult;
}

bool ZarnStrToBool(const std::string& AText) {
  if (PosInStrArray(AText, ZarnFalseBoolStrs, false) >= 0) return false;
  if (PosInStrArray(AText, ZarnTrueBoolStrs, false) >= 0) return true;
  return StrToInt(AText) != 0;
}

uint32_t StrToCard(const std::string& AStr) { return static_cast<uint32_t>(TZnSys::StrToInt64(AStr, 0)); }

bool IsHex(char AChar) { return IsHexidecimal(AChar); }

bool IsBinary(char AChar) { return AChar == '0' || AChar == '1'; }

uint32_t BinStrToInt(const std::string& ABinary) {
  uint32_t LResult = 0;
  for (char LChar : ABinary) LResult = (LResult << 1) | (static_cast<uint8_t>(LChar) & 1u);
  return LResult;
}

std::string IntToBin(uint32_t AInt) {
  std::string LResult(32, '0');
  for (int I = 31; I >= 0; --I, AInt >>= 1) {
    if (AInt & 1u) LResult[static_cast<size_t>(I)] = '1';
  }
  return LResult;
}

std::string CharToHex(const std::string& APrefix, char AChar) {
  return APrefix + ByteToHex(static_cast<uint8_t>(AChar));
}

bool IsLeadChar(char AChar) { return TZnSys::LeadBytes()[static_cast<uint8_t>(AChar)]; }

// ---------------------------------------------------------------------------------------
// Byte order

void CopyBytesToHostWord(const TZnBytes& ASource, int32_t AIndex, uint16_t& VValue) {
  CheckRange(ASource.size(), AIndex, 2);
  const auto I = static_cast<size_t>(AIndex);
  VValue = static_cast<uint16_t>((ASource[I] << 8) | ASource[I + 1]);
}

void CopyBytesToHostCardinal(const TZnBytes& ASource, int32_t AIndex, uint32_t& VValue) {
  CheckRange(ASource.size(), AIndex, 4);
  const auto I = static_cast<size_t>(AIndex);
  VValue = (uint32_t(ASource[I]) << 24) | (uint32_t(ASource[I + 1]) << 16) | (uint32_t(ASource[I + 2]) << 8) |
           uint32_t(ASource[I + 3]);
}

void CopyTZnNetworkWord(uint16_t AValue, TZnBytes& VDest, int32_t AIndex) {
  CheckRange(VDest.size(), AIndex, 2);
  const auto I = static_cast<size_t>(AIndex);
  VDest[I] = static_cast<uint8_t>(AValue >> 8);
  VDest[I + 1] = static_cast<uint8_t>(AValue);
}

void CopyTZnNetworkCardinal(uint32_t AValue, TZnBytes& VDest, int32_t AIndex) {
  CheckRange(VDest.size(), AIndex, 4);
  const auto I = static_cast<size_t>(AIndex);
  for (size_t J = 0; J < 4; ++J) VDest[I + J] = static_cast<uint8_t>(AValue >> (24 - 8 * J));
}

void WordToTwoBytes(uint16_t AWord, TZnBytes& VBytes, int32_t AIndex) {
  CheckRange(VBytes.size(), AIndex, 2);
  VBytes[static_cast<size_t>(AIndex)] = static_cast<uint8_t>(AWord);
  VBytes[static_cast<size_t>(AIndex) + 1] = static_cast<uint8_t>(AWord >> 8);
}

uint16_t TwoCharToWord(char AChar1, char AChar2) {
  return TwoByteToWord(static_cast<uint8_t>(AChar1), static_cast<uint8_t>(AChar2));
}

uint32_t OrdFourByteToCardinal(uint8_t AByte1, uint8_t AByte2, uint8_t AByte3, uint8_t AByte4) {
  return uint32_t(AByte1) | (uint32_t(AByte2) << 8) | (uint32_t(AByte3) << 16) | (uint32_t(AByte4) << 24);
}

uint16_t StrToWord(const std::string& AStr) { return AStr.size() < 2 ? 0 : TwoCharToWord(AStr[0], AStr[1]); }

std::string WordToStr(uint16_t AWord) { return {static_cast<char>(AWord & 0xFF), static_cast<char>(AWord >> 8)}; }

std::string CardinalToFourChar(uint32_t ACardinal) {
  std::string LResult(4, '\0');
  for (size_t I = 0; I < 4; ++I) LResult[I] = static_cast<char>(ACardinal >> (8 * I));
  return LResult;
}

void MoveChars(const std::string& ASource, int32_t ASourceStart, std::string& VDest, int32_t ADestStart,
               int32_t ALength) {
  CheckRange(ASource.size(), ASourceStart - 1, ALength);
  CheckRange(VDest.size(), ADestStart - 1, ALength);
  VDest.replace(static_cast<size_t>(ADestStart - 1), static_cast<size_t>(ALength), ASource,
                static_cast<size_t>(ASourceStart - 1), static_cast<size_t>(ALength));
}

uint32_t ROL(uint32_t AValue, uint32_t AShift) {
  AShift &= 31;
  return AShift == 0 ? AValue : (AValue << AShift) | (AValue >> (32 - AShift));
}

uint32_t ROR(uint32_t AValue, uint32_t AShift) {
  AShift &= 31;
  return AShift == 0 ? AValue : (AValue >> AShift) | (AValue << (32 - AShift));
}

// ---------------------------------------------------------------------------------------
// Files and the system

namespace {

// The system's temporary folder with its trailing delimiter, read once.
const std::string& TempFolder() {
  static const std::string LFolder = [] {
    std::error_code LError;
    const std::filesystem::path LPath = std::filesystem::temp_directory_path(LError);
    return IncludeTrailingPathDelimiter(LError ? std::string("/tmp") : LPath.string());
  }();
  return LFolder;
}

uint32_t RandomCardinal() {
  uint32_t LValue;
  if (getrandom(&LValue, sizeof(LValue), 0) == static_cast<ssize_t>(sizeof(LValue))) return LValue;
  return std::random_device()();
}

}  // namespace

bool CopyFileTo(const std::string& ASource, const std::string& ADestination) {
  std::error_code LError;
  return std::filesystem::copy_file(ASource, ADestination, std::filesystem::copy_options::none, LError) && !LError;
}

std::string GetUniqueFileName(const std::string& APath, const std::string& APrefix, const std::string& AExt) {
  const std::string LExt = (AExt.empty() || AExt[0] == '.') ? AExt : "." + AExt;
  const std::string LBase =
      (!APath.empty() && DirectoryExists(APath)) ? IncludeTrailingPathDelimiter(APath) + APrefix : APrefix;
  // A taken name moves on to the next number; so many taken names in a row means the
  // folder is being flooded, which is an error rather than something to wait out.
  constexpr int kAttempts = 1000;
  uint32_t LCounter = RandomCardinal();
  std::string LName;
  int LError = EEXIST;
  for (int LAttempt = 0; LAttempt < kAttempts && LError == EEXIST; ++LAttempt, ++LCounter) {
    LName = LBase + IntToHex(LCounter, 8) + LExt;
    const int LHandle = ::open(LName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (LHandle >= 0) {
      ::close(LHandle);
      return LName;
    }
    LError = errno;
  }
  EZnException::Toss(Format(RSCannotCreateUniqueFile, LName, SysErrorMessage(LError)));
}

std::string MakeTempFilename(const std::string& APath) {
  return GetUniqueFileName(APath.empty() ? TempFolder() : APath, "Zarn", ".tmp");
}

std::string ZarnComputerName() {
  char LName[HOST_NAME_MAX + 1];
  if (::gethostname(LName, sizeof(LName)) != 0) return std::string();
  LName[HOST_NAME_MAX] = '\0';
  return LName;
}

TZnCharSet ZnGetDefaultCharSet() {
  // A locale name reads language[_territory][.codeset][@modifier].
  const char* LLocale = std::setlocale(LC_CTYPE, nullptr);
  const std::string LName = LLocale ? LLocale : "";
  const std::string LLanguage = LowerCase(LName.substr(0, LName.find_first_of("_.@")));
  if (LLanguage == "zh") {
    const size_t LStart = LName.find('_');
    const std::string LTerritory =
        LStart == std::string::npos
            ? ""
            : UpperCase(LName.substr(LStart + 1, LName.find_first_of(".@", LStart) - LStart - 1));
    return (LTerritory == "CN" || LTerritory == "SG") ? zncsGB2312 : zncsBig5;
  }
  if (LLanguage == "ja") return zncsISO_2022_JP;
  if (LLanguage == "ko") return zncsEUC_KR;
  if (LLanguage == "ru") return zncsKOI8_R;
  if (LLanguage == "uk") return zncswindows_1251;
  return zncsISO_8859_1;
}

// ---------------------------------------------------------------------------------------
// Domain names and paths

bool IsValidIP(const std::string& AAddr) {
  const std::string LAddr = Trim(AAddr);
  size_t LStart = 0;
  for (int LField = 0; LField < 4; ++LField) {
    const size_t LDot = LAddr.find('.', LStart);
    const std::string LText = LAddr.substr(LStart, LDot == std::string::npos ? std::string::npos : LDot - LStart);
    if (LText.empty() || LText.size() > 3 ||
        !std::all_of(LText.begin(), LText.end(), [](char C) { return IsNumeric(C); }) || std::stoi(LText) > 255) {
      return false;
    }
    if (LDot == std::string::npos) return LField == 3;
    LStart = LDot + 1;
  }
  return true;
}

bool IsHostname(const std::string& AStr) {
  if (!AStr.empty() && AStr[0] == '.') return false;
  return !IsValidIP(AStr);
}

std::string DomainName(const std::string& AHost) {
  const size_t LDot = AHost.find('.');
  return LDot == std::string::npos ? AHost : AHost.substr(LDot);
}

bool IsTopDomain(const std::string& AStr) {
  const std::string LText = UpperCase(Trim(AStr));
  const size_t LLastDot = LText.rfind('.');
  if (LLastDot == std::string::npos) return false;
  const auto LDots = std::count(LText.begin(), LText.end(), '.');
  const std::string LLast = LText.substr(LLastDot + 1);
  if (LLast.size() > 2) return LDots == 1;
  if (LLast.size() != 2 || LDots != 2 || (LLast != "UK" && LLast != "TW")) return false;
  const std::string LPrevious = LText.substr(LText.find('.') + 1, LLastDot - LText.find('.') - 1);
  return LPrevious == "CO" || LPrevious == "COM";
}

bool IsDomain(const std::string& AStr) {
  return !IsHostname(AStr) && AStr.find('.') != std::string::npos && !IsTopDomain(AStr);
}

bool IsFQDN(const std::string& AStr) { return IsHostname(AStr) && IsDomain(DomainName(AStr)); }

std::string ProcessPath(const std::string& ABasePath, const std::string& APath, char APathDelim) {
  const bool LAbsolute = !APath.empty() && APath[0] == APathDelim;
  const bool LKeepTrailing = APath.empty() || APath.back() == APathDelim;
  std::string LWork = APath;
  if (!LAbsolute && !ABasePath.empty()) {
    LWork = ABasePath;
    if (LWork.back() != APathDelim) LWork += APathDelim;
    LWork += APath;
  }
  std::vector<std::string> LSegments;
  size_t LStart = 0;
  while (LStart <= LWork.size()) {
    size_t LEnd = LWork.find(APathDelim, LStart);
    if (LEnd == std::string::npos) LEnd = LWork.size();
    std::string LSegment = LWork.substr(LStart, LEnd - LStart);
    if (LSegment == "..") {
      if (!LSegments.empty()) LSegments.pop_back();  // never above the root
    } else if (!LSegment.empty()) {
      LSegments.push_back(std::move(LSegment));
    }
    LStart = LEnd + 1;
  }
  std::string LResult = (!LWork.empty() && LWork[0] == APathDelim) ? std::string(1, APathDelim) : std::string();
  for (size_t I = 0; I < LSegments.size(); ++I) {
    if (I > 0) LResult += APathDelim;
    LResult += LSegments[I];
  }
  if (LKeepTrailing && !LSegments.empty()) LResult += APathDelim;
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Dates and time

const char* const wdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthnames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Encoders for components that arrive as any integer: out-of-range values fail instead of
// wrapping into the run-time's 16-bit arguments.
bool TryEncodeDateOf(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& VDate) {
  return AYear >= 1 && AYear <= 9999 && AMonth >= 1 && AMonth <= 12 && ADay >= 1 && ADay <= 31 &&
         TryEncodeDate(static_cast<uint16_t>(AYear), static_cast<uint16_t>(AMonth), static_cast<uint16_t>(ADay), VDate);
}

bool TryEncodeTimeOf(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& VTime) {
  return AHour >= 0 && AHour < 24 && AMin >= 0 && AMin < 60 && ASec >= 0 && ASec < 60 && AMSec >= 0 && AMSec < 1000 &&
         TryEncodeTime(static_cast<uint16_t>(AHour), static_cast<uint16_t>(AMin), static_cast<uint16_t>(ASec),
                       static_cast<uint16_t>(AMSec), VTime);
}

int32_t ToInt(const std::string& AText, int32_t ADefault) { return TZnSys::StrToInt(AText, ADefault); }

// Reads an Internet date as written; VZone gets the text after it. False when unreadable.
bool ParseInternetDate(const std::string& AValue, TDateTime& VDate, std::string& VZone) {
  std::string LText = Trim(AValue);
  if (LText.empty()) return false;
  // A day name, with or without its comma, full or short, is dropped.
  if (StrToDay(LText.substr(0, 3)) > 0) {
    if (LText.size() > 4 && LText[3] == ',' && LText[4] != ' ') LText.insert(4, 1, ' ');
    Fetch(LText);
    LText = TrimLeft(LText);
  }
  // RFC 850 writes "06-Nov-94"; the other forms separate the date's fields by blanks.
  const size_t LDash = LText.find('-');
  const size_t LBlank = LText.find(' ');
  const std::string LSep =
      (LDash != std::string::npos && LDash > 0 && LBlank != std::string::npos && LDash < LBlank) ? "-" : " ";
  int32_t LDay, LMonth;
  if (StrToMonth(Fetch(LText, LSep, false)) > 0) {  // asctime: the month first
    LMonth = StrToMonth(Fetch(LText, LSep));
    LText = TrimLeft(LText);
    LDay = ToInt(Fetch(LText, LSep), 1);
  } else {
    LDay = ToInt(Fetch(LText, LSep), 1);
    LText = TrimLeft(LText);
    LMonth = StrToMonth(Fetch(LText, LSep));
  }
  LText = TrimLeft(LText);
  std::string LYearText = Fetch(LText);
  int32_t LYear = ToInt(LYearText, 1900);
  if (LYear == 1900) {  // asctime: the time comes before the year
    LYear = ToInt(LText, 1900);
    LText = LYearText;
  }
  if (LYear >= 0 && LYear < 80) {
    LYear += 2000;
  } else if (LYear >= 80 && LYear < 100) {
    LYear += 1900;
  }
  if (!TryEncodeDateOf(LYear, LMonth, LDay, VDate)) return false;

  bool LMorning = false, LAfternoon = false;
  if (const size_t LAt = LText.find("AM"); LAt != std::string::npos) {
    LMorning = true;
    LText.resize(LAt);
  }
  if (const size_t LAt = LText.find("PM"); LAt != std::string::npos) {
    LAfternoon = true;
    LText.resize(LAt);
  }
  LText = TrimLeft(LText);
  if (LText.find(':') != std::string::npos) {
    std::string LClock = Fetch(LText);
    int32_t LHour = ToInt(Fetch(LClock, ":"), 0);
    const int32_t LMinute = ToInt(Fetch(LClock, ":"), 0);
    const int32_t LSecond = ToInt(LClock, 0);
    if (LMorning && LHour == 12) LHour = 0;
    if (LAfternoon && LHour < 12) LHour += 12;
    TDateTime LTime;
    if (!TryEncodeTimeOf(LHour, LMinute, LSecond, 0, LTime)) return false;
    VDate += LTime;
  }
  VZone = TrimLeft(LText);
  return true;
}

// Whole seconds since 1970, the date-time first rounded to its millisecond.
int64_t ToUnixSeconds(TDateTime ADateTime) {
  return static_cast<int64_t>(std::floor(std::round((ADateTime - UNIXSTARTDATE) * MSecsPerDay) / 1000));
}

// Local time minus UTC in force at the UTC instant, as a fraction of a day.
TDateTime LocalOffsetAtUTC(TDateTime AUTC) {
  const time_t LSeconds = static_cast<time_t>(ToUnixSeconds(AUTC));
  struct tm LTm;
  if (!localtime_r(&LSeconds, &LTm)) return 0;
  return static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

// Local time minus UTC in force at the local wall-clock time, as a fraction of a day.
TDateTime LocalOffsetAtLocal(TDateTime ALocal) {
  uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
  DecodeDateTime(ALocal, LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
  struct tm LTm {};
  LTm.tm_year = LYear - 1900;
  LTm.tm_mon = LMonth - 1;
  LTm.tm_mday = LDay;
  LTm.tm_hour = LHour;
  LTm.tm_min = LMin;
  LTm.tm_sec = LSec;
  LTm.tm_isdst = -1;  // the zone's rules decide whether daylight time is in force
  mktime(&LTm);       // fills tm_gmtoff; a time it cannot place leaves the offset 0
  return static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

bool SetSystemClockUTC(const timespec& AUTCTime) { return clock_settime(CLOCK_REALTIME, &AUTCTime) == 0; }

}  // namespace

uint8_t StrToDay(const std::string& AText) {
  static const std::vector<std::string> kDays{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  return static_cast<uint8_t>(PosInStrArray(AText, kDays, false) + 1);
}

uint8_t StrToMonth(const std::string& AText) {
  static const std::vector<std::string> kMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return static_cast<uint8_t>(PosInStrArray(AText, kMonths, false) + 1);
}

TDateTime StrInternetToDateTime(const std::string& AValue) {
  TDateTime LResult;
  std::string LZone;
  return ParseInternetDate(AValue, LResult, LZone) ? LResult : 0;
}

TDateTime GMTToLocalDateTime(const std::string& AValue) {
  TDateTime LResult;
  std::string LZone;
  if (!ParseInternetDate(AValue, LResult, LZone)) return 0;
  const TDateTime LUTC = LResult - GmtOffsetStrToDateTime(LZone);
  return LUTC + LocalOffsetAtUTC(LUTC);
}

TDateTime GmtOffsetStrToDateTime(const std::string& AValue) {
  // The zone is the first word; a comment such as "(EST)" may follow it.
  const std::string LText = Trim(AValue);
  const std::string LZone = LText.substr(0, LText.find_first_of(" (\t"));
  if (LZone.empty()) return 0;
  if (LZone[0] == '+' || LZone[0] == '-') {
    if (LZone.size() < 5) return 0;
    const bool LColon = LZone.size() >= 6 && LZone[3] == ':';
    const std::string LDigits = LZone.substr(1, 2) + LZone.substr(LColon ? 4 : 3, 2);
    if (LDigits.size() != 4 || !std::all_of(LDigits.begin(), LDigits.end(), [](char C) { return IsNumeric(C); })) {
      return 0;
    }
    const int32_t LHours = std::stoi(LDigits.substr(0, 2));
    const int32_t LMinutes = std::stoi(LDigits.substr(2, 2));
    TDateTime LOffset;
    if (!TryEncodeTimeOf(LHours, LMinutes, 0, 0, LOffset)) return 0;
    return LZone[0] == '-' ? -LOffset : LOffset;
  }
  // The zone names of RFC 822; military letters are unreliable and count as UTC.
  static const struct {
    const char* FName;
    int FHours;
  } kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto& LEntry : kZones) {
    if (SameText(LZone, LEntry.FName)) return LEntry.FHours / 24.0;
  }
  return 0;
}

int32_t CompareDateTime(TDateTime ADateTime1, TDateTime ADateTime2) {
  uint16_t L1[7], L2[7];
  DecodeDateTime(ADateTime1, L1[0], L1[1], L1[2], L1[3], L1[4], L1[5], L1[6]);
  DecodeDateTime(ADateTime2, L2[0], L2[1], L2[2], L2[3], L2[4], L2[5], L2[6]);
  for (int I = 0; I < 7; ++I) {
    if (L1[I] != L2[I]) return static_cast<int32_t>(L1[I]) - static_cast<int32_t>(L2[I]);
  }
  return 0;
}

TDateTime FTPMLSToGMTDateTime(const std::string& ATimeStamp) {
  if (ATimeStamp.empty()) return 0;
  const auto LField = [&ATimeStamp](int AIndex, int ACount) { return ToInt(Copy(ATimeStamp, AIndex, ACount), 0); };
  int32_t LMSec = 0;
  if (const size_t LDot = ATimeStamp.find('.'); LDot != std::string::npos) {
    // A fraction of a second: ".5" is 500 ms; digits past the milliseconds are dropped.
    int32_t LScale = 100;
    for (size_t I = LDot + 1; I < ATimeStamp.size() && IsNumeric(ATimeStamp[I]) && LScale > 0; ++I, LScale /= 10) {
      LMSec += (ATimeStamp[I] - '0') * LScale;
    }
  }
  TDateTime LDate, LTime;
  if (!TryEncodeDateOf(LField(1, 4), LField(5, 2), LField(7, 2), LDate)) {
    throw EConvertError("Invalid argument to date encode");
  }
  if (!TryEncodeTimeOf(LField(9, 2), LField(11, 2), LField(13, 2), LMSec, LTime)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return LDate + LTime;
}

TDateTime FTPMLSToLocalDateTime(const std::string& ATimeStamp) {
  if (ATimeStamp.empty()) return 0;
  const TDateTime LUTC = FTPMLSToGMTDateTime(ATimeStamp);
  return LUTC + LocalOffsetAtUTC(LUTC);
}

std::string FTPGMTDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs) {
  uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
  DecodeDateTime(ATimeStamp, LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
  std::string LResult = Format("%.4d%.2d%.2d%.2d%.2d%.2d", LYear, LMonth, LDay, LHour, LMin, LSec);
  if (AIncludeMSecs && LMSec != 0) LResult += Format(".%.3d", LMSec);
  return LResult;
}

std::string FTPLocalDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs) {
  return FTPGMTDateTimeToMLS(ATimeStamp - LocalOffsetAtLocal(ATimeStamp), AIncludeMSecs);
}

TDateTime UnixDateTimeToDateValue(uint32_t AValue) { return AValue / SecsPerDay + UNIXSTARTDATE; }

TDateTime TimeZoneBias() {
  const time_t LNow = time(nullptr);
  struct tm LTm;
  if (!localtime_r(&LNow, &LTm)) EZnException::Toss(SysErrorMessage(errno));
  return -static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

TZnSetSystemClock GSetSystemClock = SetSystemClockUTC;

bool SetLocalTime(TDateTime ADateTime) {
  // Dates outside years 1 to 9999 have no clock time.
  if (!(ADateTime >= -693593.0 && ADateTime < 2958466.0)) return false;
  const TDateTime LUTC = ADateTime - LocalOffsetAtLocal(ADateTime);
  const double LMilliseconds = std::round((LUTC - UNIXSTARTDATE) * MSecsPerDay);
  timespec LTime;
  LTime.tv_sec = static_cast<time_t>(std::floor(LMilliseconds / 1000));
  LTime.tv_nsec = static_cast<long>(LMilliseconds - static_cast<double>(LTime.tv_sec) * 1000) * 1000000L;
  return GSetSystemClock(LTime);
}

TDateTime GetGMTDateByName(const std::string& AFileName) {
  struct stat LStat;
  if (::stat(AFileName.c_str(), &LStat) != 0 || S_ISDIR(LStat.st_mode)) return -1;
  return UNIXSTARTDATE +
         (static_cast<double>(LStat.st_mtim.tv_sec) + LStat.st_mtim.tv_nsec / 1000000 / 1000.0) / SecsPerDay;
}

int64_t GetClockValue() {
  // 100-ns intervals from 1601-01-01 to 1970-01-01.
  constexpr uint64_t kUnixEpochIntervals = 116444736000000000ULL;
  timespec LNow;
  clock_gettime(CLOCK_REALTIME, &LNow);
  const uint64_t LTime = static_cast<uint64_t>(LNow.tv_sec) * 10000000ULL + static_cast<uint64_t>(LNow.tv_nsec) / 100 +
                         kUnixEpochIntervals;
  return static_cast<int64_t>((LTime << 32) | (LTime >> 32));
}

// ---------------------------------------------------------------------------------------
// File extensions and media types

std::string GSystemMimeTypesFile = "/etc/mime.types";

namespace {

struct TZnMimeRow {
  const char* FExt;
  const char* FType;
};

// The fixed rows; the system's database may replace them extension by extension.
constexpr TZnMimeRow kBuiltInMimeTypes[] = {
    {".aiff", "audio/x-aiff"},
    {".au", "audio/basic"},
    {".mid", "midi/mid"},
    {".mp3", "audio/x-mpg"},
    {".m3u", "audio/x-mpegurl"},
    {".qcp", "audio/vnd.qcelp"},
    {".ra", "audio/x-realaudio"},
    {".wav", "audio/x-wav"},
    {".gsm", "audio/x-gsm"},
    {".wax", "audio/x-ms-wax"},
    {".wma", "audio/x-ms-wma"},
    {".ram", "audio/x-pn-realaudio"},
    {".mjf", "audio/x-vnd.AudioExplosion.MjuiceMediaFile"},
    {".bmp", "image/bmp"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".pict", "image/x-pict"},
    {".png", "image/x-png"},
    {".svg", "image/svg-xml"},
    {".tif", "image/x-tiff"},
    {".rf", "image/vnd.rn-realflash"},
    {".rp", "image/vnd.rn-realpix"},
    {".ico", "image/x-icon"},
    {".art", "image/x-jg"},
    {".pntg", "image/x-macpaint"},
    {".qtif", "image/x-quicktime"},
    {".sgi", "image/x-sgi"},
    {".targa", "image/x-targa"},
    {".xbm", "image/xbm"},
    {".psd", "image/x-psd"},
    {".pnm", "image/x-portable-anymap"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".rgb", "image/x-rgb"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".323", "text/h323"},
    {".xml", "text/xml"},
    {".uls", "text/iuls"},
    {".txt", "text/plain"},
    {".rtx", "text/richtext"},
    {".wsc", "text/scriptlet"},
    {".rt", "text/vnd.rn-realtext"},
    {".htt", "text/webviewhtml"},
    {".htc", "text/x-component"},
    {".vcf", "text/x-vcard"},
    {".avi", "video/x-msvideo"},
    {".flc", "video/flc"},
    {".mpeg", "video/x-mpeg2a"},
    {".mov", "video/quicktime"},
    {".rv", "video/vnd.rn-realvideo"},
    {".ivf", "video/x-ivf"},
    {".wm", "video/x-ms-wm"},
    {".wmp", "video/x-ms-wmp"},
    {".wmv", "video/x-ms-wmv"},
    {".wmx", "video/x-ms-wmx"},
    {".wvx", "video/x-ms-wvx"},
    {".rms", "video/vnd.rn-realvideo-secure"},
    {".asx", "video/x-ms-asf-plugin"},
    {".movie", "video/x-sgi-movie"},
    {".wmd", "application/x-ms-wmd"},
    {".wms", "application/x-ms-wms"},
    {".wmz", "application/x-ms-wmz"},
    {".p12", "application/x-pkcs12"},
    {".p7b", "application/x-pkcs7-certificates"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".qtl", "application/x-quicktimeplayer"},
    {".rtsp", "application/x-rtsp"},
    {".swf", "application/x-shockwave-flash"},
    {".sit", "application/x-stuffit"},
    {".tar", "application/x-tar"},
    {".man", "application/x-troff-man"},
    {".urls", "application/x-url-list"},
    {".zip", "application/x-zip-compressed"},
    {".cdf", "application/x-cdf"},
    {".fml", "application/x-file-mirror-list"},
    {".fif", "application/fractals"},
    {".spl", "application/futuresplash"},
    {".hta", "application/hta"},
    {".hqx", "application/mac-binhex40"},
    {".doc", "application/msword"},
    {".pdf", "application/pdf"},
    {".p10", "application/pkcs10"},
    {".p7m", "application/pkcs7-mime"},
    {".p7s", "application/pkcs7-signature"},
    {".cer", "application/x-x509-ca-cert"},
    {".crl", "application/pkix-crl"},
    {".ps", "application/postscript"},
    {".sdp", "application/x-sdp"},
    {".setpay", "application/set-payment-initiation"},
    {".setreg", "application/set-registration-initiation"},
    {".smil", "application/smil"},
    {".ssm", "application/streamingmedia"},
    {".xfdf", "application/vnd.adobe.xfdf"},
    {".fdf", "application/vnd.fdf"},
    {".xls", "application/x-msexcel"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".cat", "application/vnd.ms-pki.seccat"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".rmf", "application/vnd.rmf"},
    {".rm", "application/vnd.rn-realmedia"},
    {".rnx", "application/vnd.rn-realplayer"},
    {".rjs", "application/vnd.rn-realsystem-rjs"},
    {".rmx", "application/vnd.rn-realsystem-rmx"},
    {".rmp", "application/vnd.rn-rn_music_package"},
    {".rsml", "application/vnd.rn-rsml"},
    {".vsl", "application/x-cnet-vsl"},
    {".z", "application/x-compress"},
    {".tgz", "application/x-compressed"},
    {".dir", "application/x-director"},
    {".gz", "application/x-gzip"},
    {".uin", "application/x-icq"},
    {".hpf", "application/x-icq-hpf"},
    {".pnq", "application/x-icq-pnq"},
    {".scm", "application/x-icq-scm"},
    {".ins", "application/x-internet-signup"},
    {".iii", "application/x-iphone"},
    {".latex", "application/x-latex"},
    {".nix", "application/x-mix-transfer"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".css", "text/css"},
    {".htm", "text/html"},
    {".html", "text/html"},
    {".shtml", "server-parsed-html"},
    {".sgm", "text/sgml"},
    {".sgml", "text/sgml"},
};

constexpr const char* kDefaultMimeType = "application/octet-stream";

// The "type ext ext ..." lines of a mime.types file as ".ext" and type, in file order.
void ReadMimeTypesFile(const std::string& AFileName,
                       const std::function<void(const std::string&, const std::string&)>& AAdd) {
  TStringList LLines;
  try {
    LLines.LoadFromFile(AFileName);
  } catch (const EStreamError&) {
    return;  // no database: the fixed rows stay
  }
  for (int I = 0; I < LLines.Count(); ++I) {
    std::string LLine = LLines[I];
    LLine = LLine.substr(0, LLine.find('#'));
    // Blanks or tabs separate the words.
    std::vector<std::string> LWords;
    size_t LStart = LLine.find_first_not_of(" \t");
    while (LStart != std::string::npos) {
      const size_t LEnd = LLine.find_first_of(" \t", LStart);
      LWords.push_back(LLine.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
      LStart = LLine.find_first_not_of(" \t", LEnd == std::string::npos ? LLine.size() : LEnd);
    }
    for (size_t J = 1; J < LWords.size(); ++J) AAdd("." + LWords[J], LWords[0]);
  }
}

}  // namespace

TZnMimeTable::TZnMimeTable(bool AAutoFill) {
  if (AAutoFill) BuildCache();
}

void TZnMimeTable::BuildCache() {
  if (OnFillCache) {
    OnFillCache(this);
  } else if (FFileExt.empty()) {
    BuildDefaultCache();
  }
}

void TZnMimeTable::BuildDefaultCache() {
  TStringList LRows;
  std::unordered_map<std::string, int> LRowOfExt;  // lower-cased extension to its row
  const auto LPut = [&LRows, &LRowOfExt](const std::string& AExt, const std::string& AType) {
    const std::string LRow = AExt + "=" + AType;
    const auto [LAt, LNew] = LRowOfExt.emplace(LowerCase(AExt), LRows.Count());
    if (LNew) {
      LRows.Add(LRow);
    } else {
      LRows.Put(LAt->second, LRow);  // later rows win
    }
  };
  for (const auto& LRow : kBuiltInMimeTypes) LPut(LRow.FExt, LRow.FType);
  if (FUseSystemTypes) ReadMimeTypesFile(GSystemMimeTypesFile, LPut);
  LoadFromStrings(&LRows, '=');
}

void TZnMimeTable::Clear() {
  FFileExt.clear();
  FMIMEType.clear();
  FExtIndex.clear();
  FTypeIndex.clear();
}

int TZnMimeTable::IndexOfExt(const std::string& ALowerExt) const {
  const auto LFound = FExtIndex.find(ALowerExt);
  return LFound == FExtIndex.end() ? -1 : LFound->second;
}

void TZnMimeTable::AddMimeType(const std::string& AExt, const std::string& AMIMEType) {
  std::string LExt = LowerCase(AExt);
  const std::string LType = LowerCase(AMIMEType);
  EZnException::IfTrue(LExt.empty(), RSMIMEExtensionEmpty);
  EZnException::IfTrue(LType.empty(), RSMIMEMIMETypeEmpty);
  if (LExt[0] != '.') LExt.insert(0, 1, '.');
  EZnException::IfTrue(IndexOfExt(LExt) >= 0, RSMIMEMIMEExtAlreadyExists);
  const int LIndex = static_cast<int>(FFileExt.size());
  FExtIndex.emplace(LExt, LIndex);
  FTypeIndex.emplace(LType, LIndex);  // the first extension of a type stays its default
  FFileExt.push_back(std::move(LExt));
  FMIMEType.push_back(LType);
}

std::string TZnMimeTable::GetFileMIMEType(const std::string& AFileName) {
  const std::string LExt = LowerCase(ExtractFileExt(AFileName));
  int LIndex = IndexOfExt(LExt);
  if (LIndex < 0) {
    BuildCache();
    LIndex = IndexOfExt(LExt);
  }
  return LIndex < 0 ? kDefaultMimeType : FMIMEType[static_cast<size_t>(LIndex)];
}

std::string TZnMimeTable::GetDefaultFileExt(const std::string& AMIMEType) {
  const std::string LType = LowerCase(AMIMEType);
  auto LFound = FTypeIndex.find(LType);
  if (LFound == FTypeIndex.end()) {
    BuildCache();
    LFound = FTypeIndex.find(LType);
  }
  return LFound == FTypeIndex.end() ? std::string() : FFileExt[static_cast<size_t>(LFound->second)];
}

void TZnMimeTable::LoadFromStrings(TStrings* AStrings, char AMimeSeparator) {
  ZN_ASSERT(AStrings != nullptr, "LoadFromStrings needs a list");
  Clear();
  for (int I = 0; I < AStrings->Count(); ++I) {
    const std::string LLine = AStrings->Get(I);
    const size_t LSep = LLine.find(AMimeSeparator);
    if (LSep == std::string::npos || LSep == 0) continue;
    // Duplicates are judged on the extension as stored, so "xbm" repeats ".xbm".
    std::string LExt = LowerCase(LLine.substr(0, LSep));
    if (LExt[0] != '.') LExt.insert(0, 1, '.');
    if (IndexOfExt(LExt) >= 0) continue;
    AddMimeType(LExt, LLine.substr(LSep + 1));
  }
}

void TZnMimeTable::SaveToStrings(TStrings* AStrings, char AMimeSeparator) const {
  ZN_ASSERT(AStrings != nullptr, "SaveToStrings needs a list");
  AStrings->Clear();
  for (size_t I = 0; I < FFileExt.size(); ++I) AStrings->Add(FFileExt[I] + AMimeSeparator + FMIMEType[I]);
}

std::string GetMIMETypeFromFile(const std::string& AFileName) { return TZnMimeTable(true).GetFileMIMEType(AFileName); }

std::string GetMIMEDefaultFileExt(const std::string& AMIMEType) {
  return TZnMimeTable(true).GetDefaultFileExt(AMIMEType);
}

}  // namespace Zarn
