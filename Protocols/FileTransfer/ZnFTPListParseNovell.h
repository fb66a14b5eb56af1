#pragma once
// Listings of Novell NetWare servers and their relatives: NetWare and Hellsoft (rights in
// square brackets), and the Print Services for Unix product in its DOS-namespace form
// (NetWare rights, date with a comma, 12-hour time) and NFS-namespace form (Unix
// permissions with the same date and time style).

#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnNovellNetwareFTPListItem : public TZnNovellBaseFTPListItem {
public:
  using TZnNovellBaseFTPListItem::TZnNovellBaseFTPListItem;
};

class TZnHellSoftFTPListItem : public TZnNovellNetwareFTPListItem {
public:
  using TZnNovellNetwareFTPListItem::TZnNovellNetwareFTPListItem;
};

class TZnNovellPSU_DOSFTPListItem : public TZnNovellBaseFTPListItem {
public:
  using TZnNovellBaseFTPListItem::TZnNovellBaseFTPListItem;
};

class TZnNovellPSU_NFSFTPListItem : public TZnUnixBaseFTPListItem {
public:
  using TZnUnixBaseFTPListItem::TZnUnixBaseFTPListItem;
};

/// Rights of eight characters in square brackets.
class TZnFTPLPNovellNetware : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Novell Netware"; }
  /// The line test of the first line, or of the second when the first is a total line.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// A leading total line is skipped; every other line, empty or not, is an entry.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;

protected:
  virtual bool IsEntryLine(const std::string& ALine) const;
};

/// Rights of seven characters.
class TZnFTPLPHellSoft : public TZnFTPLPNovellNetware {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  std::string GetIdent() const override { return "Hellsoft"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;

protected:
  bool IsEntryLine(const std::string& ALine) const override;
};

class TZnFTPLPNetwarePSUDos : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Novell Netware Print Services for Unix:  DOS Namespace"; }
  /// True for no lines.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPNetwarePSUNFS : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Novell Netware Print Services for Unix:  NFS Namespace"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

}  // namespace Zarn
