/*
 * Provides the runtime base for the library: component ownership, collections, pointer and string
 * lists, and streams. An owner deletes its components, and paired free notifications let other
 * components drop their references before one goes. Collections and string lists count nested
 * updates, so a batch of edits ends in one change report. TStrings builds its text, name/value and
 * delimited formats on the virtual line access, with shortcuts where the object is exactly a
 * TStringList. Loading and saving go through TStream, and the file stream adds advisory locks.
 */
#include <Zarn/Rtl/Classes.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace Zarn {

// typeid on the dereferenced object yields its dynamic type, so a derived class gets its own name
// here. Called during construction or destruction, it names the class being built or torn down.
std::string TObject::ClassName() const { return TypeNameOf(typeid(*this)); }

// ---------------------------------------------------------------------------------------
// TPersistent

void TPersistent::Assign(const TPersistent* ASource) {
  // The source does the conversion: an AssignTo override that knows this class can fill it, and a
  // source without one ends in the exception of the base AssignTo.
  if (ASource) {
    ASource->AssignTo(this);
    return;
  }
  AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* ADest) const {
  // Equality stands for the null source that Assign passes on as this object itself, so the
  // message says nil instead of naming the class twice.
  std::string LSource = this == ADest ? std::string("nil") : ClassName();
  throw EConvertError(Format("Cannot assign a %s to a %s", LSource, ADest->ClassName()));
}

// ---------------------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

// The order matters: the destroying state is set first so that notified components can see it,
// then partners are told, then owned components are deleted, and the link to the owner is cut
// last.
TComponent::~TComponent() {
  Destroying();
  // Tell every component that asked for it; each unlinks itself from us in return.
  while (!FFreeNotifies.empty()) {
    TComponent* LOther = FFreeNotifies.back();
    // The entry is popped and the partner's back link erased before the callback, so the loop ends
    // even when a Notification override does not call the base.
    FFreeNotifies.pop_back();
    auto& LTheirs = LOther->FFreeNotifies;
    LTheirs.erase(std::remove(LTheirs.begin(), LTheirs.end(), this), LTheirs.end());
    LOther->Notification(this, opRemove);
  }
  DestroyComponents();
  // The owner passes opRemove on to the components it owns. The derived parts of this object are
  // already destroyed by then, so receivers may compare the pointer but not use it as its former
  // class.
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::Destroying() { FComponentState.Include(csDestroying); }

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // Components without a name would all match an empty one, so it finds nothing. The search covers
  // directly owned components only and ignores case.
  if (AName.empty()) return nullptr;
  for (TComponent* LComponent : FComponents) {
    if (SameText(LComponent->Name(), AName)) return LComponent;
  }
  return nullptr;
}

// Insert and Remove only link and unlink the two sides, without notifications; InsertComponent and
// RemoveComponent are the calls that also inform others.
void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  AComponent->FOwner = nullptr;
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), AComponent), FComponents.end());
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent) return;
  // A component has at most one owner, so it leaves the old one first, whose components hear
  // opRemove, before this list takes it.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  // A component owned by someone else is left alone. Removal does not delete: from here on the
  // caller is responsible for the component.
  if (!AComponent || AComponent->FOwner != this) return;
  // Sent while the component is still linked, so a Notification override can still find it among
  // the owned ones.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* LComponent = FComponents.back();
    // Unlinking first leaves the component without an owner, so its destructor does not call back
    // into RemoveComponent, and the loop moves on to the next one. The last component added is
    // deleted first.
    Remove(LComponent);
    delete LComponent;
  }
}

// Registers both directions, so whichever of the two is destroyed first tells the other. The
// searches keep a repeated call from adding a second entry.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  auto& LTheirs = AComponent->FFreeNotifies;
  if (std::find(LTheirs.begin(), LTheirs.end(), this) == LTheirs.end()) LTheirs.push_back(this);
}

