/*
 * Recognises the format of an FTP directory listing and turns its lines into items. The registry
 * keeps parsers in order; detection asks them in turn through CheckListing and takes the first
 * that accepts, whose ident then names the format for a later parse. A parser's ParseListing makes
 * an item for a line, stores the raw text in Data and lets ParseEntry call the ParseLine of the
 * derived class. The free functions at the end share one registry, made on first use, whose list
 * of parsers is read under a shared lock and changed under an exclusive one.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// An empty line counts as white too, because all_of is true for an empty range, so callers need no
// separate test.
bool IsWhiteLine(const std::string& ALine) {
  return std::all_of(ALine.begin(), ALine.end(), [](char C) { return C == ' ' || C == '\t'; });
}

// Cleared when the registry has been destroyed at the end of the program, so that a parser
// module unregistering later does not touch it.
std::atomic<bool> GRegistryAlive{false};

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnFTPListBase

TZnFTPListItem* TZnFTPListBase::MakeNewItem(TZnFTPListItems& AItemList) const { return AItemList.Add(); }

// A parser that does not override this still yields items, since ParseListing ignores the result;
// they carry only the raw line in Data.
bool TZnFTPListBase::ParseLine(TZnFTPListItem* /*AItem*/, const std::string& /*APath*/) const { return false; }

// A conversion error costs the entry its date, not its place in the listing: fields set before the
// throw stay, the rest of the line goes unread, and the result is true. Other exceptions pass
// through to the caller.
bool TZnFTPListBase::ParseEntry(TZnFTPListItem* AItem, const std::string& APath) const {
  try {
    return ParseLine(AItem, APath);
  } catch (const EConvertError&) {
    AItem->ModifiedDate = 0;
    AItem->ModifiedKnown = false;
    return true;
  }
}

std::string TZnFTPListBase::GetIdent() const { return ""; }

bool TZnFTPListBase::CheckListing(const TStrings& /*AListing*/, const std::string& /*ASysDescript*/,
                                  bool /*ADetails*/) const {
  return false;
}

// Appends to ADir without clearing it; the registry methods do that beforehand. Only empty lines
// are skipped, so a line of blanks still becomes an item here, unlike in the header variant below.
bool TZnFTPListBase::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine.empty()) continue;
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    // Data must be filled before ParseEntry, because ParseLine receives the text only through the
    // item.
    LItem->Data = LLine;
    ParseEntry(LItem, "");
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TZnFTPListBaseHeader

bool TZnFTPListBaseHeader::IsHeader(const std::string& /*ALine*/) const { return false; }

bool TZnFTPListBaseHeader::IsFooter(const std::string& /*ALine*/) const { return false; }

// The first line that is neither white nor a ruled line decides alone. A header further down does
// not count, and a listing with no such line is refused.
bool TZnFTPListBaseHeader::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                        bool /*ADetails*/) const {
  for (int I = 0; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (IsWhiteLine(LLine) || IsLineStr(LLine)) continue;
    return IsHeader(LLine);
  }
  return false;
}

