/*
 * Recognises and reads directory listings in the layouts of several DOS, Windows and OS/2 FTP
 * servers. For each layout, CheckListing judges the raw lines without making entries, and
 * ParseLine later fills one entry from its Data, taking fields from left to right or by column.
 * MakeNewItem belongs with ParseLine: several ParseLine methods cast the entry to the class
 * MakeNewItem creates, so an entry must come from the same parser that reads it. ParseLine stores
 * values as it goes, so a false result can leave an entry partly filled. The parsers here keep
 * nothing between calls; the one value carried from line to line is a local in the Windows NT
 * ParseListing.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>

#include <algorithm>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Compares the character directly, so bytes above 127 simply count as non-digits; std::isdigit
// would need a cast to unsigned char first.
bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

// Strips blanks only, not tabs, and gives an empty string when the view holds nothing but blanks.
// CheckListing of the Windows NT parser relies on that to see an unused column as empty.
std::string TrimLeftView(std::string_view S) {
  const size_t I = S.find_first_not_of(' ');
  return I == std::string_view::npos ? std::string() : std::string(S.substr(I));
}

// The length test comes first, so an overlong field is refused before it is copied into a string.
bool IsDate(std::string_view S, const char* ADelim) { return S.size() <= 32 && IsMMDDYY(std::string(S), ADelim); }
bool IsTime(std::string_view S) { return S.size() <= 32 && IsHHMMSS(std::string(S), ":"); }
// Unlike IsDate, this cuts an overlong field to 32 characters and converts what remains. It tests
// nothing itself, so a caller that must refuse a bad field calls IsDate first.
TDateTime DateOf(std::string_view S) { return DateMMDDYY(std::string(S.substr(0, 32))); }
TDateTime TimeOf(std::string_view S) { return TimeHHMMSS(std::string(S.substr(0, 32))); }
// A sign disqualifies a count, so "-5" and "+5" are refused whatever FTPIsNumber makes of them.
bool IsCount(std::string_view S) { return FTPIsNumber(S) && S[0] != '-' && S[0] != '+'; }

// The DOS conventions: a directory knows no size.
void SetDirectory(TZnFTPListItem* AItem) {
  AItem->ItemType = ditDirectory;
  AItem->SizeKnown = false;
}

// At most one blank goes, the separator after the previous field; a name that itself begins with
// blanks keeps the others.
std::string_view DropOneBlank(std::string_view S) { return !S.empty() && S[0] == ' ' ? S.substr(1) : S; }

}  // namespace

TZnFTPListItem* TZnFTPLPWindowsNT::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnWindowsNTFTPListItem(&AItemList);
}

// Looks at the whole listing, since banners and odd lines may surround the entries. Lines that do
// not qualify leave the answer alone, and each qualifying line sets it anew, so the last
// qualifying line decides. An empty listing gives false.
bool TZnFTPLPWindowsNT::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                     bool /*ADetails*/) const {
  bool LResult = false;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine.empty() || IsSubDirContentsBanner(LLine)) continue;
    // The upper-case copy lets the marker tests below match "<dir>" in any case.
    const std::string LUpper = ZarnUpperCase(LLine);
    // Columns count from 1 and include both ends. The marker normally fills columns 25 to 29;
    // where a four-digit year pushes the line two places right, those columns read "  <DI" and the
    // marker is taken from 27 to 31.
    std::string LDir = TrimLeftView(FTPChars(LUpper, 25, 29) == "  <DI" ? FTPChars(LUpper, 27, 31) : FTPChars(LUpper, 25, 29));
    // In a file's line a long size reaches into these columns. Clearing the digits makes an empty
    // LDir the sign of a possible file, which the size test below then confirms.
    if (FTPIsNumber(LDir)) LDir.clear();
    std::string LSize = TrimLeftView(FTPChars(LUpper, 20, 38));
    // Thousands separators are removed before conversion: "1,234,567" becomes 1234567.
    LSize.erase(std::remove(LSize.begin(), LSize.end(), ','), LSize.end());
    const std::string LDate(FTPChars(LUpper, 1, 8));
    // The short date is tested in the first eight characters alone, while the tests for longer
    // forms get the whole line.
    const bool LQualifies =
        IsMMDDYY(LDate, "-") || IsMMDDYY(LDate, "/") || IsYYYYMMDD(LUpper) || IsMMDDYY(LUpper, "-");
    // Either the directory marker is present, or its columns are free and the size converts; -1 is
    // the default that stands for an unreadable size.
    if (LQualifies && (LDir == "<DIR>" || (LDir.empty() && FTPInt64Def(LSize, -1) != -1)))
      LResult = !IsVMBFS(LLine);
  }
  return LResult;
}