// Drops one direction only; RemoveFreeNotification calls it on both sides to undo a
// FreeNotification.
void TComponent::RemoveNotification(TComponent* AComponent) {
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  // The pair is unlinked on opRemove, so neither side keeps a pointer to a component that is going
  // away.
  if (AOperation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Siblings owned by this component hear of it too, as on a form.
  std::vector<TComponent*> LOwned = FComponents;
  // Walking a copy lets an override add or remove owned components without invalidating the loop.
  // The component concerned is skipped, since the message is about itself.
  for (TComponent* LComponent : LOwned) {
    if (LComponent != AComponent) LComponent->Notification(AComponent, AOperation);
  }
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::BeginLoading() { FComponentState.Include(csLoading); }

void TComponent::EndLoading() {
  // Cleared here as well as in the base Loaded, so the state is right even inside a Loaded
  // override that has not called the base yet.
  FComponentState.Exclude(csLoading);
  Loaded();
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  if (AValue) {
    FComponentState.Include(csDesigning);
  } else {
    FComponentState.Exclude(csDesigning);
  }
  if (ASetChildren) {
    for (TComponent* LComponent : FComponents) LComponent->SetDesigning(AValue, true);
  }
}

// ---------------------------------------------------------------------------------------
// TCollection

TCollectionItem::TCollectionItem(TCollection* ACollection) { SetCollection(ACollection); }

TCollectionItem::~TCollectionItem() {
  // The item unlinks itself, which is why the collection can simply delete items and never erases
  // them from its list separately.
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (AValue == FCollection) return;
  // RemoveItem also clears FCollection, so passing null just detaches the item; InsertItem then
  // sets the new collection and gives a new ID.
  if (FCollection) FCollection->RemoveItem(this);
  if (AValue) AValue->InsertItem(this);
}

int TCollectionItem::Index() const {
  // The index is searched for on each call, not stored, so moves and deletions need no
  // renumbering. An item outside a collection reports -1.
  if (!FCollection) return -1;
  auto& LItems = FCollection->FItems;
  auto LIt = std::find(LItems.begin(), LItems.end(), this);
  return LIt == LItems.end() ? -1 : static_cast<int>(LIt - LItems.begin());
}

void TCollectionItem::SetIndex(int AValue) {
  int LCurrent = Index();
  // An item without a collection is ignored before the range check, so no index raises for it.
  if (LCurrent < 0 || AValue == LCurrent) return;
  auto& LItems = FCollection->FItems;
  if (AValue < 0 || AValue >= static_cast<int>(LItems.size())) throw EListError(Format("List index out of bounds (%d)", AValue));
  // The new index counts in the list after the item is taken out. With A, B, C, moving A to 2
  // leaves B, C and then gives B, C, A, so the item ends up exactly at AValue.
  LItems.erase(LItems.begin() + LCurrent);
  LItems.insert(LItems.begin() + AValue, this);
  Changed(true);
}

void TCollectionItem::Changed(bool AAllItems) {
  // A null argument to Update means that any item may have changed; otherwise only this one did.
  // Nothing is reported inside an update.
  if (FCollection && FCollection->FUpdateCount == 0) FCollection->Update(AAllItems ? nullptr : this);
}

TCollection::TCollection(TItemMaker AItemMaker) : FItemMaker(std::move(AItemMaker)) {}

TCollection::~TCollection() {
  // Holds the count above zero for good: Clear raises it to 2 and brings it back to 1, so no
  // Update is reported while the collection goes.
  FUpdateCount = 1;
  Clear();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FItems[static_cast<size_t>(AIndex)];
}

TCollectionItem* TCollection::Add() {
  if (!FItemMaker) throw EListError("Collection has no item class");
  TCollectionItem* LItem = FItemMaker(this);
  // An item maker may pass the collection to the item's constructor, which inserts it already; the
  // test keeps such an item from being inserted again.
  if (LItem->FCollection != this) LItem->SetCollection(this);
  Changed();
  return LItem;
}

TCollectionItem* TCollection::Insert(int AIndex) {
  TCollectionItem* LItem = Add();
  LItem->SetIndex(AIndex);
  return LItem;
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* LItem = Items(AIndex);
  delete LItem;
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // Each deleted item calls RemoveItem, which reports a change; the update gathers these into one.
  // The loop ends because the item's destructor takes it off the list.
  BeginUpdate();
  while (!FItems.empty()) delete FItems.back();
  EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int AID) const {
  for (TCollectionItem* LItem : FItems) {
    if (LItem->FID == AID) return LItem;
  }
  return nullptr;
}

void TCollection::BeginUpdate() { ++FUpdateCount; }

void TCollection::EndUpdate() {
  // A surplus EndUpdate is ignored, so the count cannot fall below zero and block later reports.
  if (FUpdateCount > 0 && --FUpdateCount == 0) Changed();
}

void TCollection::Assign(const TPersistent* ASource) {
  auto LSource = dynamic_cast<const TCollection*>(ASource);
  if (!LSource) {
    // A source that is not a collection, or is null, is left to the general route, where its
    // AssignTo may still convert it.
    TPersistent::Assign(ASource);
    return;
  }
  BeginUpdate();
  try {
    Clear();
    // Items are made by this collection's own item maker and filled through Assign, so the copies
    // get IDs from here, not those of the source.
    for (TCollectionItem* LItem : LSource->FItems) Add()->Assign(LItem);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TCollection::Update(TCollectionItem* AItem) { (void)AItem; }

void TCollection::Notify(TCollectionItem* AItem, bool AAdded) {
  (void)AItem;
  (void)AAdded;
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  FItems.push_back(AItem);
  AItem->FCollection = this;
  // IDs count up and are not handed out again after a deletion, so unlike an index an ID stays
  // with its item while it remains in this collection.
  AItem->FID = FNextID++;
  Notify(AItem, true);
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  // Notified before the unlinking, so an override still sees the item in the list with its index.
  Notify(AItem, false);
  // An item is in the list once; looking from the back makes Clear (which frees the items
  // last first) linear instead of quadratic.
  const auto LIt = std::find(FItems.rbegin(), FItems.rend(), AItem);
  // A reverse iterator's base lies one element further on, so the next one's base is the found
  // element. With three items and a match on the last, that is begin() + 2.
  if (LIt != FItems.rend()) FItems.erase(std::next(LIt).base());
  AItem->FCollection = nullptr;
  Changed();
}

void TCollection::Changed() {
  if (FUpdateCount == 0) Update(nullptr);
}

// ---------------------------------------------------------------------------------------
// TList

void* TList::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FItems[static_cast<size_t>(AIndex)];
}

void TList::SetItems(int AIndex, void* AItem) {
  // Called for its range check alone; the returned item is not used.
  Items(AIndex);
  FItems[static_cast<size_t>(AIndex)] = AItem;
}

int TList::Add(void* AItem) {
  FItems.push_back(AItem);
  return Count() - 1;
}

void TList::Insert(int AIndex, void* AItem) {
  // An index equal to Count is allowed and appends.
  if (AIndex < 0 || AIndex > Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  FItems.insert(FItems.begin() + AIndex, AItem);
}

void TList::Delete(int AIndex) {
  Items(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

int TList::IndexOf(void* AItem) const {
  auto LIt = std::find(FItems.begin(), FItems.end(), AItem);
  return LIt == FItems.end() ? -1 : static_cast<int>(LIt - FItems.begin());
}

int TList::Remove(void* AItem) {
  // Only the first match goes. The result is the index it had, or -1 if it was not there, which
  // Extract uses to tell the two cases apart.
  int LIndex = IndexOf(AItem);
  if (LIndex >= 0) Delete(LIndex);
  return LIndex;
}

void* TList::Extract(void* AItem) { return Remove(AItem) >= 0 ? AItem : nullptr; }

void TList::Exchange(int AIndex1, int AIndex2) {
  // Both indexes are checked before anything is swapped, so a bad one leaves the list as it was.
  Items(AIndex1);
  Items(AIndex2);
  std::swap(FItems[static_cast<size_t>(AIndex1)], FItems[static_cast<size_t>(AIndex2)]);
}

void TList::Move(int ACurIndex, int ANewIndex) {
  // Items checks the current index. The new one counts in the shortened list: moving the first of
  // A, B, C to 2 gives B, C, A.
  void* LItem = Items(ACurIndex);
  FItems.erase(FItems.begin() + ACurIndex);
  Insert(ANewIndex, LItem);
}

void TList::Sort(const std::function<int(void*, void*)>& ACompare) {
  // The sort is stable, so items comparing equal keep their order. ACompare must be a consistent
  // ordering, with a negative result meaning that the first goes before the second.
  std::stable_sort(FItems.begin(), FItems.end(), [&](void* A, void* B) { return ACompare(A, B) < 0; });
}

// ---------------------------------------------------------------------------------------
// TStrings

namespace {

// The slots a short list keeps when it is emptied, and the room a line keeps when its slot
// takes another line.
constexpr size_t CKeptSlots = 64;
constexpr size_t CKeptLineCapacity = 256;

// Calls AEach with every line of AText, split at CR, LF or CR LF; a break at the very end
// makes no empty last line.
template <typename F>
void ForEachLine(const std::string& AText, F&& AEach) {
  const char* const LText = AText.data();
  const size_t LLen = AText.size();
  size_t LStart = 0;
  while (LStart < LLen) {
    // One pass over the bytes for either break (a set search tests each byte against the set);
    // a byte above CR, as text mostly is, is no break at the first test.
    size_t LEnd = LStart;
    while (LEnd < LLen && (static_cast<unsigned char>(LText[LEnd]) > '\r' || (LText[LEnd] != '\r' && LText[LEnd] != '\n'))) {
      ++LEnd;
    }
    AEach(std::string_view(LText + LStart, LEnd - LStart));
    // Reaching the end without a break closes the last line. After a break at the very end LStart
    // equals LLen, so the outer loop stops and no empty line is made.
    if (LEnd == LLen) break;
    LStart = LEnd + 1;
    // A CR takes a following LF with it: the text a CR LF b gives two lines, while a LF CR b gives
    // three with an empty one between.
    if (LText[LEnd] == '\r' && LStart < LLen && LText[LStart] == '\n') ++LStart;
  }
}

}  // namespace

void TStrings::InsertObject(int AIndex, const std::string& AValue, TObject* AObject) {
  Insert(AIndex, AValue);
  PutObject(AIndex, AObject);
}

int TStrings::Add(const std::string& AValue) {
  int LIndex = Count();
  Insert(LIndex, AValue);
  return LIndex;
}

int TStrings::AddObject(const std::string& AValue, TObject* AObject) {
  int LIndex = Add(AValue);
  PutObject(LIndex, AObject);
  return LIndex;
}

int TStrings::CompareStrings(const std::string& A, const std::string& B) const {
  // Name lookups, searches and the sorted order all compare through here, so FCaseSensitive
  // governs them together.
  return FCaseSensitive ? CompareStr(A, B) : CompareText(A, B);
}

int TStrings::IndexOf(const std::string& AValue) const {
  for (int I = 0, N = Count(); I < N; ++I) {
    if (CompareStrings(Get(I), AValue) == 0) return I;
  }
  return -1;
}

int TStrings::IndexOfObject(TObject* AObject) const {
  for (int I = 0, N = Count(); I < N; ++I) {
    if (GetObject(I) == AObject) return I;
  }
  return -1;
}

void TStrings::Exchange(int AIndex1, int AIndex2) {
  // Line and object are copied out first, because the next calls overwrite this slot before the
  // second one is filled from it.
  std::string LTemp = Get(AIndex1);
  TObject* LObject = GetObject(AIndex1);
  Put(AIndex1, Get(AIndex2));
  PutObject(AIndex1, GetObject(AIndex2));
  Put(AIndex2, LTemp);
  PutObject(AIndex2, LObject);
}

void TStrings::Move(int ACurIndex, int ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  std::string LTemp = Get(ACurIndex);
  TObject* LObject = GetObject(ACurIndex);
  PutObject(ACurIndex, nullptr);
  Delete(ACurIndex);
  InsertObject(ANewIndex, LTemp, LObject);
}

void TStrings::AddStrings(const TStrings& AStrings) {
  BeginUpdate();
  // Between two plain unsorted lists each line is appended as AddObject would append it
  // (the change events are held by the update), without a virtual call and a copy per line.
  if (typeid(*this) == typeid(TStringList) && typeid(AStrings) == typeid(TStringList) &&
      !static_cast<TStringList*>(this)->FSorted && this != &AStrings) {
    auto& LItems = static_cast<TStringList*>(this)->FItems;
    const auto& LSource = static_cast<const TStringList&>(AStrings).FItems;
    LItems.insert(LItems.end(), LSource.begin(), LSource.end());
    EndUpdate();
    return;
  }
  // The count is taken once before the loop, so adding an unsorted list to itself appends its
  // lines once and does not chase its own growth.
  for (int I = 0, N = AStrings.Count(); I < N; ++I) AddObject(AStrings.Get(I), AStrings.GetObject(I));
  EndUpdate();
}

std::string TStrings::Names(int AIndex) const {
  std::string LLine = Get(AIndex);
  // The first separator divides the line: with = as separator, a=b=c has the name a and the value
  // b=c. A line without one has neither.
  size_t LPos = LLine.find(FNameValueSeparator);
  return LPos == std::string::npos ? std::string() : LLine.substr(0, LPos);
}

int TStrings::IndexOfName(const std::string& AName) const {
  for (int I = 0, N = Count(); I < N; ++I) {
    std::string LLine = Get(I);
    size_t LPos = LLine.find(FNameValueSeparator);
    // Lines without a separator are passed over, so a bare line equal to AName is no match. With
    // several matches the first wins.
    if (LPos != std::string::npos && CompareStrings(LLine.substr(0, LPos), AName) == 0) return I;
  }
  return -1;
}

std::string TStrings::Values(const std::string& AName) const {
  int LIndex = IndexOfName(AName);
  return LIndex < 0 ? std::string() : ValueFromIndex(LIndex);
}

void TStrings::SetValues(const std::string& AName, const std::string& AValue) {
  int LIndex = IndexOfName(AName);
  // An empty value removes the entry, so a name cannot be set to an empty value this way.
  // Otherwise the first line with that name is replaced, or a new one is added.
  if (!AValue.empty()) {
    std::string LLine = AName + FNameValueSeparator + AValue;
    if (LIndex < 0) {
      Add(LLine);
    } else {
      Put(LIndex, LLine);
    }
  } else if (LIndex >= 0) {
    Delete(LIndex);
  }
}

std::string TStrings::ValueFromIndex(int AIndex) const {
  std::string LLine = Get(AIndex);
  size_t LPos = LLine.find(FNameValueSeparator);
  return LPos == std::string::npos ? std::string() : LLine.substr(LPos + 1);
}

void TStrings::SetValueFromIndex(int AIndex, const std::string& AValue) {
  if (AValue.empty()) {
    Delete(AIndex);
    return;
  }
  std::string LName = Names(AIndex);
  Put(AIndex, LName + FNameValueSeparator + AValue);
}

std::string TStrings::Text() const {
  std::string LResult;
  for (int I = 0, N = Count(); I < N; ++I) {
    LResult += Get(I);
    // The last line gets a break too. ForEachLine drops a break at the end, so the text read back
    // gives the same number of lines.
    LResult += FLineBreak;
  }
  return LResult;
}

void TStrings::SetText(const std::string& AValue) {
  // A plain unsorted list no one watches takes the lines straight into its slots.
  if (typeid(*this) == typeid(TStringList)) {
    auto& LList = static_cast<TStringList&>(*this);
    if (!LList.FSorted && !LList.FOwnsObjects && LList.Unobserved()) {
      // The lines go into the slots the list has (a reply set at every command reuses the
      // strings of the last one), as long as no slot holds on to the room of a long line;
      // slots left over go. A list that held many lines is emptied as Clear does.
      if (LList.FItems.capacity() > CKeptSlots) LList.Clear();
      std::vector<TStringList::TItem>& LItems = LList.FItems;
      size_t LUsed = 0;
      ForEachLine(AValue, [&LItems, &LUsed](std::string_view ALine) {
        // LUsed counts the lines stored so far and is also the next slot. Reused slots lose their
        // old object, as new lines come without one.
        if (LUsed < LItems.size() && LItems[LUsed].FString.capacity() <= CKeptLineCapacity) {
          LItems[LUsed].FString.assign(ALine);
          LItems[LUsed].FObject = nullptr;
        } else if (LUsed < LItems.size()) {
          LItems[LUsed] = {std::string(ALine), nullptr};
        } else {
          LItems.push_back({std::string(ALine), nullptr});
        }
        ++LUsed;
      });
      // With five old slots and three new lines, LUsed is 3 and the last two slots are erased.
      // Empty text leaves LUsed at 0 and erases them all.
      LItems.erase(LItems.begin() + static_cast<std::ptrdiff_t>(LUsed), LItems.end());
      return;
    }
  }
  // Sorted, owning, watched or derived lists go through Clear and Add, so order, object ownership
  // and overrides are respected. The catch closes the update before passing the exception on.
  BeginUpdate();
  try {
    Clear();
    ForEachLine(AValue, [this](std::string_view ALine) { Add(std::string(ALine)); });
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText() const {
  const int LCount = Count();
  // One empty line is written as a pair of quotes; without them it would look the same as an empty
  // list.
  if (LCount == 1 && Get(0).empty()) return std::string(2, FQuoteChar);
  std::string LResult;
  for (int I = 0; I < LCount; ++I) {
    std::string LItem = Get(I);
    bool LQuote = false;
    for (char C : LItem) {
      unsigned char U = static_cast<unsigned char>(C);
      // Only items that would be split or misread are quoted. With a comma and double quotes, the
      // items a and b c give a,"b c"; under a strict delimiter the blank needs no quotes.
      if (C == FQuoteChar || C == FDelimiter || (!FStrictDelimiter && U <= ' ')) {
        LQuote = true;
        break;
      }
    }
    if (LQuote) LItem = AnsiQuotedStr(LItem, FQuoteChar);
    if (I > 0) LResult += FDelimiter;
    LResult += LItem;
  }
  return LResult;
}

void TStrings::SetDelimitedText(const std::string& AValue) {
  BeginUpdate();
  try {
    Clear();
    // Without a strict delimiter the text ends at a NUL, as a C string does: a NUL is neither
    // a blank to skip nor a character of an item, so reading on would never get past it.
    const size_t LLen = FStrictDelimiter ? AValue.size() : std::min(AValue.size(), AValue.find('\0'));
    auto IsBlank = [&](size_t AIndex) {
      return AIndex < LLen && static_cast<unsigned char>(AValue[AIndex]) <= ' ' && AValue[AIndex] != '\0';
    };
    size_t P = 0;
    while (IsBlank(P)) ++P;
    while (P < LLen) {
      std::string LItem;
      if (AValue[P] == FQuoteChar) {
        std::string LRest = AValue.substr(P);
        size_t LBefore = LRest.size();
        LItem = AnsiExtractQuotedStr(LRest, FQuoteChar);
        // The extraction removes the quoted part from the front of LRest, so the drop in length is
        // how far to advance in AValue.
        P += LBefore - LRest.size();
      } else {
        size_t LStart = P;
        // Without a strict delimiter a blank ends an item as well, so a,b c gives the three items
        // a, b and c.
        while (P < LLen && AValue[P] != FDelimiter &&
               (FStrictDelimiter || static_cast<unsigned char>(AValue[P]) > ' ')) {
          ++P;
        }
        LItem = AValue.substr(LStart, P - LStart);
      }
      Add(LItem);
      if (!FStrictDelimiter) {
        while (IsBlank(P)) ++P;
      }
      if (P < LLen && AValue[P] == FDelimiter) {
        // A delimiter as the last character stands for one more, empty item, which the loop would
        // not reach: a, gives a and an empty line.
        if (P + 1 == LLen) Add(std::string());
        // Steps over one delimiter, then over blanks. In a,,b the second comma is left in place,
        // so the next round reads an empty item there.
        do {
          ++P;
        } while (!FStrictDelimiter && IsBlank(P));
      } else if (P < LLen && FStrictDelimiter) {
        // A quoted item followed by text that is not the delimiter: take the rest as is.
        continue;
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  // CommaText is DelimitedText with "," and '"', non-strict, whatever this list holds.
  std::string LResult;
  const int LCount = Count();
  if (LCount == 1 && Get(0).empty()) return "\"\"";
  for (int I = 0; I < LCount; ++I) {
    std::string LItem = Get(I);
    bool LQuote = false;
    for (char C : LItem) {
      if (C == '"' || C == ',' || static_cast<unsigned char>(C) <= ' ') {
        LQuote = true;
        break;
      }
    }
    if (LQuote) LItem = AnsiQuotedStr(LItem, '"');
    if (I > 0) LResult += ',';
    LResult += LItem;
  }
  return LResult;
}

void TStrings::SetCommaText(const std::string& AValue) {
  char LDelimiter = FDelimiter, LQuote = FQuoteChar;
  bool LStrict = FStrictDelimiter;
  // The list's settings are replaced only for the call and put back on both exits, because
  // SetDelimitedText reads them from the fields.
  FDelimiter = ',';
  FQuoteChar = '"';
  FStrictDelimiter = false;
  try {
    SetDelimitedText(AValue);
  } catch (...) {
    FDelimiter = LDelimiter;
    FQuoteChar = LQuote;
    FStrictDelimiter = LStrict;
    throw;
  }
  FDelimiter = LDelimiter;
  FQuoteChar = LQuote;
  FStrictDelimiter = LStrict;
}

void TStrings::BeginUpdate() {
  if (FUpdateCount++ == 0) SetUpdateState(true);
}

void TStrings::EndUpdate() {
  // The count reaches zero before SetUpdateState runs; TStringList::Changed tests for zero and
  // would otherwise stay silent.
  if (FUpdateCount > 0 && --FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::LoadFromStream(TStream& AStream) {
  // Reading starts at the stream's current position, not at its beginning. With nothing left, the
  // list is emptied.
  int64_t LSize = AStream.Size() - AStream.Position();
  std::string LText;
  if (LSize > 0) {
    LText.resize(static_cast<size_t>(LSize));
    LText.resize(static_cast<size_t>(AStream.Read(LText.data(), LSize)));
  }
  SetText(LText);
}

void TStrings::SaveToStream(TStream& AStream) const {
  std::string LText = Text();
  AStream.WriteBuffer(LText.data(), static_cast<int64_t>(LText.size()));
}

void TStrings::LoadFromFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(LStream);
}

void TStrings::SaveToFile(const std::string& AFileName) const {
  TFileStream LStream(AFileName, fmCreate);
  SaveToStream(LStream);
}

void TStrings::Assign(const TPersistent* ASource) {
  // A string list, the usual source, is told by its exact class without a cast's walk.
  const TStrings* LSource = ASource != nullptr && typeid(*ASource) == typeid(TStringList)
                                ? static_cast<const TStringList*>(ASource)
                                : dynamic_cast<const TStrings*>(ASource);
  if (!LSource) {
    TPersistent::Assign(ASource);
    return;
  }
  // Between two plain unsorted lists that own no objects, the slots are copied over the
  // old ones: what Clear and AddStrings would leave, with no line freed and made again.
  const bool LPlainCopy = typeid(*this) == typeid(TStringList) && typeid(*LSource) == typeid(TStringList) &&
                          this != LSource && !static_cast<TStringList*>(this)->FSorted &&
                          !static_cast<TStringList*>(this)->FOwnsObjects;
  const auto LTakeSettings = [this, LSource] {
    // Only the format settings travel with the lines; sorting, duplicate handling and case
    // sensitivity stay as they are in this list.
    FDelimiter = LSource->FDelimiter;
    FQuoteChar = LSource->FQuoteChar;
    FNameValueSeparator = LSource->FNameValueSeparator;
    FStrictDelimiter = LSource->FStrictDelimiter;
    FLineBreak = LSource->FLineBreak;
  };
  if (LPlainCopy && static_cast<TStringList*>(this)->Unobserved()) {
    LTakeSettings();
    auto& LItems = static_cast<TStringList*>(this)->FItems;
    const auto& LSourceItems = static_cast<const TStringList*>(LSource)->FItems;
    if (!LItems.empty() || !LSourceItems.empty()) LItems = LSourceItems;
    return;
  }
  BeginUpdate();
  try {
    // A plain copy overwrites all slots at once, so only the other route has to empty the list
    // first.
    if (!LPlainCopy) Clear();
    LTakeSettings();
    if (LPlainCopy) {
      static_cast<TStringList*>(this)->FItems = static_cast<const TStringList*>(LSource)->FItems;
    } else {
      AddStrings(*LSource);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

bool TStrings::Equals(const TStrings& AOther) const {
  if (Count() != AOther.Count()) return false;
  for (int I = 0, N = Count(); I < N; ++I) {
    // Compares exactly, whatever FCaseSensitive says, and does not look at the objects.
    if (Get(I) != AOther.Get(I)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// TStringList

TStringList::~TStringList() {
  // The lines go without change events; the objects' destructors find no handler to call.
  if (FOwnsObjects && !FItems.empty()) {
    OnChange = nullptr;
    OnChanging = nullptr;
    for (TItem& LItem : FItems) delete LItem.FObject;
  }
}

void TStringList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EStringListError(Format("List index out of bounds (%d)", AIndex));
}

std::string TStringList::Get(int AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].FString;
}

void TStringList::Put(int AIndex, const std::string& AValue) {
  // Replacing a line in place could break the order that Find relies on, so a sorted list refuses
  // it. The check comes before Changing, so a refused call raises no event.
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  CheckIndex(AIndex);
  Changing();
  FItems[static_cast<size_t>(AIndex)].FString = AValue;
  Changed();
}

TObject* TStringList::GetObject(int AIndex) const {
  CheckIndex(AIndex);
  return FItems[static_cast<size_t>(AIndex)].FObject;
}

void TStringList::PutObject(int AIndex, TObject* AObject) {
  CheckIndex(AIndex);
  Changing();
  TObject*& LSlot = FItems[static_cast<size_t>(AIndex)].FObject;
  // An owning list deletes the object it replaces, but not when the same pointer is stored again,
  // which would leave the slot pointing at a deleted object.
  if (FOwnsObjects && LSlot != AObject) delete LSlot;
  LSlot = AObject;
  Changed();
}

// Expects an index already checked by the caller and does not test for sorting. That lets
// AddObject and AddMoved fill a sorted list at the position Find gave.
void TStringList::InsertItem(int AIndex, std::string AValue, TObject* AObject) {
  Changing();
  if (static_cast<size_t>(AIndex) == FItems.size()) {
    FItems.push_back(TItem{std::move(AValue), AObject});
  } else {
    FItems.insert(FItems.begin() + AIndex, TItem{std::move(AValue), AObject});
  }
  Changed();
}

void TStringList::Insert(int AIndex, const std::string& AValue) { InsertObject(AIndex, AValue, nullptr); }

void TStringList::InsertObject(int AIndex, const std::string& AValue, TObject* AObject) {
  if (FSorted) throw EStringListError("Operation not allowed on sorted list");
  if (AIndex < 0 || AIndex > Count()) throw EStringListError(Format("List index out of bounds (%d)", AIndex));
  InsertItem(AIndex, AValue, AObject);
}

int TStringList::Add(const std::string& AValue) { return AddObject(AValue, nullptr); }

// Returns where a new line belongs, or a negative code when an ignored duplicate exists: -1 minus
// its index. A duplicate at 0 gives -1 and one at 3 gives -4, which callers turn back with the
// same formula. Duplicates are looked for only in a sorted list.
int TStringList::AddIndex(const std::string& AValue, TObject* AObject) {
  int LIndex;
  if (!FSorted) {
    LIndex = Count();
  } else if (Find(AValue, LIndex)) {
    switch (FDuplicates) {
      case dupIgnore:
        // An owning list takes over the passed object even when the line is dropped, so it is
        // deleted here, unless it is the one already stored.
        if (FOwnsObjects && AObject != FItems[static_cast<size_t>(LIndex)].FObject) delete AObject;
        return -1 - LIndex;
      case dupError:
        throw EStringListError("String list does not allow duplicates");
      case dupAccept:
        break;
    }
  }
  return LIndex;
}

int TStringList::AddObject(const std::string& AValue, TObject* AObject) {
  const int LIndex = AddIndex(AValue, AObject);
  if (LIndex < 0) return -1 - LIndex;
  InsertItem(LIndex, AValue, AObject);
  return LIndex;
}

int TStrings::AddMoved(std::string&& AValue, TObject* AObject) {
  // Only the list's own insertion may be skipped: a class that derives from it may
  // override Add or AddObject.
  if (typeid(*this) != typeid(TStringList)) return AddObject(AValue, AObject);
  auto& LList = static_cast<TStringList&>(*this);
  const int LIndex = LList.AddIndex(AValue, AObject);
  // An ignored duplicate returns before the move, so AValue still holds its text then.
  if (LIndex < 0) return -1 - LIndex;
  LList.InsertItem(LIndex, std::move(AValue), AObject);
  return LIndex;
}

void TStringList::Delete(int AIndex) {
  CheckIndex(AIndex);
  Changing();
  TObject* LObject = FItems[static_cast<size_t>(AIndex)].FObject;
  // The slot goes before the object is deleted, so a destructor that looks at the list no longer
  // finds its own entry.
  FItems.erase(FItems.begin() + AIndex);
  if (FOwnsObjects) delete LObject;
  Changed();
}

void TStringList::ClearLines() {
  // A short list emptied and filled again (a reply's lines at every command) keeps its slots.
  if (!FOwnsObjects && Unobserved()) {
    if (FItems.capacity() <= CKeptSlots) {
      FItems.clear();
    } else {
      // clear() would keep the storage; swapping with an empty vector gives it back.
      std::vector<TItem>().swap(FItems);
    }
    return;
  }
  Changing();
  std::vector<TItem> LOld;
  // The items are moved out first, so object destructors and the change handler see a list that is
  // already empty.
  LOld.swap(FItems);
  if (FOwnsObjects) {
    for (TItem& LItem : LOld) delete LItem.FObject;
  }
  Changed();
  // The handler may have refilled the list; only if it is still empty are the short list's old
  // slots handed back for reuse.
  if (FItems.empty() && LOld.capacity() <= CKeptSlots) {
    LOld.clear();
    FItems.swap(LOld);
  }
}

void TStringList::Exchange(int AIndex1, int AIndex2) {
  // Both indexes are checked before Changing, so a bad one raises without an event.
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  Changing();
  std::swap(FItems[static_cast<size_t>(AIndex1)], FItems[static_cast<size_t>(AIndex2)]);
  Changed();
}

bool TStringList::Find(const std::string& AValue, int& VIndex) const {
  if (!FSorted) {
    // An unsorted list is searched line by line, and a miss yields Count, the place where Add
    // would append.
    VIndex = TStrings::IndexOf(AValue);
    if (VIndex >= 0) return true;
    VIndex = Count();
    return false;
  }
  // LLow ends at the first line not less than AValue. Searching d in a, c, e: c is less, so LLow
  // becomes 2; e is greater, so LHigh becomes 1, and 2 is where d belongs.
  int LLow = 0, LHigh = Count() - 1;
  bool LFound = false;
  while (LLow <= LHigh) {
    int LMid = (LLow + LHigh) / 2;
    int LCompare = CompareStrings(FItems[static_cast<size_t>(LMid)].FString, AValue);
    if (LCompare < 0) {
      LLow = LMid + 1;
    } else {
      LHigh = LMid - 1;
      if (LCompare == 0) {
        LFound = true;
        // Where duplicates are not accepted one hit is enough, and LLow above LHigh ends the loop.
        // With dupAccept it goes on leftwards to the first equal line: in b, b, b the result is 0.
        if (FDuplicates != dupAccept) LLow = LMid;
      }
    }
  }
  VIndex = LLow;
  return LFound;
}

int TStringList::IndexOf(const std::string& AValue) const {
  if (!FSorted) return TStrings::IndexOf(AValue);
  int LIndex;
  return Find(AValue, LIndex) ? LIndex : -1;
}

void TStringList::Sort() {
  CustomSort([](TStringList& AList, int A, int B) { return AList.CompareStrings(AList.Get(A), AList.Get(B)); });
}

void TStringList::CustomSort(const std::function<int(TStringList&, int, int)>& ACompare) {
  if (FItems.size() < 2) return;
  Changing();
  // Sort an index permutation so that the comparison sees the list as it stands.
  std::vector<int> LOrder(FItems.size());
  for (size_t I = 0; I < LOrder.size(); ++I) LOrder[I] = static_cast<int>(I);
  std::stable_sort(LOrder.begin(), LOrder.end(), [&](int A, int B) { return ACompare(*this, A, B) < 0; });
  std::vector<TItem> LSorted;
  LSorted.reserve(FItems.size());
  // Lines are moved only after sorting has finished, since ACompare reads them by their old
  // indexes until then.
  for (int LIndex : LOrder) LSorted.push_back(std::move(FItems[static_cast<size_t>(LIndex)]));
  FItems.swap(LSorted);
  Changed();
}

void TStringList::SetSorted(bool AValue) {
  if (FSorted == AValue) return;
  // Sorted before the flag is set, because Find's binary search is valid only on lines already in
  // order.
  if (AValue) Sort();
  FSorted = AValue;
}

void TStringList::SetCaseSensitive(bool AValue) {
  if (AValue == CaseSensitive()) return;
  TStrings::SetCaseSensitive(AValue);
  // The order depends on the comparison, so a sorted list has to be sorted again before the next
  // binary search.
  if (FSorted) Sort();
}

void TStringList::SetUpdateState(bool AUpdating) {
  if (AUpdating) {
    Changing();
  } else {
    Changed();
  }
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// ---------------------------------------------------------------------------------------
// Streams

int64_t TStream::Size() {
  // The size is found by seeking to the end; the position is remembered and restored, so the
  // caller does not notice.
  int64_t LPosition = Seek(0, soCurrent);
  int64_t LSize = Seek(0, soEnd);
  Seek(LPosition, soBeginning);
  return LSize;
}

// A stream that does not override this ignores the request without an error.
void TStream::SetSize(int64_t ANewSize) { (void)ANewSize; }

void TStream::ReadBuffer(void* ABuffer, int64_t ACount) {
  auto LBytes = static_cast<uint8_t*>(ABuffer);
  int64_t LDone = 0;
  while (LDone < ACount) {
    // Read may return fewer bytes than asked, so it is repeated until the count is met. End of
    // data or an error before that raises, with the bytes read so far already in the buffer.
    int64_t LRead = Read(LBytes + LDone, ACount - LDone);
    if (LRead <= 0) throw EReadError("Stream read error");
    LDone += LRead;
  }
}

void TStream::WriteBuffer(const void* ABuffer, int64_t ACount) {
  auto LBytes = static_cast<const uint8_t*>(ABuffer);
  int64_t LDone = 0;
  while (LDone < ACount) {
    int64_t LWritten = Write(LBytes + LDone, ACount - LDone);
    // A write that makes no progress counts as a failure too; otherwise the loop would not end.
    if (LWritten <= 0) throw EWriteError("Stream write error");
    LDone += LWritten;
  }
}

int64_t TStream::CopyFrom(TStream& ASource, int64_t ACount) {
  // A count of 0 means the whole source from its beginning, wherever it stood; any other count
  // copies from the current position.
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  std::vector<uint8_t> LBuffer(static_cast<size_t>(std::min<int64_t>(ACount, 65536)));
  int64_t LRemaining = ACount;
  while (LRemaining > 0) {
    // The buffer holds at most 65536 bytes, so 150000 bytes go in pieces of 65536, 65536 and
    // 18928.
    int64_t LChunk = std::min<int64_t>(LRemaining, static_cast<int64_t>(LBuffer.size()));
    ASource.ReadBuffer(LBuffer.data(), LChunk);
    WriteBuffer(LBuffer.data(), LChunk);
    LRemaining -= LChunk;
  }
  return ACount;
}

void TMemoryStream::Clear() {
  FData.clear();
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& AStream) {
  // Takes the whole source regardless of its position, unlike TStrings::LoadFromStream, which
  // takes the rest.
  AStream.SetPosition(0);
  int64_t LSize = AStream.Size();
  SetSize(LSize);
  if (LSize > 0) AStream.ReadBuffer(FData.data(), LSize);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(LStream);
}

void TMemoryStream::SaveToStream(TStream& AStream) {
  // Writes everything held, not just what follows FPosition, and leaves FPosition alone.
  if (!FData.empty()) AStream.WriteBuffer(FData.data(), Size());
}

void TMemoryStream::SaveToFile(const std::string& AFileName) {
  TFileStream LStream(AFileName, fmCreate);
  SaveToStream(LStream);
}

std::string TStringStream::ReadString(int64_t ACount) {
  // The count is limited to what is left: asking for 10 with 4 remaining returns 4, and a negative
  // count returns nothing.
  int64_t LCount = std::max<int64_t>(0, std::min(ACount, Size() - FPosition));
  std::string LResult = FData.substr(static_cast<size_t>(FPosition), static_cast<size_t>(LCount));
  FPosition += LCount;
  return LResult;
}

int64_t THandleStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  while (true) {
    ssize_t LRead = ::read(FHandle, ABuffer, static_cast<size_t>(ACount));
    if (LRead >= 0) return LRead;
    // A call interrupted by a signal is repeated. Other errors give -1, which differs from the 0
    // that marks the end of the file.
    if (errno != EINTR) return -1;
  }
}

int64_t THandleStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  while (true) {
    ssize_t LWritten = ::write(FHandle, ABuffer, static_cast<size_t>(ACount));
    if (LWritten >= 0) return LWritten;
    if (errno != EINTR) return -1;
  }
}

int64_t THandleStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int LWhence = AOrigin == soBeginning ? SEEK_SET : AOrigin == soCurrent ? SEEK_CUR : SEEK_END;
  return ::lseek(FHandle, static_cast<off_t>(AOffset), LWhence);
}

void THandleStream::SetSize(int64_t ANewSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(ANewSize)) != 0) RaiseLastOSError();
  // Truncating does not move the file offset; left beyond the new end, the next write would leave
  // a gap of zeros.
  if (Position() > ANewSize) Seek(ANewSize, soBeginning);
}

TFileStream::TFileStream(const std::string& AFileName, uint16_t AMode) : THandleStream(-1), FFileName(AFileName) {
  // Keeps the descriptor from being inherited by programs started with exec.
  int LFlags = O_CLOEXEC;
  bool LCreate = AMode == fmCreate || (AMode & 0xFF00) == 0xFF00;
  // Share bits are ignored for a create, which takes the exclusive lock in every case.
  uint16_t LShare = LCreate ? fmShareExclusive : static_cast<uint16_t>(AMode & 0x00F0);
  if (LCreate) {
    // Truncated only once the lock is held: a create refused by another stream's lock
    // must leave the file as it was.
    LFlags |= O_RDWR | O_CREAT;
  } else {
    switch (AMode & 0x0003) {
      case fmOpenWrite:
        LFlags |= O_WRONLY;
        break;
      case fmOpenReadWrite:
        LFlags |= O_RDWR;
        break;
      default:
        LFlags |= O_RDONLY;
    }
  }
  mode_t LPermissions = 0666;
  // Append needs write access; with a read-only mode the flag has no effect. A file created this
  // way is open to its owner only, and a symbolic link as the last path component is refused.
  if (!LCreate && (AMode & fmOpenAppend) != 0 && (LFlags & (O_WRONLY | O_RDWR)) != 0) {
    // One open that creates or opens: no window between a check and a create.
    LFlags |= O_APPEND | O_CREAT | O_NOFOLLOW;
    LPermissions = 0600;
  }
  FHandle = ::open(AFileName.c_str(), LFlags, LPermissions);
  if (FHandle < 0) {
    // errno is saved before building the message, as the calls made for that may change it.
    int LError = errno;
    if (LCreate) throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, SysErrorMessage(LError)));
    throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SysErrorMessage(LError)));
  }
  // Share modes are advisory locks among the library's own file streams: exclusive and
  // deny-write writers take an exclusive lock, readers that deny writing a shared one.
  int LLock = 0;
  if (LShare == fmShareExclusive || LShare == fmShareDenyRead) {
    LLock = LOCK_EX;
  } else if (LShare == fmShareDenyWrite) {
    // Readers that deny writing share their lock, so several can have the file open together,
    // while a create or a locking writer is refused until they close it.
    LLock = (LFlags & (O_WRONLY | O_RDWR)) ? LOCK_EX : LOCK_SH;
  }
  // LOCK_NB makes a conflict fail at once instead of waiting for the other holder.
  if (LLock != 0 && ::flock(FHandle, LLock | LOCK_NB) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand,
    // after errno has been saved.
    int LError = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, SysErrorMessage(LError)));
  }
  if (LCreate && ::ftruncate(FHandle, 0) != 0) {
    int LError = errno;
    ::close(FHandle);
    FHandle = -1;
    throw EFCreateError(Format("Cannot create file \"%s\". %s", AFileName, SysErrorMessage(LError)));
  }
}

TFileStream::~TFileStream() {
  // Closing the descriptor also releases its lock.
  if (FHandle >= 0) ::close(FHandle);
}

}  // namespace Zarn