// Works in two phases: the first loop passes everything up to the first entry, the second makes
// the items. White line, header, ruled line, entry, white line, entry, footer leaves the first
// loop with I = 3 and gives two items. After that point IsHeader is no longer asked, so a later
// line that resembles a header is parsed as an entry.
bool TZnFTPListBaseHeader::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  int I = 0;
  while (I < AListing.Count()) {
    const std::string LLine = AListing[I];
    if (!IsHeader(LLine) && !IsWhiteLine(LLine) && !IsLineStr(LLine)) break;
    ++I;
  }
  for (; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (IsWhiteLine(LLine) || IsLineStr(LLine) || IsFooter(LLine)) continue;
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    LItem->Data = LLine;
    ParseEntry(LItem, "");
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TZnFTPLineOwnedList, TZnFTPLPBaseDOS, TZnFTPLPNList

TZnFTPListItem* TZnFTPLineOwnedList::MakeNewItem(TZnFTPListItems& AItemList) const {
  // ParseListing does not add the item to the list itself; it relies on the list passed to the
  // constructor here.
  return new TZnOwnerFTPListItem(&AItemList);
}

// Order and repeats do not matter, but case does: "RA" and "AAR" pass, "rA" and the empty string
// do not.
bool TZnFTPLPBaseDOS::IsValidAttr(const std::string& AAttr) const {
  return !AAttr.empty() &&
         std::all_of(AAttr.begin(), AAttr.end(), [](char C) { return C == 'R' || C == 'A' || C == 'S' || C == 'H'; });
}

bool TZnFTPLPNList::CheckListing(const TStrings& /*AListing*/, const std::string& /*ASysDescript*/,
                                 bool ADetails) const {
  // The text is not looked at. As the registry's constructor puts this parser first, a listing
  // asked for without details goes to it before another parser sees it.
  return !ADetails;
}

bool TZnFTPLPNList::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  // The whole line is the name, inner and outer blanks included.
  AItem->SetFileName(AItem->Data);
  return true;
}

// ---------------------------------------------------------------------------------------
// TZnFTPLPMList

bool TZnFTPLPMList::CheckListing(const TStrings& /*AListing*/, const std::string& /*ASysDescript*/,
                                 bool /*ADetails*/) const {
  // Never chosen by detection, so the registry reaches this parser only through its ident.
  return false;
}

TZnFTPListItem* TZnFTPLPMList::MakeNewItem(TZnFTPListItems& AItemList) const {
  // ParseLine casts its item to this type without a check, so the two must change together.
  return new TZnMLSTFTPListItem(&AItemList);
}

namespace {

// The value of the fact AName (case ignored); AFound tells whether it was there.
std::string FactValue(const TStrings& AFacts, const std::string& AName, bool& AFound) {
  for (int I = 0; I < AFacts.Count(); ++I) {
    std::string LValue = AFacts[I];
    // The split is at the first "=", so a value may hold more of them: "type=OS.unix=slink:/a"
    // gives the name "type" and the value "OS.unix=slink:/a". When a fact is repeated, the first
    // one wins.
    const size_t LEq = LValue.find('=');
    if (LEq == std::string::npos) continue;
    if (TextIsSame(LValue.substr(0, LEq), AName)) {
      AFound = true;
      return LValue.substr(LEq + 1);
    }
  }
  // Written on a miss as well, so a caller can use one flag for a whole series of lookups.
  AFound = false;
  return "";
}

bool AllDigits(const std::string& S) {
  return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return IsNumeric(C); });
}

// Hexadecimal digits as a 32-bit word; 0 when empty, not hex, or too long.
uint32_t HexWord(const std::string& S) {
  // Eight hex digits are at most FFFFFFFF, so after these tests stoul has digits to read and its
  // result fits 32 bits.
  if (S.empty() || S.size() > 8 || !IsHexidecimal(S)) return 0;
  return static_cast<uint32_t>(std::stoul(S, nullptr, 16));
}

}  // namespace

