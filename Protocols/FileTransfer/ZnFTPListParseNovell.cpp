/*
 * Recognises and parses the directory listings of Novell servers in four layouts. The CheckListing
 * methods judge a listing by its first line, or by its second when a NetWare or Hellsoft listing
 * opens with a total line, and use the number of rights, the place of the brackets and the Print
 * Services pattern to tell the layouts apart. NetWare's ParseListing stores each line in a new
 * item's Data and hands it on to be parsed. Each ParseLine then takes that text apart from left to
 * right and fills the item, with unreadable numbers falling back to defaults.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseNovell.h>

#include <string_view>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// AWithin limits the search to the start of the line, so that brackets further on, such as those
// in a file name, do not count; 0 searches the whole line. The length must match exactly, which
// separates the seven rights of Hellsoft from the eight of NetWare.
bool RightsOf(const std::string& ALine, size_t ALength, size_t AWithin) {
  const std::string LRights = ExtractNovellPerms(AWithin == 0 ? ALine : ALine.substr(0, AWithin));
  return LRights.size() == ALength && IsValidNovellPermissionStr(LRights);
}

// A blank in place of the type is accepted for NetWare alone; an empty line has no type and fails.
bool StartsWithType(const std::string& ALine, bool AAllowBlank) {
  if (ALine.empty()) return false;
  const char C = ALine[0];
  return C == 'd' || C == 'D' || C == '-' || (AAllowBlank && C == ' ');
}

// Rebuilds a name of several words from its columns with one blank between them. When AFrom is
// past the last column the result is empty.
std::string Joined(const std::vector<std::string_view>& ACols, size_t AFrom) {
  std::string LResult;
  for (size_t I = AFrom; I < ACols.size(); ++I) {
    if (I > AFrom) LResult += ' ';
    LResult += ACols[I];
  }
  return LResult;
}

// hh:mm with each unreadable part giving its default.
void HourMinute(std::string_view S, int32_t AHourDefault, int32_t AMinDefault, int32_t& VHour, int32_t& VMin) {
  // Without a colon LColon is npos, so the whole text is tried as the hour: "18:53" gives 18 and
  // 53, "18" gives 18 and AMinDefault.
  const size_t LColon = S.find(':');
  VHour = FTPIntDef(S.substr(0, LColon), AHourDefault);
  VMin = LColon == std::string_view::npos ? AMinDefault : FTPIntDef(S.substr(LColon + 1), AMinDefault);
}

// Without a comma, find returns npos and the text comes back whole, so "25," and "25" both give
// "25".
std::string_view CutAtComma(std::string_view S) { return S.substr(0, S.find(',')); }

}  // namespace

// ---------------------------------------------------------------------------------------
// NetWare and Hellsoft

TZnFTPListItem* TZnFTPLPNovellNetware::MakeNewItem(TZnFTPListItems& AItemList) const {
  // The item is constructed into AItemList, which owns it; the caller fills it through the pointer
  // and must not delete it.
  return new TZnNovellNetwareFTPListItem(&AItemList);
}

TZnFTPListItem* TZnFTPLPHellSoft::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnHellSoftFTPListItem(&AItemList);
}

bool TZnFTPLPNovellNetware::IsEntryLine(const std::string& ALine) const {
  // DOS-namespace Print Services lines also carry eight rights, so their pattern is ruled out
  // here, while TZnFTPLPNetwarePSUDos::CheckListing demands it. The two tests must stay opposites
  // or both parsers would claim the same listing.
  return StartsWithType(ALine, true) && RightsOf(ALine, 8, 0) && !IsNovelPSPattern(ALine);
}

bool TZnFTPLPHellSoft::IsEntryLine(const std::string& ALine) const {
  // A type, a blank and seven rights in brackets take 11 characters, so the first 12 hold the
  // whole field.
  return StartsWithType(ALine, false) && RightsOf(ALine, 7, 12);
}

bool TZnFTPLPNovellNetware::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  if (IsTotalLine(AListing[0])) return AListing.Count() > 1 && IsEntryLine(AListing[1]);
  return IsEntryLine(AListing[0]);
}

bool TZnFTPLPHellSoft::CheckListing(const TStrings& AListing, const std::string& ASysDescript, bool ADetails) const {
  // The inherited check calls the virtual IsEntryLine, so the same lines are judged by the
  // seven-letter test of this class.
  return TZnFTPLPNovellNetware::CheckListing(AListing, ASysDescript, ADetails);
}

bool TZnFTPLPNovellNetware::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (I == 0 && IsTotalLine(LLine)) continue;
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    // ParseLine reads nothing but the item's Data, so the line has to be stored before the entry
    // is parsed.
    LItem->Data = LLine;
    ParseEntry(LItem, "");
  }
  return true;
}

bool TZnFTPLPNovellNetware::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnNovellBaseFTPListItem*>(AItem);
  const std::string& LLine = LItem->Data;
  LItem->ItemType = !LLine.empty() && (LLine[0] == 'd' || LLine[0] == 'D') ? ditDirectory : ditFile;
  LItem->NetWareRights = ExtractNovellPerms(LLine);
  LItem->PermissionText = "[" + LItem->NetWareRights + "]";
  const size_t LClose = LLine.find("] ");
  // Without the closing bracket and blank no further field can be located; the item keeps its type
  // and rights and the line still counts as parsed.
  if (LClose == std::string::npos) return true;
  std::string_view LRest = std::string_view(LLine).substr(LClose + 2);
  // Two blanks after the bracket mean that an extra field precedes the owner, and it is skipped:
  // from "]  1 supervisor 512" the rest is " 1 supervisor 512", then "1 supervisor 512", then
  // "supervisor 512".
  if (!LRest.empty() && LRest[0] == ' ') {
    LRest.remove_prefix(1);
    const size_t LBlank = LRest.find(' ');
    LRest = LBlank == std::string_view::npos ? std::string_view() : LRest.substr(LBlank + 1);
  }
  const std::vector<std::string_view> LCols = FTPColumns(LRest);
  // Guards the indexes 0 to 4 used below: owner, size, month, day, and year or time.
  if (LCols.size() < 5) return true;
  uint16_t LNowYear, LNowMonth, LNowDay, LNowHour, LNowMin, LNowSec, LNowMSec;
  // The clock is read once, so the date and time defaults belong to the same moment.
  const TDateTime LNow = GFTPNow();
  DecodeDate(LNow, LNowYear, LNowMonth, LNowDay);
  DecodeTime(LNow, LNowHour, LNowMin, LNowSec, LNowMSec);
  LItem->FileOwner = std::string(LCols[0]);
  LItem->Size = FTPInt64Def(LCols[1], 0);
  int32_t LMonth = FTPMonthOf(LCols[2]);
  if (LMonth == 0) LMonth = LNowMonth;
  const int32_t LDay = FTPIntDef(LCols[3], LNowDay);
  int32_t LYear, LHour = 0, LMin = 0;
  size_t LNameFrom = 5;
  // "Jan 16 18:53 login" has a time in column 4, so the year is worked out from day and month.
  // "Jan 16 1998 login" has a year there, optionally followed by a time in column 5, which moves
  // the start of the name to column 6.
  if (LCols[4].find(':') != std::string_view::npos) {
    HourMinute(LCols[4], LNowHour, LNowMin, LHour, LMin);
    LYear = AddMissingYear(LDay, LMonth);
  } else {
    LYear = Y2Year(FTPIntDef(LCols[4], LNowYear));
    if (LCols.size() > 5 && LCols[5].find(':') != std::string_view::npos) {
      HourMinute(LCols[5], 0, 0, LHour, LMin);
      LNameFrom = 6;
    }
  }
  LItem->ModifiedDate = FTPEncodeDateTime(LYear, LMonth, LDay, LHour, LMin);
  const std::string LName = Joined(LCols, LNameFrom);
  LItem->SetFileName(LName);
  LItem->SetLocalName(LName);
  return true;
}

// ---------------------------------------------------------------------------------------
// Print Services, DOS namespace

TZnFTPListItem* TZnFTPLPNetwarePSUDos::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnNovellPSU_DOSFTPListItem(&AItemList);
}

bool TZnFTPLPNetwarePSUDos::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return true;
  const std::string LLine = AListing[0];
  return StartsWithType(LLine, false) && RightsOf(LLine, 8, 12) && IsNovelPSPattern(LLine);
}

bool TZnFTPLPNetwarePSUDos::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnNovellPSU_DOSFTPListItem*>(AItem);
  std::string_view LLine = LItem->Data;
  LItem->ItemType = !LLine.empty() && (LLine[0] == 'd' || LLine[0] == 'D') ? ditDirectory : ditFile;
  // The type character is dropped first so that it does not become part of the rights field when
  // it touches the bracket.
  if (!LLine.empty()) LLine.remove_prefix(1);
  TZnFTPFieldCursor C(LLine);
  LItem->NetWareRights = ExtractNovellPerms(std::string(C.Next()));
  LItem->PermissionText = "[" + LItem->NetWareRights + "]";
  LItem->FileOwner = std::string(C.Next());
  LItem->Size = FTPInt64Def(C.Next(), 0);
  const std::string LMonth(C.Next().substr(0, 3));
  const std::string LDay(CutAtComma(C.Next()));
  const std::string LYear(C.Next().substr(0, 32));
  const std::string LTime(C.Next().substr(0, 32));
  const std::string LMarker(C.Next().substr(0, 32));
  // The date is built first and the time of day added to it; LTime and LMarker are joined without
  // a blank, so "11:15" and "AM" are read as "11:15AM".
  LItem->ModifiedDate = DateStrMonthDDYY(LMonth + " " + LDay.substr(0, 32) + " " + LYear, " ", false);
  LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(LTime + LMarker);
  LItem->SetFileName(std::string(C.Rest()));
  return true;
}

// ---------------------------------------------------------------------------------------
// Print Services, NFS namespace

TZnFTPListItem* TZnFTPLPNetwarePSUNFS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnNovellPSU_NFSFTPListItem(&AItemList);
}

bool TZnFTPLPNetwarePSUNFS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  std::string LLine = AListing[0];
  // Some lines set the last permission character apart, as in "drwxrwxrw x". Closing the gap makes
  // the permissions one column again, so the column numbers below hold for both forms.
  if (LLine.size() >= 10 && LLine[9] == ' ') LLine.erase(9, 1);
  if (!IsValidUnixPerms(LLine, true)) return false;
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  // The columns are permissions, links, owner, group, size, month, day, year, time and marker. The
  // marker in column 9 is what InternelChkUnix refuses, which keeps these listings from the Unix
  // parser.
  return LCols.size() >= 10 && (FTPSameText(LCols[9], "AM") || FTPSameText(LCols[9], "PM")) &&
         FTPIsNumber(CutAtComma(LCols[6])) && FTPMonthOf(LCols[5]) > 0;
}

bool TZnFTPLPNetwarePSUNFS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnNovellPSU_NFSFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  std::string LPerms(C.Next());
  // A link count must follow the permissions; a field that is no number is their detached last
  // character and is taken in here, or every later field would be read one place too early.
  if (!C.AtEnd() && !FTPIsNumber(C.Peek())) {
    LPerms += ' ';
    LPerms += C.Next();
  }
  LItem->ItemType = !LPerms.empty() && LPerms[0] == '-' ? ditFile : ditDirectory;
  LItem->OwnerPermissions = std::string(FTPChars(LPerms, 2, 4));
  LItem->GroupPermissions = std::string(FTPChars(LPerms, 5, 7));
  LItem->OtherPermissions = std::string(FTPChars(LPerms, 8, 10));
  LItem->PermissionText = LPerms;
  LItem->NumberOfLinks = FTPIntDef(C.Next(), 0);
  LItem->FileOwner = std::string(C.Next());
  LItem->FileGroup = std::string(C.Next());
  LItem->Size = FTPInt64Def(C.Next(), 0);
  const std::string LMonth = ZarnUpperCase(std::string(C.Next().substr(0, 32)));
  const std::string LDay(CutAtComma(C.Next()).substr(0, 32));
  const std::string LYear(C.Next().substr(0, 32));
  const std::string LTime(C.Next().substr(0, 32));
  const std::string LMarker(C.Next().substr(0, 32));
  LItem->ModifiedDate = DateYYStrMonthDD(LYear + " " + LMonth + " " + LDay, " ");
  LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(LTime + LMarker);
  std::string LName(C.Rest());
  // "a -> b" becomes the name "a" and the target "b"; the 4 is the length of the arrow with its
  // blanks.
  const size_t LArrow = LName.find(" -> ");
  if (LArrow != std::string::npos) {
    LItem->LinkTarget = LName.substr(LArrow + 4);
    LName.erase(LArrow);
  }
  LItem->SetFileName(LName);
  LItem->SetLocalName(LItem->FileName());
  return true;
}

}  // namespace Zarn
