/*
 * Turns the text of FTP directory listings and command arguments into values and back: tokens,
 * paths, permissions, dates and data-port addresses. Yes-or-no tests judge the shape of a column,
 * and the converters then read it. The calendar converters end in EncodeDateOf, which raises
 * EConvertError for impossible values, so callers test first or catch. Many parsers consume a
 * local copy from left to right with Fetch, which makes the order of the calls the order of the
 * fields. Whatever depends on the current day reads the GFTPNow clock through Today.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>

#include <arpa/inet.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>
#include <limits>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

// Pointing this at a function with a fixed result makes the century, missing-year and six-month
// rules repeatable. It is read without a lock.
TZnFTPNowFunc GFTPNow = &Now;

namespace {

bool AllDigits(const std::string& S) {
  // Empty text is no number; without this test the loop would accept it.
  if (S.empty()) return false;
  for (char C : S)
    if (!IsNumeric(C)) return false;
  return true;
}

// The decimal number of the trimmed text, saturated at the int32 range; ADefault when it is
// not all digits.
int32_t Num(const std::string& S, int32_t ADefault) {
  const std::string L = Trim(S);
  if (!AllDigits(L)) return ADefault;
  int64_t R = 0;
  for (char C : L) {
    R = R * 10 + (C - '0');
    // Checked after each digit, so R stays far below the int64 limit however long the text is.
    if (R > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(R);
}

// APos counts from 1, as in Copy. A position outside the text is simply no match, so callers need
// no length check of their own.
bool InSet(const std::string& S, int32_t APos, const char* ASet) {
  if (APos < 1 || APos > static_cast<int32_t>(S.size())) return false;
  return std::string(ASet).find(S[APos - 1]) != std::string::npos;
}

bool IsDelim(char C) { return C == '/' || C == '\\'; }

// EncodeDate over ints: any value outside the calendar raises EConvertError.
TDateTime EncodeDateOf(int32_t AYear, int32_t AMonth, int32_t ADay) {
  // The range test must come before the casts: 65537 cast to uint16_t would become 1 and pass as a
  // valid month. A day that only some months have, such as 31, is left to EncodeDate.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > 31) {
    throw EConvertError(Format("Invalid date: %d-%d-%d", AYear, AMonth, ADay));
  }
  return EncodeDate(static_cast<uint16_t>(AYear), static_cast<uint16_t>(AMonth), static_cast<uint16_t>(ADay));
}

TDateTime EncodeTimeOf(int32_t AHour, int32_t AMin, int32_t ASec, int32_t AMSec) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999) {
    throw EConvertError(Format("Invalid time: %d:%d:%d.%d", AHour, AMin, ASec, AMSec));
  }
  return EncodeTime(static_cast<uint16_t>(AHour), static_cast<uint16_t>(AMin), static_cast<uint16_t>(ASec),
                    static_cast<uint16_t>(AMSec));
}

void Today(uint16_t& VYear, uint16_t& VMonth, uint16_t& VDay) { DecodeDate(GFTPNow(), VYear, VMonth, VDay); }

// Month as a number, or by its name when it is no number.
int32_t MonthOf(const std::string& S) {
  // 0 stands for "no number", so a name such as "Mar" goes on to StrToMonth.
  const int32_t LNo = Num(S, 0);
  return LNo != 0 ? LNo : StrToMonth(Trim(S));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Tokens and columns

std::string StripSpaces(const std::string& S, int32_t N) {
  // Removes at most N leading blanks, so a name that itself begins with blanks keeps those beyond
  // the column gap.
  size_t I = 0;
  while (I < S.size() && static_cast<int32_t>(I) < N && S[I] == ' ') ++I;
  return S.substr(I);
}

std::string StripPath(const std::string& S, const std::string& ADelim) {
  std::string LBuf = S;
  std::string LResult;
  // Fetches elements until nothing is left, so the last one fetched is the result: "a/b/c" gives
  // "c", and "a/b/" gives "b" because the buffer is empty right after "b".
  do {
    LResult = Fetch(LBuf, ADelim);
  } while (!LBuf.empty());
  return LResult;
}

int32_t CharsInStr(char C, const std::string& S) {
  int32_t R = 0;
  for (char X : S) R += X == C ? 1 : 0;
  return R;
}

int32_t PatternsInStr(const std::string& P, const std::string& S) {
  // An empty pattern matches at the same place again and again, so the loop below would never end.
  if (P.empty() || S.empty()) return 0;
  int32_t R = 0;
  // Continues behind the whole match, so matches do not overlap: "aa" occurs once in "aaa".
  for (size_t I = S.find(P); I != std::string::npos; I = S.find(P, I + P.size())) ++R;
  return R;
}

std::string UnfoldLines(const std::string& S, int32_t AIndex, const TStrings& ALines) {
  // Each joined line: the text so far trimmed, one blank, the line trimmed. The text is
  // trimmed in place, so that a long run of continuations is joined in one pass.
  const auto IsBlank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  std::string LResult = S;
  for (int32_t I = AIndex + 1; I >= 0 && I < ALines.Count(); ++I) {
    const std::string& LLine = ALines[I];
    // A continuation line begins with a blank or a tab; the first line that does not ends the
    // join. AIndex is a copy, so the caller must skip the joined lines itself.
    if (LLine.empty() || (LLine[0] != '\t' && LLine[0] != ' ')) break;
    while (!LResult.empty() && IsBlank(LResult.back())) LResult.pop_back();
    size_t LLead = 0;
    while (LLead < LResult.size() && IsBlank(LResult[LLead])) ++LLead;
    LResult.erase(0, LLead);
    LResult += ' ';
    LResult += Trim(LLine);
  }
  return LResult;
}

std::string StrPart(std::string& S, int32_t AMaxLength, bool ADelete) {
  // A negative length counts as 0 and yields empty text instead of wrapping to a huge size.
  const size_t LLen = AMaxLength < 0 ? 0 : static_cast<size_t>(AMaxLength);
  std::string LResult = S.substr(0, LLen);
  if (ADelete) S.erase(0, LResult.size());
  return LResult;
}

std::string FetchLength(std::string& S, int32_t AMaxLength, const std::string& ADelim, bool ADelete,
                        bool ACaseSensitive) {
  const int32_t LPos = ACaseSensitive ? ZarnPos(ADelim, S) : ZarnPos(ZarnUpperCase(ADelim), ZarnUpperCase(S));
  // The delimiter counts only when it starts within the first AMaxLength characters; otherwise the
  // column is cut at its fixed width. With "ABCD EF" and a blank as delimiter, a width of 5 gives
  // "ABCD" and leaves "EF", while a width of 4 gives "ABCD" but leaves " EF".
  if (LPos >= 1 && LPos <= AMaxLength) return Fetch(S, ADelim, ADelete, ACaseSensitive);
  return StrPart(S, AMaxLength, ADelete);
}

// Empty text passes too, as no character speaks against it.
bool IsLineStr(const std::string& S) {
  for (char C : S)
    if (C != ' ' && C != '-' && C != '+' && static_cast<uint8_t>(C) != 0x96) return false;
  return true;
}

std::string PadSpaces(const std::string& S, int32_t AWidth) {
  // Longer text is returned whole, never cut to the width.
  if (static_cast<int32_t>(S.size()) >= AWidth) return S;
  return S + std::string(static_cast<size_t>(AWidth) - S.size(), ' ');
}

// The first character that is not a digit is taken as the delimiter: "12/31/99" gives "/". The
// result is empty when there are only digits, which TimeHHMMSS and AS400Date test for.
std::string FindDelimInNumbers(const std::string& S) {
  for (char C : S)
    if (!IsNumeric(C)) return std::string(1, C);
  return "";
}

// Reads the leading number and skips commas as thousands marks: "1,234 bytes" gives 1234. Without
// a single digit the result is -1, or 0 with AZeroIfNone, so -1 can be told from a real size of 0.
int64_t ExtractNumber(const std::string& S, bool AZeroIfNone) {
  int64_t LResult = 0;
  bool LAny = false;
  for (char C : S) {
    if (C == ',') continue;
    if (!IsNumeric(C)) break;
    LAny = true;
    const int64_t LDigit = C - '0';
    // Tests before multiplying, because signed overflow is undefined. Once the value has reached
    // the maximum, each further digit keeps it there.
    if (LResult > (std::numeric_limits<int64_t>::max() - LDigit) / 10) {
      LResult = std::numeric_limits<int64_t>::max();
    } else {
      LResult = LResult * 10 + LDigit;
    }
  }
  if (!LAny) return AZeroIfNone ? 0 : -1;
  return LResult;
}

// Drops the same leading digits and commas that ExtractNumber reads, leaving the text behind the
// number.
std::string StripNo(const std::string& S) {
  size_t I = 0;
  while (I < S.size() && (IsNumeric(S[I]) || S[I] == ',')) ++I;
  return S.substr(I);
}

std::string UnquotedStr(const std::string& S) {
  if (S.empty() || S[0] != '"') return S;
  // Without a closing quote the rest of the text is taken; with one, whatever follows it is
  // dropped.
  const size_t LEnd = S.find('"', 1);
  return S.substr(1, LEnd == std::string::npos ? std::string::npos : LEnd - 1);
}

void ParseQuotedArgs(const std::string& S, TStrings& AList) {
  AList.Clear();
  std::string LBuf = S;
  while (true) {
    LBuf = TrimLeft(LBuf);
    if (LBuf.empty()) break;
    const size_t LQuote = LBuf.find('"');
    const size_t LComma = LBuf.find(',');
    // A quote before the next comma means that the comma may belong to the argument, so the text
    // is cut at the quotes first. For "a,b",c the list gets "a,b" with its quotes, then c. The
    // quotes are put back so that the reader of the list can still see which arguments were
    // quoted.
    if (LQuote != std::string::npos && LComma != std::string::npos && LQuote < LComma) {
      Fetch(LBuf, "\"");
      const std::string LParam = Fetch(LBuf, "\"");
      AList.Add("\"" + LParam + "\"");
      Fetch(LBuf, ",");
    } else {
      const std::string LParam = Fetch(LBuf, ",");
      // Empty unquoted arguments are left out, so positions in the list can differ from positions
      // in the text.
      if (!LParam.empty()) AList.Add(LParam);
    }
  }
}

std::string ParseFacts(const std::string& S, TStrings& AFacts, const std::string& AFactDelim,
                       const std::string& ANameDelim) {
  AFacts.Clear();
  std::string LResult = S;
  // Only the first name delimiter splits, so a file name may contain it. With ";" and a blank,
  // "Type=file;Size=5; my file" yields the facts "Type=file" and "Size=5" and returns "my file".
  std::string LFacts = Fetch(LResult, ANameDelim);
  while (!LFacts.empty()) {
    const std::string LFact = Fetch(LFacts, AFactDelim);
    if (!LFact.empty()) AFacts.Add(LFact);
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// Paths

namespace {
size_t LastDelim(const std::string& S) { return S.find_last_of("/\\"); }
}  // namespace

std::string ZarnGetFilePath(const std::string& S) {
  const size_t P = LastDelim(S);
  // The delimiter itself is not part of the result, so "/a" gives an empty path, just like a bare
  // "a".
  return P == std::string::npos ? std::string() : S.substr(0, P);
}

std::string ZarnGetFileName(const std::string& S) {
  const size_t P = LastDelim(S);
  return P == std::string::npos ? S : S.substr(P + 1);
}

std::string ZarnGetFileExt(const std::string& S) {
  const std::string LName = ZarnGetFileName(S);
  // Takes the first dot of the name, not the last: "x.tar.gz" gives ".tar.gz", and ".profile" is
  // all extension.
  const size_t P = LName.find('.');
  return P == std::string::npos ? std::string() : LName.substr(P);
}

// True for text that starts with a slash or a backslash; empty text gives false.
bool ZarnIsRelativePath(const std::string& S) { return !S.empty() && IsDelim(S[0]); }

std::string StripInitPathDelin(const std::string& S) {
  std::string R = S;
  // Removes at most one slash and then at most one backslash, so "/\a" loses both but "//a" keeps
  // its second slash.
  if (!R.empty() && R[0] == '/') R.erase(0, 1);
  if (!R.empty() && R[0] == '\\') R.erase(0, 1);
  return R;
}

bool IsNavPath(const std::string& S) {
  // Looks at the last element only, so "sub/.." counts as well as "..".
  const std::string LName = ZarnGetFileName(StripInitPathDelin(S));
  return LName == "." || LName == "..";
}

bool IsUnixHiddenFile(const std::string& S) {
  // "." and ".." also begin with a dot, so they have to be ruled out before the test below.
  if (IsNavPath(S)) return false;
  const std::string LName = ZarnGetFileName(StripInitPathDelin(S));
  return !LName.empty() && LName[0] == '.';
}

std::string RemoveDuplicatePathSyms(const std::string& S) {
  std::string R = S;
  // The passes run in this order over the result of the one before. Equal pairs keep their own
  // delimiter; a mixed pair becomes "/" whichever came first.
  const char* const LPairs[4][2] = {{"//", "/"}, {"\\\\", "\\"}, {"/\\", "/"}, {"\\/", "/"}};
  for (const auto& LPair : LPairs) R = StringReplace(R, LPair[0], LPair[1], rfReplaceAll);
  return R;
}

std::string UnixPathToDOSPath(const std::string& S) {
  std::string R = S;
  for (char& C : R)
    if (C == '/') C = '\\';
  return R;
}

std::string DOSPathToUnixPath(const std::string& S) {
  std::string R = S;
  for (char& C : R)
    if (C == '\\') C = '/';
  return R;
}

// ---------------------------------------------------------------------------------------
// Listing-line tests

bool IsSubDirContentsBanner(const std::string& S) {
  // A permission line can end in a colon too, when the file name does, so it is ruled out here.
  return !S.empty() && S.back() == ':' && !IsValidUnixPerms(S, false);
}

// A final colon marks a directory banner such as "total:", which is not the block count line.
bool IsTotalLine(const std::string& S) { return TextStartsWith(S, "TOTAL") && !(!S.empty() && S.back() == ':'); }

// compare limits the count to the text's own length, so short or empty text is just unequal.
bool IsUnixLsErr(const std::string& S) { return S.compare(0, 8, "/bin/ls:") == 0; }

bool IsValidUnixPerms(const std::string& S, bool AStrict) {
  if (AStrict) {
    // The strict form takes lower case only, and just directories and plain files; "lrwxrwxrwx"
    // passes only the loose form below. A blank is allowed in the tenth place.
    if (S.size() < 10 || !InSet(S, 1, "d-")) return false;
    for (int32_t I = 2; I <= 9; ++I)
      if (!InSet(S, I, "tsrwx-")) return false;
    return InSet(S, 10, "tsrwx- ");
  }
  const std::string U = ZarnUpperCase(S);
  if (U.size() <= 9) return false;
  // One set for each of the ten columns, matched against upper-cased text. The extra letters are
  // valid only in their own column, so the order of the sets matters.
  static const char* const LSets[10] = {"LD-BCPS", "TSRWX-", "TSRWX-A", "TSRWX-", "TSRWX-H",
                                        "TSRWX-",  "TSRWX-Y", "TSRWX-A", "TSRWX-", "TSRWX-"};
  for (int32_t I = 0; I < 10; ++I)
    if (!InSet(U, I + 1, LSets[I])) return false;
  return true;
}

bool IsUnixExec(const std::string& AUser, const std::string& AGroup, const std::string& AOther) {
  if (AUser.size() < 3 || AGroup.size() < 3 || AOther.size() < 3) return false;
  return InSet(AUser, 3, "xSs") || InSet(AGroup, 3, "xSs") || InSet(AOther, 3, "xSs");
}

bool IsNovelPSPattern(const std::string& S) {
  std::string LBuf = S;
  // Splits a type letter from the bracket that touches it, "d[RWC]" into "d [RWC]", so that the
  // column numbers below hold for both spellings.
  if (LBuf.size() >= 2 && LBuf[1] == '[') LBuf.insert(1, " ");
  TStringList LCols;
  SplitColumns(LBuf, &LCols);
  if (LCols.Count() < 9) return false;
  return AllDigits(LCols[6]) && IsHHMMSS(LCols[7], ":") &&
         (TextIsSame(LCols[8], "AM") || TextIsSame(LCols[8], "PM"));
}

bool IsValidNovellPermissionStr(const std::string& S) {
  if (S.empty()) return false;
  for (char C : S)
    if (std::string("-RWCEAFMS").find(C) == std::string::npos) return false;
  return true;
}

std::string ExtractNovellPerms(const std::string& S) {
  const size_t LOpen = S.find('[');
  if (LOpen == std::string::npos) return "";
  // The search starts behind the opening bracket, so an earlier "]" cannot make the length
  // negative.
  const size_t LClose = S.find(']', LOpen + 1);
  if (LClose == std::string::npos) return "";
  return Trim(S.substr(LOpen + 1, LClose - LOpen - 1));
}

bool ExcludeQVNET(const std::string& S) {
  // The sense is inverted: false means the line does look like this format, with a date in columns
  // 36 to 45, a blank in 46 and a time from 47.
  return !(IsMMDDYY(Copy(S, 36, 10), "-") && InSet(S, 46, " ") && IsHHMMSS(Copy(S, 47, 5), ":"));
}

std::string ExtractQVNETFileName(const std::string& S) {
  // The name lies in the first 12 columns. "readme.txt" is taken apart at the dot and joined
  // again; "sub/" has no dot and loses its slash in the last step.
  std::string LBuf = Copy(S, 1, 12);
  std::string LResult = Fetch(LBuf, ".");
  LBuf = Trim(LBuf);
  if (!LBuf.empty()) LResult += "." + Fetch(LBuf, " ");
  return Fetch(LResult, "/");
}

std::string ExtractRecFormat(const std::string& S) {
  std::string R = S;
  if (!R.empty() && R[0] == '<') R.erase(0, 1);
  // Anything behind the closing mark goes only if the text also ends in one: "<FB>" gives "FB".
  if (!R.empty() && R.back() == '>') R = Fetch(R, ">");
  return R;
}

bool IsVMBFS(const std::string& S) {
  TStringList LCols;
  SplitColumns(TrimRight(S), &LCols);
  // Five columns are needed because the fifth is read below.
  if (LCols.Count() <= 4) return false;
  return (LCols[2] == "F" || LCols[2] == "D") && (AllDigits(LCols[4]) || LCols[4] == "-");
}

bool IsValidSterCommFlags(const std::string& S) {
  if (S.empty()) return false;
  for (char C : S)
    if (std::string("ACDEGIMNPRTUXS -").find(C) == std::string::npos) return false;
  return true;
}

bool IsValidSterCommProt(const std::string& S) {
  // The length decides which notation applies: a three-letter code or a single letter. The
  // comparison is case-sensitive.
  if (S.size() == 3) return S == "---" || S == "TCP" || S == "BSC" || S == "FTP" || S == "ASY" || S == "AS2" || S == "FTS";
  if (S.size() == 1) return std::string("ABFGHQW").find(S[0]) != std::string::npos;
  return false;
}

bool IsValidSterCommData(const std::string& S) {
  if (S.size() == 3) return S == "---" || S == "BIN" || S == "ASC" || S == "EBC";
  if (S.size() == 1) return std::string("YZK").find(S[0]) != std::string::npos;
  return false;
}

TZnVSEPQDisposition DispositionCodeToTZnVSEPQDisposition(char C) {
  // The position in the table is the enum value, so the table and the enum must keep the same
  // order and length. An unknown letter falls back to ZnPQProcessAndDelete.
  for (int I = 0; I < 11; ++I)
    if (VSE_PowerQueue_Dispositions[I] == C) return static_cast<TZnVSEPQDisposition>(I);
  return ZnPQProcessAndDelete;
}

char TZnVSEPQDispositionDispositionCode(TZnVSEPQDisposition V) {
  const int I = static_cast<int>(V);
  // The range test covers a value cast from elsewhere, which would otherwise read outside the
  // table.
  return I >= 0 && I < 11 ? VSE_PowerQueue_Dispositions[I] : 'D';
}

// ---------------------------------------------------------------------------------------
// Dates and times

int32_t Y2Year(int32_t Y) {
  // Years from 1000 on are complete, so applying this function twice does no harm.
  if (Y >= 1000) return Y;
  uint16_t LYear, LMonth, LDay;
  Today(LYear, LMonth, LDay);
  const int32_t LCentury = LYear / 100 * 100;
  const int32_t W = TwoDigitYearCenturyWindow;
  // Years above the window belong to the century before. With a current year in the 2000s and a
  // window of 50, 99 gives 1999 and 24 gives 2024; a count from 1900 such as 104 gives 2004.
  if (W != 0 && Y > W) return LCentury + Y - 100;
  return LCentury + Y;
}

int32_t AddMissingYear(int32_t ADay, int32_t AMonth) {
  uint16_t LYear, LMonth, LDay;
  Today(LYear, LMonth, LDay);
  int32_t LResult = LYear;
  // A listed date without a year is taken as past. If today is 10 March, 10 March gets this year
  // and 11 March gets last year.
  if (AMonth > LMonth || (AMonth == LMonth && ADay > LDay)) --LResult;
  return LResult;
}

bool IsIn6MonthWindow(TDateTime ADate) {
  uint16_t LYear, LMonth, LDay;
  Today(LYear, LMonth, LDay);
  // The bound is kept as separate year, month and day and compared in that order. Six months
  // before 31 August would be 31 February, which could not be encoded as a date. In June the bound
  // lies in December of last year, in July in January of this year. The bound day itself and later
  // dates, future ones included, are inside.
  int32_t LBoundYear = LYear, LBoundMonth;
  if (LMonth > 6) {
    LBoundMonth = LMonth - 6;
  } else {
    LBoundYear = LYear - 1;
    LBoundMonth = LMonth + 6;
  }
  uint16_t Y, M, D;
  DecodeDate(ADate, Y, M, D);
  if (Y != LBoundYear) return Y > LBoundYear;
  if (M != LBoundMonth) return M > LBoundMonth;
  return D >= LDay;
}

bool IsHHMMSS(const std::string& S, const std::string& ADelim) {
  if (ADelim.empty() || S.find(ADelim) == std::string::npos) return false;
  std::string LBuf = S;
  // The default of -1 makes unreadable text fail the range test; 0 would pass as midnight.
  const int32_t LHour = Num(Fetch(LBuf, ADelim), -1);
  if (LHour < 0 || LHour > 23) return false;
  const int32_t LMin = Num(Fetch(LBuf, ADelim), -1);
  if (LMin < 0 || LMin > 59) return false;
  // Seconds are optional, so "12:30" is enough.
  if (LBuf.empty()) return true;
  const int32_t LSec = Num(Fetch(LBuf, ADelim), -1);
  return LSec >= 0 && LSec <= 59;
}

TDateTime TimeHHMMSS(const std::string& S) {
  std::string LBuf = ZarnUpperCase(S);
  bool LPM = false, LAM = false;
  // Cuts the text at the mark, dropping the mark and all behind it, so only digits and delimiters
  // remain for the field loop.
  const auto Cut = [&LBuf](const char* AMark, bool& VFlag) {
    if (LBuf.find(AMark) != std::string::npos) {
      VFlag = true;
      LBuf = Fetch(LBuf, AMark);
    }
  };
  Cut("PM", LPM);
  Cut("AM", LAM);
  Cut("P", LPM);
  Cut("A", LAM);
  LBuf = Trim(LBuf);
  const std::string LDelim = FindDelimInNumbers(LBuf);
  int32_t LFields[4] = {0, 0, 0, 0};
  for (int32_t& LField : LFields) {
    if (LBuf.empty()) break;
    // Text without a delimiter is the hour alone; exchange empties the buffer so that the loop
    // ends. Missing fields stay 0, in the order hour, minute, second, millisecond.
    LField = Num(LDelim.empty() ? std::exchange(LBuf, std::string()) : Fetch(LBuf, LDelim), 0);
  }
  // Noon and midnight are the special cases: "1:30PM" gives 13:30, "12:05PM" stays 12:05 and
  // "12:05AM" becomes 0:05.
  if (LPM && LFields[0] < 12) LFields[0] += 12;
  if (LAM && LFields[0] == 12) LFields[0] = 0;
  return EncodeTimeOf(LFields[0], LFields[1], LFields[2], LFields[3]);
}

bool IsYYYYMMDD(const std::string& S) {
  const auto Digits = [&S](int32_t AFrom, int32_t ATo) {
    for (int32_t I = AFrom; I <= ATo; ++I)
      if (I > static_cast<int32_t>(S.size()) || !IsNumeric(S[I - 1])) return false;
    return true;
  };
  // Tests the shape only, not the ranges, and ignores what follows the last digit. The second form
  // has a two-digit year, so its delimiters sit in columns 3 and 6.
  if (InSet(S, 5, "/-") && InSet(S, 8, "/-") && Digits(1, 4) && Digits(6, 7) && Digits(9, 10)) return true;
  return InSet(S, 3, "/-") && InSet(S, 6, "/-") && Digits(1, 2) && Digits(4, 5) && Digits(7, 8);
}

bool IsDDMonthYY(const std::string& S, const std::string& ADelim) {
  // Exactly two delimiters guarantee that the last Fetch leaves just the year in the buffer.
  if (ADelim.empty() || PatternsInStr(ADelim, S) != 2) return false;
  std::string LBuf = S;
  const int32_t LDay = Num(Fetch(LBuf, ADelim), 0);
  if (LDay < 1 || LDay > 31) return false;
  if (StrToMonth(Fetch(LBuf, ADelim)) == 0) return false;
  return AllDigits(LBuf);
}

bool IsMMDDYY(const std::string& S, const std::string& ADelim) {
  if (ADelim.empty() || PatternsInStr(ADelim, S) != 2) return false;
  std::string LBuf = S;
  const int32_t LMonth = Num(Fetch(LBuf, ADelim), 0);
  if (LMonth < 1 || LMonth > 12) return false;
  const int32_t LDay = Num(Fetch(LBuf, ADelim), 0);
  if (LDay < 1 || LDay > 32) return false;
  return AllDigits(LBuf);
}

namespace {
void ThreeFields(const std::string& S, const std::string& ADelim, std::string& A, std::string& B, std::string& C) {
  std::string LBuf = S;
  A = Trim(Fetch(LBuf, ADelim));
  B = Trim(Fetch(LBuf, ADelim));
  // The third field takes all that remains, further delimiters included.
  C = Trim(LBuf);
}
}  // namespace

TDateTime DateYYMMDD(const std::string& S) {
  std::string Y, M, D;
  ThreeFields(S, FindDelimInNumbers(S), Y, M, D);
  // A field that is no number becomes 0; for the month or day that makes EncodeDateOf raise.
  return EncodeDateOf(Y2Year(Num(Y, 0)), Num(M, 0), Num(D, 0));
}

TDateTime DateMMDDYY(const std::string& S) {
  std::string M, D, Y;
  ThreeFields(S, FindDelimInNumbers(S), M, D, Y);
  return EncodeDateOf(Y2Year(Num(Y, 0)), Num(M, 0), Num(D, 0));
}

TDateTime DateYYStrMonthDD(const std::string& S, const std::string& ADelim) {
  std::string Y, M, D;
  ThreeFields(S, ADelim, Y, M, D);
  // An unknown month name gives 0, which EncodeDateOf refuses.
  return EncodeDateOf(Y2Year(Num(Y, 0)), StrToMonth(M), Num(D, 0));
}

TDateTime DateDDStrMonthYY(const std::string& S, const std::string& ADelim) {
  std::string D, M, Y;
  ThreeFields(S, ADelim, D, M, Y);
  return EncodeDateOf(Y2Year(Num(Y, 0)), StrToMonth(M), Num(D, 0));
}

TDateTime DateStrMonthDDYY(const std::string& S, const std::string& ADelim, bool AAddMissingYear) {
  std::string M, D, Y;
  ThreeFields(S, ADelim, M, D, Y);
  const int32_t LMonth = MonthOf(M);
  const int32_t LDay = Num(D, 0);
  int32_t LYear = Num(Y, 0);
  // Must come before Y2Year, which would turn a missing year, read as 0, into the first year of
  // the century.
  if (LYear == 0 && AAddMissingYear) LYear = AddMissingYear(LDay, LMonth);
  return EncodeDateOf(Y2Year(LYear), LMonth, LDay);
}

TDateTime MVSDate(const std::string& S) {
  uint16_t LTodayY, LTodayM, LTodayD;
  Today(LTodayY, LTodayM, LTodayD);
  std::string LBuf = S;
  const size_t LFirst = S.find('/');
  std::string F1 = Fetch(LBuf, "/"), F2 = Fetch(LBuf, "/"), F3 = Fetch(LBuf, "/");
  int32_t LYear, LMonth, LDay;
  // A slash at index 2 means a two-digit first field, which may be a month or a year. A value from
  // 1 to 12 is read as the month, so "04/05/06" is month 4, day 5, year 6, while "97/05/12" starts
  // with the year. A longer first field, as in "1997/05/12", is the year. Missing or unreadable
  // parts after that are filled from today.
  if (LFirst == 2) {
    const int32_t LLead = Num(F1, -1);
    if (LLead >= 1 && LLead <= 12) {
      LMonth = LLead;
      LDay = Num(F2, LTodayD);
      LYear = Num(F3, LTodayY);
    } else {
      LYear = Num(F1, LTodayY);
      LMonth = Num(F2, LTodayM);
      LDay = Num(F3, LTodayD);
    }
  } else {
    LYear = Num(F1, LTodayY);
    LMonth = Num(F2, LTodayM);
    LDay = Num(F3, LTodayD);
  }
  return EncodeDateOf(Y2Year(LYear), LMonth, LDay);
}

TDateTime AS400Date(const std::string& S) {
  const std::string LDelim = FindDelimInNumbers(S);
  if (LDelim.empty()) return 0;
  std::string A, B, C;
  ThreeFields(S, LDelim, A, B, C);
  int32_t LA = Num(A, 0), LB = Num(B, 0), LC = Num(C, 0);
  // The fields are first taken as day, month, year, and impossible values then decide. "12/31/98"
  // has 31 as month, so the first two change places; "98/12/31" has 98 as day, so the outer two
  // do. Both give 31 December 1998 in the 2000s with a window of 50. A date that fits as it
  // stands, like "05/04/99", is read as 5 April.
  if (LB > 12) std::swap(LA, LB);
  if (LA >= 32) std::swap(LA, LC);
  return EncodeDateOf(Y2Year(LC), LB, LA);
}

bool IsValidTimeStamp(const std::string& S) {
  // Reads two digits from a column counted from 1. Text that is too short gives -1 and fails the
  // ranges, where 0 would pass for hours, minutes and seconds.
  const auto Field = [&S](int32_t APos) { return Num(Copy(S, APos, 2), -1); };
  const int32_t LMonth = Field(5), LDay = Field(7), LHour = Field(9), LMin = Field(11), LSec = Field(13);
  return LMonth >= 1 && LMonth <= 12 && LDay >= 1 && LDay <= 31 && LHour >= 0 && LHour <= 24 && LMin >= 0 &&
         LMin <= 59 && LSec >= 0 && LSec <= 59;
}

bool IsMDTMDate(const std::string& S) {
  std::string LBuf = S;
  // The offset stands last, as in "20210704120000.123+60", so it has to go before the digits
  // behind the dot are tested.
  const size_t LSign = LBuf.find_last_of("+-");
  if (LSign != std::string::npos) {
    if (!AllDigits(LBuf.substr(LSign + 1))) return false;
    LBuf.erase(LSign);
  }
  const size_t LDot = LBuf.find('.');
  if (LDot != std::string::npos) {
    if (!AllDigits(LBuf.substr(LDot + 1))) return false;
    LBuf.erase(LDot);
  }
  return LBuf.size() == 14 && AllDigits(LBuf) && IsValidTimeStamp(LBuf);
}

TDateTime MDTMOffset(const std::string& S) {
  const int64_t LMinutes = StrToInt64(S);
  // Minutes become a fraction of a day with the sign turned: "90" gives -0.0625.
  return -static_cast<double>(LMinutes) / (24.0 * 60.0);
}

// The offset is a binary fraction of a day, so the product can fall just short of a whole minute;
// rounding keeps it from losing one.
int32_t MinutesFromGMT() { return static_cast<int32_t>(std::lround(TZnSys::OffsetFromUTC() * 24.0 * 60.0)); }

std::string FTPDateTimeToMDTMD(TDateTime ATime, bool AIncludeMSecs, bool AIncludeGMTOffset) {
  uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
  DecodeDateTime(ATime, LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
  std::string LResult = Format("%4d%2d%2d%2d%2d%2d", LYear, LMonth, LDay, LHour, LMin, LSec);
  if (AIncludeMSecs) LResult += Format(".%3d", LMSec);
  if (AIncludeGMTOffset) {
    const int32_t LOffset = MinutesFromGMT();
    // A negative number brings its own sign; only the plus has to be added.
    LResult += (LOffset < 0 ? "" : "+") + IntToStr(LOffset);
  }
  // The widths above pad with blanks, so month 3 arrives as " 3" and becomes "03" here.
  for (char& C : LResult)
    if (C == ' ') C = '0';
  return LResult;
}

TDateTime FTPMDTMToGMTDateTime(const std::string& S) {
  if (S.empty()) return 0;
  std::string LBuf = S;
  std::string LOffset;
  const size_t LSign = LBuf.find_last_of("+-");
  if (LSign != std::string::npos) {
    LOffset = LBuf.substr(LSign);
    LBuf.erase(LSign);
  }
  std::string LMSecText;
  const size_t LDot = LBuf.find('.');
  if (LDot != std::string::npos) {
    LMSecText = LBuf.substr(LDot + 1);
    LBuf.erase(LDot);
  }
  const auto Field = [&LBuf](int32_t APos, int32_t ALen) { return Num(Copy(LBuf, APos, ALen), 0); };
  int32_t LMSec = 0;
  // The digits are a decimal fraction, so they are filled up on the right: "5" means 500 ms and
  // "12" means 120 ms. Digits beyond the third are dropped.
  if (!LMSecText.empty()) LMSec = Num(Copy(LMSecText + "00", 1, 3), 0);
  TDateTime LResult = EncodeDateOf(Field(1, 4), Field(5, 2), Field(7, 2)) +
                      EncodeTimeOf(Field(9, 2), Field(11, 2), Field(13, 2), LMSec);
  if (!LOffset.empty()) {
    const std::string LMinutes = LOffset[0] == '+' ? LOffset.substr(1) : LOffset;
    return LResult - MDTMOffset(LMinutes);
  }
  // A time without an offset is taken as local time.
  return FTPLocalToUTCDateTime(LResult);
}

TDateTime EPLFDateToGMTDateTime(const std::string& S) {
  // Unreadable text counts as 0 seconds and so gives the Unix epoch.
  return UnixDateDelta + static_cast<double>(StrToInt64Def(Trim(S), 0)) / SecsPerDay;
}

TDateTime EPLFDateToLocalDateTime(const std::string& S) { return FTPUTCToLocalDateTime(EPLFDateToGMTDateTime(S)); }

std::string GMTDateTimeToEPLFDate(TDateTime ADate) {
  // A day fraction held in a double can come out as 59.9999999 seconds, which trunc would turn
  // into 59. The small push away from zero prevents that, and it must follow the sign for dates
  // before the epoch.
  const double LSeconds = std::trunc((ADate - UnixDateDelta) * SecsPerDay + (ADate >= UnixDateDelta ? 1e-6 : -1e-6));
  return IntToStr(static_cast<int64_t>(LSeconds));
}

std::string LocalDateTimeToEPLFDate(TDateTime ADate) { return GMTDateTimeToEPLFDate(FTPLocalToUTCDateTime(ADate)); }

TDateTime FTPUTCToLocalDateTime(TDateTime AUTC) {
  // Rounded to the nearest second to find the zone rule in force at that moment, so summer time
  // follows the date itself and not today. The offset is added to the unrounded value, which keeps
  // its milliseconds; if the lookup fails, the time is returned unchanged.
  const double LSeconds = std::floor((AUTC - UnixDateDelta) * SecsPerDay + 0.5);
  const time_t LTime = static_cast<time_t>(LSeconds);
  struct tm LTm;
  if (localtime_r(&LTime, &LTm) == nullptr) return AUTC;
  return AUTC + static_cast<double>(LTm.tm_gmtoff) / SecsPerDay;
}

TDateTime FTPLocalToUTCDateTime(TDateTime ALocal) { return LocalDateTimeToUTC(ALocal); }

// ---------------------------------------------------------------------------------------
// Permissions

uint32_t PermStringToModeBits(const std::string& S) {
  uint32_t M = 0;
  // Positions count from 1 in the nine letters without the type letter. Past the end it gives NUL,
  // so short text just leaves bits clear.
  const auto At = [&S](size_t APos) { return APos <= S.size() ? S[APos - 1] : '\0'; };
  if (At(1) == 'r') M |= ZnFTPModeOwnerRead;
  if (At(2) == 'w') M |= ZnFTPModeOwnerWrite;
  // An upper-case letter is the special bit alone, a lower-case one the special bit plus execute.
  // The group and other columns follow the same rule, with T and t for the sticky bit.
  switch (At(3)) {
    case 'S': M |= ZnFTPModeSetUser; break;
    case 's': M |= ZnFTPModeSetUser | ZnFTPModeOwnerExec; break;
    case 'x': M |= ZnFTPModeOwnerExec; break;
    default: break;
  }
  if (At(4) == 'r') M |= ZnFTPModeGroupRead;
  if (At(5) == 'w') M |= ZnFTPModeGroupWrite;
  switch (At(6)) {
    case 'S': M |= ZnFTPModeSetGroup; break;
    case 's': M |= ZnFTPModeSetGroup | ZnFTPModeGroupExec; break;
    case 'x': M |= ZnFTPModeGroupExec; break;
    default: break;
  }
  if (At(7) == 'r') M |= ZnFTPModeOtherRead;
  if (At(8) == 'w') M |= ZnFTPModeOtherWrite;
  switch (At(9)) {
    case 'T': M |= ZnFTPModeSticky; break;
    case 't': M |= ZnFTPModeSticky | ZnFTPModeOtherExec; break;
    case 'x': M |= ZnFTPModeOtherExec; break;
    default: break;
  }
  return M;
}

std::string ModeBitsToPermString(uint32_t M) {
  std::string R(9, '-');
  if (M & ZnFTPModeOwnerRead) R[0] = 'r';
  if (M & ZnFTPModeOwnerWrite) R[1] = 'w';
  // The special bit shares its column with execute and takes precedence.
  if (M & ZnFTPModeSetUser) R[2] = 's';
  else if (M & ZnFTPModeOwnerExec) R[2] = 'x';
  if (M & ZnFTPModeGroupRead) R[3] = 'r';
  if (M & ZnFTPModeGroupWrite) R[4] = 'w';
  if (M & ZnFTPModeSetGroup) R[5] = 's';
  else if (M & ZnFTPModeGroupExec) R[5] = 'x';
  if (M & ZnFTPModeOtherRead) R[6] = 'r';
  if (M & ZnFTPModeOtherWrite) R[7] = 'w';
  if (M & ZnFTPModeSticky) R[8] = 't';
  else if (M & ZnFTPModeOtherExec) R[8] = 'x';
  return R;
}

int32_t ModeBitsToChmodNo(uint32_t M) {
  // Writes the octal digits as a decimal number: the mode 0755, which is 493, gives 755.
  return static_cast<int32_t>(((M >> 9) & 7) * 1000 + ((M >> 6) & 7) * 100 + ((M >> 3) & 7) * 10 + (M & 7));
}

uint32_t ChmodNoToModeBits(int64_t N) {
  const uint64_t L = N < 0 ? 0 : static_cast<uint64_t>(N);
  // Takes decimal digits as octal ones, so 644 gives 0644, which is 420. The mask keeps each digit
  // within its three bits, and digits above the fourth are ignored.
  const uint32_t LOther = static_cast<uint32_t>(L % 10) & 7, LGroup = static_cast<uint32_t>(L / 10 % 10) & 7,
                 LOwner = static_cast<uint32_t>(L / 100 % 10) & 7, LSpecial = static_cast<uint32_t>(L / 1000 % 10) & 7;
  return (LSpecial << 9) | (LOwner << 6) | (LGroup << 3) | LOther;
}

std::string ChmodNoToPerms(int64_t N) { return ModeBitsToPermString(ChmodNoToModeBits(N)); }

void ChmodNoToPerms(int64_t N, std::string& VUser, std::string& VGroup, std::string& VOther) {
  // The string has exactly nine characters, so the three cuts below cannot run past its end.
  const std::string L = ChmodNoToPerms(N);
  VUser = L.substr(0, 3);
  VGroup = L.substr(3, 3);
  VOther = L.substr(6, 3);
}

int32_t PermsToChmodNo(const std::string& AUser, const std::string& AGroup, const std::string& AOther) {
  // The three parts are joined and read by position, so each must be exactly three characters long
  // or the later ones shift.
  return ModeBitsToChmodNo(PermStringToModeBits(AUser + AGroup + AOther));
}

// -- Data-port arguments

int64_t FTPReadDecimal(const std::string& AText, int64_t AMax) {
  if (AText.empty() || AText.size() > 19) return -1;
  int64_t LValue = 0;
  for (char C : AText) {
    if (C < '0' || C > '9') return -1;
    // The limit is tested before multiplying, so the value cannot overflow. With AMax 255, "255"
    // passes at 25 <= (255 - 5) / 10, while "256" fails at 25 > (255 - 6) / 10.
    if (LValue > (AMax - (C - '0')) / 10) return -1;
    LValue = LValue * 10 + (C - '0');
  }
  return LValue;
}

bool FTPParsePortArgument(const std::string& AText, std::string& VHost, int32_t& VPort) {
  const std::string LText = Trim(AText);
  int64_t LFields[6];
  size_t LStart = 0;
  for (int I = 0; I < 6; ++I) {
    const size_t LEnd = LText.find(',', LStart);
    // A comma must follow each of the first five fields and none may follow the sixth, so too few
    // and too many fields both fail here.
    if ((LEnd == std::string::npos) != (I == 5)) return false;
    const std::string LField = Trim(LText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    LFields[I] = LField.size() > 3 ? -1 : FTPReadDecimal(LField, 255);
    if (LFields[I] < 0) return false;
    LStart = LEnd + 1;
  }
  // Built from the numbers and not the text, so "010" becomes "10". The results are written only
  // after all six fields have passed.
  VHost = std::to_string(LFields[0]) + "." + std::to_string(LFields[1]) + "." + std::to_string(LFields[2]) + "." +
          std::to_string(LFields[3]);
  // The port comes as high and low byte: "4,1" gives 4 * 256 + 1 = 1025.
  VPort = static_cast<int32_t>(LFields[4] * 256 + LFields[5]);
  return true;
}

bool FTPParseEPRTArgument(const std::string& AText, int32_t& VProtocol, std::string& VAddress, int32_t& VPort) {
  const std::string LArg = Trim(AText);
  if (LArg.empty()) return false;
  // The client chooses the delimiter by its first character: "|2|::1|5000|" gives protocol 2,
  // address "::1" and port 5000.
  const char LDelim = LArg[0];
  std::vector<std::string> LFields;
  size_t LStart = 1;
  while (LStart <= LArg.size() && LFields.size() <= 3) {
    const size_t LEnd = LArg.find(LDelim, LStart);
    if (LEnd == std::string::npos) break;
    LFields.push_back(LArg.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
  }
  // There must be exactly three fields, and the last delimiter must end the text. The loop stops
  // after a fourth field, so a long argument is not split to its end.
  if (LFields.size() != 3 || LStart != LArg.size()) return false;
  // True vouches for the shape only: protocol and port are -1 when unreadable or out of range, and
  // the address is passed on unchecked.
  VProtocol = static_cast<int32_t>(FTPReadDecimal(LFields[0], 9));
  VAddress = LFields[1];
  VPort = static_cast<int32_t>(FTPReadDecimal(LFields[2], 65535));
  return true;
}

namespace {

bool ReadNumericAddress(const std::string& AText, TZnIPVersion AVersion, in6_addr& VAddr) {
  // An IPv4 address fills only the first 4 of the 16 bytes. The rest must be zero, because
  // FTPSameAddress compares the whole structure.
  std::memset(&VAddr, 0, sizeof(VAddr));
  return inet_pton(AVersion == Zn_IPv6 ? AF_INET6 : AF_INET, AText.c_str(), &VAddr) == 1;
}

}  // namespace

bool FTPIsNumericAddress(const std::string& AText, TZnIPVersion AVersion) {
  in6_addr LAddr;
  return ReadNumericAddress(AText, AVersion, LAddr);
}

bool FTPSameAddress(const std::string& A, const std::string& B, TZnIPVersion AVersion) {
  in6_addr LA, LB;
  // Compares the binary form, so two spellings of one address, such as "::1" and
  // "0:0:0:0:0:0:0:1", are equal. Text that is no numeric address equals nothing, not even itself.
  return ReadNumericAddress(A, AVersion, LA) && ReadNumericAddress(B, AVersion, LB) &&
         std::memcmp(&LA, &LB, sizeof(LA)) == 0;
}

}  // namespace Zarn
