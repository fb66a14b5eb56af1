/*
 * Recognises directory listings of IBM VM, VSE and AS/400 servers and turns their lines into list
 * entries. For each layout, CheckListing judges the first line of the listing alone, MakeNewItem
 * creates the matching entry class, and ParseLine fills that entry from its Data text. Several
 * ParseLine methods downcast the entry without a check, so an entry must come from MakeNewItem of
 * the same class and have Data set before it is parsed. Fields are cut either at fixed character
 * positions or at blanks, mostly as views into the line, so the line must outlive them. A missing
 * trailing column leaves its field at the default instead of failing the line.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseIBMHost.h>

#include <algorithm>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Character APos (1-based) of S, or NUL past its end.
std::string FirstLine(const TStrings& AListing) { return AListing.Count() > 0 ? AListing[0] : std::string(); }

// Whether AColumn occurs in AChars (a column such as "S" of "SDVIU").
bool ContainedIn(std::string_view AColumn, std::string_view AChars) {
  // The test for an empty column is needed because find reports an empty string at position 0,
  // which would count as a match.
  return !AColumn.empty() && AChars.find(AColumn) != std::string_view::npos;
}

// The text after the first blank-separated field, and that field.
std::string_view AfterFirstField(std::string_view ALine, std::string_view* VField = nullptr) {
  // Both the returned rest and VField are views into ALine. Callers therefore keep the line in a
  // named variable; passing the temporary result of FirstLine directly would leave them dangling.
  TZnFTPFieldCursor C(ALine);
  const std::string_view LField = C.Next();
  if (VField) *VField = LField;
  return C.Rest();
}

// ADate and ATime are zero-based column indexes. An index past the last column adds nothing, so a
// line that stops after its date yields the date alone, and one with neither yields 0.
TDateTime DateAndTime(const std::vector<std::string_view>& ACols, size_t ADate, size_t ATime) {
  TDateTime R = 0;
  if (ADate < ACols.size()) R = DateYYMMDD(std::string(ACols[ADate]));
  if (ATime < ACols.size()) R = R + TimeHHMMSS(std::string(ACols[ATime]));
  return R;
}

// The VSE "name date time number type" lines: exactly five columns, the type one of the
// letters of ATypes, the fourth column a number.
bool IsVSEFiveColumnLine(const std::string& ALine, std::string_view ATypes) {
  // The count is checked first, which makes the accesses to columns 3 and 4 valid. A name
  // containing a blank gives six columns and is refused.
  const std::vector<std::string_view> LCols = FTPColumns(ALine);
  return LCols.size() == 5 && ContainedIn(LCols[4], ATypes) && FTPAllDigits(LCols[3]);
}

}  // namespace

// The reader listing gives a record count but no byte size, and ParseLine leaves Size alone, so
// the entry must say that its size is unknown.
TZnVMVirtualReaderFTPListItem::TZnVMVirtualReaderFTPListItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {
  SizeKnown = false;
}

// ParseLine takes only name, date and time from a VTOC line. The number in the fourth column is
// not stored as a size, hence the size is marked unknown.
TZnVSEVTOCFTPListItem::TZnVSEVTOCFTPListItem(TCollection* ACollection) : TZnFTPListItem(ACollection) {
  SizeKnown = false;
}

// ---------------------------------------------------------------------------------------
// VM/CMS

TZnFTPListItem* TZnFTPLPVMCMS::MakeNewItem(TZnFTPListItems& AItemList) const {
  // Must stay the type that ParseLine casts to; changing one without the other breaks the
  // static_cast there.
  return new TZnVMCMSFTPListItem(&AItemList);
}

bool TZnFTPLPVMCMS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                 bool /*ADetails*/) const {
  // An empty listing gives an empty line, whose blank format field matches none of the record
  // formats, so it is refused here.
  const std::string LLine = FirstLine(AListing);
  const std::string_view LFormat = FTPTrimView(FTPChars(LLine, 19, 21));
  if (std::none_of(std::begin(VMRecordFormats), std::end(VMRecordFormats),
                   [&](const char* F) { return LFormat == F; }))
    return false;
  // Two separators at exact positions confirm the date. With the date starting at position 54,
  // "03/12/02" has slashes at 56 and 59, and "2002-03-12" has dashes at 58 and 61. The same dashed
  // date starting at 44 has them at 48 and 51.
  return (FTPCharAt(LLine, 56) == '/' && FTPCharAt(LLine, 59) == '/') ||
         (FTPCharAt(LLine, 58) == '-' && FTPCharAt(LLine, 61) == '-') ||
         (FTPCharAt(LLine, 48) == '-' && FTPCharAt(LLine, 51) == '-');
}

