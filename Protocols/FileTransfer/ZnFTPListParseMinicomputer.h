#pragma once
// Listings of minicomputer and fault-tolerant hosts: OpenVMS (versioned names, directory
// headers, sizes in 512-byte blocks, owners and access lists, continued lines and totals),
// TOPS-20 (generations and directory headers), Tandem NonStop Guardian (a fixed column
// header) and Stratus VOS (sections of files, directories and links).

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnVMSFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  std::string FileGroup;
  int32_t VersionNumber = 0;
  int32_t NumberOfBlocks = 0;
  int32_t BlockLength = 0;
  std::string SystemAccess;
  std::string OwnerAccess;
  std::string GroupAccess;
  std::string WorldAccess;
};

class TZnTOPS20FTPListItem : public TZnCreationDateFTPListItem {
public:
  using TZnCreationDateFTPListItem::TZnCreationDateFTPListItem;
};

class TZnTandemGuardianFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  int32_t FileCode = 0;
  std::string FileGroup;
  std::string SecurityString;
};

class TZnStratusVOSFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  std::string AccessCode;
  int32_t NumberOfBlocks = 0;
  std::string FileOrganization;
  std::string LinkTarget;
};

class TZnFTPLPVMS : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// APath is the sub-directory ("[.SUB]") of a recursive listing, or "".
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "VMS"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// A root header, then entries (joined with their continued lines), sub-directory headers
  /// and totals; the totals at the end make no entries.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
  /// Begins with a blank and holds no ";".
  bool IsContinuedLine(const std::string& ALine) const;
  /// A device and directory: ends with "]" and holds ":[".
  bool IsVMSHeader(const std::string& ALine) const;
  /// "Total of ... blocks ... files." or "Grand total of ...".
  bool IsVMSFooter(const std::string& ALine) const;
};

class TZnFTPLPTOPS20 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "TOPS20"; }
  /// Any listing when the system description begins with the word "TOPS20".
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPTandemGuardian : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Tandem NonStop Guardian"; }
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPStratusVOS : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// Parses by the entry's ItemType (the section it was listed in).
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Stratus VOS"; }
  /// True unless a line of the file or directory section fails its entry test (and so
  /// for a listing without lines).
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// Entries whose own checks fail are left out; a link line ending with "->" is joined
  /// with the lines that continue it.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;

  bool IsDirsHeader(const std::string& ALine) const;
  bool IsFilesHeader(const std::string& ALine) const;
  bool IsLinksHeader(const std::string& ALine) const;
  bool IsValidDirEntry(const std::string& ALine) const;
  bool IsValidFileEntry(const std::string& ALine) const;
  bool ParseDirEntry(TZnFTPListItem* AItem) const;
  bool ParseFileEntry(TZnFTPListItem* AItem) const;
  bool ParseLinkEntry(TZnFTPListItem* AItem) const;
};

}  // namespace Zarn
