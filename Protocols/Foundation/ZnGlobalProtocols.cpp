/*
 * Gives the protocol code its shared helpers for text, byte order, files, host names, dates and
 * media types. Internet dates all go through ParseInternetDate, which yields the time as written
 * plus the zone text; GMTToLocalDateTime then subtracts the zone's offset and adds the local one.
 * Unreadable Internet dates give 0, while malformed FTP time stamps raise. The media type table
 * keeps two parallel lists and two hash indexes that must change together, and it refills itself
 * through BuildCache when a lookup misses.
 */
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
#include <string_view>
#include <system_error>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

// Both lists can be changed at run time, and ZarnStrToBool reads them on each call, so a word
// added here is recognised from then on.
std::vector<std::string> ZarnFalseBoolStrs{"FALSE"};
std::vector<std::string> ZarnTrueBoolStrs{"TRUE"};

namespace {

// Negative values are refused before the casts, since as size_t they would become huge and the sum
// could wrap back into range. An index equal to the size passes when the count is 0.
void CheckRange(size_t ASize, int32_t AIndex, int32_t ACount) {
  if (AIndex < 0 || ACount < 0 || static_cast<size_t>(AIndex) + static_cast<size_t>(ACount) > ASize) {
    EZnRangeException::Toss(RSIndexOutOfBounds);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text

std::string CharRange(char AMin, char AMax) {
  // The bounds go through uint8_t and the counter is an int: a plain char may be negative above
  // 127, and an 8-bit counter would never get past an upper bound of 255. AMin above AMax gives an
  // empty string.
  const int LMin = static_cast<uint8_t>(AMin);
  const int LMax = static_cast<uint8_t>(AMax);
  std::string LResult;
  for (int I = LMin; I <= LMax; ++I) LResult += static_cast<char>(I);
  return LResult;
}

// Only the text is upper-cased, so the pattern must already be in upper case: "Hello" starts with
// "HE" but not with "He". An empty text gives false even for an empty pattern.
bool StartsWith(const std::string& AText, const std::string& APattern) {
  if (AText.empty() || APattern.size() > AText.size()) return false;
  for (size_t I = 0; I < APattern.size(); ++I) {
    if (UpCase(AText[I]) != APattern[I]) return false;
  }
  return true;
}

// Leading blanks and control characters are dropped and everything after the first letter is
// lower-cased: "  hELLO wORLD" becomes "Hello world".
std::string UpCaseFirst(const std::string& AStr) {
  size_t LStart = 0;
  while (LStart < AStr.size() && static_cast<uint8_t>(AStr[LStart]) <= ' ') ++LStart;
  std::string LResult = LowerCase(AStr.substr(LStart));
  if (!LResult.empty()) LResult[0] = UpCase(LResult[0]);
  return LResult;
}

// A negative length, like one that reaches the whole string, returns all of AStr.
std::string RightStr(const std::string& AStr, int32_t ALen) {
  if (ALen < 0 || static_cast<size_t>(ALen) >= AStr.size()) return AStr;
  return AStr.substr(AStr.size() - static_cast<size_t>(ALen));
}

// Positions are 1-based and 0 means not found. For "ab" in "abcab" the last possible start is 5 -
// 2 + 1 = 4, which is the result for AStart -1; AStart 3 tries 3, 2, 1 and gives 1. A start of 0
// leaves nothing to try.
int32_t RPos(const std::string& ASub, const std::string& AIn, int32_t AStart) {
  if (ASub.empty() || ASub.size() > AIn.size()) return 0;
  const int32_t LLast = static_cast<int32_t>(AIn.size() - ASub.size()) + 1;
  int32_t LPos = (AStart == -1 || AStart > LLast) ? LLast : AStart;
  for (; LPos >= 1; --LPos) {
    if (CompareText(AIn.substr(static_cast<size_t>(LPos - 1), ASub.size()), ASub) == 0) return LPos;
  }
  return 0;
}

// Pieces are appended, so whatever AParts already holds stays. Empty pieces count: "a,,b" adds
// "a", "" and "b", and an empty input adds one empty string. The caller's own list is returned.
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

// A comma inside double quotes does not separate, and the quotes stay in the piece: a, "b,c" ,
// gives a and "b,c". Blank pieces are dropped. A quote that is not closed makes the rest of the
// text one piece.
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

// Cuts from the entry up to and including the next semicolon outside quotes. When the entry is the
// last one there is no such semicolon, so the one before it goes instead: "text/html;
// charset=utf-8" without "charset" becomes "text/html".
std::string RemoveHeaderEntry(const std::string& AHeader, const std::string& AEntry) {
  const size_t LFound = LowerCase(AHeader).find(LowerCase(AEntry));
  // An empty entry would be found at position 0 and take the first entry with it, so it returns
  // the header unchanged.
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

// Adds only the bracket that is absent: "a@b" and "<a@b" both become "<a@b>". An empty ID stays
// empty, which also keeps front and back from being called on an empty string.
std::string EnsureMsgIDBrackets(const std::string& AMsgID) {
  if (AMsgID.empty()) return AMsgID;
  std::string LResult = AMsgID;
  if (LResult.front() != '<') LResult.insert(0, 1, '<');
  if (LResult.back() != '>') LResult += '>';
  return LResult;
}

// Breaks a line at the last break character before the limit, outside quotes. "aaa bbb ccc" with a
// limit of 5 and a blank as break character becomes "aaa ", "bbb " and "ccc", joined by ABreakStr.
std::string WrapText(const std::string& ALine, const std::string& ABreakStr, const std::string& ABreakChars,
                     int32_t AMaxCol) {
  // Positions are 1-based as in the folding rules: a piece runs from LLineStart to
  // LBreakPos inclusive, the break character staying at the end of its piece.
  const int32_t LLength = static_cast<int32_t>(ALine.size());
  const int32_t LBreakLength = static_cast<int32_t>(ABreakStr.size());
  const auto LAt = [&ALine](int32_t APos) { return ALine[static_cast<size_t>(APos - 1)]; };
  const auto LIsBreakChar = [&ABreakChars](char AChar) { return ABreakChars.find(AChar) != std::string::npos; };
  std::string LResult;
  // LCol is the column of the next character in the current piece, and LBreakPos the last place
  // where the piece may end; 0 means none seen yet.
  int32_t LCol = 1, LPos = 1, LLineStart = 1, LBreakPos = 0;
  bool LInQuotes = false, LExistingBreak = false;
  while (LPos <= LLength) {
    const char LChar = LAt(LPos);
    if (LBreakLength > 0 && LChar == ABreakStr[0]) {
      if (!LInQuotes) {
        LExistingBreak = SameText(Copy(ALine, LPos, LBreakLength), ABreakStr);
        if (LExistingBreak) {
          // Moves to the last character of a break already in the text, so the whole of it ends
          // the piece and none of it starts the next.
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
    // A break already present ends the piece at once. Otherwise the piece must be past the limit
    // and hold a break position after its start; a long word without one runs on beyond AMaxCol.
    if (!LInQuotes && (LExistingBreak || (LCol > AMaxCol && LBreakPos > LLineStart))) {
      // The characters read after the break position already belong to the next piece. In the
      // example the first break falls after position 4 with LPos at 6, so the new column is 2.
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

// Replaces the numeric values of ABNF by their characters: "%d13.10" gives CR LF and "%x41.42"
// gives "AB". After a dot the state keeps its base, so the next number is read in the same way.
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
        // A percent sign that ends the text has no base after it and stays a plain character.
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
        // A digit too large for the base or beyond the digit limit ends the number. "%x414" gives
        // "A" for the first two digits, and the last 4 is copied as text.
        if (LDigit >= 0 && LDigit < LBase && LDigits < LMaxDigits) {
          const int LNext = LValue * LBase + LDigit;
          // The digit that would push the value past a byte is not part of it: "%d1000" stops at
          // 100, writes that character and copies the final 0 as text.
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
  // A number may end with the text. With no digits pending, as after a closing dot, nothing is
  // written, so no stray NUL character appears.
  if (LDigits > 0) LFlush();
  return LResult;
}

// The word lists come before the number, so a number put into one of them gets that list's
// meaning. Any other text is read as an integer, and each value but 0 is true.
bool ZarnStrToBool(const std::string& AText) {
  if (PosInStrArray(AText, ZarnFalseBoolStrs, false) >= 0) return false;
  if (PosInStrArray(AText, ZarnTrueBoolStrs, false) >= 0) return true;
  return StrToInt(AText) != 0;
}

// Reads through 64 bits so that values above 2147483647, such as "4294967295", fit; the cast keeps
// the low 32 bits. Text that is not a number gives 0.
uint32_t StrToCard(const std::string& AStr) { return static_cast<uint32_t>(TZnSys::StrToInt64(AStr, 0)); }

bool IsHex(char AChar) { return IsHexidecimal(AChar); }

bool IsBinary(char AChar) { return AChar == '0' || AChar == '1'; }

// The low bit of a character is its digit, as "0" is 0x30 and "1" is 0x31: "101" gives 5.
// Characters are not checked, and beyond 32 of them only the last 32 count.
uint32_t BinStrToInt(const std::string& ABinary) {
  uint32_t LResult = 0;
  for (char LChar : ABinary) LResult = (LResult << 1) | (static_cast<uint8_t>(LChar) & 1u);
  return LResult;
}

// The result always has 32 digits, with leading zeros; the lowest bit fills the last place and the
// loop works towards the front.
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

// The cast keeps characters above 127 from becoming a negative index.
bool IsLeadChar(char AChar) { return TZnSys::LeadBytes()[static_cast<uint8_t>(AChar)]; }

// ---------------------------------------------------------------------------------------
// Byte order

void CopyBytesToHostWord(const TZnBytes& ASource, int32_t AIndex, uint16_t& VValue) {
  // Reads the most significant byte first, so 0x12 0x34 gives 0x1234. Shifts instead of a memory
  // copy make the result the same on a host of either byte order.
  CheckRange(ASource.size(), AIndex, 2);
  const auto I = static_cast<size_t>(AIndex);
  VValue = static_cast<uint16_t>((ASource[I] << 8) | ASource[I + 1]);
}

void CopyBytesToHostCardinal(const TZnBytes& ASource, int32_t AIndex, uint32_t& VValue) {
  CheckRange(ASource.size(), AIndex, 4);
  const auto I = static_cast<size_t>(AIndex);
  // Each byte is widened to uint32_t before its shift; as an int, a first byte of 0x80 or more
  // would be shifted into the sign bit.
  VValue = (uint32_t(ASource[I]) << 24) | (uint32_t(ASource[I + 1]) << 16) | (uint32_t(ASource[I + 2]) << 8) |
           uint32_t(ASource[I + 3]);
}

void CopyTZnNetworkWord(uint16_t AValue, TZnBytes& VDest, int32_t AIndex) {
  CheckRange(VDest.size(), AIndex, 2);
  const auto I = static_cast<size_t>(AIndex);
  VDest[I] = static_cast<uint8_t>(AValue >> 8);
  VDest[I + 1] = static_cast<uint8_t>(AValue);
}

// VDest must already have room for four bytes at AIndex; it is not grown. The shift falls from 24
// to 0, so the highest byte comes first.
void CopyTZnNetworkCardinal(uint32_t AValue, TZnBytes& VDest, int32_t AIndex) {
  CheckRange(VDest.size(), AIndex, 4);
  const auto I = static_cast<size_t>(AIndex);
  for (size_t J = 0; J < 4; ++J) VDest[I + J] = static_cast<uint8_t>(AValue >> (24 - 8 * J));
}

// Low byte first, the opposite of CopyTZnNetworkWord: 0x1234 is stored as 0x34 0x12. The two are
// not interchangeable for network data.
void WordToTwoBytes(uint16_t AWord, TZnBytes& VBytes, int32_t AIndex) {
  CheckRange(VBytes.size(), AIndex, 2);
  VBytes[static_cast<size_t>(AIndex)] = static_cast<uint8_t>(AWord);
  VBytes[static_cast<size_t>(AIndex) + 1] = static_cast<uint8_t>(AWord >> 8);
}

uint16_t TwoCharToWord(char AChar1, char AChar2) {
  return TwoByteToWord(static_cast<uint8_t>(AChar1), static_cast<uint8_t>(AChar2));
}

// The first byte is the least significant: 0x78, 0x56, 0x34, 0x12 give 0x12345678.
// CardinalToFourChar writes the same order.
uint32_t OrdFourByteToCardinal(uint8_t AByte1, uint8_t AByte2, uint8_t AByte3, uint8_t AByte4) {
  return uint32_t(AByte1) | (uint32_t(AByte2) << 8) | (uint32_t(AByte3) << 16) | (uint32_t(AByte4) << 24);
}

// Only the first two characters are read; a shorter string gives 0, the same as two NUL
// characters.
uint16_t StrToWord(const std::string& AStr) { return AStr.size() < 2 ? 0 : TwoCharToWord(AStr[0], AStr[1]); }

std::string WordToStr(uint16_t AWord) { return {static_cast<char>(AWord & 0xFF), static_cast<char>(AWord >> 8)}; }

std::string CardinalToFourChar(uint32_t ACardinal) {
  std::string LResult(4, '\0');
  for (size_t I = 0; I < 4; ++I) LResult[I] = static_cast<char>(ACardinal >> (8 * I));
  return LResult;
}

// Both starts are 1-based, so a start of 0 becomes -1 and fails the range check. The same number
// of characters is replaced, and VDest keeps its length.
void MoveChars(const std::string& ASource, int32_t ASourceStart, std::string& VDest, int32_t ADestStart,
               int32_t ALength) {
  CheckRange(ASource.size(), ASourceStart - 1, ALength);
  CheckRange(VDest.size(), ADestStart - 1, ALength);
  VDest.replace(static_cast<size_t>(ADestStart - 1), static_cast<size_t>(ALength), ASource,
                static_cast<size_t>(ASourceStart - 1), static_cast<size_t>(ALength));
}

// The count is taken modulo 32. Zero returns early because the opposite shift would then be by 32,
// which is undefined for a 32-bit value. ROL(0x80000001, 1) is 3, as the top bit comes back at the
// bottom.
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
  // The folder is looked up on the first call only, so a later change of the environment has no
  // effect. When the lookup fails, "/tmp" stands in and no exception leaves the initialiser.
  static const std::string LFolder = [] {
    std::error_code LError;
    const std::filesystem::path LPath = std::filesystem::temp_directory_path(LError);
    return IncludeTrailingPathDelimiter(LError ? std::string("/tmp") : LPath.string());
  }();
  return LFolder;
}

// A result of another size than asked means that getrandom failed or was cut short; the value is
// then incomplete and the standard random source is used.
uint32_t RandomCardinal() {
  uint32_t LValue;
  if (getrandom(&LValue, sizeof(LValue), 0) == static_cast<ssize_t>(sizeof(LValue))) return LValue;
  return std::random_device()();
}

}  // namespace

// With copy_options::none an existing destination is an error and is not overwritten. File system
// errors arrive in LError and come back as false.
bool CopyFileTo(const std::string& ASource, const std::string& ADestination) {
  std::error_code LError;
  return std::filesystem::copy_file(ASource, ADestination, std::filesystem::copy_options::none, LError) && !LError;
}

// Creates the file as well as the name: on return it exists, empty and closed, and belongs to the
// caller. When APath is empty or no such folder exists, the name is the prefix alone, relative to
// the current folder. A counter of 0x1A2B with prefix "Zarn" and extension "tmp" gives
// "Zarn00001A2B.tmp".
std::string GetUniqueFileName(const std::string& APath, const std::string& APrefix, const std::string& AExt) {
  const std::string LExt = (AExt.empty() || AExt[0] == '.') ? AExt : "." + AExt;
  const std::string LBase =
      (!APath.empty() && DirectoryExists(APath)) ? IncludeTrailingPathDelimiter(APath) + APrefix : APrefix;
  // A taken name moves on to the next number; so many taken names in a row means the
  // folder is being flooded, which is an error rather than something to wait out.
  constexpr int kAttempts = 1000;
  uint32_t LCounter = RandomCardinal();
  std::string LName;
  // Starts as EEXIST so that the loop is entered. Any other error, such as missing permission,
  // ends it at once, because another number would not help.
  int LError = EEXIST;
  for (int LAttempt = 0; LAttempt < kAttempts && LError == EEXIST; ++LAttempt, ++LCounter) {
    LName = LBase + IntToHex(LCounter, 8) + LExt;
    // O_EXCL makes the test and the creation one step, so two processes cannot both get the same
    // name; testing first and opening later would leave a gap. Mode 0600 limits the file to its
    // owner.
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
  // A name cut to fit the buffer may come back without its terminator, so the last byte is set in
  // any case.
  LName[HOST_NAME_MAX] = '\0';
  return LName;
}

TZnCharSet ZnGetDefaultCharSet() {
  // A locale name reads language[_territory][.codeset][@modifier].
  const char* LLocale = std::setlocale(LC_CTYPE, nullptr);
  // A null locale argument only asks for the current setting. A program that has not called
  // setlocale is in the "C" locale and so gets the ISO 8859-1 default at the end.
  const std::string LName = LLocale ? LLocale : "";
  const std::string LLanguage = LowerCase(LName.substr(0, LName.find_first_of("_.@")));
  // Chinese is split by territory: "zh_TW.UTF-8" yields "TW" and Big5, "zh_CN" yields GB2312, and
  // a bare "zh" counts as Big5. The codeset part of the name is not used.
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
  // Blanks around the address are ignored. The tests of a field run in order: its length, then
  // that it is all digits, then its value, so std::stoi sees at most three digits and cannot
  // throw.
  const std::string LAddr = Trim(AAddr);
  size_t LStart = 0;
  for (int LField = 0; LField < 4; ++LField) {
    const size_t LDot = LAddr.find('.', LStart);
    const std::string LText = LAddr.substr(LStart, LDot == std::string::npos ? std::string::npos : LDot - LStart);
    if (LText.empty() || LText.size() > 3 ||
        !std::all_of(LText.begin(), LText.end(), [](char C) { return IsNumeric(C); }) || std::stoi(LText) > 255) {
      return false;
    }
    // Without a further dot this was the last field, which is right only for the fourth: "1.2.3"
    // ends at index 2 and fails.
    if (LDot == std::string::npos) return LField == 3;
    LStart = LDot + 1;
  }
  return true;
}

// A leading dot marks a domain, not a host, and IsDomain relies on that. An empty string is
// neither and returns true.
bool IsHostname(const std::string& AStr) {
  if (!AStr.empty() && AStr[0] == '.') return false;
  return !IsValidIP(AStr);
}

std::string DomainName(const std::string& AHost) {
  const size_t LDot = AHost.find('.');
  return LDot == std::string::npos ? AHost : AHost.substr(LDot);
}

// Judges by the number of dots, the leading one included: ".com" has one and is a top domain,
// ".example.com" has two and is not. For UK and TW the second level counts as well, so ".co.uk" is
// also a top domain.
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

// Joins APath to the base and resolves "..": "/a/b" with "../c" gives "/a/c". An absolute APath
// ignores the base, and repeated delimiters shrink to one because empty segments are dropped.
std::string ProcessPath(const std::string& ABasePath, const std::string& APath, char APathDelim) {
  const bool LAbsolute = !APath.empty() && APath[0] == APathDelim;
  // Taken from APath, not from the joined path. An empty APath also asks for the delimiter, so
  // "/a/b" with "" gives "/a/b/".
  const bool LKeepTrailing = APath.empty() || APath.back() == APathDelim;
  std::string LWork = APath;
  if (!LAbsolute && !ABasePath.empty()) {
    LWork = ABasePath;
    if (LWork.back() != APathDelim) LWork += APathDelim;
    LWork += APath;
  }
  std::vector<std::string> LSegments;
  size_t LStart = 0;
  // LStart may equal the size once, for the empty segment after a closing delimiter; the step past
  // LEnd then ends the loop.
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
  // With no segments left the result is already the root delimiter or empty; adding another would
  // give "//" or turn a relative path into an absolute one.
  if (LKeepTrailing && !LSegments.empty()) LResult += APathDelim;
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Dates and time

const char* const wdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed from 0, while StrToMonth counts from 1, so a month number needs 1 subtracted before it
// is used here.
const char* const monthnames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

// Encoders for components that arrive as any integer: out-of-range values fail instead of
// wrapping into the run-time's 16-bit arguments.
bool TryEncodeDateOf(int32_t AYear, int32_t AMonth, int32_t ADay, TDateTime& VDate) {
  // Only the outer limits are tested here; February 30 gets through them and is refused by
  // TryEncodeDate.
  return AYear >= 1 && AYear <= 9999 && AMonth >= 1 && AMonth <= 12 && ADay >= 1 && ADay <= 31 &&
         TryEncodeDate(static_cast<uint16_t>(AYear), static_cast<uint16_t>(AMonth), static_cast<uint16_t>(ADay), VDate);
}

bool TryEncodeTimeOf(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec, TDateTime& VTime) {
  // Hour 24 and second 60 are out of range, so a date text that writes a leap second as 60 is not
  // readable.
  return AHour >= 0 && AHour < 24 && AMin >= 0 && AMin < 60 && ASec >= 0 && ASec < 60 && AMSec >= 0 && AMSec < 1000 &&
         TryEncodeTime(static_cast<uint16_t>(AHour), static_cast<uint16_t>(AMin), static_cast<uint16_t>(ASec),
                       static_cast<uint16_t>(AMSec), VTime);
}

int32_t ToInt(const std::string& AText, int32_t ADefault) { return TZnSys::StrToInt(AText, ADefault); }

bool IsDigits(std::string_view AText, size_t AMaxDigits) {
  return !AText.empty() && AText.size() <= AMaxDigits &&
         std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; });
}

bool IsLetters(std::string_view AText) {
  return !AText.empty() && std::all_of(AText.begin(), AText.end(), [](char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
  });
}

// The value of at most AMaxDigits decimal digits (short enough never to overflow); -1 when
// the text is anything else.
int32_t DigitsValue(std::string_view AText, size_t AMaxDigits) {
  if (!IsDigits(AText, AMaxDigits)) return -1;
  int32_t LValue = 0;
  for (const char C : AText) LValue = LValue * 10 + (C - '0');
  return LValue;
}

std::string_view WithoutComma(std::string_view AText) {
  if (!AText.empty() && AText.back() == ',') AText.remove_suffix(1);
  return AText;
}

bool IsMonthOrDayName(std::string_view AText) {
  // Three letters decide, so full names such as "Sunday" or "November" are recognised too.
  const std::string LText(AText.substr(0, 3));
  return AText.size() >= 3 && IsLetters(AText) && (StrToMonth(LText) > 0 || StrToDay(LText) > 0);
}

// A zone as the date forms write it: a name of letters ("GMT", "EST", "CEST", "Z") or a
// signed offset ("+0100", "-05:00"). Its value is read by GmtOffsetStrToDateTime.
bool IsZone(std::string_view AText) {
  if (AText.size() >= 2 && (AText[0] == '+' || AText[0] == '-')) {
    const std::string_view LDigits = AText.substr(1);
    return (LDigits.size() == 4 && IsDigits(LDigits, 4)) || (LDigits.size() == 5 && LDigits[2] == ':' && IsDigits(LDigits.substr(0, 2), 2) &&
                                    IsDigits(LDigits.substr(3), 2));
  }
  // Month and day names are shut out because they also consist of a few letters; otherwise a
  // misplaced "Nov" would be taken for a zone.
  return AText.size() <= 5 && IsLetters(AText) && !IsMonthOrDayName(AText);
}

// "hh:mm" or "hh:mm:ss", each field one or two digits; a 12-hour clock's "AM"/"PM" may be
// joined to it. False for anything else.
bool ParseClock(std::string_view AText, int32_t& VHour, int32_t& VMinute, int32_t& VSecond, std::string_view& VHalf) {
  // VHalf is a view into the caller's text, valid only as long as that text is. "8:49PM" gives
  // hour 8, minute 49 and "PM". Hours and minutes are not range-checked here; TryEncodeTimeOf does
  // that later.
  VHalf = {};
  if (AText.size() > 2) {
    const std::string LTail(AText.substr(AText.size() - 2));
    if (SameText(LTail, "AM") || SameText(LTail, "PM")) {
      VHalf = AText.substr(AText.size() - 2);
      AText.remove_suffix(2);
    }
  }
  int32_t LFields[3] = {0, 0, 0};
  size_t LCount = 0;
  while (true) {
    const size_t LColon = AText.find(':');
    // A fourth field has to be refused before it is stored, as LFields holds three.
    if (LCount == 3) return false;
    // An empty field counts as -1, so "08:" and "08::37" fail. An absent seconds field keeps its
    // 0.
    LFields[LCount] = DigitsValue(AText.substr(0, LColon), 2);
    if (LFields[LCount++] < 0) return false;
    if (LColon == std::string_view::npos) break;
    AText.remove_prefix(LColon + 1);
  }
  if (LCount < 2) return false;
  VHour = LFields[0];
  VMinute = LFields[1];
  VSecond = LFields[2];
  return true;
}

// Reads an Internet date as written; VZone gets the zone that follows it (with any comment).
// The text is taken whole or not at all: a field that is missing, repeated, out of range or
// too long to be a number, or text that belongs to no field, makes it unreadable (false).
//
// The forms read: an optional day name ("Sun," "Sunday," "Sun"), then day and month in either
// order, blank-separated or joined by "-" ("06-Nov-94"), then the year, the time and the zone
// in the orders the forms use them: "1994 08:49:37 GMT" (RFC 822/1123, RFC 850),
// "08:49:37 1994" (asctime) and "08:49:37 UTC 1994" (the form of the date command). The time
// and the zone are optional; a comment in parentheses may follow the zone.
bool ParseInternetDate(const std::string& AValue, TDateTime& VDate, std::string& VZone) {
  // The tokens are views into AValue, not copies, so they can be trimmed cheaply and compared by
  // address further down. The unsigned casts keep bytes above 127 from counting as blanks.
  std::vector<std::string_view> LTokens;
  const std::string_view LText(AValue);
  for (size_t LAt = 0; LAt < LText.size();) {
    if (static_cast<unsigned char>(LText[LAt]) <= ' ') {
      ++LAt;
      continue;
    }
    size_t LEnd = LAt;
    while (LEnd < LText.size() && static_cast<unsigned char>(LText[LEnd]) > ' ') ++LEnd;
    LTokens.push_back(LText.substr(LAt, LEnd - LAt));
    LAt = LEnd;
  }
  if (LTokens.empty()) return false;
  size_t LNext = 0;
  // A day name, short or full, with or without its comma, is dropped; "Sun,06" holds the day.
  if (LTokens[0].size() >= 3 && StrToDay(std::string(LTokens[0].substr(0, 3))) > 0) {
    const size_t LComma = LTokens[0].find(',');
    // The part up to the comma must be letters only, so "Sun06" is unreadable while "Sun,06"
    // continues with "06" as the day.
    if (!IsLetters(LTokens[0].substr(0, LComma))) return false;
    if (LComma != std::string_view::npos && LComma + 1 < LTokens[0].size()) {
      LTokens[0].remove_prefix(LComma + 1);
    } else {
      ++LNext;
    }
  }
  // Day and month: "06 Nov", "Nov 6" or joined by dashes with the year, "06-Nov-94".
  std::string_view LFirst, LSecond, LYearText;
  if (LNext < LTokens.size() && LTokens[LNext].find('-') != std::string_view::npos) {
    std::string_view LJoined = WithoutComma(LTokens[LNext++]);
    const size_t LDash1 = LJoined.find('-');
    const size_t LDash2 = LJoined.find('-', LDash1 + 1);
    if (LDash2 == std::string_view::npos) return false;
    LFirst = LJoined.substr(0, LDash1);
    LSecond = LJoined.substr(LDash1 + 1, LDash2 - LDash1 - 1);
    LYearText = LJoined.substr(LDash2 + 1);
  } else {
    if (LNext + 2 > LTokens.size()) return false;
    LFirst = WithoutComma(LTokens[LNext++]);
    LSecond = WithoutComma(LTokens[LNext++]);
  }
  // After this LFirst is the day and LSecond the month, whichever came first: "Nov 6" is swapped,
  // "6 Nov" is not.
  if (StrToMonth(std::string(LFirst)) > 0) std::swap(LFirst, LSecond);
  const int32_t LDay = DigitsValue(LFirst, 2);
  const int32_t LMonth = StrToMonth(std::string(LSecond));
  if (LDay < 0 || LMonth == 0) return false;

  // Year, time and zone, each at most once.
  bool LHasTime = false, LHasZone = false;
  int32_t LHour = 0, LMinute = 0, LSecond2 = 0;
  std::string_view LHalf;
  size_t LZoneFirst = 0, LZoneLast = 0;  // the zone's tokens [first, last)
  for (; LNext < LTokens.size(); ++LNext) {
    const std::string_view LToken = WithoutComma(LTokens[LNext]);
    if (LToken.empty()) return false;  // a comma standing alone
    if (LHasZone) {
      // The date command writes the year after the zone; then only a comment may follow.
      if (LYearText.empty() && LZoneLast == LNext && IsDigits(LToken, 4)) {
        LYearText = LToken;
        continue;
      }
      if (LTokens[LNext].front() != '(') return false;
      // The comment may contain blanks and so span several tokens; everything to the end of the
      // text is taken as part of it.
      LZoneLast = LTokens.size();
      break;
    }
    // The sign is tested before the colon, because an offset such as "-05:00" holds a colon too
    // and would otherwise be read as a clock time.
    if (LToken[0] == '+' || LToken[0] == '-') {
      if (!IsZone(LToken)) return false;
      LHasZone = true;
      LZoneFirst = LNext;
      LZoneLast = LNext + 1;
    } else if (LToken.find(':') != std::string_view::npos) {
      if (LHasTime || !ParseClock(LToken, LHour, LMinute, LSecond2, LHalf)) return false;
      LHasTime = true;
    } else if (SameText(std::string(LToken), "AM") || SameText(std::string(LToken), "PM")) {
      // A separate "AM" or "PM" must follow a time, and only one that has no half joined to it
      // already.
      if (!LHasTime || !LHalf.empty()) return false;
      LHalf = LToken;
    } else if (!LToken.empty() && LToken[0] >= '0' && LToken[0] <= '9') {
      // The first bare number after day and month is the year; a second one makes the text
      // unreadable.
      if (!LYearText.empty()) return false;
      LYearText = LToken;
    } else if (LToken.front() == '(' && !LYearText.empty()) {
      break;  // a comment with no zone before it
    } else {
      if (!IsZone(LToken)) return false;
      LHasZone = true;
      LZoneFirst = LNext;
      LZoneLast = LNext + 1;
    }
  }

  // No year leaves LYearText empty and the value -1, so the year is required while time and zone
  // are not.
  int32_t LYear = DigitsValue(LYearText, 4);
  if (LYear < 0) return false;
  // Two-digit years as RFC 6265 reads them: 70 to 99 are 1970-1999, 00 to 69 2000-2069.
  if (LYear < 100) LYear += LYear >= 70 ? 1900 : 2000;
  if (!TryEncodeDateOf(LYear, LMonth, LDay, VDate)) return false;
  if (LHasTime) {
    if (!LHalf.empty()) {
      if (LHour < 1 || LHour > 12) return false;
      const bool LAfternoon = SameText(std::string(LHalf), "PM");
      // On a 12-hour clock 12 stands for 0: 12 AM becomes 0, 12 PM becomes 0 + 12 = 12, and 1 PM
      // becomes 13.
      if (LHour == 12) LHour = 0;
      if (LAfternoon) LHour += 12;
    }
    TDateTime LTime;
    // VDate already holds the date when the time is refused, so callers may use it only after a
    // true result.
    if (!TryEncodeTimeOf(LHour, LMinute, LSecond2, 0, LTime)) return false;
    VDate += LTime;
  }
  VZone.clear();
  if (LHasZone) {
    VZone = std::string(LTokens[LZoneFirst]);
    for (size_t I = LZoneFirst + 1; I < LZoneLast; ++I) {
      // A year written between the zone and its comment is left out: "EST 1994 (x)" gives "EST
      // (x)". It is recognised by its address, since both views point into the same text.
      if (LTokens[I].data() == LYearText.data()) continue;
      VZone += ' ';
      VZone += LTokens[I];
    }
  }
  return true;
}

// Whole seconds since 1970, the date-time first rounded to its millisecond.
int64_t ToUnixSeconds(TDateTime ADateTime) {
  // A day fraction seldom hits a second exactly, and without the rounding 10:00:00 could fall to
  // 09:59:59. The floor also keeps times before 1970 in the right second: half a second before it
  // is -1, not 0.
  return static_cast<int64_t>(std::floor(std::round((ADateTime - UNIXSTARTDATE) * MSecsPerDay) / 1000));
}

// Local time minus UTC in force at the UTC instant, as a fraction of a day.
TDateTime LocalOffsetAtUTC(TDateTime AUTC) {
  // The offset belongs to the given instant, so summer dates get daylight time even when asked in
  // winter. An instant the system cannot convert gets offset 0, that is UTC.
  const time_t LSeconds = static_cast<time_t>(ToUnixSeconds(AUTC));
  struct tm LTm;
  if (!localtime_r(&LSeconds, &LTm)) return 0;
  return static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

// Local time minus UTC in force at the local wall-clock time, as a fraction of a day.
TDateTime LocalOffsetAtLocal(TDateTime ALocal) {
  // Used when only the wall-clock time is known. An hour that occurs twice or is skipped when
  // daylight time changes has no single offset; mktime then chooses.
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

// The system refuses this without the privilege to set the clock, and the result is then false.
bool SetSystemClockUTC(const timespec& AUTCTime) { return clock_settime(CLOCK_REALTIME, &AUTCTime) == 0; }

}  // namespace

// Gives 1 for Sunday to 7 for Saturday, and 0 for a text that is not in the list; callers test for
// more than 0. Longer names have to be cut to three letters first.
uint8_t StrToDay(const std::string& AText) {
  static const std::vector<std::string> kDays{"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  return static_cast<uint8_t>(PosInStrArray(AText, kDays, false) + 1);
}

uint8_t StrToMonth(const std::string& AText) {
  static const std::vector<std::string> kMonths{"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  return static_cast<uint8_t>(PosInStrArray(AText, kMonths, false) + 1);
}

// The zone is read but not applied. The 0 for an unreadable text is also the date-time of
// 1899-12-30, so the two cannot be told apart.
TDateTime StrInternetToDateTime(const std::string& AValue) {
  TDateTime LResult;
  std::string LZone;
  return ParseInternetDate(AValue, LResult, LZone) ? LResult : 0;
}

// "10:00 +0100" is first brought to 09:00 UTC by subtracting the offset, then moved to local time
// with the offset in force at that instant.
TDateTime GMTToLocalDateTime(const std::string& AValue) {
  TDateTime LResult;
  std::string LZone;
  if (!ParseInternetDate(AValue, LResult, LZone)) return 0;
  return UTCToLocalDateTime(LResult - GmtOffsetStrToDateTime(LZone));
}

TDateTime UTCToLocalDateTime(TDateTime AUTC) { return AUTC + LocalOffsetAtUTC(AUTC); }

TDateTime GmtOffsetStrToDateTime(const std::string& AValue) {
  // The zone is the first word; a comment such as "(EST)" may follow it.
  const std::string LText = Trim(AValue);
  // Cut at the bracket as well as at blanks, so "-0500(EST)" is read like "-0500 (EST)".
  const std::string LZone = LText.substr(0, LText.find_first_of(" (\t"));
  if (LZone.empty()) return 0;
  if (LZone[0] == '+' || LZone[0] == '-') {
    if (LZone.size() < 5) return 0;
    // Both "+0530" and "+05:30" reduce to the digits "0530"; the colon only moves the start of the
    // minutes from 3 to 4.
    const bool LColon = LZone.size() >= 6 && LZone[3] == ':';
    const std::string LDigits = LZone.substr(1, 2) + LZone.substr(LColon ? 4 : 3, 2);
    if (LDigits.size() != 4 || !std::all_of(LDigits.begin(), LDigits.end(), [](char C) { return IsNumeric(C); })) {
      return 0;
    }
    const int32_t LHours = std::stoi(LDigits.substr(0, 2));
    const int32_t LMinutes = std::stoi(LDigits.substr(2, 2));
    TDateTime LOffset;
    // Hours above 23 or minutes above 59 make the zone unreadable, and it counts as UTC.
    if (!TryEncodeTimeOf(LHours, LMinutes, 0, 0, LOffset)) return 0;
    // The sign covers hours and minutes together: "-0330" is minus three and a half hours, and
    // "-0030" keeps its sign although its hours are 0.
    return LZone[0] == '-' ? -LOffset : LOffset;
  }
  // The zone names of RFC 822; military letters are unreliable and count as UTC.
  static const struct {
    const char* FName;
    int FHours;
  } kZones[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  // Offsets are fractions of a day, so EST gives -5/24. A name outside the table gives 0; for
  // "GMT" and "Z" that is their true offset.
  for (const auto& LEntry : kZones) {
    if (SameText(LZone, LEntry.FName)) return LEntry.FHours / 24.0;
  }
  return 0;
}

// Compares field by field from the year down to the millisecond, so differences too small to show
// in a millisecond count as equal. The result is the difference of the first unequal field; only
// its sign has a meaning across fields.
int32_t CompareDateTime(TDateTime ADateTime1, TDateTime ADateTime2) {
  uint16_t L1[7], L2[7];
  DecodeDateTime(ADateTime1, L1[0], L1[1], L1[2], L1[3], L1[4], L1[5], L1[6]);
  DecodeDateTime(ADateTime2, L2[0], L2[1], L2[2], L2[3], L2[4], L2[5], L2[6]);
  for (int I = 0; I < 7; ++I) {
    if (L1[I] != L2[I]) return static_cast<int32_t>(L1[I]) - static_cast<int32_t>(L2[I]);
  }
  return 0;
}

// Positions are fixed: four digits of year, then two each for month, day, hour, minute and second.
// An absent field reads as 0, which the date refuses and the time accepts, so a stamp that ends
// after the minutes is taken as second 0.
TDateTime FTPMLSToGMTDateTime(const std::string& ATimeStamp) {
  if (ATimeStamp.empty()) return 0;
  const auto LField = [&ATimeStamp](int AIndex, int ACount) { return ToInt(Copy(ATimeStamp, AIndex, ACount), 0); };
  int32_t LMSec = 0;
  if (const size_t LDot = ATimeStamp.find('.'); LDot != std::string::npos) {
    // A fraction of a second: ".5" is 500 ms; digits past the milliseconds are dropped.
    int32_t LScale = 100;
    // The scale drops from 100 to 10 to 1 and then to 0, which ends the loop: ".057" is 0 + 50 + 7
    // = 57 ms, and a fourth digit is not read.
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
  // An empty stamp must stay 0; passing it on would move that 0 by the local offset and make it
  // look like a real time.
  if (ATimeStamp.empty()) return 0;
  return UTCToLocalDateTime(FTPMLSToGMTDateTime(ATimeStamp));
}

std::string FTPGMTDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs) {
  uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
  DecodeDateTime(ATimeStamp, LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
  std::string LResult = Format("%.4d%.2d%.2d%.2d%.2d%.2d", LYear, LMonth, LDay, LHour, LMin, LSec);
  // Three digits with leading zeros are needed because the fraction is read from the left: 57 ms
  // written as ".57" would come back as 570.
  if (AIncludeMSecs && LMSec != 0) LResult += Format(".%.3d", LMSec);
  return LResult;
}

// Uses the offset in force at the given local time, not today's, so a July file date converts
// correctly in January.
TDateTime LocalDateTimeToUTC(TDateTime ALocal) { return ALocal - LocalOffsetAtLocal(ALocal); }

std::string FTPLocalDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs) {
  return FTPGMTDateTimeToMLS(LocalDateTimeToUTC(ATimeStamp), AIncludeMSecs);
}

TDateTime UnixDateTimeToDateValue(uint32_t AValue) { return AValue / SecsPerDay + UNIXSTARTDATE; }

// UTC minus local time for the present moment, the reverse sign of the offsets above: one hour
// east of Greenwich gives -1/24.
TDateTime TimeZoneBias() {
  const time_t LNow = time(nullptr);
  struct tm LTm;
  if (!localtime_r(&LNow, &LTm)) EZnException::Toss(SysErrorMessage(errno));
  return -static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

// SetLocalTime sets the clock only through this variable, so another function assigned here
// receives the UTC time and the system clock stays untouched.
TZnSetSystemClock GSetSystemClock = SetSystemClockUTC;

// Returns false for a date out of range as well as for a refused change. The range test is a
// negated whole so that NaN, for which both comparisons are false, is turned away too.
bool SetLocalTime(TDateTime ADateTime) {
  // Dates outside years 1 to 9999 have no clock time.
  if (!(ADateTime >= -693593.0 && ADateTime < 2958466.0)) return false;
  const TDateTime LUTC = LocalDateTimeToUTC(ADateTime);
  const double LMilliseconds = std::round((LUTC - UNIXSTARTDATE) * MSecsPerDay);
  timespec LTime;
  // The floor keeps tv_nsec from going negative before 1970: -500 ms becomes second -1 plus
  // 500000000 ns, the form that the clock call requires.
  LTime.tv_sec = static_cast<time_t>(std::floor(LMilliseconds / 1000));
  LTime.tv_nsec = static_cast<long>(LMilliseconds - static_cast<double>(LTime.tv_sec) * 1000) * 1000000L;
  return GSetSystemClock(LTime);
}

// The time of last change in UTC, or -1 for a folder or a file that cannot be examined. The
// integer division cuts to whole milliseconds: 123456789 ns counts as 0.123 s.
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
  // The upper and lower 32 bits change places, so results do not grow with time and may be
  // negative; they cannot be compared or subtracted as clock readings.
  return static_cast<int64_t>((LTime << 32) | (LTime >> 32));
}

// ---------------------------------------------------------------------------------------
// File extensions and media types

std::string GSystemMimeTypesFile = "/etc/mime.types";

namespace {

// One extension, with its dot, and its media type. The order of the rows counts: the first
// extension of a type becomes its default, so ".jpg" standing before ".jpeg" answers for
// "image/jpeg".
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

// The answer of GetFileMIMEType for an extension that is still unknown after the table was filled.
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
      // After the last word the search starts at the end of the line, finds nothing and ends the
      // loop.
      LStart = LLine.find_first_not_of(" \t", LEnd == std::string::npos ? LLine.size() : LEnd);
    }
    // The first word is the type and the rest are extensions: "text/html html htm" adds ".html"
    // and ".htm". A type alone, or a blank line, adds nothing.
    for (size_t J = 1; J < LWords.size(); ++J) AAdd("." + LWords[J], LWords[0]);
  }
}

}  // namespace

TZnMimeTable::TZnMimeTable(bool AAutoFill) {
  if (AAutoFill) BuildCache();
}

// Runs on construction with AAutoFill and again on each lookup that misses. OnFillCache therefore
// has to cope with a table that is already filled, since AddMimeType raises on a repeated
// extension. The default rows are loaded only into an empty table.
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
  // Overriding has to happen in this list, because LoadFromStrings keeps the first row of an
  // extension. A system entry takes over the row of the built-in one and so also keeps its place
  // in the order.
  const auto LPut = [&LRows, &LRowOfExt](const std::string& AExt, const std::string& AType) {
    const std::string LRow = AExt + "=" + AType;
    // The count before the row is added is the index it will get. For a known extension emplace
    // changes nothing and returns the existing entry.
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

// The indexes hold positions in the two lists, so all four are emptied together; a position left
// behind would point past the end.
void TZnMimeTable::Clear() {
  FFileExt.clear();
  FMIMEType.clear();
  FExtIndex.clear();
  FTypeIndex.clear();
}

// Expects the stored form, lower case with a leading dot; other spellings are not found and give
// -1.
int TZnMimeTable::IndexOfExt(const std::string& ALowerExt) const {
  const auto LFound = FExtIndex.find(ALowerExt);
  return LFound == FExtIndex.end() ? -1 : LFound->second;
}

// Extension and type are stored in lower case, the extension with its dot, so "HTML" is kept as
// ".html" and lookups ignore case. All checks come before the first change, so a refused entry
// leaves the table as it was.
void TZnMimeTable::AddMimeType(const std::string& AExt, const std::string& AMIMEType) {
  std::string LExt = LowerCase(AExt);
  const std::string LType = LowerCase(AMIMEType);
  EZnException::IfTrue(LExt.empty(), RSMIMEExtensionEmpty);
  EZnException::IfTrue(LType.empty(), RSMIMEMIMETypeEmpty);
  if (LExt[0] != '.') LExt.insert(0, 1, '.');
  EZnException::IfTrue(IndexOfExt(LExt) >= 0, RSMIMEMIMEExtAlreadyExists);
  const int LIndex = static_cast<int>(FFileExt.size());
  // The position is taken before the lists grow and serves for both. The extension is copied into
  // the index first, since the later push moves it away.
  FExtIndex.emplace(LExt, LIndex);
  FTypeIndex.emplace(LType, LIndex);  // the first extension of a type stays its default
  FFileExt.push_back(std::move(LExt));
  FMIMEType.push_back(LType);
}

// A miss fills the table and tries once more, so a table built without AAutoFill is loaded by its
// first lookup. A name without an extension ends up with the default type.
std::string TZnMimeTable::GetFileMIMEType(const std::string& AFileName) {
  const std::string LExt = LowerCase(ExtractFileExt(AFileName));
  int LIndex = IndexOfExt(LExt);
  if (LIndex < 0) {
    BuildCache();
    LIndex = IndexOfExt(LExt);
  }
  return LIndex < 0 ? kDefaultMimeType : FMIMEType[static_cast<size_t>(LIndex)];
}

// Looks up the type without regard to case and returns the extension with its dot, or an empty
// string when the type is unknown even after a refill.
std::string TZnMimeTable::GetDefaultFileExt(const std::string& AMIMEType) {
  const std::string LType = LowerCase(AMIMEType);
  auto LFound = FTypeIndex.find(LType);
  if (LFound == FTypeIndex.end()) {
    BuildCache();
    LFound = FTypeIndex.find(LType);
  }
  return LFound == FTypeIndex.end() ? std::string() : FFileExt[static_cast<size_t>(LFound->second)];
}

// Replaces the whole table. Lines without a separator or with nothing before it are passed over,
// and of repeated extensions the first is kept.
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
    // Duplicates are already filtered out, but a line with an empty type still raises here, and
    // the lines before it stay loaded.
    AddMimeType(LExt, LLine.substr(LSep + 1));
  }
}

void TZnMimeTable::SaveToStrings(TStrings* AStrings, char AMimeSeparator) const {
  ZN_ASSERT(AStrings != nullptr, "SaveToStrings needs a list");
  AStrings->Clear();
  // Rows are written in stored order, so loading them again with the same separator gives each
  // type the same default extension.
  for (size_t I = 0; I < FFileExt.size(); ++I) AStrings->Add(FFileExt[I] + AMimeSeparator + FMIMEType[I]);
}

// Builds and fills a complete table for one answer; code with many files to look up does better to
// keep its own TZnMimeTable.
std::string GetMIMETypeFromFile(const std::string& AFileName) { return TZnMimeTable(true).GetFileMIMEType(AFileName); }

std::string GetMIMEDefaultFileExt(const std::string& AMIMEType) {
  return TZnMimeTable(true).GetDefaultFileExt(AMIMEType);
}

// In a line-based protocol a line break ends the command, and the rest of the argument would be
// read as another one. The argument itself is returned so that the check fits inside an
// expression; for a temporary, the reference lasts only to the end of that expression.
const std::string& ZnCheckedCommandArgument(const std::string& AText) {
  if (ZnHasLineBreakOrNul(AText)) EZnException::Toss(RSLineBreakInArgument);
  return AText;
}

}  // namespace Zarn