bool TZnFTPLPVMCMS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnVMCMSFTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  std::string LName(FTPTrimView(FTPChars(LData, 1, 8)));
  // The type field is nine characters wide and starts at 10 when position 9 is a blank separator,
  // otherwise at 9 itself. The fixed positions are what separates a full eight-character name from
  // a type that follows it directly.
  const std::string_view LType =
      FTPTrimView(FTPCharAt(LData, 9) == ' ' ? FTPChars(LData, 10, 18) : FTPChars(LData, 9, 17));
  // An entry without a type gets its bare name, with no trailing dot.
  if (!LType.empty()) {
    LName += '.';
    LName += LType;
  }
  LItem->SetFileName(LName);
  LItem->RecordFormat = std::string(FTPTrimView(FTPChars(LData, 19, 21)));
  if (LItem->RecordFormat == "DIR") {
    LItem->ItemType = ditDirectory;
    LItem->RecordLength = 0;
  } else {
    LItem->ItemType = ditFile;
    // Read and multiplied in 64 bits: a file of more than 2 GiB keeps its size.
    const int64_t LRecLen = FTPInt64Def(FTPTrimView(FTPChars(LData, 22, 30)), 0);
    // Only the first blank-separated field of positions 31 to 41 is the record count; whatever
    // else falls into that range is ignored.
    TZnFTPFieldCursor LRecords(FTPChars(LData, 31, 41));
    const int64_t LRecs = FTPInt64Def(LRecords.Next(), 0);
    const int64_t LBlocks = FTPInt64Def(FTPTrimView(FTPChars(LData, 42, 52)), 0);
    LItem->RecordLength = FTPSat32(LRecLen);
    LItem->NumberOfRecords = FTPSat32(LRecs);
    LItem->NumberOfBlocks = FTPSat32(LBlocks);
    // Uses the 64-bit values, not the 32-bit fields set just above, which are narrowed copies. For
    // fixed records of length 80 and 1000 records the size is 80000.
    LItem->Size = FTPMulSat(LRecLen, LRecs);
    // In format V the record length is a maximum, so length times records is only an upper bound.
    // The space occupied, in blocks of 4096 bytes, is a second bound and the smaller one wins: 80
    // x 1000 = 80000 with 5 blocks becomes 20480.
    if (LItem->RecordFormat == "V") LItem->Size = std::min(LItem->Size, FTPMulSat(LBlocks, 4096));
  }
  // Picks the start of the date by the same dashes at 48 and 51 that CheckListing accepts; the
  // other two layouts both begin at 54. From there the rest is split at blanks into date, time and
  // owner.
  const size_t LDateFrom = FTPCharAt(LData, 48) == '-' && FTPCharAt(LData, 51) == '-' ? 44 : 54;
  const std::vector<std::string_view> LCols = FTPColumns(FTPChars(LData, LDateFrom, LData.size()));
  if (!LCols.empty()) {
    const std::string LDate(LCols[0]);
    // Three leading digits mean that a four-digit year comes first, as in "2002-03-12". In
    // "03/12/02" the third character is a slash, so the month is read first.
    LItem->ModifiedDate = LDate.size() >= 3 && FTPAllDigits(std::string_view(LDate).substr(0, 3))
                              ? DateYYMMDD(LDate)
                              : DateMMDDYY(LDate);
    if (LCols.size() > 1) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LCols[1]));
    // A lone "-" in the owner column means that there is no owner, and FileOwner stays empty.
    if (LCols.size() > 2 && LCols[2] != "-") LItem->FileOwner = std::string(LCols[2]);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// VM byte file system

