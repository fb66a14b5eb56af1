#pragma once
// What the FTP client, the FTP server and the listing parsers share: the transfer
// enumerations, a few word tables, and small stateless helpers over listing text (columns
// and tokens, paths, listing-line tests, dates and times, Unix permissions).
//
// Positions in arguments and results are 1-based (0 = not found), as in the rest of the
// library's text helpers. The helpers that need today's date read it through GFTPNow, which
// a test may replace to pin "now".

#include <cstdint>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

enum TZnFTPTransferType { ftASCII, ftBinary };
enum TZnFTPDataStructure { dsFile, dsRecord, dsPage };
enum TZnFTPTransferMode { dmStream, dmDeflate };
enum TZnFTPDataPortSecurity { ftpdpsClear, ftpdpsPrivate };
enum TZnVSEPQDisposition {
  ZnPQAppendable,
  ZnPQProcessAndDelete,
  ZnPQHoldUntilReleased,
  ZnPQProcessAndKeep,
  ZnPQLeaveUntilReleased,
  ZnPQErrorHoldUntilDK,
  ZnPQGetOrErrorHoldUntilDK,
  ZnPQJobProcessing,
  ZnPQSpoolOutputToInputD,
  ZnPQSurpressOutputSpooling,
  ZnPQSpoolOutputToTape
};

/// The AUTH arguments, indexed by the client's AUTH choice less one.
inline constexpr const char* TLS_AUTH_NAMES[4] = {"TLS", "SSL", "TLS-C", "TLS-P"};
inline constexpr const char* VSERootDirItemTypes[6] = {"<Directory>",    "<VSE VTOC>",   "<Library>",
                                                       "<Power Queues>", "<VSAM Catalog>", "Entry Seq VSAM"};
inline constexpr const char* MVS_JES_Status[4] = {"INPUT", "HELD", "ACTIVE", "OUTPUT"};
/// One character per TZnVSEPQDisposition value, in its order.
inline constexpr char VSE_PowerQueue_Dispositions[11] = {'A', 'D', 'H', 'K', 'L', 'X', 'Y', '*', 'I', 'N', 'T'};
inline constexpr const char* UnitreeStoreTypes[2] = {"AR", "DK"};

// Permission mode bits (the Unix octal layout).
inline constexpr uint32_t ZnFTPModeSetUser = 0x800;
inline constexpr uint32_t ZnFTPModeSetGroup = 0x400;
inline constexpr uint32_t ZnFTPModeSticky = 0x200;
inline constexpr uint32_t ZnFTPModeOwnerRead = 0x100, ZnFTPModeOwnerWrite = 0x80, ZnFTPModeOwnerExec = 0x40;
inline constexpr uint32_t ZnFTPModeGroupRead = 0x20, ZnFTPModeGroupWrite = 0x10, ZnFTPModeGroupExec = 0x8;
inline constexpr uint32_t ZnFTPModeOtherRead = 0x4, ZnFTPModeOtherWrite = 0x2, ZnFTPModeOtherExec = 0x1;

/// Today's local date and time as the date helpers see it (Now() unless replaced).
using TZnFTPNowFunc = TDateTime (*)();
extern TZnFTPNowFunc GFTPNow;

// -- Tokens and columns

/// S with at most N leading blanks removed.
std::string StripSpaces(const std::string& S, int32_t N);
/// The last piece of S cut at ADelim ('a/b/c' gives 'c', 'a/b/' gives 'b').
std::string StripPath(const std::string& S, const std::string& ADelim = "/");
int32_t CharsInStr(char C, const std::string& S);
/// Non-overlapping occurrences of P in S.
int32_t PatternsInStr(const std::string& P, const std::string& S);
/// S joined with the lines after the 0-based AIndex that begin with a TAB or blank.
std::string UnfoldLines(const std::string& S, int32_t AIndex, const TStrings& ALines);
std::string StrPart(std::string& S, int32_t AMaxLength, bool ADelete = true);
/// Fetch when ADelim occurs within the first AMaxLength characters, else StrPart.
std::string FetchLength(std::string& S, int32_t AMaxLength, const std::string& ADelim = " ", bool ADelete = true,
                        bool ACaseSensitive = true);
/// Only blanks, "-", "+" and the byte 0x96 (true for ""): a ruler line.
bool IsLineStr(const std::string& S);
std::string PadSpaces(const std::string& S, int32_t AWidth);
/// The first character that is not a digit, or "".
std::string FindDelimInNumbers(const std::string& S);
/// The leading digits of S (commas skipped); 0 or -1 (not AZeroIfNone) when there are none.
/// Saturates at the largest 64-bit value.
int64_t ExtractNumber(const std::string& S, bool AZeroIfNone = true);
/// S without its leading run of digits and commas.
std::string StripNo(const std::string& S);
std::string UnquotedStr(const std::string& S);
void ParseQuotedArgs(const std::string& S, TStrings& AList);
/// The facts before the first ANameDelim into AFacts; the result is the text after it.
std::string ParseFacts(const std::string& S, TStrings& AFacts, const std::string& AFactDelim = ";",
                       const std::string& ANameDelim = " ");

// -- Paths ("/" and "\" both count as delimiters)

std::string ZarnGetFilePath(const std::string& S);
std::string ZarnGetFileName(const std::string& S);
std::string ZarnGetFileExt(const std::string& S);
/// True when S begins with a delimiter. The name says the opposite of what it tests; it is
/// kept because the listing parsers and the server call it by this name with this meaning.
bool ZarnIsRelativePath(const std::string& S);
std::string StripInitPathDelin(const std::string& S);
bool IsNavPath(const std::string& S);
bool IsUnixHiddenFile(const std::string& S);
std::string RemoveDuplicatePathSyms(const std::string& S);
std::string UnixPathToDOSPath(const std::string& S);
std::string DOSPathToUnixPath(const std::string& S);

