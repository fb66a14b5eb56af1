#pragma once
// The directory-listing model: one entry of a listing (TZnFTPListItem) and the collection of
// a directory's entries (TZnFTPListItems), shared by the FTP client, the FTP server's
// listing writer and the FSP client.

#include <cstdint>
#include <functional>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

enum TZnDirItemType {
  ditDirectory,
  ditFile,
  ditSymbolicLink,
  ditSymbolicLinkDir,
  ditBlockDev,
  ditCharDev,
  ditFIFO,
  ditSocket
};

/// For listings that cannot be read (declared for programs and parsers; nothing in the
/// library raises it).
ZN_EXCEPTION_CLASS(EZnInvalidFTPListingFormat, EZnException);

/// One directory entry.
class TZnFTPListItem : public TCollectionItem {
public:
  explicit TZnFTPListItem(TCollection* ACollection);

  /// Copies Data, ItemType, Size and ModifiedDate, then FileName through SetFileName.
  void Assign(const TPersistent* ASource) override;

  const std::string& FileName() const { return FFileName; }
  /// A LocalName the program chose (one that differs, case ignored, from the current
  /// FileName) stays; otherwise LocalName becomes AValue, lower-cased when it holds no
  /// lower-case letter, made one safe path component (see ZnFTPSafeLocalName).
  void SetFileName(const std::string& AValue);
  const std::string& LocalName() const { return FLocalName; }
  /// Stored as one safe path component (see ZnFTPSafeLocalName); "" withdraws a choice.
  void SetLocalName(const std::string& AValue);

  /// The listing line the entry was parsed from.
  std::string Data;
  int64_t Size = 0;
  bool SizeKnown = true;
  TDateTime ModifiedDate = 0;
  TDateTime ModifiedDateGMT = 0;
  bool ModifiedKnown = true;
  TZnDirItemType ItemType = ditFile;
  std::string PermissionText;

protected:
  std::string FFileName;
  std::string FLocalName;
};

/// A name the server sent made one path component a program may save to: "/", "\" and NUL
/// become "_", and "", "." and ".." become "_"; anything else is kept as it is.
std::string ZnFTPSafeLocalName(const std::string& AName);

/// The entries of one directory.
class TZnFTPListItems : public TCollection {
public:
  TZnFTPListItems();

  TZnFTPListItem* Add() { return static_cast<TZnFTPListItem*>(TCollection::Add()); }
  TZnFTPListItem* Items(int AIndex) const { return ItemAs<TZnFTPListItem>(AIndex); }
  void SetItems(int AIndex, const TZnFTPListItem* AValue) { Items(AIndex)->Assign(AValue); }
  TZnFTPListItem* operator[](int AIndex) const { return Items(AIndex); }
  /// The position of AItem, or -1.
  int IndexOf(const TZnFTPListItem* AItem) const;

  const std::string& DirectoryName() const { return FDirectoryName; }
  /// A name that differs from the current one in more than letter case is stored and
  /// clears the collection; the same name (any case) changes nothing.
  void SetDirectoryName(const std::string& AValue);

private:
  std::string FDirectoryName;
};

/// Supplies the listing text of a custom-format entry.
using TZnFTPListOnGetCustomListFormat = std::function<void(TZnFTPListItem* AItem, std::string& VText)>;
/// Fills a custom-format entry from its Data.
using TZnOnParseCustomListFormat = std::function<void(TZnFTPListItem* AItem)>;

}  // namespace Zarn
