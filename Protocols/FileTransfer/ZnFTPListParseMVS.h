#pragma once
// Listings of IBM MVS hosts (OS/390, z/OS): the data-set catalogue with its column header,
// the member list of a partitioned data set, and the two job-queue listings of the job
// entry subsystem (the plain one and the one with column titles and job details).

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

enum TZnJESJobStatus { ZnJESNotApplicable, ZnJESReceived, ZnJESHold, ZnJESRunning, ZnJESOuptutAvailable };

/// A data set; its size is never listed.
class TZnMVSFTPListItem : public TZnRecFTPListItem {
public:
  explicit TZnMVSFTPListItem(TCollection* ACollection);
  bool IsMigrated = false;
  std::string VolumeSerial;
  std::string UnitType;
  int32_t NumberOfExtents = 0;
  int32_t NumberOfTracks = 0;
  int32_t BlockLength = 0;
  std::string DataSetOrganization;
};

/// A job: its identifier is the name, the job name the owner.
class TZnMVSJESFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  TZnJESJobStatus JESJobStatus = ZnJESNotApplicable;
  int32_t SpoolFileCount = 0;
};

class TZnMVSJESIntF2FTPListItem : public TZnOwnerFTPListItem {
public:
  explicit TZnMVSJESIntF2FTPListItem(TCollection* ACollection);
  TZnJESJobStatus JESJobStatus = ZnJESNotApplicable;
  int32_t SpoolFileCount = 0;
  /// The lines listed after the job table.
  TStrings& Details() { return *FDetails; }
  const TStrings& Details() const { return *FDetails; }
  void SetDetails(const TStrings& AValue);

private:
  std::unique_ptr<TStringList> FDetails;
};

/// The job status of a status word ("INPUT", "HELD", "ACTIVE", "OUTPUT"; exact case).
TZnJESJobStatus ZnJESStatusOf(const std::string& AText);

class TZnFTPLPMVS : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MVS"; }
  /// "Volume" occurs and "Dsname" comes after it and after every other column title.
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPMVSPartitionedDataSet : public TZnFTPListBaseHeader {
public:
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MVS:  Partitioned Data Set"; }
  /// "Name" occurs before "Size".
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPMVSJESInterface1 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MVS:  JES Queue Interface 1"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// Every line, empty ones too, is a job; the no-jobs message gives none.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
  virtual bool IsMVS_JESNoJobsMsg(const std::string& ALine) const;
};

class TZnFTPLPMVSJESInterface2 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// False when the line has no spool-file count (what was read before stays).
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MVS:  JES Queue Interface 2"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// Jobs up to the line "--------"; the lines after it are the last job's Details.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
  bool IsMVS_JESIntF2Header(const std::string& ALine) const;
};

}  // namespace Zarn
