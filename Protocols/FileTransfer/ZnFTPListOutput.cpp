/*
 * Turns a collection of directory entries into the text lines of an FTP listing. LIST and NLST
 * output share one route: the entries' paths are built into a tree, its nodes are sorted as the
 * letters in FSwitches ask, a layout is chosen, and the tree is walked while the item functions
 * supply each entry's text. MLIST output skips all of that and writes the collection as it stands.
 * The tree only borrows the entries, so the collection must stay unchanged during a call.
 * FDirFormat, FSwitches, FPathProcessing and FExportTotalLine shape the result and have to be set
 * beforehand.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

/// S with CR and LF turned into "?": what goes into one listing line stays one line.
std::string OneLine(std::string S) {
  // One byte replaces one byte, so the length stays the same and a column width measured on the
  // result holds.
  for (char& C : S)
    if (C == '\r' || C == '\n') C = '?';
  return S;
}

/// ADate when it lies in the years 1 to 9999, else 0 (not set): the date routines cannot
/// place an instant outside them, and an entry's date must not stop its listing.
TDateTime UsableDate(TDateTime ADate) {
  constexpr TDateTime kFirst = -693593.0;  // 0001-01-01
  constexpr TDateTime kEnd = 2958466.0;    // 10000-01-01
  // The finiteness test also keeps NaN out: it is unequal even to itself, and a sort comparing it
  // would have no consistent order. 0 lies inside the range (1899-12-30) and doubles as "not set".
  return std::isfinite(ADate) && ADate >= kFirst && ADate < kEnd ? ADate : 0;
}

// Case counts: "a" and "A", or "s" and "S", are different switches.
bool HasSwitch(const std::string& ASwitches, char C) { return ASwitches.find(C) != std::string::npos; }

bool IsDelimChar(char C) { return C == '/' || C == '\\'; }

/// FileName with one leading "/" and then one leading "\" removed.
std::string ItemPath(const TZnFTPListItem* AItem) { return StripInitPathDelin(AItem->FileName()); }

/// The text before the last "/" or "\" of APath, with the leading delimiters treated as
/// for the path; "" when there is none.
std::string DirPart(const std::string& APath) {
  // Scans from the end: "a/b/c" gives "a/b", and "c" alone gives "", which is the key of the
  // tree's top node.
  for (size_t I = APath.size(); I > 0; --I)
    if (IsDelimChar(APath[I - 1])) return StripInitPathDelin(APath.substr(0, I - 1));
  return std::string();
}

/// The last segment of a path.
std::string LastSegment(const std::string& APath) {
  // A path that ends in a delimiter, such as "a/", gives "".
  for (size_t I = APath.size(); I > 0; --I)
    if (IsDelimChar(APath[I - 1])) return APath.substr(I);
  return APath;
}

// ditSymbolicLinkDir counts both as a directory and as a link, so where the two are told apart the
// order of the tests decides.
bool IsDirType(TZnDirItemType T) { return T == ditDirectory || T == ditSymbolicLinkDir; }
bool IsLinkType(TZnDirItemType T) { return T == ditSymbolicLink || T == ditSymbolicLinkDir; }

/// The extension of a name, from its last ".", or "".
std::string LastExt(const std::string& AName) {
  // "a.tar.gz" gives ".gz", while a dot name such as ".profile" is all extension.
  const size_t P = AName.rfind('.');
  return P == std::string::npos ? std::string() : AName.substr(P);
}

/// One node of the listing tree.
struct TDirEntry {
  // The whole path as ItemPath returns it, not just the last segment; it is also the node's key in
  // the lookup map.
  std::string PathName;  // "" for the top
  TZnFTPListOutputItem* DirItem = nullptr;  // nil for the top
  // Owning the children through pointers keeps a node's address fixed while this vector grows or
  // is sorted; the lookup map and the walks hold raw pointers to nodes.
  std::vector<std::unique_ptr<TDirEntry>> SubDirs;
  // Borrowed entries, subdirectories included: a directory has its own line here and its contents
  // in a node under SubDirs.
  std::vector<TZnFTPListOutputItem*> FileList;
  size_t SubtreeWidth = 0;  // the longest NListItem text of the node and its descendants
};

enum TSortKind { skName, skTime, skExt, skSize };

/// What one entry sorts by, computed once per entry.
struct TSortKey {
  TZnFTPListOutputItem* Item;
  std::string Name;
  int Rank;  // 0 ".", 1 "..", 2 other dot names, 3 the rest
  // Time, Size and Ext are filled in only when the sort kind compares them; otherwise they keep
  // their zero or empty start value.
  TDateTime Time;
  int64_t Size;
  std::string Ext;
};

// A negative result puts A first. The rank decides before the text does, so "." and ".." lead,
// then ".profile", then "abc", wherever the dot falls in the character order.
int NameCompare(const TSortKey& A, const TSortKey& B) {
  if (A.Rank != B.Rank) return A.Rank < B.Rank ? -1 : 1;
  return ZarnCompareStr(A.Name, B.Name);
}

// Equal keys leave the switch and are settled by name, so two files of the same size still come in
// name order.
int FileCompare(TSortKind AKind, const TSortKey& A, const TSortKey& B) {
  switch (AKind) {
    case skTime:
      if (A.Time != B.Time) return A.Time > B.Time ? -1 : 1;  // newer first
      break;
    case skSize:
      if (A.Size != B.Size) return A.Size > B.Size ? -1 : 1;  // larger first
      break;
    case skExt: {
      const int C = ZarnCompareStr(A.Ext, B.Ext);
      if (C != 0) return C;
      break;
    }
    case skName:
      break;
  }
  return NameCompare(A, B);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnFTPListOutputItem

TZnFTPListOutputItem::TZnFTPListOutputItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {}

void TZnFTPListOutputItem::Assign(const TPersistent* ASource) {
  // Takes over the fields both classes share. The rest is copied only from another output item, so
  // a plain TZnFTPListItem as source leaves the fields below untouched.
  TZnFTPListItem::Assign(ASource);
  if (auto LSource = dynamic_cast<const TZnFTPListOutputItem*>(ASource)) {
    ModifiedDateGMT = LSource->ModifiedDateGMT;
    NumberOfLinks = LSource->NumberOfLinks;
    FileOwner = LSource->FileOwner;
    FileGroup = LSource->FileGroup;
    LinkTarget = LSource->LinkTarget;
    NumberOfBlocks = LSource->NumberOfBlocks;
    InodeNumber = LSource->InodeNumber;
    CreationDate = LSource->CreationDate;
    CreationDateUTC = LSource->CreationDateUTC;
    UniqueID = LSource->UniqueID;
    PermFact = LSource->PermFact;
    OwnerPermissions = LSource->OwnerPermissions;
    GroupPermissions = LSource->GroupPermissions;
    OtherPermissions = LSource->OtherPermissions;
    WinAttribs = LSource->WinAttribs;
    DirError = LSource->DirError;
  }
}

// ---------------------------------------------------------------------------------------
// TZnFTPListOutput: the single entries

TZnFTPListOutput::TZnFTPListOutput() : TCollection(CollectionItemMaker<TZnFTPListOutputItem>()) {}

TZnFTPListOutput::~TZnFTPListOutput() = default;

int TZnFTPListOutput::IndexOf(const TZnFTPListOutputItem* AItem) const {
  for (int I = 0; I < Count(); ++I)
    if (Items(I) == AItem) return I;
  return -1;
}

TDateTime TZnFTPListOutput::GetLocalModTime(TZnFTPListOutputItem* AItem) {
  // The offset of the instant itself, so a summer date listed in winter is not an hour off.
  const TDateTime LGMT = UsableDate(AItem->ModifiedDateGMT);
  // The conversion can push an instant at the edge of the range out of it, hence the second check.
  // A result of 0 means there is no usable date.
  if (LGMT != 0) return UsableDate(FTPUTCToLocalDateTime(LGMT));
  return UsableDate(AItem->ModifiedDate);
}

std::string TZnFTPListOutput::UnixINodeOutput(TZnFTPListOutputItem* AItem) {
  if (!HasSwitch(FSwitches, 'i')) return std::string();
  // The magnitude is formed in unsigned arithmetic, because negating the most negative signed
  // value would overflow.
  const uint64_t LAbs = AItem->InodeNumber < 0 ? uint64_t(0) - static_cast<uint64_t>(AItem->InodeNumber)
                                               : static_cast<uint64_t>(AItem->InodeNumber);
  // The field always takes eleven characters, ten for the number and one blank; a longer number
  // keeps its first ten digits.
  return Format("%10s ", std::to_string(LAbs).substr(0, 10));
}

std::string TZnFTPListOutput::UnixBlocksOutput(TZnFTPListOutputItem* AItem) {
  if (!HasSwitch(FSwitches, 's')) return std::string();
  return Format("%4d ", AItem->NumberOfBlocks);
}

std::string TZnFTPListOutput::UnixGetOutputOwner(TZnFTPListOutputItem* AItem) {
  return AItem->FileOwner.empty() ? std::string("root") : AItem->FileOwner;
}

std::string TZnFTPListOutput::UnixGetOutputGroup(TZnFTPListOutputItem* AItem) {
  // Falls back through the owner, so an entry with neither name shows "root" in both columns.
  return AItem->FileGroup.empty() ? UnixGetOutputOwner(AItem) : AItem->FileGroup;
}

std::string TZnFTPListOutput::UnixGetOutputOwnerPerms(TZnFTPListOutputItem* AItem) {
  if (!AItem->OwnerPermissions.empty()) return AItem->OwnerPermissions;
  // With the group and other defaults below this makes "rw-rw-r--", or "rwxrwxr-x" for a link. A
  // directory without permissions gets the first set.
  return IsLinkType(AItem->ItemType) ? "rwx" : "rw-";
}

std::string TZnFTPListOutput::UnixGetOutputGroupPerms(TZnFTPListOutputItem* AItem) {
  if (!AItem->GroupPermissions.empty()) return AItem->GroupPermissions;
  return IsLinkType(AItem->ItemType) ? "rwx" : "rw-";
}

std::string TZnFTPListOutput::UnixGetOutputOtherPerms(TZnFTPListOutputItem* AItem) {
  if (!AItem->OtherPermissions.empty()) return AItem->OtherPermissions;
  return IsLinkType(AItem->ItemType) ? "r-x" : "r--";
}

std::string TZnFTPListOutput::UnixItem(TZnFTPListOutputItem* AItem) {
  const std::string LName = LastSegment(AItem->FileName());
  std::string LLine = UnixINodeOutput(AItem) + UnixBlocksOutput(AItem);
  // A link to a directory is a link: "-" would make readers take "name -> target" for a
  // file name.
  char LType = '-';
  if (AItem->ItemType == ditDirectory) {
    LType = 'd';
    // Has to happen before the fields are formatted below. The value is stored in the item itself
    // and remains there after the listing.
    AItem->Size = 512;
  } else if (IsLinkType(AItem->ItemType)) {
    LType = 'l';
  }
  // The number before each colon picks an argument of the Format call below, so a column can be
  // dropped without touching the argument list: "g" leaves out the owner, "o" the group.
  std::string LFormat = "%3:3s%4:3s%5:3s %6:3d ";
  if (!HasSwitch(FSwitches, 'g')) LFormat += "%1:-8s ";
  if (!HasSwitch(FSwitches, 'o')) LFormat += "%2:-8s ";
  LFormat += "%0:8d";
  const std::string LOwnerPerms = UnixGetOutputOwnerPerms(AItem);
  const std::string LGroupPerms = UnixGetOutputGroupPerms(AItem);
  const std::string LOtherPerms = UnixGetOutputOtherPerms(AItem);
  // A link count of 0 is written as 1.
  const std::string LFields =
      Format(LFormat, AItem->Size, UnixGetOutputOwner(AItem), UnixGetOutputGroup(AItem), LOwnerPerms, LGroupPerms,
             LOtherPerms, AItem->NumberOfLinks == 0 ? int32_t(1) : AItem->NumberOfLinks);

  // Without a usable date this is 0, which decodes as 30 December 1899; the entry is then listed
  // with that date instead of being dropped.
  const TDateTime LTime = UsableDate(GetLocalModTime(AItem));
  uint16_t LYear, LMonth, LDay, LHour, LMin, LSec, LMSec;
  DecodeDate(LTime, LYear, LMonth, LDay);
  DecodeTime(LTime, LHour, LMin, LSec, LMSec);
  std::string LDate = std::string(monthnames[(LMonth >= 1 && LMonth <= 12) ? LMonth - 1 : 0]) + Format(" %.2d", LDay);
  // "T" asks for the full time with seconds and year. Otherwise a date in the six-month window
  // shows its time and any other its year; " 09:05" and "  2001" are both six characters, so the
  // names still line up.
  if (HasSwitch(FSwitches, 'T'))
    LDate += Format(" %.2d:%.2d:%.2d %.4d", LHour, LMin, LSec, LYear);
  else if (IsIn6MonthWindow(LTime))
    LDate += Format(" %.2d:%.2d", LHour, LMin);
  else
    LDate += Format("  %.4d", LYear);

  const bool LQuote = HasSwitch(FSwitches, 'Q');
  LLine += LType + LFields + " " + LDate + " " + (LQuote ? "\"" + LName + "\"" : LName);
  if (IsLinkType(AItem->ItemType))
    LLine += " -> " + (LQuote ? "\"" + AItem->LinkTarget + "\"" : AItem->LinkTarget);
  // The mark ends the line, so for a link it follows the target. "p" alone marks only directories
  // and links to them; the "*" for executables needs "F".
  if (HasSwitch(FSwitches, 'F') || HasSwitch(FSwitches, 'p')) {
    if (IsDirType(AItem->ItemType)) {
      LLine += "/";
    } else if (HasSwitch(FSwitches, 'F') && AItem->ItemType == ditFile &&
               IsUnixExec(LOwnerPerms, LGroupPerms, LOtherPerms)) {
      LLine += "*";
    }
  }
  return OneLine(std::move(LLine));
}

std::string TZnFTPListOutput::Win32Item(TZnFTPListOutputItem* AItem) {
  // The directory text is 6 + 5 + 9 = 20 characters, the width of the size field, so the names
  // line up.
  std::string LSize = IsDirType(AItem->ItemType) ? std::string("      <DIR>") + std::string(9, ' ')
                                                  : Format("%20d", AItem->Size);
  return OneLine(FormatDateTime("mm-dd-yy  hh:nnAM/PM", UsableDate(GetLocalModTime(AItem))) + " " + LSize + " " +
                 LastSegment(AItem->FileName()));
}

// The facts end at the tab: a file of 10 bytes without a date becomes "+r,s10,", a tab and the
// name.
std::string TZnFTPListOutput::EPLFItem(TZnFTPListOutputItem* AItem) {
  std::string LLine = "+";
  const TDateTime LGMT = UsableDate(AItem->ModifiedDateGMT), LLocal = UsableDate(AItem->ModifiedDate);
  // EPLF dates count seconds from the start of 1970, so an earlier or unset date leaves the "m"
  // fact out. An unset UTC date is 0 and fails this test, which lets the local date step in.
  if (LGMT > UNIXSTARTDATE)
    LLine += "m" + GMTDateTimeToEPLFDate(LGMT) + ",";
  else if (LLocal > UNIXSTARTDATE)
    LLine += "m" + LocalDateTimeToEPLFDate(LLocal) + ",";
  LLine += AItem->ItemType == ditFile ? "r," : "/,";
  LLine += "s" + IntToStr(AItem->Size) + ",";
  return OneLine(LLine + "\t" + LastSegment(AItem->FileName()));
}

std::string TZnFTPListOutput::NListItem(TZnFTPListOutputItem* AItem) {
  std::string LName = LastSegment(AItem->FileName());
  // The switches below are letters of the Unix ls command; in the other formats the bare name is
  // the whole line.
  if (FDirFormat != doUnix) return OneLine(std::move(LName));
  if (HasSwitch(FSwitches, 'Q')) LName = "\"" + LName + "\"";
  if (HasSwitch(FSwitches, 'F') || HasSwitch(FSwitches, 'p')) {
    // The marks differ from those of UnixItem: a link gets "@" whatever it points to, and here "p"
    // brings "@" and "*" as well as "/".
    if (AItem->ItemType == ditDirectory)
      LName += "/";
    else if (IsLinkType(AItem->ItemType))
      LName += "@";
    else if (IsUnixExec(UnixGetOutputOwnerPerms(AItem), UnixGetOutputGroupPerms(AItem), UnixGetOutputOtherPerms(AItem)))
      LName += "*";
  }
  return OneLine(UnixINodeOutput(AItem) + UnixBlocksOutput(AItem) + LName);
}

std::string TZnFTPListOutput::MListItem(TZnFTPListOutputItem* AItem, TZnFTPFactOutputs AMLstOpts) {
  // With no facts asked for, the line is the path alone, without the blank that otherwise
  // separates facts and name.
  if (AMLstOpts.Empty()) return OneLine(AItem->FileName());
  // The type comes first: a common client takes a line that starts otherwise for no entry.
  std::string LLine;
  if (AMLstOpts.Contains(ItemType)) {
    LLine += "type=";
    switch (AItem->ItemType) {
      case ditDirectory: {
        // The last segment is tested, so "/sub/.." is reported as a parent directory just as ".."
        // is.
        const std::string LName = LastSegment(AItem->FileName());
        LLine += LName == ".." ? "pdir" : LName == "." ? "cdir" : "dir";
        break;
      }
      case ditFile:
        LLine += "file";
        break;
      case ditSymbolicLink:
      case ditSymbolicLinkDir:
        LLine += "OS.unix=slink:" + AItem->LinkTarget;
        break;
      case ditBlockDev:
        LLine += "OS.unix=blkdev";
        break;
      case ditCharDev:
        LLine += "OS.unix=chrdev";
        break;
      case ditFIFO:
        LLine += "OS.unix=fifo";
        break;
      case ditSocket:
        LLine += "OS.unix=socket";
        break;
    }
    LLine += ";";
  }
  if (AMLstOpts.Contains(Size)) LLine += "size=" + IntToStr(AItem->Size) + ";";
  if (AMLstOpts.Contains(Perm)) LLine += "perm=" + AItem->PermFact + ";";
  // A UTC time as it is, else a local one turned into UTC; "" when neither is set.
  auto MLSTime = [](TDateTime AUTC, TDateTime ALocal) {
    // An out-of-range UTC value becomes 0 here, which lets the local date take its place.
    AUTC = UsableDate(AUTC);
    ALocal = UsableDate(ALocal);
    if (AUTC != 0) return FTPGMTDateTimeToMLS(AUTC, true);
    if (ALocal != 0) return FTPLocalDateTimeToMLS(ALocal, true);
    return std::string();
  };
  if (AMLstOpts.Contains(CreateTime)) {
    const std::string LCreate = MLSTime(AItem->CreationDateUTC, AItem->CreationDate);
    if (!LCreate.empty()) LLine += "create=" + LCreate + ";";
  }
  // Worked out even when Modify is not asked for, because the last access fact further down is
  // written from the same value.
  const std::string LModify = MLSTime(AItem->ModifiedDateGMT, AItem->ModifiedDate);
  if (AMLstOpts.Contains(Modify) && !LModify.empty()) LLine += "modify=" + LModify + ";";
  // The number's decimal digits spell the octal mode, padded to four: "rw-", "rw-" and "r--" give
  // 664, written "0664".
  if (AMLstOpts.Contains(UnixMODE))
    LLine += "UNIX.mode=" +
             Format("%.4d", PermsToChmodNo(UnixGetOutputOwnerPerms(AItem), UnixGetOutputGroupPerms(AItem),
                                           UnixGetOutputOtherPerms(AItem))) +
             ";";
  if (AMLstOpts.Contains(UnixOwner)) LLine += "UNIX.owner=" + UnixGetOutputOwner(AItem) + ";";
  if (AMLstOpts.Contains(UnixGroup)) LLine += "UNIX.group=" + UnixGetOutputGroup(AItem) + ";";
  if (AMLstOpts.Contains(Unique) && !AItem->UniqueID.empty()) LLine += "unique=" + AItem->UniqueID + ";";
  if (AMLstOpts.Contains(LastAccessTime) && !LModify.empty()) LLine += "windows.lastaccesstime=" + LModify + ";";
  if (AMLstOpts.Contains(WinAttribs)) LLine += "win32.ea=0x" + IntToHex(AItem->WinAttribs, 8) + ";";
  // The blank after the last ";" is what separates the facts from the name. The name is the whole
  // FileName here, not just its last segment.
  return OneLine(LLine + " " + AItem->FileName());
}

// ---------------------------------------------------------------------------------------
// TZnFTPListOutput: whole listings

void TZnFTPListOutput::LISTOutputDir(TStrings* AOutput) { InternelOutputDir(AOutput, true); }

// The flag sets only the default style. Under doUnix a style letter overrides it, so "l" makes
// this listing long and "1" reduces LISTOutputDir to names.
void TZnFTPListOutput::NLISTOutputDir(TStrings* AOutput) { InternelOutputDir(AOutput, false); }

// Replaces what AOutput holds, whereas the other two listings append. The entries come in
// collection order, whatever their type and whether or not their parent directory is present; the
// sort and style switches have no effect.
void TZnFTPListOutput::MLISTOutputDir(TStrings* AOutput, TZnFTPFactOutputs AMLstOpts) {
  AOutput->Clear();
  for (int I = 0; I < Count(); ++I) AOutput->Add(MListItem(Items(I), AMLstOpts));
}

// Appends to AOutput. The order of the stages matters: directories are placed before files so that
// parents exist, the tree is complete before it is sorted, and the style is known before column
// widths are measured for it.
void TZnFTPListOutput::InternelOutputDir(TStrings* AOutput, bool ADetails) {
  const std::string& LSw = FSwitches;
  // "A" overrides "a". Dot entries are shown only if the collection holds them; none are made up
  // here.
  const bool LShowDots = FDirFormat == doUnix && HasSwitch(LSw, 'a') && !HasSwitch(LSw, 'A');

  // The tree. Paths already listed are kept in a hash set: exact, or case-folded where
  // the server's paths ignore case.
  TDirEntry LTop;
  std::unordered_map<std::string, TDirEntry*> LNodes;
  // DirPart returns "" for a path without a delimiter, so such entries find the top as their
  // parent.
  LNodes.emplace(std::string(), &LTop);
  std::unordered_set<std::string> LListed;
  const bool LFoldCase = FPathProcessing == ftppDOS;
  auto AddToFileList = [&](TDirEntry* ANode, TZnFTPListOutputItem* AItem, const std::string& APath) {
    // insert reports false for a path already present, so the first entry with a path wins. Under
    // ftppDOS "Docs" and "docs" count as the same path.
    if (!LListed.insert(LFoldCase ? ZarnLowerCase(APath) : APath).second) return false;
    ANode->FileList.push_back(AItem);
    return true;
  };
  auto FindNode = [&](const std::string& APath) -> TDirEntry* {
    auto It = LNodes.find(APath);
    return It == LNodes.end() ? nullptr : It->second;
  };

  // Directories first, shallower ones before deeper ones (in collection order otherwise),
  // so that a subdirectory met before its parent is still placed.
  struct TPlaced {
    TZnFTPListOutputItem* Item;
    std::string Path;
    size_t Depth;
  };
  std::vector<TPlaced> LDirs;
  for (int I = 0; I < Count(); ++I) {
    TZnFTPListOutputItem* LItem = Items(I);
    if (!IsDirType(LItem->ItemType)) continue;
    std::string LPath = ItemPath(LItem);
    // The depth is the number of delimiters: "a" has 0 and "a/b" has 1, so the node for "a" exists
    // by the time "a/b" looks for its parent.
    const size_t LDepth = static_cast<size_t>(std::count_if(LPath.begin(), LPath.end(), IsDelimChar));
    LDirs.push_back({LItem, std::move(LPath), LDepth});
  }
  std::stable_sort(LDirs.begin(), LDirs.end(), [](const TPlaced& A, const TPlaced& B) { return A.Depth < B.Depth; });
  for (const TPlaced& LDir : LDirs) {
    TDirEntry* LParent = FindNode(DirPart(LDir.Path));
    // A directory whose parent has no node is left out along with everything below it: "x/y"
    // appears only if "x" is an entry too.
    if (!LParent) continue;
    const std::string LName = LastSegment(LDir.Path);
    // These get a line at most, never a node, so the recursive walk cannot descend into them.
    if (LName == "." || LName == "..") {
      if (LShowDots) AddToFileList(LParent, LDir.Item, LDir.Path);
      continue;
    }
    // A repeated directory must not get a second node, or its section would be written twice.
    if (!AddToFileList(LParent, LDir.Item, LDir.Path)) continue;
    auto LChild = std::make_unique<TDirEntry>();
    LChild->PathName = LDir.Path;
    LChild->DirItem = LDir.Item;
    // The raw pointer has to be taken before the move below, which leaves LChild empty.
    LNodes.emplace(LDir.Path, LChild.get());
    LParent->SubDirs.push_back(std::move(LChild));
  }
  for (int I = 0; I < Count(); ++I) {
    TZnFTPListOutputItem* LItem = Items(I);
    // By now the nodes exist, so it does not matter whether a file was added before its directory.
    // A directory with the same path has already claimed it, and the file is dropped. Devices,
    // FIFOs and sockets get no line in these listings.
    if (LItem->ItemType != ditFile && LItem->ItemType != ditSymbolicLink) continue;
    const std::string LPath = ItemPath(LItem);
    TDirEntry* LParent = FindNode(DirPart(LPath));
    if (!LParent) continue;
    const std::string LName = LastSegment(LPath);
    // Only "." and ".." depend on the switches; a name such as ".profile" is listed either way.
    if ((LName == "." || LName == "..") && !LShowDots) continue;
    AddToFileList(LParent, LItem, LPath);
  }

  // Sorting: a stable sort, so entries that compare equal keep the order they were added in.
  const bool LRev = HasSwitch(LSw, 'r');
  TSortKind LKind = skName;
  // If several sort letters are given, time beats extension and extension beats size, whatever
  // their order in the string. "u" sorts by modification time, just as "t" does.
  if (HasSwitch(LSw, 't') || HasSwitch(LSw, 'u'))
    LKind = skTime;
  else if (HasSwitch(LSw, 'X'))
    LKind = skExt;
  else if (HasSwitch(LSw, 'S'))
    LKind = skSize;

  // Shared by the nodes so that its memory is reused; SortFiles empties it before each use.
  std::vector<TSortKey> LKeys;
  auto SortFiles = [&](TDirEntry& ANode) {
    LKeys.clear();
    LKeys.reserve(ANode.FileList.size());
    for (TZnFTPListOutputItem* LItem : ANode.FileList) {
      // Keys are computed once here because the comparison runs many times per entry and would
      // otherwise repeat the date conversion. Rank 3 and the zeros are defaults that the lines
      // below replace where needed.
      TSortKey K{LItem, LastSegment(ItemPath(LItem)), 3, 0, 0, std::string()};
      if (K.Name == ".")
        K.Rank = 0;
      else if (K.Name == "..")
        K.Rank = 1;
      else if (!K.Name.empty() && K.Name[0] == '.')
        K.Rank = 2;
      if (LKind == skTime) K.Time = UsableDate(GetLocalModTime(LItem));
      // Uses the size UnixItem will print for a directory, since the item may still hold another
      // value at this point.
      if (LKind == skSize) K.Size = (FDirFormat == doUnix && LItem->ItemType == ditDirectory) ? 512 : LItem->Size;
      if (LKind == skExt) K.Ext = LastExt(K.Name);
      LKeys.push_back(std::move(K));
    }
    std::stable_sort(LKeys.begin(), LKeys.end(), [&](const TSortKey& A, const TSortKey& B) {
      const int C = FileCompare(LKind, A, B);
      // "r" turns the comparison round instead of the finished list, so equal entries still keep
      // their order. The ranks turn with it, which puts "." last.
      return LRev ? C > 0 : C < 0;
    });
    for (size_t I = 0; I < LKeys.size(); ++I) ANode.FileList[I] = LKeys[I].Item;
  };
  auto PathCompare = [](const TDirEntry& A, const TDirEntry& B) { return ZarnCompareStr(A.PathName, B.PathName); };
  // Orders the sections of a recursive listing, not the directories' own lines, which SortFiles
  // places. Paths are compared whole and without dot ranks. Only children are compared, so DirItem
  // is set on both sides.
  auto SortDirs = [&](TDirEntry& ANode) {
    std::stable_sort(ANode.SubDirs.begin(), ANode.SubDirs.end(),
                     [&](const std::unique_ptr<TDirEntry>& A, const std::unique_ptr<TDirEntry>& B) {
                       const int LPath = PathCompare(*A, *B);
                       auto ByTime = [&](bool ANewestFirst) {
                         const TDateTime TA = UsableDate(GetLocalModTime(A->DirItem));
                         const TDateTime TB = UsableDate(GetLocalModTime(B->DirItem));
                         if (TA != TB) return ANewestFirst ? TA > TB : TA < TB;
                         return ANewestFirst ? LPath > 0 : LPath < 0;
                       };
                       switch (LKind) {
                         case skTime:
                           return ByTime(LRev);
                         case skSize:
                           return LRev ? LPath > 0 : ByTime(false);
                         case skExt:
                           return LPath < 0;
                         case skName:
                           break;
                       }
                       return LRev ? LPath > 0 : LPath < 0;
                     });
  };
  // Depth-first over the tree without recursion on the call stack (deep trees are legal).
  {
    // The order of visits is of no importance here, as each node is sorted on its own.
    std::vector<TDirEntry*> LStack{&LTop};
    while (!LStack.empty()) {
      TDirEntry* LNode = LStack.back();
      LStack.pop_back();
      SortFiles(*LNode);
      SortDirs(*LNode);
      for (auto& LChild : LNode->SubDirs) LStack.push_back(LChild.get());
    }
  }

  // The style: the last style letter wins under doUnix.
  enum TStyle { stOnePerLine, stDown, stDirNames, stLong, stComma, stAcross };
  TStyle LStyle = ADetails ? stLong : stOnePerLine;
  if (FDirFormat == doUnix) {
    // The last match counts: "lC" gives columns, and so does "CF", because "F" is not a style
    // letter.
    const size_t P = LSw.find_last_of("1Cflmx");
    if (P != std::string::npos) {
      switch (LSw[P]) {
        case '1': LStyle = stOnePerLine; break;
        case 'C': LStyle = stDown; break;
        case 'f': LStyle = stDirNames; break;
        case 'l': LStyle = stLong; break;
        case 'm': LStyle = stComma; break;
        default: LStyle = stAcross; break;
      }
    }
  }
  const bool LRecurse = HasSwitch(LSw, 'R');

  if (LStyle == stDirNames) {
    // Lists the directories at the top level only. Links to directories are left out, and "R" has
    // no effect since the function returns straight after.
    for (TZnFTPListOutputItem* LItem : LTop.FileList)
      if (LItem->ItemType == ditDirectory) AOutput->Add(OneLine(LastSegment(ItemPath(LItem))));
    return;
  }

  // Column styles need the widest name of each subtree.
  if (LStyle == stDown || LStyle == stAcross) {
    // Post-order: children are finished before their parent.
    std::vector<std::pair<TDirEntry*, bool>> LStack{{&LTop, false}};
    while (!LStack.empty()) {
      // Both values are copied out first, because pop_back destroys the element they come from.
      auto [LNode, LVisited] = LStack.back();
      LStack.pop_back();
      // A node is pushed twice: on the first visit it goes back marked, with its children on top,
      // so they are popped and measured before it.
      if (!LVisited) {
        LStack.push_back({LNode, true});
        if (LRecurse)
          for (auto& LChild : LNode->SubDirs) LStack.push_back({LChild.get(), false});
        continue;
      }
      size_t W = 0;
      for (TZnFTPListOutputItem* LItem : LNode->FileList) W = std::max(W, NListItem(LItem).size());
      // Child widths are included, so a directory's columns are at least as wide as those of the
      // directories below it.
      if (LRecurse)
        for (auto& LChild : LNode->SubDirs) W = std::max(W, LChild->SubtreeWidth);
      LNode->SubtreeWidth = W;
    }
  }

  const bool LRorT = HasSwitch(LSw, 'r') || HasSwitch(LSw, 't');
  auto WriteHeader = [&](const TDirEntry& ANode, bool AIsTop) {
    // Headers exist only in a recursive listing, where they tell the sections apart; a blank line
    // precedes each one but the first.
    if (!LRecurse) return;
    if (!AIsTop) AOutput->Add("");
    // A plain long listing starts directly with the top's entries; with "r" or "t" the top gets a
    // header as well.
    if (AIsTop && LStyle == stLong && !LRorT) return;
    std::string LHeader;
    // For the node "a/b" the three branches give ".\a\b:", "a/b:" and "./a/b:".
    if (FDirFormat == doWin32) {
      LHeader = ".\\" + ANode.PathName;
      std::replace(LHeader.begin(), LHeader.end(), '/', '\\');
      LHeader += ":";
    } else if (LStyle == stLong && !LRorT) {
      LHeader = ANode.PathName;
      std::replace(LHeader.begin(), LHeader.end(), '\\', '/');
      LHeader += ":";
    } else {
      LHeader = AIsTop ? std::string(".:") : "./" + ANode.PathName + ":";
    }
    AOutput->Add(OneLine(std::move(LHeader)));
  };

  auto WriteNode = [&](TDirEntry& ANode, bool AIsTop) {
    switch (LStyle) {
      case stOnePerLine:
        WriteHeader(ANode, AIsTop);
        for (TZnFTPListOutputItem* LItem : ANode.FileList) AOutput->Add(NListItem(LItem));
        break;
      case stDown:
      case stAcross: {
        const size_t W = ANode.SubtreeWidth;
        // Wide names go one to a line. The limit also keeps LCols below at 1 or more: a width of
        // 78 would give 79 / 80 = 0, and the loop step and the division by LCols both rely on it
        // being positive.
        if (W >= 40) {
          WriteHeader(ANode, AIsTop);
          for (TZnFTPListOutputItem* LItem : ANode.FileList) AOutput->Add(NListItem(LItem));
          break;
        }
        WriteHeader(ANode, AIsTop);
        // Each cell is the name padded to W plus two blanks: W = 18 gives 79 / 20 = 3 columns.
        const size_t LCols = 79 / (W + 2);
        const size_t LCount = ANode.FileList.size();
        if (LCount == 0) break;
        std::vector<std::string> LCells;
        LCells.reserve(LCount);
        for (TZnFTPListOutputItem* LItem : ANode.FileList) {
          std::string S = NListItem(LItem);
          // Only ever pads, since W is the longest of these same texts.
          S.resize(W, ' ');
          LCells.push_back(S + "  ");
        }
        // The last cell of a line carries padding too, which is cut off here.
        auto Emit = [&](std::string ALine) {
          const size_t P = ALine.find_last_not_of(' ');
          ALine.erase(P == std::string::npos ? 0 : P + 1);
          AOutput->Add(ALine);
        };
        if (LStyle == stAcross) {
          for (size_t I = 0; I < LCount; I += LCols) {
            std::string LLine;
            for (size_t J = I; J < std::min(LCount, I + LCols); ++J) LLine += LCells[J];
            Emit(std::move(LLine));
          }
        } else {
          // Rounds up, and cells then run down the columns: 7 names in 3 columns need (7 + 2) / 3
          // = 3 rows, and the first row takes cells 0, 3 and 6.
          const size_t LRows = (LCount + LCols - 1) / LCols;
          for (size_t R = 0; R < LRows; ++R) {
            std::string LLine;
            for (size_t J = R; J < LCount; J += LRows) LLine += LCells[J];
            Emit(std::move(LLine));
          }
        }
        break;
      }
      case stComma: {
        WriteHeader(ANode, AIsTop);
        std::string LJoined;
        for (size_t I = 0; I < ANode.FileList.size(); ++I) {
          if (I > 0) LJoined += ", ";
          LJoined += NListItem(ANode.FileList[I]);
        }
        // An empty directory adds no line beyond its header.
        if (LJoined.empty()) break;
        // A folded line goes on after CR LF and a blank. NListItem has already replaced CR and LF
        // inside names, so the breaks found below are those inserted here.
        const std::string LFolded = WrapText(LJoined, "\r\n ", "\t ,", 79);
        size_t LStart = 0;
        while (true) {
          const size_t P = LFolded.find("\r\n", LStart);
          AOutput->Add(LFolded.substr(LStart, P == std::string::npos ? std::string::npos : P - LStart));
          if (P == std::string::npos) break;
          // Skips the CR LF but keeps the blank, which marks the line as a continuation.
          LStart = P + 2;
        }
        break;
      }
      case stLong: {
        WriteHeader(ANode, AIsTop);
        // The total adds up the blocks of this node's own lines, not of its subtree, and is
        // written whether or not "s" shows the single counts.
        if (FDirFormat == doUnix && FExportTotalLine) {
          int64_t LTotal = 0;
          for (TZnFTPListOutputItem* LItem : ANode.FileList) LTotal += LItem->NumberOfBlocks;
          AOutput->Add(Format("total %d", LTotal));
        }
        for (TZnFTPListOutputItem* LItem : ANode.FileList) {
          if (FDirFormat == doWin32)
            AOutput->Add(Win32Item(LItem));
          else if (FDirFormat == doEPLF)
            AOutput->Add(EPLFItem(LItem));
          else
            AOutput->Add(UnixItem(LItem));
        }
        break;
      }
      case stDirNames:
        break;
    }
  };

  // Pre-order walk: a node, then each child in order, either its whole subtree or, for a
  // directory that may not be shown, the "Permission denied" line in its place. An
  // explicit stack keeps deep trees off the call stack.
  struct TVisit {
    TDirEntry* Node;
    bool IsTop;
    bool Denied;  // write the denied line of Node instead of Node
    bool FirstChild;
  };
  std::vector<TVisit> LWalk{{&LTop, true, false, false}};
  while (!LWalk.empty()) {
    // Copied, because the entry is popped at once and later pushes may move the stack's storage.
    const TVisit V = LWalk.back();
    LWalk.pop_back();
    // The directory's own line still stands in its parent's section; only its contents are
    // replaced, and since its children are not pushed, nothing below it is written.
    if (V.Denied) {
      // Long listings in the other formats skip the message, which is worded as output of the Unix
      // ls command.
      if (LStyle != stLong || FDirFormat == doUnix) {
        if (V.FirstChild) AOutput->Add("");
        AOutput->Add(OneLine(Format("/bin/ls: %s: Permission denied", V.Node->DirItem->FileName())));
      }
      continue;
    }
    WriteNode(*V.Node, V.IsTop);
    if (!LRecurse) continue;
    auto& LSubs = V.Node->SubDirs;
    // Pushed from last to first, so the first child is popped next and its whole subtree is
    // finished before the second child's turn.
    for (size_t I = LSubs.size(); I > 0; --I) {
      TDirEntry* LChild = LSubs[I - 1].get();
      // I == 1 is the first child in sorted order; if it is denied, it gets a blank line before
      // the message, and later denied ones do not. The top is never marked denied, so the message
      // can rely on DirItem.
      LWalk.push_back({LChild, false, LChild->DirItem->DirError, I == 1});
    }
  }
}

}  // namespace Zarn