// Reads each fact on its own, in a fixed order that does not depend on the line. Absent facts
// leave their fields as the item was created, except that a missing or unknown type gives a plain
// file. AItem must come from this class's MakeNewItem.
bool TZnFTPLPMList::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMLSTFTPListItem*>(AItem);
  TStringList LFacts;
  const std::string LName = ParseFacts(LItem->Data, LFacts);
  LItem->SetFileName(LName);
  LItem->SetLocalName(LItem->FileName());
  bool LFound = false;

  // Type values are compared without regard to case. A symbolic link comes as
  // OS.unix=slink:<target> or OS.unix=symlink, its target when the server gives it.
  const std::string LType = LowerCase(FactValue(LFacts, "type", LFound));
  // The entries for the listed directory and its parent become directories here; ParseListing
  // removes them afterwards.
  if (LType == "cdir" || LType == "pdir" || LType == "dir") {
    LItem->ItemType = ditDirectory;
  } else if (LType.compare(0, 14, "os.unix=slink:") == 0) {
    LItem->ItemType = ditSymbolicLink;
    // The type is fetched again because LType is in lower case and the target must keep its own.
    // The prefix is 14 characters long, so "OS.unix=slink:/Pub/A" gives "/Pub/A".
    LItem->LinkTarget = FactValue(LFacts, "type", LFound).substr(14);
  } else if (LType == "os.unix=slink" || LType == "os.unix=symlink") {
    LItem->ItemType = ditSymbolicLink;
  } else {
    LItem->ItemType = ditFile;
  }

  const std::string LModify = FactValue(LFacts, "modify", LFound);
  LItem->ModifiedKnown = LFound;
  if (LFound) {
    LItem->ModifiedDate = FTPMLSToLocalDateTime(LModify);
    LItem->ModifiedDateGMT = FTPMLSToGMTDateTime(LModify);
  }
  const std::string LCreate = FactValue(LFacts, "create", LFound);
  if (LFound) {
    LItem->CreationDate = FTPMLSToLocalDateTime(LCreate);
    LItem->CreationDateUTC = FTPMLSToGMTDateTime(LCreate);
  }
  const std::string LAccess = FactValue(LFacts, "windows.lastaccesstime", LFound);
  if (LFound) {
    LItem->AccessDate = FTPMLSToLocalDateTime(LAccess);
    LItem->AccessDateUTC = FTPMLSToGMTDateTime(LAccess);
  }

  std::string LSize = FactValue(LFacts, "size", LFound);
  // "sizd" is tried only when there is no "size", which wins if both are present.
  if (!LFound) LSize = FactValue(LFacts, "sizd", LFound);
  LItem->SizeKnown = LFound;
  // Text that is no number becomes 0 instead of throwing, so the facts after it are still read.
  if (LFound) LItem->Size = StrToInt64Def(LSize, 0);

  const std::string LPerm = FactValue(LFacts, "perm", LFound);
  if (LFound) {
    LItem->PermFact = LPerm;
    LItem->PermissionText = LPerm;
  } else {
    // The mode is consulted only when the server sent no "perm" fact.
    const std::string LMode = FactValue(LFacts, "UNIX.mode", LFound);
    if (LFound) {
      // A numeric mode lacks the type letter of a long listing, so it is put in front from
      // ItemType, which must therefore be set by now. A mode in any other form is taken as
      // written.
      if (AllDigits(LMode)) {
        char LFirst = '-';
        switch (LItem->ItemType) {
          case ditDirectory: LFirst = 'd'; break;
          case ditBlockDev: LFirst = 'b'; break;
          case ditCharDev: LFirst = 'c'; break;
          case ditFIFO: LFirst = 'p'; break;
          case ditSocket: LFirst = 's'; break;
          case ditSymbolicLink:
          case ditSymbolicLinkDir: LFirst = 'l'; break;
          default: break;
        }
        LItem->PermissionText = std::string(1, LFirst) + ChmodNoToPerms(ExtractNumber(LMode));
      } else {
        LItem->PermissionText = LMode;
      }
    }
  }

  const std::string LUnique = FactValue(LFacts, "unique", LFound);
  if (LFound) LItem->UniqueID = LUnique;

  std::string LEa = FactValue(LFacts, "win32.ea", LFound);
  if (LFound) {
    // Drops a "0x" prefix: "0x00000020" becomes "00000020", which HexWord reads as 32. Without an
    // "x" the whole value is read.
    const size_t LX = LEa.find('x');
    if (LX != std::string::npos) LEa.erase(0, LX + 1);
    LItem->Attributes().SetFileAttributes(HexWord(LEa));
    LItem->AttributesKnown = true;
  }
  return true;
}

