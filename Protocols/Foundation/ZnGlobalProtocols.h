#pragma once
// The helpers every protocol module shares: text, byte-order, file, domain-name and path
// helpers, the Internet date parser with GMT and local conversion, RFC 3659 time stamps,
// Unix time, the time-zone bias and the clock, and the table between file extensions and
// media types.
//
// Text is 8-bit, one byte per character. Positions in text are 1-based, 0 meaning "not
// found", wherever a comment says "position". Dates are TDateTime values (days since
// 1899-12-30); the date parsers never raise: text they cannot read gives 0, "no date".

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCharsets.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// A source of text lines (a connection, a list) that a helper pulls from.
using TZnReadLnFunction = std::function<std::string()>;

/// The words ZarnStrToBool reads as false ("FALSE") and as true ("TRUE"); a program may add
/// its own before it parses.
extern std::vector<std::string> ZarnFalseBoolStrs;
extern std::vector<std::string> ZarnTrueBoolStrs;

// ---------------------------------------------------------------------------------------
// Text

/// AText holds CR, LF or NUL: written into a protocol line it would end the line early or
/// start another.
inline bool ZnHasLineBreakOrNul(const std::string& AText) {
  return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}
/// AText, when it may go into a command line; EZnException "Line break or NUL in a command
/// argument" when it holds CR, LF or NUL.
const std::string& ZnCheckedCommandArgument(const std::string& AText);

/// Every character from AMin to AMax inclusive, ascending; "" when AMax < AMin.
std::string CharRange(char AMin, char AMax);
/// Whether the upper-cased (ASCII) text begins with APattern as given; false for "".
bool StartsWith(const std::string& AText, const std::string& APattern);
/// Leading characters up to the blank removed, lower-cased, the first character upper-cased.
std::string UpCaseFirst(const std::string& AStr);
/// The last ALen characters; all of AStr when ALen is negative or not less than its length.
std::string RightStr(const std::string& AStr, int32_t ALen);
/// Position of the last occurrence of ASub in AIn that begins at or before the position
/// AStart (-1: anywhere), ASCII case ignored; 0 when there is none.
int32_t RPos(const std::string& ASub, const std::string& AIn, int32_t AStart = -1);
/// Adds to AParts every piece of AInput between occurrences of ADelim (case-sensitive),
/// empty pieces included, the last piece always; returns AParts. An empty ADelim gives
/// the whole input as one piece.
TStrings* BreakApart(const std::string& AInput, const std::string& ADelim, TStrings* AParts);
/// Clears AList and adds the comma-separated pieces of AValue, trimmed, empty ones left out;
/// a comma between double quotes does not split, and the quotes are kept.
void CommaSeparatedToStringList(TStrings* AList, const std::string& AValue);
/// The header value without the parameter that starts with AEntry (found without case) up
/// to and including its ";" (one between double quotes does not count). When it was the
/// last parameter the result is trimmed and a final ";" removed.
std::string RemoveHeaderEntry(const std::string& AHeader, const std::string& AEntry);
/// "<" in front and ">" at the end where missing; "" stays "".
std::string EnsureMsgIDBrackets(const std::string& AMsgID);
/// Folds ALine after AMaxCol columns at the last of ABreakChars, inserting ABreakStr; never
/// inside double quotes; an ABreakStr already in the line counts as a break.
std::string WrapText(const std::string& ALine, const std::string& ABreakStr, const std::string& ABreakChars,
                     int32_t AMaxCol);
/// The characters that ABNF's numeric values stand for: "%d13.10" is CR LF, "%x41.42" "AB",
/// "%b1000001" "A", "%%" "%".
std::string ABNFToText(const std::string& AText);
/// False for a word of ZarnFalseBoolStrs, true for one of ZarnTrueBoolStrs (case ignored),
/// else whether the text as an integer is not 0; other text raises EConvertError.
bool ZarnStrToBool(const std::string& AText);
/// The trimmed text as a 64-bit integer (0 when it is not one), cut to its low 32 bits.
uint32_t StrToCard(const std::string& AStr);
/// A hexadecimal digit, either case.
bool IsHex(char AChar);
bool IsBinary(char AChar);
/// Each character adds its lowest bit to the value shifted left by one; "" gives 0.
uint32_t BinStrToInt(const std::string& ABinary);
/// 32 characters "0"/"1", most significant bit first.
std::string IntToBin(uint32_t AInt);
/// APrefix and the character's code as two upper-case hexadecimal digits.
std::string CharToHex(const std::string& APrefix, char AChar);
/// Whether AChar is a lead byte of a multibyte code page; the library's text is single-byte.
bool IsLeadChar(char AChar);

