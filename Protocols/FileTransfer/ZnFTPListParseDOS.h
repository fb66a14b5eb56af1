#pragma once
// Listings of servers on personal-computer systems: the Windows NT layout (date, time,
// "<DIR>" or size, name), OS/2, and the DOS and Windows TCP/IP packages NetManage
// Chameleon/Newt, Distinct TCP/IP, NCSA for MS-DOS, SuperTCP, WinQVT/NET, PC-NFSD and WfFTP.
// Character positions count from 1; what lies past the end of a line reads as empty text.

#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

namespace Zarn {

class TZnWindowsNTFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnFTPLPWindowsNT : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  /// A date or time that cannot be encoded gives a ModifiedDate of 0; nothing is raised.
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Windows NT"; }
  /// The last line with a date and a "<DIR>" or size column at their fixed positions
  /// decides: true unless it is a VM byte-file-system line.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// Sub-directory banners set the path of the entries after them.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
};

class TZnOS2FTPListItem : public TZnDOSBaseFTPListItem {
public:
  using TZnDOSBaseFTPListItem::TZnDOSBaseFTPListItem;
};

class TZnChameleonNewtFTPListItem : public TZnDOSBaseFTPListItem {
public:
  using TZnDOSBaseFTPListItem::TZnDOSBaseFTPListItem;
};

class TZnDistinctTCPIPFTPListItem : public TZnDOSBaseFTPListItem {
public:
  using TZnDOSBaseFTPListItem::TZnDOSBaseFTPListItem;
  /// The attribute column as listed.
  std::string ListedAttributes;
};

class TZnNCSAforDOSFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnSuperTCPFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  /// The 8.3 name.
  std::string ShortFileName;
};

class TZnWinQVNetFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnPCNFSDFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
};

class TZnWfFTPFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
};

class TZnFTPLPOS2 : public TZnFTPLPBaseDOS {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "OS/2"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPChameleonNewt : public TZnFTPLPBaseDOS {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "NetManage Chameleon/Newt"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

/// Times are listed in UTC: ModifiedDateGMT as listed, ModifiedDate in local time.
class TZnFTPLPDistinctTCPIP : public TZnFTPLPBaseDOS {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "Distinct TCP/IP"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPNCSAforDOS : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "NCSA for MS-DOS (CU/TCP)"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  bool IsHeader(const std::string& ALine) const override;
  /// "... Bytes Available".
  bool IsFooter(const std::string& ALine) const override;
};

class TZnFTPLPSuperTCP : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "SuperTCP"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  virtual bool IsValidMSDOSFileName(const std::string& AFileName) const;
  virtual bool IsValidWin32FileName(const std::string& AFileName) const;
};

class TZnFTPLPWinQVNet : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "WinQVT/NET"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
};

class TZnFTPLPPCNFSD : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "PC-NFSD"; }
  /// True as soon as one line passes CheckLine.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  virtual bool CheckLine(const std::string& AData) const;
};

class TZnFTPLPWfFTP : public TZnFTPListBaseHeader {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  std::string GetIdent() const override { return "WfFTP"; }
  bool IsHeader(const std::string& ALine) const override;
  bool IsFooter(const std::string& ALine) const override;
};

}  // namespace Zarn
