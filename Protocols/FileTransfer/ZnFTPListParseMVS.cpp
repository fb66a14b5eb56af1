/*
 * Recognises and parses the listings of MVS hosts in four shapes: data sets, members of a
 * partitioned data set, and two job-queue formats. A check on column titles or on the first line
 * decides whether a listing belongs to a parser. Afterwards MakeNewItem supplies an item of the
 * parser's own type, the raw line goes into its Data, and ParseLine fills the other fields from
 * there. The two data-set parsers inherit their walk over the lines, while the job-queue parsers
 * do it themselves in ParseListing. The parsers keep no state between calls, so what is learnt
 * about a line lives in its item.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseMVS.h>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseFields.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// A text shorter than the prefix gives a shorter substr, which compares unequal instead of
// throwing.
bool StartsWith(std::string_view S, std::string_view APrefix) { return S.substr(0, APrefix.size()) == APrefix; }

// 1-based position of the first APattern in S, 0 when absent.
size_t PosOf(const std::string& S, const char* APattern) {
  const size_t L = S.find(APattern);
  return L == std::string::npos ? 0 : L + 1;
}

const char* const JESNoJobs = "No jobs found on JES queue";
// Compared with a whole line, so the runs of blanks are part of the match. The fixed character
// positions in ParseLine of the same parser follow this layout.
const char* const JESIntF2Header = "JOBNAME  JOBID    OWNER    STATUS CLASS";

}  // namespace

TZnJESJobStatus ZnJESStatusOf(const std::string& AText) {
  // The table has no word for ZnJESNotApplicable, which is 0, so an index lies one below its enum
  // value: index 2 gives 3, ZnJESRunning. The table and the enum must keep the same order.
  for (int I = 0; I < 4; ++I)
    if (AText == MVS_JES_Status[I]) return static_cast<TZnJESJobStatus>(I + 1);
  return ZnJESNotApplicable;
}

TZnMVSFTPListItem::TZnMVSFTPListItem(TCollection* ACollection) : TZnRecFTPListItem(ACollection) {
  SizeKnown = false;
}

TZnMVSJESIntF2FTPListItem::TZnMVSJESIntF2FTPListItem(TCollection* ACollection)
    : TZnOwnerFTPListItem(ACollection), FDetails(std::make_unique<TStringList>()) {}

void TZnMVSJESIntF2FTPListItem::SetDetails(const TStrings& AValue) {
  // The item owns its list and copies the lines into it, so earlier details are replaced and not
  // added to.
  FDetails->Clear();
  for (int I = 0; I < AValue.Count(); ++I) FDetails->Add(AValue[I]);
}

// ---------------------------------------------------------------------------------------
// Data sets

TZnFTPListItem* TZnFTPLPMVS::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMVSFTPListItem(&AItemList);
}

bool TZnFTPLPMVS::IsHeader(const std::string& ALine) const {
  const size_t LVolume = PosOf(ALine, "Volume");
  if (LVolume == 0) return false;
  const size_t LDsname = PosOf(ALine, "Dsname");
  size_t LReferred = PosOf(ALine, "Referred");
  if (LReferred == 0) LReferred = PosOf(ALine, "Date");
  // A missing title has position 0 and so cannot fail the test, which makes the titles other than
  // "Volume" and "Dsname" optional. A missing "Dsname" is itself 0 and fails at once against
  // "Volume".
  for (size_t LOther : {LVolume, PosOf(ALine, "Unit"), LReferred, PosOf(ALine, "Ext"), PosOf(ALine, "Used"),
                        PosOf(ALine, "Lrecl"), PosOf(ALine, "BlkSz"), PosOf(ALine, "Dsorg")})
    if (LDsname <= LOther) return false;
  return true;
}

bool TZnFTPLPMVS::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMVSFTPListItem*>(AItem);
  const std::string& LData = LItem->Data;
  LItem->IsMigrated = StartsWith(LData, "Migrated") || StartsWith(LData, "MIGRAT");
  const bool LPseudo = StartsWith(LData, "Pseudo Directory");
  if (LPseudo) LItem->ItemType = ditDirectory;
  // These three kinds of line carry no attribute columns. Splitting them would put words of the
  // message into the volume and unit fields, so just the name is taken from them below.
  if (!LItem->IsMigrated && !LPseudo && !StartsWith(LData, "Error")) {
    const std::vector<std::string_view> LCols = FTPColumns(LData);
    const auto Col = [&LCols](size_t I) { return I < LCols.size() ? LCols[I] : std::string_view(); };
    if (LCols.size() > 0) LItem->VolumeSerial = std::string(Col(0));
    if (LCols.size() > 1) LItem->UnitType = std::string(Col(1));
    // A third column that does not begin with a digit holds no date, and ModifiedKnown then stays
    // as it was.
    if (LCols.size() > 2 && IsNumeric(Col(2)[0])) {
      LItem->ModifiedDate = MVSDate(std::string(Col(2)));
      LItem->ModifiedKnown = true;
    }
    if (LCols.size() > 3) LItem->NumberOfExtents = FTPIntDef(Col(3), 0);
    if (LCols.size() > 4) LItem->NumberOfTracks = FTPIntDef(Col(4), 0);
    if (LCols.size() > 5) LItem->RecordFormat = std::string(Col(5));
    if (LCols.size() > 6) LItem->RecordLength = FTPIntDef(Col(6), 0);
    if (LCols.size() > 7) LItem->BlockLength = FTPIntDef(Col(7), 0);
    if (LCols.size() > 8) {
      LItem->DataSetOrganization = std::string(Col(8));
      // The match is exact: "PO" makes a directory whose members can be listed, and another
      // organization makes a file.
      LItem->ItemType = LItem->DataSetOrganization == "PO" ? ditDirectory : ditFile;
    }
  }
  std::string LName;
  const size_t LFirstQuote = LData.find('\'');
  // The second condition makes sure that the closing quote is not also the first one. For "X
  // 'A.B'" the size is 7 and the first quote is at 2, so 7 - 2 - 2 = 3 characters are taken from
  // index 3, giving "A.B".
  if (!LData.empty() && LData.back() == '\'' && LFirstQuote + 1 < LData.size()) {
    LName = LData.substr(LFirstQuote + 1, LData.size() - LFirstQuote - 2);
  } else {
    // An unquoted name is the text after the last blank, so "Migrated A.B" gives "A.B".
    const size_t LBlank = LData.rfind(' ');
    LName = LBlank == std::string::npos ? LData : LData.substr(LBlank + 1);
  }
  LItem->SetFileName(LName);
  return true;
}

// ---------------------------------------------------------------------------------------
// Partitioned data sets

bool TZnFTPLPMVSPartitionedDataSet::IsHeader(const std::string& ALine) const {
  const size_t LName = PosOf(ALine, "Name");
  // A line without "Size" fails too, because its position is then 0.
  return LName > 0 && LName < PosOf(ALine, "Size");
}

bool TZnFTPLPMVSPartitionedDataSet::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  const std::vector<std::string_view> LCols = FTPColumns(AItem->Data);
  if (LCols.empty()) return true;
  AItem->SetFileName(std::string(LCols[0]));
  // Members without statistics have no date in the fourth column, hence the tests for a digit and
  // a slash. In "M1 01.03 2002/09/12 2002/10/11 09:37 11 11 0 USR" the fourth column is the date
  // of change and the fifth its time; the earlier date is skipped.
  if (LCols.size() > 7 && IsNumeric(LCols[3][0]) && LCols[3].find('/') != std::string_view::npos) {
    AItem->ModifiedDate = MVSDate(std::string(LCols[3]));
    AItem->ModifiedDate = AItem->ModifiedDate + TimeHHMMSS(std::string(LCols[4]));
    AItem->ModifiedKnown = true;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Job entry subsystem, plain listing

TZnFTPListItem* TZnFTPLPMVSJESInterface1::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMVSJESFTPListItem(&AItemList);
}

bool TZnFTPLPMVSJESInterface1::IsMVS_JESNoJobsMsg(const std::string& ALine) const { return ALine == JESNoJobs; }

bool TZnFTPLPMVSJESInterface1::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                            bool /*ADetails*/) const {
  if (AListing.Count() == 0) return false;
  const std::string LLine = AListing[0];
  const std::vector<std::string_view> LCols = FTPColumns(LLine);
  // The first line alone decides. "USR1 JOB1 OUTPUT 3" passes, since the third word is a status
  // and the fourth a number; a fourth word that is neither a number nor begins with a dash fails.
  if (LCols.size() >= 3 && ZnJESStatusOf(std::string(LCols[2])) != ZnJESNotApplicable &&
      (LCols.size() == 3 || FTPIsNumber(LCols[3]) || LCols[3][0] == '-'))
    return true;
  return IsMVS_JESNoJobsMsg(LLine);
}