// Has its own loop because a recursive listing names each subdirectory on a banner line. LPath
// holds the latest banner's path and applies to the entries after it until the next banner;
// entries before the first banner get an empty path.
bool TZnFTPLPWindowsNT::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  std::string LPath;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine.empty()) continue;
    if (IsSubDirContentsBanner(LLine)) {
      // The banner's last character is not part of the path: ".\pub:" gives ".\pub".
      LPath = LLine.substr(0, LLine.size() - 1);
      continue;
    }
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    // Data must be set before ParseEntry, which reads the line from there. The result of
    // ParseEntry is not used, so the entry stays in ADir even if its line could not be read in
    // full.
    LItem->Data = LLine;
    ParseEntry(LItem, LPath);
  }
  return true;
}

// Reads date, time, size or marker, then the name, which is whatever is left and may contain
// blanks. LLine and the views cut from it point into Data, so Data must not change while they are
// in use.
bool TZnFTPLPWindowsNT::ParseLine(TZnFTPListItem* AItem, const std::string& APath) const {
  const std::string_view LLine = AItem->Data;
  TZnFTPFieldCursor C(LLine);
  // Four digits and then a non-digit mean the year comes first: "2002-09-02" qualifies, "09-02-02"
  // does not. The length test guards the reads of the first five characters.
  const bool LYearFirst = LLine.size() >= 5 && std::all_of(LLine.begin(), LLine.begin() + 4, IsDigitChar) &&
                          !IsDigitChar(LLine[4]);
  const std::string_view LDateField = C.Next();
  const std::string_view LTimeField = C.Next();
  // A date or time that cannot be converted costs only the date; size and name are still read
  // below. The year-first date is rebuilt with slashes from fixed columns, so the listing's own
  // separator does not matter.
  try {
    const TDateTime LDate = LYearFirst ? DateYYMMDD(std::string(FTPChars(LLine, 1, 4)) + "/" +
                                                   std::string(FTPChars(LLine, 6, 7)) + "/" +
                                                   std::string(FTPChars(LLine, 9, 10)))
                                       : DateMMDDYY(std::string(LDateField));
    AItem->ModifiedDate = LDate + TimeHHMMSS(std::string(LTimeField));
  } catch (const EConvertError&) {
    AItem->ModifiedDate = 0;
  }

  std::string_view LRest = C.Rest();
  const size_t LFirst = LRest.find_first_not_of(' ');
  LRest = LFirst == std::string_view::npos ? std::string_view() : LRest.substr(LFirst);
  const size_t LLast = LRest.find_last_not_of(' ');
  LRest = LLast == std::string_view::npos ? std::string_view() : LRest.substr(0, LLast + 1);
  // find gives npos when no blank follows; min turns that into the length, so the whole rest
  // becomes the size field.
  const size_t LFieldEnd = std::min(LRest.find(' '), LRest.size());
  std::string LSizeField(LRest.substr(0, LFieldEnd));
  LSizeField.erase(std::remove(LSizeField.begin(), LSizeField.end(), ','), LSizeField.end());
  // One blank is taken as the separator. From "1356 my file.txt" this leaves "my file.txt"; from
  // "<DIR>", ten blanks and "pub" it leaves nine blanks and "pub", and the directory branch passes
  // over those nine.
  const std::string_view LAfter = LFieldEnd < LRest.size() ? LRest.substr(LFieldEnd + 1) : std::string_view();
  std::string LName;
  if (FTPSameText(LSizeField, "<DIR>")) {
    AItem->ItemType = ditDirectory;
    AItem->SizeKnown = false;
    // The nine blanks that align a directory's name column are passed over; blanks that
    // begin the name itself stay, and a name written closer to the marker loses nothing.
    size_t LSkip = 0;
    while (LSkip < 9 && LSkip < LAfter.size() && LAfter[LSkip] == ' ') ++LSkip;
    LName = std::string(LAfter.substr(LSkip));
  } else {
    AItem->ItemType = ditFile;
    // A size that does not convert becomes 0, and the entry is still a file.
    AItem->Size = FTPInt64Def(LSizeField, 0);
    LName = std::string(LAfter);
  }
  if (!APath.empty()) {
    // The local name is stored before LName gets the path in front. With path ".\pub" and name
    // "a.txt", the local name is "a.txt" and the file name, once the leading ".\" is dropped, is
    // "pub\a.txt".
    AItem->SetLocalName(LName);
    LName = APath + "\\" + LName;
    if (LName.compare(0, 2, ".\\") == 0) LName.erase(0, 2);
  }
  AItem->SetFileName(LName);
  return true;
}

