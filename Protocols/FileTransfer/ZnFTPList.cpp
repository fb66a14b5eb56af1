/*
 * Keeps the entries of a directory listing, each with the name the server gave and a name fit for
 * saving locally. The local name follows the server's name through SetFileName until a program
 * chooses its own with SetLocalName, and both routes pass through ZnFTPSafeLocalName.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>

#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

std::string ZnFTPSafeLocalName(const std::string& AName) {
  if (AName.empty() || AName == "." || AName == "..") return "_";
  std::string LResult = AName;
  for (char& C : LResult)
    if (C == '/' || C == '\\' || C == '\0') C = '_';
  return LResult;
}

TZnFTPListItem::TZnFTPListItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

void TZnFTPListItem::Assign(const TPersistent* ASource) {
  if (auto LSource = dynamic_cast<const TZnFTPListItem*>(ASource)) {
    Data = LSource->Data;
    ItemType = LSource->ItemType;
    Size = LSource->Size;
    ModifiedDate = LSource->ModifiedDate;
    // Goes through the setter, so a local name chosen on this item outlives the copy; the source's
    // own choice is not taken over.
    SetFileName(LSource->FFileName);
    return;
  }
  TCollectionItem::Assign(ASource);
}

void TZnFTPListItem::SetFileName(const std::string& AValue) {
  // With no choice made, "README.TXT" has the local name "readme.txt", which still matches when
  // case is ignored, so a new file name replaces it.
  if (!FLocalName.empty() && !TextIsSame(FLocalName, ZnFTPSafeLocalName(FFileName)) &&
      !TextIsSame(FLocalName, FFileName)) {
    FFileName = AValue;
    return;
  }
  bool LHasLower = false;
  for (char C : AValue) LHasLower = LHasLower || (C >= 'a' && C <= 'z');
  FLocalName = ZnFTPSafeLocalName(LHasLower ? AValue : ZarnLowerCase(AValue));
  FFileName = AValue;
}

void TZnFTPListItem::SetLocalName(const std::string& AValue) {
  // An empty value withdraws the program's choice; anything else is made safe.
  FLocalName = AValue.empty() ? std::string() : ZnFTPSafeLocalName(AValue);
}

TZnFTPListItems::TZnFTPListItems() : TCollection(CollectionItemMaker<TZnFTPListItem>()) {}

int TZnFTPListItems::IndexOf(const TZnFTPListItem* AItem) const {
  for (int I = 0; I < Count(); ++I)
    if (Items(I) == AItem) return I;
  return -1;
}

void TZnFTPListItems::SetDirectoryName(const std::string& AValue) {
  if (TextIsSame(AValue, FDirectoryName)) return;
  FDirectoryName = AValue;
  Clear();
}

}  // namespace Zarn
