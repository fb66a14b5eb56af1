/*
 * Declares the listing parsers together with the item classes that their MakeNewItem methods
 * create. Parser and item class must stay matched, because ParseLine receives a base-class pointer
 * and may cast it down without a check. The parsers hold no fields of their own, so what a parse
 * finds is kept in the item.
 */
#pragma once
// Listings of file-exchange servers: the three forms of the CONNECT:Enterprise server for
// Unix (plain batches, bracketed batch names, and the root form that lists mailboxes) and
// Connect:Express for OS/390.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnSterCommEntUxFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  /// Ten flag characters and a three-character protocol code.
  std::string StatusFlags;
  // Second field of the line. StatusFlags takes the whole first field, whose last three characters
  // are a protocol code as well.
  std::string ProtocolCode;
};

// Adds no fields: CheckListing tests the flags and codes of the bracketed form, but ParseLine does
// not keep them.
class TZnSterCommEntUxNSFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
};

class TZnSterCommEntUxRootFTPListItem : public TZnMinimalFTPListItem {
public:
  using TZnMinimalFTPListItem::TZnMinimalFTPListItem;
};

class TZnSterCommExpOS390FTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  // Left empty when the listing shows "-" in this column.
  std::string RecordFormat;
  // Stays 0 when the column is absent or is not a number, as does BlockLength.
  int32_t RecordLength = 0;
  int32_t BlockLength = 0;
};

class TZnFTPLPSterComEntBase : public TZnFTPListBaseHeader {
public:
  /// "Total number of ... batch(es) listed: n" in any case.
  bool IsFooter(const std::string& ALine) const override;
};

class TZnFTPLPSterCommEntUx : public TZnFTPLPSterComEntBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "CONNECT:Enterprise for UNIX"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPSterCommEntUxNS : public TZnFTPLPSterComEntBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  // The "$$" sets this ident apart from that of the plain form.
  std::string GetIdent() const override { return "CONNECT:Enterprise for UNIX$$"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// S without one leading "+".
  static std::string StripPlus(const std::string& S);
};

// The closing line of this form counts mailboxes instead of batches, so IsFooter replaces the
// inherited test.
class TZnFTPLPSterCommEntUxRoot : public TZnFTPLPSterComEntBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "CONNECT:Enterprise for UNIX ROOT"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// "Total number of Mailboxes = n".
  bool IsFooter(const std::string& ALine) const override;
};

// Stands outside TZnFTPLPSterComEntBase: it declares no footer test, and its CheckListing looks
// for no footer.
class TZnFTPLPSterCommExpOS390 : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Connect:Express for OS/390"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

}  // namespace Zarn