// ---------------------------------------------------------------------------------------
// OS/2

TZnFTPListItem* TZnFTPLPOS2::MakeNewItem(TZnFTPListItems& AItemList) const { return new TZnOS2FTPListItem(&AItemList); }

// Judges by the first line alone: a number, then "DIR" and attribute fields in any order, then the
// date and time.
bool TZnFTPLPOS2::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/, bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  TZnFTPFieldCursor C(LLine);
  if (!FTPIsNumber(C.Next())) return false;
  for (;;) {
    const std::string_view LField = C.Next();
    // An empty field means the line ended before a date was found; this also ends the loop.
    if (LField.empty()) return false;
    if (LField == "DIR") continue;
    if (IsDate(LField, "-")) {
      // The date is followed by exactly three blanks (one went with the field), then the time.
      const std::string_view LRest = C.Rest();
      if (LRest.size() < 3 || LRest[0] != ' ' || LRest[1] != ' ' || LRest[2] == ' ') return false;
      return IsTime(C.Next());
    }
    if (!IsValidAttr(std::string(LField.substr(0, 32)))) return false;
  }
}

// Follows the same field order as CheckListing, but stores attributes without testing them. A line
// that ends before its date returns false with size and attributes already set and no name.
bool TZnFTPLPOS2::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnOS2FTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  const std::string_view LSize = C.Next();
  LItem->Size = FTPInt64Def(LSize, 0);
  LItem->ItemType = ditFile;
  std::string_view LDate;
  for (;;) {
    const std::string_view LField = C.Next();
    if (LField.empty()) return false;
    // "DIR" marks a directory only beside a size of 0; with another size it is handed on as an
    // attribute.
    if (LField == "DIR" && LSize == "0") {
      SetDirectory(LItem);
      continue;
    }
    if (IsDate(LField, "-")) {
      LDate = LField;
      break;
    }
    LItem->Attributes().AddAttribute(std::string(LField.substr(0, 32)));
  }
  LItem->ModifiedDate = DateOf(LDate);
  // The next field is only peeked at, so if it is not a time it stays in the cursor and becomes
  // part of the name.
  if (IsTime(C.Peek())) LItem->ModifiedDate = LItem->ModifiedDate + TimeOf(C.Next());
  std::string_view LRest = C.Rest();
  // One blank went with the field before, and this drops the next character; further blanks would
  // belong to the name. An empty rest is left alone because remove_prefix must not go past the
  // end.
  if (!LRest.empty()) LRest.remove_prefix(1);
  LItem->SetFileName(std::string(LRest));
  return true;
}

// ---------------------------------------------------------------------------------------
// NetManage Chameleon/Newt

TZnFTPListItem* TZnFTPLPChameleonNewt::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnChameleonNewtFTPListItem(&AItemList);
}

// Every line has to fit: name, size or marker, month, day, year, time, then any number of
// attributes. One line that differs, even an empty one, rejects the listing.
bool TZnFTPLPChameleonNewt::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    TZnFTPFieldCursor C(LLine);
    if (C.Next().empty()) return false;
    const std::string_view LSize = C.Next();
    if (LSize != "<DIR>" && !FTPIsNumber(LSize)) return false;
    if (FTPMonthOf(C.Next()) == 0) return false;
    // The default of 0 makes a day that is not a number fail the range test below.
    const int32_t LDay = FTPIntDef(C.Next(), 0);
    if (LDay < 1 || LDay > 31) return false;
    if (!FTPIsNumber(C.Next())) return false;
    if (!IsTime(C.Next())) return false;
    for (std::string_view LAttr = C.Next(); !LAttr.empty(); LAttr = C.Next())
      if (!IsValidAttr(std::string(LAttr.substr(0, 32)))) return false;
  }
  return true;
}

