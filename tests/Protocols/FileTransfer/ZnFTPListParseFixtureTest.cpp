// Runs every listing fixture under listings/: each is parsed by the parser it names at its
// pinned "now" and time zone and must give its items, goes through detection with the whole
// catalogue and must give its ident, and is listed in listings/MANIFEST.
//
// A fixture is a header of "key: value" lines (source, system, details, now, tz, ident, and
// optionally parser, columns), a line "--- listing", the listing lines verbatim, a
// line "--- items", then one TAB-separated line per expected entry: FileName, LocalName,
// ItemType, Size, ModifiedDate (local, "YYYY-MM-DD HH:MM:SS.mmm", or 0), PermissionText, "?"
// for a field the source does not state, then Name=value for the entry class's own fields.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <typeinfo>

#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFileExchange.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseHosts.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseIBMHost.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMVS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMinicomputer.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseNovell.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

using namespace Zarn;
namespace fs = std::filesystem;

namespace {

// The path is built on the first call and kept for the whole run, so callers may hold the
// reference.
const fs::path& ListingsDir() {
  static const fs::path LDir = fs::path(ZARN_SOURCE_DIR) / "tests/Protocols/FileTransfer/listings";
  return LDir;
}

// Unlike a plain list of names and sizes, this keeps the whole header and each field of the item
// lines. The type lives in the unnamed namespace, so a TFixture in another test source does not
// clash with it.
struct TFixture {
  std::string RelPath;
  std::map<std::string, std::string> Header;
  std::vector<std::string> Listing;
  std::vector<std::vector<std::string>> Items;

