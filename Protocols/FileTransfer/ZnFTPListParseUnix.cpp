/*
 * Recognises and parses long ls listings and their Unitree variant. CheckListing looks for the
 * first line that passes InternelChkUnix and lets it decide; ParseListing carries the path of the
 * latest sub-directory banner along and gives it to the parsing of each entry after it. ParseLine
 * walks a single cursor over the line, so every optional column must be consumed or ruled out
 * before the next is read. Both parsers share this code and differ by GetIdent and by the item
 * type that MakeNewItem creates.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

#include <string_view>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>

namespace Zarn {

namespace {

// Only the first ten characters are tested, so a mark after them, as in "drwxr-xr-x+", does no
// harm.
bool IsPerms(std::string_view S) { return IsValidUnixPerms(std::string(S.substr(0, 10))); }

bool IsLetter(char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// The whole line has no owner and no group column: permissions, links, size, month, day,
// then year or time.
bool HasNoOwnerAndGroup(std::string_view ALine) {
  // Up to two leading numbers, inode and blocks, are stepped over. In "-r--r--r-- 1 1024 Feb 11
  // 2004 a" column 3 is then the month, 4 the day and 5 the year; with owner and group present,
  // column 3 would be the group.
  std::vector<std::string_view> LCols = FTPColumns(ALine);
  size_t LFirst = 0;
  if (LCols.size() > 2) {
    if (FTPIsNumber(LCols[LFirst])) ++LFirst;
    if (FTPIsNumber(LCols[LFirst])) ++LFirst;
  }
  // At least six columns must remain, since Col(5) is read below.
  if (LCols.size() - LFirst <= 5) return false;
  const auto Col = [&](size_t I) { return LCols[LFirst + I]; };
  return FTPMonthOf(Col(3)) > 0 && FTPIsNumber(Col(4)) &&
         (FTPIsNumber(Col(5)) || Col(5).find(':') != std::string_view::npos);
}

}  // namespace

TZnFTPListItem* TZnFTPLPUnix::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnUnixFTPListItem(&AItemList);
}

TZnFTPListItem* TZnFTPLPUnitree::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnUnitreeFTPListItem(&AItemList);
}

bool TZnFTPLPUnix::InternelChkUnix(const std::string& AData) const {
  if (IsPerms(AData)) {
    // Clearing bit 0x20 turns a small letter into its capital. Device lines are accepted before
    // the column tests, because their major and minor numbers shift the columns.
    const char LType = static_cast<char>(AData[0] & ~0x20);
    if (LType == 'C' || LType == 'B') return true;
    const std::vector<std::string_view> LCols = FTPColumns(AData);
    if (LCols.size() >= 10) {
      // An AM or PM marker here belongs to the Print Services NFS layout, which has its own
      // parser.
      if (FTPSameText(LCols[9], "AM") || FTPSameText(LCols[9], "PM")) return false;
      if (LCols[8].find(':') == std::string_view::npos && FTPMonthOf(LCols[6].substr(0, 3)) > 0) return false;
    }
    return true;
  }
  const std::vector<std::string_view> LCols = FTPColumns(AData);
  // The permissions may also follow one number or two, the optional inode and block columns.
  if (LCols.size() > 3 && FTPIsNumber(LCols[0])) {
    if (IsPerms(LCols[1])) return true;
    return FTPIsNumber(LCols[1]) && IsPerms(LCols[2]);
  }
  return false;
}

bool TZnFTPLPUnix::IsUnitreeBanner(const std::string& AData) const {
  return AData.size() >= 2 && AData.front() == '/' && AData.compare(AData.size() - 2, 2, ").") == 0 &&
         AData.find('(') != std::string::npos;
}

bool TZnFTPLPUnix::IsUnitree(const std::string& AData) const {
  const std::vector<std::string_view> LCols = FTPColumns(AData);
  if (LCols.size() >= 5 && (LCols[4] == UnitreeStoreTypes[0] || LCols[4] == UnitreeStoreTypes[1])) return true;
  return IsUnitreeBanner(AData);
}

bool TZnFTPLPUnix::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                bool /*ADetails*/) const {
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine.empty()) continue;
    if (InternelChkUnix(LLine)) {
      const bool LUnitree = IsUnitree(LLine);
      // The Unitree parser inherits this method, so the identity decides which answer is wanted:
      // for any one line exactly one of the two parsers accepts.
      return GetIdent() == "Unitree" ? LUnitree : !LUnitree;
    }
    // Nothing but empty lines, totals and banners may precede the deciding line; a listing made up
    // of these alone is refused at the end.
    if (!IsTotalLine(LLine) && !IsSubDirContentsBanner(LLine)) return false;
  }
  return false;
}