bool TZnFTPLPChameleonNewt::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnChameleonNewtFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  LItem->SetFileName(std::string(C.Next()));
  const std::string_view LSize = C.Next();
  if (LSize == "<DIR>") {
    SetDirectory(LItem);
  } else if (FTPIsNumber(LSize)) {
    LItem->ItemType = ditFile;
    LItem->Size = FTPInt64Def(LSize, 0);
  } else {
    return false;
  }
  const int32_t LMonth = FTPMonthOf(C.Next());
  const int32_t LDay = FTPIntDef(C.Next(), 0);
  const std::string_view LYear = C.Next();
  if (LMonth == 0 || LDay < 1 || LDay > 31 || !FTPIsNumber(LYear)) return false;
  // The date is stored before the time is looked at, so a line with a bad time returns false but
  // keeps its date.
  LItem->ModifiedDate = FTPEncodeDateTime(Y2Year(FTPIntDef(LYear, 0)), LMonth, LDay);
  const std::string_view LTime = C.Next();
  if (!IsTime(LTime)) return false;
  LItem->ModifiedDate = LItem->ModifiedDate + TimeOf(LTime);
  // The first attribute that is refused ends the reading with false; name, size and date are
  // already in place.
  for (std::string_view LAttr = C.Next(); !LAttr.empty(); LAttr = C.Next())
    if (!LItem->Attributes().AddAttribute(std::string(LAttr.substr(0, 32)))) return false;
  return true;
}

// ---------------------------------------------------------------------------------------
// Distinct TCP/IP

TZnFTPListItem* TZnFTPLPDistinctTCPIP::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnDistinctTCPIPFTPListItem(&AItemList);
}

// Only the first line is tested. Its first column must be exactly five characters long, so "-w---"
// can pass while a Unix mode such as "-rw-r--r--" fails on length.
bool TZnFTPLPDistinctTCPIP::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  // The columns are views into LLine, so the line is held in a named string that outlives them.
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  if (LCols.size() < 3 || LCols[0].size() != 5 || (LCols[0][0] != '-' && LCols[0][0] != 'd')) return false;
  if (LCols[0].find_first_not_of("wash-d") != std::string_view::npos) return false;
  return FTPIsNumber(LCols[1]) && FTPMonthOf(LCols[2]) > 0;
}

bool TZnFTPLPDistinctTCPIP::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnDistinctTCPIPFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  // Read-only is the starting state and must be set before the listed letters are applied; set
  // afterwards, it would override whatever they had changed.
  LItem->Attributes().SetRead_Only(true);
  const std::string_view LAttrs = C.Next();
  LItem->ListedAttributes = std::string(LAttrs);
  LItem->Attributes().AddAttribute(LItem->ListedAttributes);
  if (!LAttrs.empty() && LAttrs[0] == 'd') SetDirectory(LItem);
  else LItem->ItemType = ditFile;
  LItem->Size = FTPInt64Def(C.Next(), 0);
  const std::string_view LMonth = C.Next();
  if (FTPMonthOf(LMonth) == 0) return false;
  const std::string LDay(C.Next().substr(0, 32));
  const std::string_view LTime = C.Next();
  const TDateTime LDate = DateStrMonthDDYY(std::string(LMonth) + " " + LDay, " ", true);
  if (!IsTime(LTime)) return false;
  // The listed time is UTC; local time uses the zone offset in force at that instant.
  LItem->ModifiedDateGMT = LDate + TimeOf(LTime);
  LItem->ModifiedDate = FTPUTCToLocalDateTime(LItem->ModifiedDateGMT);
  LItem->SetFileName(std::string(DropOneBlank(C.Rest())));
  return true;
}

// ---------------------------------------------------------------------------------------
// NCSA for MS-DOS

TZnFTPListItem* TZnFTPLPNCSAforDOS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnNCSAforDOSFTPListItem(&AItemList);
}

// No line counts as a header, so detection cannot rest on one; CheckListing below recognises the
// layout by its entries and its closing line.
bool TZnFTPLPNCSAforDOS::IsHeader(const std::string& /*ALine*/) const { return false; }

// Hyphens become blanks so that "Bytes-Available" splits into two words. Only the last two words
// are compared, so the amount in front may take any form.
bool TZnFTPLPNCSAforDOS::IsFooter(const std::string& ALine) const {
  std::string LLine = ALine;
  std::replace(LLine.begin(), LLine.end(), '-', ' ');
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  return LCols.size() >= 2 && LCols[LCols.size() - 2] == "Bytes" && LCols.back() == "Available";
}

