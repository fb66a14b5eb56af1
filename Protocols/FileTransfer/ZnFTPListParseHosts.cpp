/*
 * Parses FTP listings of MPE/iX, Unisys ClearPath, MUSIC/SP, TSX+, Microware OS-9 and Bull GCOS
 * hosts. A format is recognised either by its title lines, through IsHeader, or by CheckListing,
 * which tests fixed positions or looks for a closing line. MakeNewItem adds the item class that
 * ParseLine of the same parser expects, and ParseLine fills it from Data. ClearPath has its own
 * loop over the listing because an entry can go on over further lines; a TSX+ line can hold
 * several entries, so there ParseLine adds items itself.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseHosts.h>

#include <algorithm>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Compares exactly, case included, and ignores columns beyond the given titles. The size test
// keeps the indexing below in range.
bool ColumnsBegin(const std::vector<std::string_view>& ACols, std::initializer_list<std::string_view> ATitles) {
  if (ACols.size() < ATitles.size()) return false;
  size_t I = 0;
  for (std::string_view LTitle : ATitles)
    if (ACols[I++] != LTitle) return false;
  return true;
}

// The columns of ALine with every "-" read as a blank (the rulers around MPE/iX titles).
std::vector<std::string> DashlessColumns(const std::string& ALine) {
  std::string LLine = ALine;
  std::replace(LLine.begin(), LLine.end(), '-', ' ');
  // The result owns its strings, because the views from FTPColumns point into LLine, which is gone
  // after the return.
  std::vector<std::string> R;
  for (std::string_view L : FTPColumns(LLine)) R.emplace_back(L);
  return R;
}

bool AllOf(std::string_view S, std::string_view AChars) {
  return std::all_of(S.begin(), S.end(), [&](char C) { return AChars.find(C) != std::string_view::npos; });
}

}  // namespace

TZnMPiXFTPListItem::TZnMPiXFTPListItem(TCollection* ACollection) : TZnRecFTPListItem(ACollection) {
  // Neither of the MPE/iX ParseLine methods reads a date, so the item must not claim to have one.
  ModifiedKnown = false;
}

// ---------------------------------------------------------------------------------------
// MPE/iX

TZnFTPListItem* TZnFTPLPMPiXBase::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMPiXFTPListItem(&AItemList);
}

bool TZnFTPLPMPiXBase::IsSecondHeader(const std::vector<std::string_view>& ACols) const {
  // A line of exactly eight columns must match all eight titles; with another count the first four
  // are enough.
  if (ColumnsBegin(ACols, {"SIZE", "TYP", "EOF", "LIMIT"}))
    return ACols.size() != 8 || ColumnsBegin(ACols, {"SIZE", "TYP", "EOF", "LIMIT", "R/B", "SECTORS", "#X", "MX"});
  // The message "@ not found" counts as a header too, so that it is not taken for a file.
  return ACols.size() == 3 && ACols[0].find('@') != std::string_view::npos && ACols[1] == "not" &&
         ACols[2] == "found";
}

bool TZnFTPLPMPiX::IsHeader(const std::string& ALine) const {
  size_t LAccount = ALine.find("ACCOUNT=");
  if (LAccount == std::string::npos) LAccount = ALine.find("ACCOUNT =");
  if (LAccount != std::string::npos) {
    // The search for the group starts at the account, so a line with the two in reverse order does
    // not match.
    size_t LGroup = ALine.find("GROUP=", LAccount);
    if (LGroup == std::string::npos) LGroup = ALine.find("GROUP =", LAccount);
    if (LGroup != std::string::npos) return true;
  }
  // Dashes around the titles would otherwise stick to the words: "FILENAME CODE ---LOGICAL
  // RECORD--- --SPACE--" becomes five clean columns. With exactly five, the last must be "SPACE".
  const std::vector<std::string> LCols = DashlessColumns(ALine);
  if (LCols.size() >= 4 && LCols[0] == "FILENAME" && LCols[1] == "CODE" && LCols[2] == "LOGICAL" &&
      LCols[3] == "RECORD" && (LCols.size() != 5 || LCols[4] == "SPACE"))
    return true;
  return IsSecondHeader(FTPColumns(ALine));
}

bool TZnFTPLPMPiX::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMPiXFTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  LItem->SetFileName(std::string(FTPTrimView(FTPChars(LData, 1, 8))));
  // Position 8 belongs both to the name and to this rest. If it is not blank, the name fills its
  // field, and the text up to the next blank is cut off so that the end of the name does not count
  // as a column. "ABCDEFGH PROG 128W FB 20 40" leaves "PROG 128W FB 20 40": column 0 is passed
  // over, the size comes from "128W", the format is "FB", and there are 20 records with a limit of
  // 40.
  std::string_view LRest = FTPChars(LData, 8, LData.size());
  if (!LRest.empty() && LRest[0] != ' ') {
    const size_t LBlank = LRest.find(' ');
    LRest = LBlank == std::string_view::npos ? std::string_view() : LRest.substr(LBlank);
  }
  const std::vector<std::string_view> LCols = FTPColumns(LRest);
  if (LCols.size() > 1) LItem->Size = ExtractNumber(std::string(LCols[1].substr(0, 64)));
  if (LCols.size() > 2) LItem->RecordFormat = std::string(LCols[2]);
  if (LCols.size() > 3) LItem->NumberOfRecords = FTPIntDef(LCols[3], 0);
  if (LCols.size() > 4) LItem->RecordLimit = FTPIntDef(LCols[4], 0);
  LItem->ItemType = ditFile;
  return true;
}

bool TZnFTPLPMPiXWithPOSIX::IsHeader(const std::string& ALine) const {
  if (ALine.find("PATH=") != std::string::npos) return true;
  const std::vector<std::string> LCols = DashlessColumns(ALine);
  // Here the name is the last title instead of the first, which separates this layout from the one
  // of TZnFTPLPMPiX.
  if (LCols.size() == 5 && LCols[0] == "CODE" && LCols[1] == "LOGICAL" && LCols[2] == "RECORD" &&
      LCols[3] == "SPACE" && LCols[4] == "FILENAME")
    return true;
  return IsSecondHeader(FTPColumns(ALine));
}

// The name is column 8, after the numbers. "128W FB 20 40 1 32 1 8 src/" gives format "FB", 20
// records, a limit of 40 and the directory "src". A line with fewer columns returns true but sets
// no name.
bool TZnFTPLPMPiXWithPOSIX::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMPiXFTPListItem*>(AItem);
  const std::vector<std::string_view> LCols = FTPColumns(LItem->Data);
  if (!LCols.empty()) LItem->Size = ExtractNumber(std::string(LCols[0].substr(0, 64)));
  if (LCols.size() > 1) LItem->RecordFormat = std::string(LCols[1]);
  if (LCols.size() > 2) LItem->NumberOfRecords = FTPIntDef(LCols[2], 0);
  if (LCols.size() > 3) LItem->RecordLimit = FTPIntDef(LCols[3], 0);
  LItem->ItemType = ditFile;
  if (LCols.size() > 8) {
    std::string LName(LCols[8]);
    // The closing slash is the sole mark of a directory in this layout and is not part of the
    // name.
    if (!LName.empty() && LName.back() == '/') {
      LName.pop_back();
      LItem->ItemType = ditDirectory;
    }
    LItem->SetFileName(LName);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Unisys ClearPath

TZnFTPListItem* TZnFTPLPUnisysClearPath::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnUnisysClearPathFTPListItem(&AItemList);
}

bool TZnFTPLPUnisysClearPath::IsHeader(const std::string& ALine) const {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // Needs a third column, so the bare words "Report for:" are no header.
  return LCols.size() > 2 && LCols[0] == "Report" && LCols[1] == "for:";
}

bool TZnFTPLPUnisysClearPath::IsFooter(const std::string& ALine) const {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // Matches a line such as "12 Files 3456 Octets", with singular and plural accepted separately
  // for both words.
  return LCols.size() == 4 && (LCols[1] == "Files" || LCols[1] == "File") &&
         (LCols[3] == "Octets" || LCols[3] == "Octet");
}

bool TZnFTPLPUnisysClearPath::IsContinuedLine(const std::string& ALine) const {
  return !ALine.empty() && ALine[0] == ' ';
}

// Lines that begin with a blank make no entry of their own; the text of an entry comes from
// FTPJoinContinued, which gets the line, its index and the listing. Blank lines, headers and
// footers are passed over before an item is made. A listing without entries gives true.
bool TZnFTPLPUnisysClearPath::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  bool LResult = true;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (FTPIsWhite(LLine) || IsHeader(LLine) || IsFooter(LLine) || IsContinuedLine(LLine)) continue;
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    LItem->Data = FTPJoinContinued(LLine, I, AListing);
    LResult = ParseEntry(LItem, "");
    // The failed entry is the last one made: leaving it out costs nothing.
    if (!LResult) ADir.Delete(ADir.Count() - 1);
  }
  return LResult;
}

// The tests are nested, so true needs at least five columns, an unsigned size, a valid mm/dd/yy
// date and a valid time. "A/B DATA 1024 03/15/04 10:30:00" passes. On failure the item may be
// partly filled, and ParseListing then deletes it.
bool TZnFTPLPUnisysClearPath::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnUnisysClearPathFTPListItem*>(AItem);
  LItem->ItemType = ditFile;
  bool LResult = false;
  const std::vector<std::string_view> LCols = FTPColumns(LItem->Data);
  if (LCols.size() > 4) {
    LItem->SetFileName(std::string(LCols[0]));
    LItem->FileKindName = std::string(LCols[1]);
    if (FTPIsNumber(LCols[2]) && LCols[2][0] != '-' && LCols[2][0] != '+') {
      LItem->Size = FTPInt64Def(LCols[2], 0);
      LItem->SizeKnown = true;
      if (IsMMDDYY(std::string(LCols[3]), "/")) {
        LItem->CreationDate = DateMMDDYY(std::string(LCols[3]));
        if (IsHHMMSS(std::string(LCols[4]), ":")) {
          // The date is stored first and the time of day added to it, so the order of the two
          // steps matters.
          LItem->CreationDate = LItem->CreationDate + TimeHHMMSS(std::string(LCols[4]));
          LResult = true;
        }
      }
    }
  }
  // A name that StripPath reduces to nothing fails the entry, even if its size and date were good.
  const std::string LLocal = StripPath(LItem->FileName());
  if (LLocal.empty()) return false;
  LItem->SetLocalName(LLocal);
  return LResult;
}

// ---------------------------------------------------------------------------------------
// MUSIC/SP

TZnFTPListItem* TZnFTPLPMusic::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMusicFTPListItem(&AItemList);
}

bool TZnFTPLPMusic::IsHeader(const std::string& ALine) const {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // The count of eight is tested first because column 7 is read below. The last two titles may
  // stand apart or run together, and both spellings are accepted.
  if (LCols.size() < 8 || !ColumnsBegin(LCols, {"File", "name", "RlenRf", "Size", "Read", "Write", "By"})) return false;
  return (LCols[7] == "Attrbs" && LCols.size() > 8 && LCols[8] == "#Recs") || LCols[7] == "Attrbs#Recs";
}

// Reads the fields in the order of the header titles. A directory is marked in one of two ways, by
// a backslash at the end of the name, which is removed, or by the record format "DIR".
bool TZnFTPLPMusic::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMusicFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  std::string LName(C.Next());
  LItem->ItemType = ditFile;
  if (!LName.empty() && LName.back() == '\\') {
    LName.pop_back();
    LItem->ItemType = ditDirectory;
  }
  LItem->SetFileName(LName);
  // Record length and format share one field, so the same text is read twice, once for its letters
  // and once for its number.
  const std::string LRecord(C.Next().substr(0, 64));
  LItem->RecordFormat = ExtractRecFormat(StripNo(LRecord));
  LItem->RecordLength = FTPSat32(ExtractNumber(LRecord));
  if (LItem->RecordFormat == "DIR") LItem->ItemType = ditDirectory;
  // The listed number counts units of 1024 bytes: 4 becomes 4096.
  LItem->Size = FTPMulSat(ExtractNumber(std::string(C.Next().substr(0, 64))), 1024);
  C.Next();  // last read
  const std::string_view LDate = C.Next();
  if (!LDate.empty()) {
    // The date has no separators and is cut by position: "05Mar04" gives day 05, month "Mar" and
    // year 04, which Y2Year completes.
    const int32_t LDay = FTPIntDef(FTPChars(LDate, 1, 2), 1);
    const int32_t LMonth = StrToMonth(std::string(FTPChars(LDate, 3, 5)));
    const int32_t LYear = Y2Year(FTPIntDef(FTPChars(LDate, 6, LDate.size()), 0));
    LItem->ModifiedDate = FTPEncodeDateTime(LYear, LMonth, LDay);
  }
  const std::string_view LTime = C.Next();
  if (!LTime.empty()) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LTime));
  LItem->FileOwner = std::string(C.Next());
  // The attributes may be missing. A single word is then the record count, while in two words, as
  // in "N 120", the count is the second. Trimming comes first, as a blank at either end would look
  // like the gap between the two.
  const std::string_view LRest = FTPTrimView(C.Rest());
  if (LRest.find(' ') == std::string_view::npos) {
    LItem->NumberOfRecords = FTPIntDef(LRest, 0);
  } else {
    TZnFTPFieldCursor LAttrs(LRest);
    LAttrs.Next();
    LItem->NumberOfRecords = FTPIntDef(LAttrs.Next(), 0);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TSX+

TZnFTPListItem* TZnFTPLPTSXPlus::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnTSXPlusFTPListItem(&AItemList);
}

// Peels the line from left to right, each step needing the one before: "Directory [DK:] / 12 Files
// / 345 Blocks" leaves "DK:] / 12 Files / 345 Blocks", then "/ 12 Files / 345 Blocks", and last "
// 345 Blocks".
bool TZnFTPLPTSXPlus::IsFooter(const std::string& ALine) const {
  const size_t LOpen = ALine.find('[');
  if (LOpen == std::string::npos || TrimRight(ALine.substr(0, LOpen)) != "Directory") return false;
  const std::string LInside = ALine.substr(LOpen + 1);
  if (LInside.empty()) return false;
  const size_t LClose = LInside.find(']');
  if (LClose == std::string::npos) return false;
  const std::string LAfter = TrimLeft(LInside.substr(LClose + 1));
  if (LAfter.empty() || LAfter[0] != '/') return false;
  const std::string LCounts = LAfter.substr(1);
  if (LCounts.find("Files") == std::string::npos) return false;
  const size_t LSlash = LCounts.find('/');
  if (LSlash == std::string::npos) return false;
  const std::string LBlocks = LCounts.substr(LSlash + 1);
  return !LBlocks.empty() && LBlocks.find("Block") != std::string::npos;
}

bool TZnFTPLPTSXPlus::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                   bool /*ADetails*/) const {
  // The closing line identifies the format, so the search runs from the end, where it is expected;
  // text after it does no harm.
  for (int I = AListing.Count() - 1; I >= 0; --I) {
    const std::string LLine = AListing[I];
    if (!LLine.empty() && IsFooter(LLine)) return true;
  }
  return false;
}