bool TZnFTPLPMVSJESInterface1::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  if (AListing.Count() == 0) return false;
  // This must come before the loop, which would turn the message into a job.
  if (IsMVS_JESNoJobsMsg(AListing[0])) return true;
  for (int I = 0; I < AListing.Count(); ++I) {
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    LItem->Data = AListing[I];
    ParseEntry(LItem, "");
  }
  return true;
}

bool TZnFTPLPMVSJESInterface1::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMVSJESFTPListItem*>(AItem);
  TZnFTPFieldCursor C(LItem->Data);
  // Each Next moves the cursor on, so these statements must stay in column order: job name,
  // identifier, status, spool count.
  LItem->FileOwner = std::string(C.Next());
  LItem->SetFileName(std::string(C.Next()));
  LItem->JESJobStatus = ZnJESStatusOf(std::string(C.Next()));
  LItem->SpoolFileCount = FTPIntDef(C.Next(), 0);
  return true;
}

// ---------------------------------------------------------------------------------------
// Job entry subsystem with column titles

TZnFTPListItem* TZnFTPLPMVSJESInterface2::MakeNewItem(TZnFTPListItems& AItemList) const {
  return new TZnMVSJESIntF2FTPListItem(&AItemList);
}

bool TZnFTPLPMVSJESInterface2::IsMVS_JESIntF2Header(const std::string& ALine) const {
  return ALine == JESIntF2Header;
}