// ---------------------------------------------------------------------------------------
// Byte order. Network order is big-endian; "memory order" is little-endian, the first byte
// the lowest. An index outside the array raises EZnRangeException "Index out of bounds.".

/// The 16-bit value stored in network order at AIndex.
void CopyBytesToHostWord(const TZnBytes& ASource, int32_t AIndex, uint16_t& VValue);
/// The 32-bit value stored in network order at AIndex.
void CopyBytesToHostCardinal(const TZnBytes& ASource, int32_t AIndex, uint32_t& VValue);
/// Writes AValue in network order at AIndex (the array must already hold those bytes).
void CopyTZnNetworkWord(uint16_t AValue, TZnBytes& VDest, int32_t AIndex);
void CopyTZnNetworkCardinal(uint32_t AValue, TZnBytes& VDest, int32_t AIndex);
/// Low byte at AIndex, high byte at AIndex + 1.
void WordToTwoBytes(uint16_t AWord, TZnBytes& VBytes, int32_t AIndex);
/// AChar1 is the low byte, AChar2 the high byte.
uint16_t TwoCharToWord(char AChar1, char AChar2);
/// AByte1 is the lowest byte, AByte4 the highest.
uint32_t OrdFourByteToCardinal(uint8_t AByte1, uint8_t AByte2, uint8_t AByte3, uint8_t AByte4);
/// The first two characters in memory order; 0 when the text is shorter.
uint16_t StrToWord(const std::string& AStr);
std::string WordToStr(uint16_t AWord);
std::string CardinalToFourChar(uint32_t ACardinal);
/// Copies ALength characters from the position ASourceStart of ASource over VDest from the
/// position ADestStart; a range outside either string raises EZnRangeException.
void MoveChars(const std::string& ASource, int32_t ASourceStart, std::string& VDest, int32_t ADestStart,
               int32_t ALength);
/// Rotations by AShift modulo 32.
uint32_t ROL(uint32_t AValue, uint32_t AShift);
uint32_t ROR(uint32_t AValue, uint32_t AShift);

// ---------------------------------------------------------------------------------------
// Files and the system

/// Copies the file; false when that fails or ADestination exists.
bool CopyFileTo(const std::string& ASource, const std::string& ADestination);
/// Creates a new, empty file named APath + APrefix + 8 upper-case hexadecimal digits + AExt
/// (a "." put in front of AExt when missing; APath used only when it names an existing
/// folder) and returns its name. The file is made exclusively (never an existing file or
/// a symbolic link), readable and writable by the owner only, and the digits start at a
/// random value, so the name cannot be guessed or taken over. Raises EZnException when no
/// file can be created there.
std::string GetUniqueFileName(const std::string& APath, const std::string& APrefix, const std::string& AExt);
/// GetUniqueFileName(APath, or the system's temporary folder when "", "Zarn", ".tmp").
std::string MakeTempFilename(const std::string& APath = std::string());
/// The host name of the machine; "" when the system cannot tell it.
std::string ZarnComputerName();
/// The character set of the primary language of the C library's current locale (LC_CTYPE):
/// Chinese zncsGB2312 (China and Singapore) or zncsBig5, Japanese zncsISO_2022_JP, Korean
/// zncsEUC_KR, Russian zncsKOI8_R, Ukrainian zncswindows_1251, others zncsISO_8859_1.
TZnCharSet ZnGetDefaultCharSet();

// ---------------------------------------------------------------------------------------
// Domain names and paths

