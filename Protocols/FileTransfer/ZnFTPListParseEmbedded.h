#pragma once
// Listings of small and embedded servers (Wind River VxWorks, KA9Q with several entries per
// line, the Xecom micro RTOS), of servers known by their system description that list bare
// names (Cisco IOS, NCSA Telnet for the Macintosh), and the Easily Parsed LIST Format (facts
// before a TAB, then the name).

#include <cstdint>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnVxWorksFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnKA9QFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnXecomMicroRTOSTPListItem : public TZnFTPListItem {
public:
  explicit TZnXecomMicroRTOSTPListItem(TCollection* ACollection);
  int32_t StartAddress = 0;
  int32_t EndAddress = 0;
};

class TZnCiscoIOSFTPListItem : public TZnMinimalFTPListItem {
public:
  using TZnMinimalFTPListItem::TZnMinimalFTPListItem;
};

class TZnNCSAforMACOSFTPListItem : public TZnMinimalFTPListItem {
public:
  using TZnMinimalFTPListItem::TZnMinimalFTPListItem;
};

class TZnAEPLFFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  std::string UniqueIdentifier;
};

class TZnFTPLPVxWorks : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Wind River VxWorks"; }
  /// The columns "size" "date" "time" "name".
  bool IsHeader(const std::string& ALine) const override;
  /// A line that begins with "value".
  bool IsFooter(const std::string& ALine) const override;
};

/// Several entries may share one line; the second and later become entries of the base
/// class. At most 64 entries are taken from a line (what is left is the last one's name).
class TZnFTPLPKA9Q : public TZnFTPListBaseHeader {
public:
  static constexpr int MaxEntriesPerLine = 64;

  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "KA9Q"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  bool IsHeader(const std::string& ALine) const override;
  bool IsFooter(const std::string& ALine) const override;
};

class TZnFTPLPXecomMicroRTOS : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Xercom Micro RTOS"; }
  bool IsHeader(const std::string& ALine) const override;
  bool IsFooter(const std::string& ALine) const override;
};

/// Known by the system description "Cisco IOS ..."; every line is a bare name.
class TZnFTPLPCiscoIOS : public TZnFTPLPNList {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  std::string GetIdent() const override { return "Cisco IOS"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

/// Known by the system description "MAC NCSA" or " MAC-OS TCP/Connect..."; a name ending
/// with "/" or "\" is a directory.
class TZnFTPLPNCSAforMACOS : public TZnFTPLPNList {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "NCSA for MACOS"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPEPLF : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// A time stamp outside the years 1 to 9999 raises EConvertError.
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "EPLF"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

}  // namespace Zarn