bool TZnFTPLPMVSJESInterface2::CheckListing(const TStrings& AListing, const std::string& /*ASysDescript*/,
                                            bool /*ADetails*/) const {
  return AListing.Count() > 0 && IsMVS_JESIntF2Header(AListing[0]);
}

bool TZnFTPLPMVSJESInterface2::ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const {
  if (AListing.Count() == 0) return false;
  int I = IsMVS_JESIntF2Header(AListing[0]) ? 1 : 0;
  for (; I < AListing.Count(); ++I) {
    const std::string LLine = AListing[I];
    if (LLine == "--------") {
      ++I;
      break;
    }
    TZnFTPListItem* LItem = MakeNewItem(ADir);
    LItem->Data = LLine;
    // The result is ignored on purpose of keeping the job: an item without a spool count stays in
    // ADir with the fields read so far.
    ParseEntry(LItem, "");
  }
  if (ADir.Count() == 0) return true;
  // ADir is not emptied here, so its last item may be of another type; the cast then gives null
  // and the details are dropped.
  auto* LLast = dynamic_cast<TZnMVSJESIntF2FTPListItem*>(ADir[ADir.Count() - 1]);
  if (LLast == nullptr) return true;
  for (; I < AListing.Count(); ++I) LLast->Details().Add(AListing[I]);
  return true;
}

bool TZnFTPLPMVSJESInterface2::ParseLine(TZnFTPListItem* AItem, const std::string& /*APath*/) const {
  auto* LItem = static_cast<TZnMVSJESIntF2FTPListItem*>(AItem);
  const std::string_view LData = LItem->Data;
  // Positions count from 1 and match the titles: JOBID starts at 10, OWNER at 19, STATUS at 28 and
  // CLASS at 35. Cutting by position keeps the fields apart even when one of them is blank.
  LItem->SetFileName(std::string(FTPTrimView(FTPChars(LData, 10, 17))));
  LItem->FileOwner = std::string(FTPTrimView(FTPChars(LData, 19, 25)));
  if (IsLineStr(LItem->FileOwner)) LItem->FileOwner.clear();
  LItem->JESJobStatus = ZnJESStatusOf(std::string(FTPTrimView(FTPChars(LData, 28, 34))));
  const std::string_view LRest = FTPTrimView(FTPChars(LData, 35, LData.size()));
  const size_t LSpool = LRest.find(" spool");
  if (LSpool == std::string_view::npos) return false;
  // The count is the last word before " spool": "A        3 spool files" leaves "A        3", and
  // the text after its last blank is "3".
  const std::string_view LBefore = LRest.substr(0, LSpool);
  const size_t LBlank = LBefore.rfind(' ');
  LItem->SpoolFileCount = FTPIntDef(LBlank == std::string_view::npos ? LBefore : LBefore.substr(LBlank + 1), 0);
  return true;
}

}  // namespace Zarn