TZnFTPListItem* TZnFTPLPVMBFS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVMBFSFTPListItem(&AItemList);
}

bool TZnFTPLPVMBFS::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                 bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  // The emptiness test has to come first, since back() on an empty string is undefined. The
  // closing quote is a cheap filter before the line is split.
  if (LLine.empty() || LLine.back() != '\'') return false;
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  return LCols.size() > 4 && IsMMDDYY(std::string(LCols[0]), "/") && IsVMBFS(LLine);
}

bool TZnFTPLPVMBFS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::string_view LData = AItem->Data;
  // Everything before the first quote is split into columns and everything after it is the name.
  // Names with blanks thus stay whole and cannot shift the columns. Without a quote the whole line
  // is split and the name is empty.
  const size_t LQuote = LData.find('\'');
  const std::vector<std::string_view> LCols = FTPColumns(LData.substr(0, LQuote));
  std::string_view LName = LQuote == std::string_view::npos ? std::string_view() : LData.substr(LQuote + 1);
  // Removes just the closing quote; a quote inside the name is kept.
  if (!LName.empty() && LName.back() == '\'') LName.remove_suffix(1);
  AItem->SetFileName(std::string(LName));
  if (!LCols.empty()) AItem->ModifiedDate = DateMMDDYY(std::string(LCols[0]));
  if (LCols.size() > 1) AItem->ModifiedDate = AItem->ModifiedDate + TimeHHMMSS(std::string(LCols[1]));
  AItem->ItemType = LCols.size() > 2 && LCols[2] == "D" ? ditDirectory : ditFile;
  // The size is the fifth column. The fourth one is skipped.
  if (LCols.size() > 4) AItem->Size = FTPInt64Def(LCols[4], 0);
  return true;
}

// ---------------------------------------------------------------------------------------
// VM virtual reader

TZnFTPListItem* TZnFTPLVirtualReader::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVMVirtualReaderFTPListItem(&AItemList);
}

bool TZnFTPLVirtualReader::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                        bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  // The first column must be exactly four digits and the third exactly eight. The size test before
  // them guards the access to the third column.
  return LCols.size() > 2 && LCols[0].size() == 4 && FTPAllDigits(LCols[0]) && LCols[2].size() == 8 &&
         FTPAllDigits(LCols[2]);
}

bool TZnFTPLVirtualReader::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnVMVirtualReaderFTPListItem*>(AItem);
  const std::vector<std::string_view> LCols = FTPColumns(LItem->Data);
  // Name and type are the sixth and seventh columns and are joined with a dot, so "PROFILE" and
  // "EXEC" give "PROFILE.EXEC". A line with only six columns gives the name without a dot, and a
  // shorter one leaves the file name unset.
  if (LCols.size() > 5) {
    std::string LName(LCols[5]);
    if (LCols.size() > 6) {
      LName += '.';
      LName += LCols[6];
    }
    LItem->SetFileName(LName);
  }
  if (LCols.size() > 2) LItem->NumberOfRecords = FTPIntDef(LCols[2], 0);
  if (LCols.size() > 3) LItem->ModifiedDate = DateYYMMDD(std::string(LCols[3]));
  if (LCols.size() > 4) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(std::string(LCols[1]));
  return true;
}

// ---------------------------------------------------------------------------------------
// VSE root directory, VTOC, POWER queues, VSAM catalogue

TZnFTPListItem* TZnFTPLPVSERootDir::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSERootDirFTPListItem(&AItemList);
}