// The last line must be the footer and is left out of the loop. A first line without four columns
// rejects the listing, later ones of that kind are passed over, and any four-column line must be a
// proper entry. A listing of just the footer is accepted.
bool TZnFTPLPNCSAforDOS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                      bool /*ADetails*/) const {
  const int LCount = AListing.Count();
  if (LCount == 0) return false;
  for (int I = 0; I < LCount - 1; ++I) {
    const std::string LLine = AListing[I];
    const std::vector<std::string_view> LCols = FTPColumns(LLine);
    if (LCols.size() != 4) {
      if (I == 0) return false;
      continue;
    }
    const bool LEntry = (LCols[1] == "<DIR>" || FTPIsNumber(LCols[1])) && IsTime(LCols[3]) && IsDate(LCols[2], "-") &&
                        ExcludeQVNET(LLine);
    if (!LEntry) return false;
  }
  return IsFooter(AListing[LCount - 1]);
}

bool TZnFTPLPNCSAforDOS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  TZnFTPFieldCursor C(AItem->Data);
  AItem->SetFileName(std::string(C.Next()));
  const std::string_view LSize = C.Next();
  if (LSize == "<DIR>") {
    SetDirectory(AItem);
  } else {
    AItem->ItemType = ditFile;
    AItem->Size = FTPInt64Def(LSize, 0);
  }
  const std::string_view LDate = C.Next();
  // A line without a date is still a success: name, type and size stay, and the date is not
  // touched.
  if (LDate.empty()) return true;
  AItem->ModifiedDate = DateOf(LDate);
  const std::string_view LTime = C.Next();
  if (!LTime.empty()) AItem->ModifiedDate = AItem->ModifiedDate + TimeOf(LTime);
  return true;
}

// ---------------------------------------------------------------------------------------
// SuperTCP

TZnFTPListItem* TZnFTPLPSuperTCP::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnSuperTCPFTPListItem(&AItemList);
}

// The part before the first dot must have 1 to 8 valid characters; the part after it has no length
// limit here. A second dot is refused because the dot is not in the valid set: "a.b.c" fails.
bool TZnFTPLPSuperTCP::IsValidMSDOSFileName(const std::string& AFileName) const {
  if (AFileName == "." || AFileName == "..") return true;
  const size_t LDot = AFileName.find('.');
  const std::string_view LBase = std::string_view(AFileName).substr(0, LDot);
  if (LBase.empty() || LBase.size() > 8) return false;
  const auto Valid = [](char C) {
    // Byte 0xB4 is compared as unsigned because a plain char may be signed and would then be
    // negative.
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') ||
           std::string_view("_$~!#%&-{}()'@").find(C) != std::string_view::npos || static_cast<unsigned char>(C) == 0xB4;
  };
  for (char C : LBase)
    if (!Valid(C)) return false;
  if (LDot != std::string::npos)
    for (char C : std::string_view(AFileName).substr(LDot + 1))
      if (!Valid(C)) return false;
  return true;
}

bool TZnFTPLPSuperTCP::IsValidWin32FileName(const std::string& AFileName) const {
  if (AFileName == "." || AFileName == "..") return true;
  if (AFileName.empty() || AFileName.back() == ' ' || AFileName.back() == '.') return false;
  // The explicit length of 10 keeps the closing null character in the forbidden set; built from
  // the bare literal, the string would stop before it.
  return AFileName.find_first_of(std::string("\"*/:<>?\\|\0", 10)) == std::string::npos;
}

// Every line must fit: short name, size or marker, date, time and an optional long name. An empty
// rest means there is no long name, so it is not tested.
bool TZnFTPLPSuperTCP::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                    bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    TZnFTPFieldCursor C(LLine);
    if (!IsValidMSDOSFileName(std::string(C.Next().substr(0, 64)))) return false;
    const std::string_view LSize = C.Next();
    if (LSize != "<DIR>" && !FTPIsNumber(LSize)) return false;
    const std::string_view LDate = C.Next();
    if (!IsDate(LDate, "/") && !IsDate(LDate, "-")) return false;
    if (!IsTime(C.Next())) return false;
    const std::string_view LRest = C.Rest();
    if (!LRest.empty() && !IsValidWin32FileName(std::string(LRest))) return false;
  }
  return true;
}

