/*
 * Recognises and parses four FTP listing layouts, one parser class for each. CheckListing judges a
 * listing by its first line, MakeNewItem adds an item of the class that fits the parser, and
 * ParseLine fills that item from the line held in its Data. Most ParseLine methods cast the item
 * without a check, so the item must come from MakeNewItem of the same parser. Depending on the
 * layout, a line is read by a field cursor, by columns or by fixed positions.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFileExchange.h>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// AFrom counts from 1. The result is 0 to 99, or -1 when the text ends too soon or holds a
// character that is no digit, so a range test in the caller rejects bad text and bad values alike.
int32_t TwoDigits(std::string_view S, size_t AFrom) {
  const std::string_view L = FTPChars(S, AFrom, AFrom + 1);
  if (L.size() != 2 || !IsNumeric(L[0]) || !IsNumeric(L[1])) return -1;
  return (L[0] - '0') * 10 + (L[1] - '0');
}

// "yymmdd-hhmm": a month 1-12, a day 1-31, an hour 1-24 and a minute 0-59 (the year is not
// tested).
bool IsDateTimeField(std::string_view S) {
  // Without a dash the time part is empty, its reads give -1 and the test fails. "040315-1030"
  // gives month 3, day 15, hour 10 and minute 30 and passes; characters after the minute are not
  // looked at.
  const size_t LDash = S.find('-');
  const std::string_view LDate = S.substr(0, LDash);
  const std::string_view LTime = LDash == std::string_view::npos ? std::string_view() : S.substr(LDash + 1);
  const int32_t LMonth = TwoDigits(LDate, 3), LDay = TwoDigits(LDate, 5);
  const int32_t LHour = TwoDigits(LTime, 1), LMin = TwoDigits(LTime, 3);
  return LMonth >= 1 && LMonth <= 12 && LDay >= 1 && LDay <= 31 && LHour >= 1 && LHour <= 24 && LMin >= 0 &&
         LMin <= 59;
}

std::string_view SkipBlanks(std::string_view S) {
  const size_t L = S.find_first_not_of(' ');
  return L == std::string_view::npos ? std::string_view() : S.substr(L);
}

std::string_view StripOnePlus(std::string_view S) {
  if (!S.empty() && S[0] == '+') S.remove_prefix(1);
  return S;
}

}  // namespace

bool TZnFTPLPSterComEntBase::IsFooter(const std::string& ALine) const {
  // The three pieces are searched for separately, and " BATCH" leaves its ending open so that both
  // "batch" and "batches" match.
  const std::string LUpper = ZarnUpperCase(ALine);
  return LUpper.find("TOTAL NUMBER OF ") != std::string::npos && LUpper.find(" BATCH") != std::string::npos &&
         LUpper.find("LISTED:") != std::string::npos;
}

// ---------------------------------------------------------------------------------------
// Plain form

TZnFTPListItem* TZnFTPLPSterCommEntUx::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnSterCommEntUxFTPListItem(&AItemList);
}

bool TZnFTPLPSterCommEntUx::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  TZnFTPFieldCursor C(LLine);
  const std::string LFlags(C.Next());
  // The length test must come first: substr(10) throws on a field shorter than ten characters.
  return LFlags.size() == 13 && IsValidSterCommFlags(LFlags.substr(0, 10)) &&
         IsValidSterCommProt(LFlags.substr(10)) && IsValidSterCommProt(std::string(C.Next()));
}

// One cursor moves from left to right, so the order of the reads is the order of the fields. A
// line that ends before a month still returns true, with neither name nor date set.
bool TZnFTPLPSterCommEntUx::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnSterCommEntUxFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  LItem->StatusFlags = std::string(C.Next());
  LItem->ProtocolCode = std::string(C.Next());
  // The mailbox follows the protocol code after exactly one blank.
  std::string_view LRest = C.Rest();
  const size_t LBlank = LRest.find(' ');
  LItem->FileOwner = std::string(LRest.substr(0, LBlank));
  C.SetRest(LBlank == std::string_view::npos ? std::string_view() : LRest.substr(LBlank + 1));
  // Sizes up to the month name: a field that is not a number and is followed by a number.
  std::string_view LMonth;
  for (;;) {
    const std::string_view LField = C.Next();
    if (LField.empty()) return true;
    const std::string_view LAfter = SkipBlanks(C.Rest());
    if (!LAfter.empty() && IsNumeric(LAfter[0]) && !IsNumeric(LField[0])) {
      LMonth = LField;
      break;
    }
    // Each number overwrites the one before, so the last one ahead of the month stays. In "1024
    // 2048 Mar 5 2004 a.txt" Size becomes 1024, then 2048, and "Mar" ends the loop because a digit
    // follows it.
    LItem->Size = FTPInt64Def(LField, 0);
  }
  uint16_t LYearNow, LMonthNow, LDayNow;
  DecodeDate(GFTPNow(), LYearNow, LMonthNow, LDayNow);
  const int32_t LMonthNo = StrToMonth(std::string(LMonth));
  const int32_t LDay = FTPIntDef(C.Next(), LDayNow);
  const std::string_view LYearOrTime = C.Next();
  int32_t LYear = LYearNow, LHour = 0, LMin = 0;
  // A colon marks a time, its absence a year. "10:30" sets hour and minute and leaves the year to
  // AddMissingYear; "2004" sets the year and the time stays 0:00.
  if (LYearOrTime.find(':') == std::string_view::npos) {
    LYear = FTPIntDef(LYearOrTime, LYearNow);
  } else {
    const size_t LColon = LYearOrTime.find(':');
    LHour = FTPIntDef(LYearOrTime.substr(0, LColon), 0);
    LMin = FTPIntDef(LYearOrTime.substr(LColon + 1), 0);
    LYear = AddMissingYear(LDay, LMonthNo);
  }
  // The rest of the line is taken whole, so a name may contain blanks.
  LItem->SetFileName(std::string(SkipBlanks(C.Rest())));
  LItem->ModifiedDate = FTPEncodeDateTime(LYear, LMonthNo, LDay, LHour, LMin);
  return true;
}

// ---------------------------------------------------------------------------------------
// Bracketed form

std::string TZnFTPLPSterCommEntUxNS::StripPlus(const std::string& S) { return std::string(StripOnePlus(S)); }

TZnFTPListItem* TZnFTPLPSterCommEntUxNS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnSterCommEntUxNSFTPListItem(&AItemList);
}

bool TZnFTPLPSterCommEntUxNS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                           bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  // A listing that starts with its footer has no batches but is still of this form.
  if (IsFooter(LLine)) return true;
  const size_t LClose = LLine.find('>');
  if (LClose == std::string::npos) return false;
  TZnFTPFieldCursor C(SkipBlanks(StripOnePlus(SkipBlanks(std::string_view(LLine).substr(LClose + 1)))));
  if (!IsDateTimeField(C.Next())) return false;
  const std::string_view LRest = C.Rest();
  // The line must end in a protocol code of three characters, one untested character and a data
  // code of three. What stands between the date and these seven is checked as flags. Without the
  // length test the unsigned subtraction would wrap around.
  if (LRest.size() < 7) return false;
  const std::string_view LCodes = LRest.substr(LRest.size() - 7);
  return IsValidSterCommProt(std::string(LCodes.substr(0, 3))) && IsValidSterCommData(std::string(LCodes.substr(4, 3))) &&
         IsValidSterCommFlags(std::string(LRest.substr(0, LRest.size() - 7)));
}

bool TZnFTPLPSterCommEntUxNS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnSterCommEntUxNSFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  LItem->FileOwner = std::string(C.Next());
  C.Next();
  LItem->Size = FTPInt64Def(C.Next(), 0);
  std::string_view LRest = C.Rest();
  // The name is what stands between the first "<" and the next ">", so it may contain blanks. A
  // missing bracket leaves the text after it empty, and the item then gets no date.
  const size_t LOpen = LRest.find('<');
  LRest = LOpen == std::string_view::npos ? std::string_view() : LRest.substr(LOpen + 1);
  const size_t LClose = LRest.find('>');
  LItem->SetFileName(std::string(LRest.substr(0, LClose)));
  LRest = LClose == std::string_view::npos ? std::string_view() : LRest.substr(LClose + 1);
  // Eleven characters are the length of "yymmdd-hhmm"; the flags and codes behind them are cut
  // off. From "040315-1030" the calls below take 04, 03, 15, 10 and 30.
  const std::string_view LStamp = SkipBlanks(StripOnePlus(SkipBlanks(LRest))).substr(0, 11);
  if (LStamp.empty()) return true;
  const size_t LDash = LStamp.find('-');
  const std::string_view LDate = LStamp.substr(0, LDash);
  const std::string_view LTime = LDash == std::string_view::npos ? std::string_view() : LStamp.substr(LDash + 1);
  LItem->ModifiedDate = FTPEncodeDateTime(Y2Year(FTPIntDef(FTPChars(LDate, 1, 2), 0)), FTPIntDef(FTPChars(LDate, 3, 4), 0),
                                          FTPIntDef(FTPChars(LDate, 5, 6), 0), FTPIntDef(FTPChars(LTime, 1, 2), 0),
                                          FTPIntDef(FTPChars(LTime, 3, 4), 0));
  return true;
}

// ---------------------------------------------------------------------------------------
// Root form (mailboxes)

TZnFTPListItem* TZnFTPLPSterCommEntUxRoot::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnSterCommEntUxRootFTPListItem(&AItemList);
}

bool TZnFTPLPSterCommEntUxRoot::IsFooter(const std::string& ALine) const {
  // Unlike the footer test of the base, this one depends on case and on the text standing at the
  // start. The 28 is the length of the literal and must change with it.
  return ALine.compare(0, 28, "Total number of Mailboxes = ") == 0;
}

bool TZnFTPLPSterCommEntUxRoot::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                             bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string L = AListing[0];
  if (IsFooter(L)) return true;
  // "d", then single flag characters at 5, 9, 13, 16, 19, 22 and 25 between blanks.
  static const char LPattern[] = "d   x   x   x  x  x  x  x ";
  // The sizeof counts the closing null, so the loop covers 26 positions. ParseLine takes the name
  // from position 27, right behind them.
  for (size_t I = 0; I + 1 < sizeof LPattern; ++I) {
    const char C = FTPCharAt(L, I + 1);
    if (LPattern[I] == 'd' && C != 'd') return false;
    if (LPattern[I] == ' ' && C != ' ') return false;
    if (LPattern[I] == 'x' && (C == ' ' || C == '\0')) return false;
  }
  return true;
}

bool TZnFTPLPSterCommEntUxRoot::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  AItem->SetFileName(std::string(FTPChars(AItem->Data, 27, AItem->Data.size())));
  AItem->ItemType = ditDirectory;
  return true;
}

// ---------------------------------------------------------------------------------------
// Connect:Express for OS/390

TZnFTPListItem* TZnFTPLPSterCommExpOS390::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnSterCommExpOS390FTPListItem(&AItemList);
}

bool TZnFTPLPSterCommExpOS390::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                            bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string L = AListing[0];
  // Each pair includes the blank after its character, so " D 1 " passes and " D 12" does not.
  const std::string_view LKind = FTPChars(L, 2, 3), LLevel = FTPChars(L, 4, 5);
  return (LKind == "D " || LKind == "F ") && (LLevel == "0 " || LLevel == "1 " || LLevel == "2 ");
}

bool TZnFTPLPSterCommExpOS390::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnSterCommExpOS390FTPListItem*>(AItem);
  const std::vector<std::string_view> LCols = FTPColumns(LItem->Data);
  // The size tests let a short line fill just the fields it has. A "-" in the format column leaves
  // RecordFormat as it was.
  if (LCols.size() > 3 && LCols[3] != "-") LItem->RecordFormat = std::string(LCols[3]);
  if (LCols.size() > 4) LItem->RecordLength = FTPIntDef(LCols[4], 0);
  if (LCols.size() > 5) LItem->BlockLength = FTPIntDef(LCols[5], 0);
  if (LCols.size() > 6) LItem->SetFileName(std::string(LCols[6]));
  return true;
}

}  // namespace Zarn