bool TZnFTPLPTSXPlus::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  // The further entries of the line are taken in a loop, each an entry of its own that keeps
  // the whole line as its Data.
  auto* LList = dynamic_cast<TZnFTPListItems*>(AItem->Collection());
  TZnFTPListItem* LItem = AItem;
  std::string LText = TrimLeft(AItem->Data);
  // Each pass takes name, extension and block count off the front of LText. "a.txt 5 b.dsk 7"
  // gives the file "a.txt" with 5 blocks, then the directory "b" with 7, whose "dsk" is dropped
  // from the name.
  for (int LEntry = 1;; ++LEntry) {
    std::string LName = Fetch(LText, ".");
    const std::string LExt = Fetch(LText, " ");
    if (TextIsSame(LExt, "dsk")) {
      LItem->ItemType = ditDirectory;
    } else {
      LItem->ItemType = ditFile;
      LName += "." + LExt;
    }
    LText = TrimLeft(LText);
    // The block count must be taken off LText even for an item that cannot store it, or the next
    // pass would read it as part of a name.
    if (auto* LTSX = dynamic_cast<TZnTSXPlusFTPListItem*>(LItem)) LTSX->NumberOfBlocks = FTPIntDef(Fetch(LText, " "), 0);
    else Fetch(LText, " ");
    LText = Trim(LText);
    // The loop ends when the text is used up, at the limit of entries per line, or when the item
    // is in no list that could take another.
    const bool LLast = LText.empty() || LEntry >= MaxEntriesPerLine || LList == nullptr;
    // Text left over at the limit is kept by adding it to the last name, which has to happen
    // before SetFileName.
    if (!LText.empty() && LLast) LName += " " + LText;
    LItem->SetFileName(LName);
    if (LLast) break;
    // The list grows during the parse, so a caller cannot count on one item per line.
    TZnFTPListItem* LNext = MakeNewItem(*LList);
    LNext->Data = AItem->Data;
    LItem = LNext;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Microware OS-9

TZnFTPListItem* TZnFTPLPMicrowareOS9::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMicrowareOS9FTPListItem(&AItemList);
}