bool TZnFTPLPUnix::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  std::string LPath;
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine.empty() || IsTotalLine(LLine) || IsUnixLsErr(LLine) || IsUnitreeBanner(LLine)) continue;
    // The entry test comes first, so an entry that also looks like a banner stays an entry. A
    // banner loses its last character: "./sub:" gives the path "./sub" for the entries below it.
    if (!InternelChkUnix(LLine) && IsSubDirContentsBanner(LLine)) {
      LPath = LLine.substr(0, LLine.size() - 1);
      continue;
    }
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    LItem->Data = LLine;
    ParseEntry(LItem, LPath);
    // The directory itself and its parent (ls -a) are no entries of it.
    const std::string& LName = LItem->FileName();
    const std::string_view LLast = std::string_view(LName).substr(LName.rfind('/') + 1);  // npos + 1 is 0
    // The item just made is the last of the list, so it is the one removed.
    if (LLast == "." || LLast == "..") ADir.Delete(ADir.Count() - 1);
  }
  return true;
}

bool TZnFTPLPUnix::ParseLine(TZnFTPListItem* AItem, const std::string& APath) const {
  auto* LItem = static_cast<TZnUnixFTPListItem*>(AItem);
  const bool LUnitree = GetIdent() == "Unitree";
  // The fields below are views into the item's Data, so Data must not change before they are
  // copied into the item.
  const std::string_view LLine = LItem->Data;
  TZnFTPFieldCursor C(LLine);
  uint16_t LNowYear, LNowMonth, LNowDay;
  DecodeDate(GFTPNow(), LNowYear, LNowMonth, LNowDay);

  // Inode and block count.
  std::string_view LInode, LBlocks;
  // A single number before the permissions is taken as the inode, a second one as the block count.
  if (!IsPerms(C.Peek())) {
    LInode = C.Next();
    if (!IsPerms(C.Peek())) LBlocks = C.Next();
  }

  // Permissions.
  const std::string_view LPerms = C.Next();
  LItem->PermissionText = std::string(LPerms.substr(0, 10));
  const char LType = LPerms.empty() ? ' ' : static_cast<char>(LPerms[0] >= 'a' && LPerms[0] <= 'z' ? LPerms[0] - 32 : LPerms[0]);
  LItem->OwnerPermissions = std::string(FTPChars(LPerms, 2, 4));
  LItem->GroupPermissions = std::string(FTPChars(LPerms, 5, 7));
  LItem->OtherPermissions = std::string(FTPChars(LPerms, 8, 10));

  // Link count, owner and group.
  std::string_view LLinks, LOwner, LGroup, LSize;
  bool LOwnerAndGroup = true;
  const std::string_view LLinkField = C.Next();
  if (FTPSameText(LLinkField, "folder")) {
    LOwnerAndGroup = false;
  } else {
    // A zero link count can be run together with the owner: "0root" gives the count "0", and the
    // cursor is set back to "root". The pointer arithmetic relies on the field being a view into
    // LLine.
    if (LLinkField.size() > 3 && LLinkField[0] == '0') {
      LLinks = LLinkField.substr(0, 1);
      C.SetRest(std::string_view(LLinkField.data() + 1, static_cast<size_t>(LLine.data() + LLine.size() - (LLinkField.data() + 1))));
    } else {
      LLinks = LLinkField;
    }
    if (HasNoOwnerAndGroup(LLine)) LOwnerAndGroup = false;
  }
  if (LOwnerAndGroup) {
    LOwner = C.Next();
    LGroup = C.Next();
  }

  std::string LGroupText;
  bool LGroupBuilt = false;
  const std::string_view LAfter = C.Rest();
  const size_t LFirstChar = LAfter.find_first_not_of(' ');
  // A size should come next, so a letter means the columns are shifted. In "1 staff 1024 Jan" the
  // size was read as the group, and the fields move over by one. In "1 ann Domain Users 1024 Jan"
  // the group's words are gathered up to the number, giving "Domain Users" and 1024. Unitree is
  // left out because its store type is made of letters.
  if (LFirstChar != std::string_view::npos && IsLetter(LAfter[LFirstChar]) && !LUnitree) {
    // Shifted columns: a group-only line, or a group of several words.
    LSize = LGroup;
    std::string_view LShiftedGroup = LOwner;
    LOwner = {};
    LGroup = LShiftedGroup;
    if (!FTPIsNumber(LSize)) {
      LOwner = LShiftedGroup;
      LGroupText = std::string(LSize);
      for (;;) {
        const std::string_view LField = C.Next();
        // The empty field marks the end of the line and keeps the loop from running on forever.
        if (LField.empty() || FTPIsNumber(LField)) {
          LSize = LField;
          break;
        }
        LGroupText += ' ';
        LGroupText += LField;
      }
      LGroupBuilt = true;
    }
  } else {
    LSize = C.Next();
    // Devices show "10, 5" in place of a size; both numbers are dropped and the size becomes 0.
    if (LSize.find(',') != std::string_view::npos) {
      C.Next();  // the minor device number
      LSize = {};
    }
    if (LSize == UnitreeStoreTypes[0] || LSize == UnitreeStoreTypes[1]) {
      if (auto* LTree = dynamic_cast<TZnUnitreeFTPListItem*>(LItem)) {
        LTree->IsMigrated = LSize == UnitreeStoreTypes[0];
        LTree->FileFamily = std::string(C.Next());
      } else {
        // A plain Unix item cannot hold the file family, but the field must still be consumed so
        // that the size comes next.
        C.Next();
      }
      LSize = C.Next();
    }
  }

  // Date: numeric dates such as 2003-12-31 or 12/31/2003 become separate fields.
  C.SplitNext("-/");
  int32_t LYear = 0, LMonth = 0, LDay = 0;
  bool LHaveYear = false, LHaveDay = false;
  std::string_view LField = C.Next();
  // More than three characters cannot be a month abbreviation, so the field is the year of a date
  // such as 2003-12-31.
  if (LField.size() > 3) {
    LYear = FTPIntDef(LField, LNowYear);
    LHaveYear = true;
    LField = C.Next();
  }
  if (FTPIsNumber(LField)) {
    LMonth = FTPIntDef(LField, LNowMonth);
    // A value above 12 can only be a day: 31/12/2003 gives day 31 and month 12, while 12/31/2003
    // takes the ordinary path.
    if (LMonth > 12) {
      LDay = LMonth;
      LHaveDay = true;
      LMonth = FTPIntDef(C.Next(), 0);  // a month name here is no month
    }
  } else {
    LMonth = FTPMonthOf(LField);
    if (LMonth == 0) LMonth = LNowMonth;
  }
  if (!LHaveDay) LDay = FTPIntDef(C.Next(), LNowDay);

  // Year or time.
  int32_t LHour = 0, LMin = 0, LSec = 0, LMSec = 999;
  const std::string_view LYearOrTime = C.Next();
  if (LYearOrTime.find(':') == std::string_view::npos) {
    LYear = FTPIntDef(LYearOrTime, LNowYear);
  } else {
    // Up to four parts are read: hour, minute, second and millisecond. Missing milliseconds stay
    // at 999.
    int32_t* const LParts[4] = {&LHour, &LMin, &LSec, &LMSec};
    size_t LStart = 0;
    int LColons = 0;
    for (int P = 0; P < 4 && LStart <= LYearOrTime.size(); ++P) {
      size_t LEnd = LYearOrTime.find(':', LStart);
      if (LEnd == std::string_view::npos) LEnd = LYearOrTime.size();
      else ++LColons;
      std::string_view LPart = LYearOrTime.substr(LStart, LEnd - LStart);
      // Seconds with a fraction (ls --time-style=full-iso): the fraction's first three
      // digits are the milliseconds.
      if (P == 2 && LPart.find('.') != std::string_view::npos) {
        const size_t LDot = LPart.find('.');
        // Zeros are added before cutting to three digits, so ".5" gives 500 and ".123456" gives
        // 123.
        LMSec = FTPIntDef((std::string(LPart.substr(LDot + 1, 3)) + "00").substr(0, 3), 999);
        LPart = LPart.substr(0, LDot);
        *LParts[P] = FTPIntDef(LPart, 0);
        break;
      }
      *LParts[P] = FTPIntDef(LPart, P == 3 ? 999 : 0);
      LStart = LEnd + 1;
    }
    if (!LHaveYear) LYear = AddMissingYear(LDay, LMonth);
    const std::string_view LAfterTime = C.Peek();
    if (LAfterTime.size() == 5 && (LAfterTime[0] == '+' || LAfterTime[0] == '-') && FTPIsNumber(LAfterTime.substr(1))) {
      // Tested before the year below, since a zone such as "+0200" also stands after the seconds.
      C.Next();  // the zone offset of a full ISO time: the time is kept as the server shows it
    } else if (LColons == 2 && FTPIsNumber(LAfterTime)) {
      // Full times can be followed by the year, as in "13:45:10 2003"; this replaces the year
      // guessed above.
      LYear = FTPIntDef(C.Next(), LYear);
    }
  }

  // Name.
  std::string LName(C.Rest());

  switch (LType) {
    case 'D': LItem->ItemType = ditDirectory; break;
    case 'L': LItem->ItemType = ditSymbolicLink; break;
    case 'B': LItem->ItemType = ditBlockDev; break;
    case 'C': LItem->ItemType = ditCharDev; break;
    case 'P': LItem->ItemType = ditFIFO; break;
    case 'S': LItem->ItemType = ditSocket; break;
    default: LItem->ItemType = ditFile; break;
  }
  LItem->NumberOfLinks = FTPIntDef(LLinks, 0);
  LItem->FileOwner = std::string(LOwner);
  LItem->FileGroup = LGroupBuilt ? LGroupText : std::string(LGroup);
  LItem->Size = FTPInt64Def(LSize, 0);
  LItem->NumberOfBlocks = FTPIntDef(LBlocks, 0);
  LItem->InodeNumber = FTPIntDef(LInode, 0);
  // A date the line does not give in a form read here (a month name of another language)
  // leaves the date unknown; the entry itself is sound.
  try {
    // The exception is handled here so that one odd date does not end the parsing of the whole
    // listing.
    LItem->ModifiedDate = FTPEncodeDateTime(LYear, LMonth, LDay, LHour, LMin, LSec, LMSec);
  } catch (const EConvertError&) {
    LItem->ModifiedDate = 0;
    LItem->ModifiedKnown = false;
  }

  // Links: a line without the arrow keeps its whole text as the name and no target.
  if (LItem->ItemType == ditSymbolicLink) {
    const size_t LArrow = LName.find(" -> ");
    if (LArrow != std::string::npos) {
      std::string LTarget = LName.substr(LArrow + 4);
      LName.erase(LArrow);
      // A target ending in "/" is a directory: "a -> pub/" gives the target "pub" and the type
      // ditSymbolicLinkDir.
      if (!LTarget.empty() && LTarget.back() == '/') {
        LTarget.pop_back();
        LItem->ItemType = ditSymbolicLinkDir;
      }
      LItem->LinkTarget = LTarget;
    }
  }
  // Removes one mark of the kind ls -F adds. The arrow has been cut off by now, so this touches
  // the name and not the target.
  if (!LName.empty() && (LName.back() == '/' || LName.back() == '*')) LName.pop_back();

  if (!APath.empty()) {
    // The local name stays bare while the file name gets the path: "./sub" and "a.txt" make
    // "./sub/a.txt", then "/sub/a.txt", and finally "sub/a.txt".
    LItem->SetLocalName(LName);
    LName = APath + "/" + LName;
    if (LName.compare(0, 2, "./") == 0) LName.erase(0, 1);
    if (!LName.empty() && LName[0] == '/') LName.erase(0, 1);
  }
  LItem->SetFileName(LName);
  return true;
}

}  // namespace Zarn
