/*
 * Turns listing lines into items with a name, a type and, where the format carries them, a size
 * and a time. A format is recognised either by its header and footer columns, by the shape of the
 * first line, or by the system description. The parsing methods read the raw line from the item's
 * Data and write the results back to the same item, so the parsers hold no state of their own. Two
 * of them cast the item to the type that their own MakeNewItem creates, so items must come from
 * the matching parser. Fields are views into Data, which must stay unchanged while a line is being
 * parsed.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>

#include <algorithm>
#include <string_view>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Titles are compared by position and case. Without AExactCount, further columns after the titles
// are accepted. The size test comes first because it keeps the indexing below within LCols.
bool ColumnsAre(std::string_view ALine, std::initializer_list<std::string_view> ATitles, bool AExactCount) {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  if (LCols.size() < ATitles.size() || (AExactCount && LCols.size() != ATitles.size())) return false;
  size_t I = 0;
  for (std::string_view LTitle : ATitles)
    if (LCols[I++] != LTitle) return false;
  return true;
}

// A KA9Q time: exactly one ":" and a valid hh:mm.
bool IsKA9QTime(std::string_view S) {
  // The count rejects forms such as "10:20:30", which has two colons, before the field check runs.
  return std::count(S.begin(), S.end(), ':') == 1 && IsHHMMSS(std::string(S), ":");
}

// A KA9Q date: exactly two "/" and a valid month/day/year.
bool IsKA9QDate(std::string_view S) {
  return std::count(S.begin(), S.end(), '/') == 2 && IsMMDDYY(std::string(S), "/");
}

// Reads one to eight hexadecimal digits in either case: "1F" gives 1 * 16 + 15 = 31. Empty, longer
// or non-hexadecimal text gives 0, which cannot be told apart from a listed zero.
int32_t HexField(std::string_view S) {
  if (S.empty() || S.size() > 8) return 0;
  uint32_t LValue = 0;
  for (char C : S) {
    int LDigit;
    if (C >= '0' && C <= '9') LDigit = C - '0';
    else if (C >= 'a' && C <= 'f') LDigit = C - 'a' + 10;
    else if (C >= 'A' && C <= 'F') LDigit = C - 'A' + 10;
    else return 0;
    // Eight digits fill exactly 32 bits, so the unsigned value cannot overflow; a ninth digit
    // would lose the top ones.
    LValue = LValue * 16 + static_cast<uint32_t>(LDigit);
  }
  // Values from 80000000 upwards come out negative, "FFFFFFFF" as -1; the bit pattern is kept.
  return static_cast<int32_t>(LValue);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// VxWorks

TZnFTPListItem* TZnFTPLPVxWorks::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVxWorksFTPListItem(&AItemList);
}

bool TZnFTPLPVxWorks::IsHeader(const std::string& ALine) const {
  return ColumnsAre(FTPTrimView(ALine), {"size", "date", "time", "name"}, false);
}

bool TZnFTPLPVxWorks::IsFooter(const std::string& ALine) const { return ALine.compare(0, 5, "value") == 0; }

// Takes size, date and time from the left, then treats the remainder as the name, so blanks inside
// a name survive. Trimming the whole line first puts a "<DIR>" marker at the very end, where the
// suffix test looks for it.
bool TZnFTPLPVxWorks::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  TZnFTPFieldCursor C(FTPTrimView(AItem->Data));
  AItem->Size = FTPInt64Def(C.Next(), 0);
  AItem->ModifiedDate = DateStrMonthDDYY(std::string(C.Next()), "-", false);
  // The date is stored first and the time added to it; swapping the two assignments would lose the
  // time.
  AItem->ModifiedDate = AItem->ModifiedDate + TimeHHMMSS(std::string(C.Next()));
  std::string_view LRest = C.Rest();
  if (LRest.size() >= 5 && LRest.substr(LRest.size() - 5) == "<DIR>") {
    AItem->ItemType = ditDirectory;
    // The marker goes before the final trim, so the padding in front of it goes too: "SRC
    // <DIR>" becomes "SRC".
    LRest.remove_suffix(5);
  } else {
    AItem->ItemType = ditFile;
  }
  AItem->SetFileName(std::string(FTPTrimView(LRest)));
  return true;
}

// ---------------------------------------------------------------------------------------
// KA9Q

TZnFTPListItem* TZnFTPLPKA9Q::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnKA9QFTPListItem(&AItemList);
}

bool TZnFTPLPKA9Q::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  if (LCols.size() <= 2) return false;
  // A directory has no size column, so its time is already the second column, as in "bin/ 10:20
  // 01/02/95". Calling back() is valid because FTPColumns yields no empty column.
  if (LCols[0].back() == '/') return IsKA9QTime(LCols[1]) && IsKA9QDate(LCols[2]);
  // A file needs four columns, as in "a.txt 512 10:20 01/02/95". The count must be tested before
  // LCols[3] is read.
  return LCols.size() >= 4 && ExtractNumber(std::string(LCols[1].substr(0, 64)), false) != -1 &&
         IsKA9QTime(LCols[2]) && IsKA9QDate(LCols[3]);
}

// No line counts as a header, so CheckListing judges the first entry itself.
bool TZnFTPLPKA9Q::IsHeader(const std::string& /*ALine*/) const { return false; }