// -- Listing-line tests

bool IsSubDirContentsBanner(const std::string& S);
bool IsTotalLine(const std::string& S);
bool IsUnixLsErr(const std::string& S);
bool IsValidUnixPerms(const std::string& S, bool AStrict = false);
bool IsUnixExec(const std::string& AUser, const std::string& AGroup, const std::string& AOther);
bool IsNovelPSPattern(const std::string& S);
bool IsValidNovellPermissionStr(const std::string& S);
std::string ExtractNovellPerms(const std::string& S);
bool ExcludeQVNET(const std::string& S);
std::string ExtractQVNETFileName(const std::string& S);
std::string ExtractRecFormat(const std::string& S);
bool IsVMBFS(const std::string& S);
bool IsValidSterCommFlags(const std::string& S);
bool IsValidSterCommProt(const std::string& S);
bool IsValidSterCommData(const std::string& S);
TZnVSEPQDisposition DispositionCodeToTZnVSEPQDisposition(char C);
char TZnVSEPQDispositionDispositionCode(TZnVSEPQDisposition V);

// -- Dates and times. A date that cannot be encoded raises EConvertError.

int32_t Y2Year(int32_t Y);
int32_t AddMissingYear(int32_t ADay, int32_t AMonth);
bool IsIn6MonthWindow(TDateTime ADate);
bool IsHHMMSS(const std::string& S, const std::string& ADelim);
TDateTime TimeHHMMSS(const std::string& S);
bool IsYYYYMMDD(const std::string& S);
bool IsDDMonthYY(const std::string& S, const std::string& ADelim);
bool IsMMDDYY(const std::string& S, const std::string& ADelim);
TDateTime DateYYMMDD(const std::string& S);
TDateTime DateMMDDYY(const std::string& S);
TDateTime DateYYStrMonthDD(const std::string& S, const std::string& ADelim = "-");
TDateTime DateDDStrMonthYY(const std::string& S, const std::string& ADelim = "-");
TDateTime DateStrMonthDDYY(const std::string& S, const std::string& ADelim = "-", bool AAddMissingYear = false);
TDateTime MVSDate(const std::string& S);
TDateTime AS400Date(const std::string& S);
bool IsValidTimeStamp(const std::string& S);
bool IsMDTMDate(const std::string& S);
/// The minutes of S as a span with the sign reversed; EConvertError for a non-number.
TDateTime MDTMOffset(const std::string& S);
/// Local time minus UTC now, in minutes.
int32_t MinutesFromGMT();
std::string FTPDateTimeToMDTMD(TDateTime ATime, bool AIncludeMSecs, bool AIncludeGMTOffset = true);
/// An MDTM stamp as UTC; without an offset the stamp is local time at that instant.
TDateTime FTPMDTMToGMTDateTime(const std::string& S);
TDateTime EPLFDateToGMTDateTime(const std::string& S);
TDateTime EPLFDateToLocalDateTime(const std::string& S);
std::string GMTDateTimeToEPLFDate(TDateTime ADate);
std::string LocalDateTimeToEPLFDate(TDateTime ADate);
/// UTC to local time and back with the zone offset in force at that instant (not now), so
/// an instant in the other half of the year is not an hour off.
TDateTime FTPUTCToLocalDateTime(TDateTime AUTC);
TDateTime FTPLocalToUTCDateTime(TDateTime ALocal);

// -- Permissions

uint32_t PermStringToModeBits(const std::string& S);
std::string ModeBitsToPermString(uint32_t M);
int32_t ModeBitsToChmodNo(uint32_t M);
/// Each decimal digit (units other, tens group, hundreds owner, thousands special) is taken
/// modulo 8.
uint32_t ChmodNoToModeBits(int64_t N);
std::string ChmodNoToPerms(int64_t N);
void ChmodNoToPerms(int64_t N, std::string& VUser, std::string& VGroup, std::string& VOther);
int32_t PermsToChmodNo(const std::string& AUser, const std::string& AGroup, const std::string& AOther);

// -- Data-port arguments (the FTP server and the FTP-aware relay)

/// A decimal number 0..AMax without sign or blanks; -1 otherwise.
int64_t FTPReadDecimal(const std::string& AText, int64_t AMax);
/// PORT's argument "h1,h2,h3,h4,p1,p2" (blanks around a field allowed) with every field a
/// decimal 0-255: true with the address and the port; false for anything else (no field
/// that overflows into the next, no host name).
bool FTPParsePortArgument(const std::string& AText, std::string& VHost, int32_t& VPort);
/// EPRT's argument "<d>proto<d>address<d>port<d>" (RFC 2428): true when it has that form,
/// with the protocol number (-1 when not a decimal up to 9), the address as written and the
/// port (-1 when not a decimal up to 65535); false when the form is wrong.
bool FTPParseEPRTArgument(const std::string& AText, int32_t& VProtocol, std::string& VAddress, int32_t& VPort);
/// AText is a numeric address of the family (names are not).
bool FTPIsNumericAddress(const std::string& AText, TZnIPVersion AVersion);
/// Both numeric addresses of the family and the same address, however written.
bool FTPSameAddress(const std::string& A, const std::string& B, TZnIPVersion AVersion);

}  // namespace Zarn