bool TZnFTPLPSuperTCP::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnSuperTCPFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  LItem->ShortFileName = std::string(C.Next());
  // The short name serves as the file name until a long one is found at the end of the line, so an
  // early false return still leaves the entry named.
  LItem->SetFileName(LItem->ShortFileName);
  const std::string_view LSize = C.Next();
  if (LSize == "<DIR>") {
    SetDirectory(LItem);
  } else if (FTPIsNumber(LSize)) {
    LItem->ItemType = ditFile;
    LItem->Size = FTPInt64Def(LSize, 0);
  } else {
    return false;
  }
  const std::string_view LDate = C.Next();
  if (!IsDate(LDate, "/") && !IsDate(LDate, "-")) return false;
  LItem->ModifiedDate = DateOf(LDate);
  const std::string_view LTime = C.Next();
  // The result is held back instead of returned, so a bad time does not stop the long name from
  // being taken.
  const bool LResult = IsTime(LTime);
  if (LResult) LItem->ModifiedDate = LItem->ModifiedDate + TimeOf(LTime);
  const std::string_view LRest = C.Rest();
  if (!LRest.empty()) LItem->SetFileName(std::string(LRest));
  return LResult;
}

// ---------------------------------------------------------------------------------------
// WinQVT/NET

TZnFTPListItem* TZnFTPLPWinQVNet::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnWinQVNetFTPListItem(&AItemList);
}

// Tests fixed columns of the first line: the date fills 36 to 45 with hyphens at 38 and 41, a
// blank stands at 46, and the time fills 47 to 51 with its colon at 49.
bool TZnFTPLPWinQVNet::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                    bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  return FTPChars(LLine, 38, 38) == "-" && FTPChars(LLine, 41, 41) == "-" && FTPChars(LLine, 49, 49) == ":" &&
         IsDate(FTPChars(LLine, 36, 45), "-") && FTPChars(LLine, 46, 46) == " " && IsTime(FTPChars(LLine, 47, 51));
}

bool TZnFTPLPWinQVNet::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::string_view LLine = AItem->Data;
  AItem->SetFileName(ExtractQVNETFileName(std::string(LLine.substr(0, 12))));
  // The name field is 12 characters wide, and the search covers 13 so that a slash right after a
  // full-width name is still seen.
  if (LLine.substr(0, 13).find('/') != std::string_view::npos) SetDirectory(AItem);
  else AItem->ItemType = ditFile;
  // The length test matters because substr throws when its start lies past the end; a shorter line
  // gives an empty cursor.
  TZnFTPFieldCursor C(LLine.size() > 13 ? LLine.substr(13) : std::string_view());
  // The size field is consumed for a directory too, so that the next field is the date; only a
  // file stores it.
  const std::string_view LSize = C.Next();
  if (AItem->ItemType == ditFile) AItem->Size = FTPInt64Def(LSize, 0);
  AItem->ModifiedDate = DateOf(C.Next());
  std::string_view LTime = C.Rest();
  const size_t LFirst = LTime.find_first_not_of(' ');
  LTime = LFirst == std::string_view::npos ? std::string_view() : LTime.substr(LFirst);
  const size_t LLast = LTime.find_last_not_of(' ');
  if (LLast != std::string_view::npos) LTime = LTime.substr(0, LLast + 1);
  AItem->ModifiedDate = AItem->ModifiedDate + TimeOf(LTime);
  return true;
}

// ---------------------------------------------------------------------------------------
// PC-NFSD

TZnFTPListItem* TZnFTPLPPCNFSD::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnPCNFSDFTPListItem(&AItemList);
}

namespace {

bool EndsWithHalfDay(std::string_view S) { return !S.empty() && (S.back() == 'a' || S.back() == 'p'); }

// A time followed by "a" or "p": the part before the first "a", then before the first "p".
bool IsHalfDayTime(std::string_view S) {
  if (!EndsWithHalfDay(S)) return false;
  // With "12:31p" there is no "a", so the first cut keeps everything and the second leaves "12:31"
  // for IsTime.
  S = S.substr(0, S.find('a'));
  S = S.substr(0, S.find('p'));
  return IsTime(S);
}

}  // namespace

