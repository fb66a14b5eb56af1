#pragma once
// The entry bases that listing parsers make: entries that know no size or date, entries
// with a creation date, MLST entries with their facts, record-oriented, owner, NetWare,
// Unix and DOS entries, and the DOS and Windows attribute words.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>

namespace Zarn {

/// A DOS attribute word with Boolean views of its bits.
class TZnDOSAttributes : public TPersistent {
public:
  uint32_t FileAttributes() const { return FFileAttributes; }
  void SetFileAttributes(uint32_t AValue) { FFileAttributes = AValue; }

  bool Read_Only() const { return Bit(0x1); }
  void SetRead_Only(bool AValue) { SetBit(0x1, AValue); }
  bool Hidden() const { return Bit(0x2); }
  void SetHidden(bool AValue) { SetBit(0x2, AValue); }
  bool System() const { return Bit(0x4); }
  void SetSystem(bool AValue) { SetBit(0x4, AValue); }
  bool Directory() const { return Bit(0x10); }
  void SetDirectory(bool AValue) { SetBit(0x10, AValue); }
  bool Archive() const { return Bit(0x20); }
  void SetArchive(bool AValue) { SetBit(0x20, AValue); }
  bool Normal() const { return Bit(0x80); }
  void SetNormal(bool AValue) { SetBit(0x80, AValue); }

  /// "A  " or three blanks, then "S", "H", "R" or a blank each.
  virtual std::string AsString() const;
  /// R, A, S, H set their bit, W clears read-only, "-" and D are accepted; any other
  /// character stops with false (what was set before it stays).
  bool AddAttribute(const std::string& S);
  void Assign(const TPersistent* ASource) override;

protected:
  bool Bit(uint32_t AMask) const { return (FFileAttributes & AMask) != 0; }
  void SetBit(uint32_t AMask, bool AValue) {
    FFileAttributes = AValue ? (FFileAttributes | AMask) : (FFileAttributes & ~AMask);
  }

  uint32_t FFileAttributes = 0;
};

/// The Windows file-attribute word.
class TZnWin32ea : public TZnDOSAttributes {
public:
  bool Device() const { return Bit(0x40); }
  void SetDevice(bool AValue) { SetBit(0x40, AValue); }
  bool Temporary() const { return Bit(0x100); }
  void SetTemporary(bool AValue) { SetBit(0x100, AValue); }
  bool SparseFile() const { return Bit(0x200); }
  void SetSparseFile(bool AValue) { SetBit(0x200, AValue); }
  bool ReparsePoint() const { return Bit(0x400); }
  void SetReparsePoint(bool AValue) { SetBit(0x400, AValue); }
  bool Compressed() const { return Bit(0x800); }
  void SetCompressed(bool AValue) { SetBit(0x800, AValue); }
  bool Offline() const { return Bit(0x1000); }
  void SetOffline(bool AValue) { SetBit(0x1000, AValue); }
  bool NotContextIndexed() const { return Bit(0x2000); }
  void SetNotContextIndexed(bool AValue) { SetBit(0x2000, AValue); }
  bool Encrypted() const { return Bit(0x4000); }
  void SetEncrypted(bool AValue) { SetBit(0x4000, AValue); }

  /// Thirteen letters or blanks: R H S A D E N T J P C O I.
  std::string AsString() const override;
};

class TZnMinimalFTPListItem : public TZnFTPListItem {
public:
  explicit TZnMinimalFTPListItem(TCollection* ACollection);
};

class TZnCreationDateFTPListItem : public TZnFTPListItem {
public:
  explicit TZnCreationDateFTPListItem(TCollection* ACollection);
  TDateTime CreationDate = 0;  // local
};

class TZnMLSTFTPListItem : public TZnCreationDateFTPListItem {
public:
  explicit TZnMLSTFTPListItem(TCollection* ACollection) : TZnCreationDateFTPListItem(ACollection) {}

  /// The value of the fact AName (case ignored) in Data; "" when absent.
  std::string GetFact(const std::string& AName) const;
  TZnWin32ea& Attributes() { return FAttributes; }
  const TZnWin32ea& Attributes() const { return FAttributes; }

  bool AttributesKnown = false;
  TDateTime CreationDateUTC = 0;
  TDateTime AccessDate = 0;
  TDateTime AccessDateUTC = 0;
  std::string UniqueID;
  std::string PermFact;
  /// The target of a symbolic link (type=OS.unix=slink:<target>); "" when not given.
  std::string LinkTarget;

private:
  TZnWin32ea FAttributes;
};

class TZnRecFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  int32_t RecordLength = 0;
  std::string RecordFormat;
  int32_t NumberOfRecords = 0;
};

class TZnOwnerFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  std::string FileOwner;
};

class TZnNovellBaseFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  std::string NetWareRights;
};

class TZnUnixPermFTPListItem : public TZnOwnerFTPListItem {
public:
  using TZnOwnerFTPListItem::TZnOwnerFTPListItem;
  std::string GroupPermissions;
  std::string OwnerPermissions;
  std::string OtherPermissions;
};

class TZnUnixBaseFTPListItem : public TZnUnixPermFTPListItem {
public:
  using TZnUnixPermFTPListItem::TZnUnixPermFTPListItem;
  int32_t NumberOfLinks = 0;
  std::string FileGroup;
  std::string LinkTarget;
};

class TZnDOSBaseFTPListItem : public TZnFTPListItem {
public:
  using TZnFTPListItem::TZnFTPListItem;
  TZnDOSAttributes& Attributes() { return FAttributes; }
  const TZnDOSAttributes& Attributes() const { return FAttributes; }
  void SetAttributes(const TZnDOSAttributes& AValue) { FAttributes.Assign(&AValue); }

private:
  TZnDOSAttributes FAttributes;
};

}  // namespace Zarn