bool TZnFTPLPVSERootDir::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                      bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  // The item type may consist of several words, so all text after the name is compared as one
  // string rather than column by column.
  const std::string_view LRest = FTPTrimView(AfterFirstField(LLine));
  return std::any_of(std::begin(VSERootDirItemTypes), std::end(VSERootDirItemTypes),
                     [&](const char* T) { return LRest == T; });
}

bool TZnFTPLPVSERootDir::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  std::string_view LName;
  const std::string_view LRest = FTPTrimView(AfterFirstField(AItem->Data, &LName));
  AItem->SetFileName(std::string(LName));
  // Any type text other than "Entry Seq VSAM", including none at all, makes the entry a directory.
  AItem->ItemType = LRest == "Entry Seq VSAM" ? ditFile : ditDirectory;
  return true;
}

TZnFTPListItem* TZnFTPLPVSEVTOC::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSEVTOCFTPListItem(&AItemList);
}

bool TZnFTPLPVSEVTOC::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                   bool /*ADetails*/) const {
  // The VSAM catalogue has the same five-column shape. The two are told apart only by the type
  // letters, and the sets "SDVIU" and "EKR" share none, so no line fits both.
  return IsVSEFiveColumnLine(FirstLine(AListing), "SDVIU");
}

bool TZnFTPLPVSEVTOC::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::vector<std::string_view> LCols = FTPColumns(AItem->Data);
  if (!LCols.empty()) AItem->SetFileName(std::string(LCols[0]));
  AItem->ModifiedDate = DateAndTime(LCols, 1, 2);
  AItem->ItemType = ditFile;
  return true;
}

TZnFTPListItem* TZnFTPLPVSEPowerQueue::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSEPowerQueueFTPListItem(&AItemList);
}

bool TZnFTPLPVSEPowerQueue::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  // The seventh column is the optional owner. This count also makes the accesses to columns 0 to 5
  // below valid.
  if (LCols.size() != 6 && LCols.size() != 7) return false;
  // A queue entry name has three parts joined by exactly two dots.
  if (std::count(LCols[0].begin(), LCols[0].end(), '.') != 2) return false;
  for (size_t I = 1; I <= 4; ++I)
    if (!FTPAllDigits(LCols[I])) return false;
  // Only the first character of the sixth column is compared; it exists because columns are split
  // at blanks and are not empty.
  return std::find(std::begin(VSE_PowerQueue_Dispositions), std::end(VSE_PowerQueue_Dispositions), LCols[5][0]) !=
         std::end(VSE_PowerQueue_Dispositions);
}

bool TZnFTPLPVSEPowerQueue::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnVSEPowerQueueFTPListItem*>(AItem);
  const std::vector<std::string_view> LCols = FTPColumns(LItem->Data);
  if (!LCols.empty()) LItem->SetFileName(std::string(LCols[0]));
  if (LCols.size() > 1) {
    // The first number is kept twice: in full as Size, and narrowed to 32 bits as
    // FirstNumberColumn.
    LItem->Size = FTPInt64Def(LCols[1], 0);
    LItem->FirstNumberColumn = FTPSat32(LItem->Size);
  }
  if (LCols.size() > 4) LItem->FourthNumberColumn = FTPIntDef(LCols[4], 0);
  if (LCols.size() > 5) LItem->PQDisposition = DispositionCodeToTZnVSEPQDisposition(LCols[5][0]);
  if (LCols.size() > 6) LItem->FileOwner = std::string(LCols[6]);
  LItem->ItemType = ditFile;
  return true;
}

TZnFTPListItem* TZnFTPLPVSEVSAMCatalog::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSEVSAMCatalogFTPListItem(&AItemList);
}

bool TZnFTPLPVSEVSAMCatalog::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                          bool /*ADetails*/) const {
  return IsVSEFiveColumnLine(FirstLine(AListing), "EKR");
}

bool TZnFTPLPVSEVSAMCatalog::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::vector<std::string_view> LCols = FTPColumns(AItem->Data);
  if (!LCols.empty()) AItem->SetFileName(std::string(LCols[0]));
  AItem->ModifiedDate = DateAndTime(LCols, 1, 2);
  // Unlike in the VTOC listing, the fourth column is stored here as the size.
  if (LCols.size() > 3) AItem->Size = FTPInt64Def(LCols[3], 0);
  AItem->ItemType = ditFile;
  return true;
}