  // The default stands in only for an absent key. A key written with no value, such as "tz:", is
  // present and returns the empty string.
  std::string Key(const std::string& AName, const std::string& ADefault = "") const {
    const auto LFound = Header.find(AName);
    return LFound == Header.end() ? ADefault : LFound->second;
  }
};

// Splits and keeps empty pieces, so that fields stay in their columns. An empty S gives no piece
// at all.
std::vector<std::string> SplitBy(const std::string& S, char ADelim) {
  std::vector<std::string> LResult;
  std::string LPiece;
  std::istringstream LIn(S);
  while (std::getline(LIn, LPiece, ADelim)) LResult.push_back(LPiece);
  // getline yields nothing after a final delimiter, so the last empty piece is added by hand: "a",
  // TAB, "b", TAB gives "a", "b" and "". Without it an item line ending in an empty PermissionText
  // would lose that field and the check on it.
  if (!S.empty() && S.back() == ADelim) LResult.emplace_back();
  return LResult;
}

TFixture ReadFixture(const fs::path& APath) {
  TFixture LFix;
  LFix.RelPath = fs::relative(APath, ListingsDir()).generic_string();
  // Binary mode and the split at LF alone leave any CR or trailing blank in the listing lines,
  // which the parsers must see as the fixture has them.
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LBuf;
  LBuf << LIn.rdbuf();
  std::string LText = LBuf.str();
  // Just one final newline is dropped. Otherwise SplitBy would add an empty last line, which would
  // count as a listing line in a fixture that ends in its listing section; a real blank line
  // before the end survives.
  if (!LText.empty() && LText.back() == '\n') LText.pop_back();
  int LSection = 0;
  for (const std::string& LLine : SplitBy(LText, '\n')) {
    if (LLine == "--- listing") { LSection = 1; continue; }
    if (LLine == "--- items") { LSection = 2; continue; }
    if (LSection == 0) {
      // The key ends at the first ": ", so a value may itself contain a colon: "now: 2026-06-15
      // 12:00:00" gives the key "now" and the rest unchanged. A line that ends in ":" sets its key
      // to an empty value, and a repeated key keeps the last value.
      const size_t LColon = LLine.find(": ");
      if (LColon != std::string::npos) LFix.Header[LLine.substr(0, LColon)] = LLine.substr(LColon + 2);
      else if (!LLine.empty() && LLine.back() == ':') LFix.Header[LLine.substr(0, LLine.size() - 1)] = "";
    } else if (LSection == 1) {
      // Blank lines are kept here, since they are part of the listing, while the items section
      // skips them.
      LFix.Listing.push_back(LLine);
    } else if (!LLine.empty()) {
      LFix.Items.push_back(SplitBy(LLine, '\t'));
    }
  }
  return LFix;
}

// Gathers the fixtures from all subfolders, leaving out MANIFEST and dot files.
std::vector<TFixture> AllFixtures() {
  std::vector<TFixture> LResult;
  for (const auto& LEntry : fs::recursive_directory_iterator(ListingsDir()))
    if (LEntry.is_regular_file() && LEntry.path().filename() != "MANIFEST" &&
        LEntry.path().filename().string()[0] != '.') LResult.push_back(ReadFixture(LEntry.path()));
  // Directory iteration has no defined order; sorting by relative path makes each run report the
  // fixtures in the same sequence.
  std::sort(LResult.begin(), LResult.end(), [](const TFixture& A, const TFixture& B) { return A.RelPath < B.RelPath; });
  return LResult;
}

// Pins the date helpers' "now" and the process's time zone for one fixture.
TDateTime GNow = 0;
// Instances must not overlap: they share GNow, the GFTPNow hook and the environment of the
// process.
class TFixtureClock {
public:
  TFixtureClock(TDateTime ANow, const std::string& AZone) : FSavedNow(GFTPNow) {
    GNow = ANow;
    // The lambda captures nothing and reads GNow at each call, which is why the pinned time sits
    // outside the class.
    GFTPNow = [] { return GNow; };
    const char* L = getenv("TZ");
    // An unset TZ is remembered apart from an empty one, since the two mean different zones to the
    // C library. The text is copied because the following setenv may invalidate the pointer from
    // getenv.
    FHadZone = L != nullptr;
    if (L) FSavedZone = L;
    // An empty zone counts as UTC. The tzset that follows makes the C library take up the new
    // value.
    setenv("TZ", AZone.empty() ? "UTC" : AZone.c_str(), 1);
    tzset();
  }
  // Undoes the constructor on each way out of the scope, including the early return of a failed
  // ASSERT, so the next fixture starts from the original clock and zone.
  ~TFixtureClock() {
    GFTPNow = FSavedNow;
    if (FHadZone) setenv("TZ", FSavedZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  TZnFTPNowFunc FSavedNow;
  bool FHadZone = false;
  std::string FSavedZone;
};

// At least year, month and day must be read, else the result is 0; the text "0" therefore means no
// date. Missing time parts stay 0, so a bare date is midnight. The fraction is read as a whole
// number of milliseconds and needs its three digits: ".250" is 250, but ".5" would be 5.
TDateTime ParseStamp(const std::string& S) {
  int Y = 0, Mo = 0, D = 0, H = 0, Mi = 0, Se = 0, Ms = 0;
  if (sscanf(S.c_str(), "%d-%d-%d %d:%d:%d.%d", &Y, &Mo, &D, &H, &Mi, &Se, &Ms) < 3) return 0;
  return EncodeDate(static_cast<uint16_t>(Y), static_cast<uint16_t>(Mo), static_cast<uint16_t>(D)) +
         EncodeTime(static_cast<uint16_t>(H), static_cast<uint16_t>(Mi), static_cast<uint16_t>(Se),
                    static_cast<uint16_t>(Ms));
}

// The inverse of ParseStamp for dates from the listings: it writes the form the item lines use,
// with "0" for no date, so that stamps can be compared as text.
std::string StampText(TDateTime A) {
  if (A == 0) return "0";
  // A date held as a fraction of days is seldom exact, so it is rounded to the nearest millisecond
  // first. Cutting it off instead could turn 13:45:00.000 into 13:44:59.999.
  const double LMs = std::floor(A * 86400000.0 + 0.5);
  const TDateTime LRounded = LMs / 86400000.0;
  uint16_t Y, Mo, D, H, Mi, Se, Ms;
  DecodeDate(LRounded, Y, Mo, D);
  // The time of day is worked out in whole milliseconds to bring in no new rounding. 13:45 is
  // 49500000: divided by 3600000 gives 13, and 49500000 / 60000 = 825, whose remainder by 60 is
  // 45.
  const int64_t LDayMs = static_cast<int64_t>(LMs) - static_cast<int64_t>(std::floor(LRounded)) * 86400000LL;
  H = static_cast<uint16_t>(LDayMs / 3600000);
  Mi = static_cast<uint16_t>(LDayMs / 60000 % 60);
  Se = static_cast<uint16_t>(LDayMs / 1000 % 60);
  Ms = static_cast<uint16_t>(LDayMs % 1000);
  char LBuf[64];
  snprintf(LBuf, sizeof LBuf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", Y, Mo, D, H, Mi, Se, Ms);
  return LBuf;
}

// The enum value is the index, so the names must stand in the declaration order of TZnDirItemType
// and a new item type needs its name here.
const char* TypeName(TZnDirItemType A) {
  static const char* const LNames[] = {"ditDirectory", "ditFile",    "ditSymbolicLink", "ditSymbolicLinkDir",
                                       "ditBlockDev",  "ditCharDev", "ditFIFO",         "ditSocket"};
  return LNames[A];
}

const char* Bool(bool A) { return A ? "true" : "false"; }

// The host-system entry classes' own fields by name; ANone when the entry has none.
std::string HostFieldOf(const TZnFTPListItem* AItem, const std::string& AName, const std::string& ANone) {
  // Turns numeric fields of any width into the decimal text that fixtures hold.
  const auto Num = [](int64_t A) { return std::to_string(A); };
  // A block whose cast succeeds but which does not know the name falls through to the next ones.
  // An entry is thus searched under its own class and its base classes, and the first block that
  // knows the name answers.
  if (const auto* L = dynamic_cast<const TZnRecFTPListItem*>(AItem)) {
    if (AName == "RecordFormat") return L->RecordFormat;
    if (AName == "RecordLength") return Num(L->RecordLength);
    if (AName == "NumberOfRecords") return Num(L->NumberOfRecords);
  }
  if (const auto* L = dynamic_cast<const TZnCreationDateFTPListItem*>(AItem); L && AName == "CreationDate")
    return StampText(L->CreationDate);
  if (const auto* L = dynamic_cast<const TZnMVSFTPListItem*>(AItem)) {
    if (AName == "IsMigrated") return Bool(L->IsMigrated);
    if (AName == "VolumeSerial") return L->VolumeSerial;
    if (AName == "UnitType") return L->UnitType;
    if (AName == "NumberOfExtents") return Num(L->NumberOfExtents);
    if (AName == "NumberOfTracks") return Num(L->NumberOfTracks);
    if (AName == "BlockLength") return Num(L->BlockLength);
    if (AName == "DataSetOrganization") return L->DataSetOrganization;
  }
  if (const auto* L = dynamic_cast<const TZnMVSJESFTPListItem*>(AItem)) {
    // The status is compared as its number, so a fixture writes the numeric value and not a name.
    if (AName == "JESJobStatus") return Num(L->JESJobStatus);
    if (AName == "SpoolFileCount") return Num(L->SpoolFileCount);
  }
  if (const auto* L = dynamic_cast<const TZnMVSJESIntF2FTPListItem*>(AItem)) {
    if (AName == "JESJobStatus") return Num(L->JESJobStatus);
    if (AName == "SpoolFileCount") return Num(L->SpoolFileCount);
    if (AName == "Details") {
      std::string R;
      // The detail lines are joined with "|" to fit into one field of an item line: "A" and "B"
      // become "A|B".
      for (int I = 0; I < L->Details().Count(); ++I) R += (I ? "|" : "") + L->Details()[I];
      return R;
    }
  }
  if (const auto* L = dynamic_cast<const TZnVMCMSFTPListItem*>(AItem)) {
    if (AName == "NumberOfBlocks") return Num(L->NumberOfBlocks);
    if (AName == "FileOwner") return L->FileOwner;
  }
  if (const auto* L = dynamic_cast<const TZnVMVirtualReaderFTPListItem*>(AItem); L && AName == "NumberOfRecords")
    return Num(L->NumberOfRecords);
  if (const auto* L = dynamic_cast<const TZnVSEPowerQueueFTPListItem*>(AItem)) {
    // The disposition is compared as its one-character code, not as the number behind it.
    if (AName == "PQDisposition") return std::string(1, TZnVSEPQDispositionDispositionCode(L->PQDisposition));
    if (AName == "FirstNumberColumn") return Num(L->FirstNumberColumn);
    if (AName == "FourthNumberColumn") return Num(L->FourthNumberColumn);
  }
  if (const auto* L = dynamic_cast<const TZnVSELibraryFTPListItem*>(AItem); L && AName == "NumberOfBlocks")
    return Num(L->NumberOfBlocks);
  if (const auto* L = dynamic_cast<const TZnVSESubLibraryFTPListItem*>(AItem)) {
    if (AName == "NumberOfRecords") return Num(L->NumberOfRecords);
    // Dates among the extra fields use the same text form as the ModifiedDate column.
    if (AName == "CreationDate") return StampText(L->CreationDate);
  }
  if (const auto* L = dynamic_cast<const TZnVMSFTPListItem*>(AItem)) {
    if (AName == "FileGroup") return L->FileGroup;
    if (AName == "VersionNumber") return Num(L->VersionNumber);
    if (AName == "NumberOfBlocks") return Num(L->NumberOfBlocks);
    if (AName == "BlockLength") return Num(L->BlockLength);
    if (AName == "SystemAccess") return L->SystemAccess;
    if (AName == "OwnerAccess") return L->OwnerAccess;
    if (AName == "GroupAccess") return L->GroupAccess;
    if (AName == "WorldAccess") return L->WorldAccess;
  }
  if (const auto* L = dynamic_cast<const TZnTandemGuardianFTPListItem*>(AItem)) {
    if (AName == "FileCode") return Num(L->FileCode);
    if (AName == "FileGroup") return L->FileGroup;
    if (AName == "SecurityString") return L->SecurityString;
  }
  if (const auto* L = dynamic_cast<const TZnStratusVOSFTPListItem*>(AItem)) {
    if (AName == "AccessCode") return L->AccessCode;
    if (AName == "NumberOfBlocks") return Num(L->NumberOfBlocks);
    if (AName == "FileOrganization") return L->FileOrganization;
    if (AName == "LinkTarget") return L->LinkTarget;
  }
  if (const auto* L = dynamic_cast<const TZnMPiXFTPListItem*>(AItem); L && AName == "RecordLimit")
    return Num(L->RecordLimit);
  if (const auto* L = dynamic_cast<const TZnUnisysClearPathFTPListItem*>(AItem); L && AName == "FileKindName")
    return L->FileKindName;
  if (const auto* L = dynamic_cast<const TZnMusicFTPListItem*>(AItem); L && AName == "FileOwner") return L->FileOwner;
  if (const auto* L = dynamic_cast<const TZnTSXPlusFTPListItem*>(AItem)) {
    if (AName == "NumberOfBlocks") return Num(L->NumberOfBlocks);
    if (AName == "Data") return L->Data;
  }
  if (const auto* L = dynamic_cast<const TZnMicrowareOS9FTPListItem*>(AItem)) {
    if (AName == "AttributeFlags") return L->AttributeFlags;
    if (AName == "PublicAccess") return L->PublicAccess;
    if (AName == "OwnerAccess") return L->OwnerAccess;
    if (AName == "FirstSector") return Num(L->FirstSector);
  }
  if (const auto* L = dynamic_cast<const TZnSterCommEntUxFTPListItem*>(AItem)) {
    if (AName == "StatusFlags") return L->StatusFlags;
    if (AName == "ProtocolCode") return L->ProtocolCode;
  }
  if (const auto* L = dynamic_cast<const TZnSterCommExpOS390FTPListItem*>(AItem)) {
    if (AName == "RecordFormat") return L->RecordFormat;
    if (AName == "RecordLength") return Num(L->RecordLength);
    if (AName == "BlockLength") return Num(L->BlockLength);
  }
  // The base entry class has Data as well, so this works for each entry. It comes last to let a
  // class block that answers Data itself go first.
  if (AName == "Data") return AItem->Data;
  return ANone;
}

// The value of an entry class's own field by name; "<no such field>" when the entry has none.
std::string FieldOf(const TZnFTPListItem* AItem, const std::string& AName) {
  // This text is returned as the value, so a misspelt name or an entry of the wrong class shows up
  // as a failed comparison that says why.
  const std::string LNone = "<no such field>";
  if (AName == "SizeKnown") return Bool(AItem->SizeKnown);
  if (AName == "ModifiedKnown") return Bool(AItem->ModifiedKnown);
  if (AName == "ModifiedDateGMT") return StampText(AItem->ModifiedDateGMT);
  if (AName == "Class") {
    // typeid compares the exact class, where the casts below also accept derived ones. For classes
    // other than these two the result is the compiler's own name, which differs between compilers,
    // so a class to be named in fixtures needs its own line here.
    if (typeid(*AItem) == typeid(TZnFTPListItem)) return "TZnFTPListItem";
    if (typeid(*AItem) == typeid(TZnKA9QFTPListItem)) return "TZnKA9QFTPListItem";
    return typeid(*AItem).name();
  }
  // From here the casts work as in HostFieldOf: a class that matches without knowing the name
  // passes the search on, and what no block answers ends in HostFieldOf.
  if (const auto* L = dynamic_cast<const TZnOwnerFTPListItem*>(AItem); L && AName == "FileOwner") return L->FileOwner;
  if (const auto* L = dynamic_cast<const TZnNovellBaseFTPListItem*>(AItem); L && AName == "NetWareRights")
    return L->NetWareRights;
  if (const auto* L = dynamic_cast<const TZnUnixPermFTPListItem*>(AItem)) {
    if (AName == "OwnerPermissions") return L->OwnerPermissions;
    if (AName == "GroupPermissions") return L->GroupPermissions;
    if (AName == "OtherPermissions") return L->OtherPermissions;
  }
  if (const auto* L = dynamic_cast<const TZnUnixBaseFTPListItem*>(AItem)) {
    if (AName == "FileGroup") return L->FileGroup;
    if (AName == "NumberOfLinks") return std::to_string(L->NumberOfLinks);
    if (AName == "LinkTarget") return L->LinkTarget;
  }
  if (const auto* L = dynamic_cast<const TZnUnixFTPListItem*>(AItem)) {
    if (AName == "InodeNumber") return std::to_string(L->InodeNumber);
    if (AName == "NumberOfBlocks") return std::to_string(L->NumberOfBlocks);
  }
  if (const auto* L = dynamic_cast<const TZnUnitreeFTPListItem*>(AItem)) {
    if (AName == "IsMigrated") return Bool(L->IsMigrated);
    if (AName == "FileFamily") return L->FileFamily;
  }
  if (const auto* L = dynamic_cast<const TZnSuperTCPFTPListItem*>(AItem); L && AName == "ShortFileName")
    return L->ShortFileName;
  if (const auto* L = dynamic_cast<const TZnDistinctTCPIPFTPListItem*>(AItem); L && AName == "ListedAttributes")
    return L->ListedAttributes;
  if (const auto* L = dynamic_cast<const TZnAEPLFFTPListItem*>(AItem); L && AName == "UniqueIdentifier")
    return L->UniqueIdentifier;
  if (const auto* L = dynamic_cast<const TZnXecomMicroRTOSTPListItem*>(AItem)) {
    if (AName == "StartAddress") return std::to_string(L->StartAddress);
    if (AName == "EndAddress") return std::to_string(L->EndAddress);
  }
  return HostFieldOf(AItem, AName, LNone);
}

// Characters other than letters, digits, "-" and "." are written "_" in directory names.
std::string DirNameOf(const std::string& AIdent) {
  // The result names the folder of a parser's fixtures: "Windows NT" becomes "Windows_NT". The
  // cast to unsigned char below is needed because isalnum is undefined for negative char values.
  std::string LResult = AIdent;
  for (char& C : LResult)
    if (!std::isalnum(static_cast<unsigned char>(C)) && C != '-' && C != '.') C = '_';
  return LResult;
}

// Guards fixed-column listings against lost trailing blanks, for example from an editor that trims
// lines. Each range must end inside each non-blank line: with "57-64" a line of 60 characters
// fails and one of 64 passes. A fixture without "columns" is not checked.
void CheckColumns(const TFixture& AFix) {
  const std::string LColumns = AFix.Key("columns");
  if (LColumns.empty()) return;
  for (const std::string& LSpec : SplitBy(LColumns, ',')) {
    int LFrom = 0, LTo = 0;
    ASSERT_EQ(sscanf(LSpec.c_str(), " %d-%d", &LFrom, &LTo), 2) << AFix.RelPath << ": columns '" << LSpec << "'";
    for (const std::string& LLine : AFix.Listing) {
      if (LLine.empty()) continue;
      EXPECT_GE(static_cast<int>(LLine.size()), LTo)
          << AFix.RelPath << ": line '" << LLine << "' is too short for " << LSpec << " (trimmed fixture?)";
    }
  }
}

// Runs one fixture: first detection over all parsers, then the named parser, then the comparison
// entry by entry. An ASSERT that fails ends this fixture alone; the calling loop goes on with the
// next.
void RunFixture(const TFixture& AFix) {
  SCOPED_TRACE(AFix.RelPath);
  ASSERT_FALSE(AFix.Key("source").empty()) << "no source:";
  CheckColumns(AFix);
  // Must come before detection and parsing, since dates without a year or zone are read against
  // the pinned "now" and time zone. It stays in force until the function returns.
  TFixtureClock LClock(ParseStamp(AFix.Key("now", "2026-06-15 12:00:00")), AFix.Key("tz", "UTC"));
  TStringList LListing;
  for (const std::string& LLine : AFix.Listing) LListing.Add(LLine);
  // Only the exact word "false" turns details off.
  const bool LDetails = AFix.Key("details", "true") != "false";
  const std::string LSystem = AFix.Key("system");
  // "none" is the way to say that no parser may claim the listing; detection must then return an
  // empty string.
  const std::string LIdent = AFix.Key("ident");
  ASSERT_FALSE(LIdent.empty()) << "no ident:";

  // Cross-detection with the whole catalogue.
  EXPECT_EQ(CheckListing(LListing, LSystem, LDetails), LIdent == "none" ? std::string() : LIdent) << "detection";

  // Without a "parser" key the detected format also does the parsing. A separate key lets a
  // fixture be detected as one format, or as none, and still be read by another parser. When the
  // outcome is "none", the item section must be empty.
  const std::string LParser = AFix.Key("parser", LIdent);
  if (LParser == "none") {
    EXPECT_TRUE(AFix.Items.empty()) << "items without a parser";
    return;
  }
  // Checked before parsing so that a misspelt or unregistered name is reported as such.
  ASSERT_NE(FTPListParsers().FindParserByIdent(LParser), nullptr) << "no parser '" << LParser << "'";
  TZnFTPListItems LDir;
  // A line the parser cannot read whole never raises out of the listing.
  ASSERT_NO_THROW(ParseListing(LListing, LDir, LParser));
  // Entries are compared by position, so equal counts are required before Items is indexed.
  ASSERT_EQ(LDir.Count(), static_cast<int>(AFix.Items.size())) << "entries";
  for (int I = 0; I < LDir.Count(); ++I) {
    const TZnFTPListItem* LItem = LDir[I];
    const std::vector<std::string>& LWant = AFix.Items[static_cast<size_t>(I)];
    SCOPED_TRACE("entry " + std::to_string(I));
    // The order here is the column order of the item lines and must match LNames below; fields
    // from the seventh on are looked up by name.
    const std::string LGot[6] = {LItem->FileName(), LItem->LocalName(), TypeName(LItem->ItemType),
                                 std::to_string(LItem->Size), StampText(LItem->ModifiedDate), LItem->PermissionText};
    static const char* const LNames[6] = {"FileName", "LocalName", "ItemType", "Size", "ModifiedDate",
                                          "PermissionText"};
    // The loop follows the expected line, so a line that ends early leaves its remaining columns
    // unchecked, just as "?" does for a single one.
    for (size_t F = 0; F < LWant.size(); ++F) {
      if (LWant[F] == "?") continue;
      if (F < 6) {
        EXPECT_EQ(LGot[F], LWant[F]) << LNames[F];
      } else {
        // The split is at the first "=", so the value may contain more of them. "NumberOfLinks=3"
        // asks FieldOf for NumberOfLinks and expects "3".
        const size_t LEq = LWant[F].find('=');
        ASSERT_NE(LEq, std::string::npos) << "field '" << LWant[F] << "'";
        EXPECT_EQ(FieldOf(LItem, LWant[F].substr(0, LEq)), LWant[F].substr(LEq + 1)) << LWant[F].substr(0, LEq);
      }
    }
  }
}

}  // namespace

TEST(ZnFTPListParseFixtureTest, EveryFixtureParsesAndDetects) {
  const std::vector<TFixture> LFixtures = AllFixtures();
  // Without this an empty folder would let the test pass with nothing run.
  ASSERT_FALSE(LFixtures.empty());
  for (const TFixture& LFix : LFixtures) RunFixture(LFix);
}

// MANIFEST lines: "<source> = <fixture> <fixture> ...", source such as "unix edge 1" or
// "catalogue row 18 detect"; "#" starts a comment.
TEST(ZnFTPListParseFixtureTest, ManifestCoversFixturesAndRegisteredParsers) {
  // Checks both directions: each file named in MANIFEST must exist, and each fixture found on disk
  // must be named there under the same source as in its own header.
  std::ifstream LIn(ListingsDir() / "MANIFEST");
  ASSERT_TRUE(LIn) << "listings/MANIFEST missing";
  std::map<std::string, std::string> LSourceOf;  // fixture -> manifest source
  std::set<std::string> LSources;
  std::string LLine;
  while (std::getline(LIn, LLine)) {
    if (LLine.empty() || LLine[0] == '#') continue;
    const size_t LEq = LLine.find(" = ");
    ASSERT_NE(LEq, std::string::npos) << "MANIFEST line '" << LLine << "'";
    const std::string LSource = LLine.substr(0, LEq);
    LSources.insert(LSource);
    std::istringstream LNames(LLine.substr(LEq + 3));
    std::string LName;
    int LCount = 0;
    // Names are split at white space, so a fixture path cannot contain blanks.
    while (LNames >> LName) {
      ++LCount;
      EXPECT_TRUE(fs::is_regular_file(ListingsDir() / LName)) << LSource << ": no fixture " << LName;
      // A fixture listed under two sources keeps the later one, and its header is compared with
      // that.
      LSourceOf[LName] = LSource;
    }
    EXPECT_GT(LCount, 0) << LSource << " has no fixture";
  }
  for (const TFixture& LFix : AllFixtures()) {
    const auto LFound = LSourceOf.find(LFix.RelPath);
    if (LFound == LSourceOf.end()) {
      ADD_FAILURE() << LFix.RelPath << " is in no MANIFEST entry";
      continue;
    }
    EXPECT_EQ(LFix.Key("source"), LFound->second) << LFix.RelPath;
  }
  // Every registered parser has a detect and a near-miss fixture for its catalogue row.
  const auto& LRows = FTPListCatalogue();
  TStringList LIdents;
  EnumFTPListParsers(LIdents);
  for (int I = 0; I < LIdents.Count(); ++I) {
    // Finds the catalogue row by identifier. Rows are counted from 1 in MANIFEST, so index 0 is
    // "catalogue row 1"; a row inserted in the middle shifts the later numbers, and the sources in
    // MANIFEST and in the fixture headers must follow.
    size_t LRow = 0;
    while (LRow < LRows.size() && LIdents[I] != LRows[LRow].Ident) ++LRow;
    if (LRow == LRows.size()) continue;  // registered by a program, not the catalogue
    const std::string LPrefix = "catalogue row " + std::to_string(LRow + 1);
    // LSources is a set, so the count is 1 or 0 and tells only whether the source is present.
    EXPECT_EQ(LSources.count(LPrefix + " detect"), 1u) << LIdents[I] << ": no '" << LPrefix << " detect'";
    EXPECT_EQ(LSources.count(LPrefix + " near miss"), 1u) << LIdents[I] << ": no '" << LPrefix << " near miss'";
    EXPECT_TRUE(fs::is_directory(ListingsDir() / DirNameOf(LIdents[I]))) << LIdents[I] << ": no fixture folder";
  }
}