bool TZnFTPLPKA9Q::IsFooter(const std::string& ALine) const {
  if (ALine == "#") return true;
  std::string LLine = ALine;
  // Dashes become blanks in a copy, so "3-files" splits into "3" and "files" and passes the same
  // test as "3 files".
  std::replace(LLine.begin(), LLine.end(), '-', ' ');
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  if (LCols.size() < 2) return false;
  return LCols[1] == "files." || LCols[1] == "file." || LCols[1] == "files" || LCols[1] == "file";
}

bool TZnFTPLPKA9Q::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  // Each further entry of the line becomes an entry of its own; this is a loop, so a line of
  // many entries costs no stack.
  auto* LList = dynamic_cast<TZnFTPListItems*>(AItem->Collection());
  // With "bin/ 10:20 01/02/95 a.txt 512 10:21 01/03/95", the first pass fills AItem as directory
  // "bin"; the text from "a.txt" on becomes the Data of a new item, which the second pass parses
  // as a file of 512 bytes.
  TZnFTPListItem* LItem = AItem;
  for (int LEntry = 1;; ++LEntry) {
    TZnFTPFieldCursor C(LItem->Data);
    std::string LName(C.Next());
    if (!LName.empty() && LName.back() == '/') {
      LName.pop_back();
      LItem->ItemType = ditDirectory;
      // No size field is taken here, since the next field is the time; reading one would shift the
      // time and date.
      LItem->SizeKnown = false;
    } else {
      LItem->ItemType = ditFile;
      LItem->Size = ExtractNumber(std::string(C.Next().substr(0, 64)));
    }
    const std::string_view LTime = C.Next();
    if (!LTime.empty()) {
      LItem->ModifiedDate = TimeHHMMSS(std::string(LTime));
      const std::string_view LDate = C.Next();
      if (!LDate.empty()) LItem->ModifiedDate = LItem->ModifiedDate + DateMMDDYY(std::string(LDate));
    }
    const std::string_view LRest = FTPTrimView(C.Rest());
    // When no further item can be made, at the entry limit or without a collection, the leftover
    // text joins the name instead of being dropped.
    if (!LRest.empty() && (LEntry >= MaxEntriesPerLine || LList == nullptr)) {
      LName += ' ';
      LName += LRest;
    }
    LItem->SetFileName(LName);
    if (LRest.empty() || LEntry >= MaxEntriesPerLine || LList == nullptr) break;
    TZnFTPListItem* LNext = LList->Add();
    // LRest points into the current item's Data, so the new item gets its own copy before LItem
    // moves on.
    LNext->Data = std::string(LRest);
    LItem = LNext;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Xecom micro RTOS

TZnXecomMicroRTOSTPListItem::TZnXecomMicroRTOSTPListItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {
  // The lines carry addresses, length and name but no date, so ModifiedDate holds nothing that was
  // listed.
  ModifiedKnown = false;
}

TZnFTPListItem* TZnFTPLPXecomMicroRTOS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnXecomMicroRTOSTPListItem(&AItemList);
}

bool TZnFTPLPXecomMicroRTOS::IsHeader(const std::string& ALine) const {
  // "File name" is one title but two words, hence five columns.
  return ColumnsAre(ALine, {"Start", "End", "length", "File", "name"}, true);
}

bool TZnFTPLPXecomMicroRTOS::IsFooter(const std::string& ALine) const {
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // Matches a line such as "** Total 3 files, 4096 bytes **", which splits into seven columns.
  return LCols.size() == 7 && LCols[0] == "**" && LCols[1] == "Total" && FTPIsNumber(LCols[2]) &&
         LCols[3] == "files," && FTPIsNumber(LCols[4]) && LCols[5] == "bytes" && LCols[6] == "**";
}

bool TZnFTPLPXecomMicroRTOS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnXecomMicroRTOSTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  // The two addresses are hexadecimal, while the length after them is decimal.
  LItem->StartAddress = HexField(C.Next());
  LItem->EndAddress = HexField(C.Next());
  LItem->Size = FTPInt64Def(C.Next(), 0);
  // The name column is aligned with blanks; they are not part of the name.
  const std::string_view LRest = C.Rest();
  const size_t LFrom = LRest.find_first_not_of(' ');
  // A line without a name gives an empty one; calling substr with npos would throw
  // std::out_of_range.
  LItem->SetFileName(std::string(LFrom == std::string_view::npos ? std::string_view() : LRest.substr(LFrom)));
  return true;
}