// ---------------------------------------------------------------------------------------
// VSE libraries and sub-libraries

TZnFTPListItem* TZnFTPLPVSELibrary::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSELibraryFTPListItem(&AItemList);
}

bool TZnFTPLPVSELibrary::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                      bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  std::string_view LRest = AfterFirstField(LLine);
  // For a rest that is empty or all blanks, find_first_not_of returns npos; min turns that into
  // the full length, so the view becomes empty instead of being cut out of range.
  LRest.remove_prefix(std::min(LRest.size(), LRest.find_first_not_of(' ')));
  const size_t LClose = LRest.find('>');
  // The tag itself contains a blank, so it is compared up to its ">" and not as a column.
  return LClose != std::string_view::npos && LRest.substr(0, LClose + 1) == "<Sub Library>";
}

bool TZnFTPLPVSELibrary::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnVSELibraryFTPListItem*>(AItem);
  std::string_view LName;
  std::string_view LRest = AfterFirstField(LItem->Data, &LName);
  LItem->SetFileName(std::string(LName));
  const size_t LClose = LRest.find('>');
  // Dropping the text through ">" makes the column numbers start after the tag. In "LIB <Sub
  // Library> 12 300" the 12 is column 0 and becomes Size, and 300 becomes NumberOfBlocks. Without
  // a ">" there are no columns, and only the name and the directory type are filled in.
  LRest = LClose == std::string_view::npos ? std::string_view() : LRest.substr(LClose + 1);
  const std::vector<std::string_view> LCols = FTPColumns(LRest);
  if (!LCols.empty()) LItem->Size = FTPInt64Def(LCols[0], 0);
  if (LCols.size() > 1) LItem->NumberOfBlocks = FTPIntDef(LCols[1], 0);
  LItem->ModifiedDate = DateAndTime(LCols, 2, 3);
  LItem->ItemType = ditDirectory;
  return true;
}

TZnFTPListItem* TZnFTPLPVSESubLibrary::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnVSESubLibraryFTPListItem(&AItemList);
}

bool TZnFTPLPVSESubLibrary::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                         bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  // Keeps the subtraction in the next step from wrapping around on a short line, and demands at
  // least one character before the two-character flag.
  if (LLine.size() < 3) return false;
  const std::string_view LFlag = std::string_view(LLine).substr(LLine.size() - 2);
  if (std::none_of(std::begin(VSESubLibraryFlags), std::end(VSESubLibraryFlags),
                   [&](const char* F) { return LFlag == F; }))
    return false;
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  return LCols.size() >= 5 && LCols[3].find('/') != std::string_view::npos &&
         LCols[4].find(':') != std::string_view::npos && (LCols.back()[0] == 'F' || LCols.back()[0] == 'S');
}

bool TZnFTPLPVSESubLibrary::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnVSESubLibraryFTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  if (LData.size() <= 1) return false;
  // The last character is the flag and is cut off before splitting, so that the column count below
  // reflects only the real fields.
  const std::vector<std::string_view> LCols = FTPColumns(LData.substr(0, LData.size() - 1));
  if (!LCols.empty()) LItem->SetFileName(std::string(LCols[0]));
  if (LCols.size() > 1) {
    LItem->Size = FTPInt64Def(LCols[1], 0);
    LItem->NumberOfRecords = static_cast<int32_t>(static_cast<uint32_t>(LItem->Size));
  }
  if (LCols.size() > 2) LItem->NumberOfBlocks = FTPIntDef(LCols[2], 0);
  LItem->CreationDate = DateAndTime(LCols, 3, 4);
  // A second date and time pair is the modification time. With seven columns it is taken from 5
  // and 6; with five columns there is just one pair, and 3 and 4 serve as both creation and
  // modification time.
  LItem->ModifiedDate = DateAndTime(LCols, LCols.size() < 6 ? 3 : 5, LCols.size() < 7 ? 4 : 6);
  LItem->ItemType = ditFile;
  return true;
}

