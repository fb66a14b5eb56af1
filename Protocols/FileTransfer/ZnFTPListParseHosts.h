#pragma once
// Listings of further host and small systems: HP MPE/iX (the LISTF form and the POSIX form),
// Unisys ClearPath, MUSIC/SP, TSX+ (several entries per line), Microware OS-9 and the Bull
// GCOS7 and GCOS8 systems (fixed columns).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnMPiXFTPListItem : public TZnRecFTPListItem {
public:
  explicit TZnMPiXFTPListItem(TCollection* ACollection);
  int32_t RecordLimit = 0;
};

class TZnUnisysClearPathFTPListItem : public TZnCreationDateFTPListItem {
public:
  using TZnCreationDateFTPListItem::TZnCreationDateFTPListItem;
  std::string FileKindName;
};

class TZnMusicFTPListItem : public TZnRecFTPListItem {
public:
  using TZnRecFTPListItem::TZnRecFTPListItem;
  std::string FileOwner;
};

class TZnTSXPlusFTPListItem : public TZnMinimalFTPListItem {
public:
  using TZnMinimalFTPListItem::TZnMinimalFTPListItem;
  int32_t NumberOfBlocks = 0;
};

class TZnMicrowareOS9FTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  std::string AttributeFlags;
  std::string PublicAccess;
  std::string OwnerAccess;
  int32_t FirstSector = 0;
};

class TZnFTPLPGOS8ListItem : public TZnUnixPermFTPListItem {
public:
  using TZnUnixPermFTPListItem::TZnUnixPermFTPListItem;
};

/// The two MPE/iX forms share their entry class and the second column header.
class TZnFTPLPMPiXBase : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// "SIZE" "TYP" "EOF" "LIMIT" (with eight columns "R/B" "SECTORS" "#X" "MX" too), or the
  /// message that no file matched ("x@ not found").
  bool IsSecondHeader(const std::vector<std::string_view>& ACols) const;
};

class TZnFTPLPMPiX : public TZnFTPLPMPiXBase {
public:
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MPE/iX:  LISTF"; }
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPMPiXWithPOSIX : public TZnFTPLPMPiXBase {
public:
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MPE/iX:  With POSIX"; }
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPUnisysClearPath : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// False (and the entry left out of the listing) without a size, creation date and time.
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Unisys Clearpath"; }
  bool IsHeader(const std::string& ALine) const override;
  bool IsFooter(const std::string& ALine) const override;
  /// Entries joined with the lines that continue them; the result is that of the last one.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
  bool IsContinuedLine(const std::string& ALine) const;
};

class TZnFTPLPMusic : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MUSIC/SP"; }
  bool IsHeader(const std::string& ALine) const override;
};

/// Several entries may share one line; each keeps the whole line as its Data. At most 64
/// entries are taken from a line (what is left is the last one's name).
class TZnFTPLPTSXPlus : public TZnFTPListBaseHeader {
public:
  static constexpr int MaxEntriesPerLine = 64;

  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "TSX+"; }
  /// Some line is the footer "Directory [dev] / n Files / m Blocks".
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  bool IsFooter(const std::string& ALine) const override;
};

class TZnFTPLPMicrowareOS9 : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "MicroWare OS-9"; }
  bool IsHeader(const std::string& ALine) const override;
};

class TZnFTPLPGOS7 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Bull GCOS7"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPGOS8 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Bull GCOS8"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

}  // namespace Zarn