/// After trimming, the first four "."-separated fields are decimal numbers 0..255; what
/// follows a fourth "." is not examined.
bool IsValidIP(const std::string& AAddr);
/// False for text that starts with "." and holds one, and for IPv4 addresses.
bool IsHostname(const std::string& AStr);
/// The text from the first "." on; all of it when it holds no ".".
std::string DomainName(const std::string& AHost);
/// Whether the text is a name directly under a top-level domain ("X.TLD", "X.CO.UK").
bool IsTopDomain(const std::string& AStr);
/// For text as DomainName returns it: a domain below a top-level one.
bool IsDomain(const std::string& AStr);
bool IsFQDN(const std::string& AStr);
/// APath resolved against ABasePath as a server resolves a client's path: an absolute APath
/// stands alone, runs of delimiters collapse, a ".." segment removes the segment before it
/// and never climbs above the root ("/../../etc" is "/etc"), and the result ends with the
/// delimiter only when APath does or is "". Segments such as "." and "..x" are names.
std::string ProcessPath(const std::string& ABasePath, const std::string& APath, char APathDelim = '/');

// ---------------------------------------------------------------------------------------
// Dates and time

inline constexpr TDateTime UNIXSTARTDATE = 25569.0;  // 1970-01-01 00:00

/// "Sun".."Sat": index DayOfWeek() - 1.
extern const char* const wdays[7];
/// "Jan".."Dec": index month - 1.
extern const char* const monthnames[12];

/// 1..7 for "SUN".."SAT" (the whole text, case ignored); 0 otherwise.
uint8_t StrToDay(const std::string& AText);
/// 1..12 for "JAN".."DEC" (the whole text, case ignored); 0 otherwise.
uint8_t StrToMonth(const std::string& AText);

/// The date and time of an Internet date as written, with no zone correction. Reads the
/// RFC 822/1123 form ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94
/// 08:49:37 GMT"), asctime ("Sun Nov  6 08:49:37 1994") and the date command's form ("Mon
/// Dec 21 13:54:31 UTC 2026"), with or without the day name, seconds, AM/PM; two-digit
/// years by RFC 6265: 70 to 99 are 19xx, 00 to 69 20xx. The text is read whole or not at
/// all: a missing, repeated or overflowing field, or text that is no field, gives 0.
TDateTime StrInternetToDateTime(const std::string& AValue);
/// The Internet date moved by the zone that follows it to UTC, then to local time with the
/// offset in force at that instant; "" or unreadable text gives 0.
TDateTime GMTToLocalDateTime(const std::string& AValue);
/// A local date-time as UTC, with the zone offset in force at that local time (none for a
/// time the zone's rules cannot place).
TDateTime LocalDateTimeToUTC(TDateTime ALocal);
/// A UTC date-time as local time, with the zone offset in force at that instant.
TDateTime UTCToLocalDateTime(TDateTime AUTC);
/// A zone as a signed fraction of a day: "+hhmm", "+hh:mm", or one of UT, GMT, Z, EST, EDT,
/// CST, CDT, MST, MDT, PST, PDT; anything else (hours above 23, minutes above 59) gives 0.
TDateTime GmtOffsetStrToDateTime(const std::string& AValue);
/// The first difference, first minus second, of year, month, day, hour, minute, second and
/// millisecond; 0 when all are equal.
int32_t CompareDateTime(TDateTime ADateTime1, TDateTime ADateTime2);

/// An RFC 3659 time stamp "YYYYMMDDHHMMSS[.fraction]" read from its fixed columns, as
/// written (UTC); the fraction is of a second (".5" is 500 ms; digits past the third are
/// dropped). "" gives 0; an impossible date or time raises EConvertError.
TDateTime FTPMLSToGMTDateTime(const std::string& ATimeStamp);
/// As FTPMLSToGMTDateTime, turned into local time with the offset in force then.
TDateTime FTPMLSToLocalDateTime(const std::string& ATimeStamp);
/// "YYYYMMDDHHMMSS", with ".mmm" when AIncludeMSecs and the milliseconds are not 0.
std::string FTPGMTDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs = true);
/// A local time turned into UTC with the offset in force then, as FTPGMTDateTimeToMLS.
std::string FTPLocalDateTimeToMLS(TDateTime ATimeStamp, bool AIncludeMSecs = true);
// DateTimeToUnix is the run-time's (Rtl/SysUtils.h).
/// Seconds since 1970-01-01 as a date-time, with no zone change.
TDateTime UnixDateTimeToDateValue(uint32_t AValue);
/// UTC minus local time now, as a fraction of a day; EZnException when the system cannot
/// tell the zone.
TDateTime TimeZoneBias();