// ---------------------------------------------------------------------------------------
// AS/400

TZnFTPListItem* TZnFTPLPAS400::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnAS400FTPListItem(&AItemList);
}

bool TZnFTPLPAS400::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                 bool /*ADetails*/) const {
  const std::string LLine = FirstLine(AListing);
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  // The fifth column must be the object type, which begins with "*" or is plainly "DIR".
  return LCols.size() > 4 && (LCols[4][0] == '*' || LCols[4] == "DIR");
}

bool TZnFTPLPAS400::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnAS400FTPListItem*>(AItem);
  // Size and date may be absent from a line, so both start as unknown and are marked known only
  // once their field has been read.
  LItem->SizeKnown = false;
  LItem->ModifiedKnown = false;
  const auto SkipBlanks = [](std::string& S) { S.erase(0, std::min(S.size(), S.find_first_not_of(' '))); };
  // A working copy that is consumed from the left, field by field; Data itself stays intact. The
  // order of the steps below is therefore the order of the fields in the line.
  std::string LBuf = LItem->Data;
  SkipBlanks(LBuf);
  LItem->FileOwner = Fetch(LBuf, " ");
  SkipBlanks(LBuf);
  // Size and date are optional and are recognised by a leading digit. If the next field starts
  // with another character, it is left for the object type.
  if (!LBuf.empty() && IsNumeric(LBuf[0])) {
    LItem->Size = FTPInt64Def(FetchLength(LBuf, 9), 0);
    LItem->SizeKnown = true;
    SkipBlanks(LBuf);
  }
  if (!LBuf.empty() && IsNumeric(LBuf[0])) {
    // Eight characters, or up to the next blank when the field is longer.
    const auto Stamp = [&LBuf]() {
      // "10/05/01" fits into eight characters. "10/05/2001" is first cut to "10/05/20", and as the
      // next character is not a blank, the remaining "01" is appended.
      std::string L = StrPart(LBuf, 8);
      if (!LBuf.empty() && LBuf[0] != ' ') L += Fetch(LBuf, " ");
      return Trim(L);
    };
    const std::string LDate = Stamp();
    if (!LDate.empty()) {
      LItem->ModifiedDate = AS400Date(LDate);
      LItem->ModifiedKnown = true;
    }
    SkipBlanks(LBuf);
    const std::string LTime = Stamp();
    // Adds the time to the date set just before; swapping the two steps would lose it, because the
    // date is assigned and not added.
    if (!LTime.empty()) LItem->ModifiedDate = LItem->ModifiedDate + TimeHHMMSS(LTime);
  }
  LBuf = Trim(LBuf);
  const std::string LType = FetchLength(LBuf, 11);
  // "*DIR" (a directory of the integrated file system) is a directory as "DIR" is.
  const std::string LUpperType = ZarnUpperCase(LType);
  // A "*FILE" object is treated as a directory. Only the first five characters are compared, so
  // text after "*FILE" in the type field does not matter.
  LItem->ItemType =
      LUpperType.substr(0, 5) == "*FILE" || LType == "DIR" || LUpperType == "*DIR" ? ditDirectory : ditFile;
  SkipBlanks(LBuf);
  // A line with a single field had it taken as the owner above. When nothing is left for the name,
  // that text is moved back: "QGPL" alone becomes the file name with an empty owner.
  if (LBuf.empty()) {
    LBuf = LItem->FileOwner;
    LItem->FileOwner.clear();
  }
  LItem->SetFileName(LBuf);
  // The file name keeps the whole path while the local name is reduced: "/home/ABC.TXT" gives
  // "abc.txt".
  LItem->SetLocalName(ZarnLowerCase(StripPath(LBuf)));
  return true;
}

}  // namespace Zarn
