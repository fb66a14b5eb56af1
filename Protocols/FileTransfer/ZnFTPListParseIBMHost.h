/*
 * Declares, for each listing layout, an entry class holding what a line can supply and a parser
 * class that recognises the layout and fills such entries. The parsers declare no data members,
 * and their methods are const, so what is learnt from a line lives in the entry alone. MakeNewItem
 * and ParseLine of a parser belong together, because ParseLine may cast the entry to the type that
 * MakeNewItem created. The implementations ignore the system description, the details flag and the
 * path argument.
 */
#pragma once
// Listings of the other IBM host systems: VM (the CMS minidisk listing, the byte file
// system and the virtual reader), VSE (root directory, volume table of contents, POWER
// queues, VSAM catalogue, libraries and sub-libraries) and the AS/400.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

/// The record formats a CMS listing names.
inline constexpr const char* VMRecordFormats[3] = {"F", "V", "DIR"};
/// The flags that end a VSE sub-library line.
inline constexpr const char* VSESubLibraryFlags[2] = {" F", " S"};

// Record length, record count and format come from the base class; for directories the length is
// set to 0 and the counts are left alone.
class TZnVMCMSFTPListItem : public TZnRecFTPListItem {
public:
  using TZnRecFTPListItem::TZnRecFTPListItem;
  // Also used to limit the size of files in format V, at 4096 bytes per block.
  int32_t NumberOfBlocks = 0;
  // Third field after the start of the date; empty when the line has none or shows "-".
  std::string FileOwner;
};

class TZnVMBFSFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

// An entry with a record count in place of a byte size; the constructor marks the size as unknown.
class TZnVMVirtualReaderFTPListItem : public TZnFTPListItem {
public:
  explicit TZnVMVirtualReaderFTPListItem(TCollection* ACollection);
  // Taken from the third column, the eight-digit one that CheckListing looks for.
  int32_t NumberOfRecords = 0;
};

// Only a name and an item type can be read from a root directory line, so the minimal base is
// enough.
class TZnVSERootDirFTPListItem : public TZnMinimalFTPListItem {
public:
  using TZnMinimalFTPListItem::TZnMinimalFTPListItem;
};

class TZnVSEVTOCFTPListItem : public TZnFTPListItem {
public:
  // Marks the size as unknown, as the parser does not derive one from the line.
  explicit TZnVSEVTOCFTPListItem(TCollection* ACollection);
};

class TZnVSEPowerQueueFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  // This default remains when the line has no sixth column; otherwise the first character of that
  // column decides.
  TZnVSEPQDisposition PQDisposition = ZnPQAppendable;
  // The second column of the line, a 32-bit copy of what Size holds.
  int32_t FirstNumberColumn = 0;
  // The fifth column of the line, which is the fourth number since the name comes first.
  int32_t FourthNumberColumn = 0;
};

class TZnVSEVSAMCatalogFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnVSELibraryFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  // The second number after the "<Sub Library>" tag, or the third column of a sub-library line.
  int32_t NumberOfBlocks = 0;
};

// Extends the library entry, so NumberOfBlocks is shared by both levels.
class TZnVSESubLibraryFTPListItem : public TZnVSELibraryFTPListItem {
public:
  using TZnVSELibraryFTPListItem::TZnVSELibraryFTPListItem;
  int32_t NumberOfRecords = 0;
  // The first date and time pair. ModifiedDate equals it when the line carries no second pair.
  TDateTime CreationDate = 0;
};

// Adds no fields. Whether size and date are known is decided line by line, since AS/400 lines may
// leave them out.
class TZnAS400FTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
};

/// A VM minidisk listed by CMS: name, type and record format in fixed columns.
class TZnFTPLPVMCMS : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VM/CMS"; }
  // Needs a known record format at positions 19 to 21 and date separators at one of three pairs of
  // positions.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

/// The VM byte file system: date, time, type, size, then the name in quotes.
class TZnFTPLPVMBFS : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VM/BFS"; }
  // Needs a date with slashes in front and a closing quote at the end of the first line.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

/// The VM virtual reader (spool files).
class TZnFTPLVirtualReader : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VM Virtual Reader"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Lines made of a name and a descriptive type such as "Entry Seq VSAM"; that type is a file, the
// others are directories.
class TZnFTPLPVSERootDir : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  Root Directory"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Five columns: name, date, time, a number and a type from "SDVIU". The number serves recognition
// only.
class TZnFTPLPVSEVTOC : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  VTOC"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Lines of six or seven columns: a name with two dots, four numbers, a disposition code and
// possibly an owner.
class TZnFTPLPVSEPowerQueue : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  PowerQueue"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Same shape as the VTOC lines, but with a type from "EKR" and the number stored as the size.
class TZnFTPLPVSEVSAMCatalog : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  VSAM Catalog"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Lines whose name is followed by "<Sub Library>"; each entry becomes a directory.
class TZnFTPLPVSELibrary : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  Library"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

// Members of a sub-library, in lines that end with one of VSESubLibraryFlags; each entry becomes a
// file.
class TZnFTPLPVSESubLibrary : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// False for a line of one character or less.
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VSE:  Sublibrary"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

/// AS/400 (IBM i): owner, size, date, time, object type, path. LocalName is the path's last
/// part in lower case.
class TZnFTPLPAS400 : public TZnFTPLineOwnedList {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "AS400"; }
  // Looks only at the fifth column of the first line, so a listing whose first line lacks size or
  // date is normally not recognised, although ParseLine could read such a line.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

}  // namespace Zarn