bool TZnFTPLPMicrowareOS9::IsHeader(const std::string& ALine) const {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // The first header line ends in a time such as 10:30:00, hence the test for exactly two colons
  // in its last column.
  if (LCols.size() > 2 && LCols[0] == "Directory" && LCols[1] == "of")
    return std::count(LCols.back().begin(), LCols.back().end(), ':') == 2;
  return LCols.size() == 7 &&
         ColumnsBegin(LCols, {"Owner", "Last", "modified", "Attributes", "Sector", "Bytecount", "Name"});
}

bool TZnFTPLPMicrowareOS9::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMicrowareOS9FTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  LItem->FileOwner = std::string(C.Next());
  const std::string_view LDate = C.Next();
  if (!LDate.empty()) LItem->ModifiedDate = DateYYMMDD(std::string(LDate));
  C.Next();  // time of day
  const std::string_view LAttrs = C.Next();
  LItem->ItemType = !LAttrs.empty() && LAttrs[0] == 'd' ? ditDirectory : ditFile;
  LItem->PermissionText = std::string(LAttrs);
  // The attributes are cut by position: "d-e-rewr" gives the flags "d-", the public access "e-r"
  // and the owner access "ewr".
  LItem->AttributeFlags = std::string(FTPChars(LAttrs, 1, 2));
  LItem->PublicAccess = std::string(FTPChars(LAttrs, 3, 5));
  LItem->OwnerAccess = std::string(FTPChars(LAttrs, 6, 8));
  const std::string_view LSector = C.Next();
  uint32_t LValue = 0;
  // Eight hexadecimal digits are the most that fit in 32 bits. Both tests stand before stoul,
  // which throws on text without a number; a field that fails them leaves sector 0. "1A40" gives
  // 6720.
  if (!LSector.empty() && LSector.size() <= 8 && IsHexidecimal(std::string(LSector)))
    LValue = static_cast<uint32_t>(std::stoul(std::string(LSector), nullptr, 16));
  LItem->FirstSector = static_cast<int32_t>(LValue);
  LItem->Size = FTPInt64Def(C.Next(), 0);
  // The name is the last field and is taken as the whole rest, so it may contain blanks.
  LItem->SetFileName(std::string(FTPTrimView(C.Rest())));
  return true;
}