/// Sets the system clock to a UTC instant; true on success.
using TZnSetSystemClock = bool (*)(const timespec& AUTCTime);
/// What SetLocalTime calls: clock_settime(CLOCK_REALTIME), which needs CAP_SYS_TIME. A
/// program or test may put its own function here (before other threads set the clock).
extern TZnSetSystemClock GSetSystemClock;
/// Sets the system clock to the local date-time ADateTime (turned into UTC with the offset
/// in force at that local time) through GSetSystemClock; true on success, false also for a
/// date outside the years 1 to 9999.
bool SetLocalTime(TDateTime ADateTime);
/// The file's last-write time in UTC, to the millisecond; -1 when the path does not exist
/// or names a folder.
TDateTime GetGMTDateByName(const std::string& AFileName);
/// The system time as 100-nanosecond intervals since 1601-01-01 UTC with its two 32-bit
/// halves exchanged (the low half of the result is the high half of the time).
int64_t GetClockValue();

// ---------------------------------------------------------------------------------------
// File extensions and media types

/// The system's MIME database that tables with UseSystemTypes read ("/etc/mime.types");
/// set it before tables are built.
extern std::string GSystemMimeTypesFile;

/// The map between file extensions (lower case, with their ".") and media types: a fixed
/// list, then the system's MIME database, whose rows replace fixed ones of the same
/// extension. Unknown extensions give "application/octet-stream".
class TZnMimeTable : public TObject {
public:
  /// With AAutoFill, BuildCache runs at once; a descendant that overrides it passes false
  /// and calls BuildCache itself.
  explicit TZnMimeTable(bool AAutoFill = true);

  /// OnFillCache when assigned, otherwise BuildDefaultCache when the table is empty.
  virtual void BuildCache();
  /// Fills the table from the fixed list and, with UseSystemTypes, the system's database.
  virtual void BuildDefaultCache();

  /// Adds the pair, both lower-cased, a "." put in front of the extension when missing.
  /// Raises EZnException for an empty extension or type and for an extension present.
  void AddMimeType(const std::string& AExt, const std::string& AMIMEType);
  /// The type of the file name's extension; "application/octet-stream" when unknown.
  std::string GetFileMIMEType(const std::string& AFileName);
  /// The first extension registered for the type; "" when none.
  std::string GetDefaultFileExt(const std::string& AMIMEType);
  /// Replaces the table with the "extension<separator>type" lines of AStrings; lines
  /// without an extension and extensions already read are skipped.
  void LoadFromStrings(TStrings* AStrings, char AMimeSeparator = '=');
  /// Clears AStrings and adds "extension<separator>type" for every pair in table order.
  void SaveToStrings(TStrings* AStrings, char AMimeSeparator = '=') const;

  bool UseSystemTypes() const { return FUseSystemTypes; }
  void SetUseSystemTypes(bool AValue) { FUseSystemTypes = AValue; }

  /// Fills the table in place of BuildDefaultCache (through AddMimeType or LoadFromStrings).
  TNotifyEvent OnFillCache;

private:
  void Clear();
  int IndexOfExt(const std::string& ALowerExt) const;

  bool FUseSystemTypes = true;
  std::vector<std::string> FFileExt;  // with FMIMEType: the pairs in table order
  std::vector<std::string> FMIMEType;
  std::unordered_map<std::string, int> FExtIndex;   // extension to its pair
  std::unordered_map<std::string, int> FTypeIndex;  // type to its first pair
};

/// The media type of a file name by a table made for the call.
std::string GetMIMETypeFromFile(const std::string& AFileName);
/// The default extension of a media type by a table made for the call.
std::string GetMIMEDefaultFileExt(const std::string& AMIMEType);

}  // namespace Zarn
