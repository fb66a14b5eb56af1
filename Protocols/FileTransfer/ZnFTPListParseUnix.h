#pragma once
// Listings in the long layout of the Unix ls command (with optional inode and block-count
// columns, group-only and owner-less lines, devices, links and recursive banners), and the
// Unitree variant, which adds a store type and a file family before the size.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnUnixFTPListItem : public TZnUnixBaseFTPListItem {
public:
  using TZnUnixBaseFTPListItem::TZnUnixBaseFTPListItem;
  int32_t NumberOfBlocks = 0;
  int32_t InodeNumber = 0;
};

class TZnUnitreeFTPListItem : public TZnUnixFTPListItem {
public:
  using TZnUnixFTPListItem::TZnUnixFTPListItem;
  /// The store type is "AR" (archived).
  bool IsMigrated = false;
  std::string FileFamily;
};

class TZnFTPLPUnix : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// Fills the entry from its Data; APath is the sub-directory a banner named ("" if none).
  /// A date that cannot be encoded raises EConvertError.
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Unix"; }
  /// The first line that passes the Unix line test decides (total lines and banners before
  /// it are passed over); the Unix parser refuses a Unitree line there.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;

  /// The Unix line test (the name is spelled so).
  virtual bool InternelChkUnix(const std::string& AData) const;
  /// Column 4 is a Unitree store type, or the line is a Unitree banner.
  virtual bool IsUnitree(const std::string& AData) const;
  /// "/...(...)." : a Unitree directory banner.
  virtual bool IsUnitreeBanner(const std::string& AData) const;
};

class TZnFTPLPUnitree : public TZnFTPLPUnix {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  std::string GetIdent() const override { return "Unitree"; }
};

}  // namespace Zarn