bool TZnFTPLPMList::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  TZnFTPListBase::ParseListing(AListing, ADir);
  // Runs backwards so that a deletion does not shift the entries still to be visited. The type is
  // read again from Data because ItemType is ditDirectory for "cdir", "pdir" and "dir" alike.
  for (int I = ADir.Count() - 1; I >= 0; --I) {
    bool LFound = false;
    TStringList LFacts;
    ParseFacts(ADir[I]->Data, LFacts);
    const std::string LType = LowerCase(FactValue(LFacts, "type", LFound));
    if (LType == "cdir" || LType == "pdir") ADir.Delete(I);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TZnFTPRegParseList

TZnFTPRegParseList::TZnFTPRegParseList() {
  // The registry stores bare pointers and frees none of them, so a parser must outlive its use.
  // These two come first in the order of detection.
  FParsers.push_back(&FTPListParserOf<TZnFTPLPNList>());
  FParsers.push_back(&FTPListParserOf<TZnFTPLPMList>());
}

TZnFTPRegParseList::~TZnFTPRegParseList() = default;

void TZnFTPRegParseList::Add(const TZnFTPListBase* AParser) {
  if (AParser == nullptr) return;
  std::unique_lock LLock(FLock);
  // Adding a parser twice keeps its first position, which matters because the order decides who is
  // asked first.
  if (std::find(FParsers.begin(), FParsers.end(), AParser) == FParsers.end()) FParsers.push_back(AParser);
}

void TZnFTPRegParseList::Remove(const TZnFTPListBase* AParser) {
  std::unique_lock LLock(FLock);
  // Keeps the order of the others; a parser that is not in the list changes nothing.
  FParsers.erase(std::remove(FParsers.begin(), FParsers.end(), AParser), FParsers.end());
}

// The caller must hold FLock. GetIdent runs under that lock, so an override must not register or
// unregister parsers. If two share an ident, the earlier one is found.
const TZnFTPListBase* TZnFTPRegParseList::FindByIdentLocked(const std::string& AIdent) const {
  for (const TZnFTPListBase* LParser : FParsers)
    if (LParser->GetIdent() == AIdent) return LParser;
  return nullptr;
}

const TZnFTPListBase* TZnFTPRegParseList::FindByDirDataLocked(const TStrings& AListing,
                                                              const std::string& ASysDescript, bool ADetails) const {
  for (const TZnFTPListBase* LParser : FParsers)
    if (LParser->CheckListing(AListing, ASysDescript, ADetails)) return LParser;
  return nullptr;
}

const TZnFTPListBase* TZnFTPRegParseList::FindParserByIdent(const std::string& AIdent) const {
  std::shared_lock LLock(FLock);
  return FindByIdentLocked(AIdent);
}

const TZnFTPListBase* TZnFTPRegParseList::FindParserByDirData(const TStrings& AListing,
                                                              const std::string& ASysDescript, bool ADetails) const {
  // The order is copied under the lock and the parsers asked without it: they are stateless
  // objects that outlive their registration, and a long listing must not hold registration
  // up while some fifty parsers look at it.
  std::vector<const TZnFTPListBase*> LParsers;
  {
    // Shared, so several lookups can copy at once while Add and Remove wait.
    std::shared_lock LLock(FLock);
    LParsers = FParsers;
  }
  for (const TZnFTPListBase* LParser : LParsers)
    if (LParser->CheckListing(AListing, ASysDescript, ADetails)) return LParser;
  return nullptr;
}

// An unknown AFormatID leaves ADir empty and returns true, so the result does not tell whether a
// parser was found.
bool TZnFTPRegParseList::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir,
                                      const std::string& AFormatID) const {
  ADir.Clear();
  const TZnFTPListBase* LParser = FindParserByIdent(AFormatID);
  // Parsers are stateless objects that stay registered at least as long as their module
  // lives, so parsing needs no lock.
  return LParser == nullptr ? true : LParser->ParseListing(AListing, ADir);
}

// Detection only, no items are made; the ident can be passed to ParseListing as AFormatID.
std::string TZnFTPRegParseList::CheckListing(const TStrings& AListing, const std::string& ASysDescript,
                                             bool ADetails) const {
  const TZnFTPListBase* LParser = FindParserByDirData(AListing, ASysDescript, ADetails);
  return LParser == nullptr ? std::string() : LParser->GetIdent();
}