// ---------------------------------------------------------------------------------------
// Bull GCOS7 and GCOS8

TZnFTPListItem* TZnFTPLPGOS7::MakeNewItem(TZnFTPListItems& AItemList) const {
  // There is no item class for this format alone; ParseLine casts to the same TZnOwnerFTPListItem.
  return new TZnOwnerFTPListItem(&AItemList);
}

bool TZnFTPLPGOS7::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string L = AListing[0];
  // The length test comes first and makes indexes up to 54 valid. Indexes in brackets count from 0
  // but FTPChars counts from 1, so L[24] and L[54] are positions 25 and 55, where ParseLine starts
  // the owner and the name. Blanks are accepted in place of day, comma and year, so an entry
  // without a date passes.
  return L.size() > 54 && (L[0] == '-' || L[0] == 'd') && L[1] == ' ' && std::string_view("-dsm").find(L[2]) != std::string_view::npos &&
         L[3] == ' ' && L[23] == ' ' && L[24] != ' ' && AllOf(FTPChars(L, 46, 47), "0123456789 ") &&
         (L[47] == ',' || L[47] == ' ') && L[48] == ' ' && AllOf(FTPChars(L, 50, 53), "0123456789 ") &&
         L[53] == ' ' && L[54] != ' ';
}

bool TZnFTPLPGOS7::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnOwnerFTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  LItem->ItemType = FTPCharAt(LData, 1) == 'd' ? ditDirectory : ditFile;
  // This layout has no size column, so Size must not be taken as a real value.
  LItem->SizeKnown = false;
  LItem->SetFileName(std::string(FTPChars(LData, 55, LData.size())));
  std::string LDate(FTPChars(LData, 42, 53));
  // The comma is removed and the blanks are evened out below: "Mar  5, 2004" ends as "Mar 5 2004",
  // with the single blank that is passed on as separator.
  LDate.erase(std::remove(LDate.begin(), LDate.end(), ','), LDate.end());
  if (!FTPIsWhite(LDate)) {
    // Month, day and year with one blank between (a day below 10 is listed with two).
    std::string LFields;
    for (std::string_view LField : FTPColumns(LDate)) LFields += (LFields.empty() ? "" : " ") + std::string(LField);
    LItem->ModifiedDate = DateStrMonthDDYY(LFields, " ");
  }
  LItem->FileOwner = std::string(FTPTrimView(FTPChars(LData, 25, 41)));
  return true;
}