// ---------------------------------------------------------------------------------------
// Cisco IOS and NCSA for MacOS

TZnFTPListItem* TZnFTPLPCiscoIOS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnCiscoIOSFTPListItem(&AItemList);
}

bool TZnFTPLPCiscoIOS::CheckListing(const TStrings& /*AListing*/, const std::string& ASysDescript,
                                    bool /*ADetails*/) const {
  // The listing is ignored. The ten characters include the trailing blank, so "Cisco IOS" alone
  // does not match.
  return ASysDescript.compare(0, 10, "Cisco IOS ") == 0;
}

TZnFTPListItem* TZnFTPLPNCSAforMACOS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnNCSAforMACOSFTPListItem(&AItemList);
}

bool TZnFTPLPNCSAforMACOS::CheckListing(const TStrings& /*AListing*/, const std::string& ASysDescript,
                                        bool /*ADetails*/) const {
  // The first description must match in full, the second only as a prefix, including its leading
  // blank.
  return ASysDescript == "MAC NCSA" || ASysDescript.compare(0, 19, " MAC-OS TCP/Connect") == 0;
}

bool TZnFTPLPNCSAforMACOS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  std::string LName = AItem->Data;
  if (!LName.empty() && (LName.back() == '/' || LName.back() == '\\')) {
    // One separator is removed: "Docs/" gives "Docs", but "Docs//" gives "Docs/".
    LName.pop_back();
    AItem->ItemType = ditDirectory;
  } else {
    AItem->ItemType = ditFile;
  }
  AItem->SetFileName(LName);
  return true;
}

// ---------------------------------------------------------------------------------------
// EPLF

TZnFTPListItem* TZnFTPLPEPLF::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnAEPLFFTPListItem(&AItemList);
}

bool TZnFTPLPEPLF::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  // The shortest accepted line is a plus sign, a TAB and one more character.
  return LLine.size() >= 3 && LLine[0] == '+' && LLine.find('\t') != std::string::npos;
}

bool TZnFTPLPEPLF::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnAEPLFFTPListItem*>(AItem);
  std::string_view LText = LItem->Data;
  // With "+i5,s280,\ta b.txt" the facts are "i5,s280," and the name is "a b.txt", blank included.
  // Without a TAB everything counts as facts and the name stays empty.
  if (!LText.empty() && LText[0] == '+') LText.remove_prefix(1);
  const size_t LTab = LText.find('\t');
  const std::string_view LFacts = LText.substr(0, LTab);
  const std::string_view LName = LTab == std::string_view::npos ? std::string_view() : LText.substr(LTab + 1);
  // File is the default and a "/" fact overrides it, wherever it stands among the facts.
  LItem->ItemType = ditFile;
  size_t LStart = 0;
  // After the last fact LStart is one past the end, which stops the loop. When the facts end with
  // a comma, LStart equals the size and yields one empty piece, which is skipped.
  while (LStart <= LFacts.size()) {
    size_t LEnd = LFacts.find(',', LStart);
    if (LEnd == std::string_view::npos) LEnd = LFacts.size();
    const std::string_view LFact = LFacts.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    if (LFact.empty()) continue;
    const std::string_view LValue = LFact.substr(1);
    // The first character selects the fact and the rest is its value; unknown letters are ignored.
    switch (LFact[0]) {
      case '/': LItem->ItemType = ditDirectory; break;
      case 's': LItem->Size = FTPInt64Def(LValue, 0); break;
      case 'm': {
        // Seconds since 1970 for the years 1 to 9999; anything else is no calendar date.
        const int64_t LSeconds = FTPInt64Def(FTPTrimView(LValue), 0);
        if (LSeconds < -62135596800LL || LSeconds > 253402300799LL)
          throw EConvertError("Invalid date: " + std::string(LValue.substr(0, 32)));
        // Both dates derive from this one normalised number, so they describe the same instant.
        // Unreadable text has already become 0 and thus gives the start of 1970.
        const std::string LStamp = std::to_string(LSeconds);
        LItem->ModifiedDate = EPLFDateToLocalDateTime(LStamp);
        LItem->ModifiedDateGMT = EPLFDateToGMTDateTime(LStamp);
        break;
      }
      case 'i': LItem->UniqueIdentifier = std::string(LValue); break;
      default: break;
    }
  }
  LItem->SetFileName(std::string(LName));
  return true;
}

}  // namespace Zarn