bool TZnFTPRegParseList::CheckListParse(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                                        const std::string& ASysDescript, bool ADetails) const {
  const TZnFTPListBase* LParser = FindParserByDirData(AListing, ASysDescript, ADetails);
  // When no parser accepts the listing, ADir and VFormat keep their former contents, unlike in
  // CheckListParseCapa.
  if (LParser == nullptr) return false;
  VFormat = LParser->GetIdent();
  ADir.Clear();
  return LParser->ParseListing(AListing, ADir);
}

bool TZnFTPRegParseList::CheckListParseCapa(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                                            const TZnFTPListBase*& VClass, const std::string& ASysDescript,
                                            bool ADetails) const {
  // The outputs are reset before the outcome is known, so after a failure VFormat and ADir are
  // empty and VClass is null. On success VClass points to the registered parser, which the caller
  // must not delete.
  VFormat.clear();
  VClass = FindParserByDirData(AListing, ASysDescript, ADetails);
  ADir.Clear();
  if (VClass == nullptr) return false;
  VFormat = VClass->GetIdent();
  return VClass->ParseListing(AListing, ADir);
}

void TZnFTPRegParseList::EnumFTPListParsers(TStrings& AList) const {
  AList.Clear();
  std::shared_lock LLock(FLock);
  for (const TZnFTPListBase* LParser : FParsers) {
    const std::string LIdent = LParser->GetIdent();
    if (LIdent != "NLIST" && LIdent != "MLST") AList.Add(LIdent);
  }
}

// ---------------------------------------------------------------------------------------
// Module functions

namespace {
// The catalogue of built-in parsers is registered once, when the registry is made, and
// unregistered in reverse order before it goes.
struct TRegistryHolder {
  TZnFTPRegParseList FList;
  TRegistryHolder() {
    GRegistryAlive = true;
    // Hands over FList directly: a call to FTPListParsers() from here would re-enter the
    // initialisation of the static that is still being built.
    RegisterAllFTPListParsers(FList);
  }
  ~TRegistryHolder() {
    // FList is destroyed only after this body ends, so it can still be used here.
    UnregisterAllFTPListParsers(FList);
    GRegistryAlive = false;
  }
};
}  // namespace

TZnFTPRegParseList& FTPListParsers() {
  // Made on the first call, which C++ guards against concurrent callers, so a module may register
  // a parser during static initialisation whatever the order of the modules.
  static TRegistryHolder LHolder;
  return LHolder.FList;
}

// The first call builds the registry with its catalogue, so a parser added here is asked after the
// built-in ones, and one of those that accepts the listing wins.
void RegisterFTPListParser(const TZnFTPListBase* AParser) { FTPListParsers().Add(AParser); }

void UnregisterFTPListParser(const TZnFTPListBase* AParser) {
  // The flag is also false before the registry exists; there is then nothing to remove, and none
  // is created just for this call.
  if (GRegistryAlive) FTPListParsers().Remove(AParser);
}

std::string CheckListing(const TStrings& AListing, const std::string& ASysDescript, bool ADetails) {
  return FTPListParsers().CheckListing(AListing, ASysDescript, ADetails);
}

bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir, const std::string& AFormatID) {
  return FTPListParsers().ParseListing(AListing, ADir, AFormatID);
}

bool CheckListParse(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                    const std::string& ASysDescript, bool ADetails) {
  return FTPListParsers().CheckListParse(AListing, ADir, VFormat, ASysDescript, ADetails);
}

bool CheckListParseCapa(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                        const TZnFTPListBase*& VClass, const std::string& ASysDescript, bool ADetails) {
  return FTPListParsers().CheckListParseCapa(AListing, ADir, VFormat, VClass, ASysDescript, ADetails);
}

void EnumFTPListParsers(TStrings& AList) { FTPListParsers().EnumFTPListParsers(AList); }

}  // namespace Zarn