// Columns are counted from the right because an extension stands in a column of its own: there are
// four columns without it and five with it, but time, date and size are the last three either way.
bool TZnFTPLPPCNFSD::CheckLine(const std::string& AData) const {
  const std::vector<std::string_view> LCols = FTPColumns(AData);
  if (LCols.size() != 4 && LCols.size() != 5) return false;
  const size_t N = LCols.size();
  return IsHalfDayTime(LCols[N - 1]) && IsDate(LCols[N - 2], "-") &&
         (IsCount(LCols[N - 3]) || LCols[N - 3] == "<dir>");
}

// One fitting line anywhere is enough, so titles and totals around the entries do no harm; a
// listing with none, or an empty one, gives false.
bool TZnFTPLPPCNFSD::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                  bool /*ADetails*/) const {
  for (int I = 0; I < AListing.Count(); ++I)
    if (CheckLine(AListing[I])) return true;
  return false;
}

bool TZnFTPLPPCNFSD::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::vector<std::string_view> LCols = FTPColumns(AItem->Data);
  if (LCols.size() < 4) return false;
  size_t LSizeCol = 1;
  std::string LName(LCols[0]);
  if (LCols[1].size() <= 3) {
    LName += "." + std::string(LCols[1]);
    LSizeCol = 2;
  }
  AItem->SetFileName(LName);
  const std::string_view LSize = LCols[LSizeCol];
  const int64_t LNumber = ExtractNumber(std::string(LSize.substr(0, 64)), false);
  // The marker is tested before the number, so a directory is not refused for lacking a size; -1
  // means no number could be read.
  if (LSize == "<dir>") {
    SetDirectory(AItem);
  } else if (LNumber == -1) {
    return false;
  } else {
    AItem->ItemType = ditFile;
    AItem->Size = LNumber;
  }
  if (LSizeCol + 1 >= LCols.size() || !IsDate(LCols[LSizeCol + 1], "-")) return false;
  AItem->ModifiedDate = DateOf(LCols[LSizeCol + 1]);
  // Four columns are all that is assured. With the size at index 2 of four columns, the date is at
  // 3 and the time would be at 4, past the end, so the line returns false with its date kept.
  if (LSizeCol + 2 >= LCols.size() || !EndsWithHalfDay(LCols[LSizeCol + 2])) return false;
  // The closing letter is passed on with the time, so telling the halves of the day apart is left
  // to TimeHHMMSS.
  AItem->ModifiedDate = AItem->ModifiedDate + TimeOf(LCols[LSizeCol + 2]);
  return true;
}

// ---------------------------------------------------------------------------------------
// WfFTP

TZnFTPListItem* TZnFTPLPWfFTP::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnWfFTPFTPListItem(&AItemList);
}

bool TZnFTPLPWfFTP::IsHeader(const std::string& ALine) const {
  // The counts 16 and 14 are the lengths of the two texts and must change with them. A line
  // shorter than the text just compares unequal.
  return ALine.compare(0, 16, " Volume - drive ") == 0 || ALine.compare(0, 14, " Directory of ") == 0;
}

bool TZnFTPLPWfFTP::IsFooter(const std::string& ALine) const {
  for (const char* LText : {"bytes - Total size", "bytes - Contiguous free space", "bytes - Available free space"}) {
    const size_t LPos = ALine.find(LText);
    // The text must have something before it, such as the byte count; a line that starts with it
    // is not taken as a footer.
    if (LPos != std::string::npos && LPos > 0) return true;
  }
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  // The column titles count as a footer, not a header, so they are dropped where footers are left
  // out among the entries.
  return LCols.size() == 6 && LCols[0] == "File" && LCols[1] == "Name" && LCols[2] == "Size" && LCols[3] == "Date" &&
         LCols[4] == "Day" && LCols[5] == "Time";
}

// Checks no field itself. Name and size are stored before the date is converted, so they survive
// if that conversion raises and ParseEntry takes over.
bool TZnFTPLPWfFTP::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  TZnFTPFieldCursor C(AItem->Data);
  AItem->ItemType = ditFile;
  AItem->SetFileName(std::string(C.Next()));
  AItem->Size = FTPInt64Def(C.Next(), 0);
  AItem->ModifiedDate = DateOf(C.Next());
  C.Next();  // the day of the week
  AItem->ModifiedDate = AItem->ModifiedDate + TimeOf(C.Next());
  return true;
}

}  // namespace Zarn