TZnFTPListItem* TZnFTPLPGOS8::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnFTPLPGOS8ListItem(&AItemList);
}

bool TZnFTPLPGOS8::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string L = AListing[0];
  const std::string_view LPerm = "tsrwx-";
  // Three groups of permission characters stand between blanks. L[24] is position 25, the last one
  // of the size field that ParseLine reads, so a size aligned to the right must end there in a
  // digit.
  return L.size() > 59 && (L[0] == 'd' || L[0] == '-') && L[1] == ' ' && AllOf(FTPChars(L, 3, 5), LPerm) &&
         L[5] == ' ' && AllOf(FTPChars(L, 7, 9), LPerm) && L[9] == ' ' && AllOf(FTPChars(L, 11, 13), LPerm) &&
         L[13] == ' ' && IsNumeric(L[24]) && L[25] == ' ';
}

bool TZnFTPLPGOS8::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnFTPLPGOS8ListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  // Must stay ahead of LData[0], which may not be read on an empty view. An empty line is accepted
  // and leaves the item as it was made.
  if (LData.empty()) return true;
  LItem->ItemType = LData[0] == 'd' ? ditDirectory : ditFile;
  LItem->SetFileName(std::string(FTPChars(LData, 60, LData.size())));
  LItem->OwnerPermissions = std::string(FTPChars(LData, 3, 5));
  LItem->GroupPermissions = std::string(FTPChars(LData, 7, 9));
  LItem->OtherPermissions = std::string(FTPChars(LData, 11, 13));
  LItem->PermissionText = std::string(FTPChars(LData, 1, 13));
  // The size is padded with blanks in its field of eleven, so it is trimmed before conversion;
  // text that is no number gives 0.
  LItem->Size = FTPInt64Def(FTPTrimView(FTPChars(LData, 15, 25)), 0);
  LItem->FileOwner = std::string(FTPTrimView(FTPChars(LData, 46, 59)));
  const std::string_view LDate = FTPChars(LData, 27, 34);
  if (!LDate.empty()) {
    LItem->ModifiedDate = DateMMDDYY(std::string(LDate));
    const std::string_view LTime = FTPChars(LData, 36, 43);
    // The time is added to the date just stored, so it is read inside the date branch. A blank
    // time field leaves the date alone.
    if (!FTPIsWhite(LTime)) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LTime));
  }
  return true;
}

}  // namespace Zarn
