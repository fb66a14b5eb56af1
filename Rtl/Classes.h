#pragma once
// The object model the components stand on: objects, persistents, components with owners
// and free notification, collections, lists, string lists, streams, small sets and class
// references.

#include <algorithm>
#include <bitset>
#include <cstring>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  /// The unqualified C++ name of the dynamic class ("TZnTCPClient").
  std::string ClassName() const;
};

using TNotifyEvent = std::function<void(TObject* ASender)>;

/// A small set over an enumeration whose values lie in 0..63.
template <class E>
class TSet {
public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> AValues) {
    for (E V : AValues) FBits |= Bit(V);
  }
  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr TSet& Include(E AValue) {
    FBits |= Bit(AValue);
    return *this;
  }
  constexpr TSet& Exclude(E AValue) {
    FBits &= ~Bit(AValue);
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet operator+(TSet AOther) const { return FromBits(FBits | AOther.FBits); }
  constexpr TSet operator-(TSet AOther) const { return FromBits(FBits & ~AOther.FBits); }
  constexpr TSet operator*(TSet AOther) const { return FromBits(FBits & AOther.FBits); }
  constexpr bool operator==(const TSet&) const = default;
  constexpr uint64_t Bits() const { return FBits; }
  static constexpr TSet FromBits(uint64_t ABits) {
    TSet LResult;
    LResult.FBits = ABits;
    return LResult;
  }

private:
  static constexpr uint64_t Bit(E AValue) { return uint64_t(1) << static_cast<unsigned>(AValue); }
  uint64_t FBits = 0;
};

/// A class reference: a class name and the function that makes an instance of it.
/// Two references are the same class when they were made for the same class.
template <class TBase, class... TArgs>
class TClassRef {
public:
  using TMaker = TBase* (*)(TArgs...);
  constexpr TClassRef() = default;
  constexpr TClassRef(const char* AName, TMaker AMaker) : FName(AName), FMaker(AMaker) {}
  template <class TDerived>
  static constexpr TClassRef Of(const char* AName) {
    static_assert(std::is_base_of_v<TBase, TDerived>);
    return TClassRef(AName, [](TArgs... AArgs) -> TBase* { return new TDerived(std::forward<TArgs>(AArgs)...); });
  }
  std::unique_ptr<TBase> Create(TArgs... AArgs) const {
    if (!FMaker) throw EConvertError("Class reference is not assigned");
    return std::unique_ptr<TBase>(FMaker(std::forward<TArgs>(AArgs)...));
  }
  /// A new instance that the caller owns as a plain pointer (for owner-managed components).
  TBase* New(TArgs... AArgs) const {
    if (!FMaker) throw EConvertError("Class reference is not assigned");
    return FMaker(std::forward<TArgs>(AArgs)...);
  }
  bool Assigned() const { return FMaker != nullptr; }
  const char* ClassName() const { return FName ? FName : ""; }
  bool operator==(const TClassRef& AOther) const { return FMaker == AOther.FMaker; }
  bool operator!=(const TClassRef& AOther) const { return FMaker != AOther.FMaker; }

private:
  const char* FName = nullptr;
  TMaker FMaker = nullptr;
};

/// dynamic_cast<T*>(AObject), with a test of the exact class first: a cast to an object's
/// own class is then a comparison, not a walk through its class tree. T must be a class
/// derived from TBase without a virtual base.
template <class T, class TBase>
T* ZnCastTo(TBase* AObject) {
  if (AObject == nullptr) return nullptr;
  if (typeid(*AObject) == typeid(T)) return static_cast<T*>(AObject);
  return dynamic_cast<T*>(AObject);
}

// ---------------------------------------------------------------------------------------

class TPersistent : public TObject {
public:
  /// Copies ASource into this object; the base raises EConvertError for classes that do not
  /// know each other.
  virtual void Assign(const TPersistent* ASource);

protected:
  virtual void AssignTo(TPersistent* ADest) const;
};

enum TOperation { opInsert, opRemove };
enum TComponentStateItem { csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating };
using TComponentState = TSet<TComponentStateItem>;

/// A component: owned components are destroyed with their owner; a component destroyed
/// first leaves its owner's list; FreeNotification links are told of destruction.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* AOwner = nullptr);
  ~TComponent() override;

  TComponent* Owner() const { return FOwner; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t AValue) { FTag = AValue; }
  TComponentState ComponentState() const { return FComponentState; }

  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)); }
  TComponent* FindComponent(const std::string& AName) const;
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void DestroyComponents();

  /// Asks to be told (Notification opRemove) when AComponent is destroyed.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  /// Loading: a stored component is being set up; Loaded ends it and applies what was held.
  void BeginLoading();
  void EndLoading();  // clears csLoading and calls Loaded
  /// Marks the component as placed in a designer.
  void SetDesigning(bool AValue, bool ASetChildren = true);
  bool IsDesigning() const { return FComponentState.Contains(csDesigning); }
  bool IsLoading() const { return FComponentState.Contains(csLoading); }
  bool IsDestroying() const { return FComponentState.Contains(csDestroying); }

protected:
  virtual void Notification(TComponent* AComponent, TOperation AOperation);
  virtual void Loaded();
  /// Marks the component as being destroyed; descendants call it first in their destructor
  /// when they stop work that must not see a half-destroyed object.
  void Destroying();

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveNotification(TComponent* AComponent);

  TComponent* FOwner = nullptr;
  std::string FName;
  intptr_t FTag = 0;
  TComponentState FComponentState;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// ---------------------------------------------------------------------------------------

class TCollection;

class TCollectionItem : public TPersistent {
public:
  explicit TCollectionItem(TCollection* ACollection);
  ~TCollectionItem() override;
  TCollection* Collection() const { return FCollection; }
  void SetCollection(TCollection* AValue);
  int Index() const;
  void SetIndex(int AValue);
  int ID() const { return FID; }
  virtual std::string DisplayName() const { return ClassName(); }

protected:
  void Changed(bool AAllItems);

private:
  friend class TCollection;
  TCollection* FCollection = nullptr;
  int FID = 0;
};

/// An owned, ordered list of items of one class.
class TCollection : public TPersistent {
public:
  using TItemMaker = std::function<TCollectionItem*(TCollection*)>;
  explicit TCollection(TItemMaker AItemMaker);
  ~TCollection() override;

  int Count() const { return static_cast<int>(FItems.size()); }
  TCollectionItem* Items(int AIndex) const;
  TCollectionItem* Add();
  TCollectionItem* Insert(int AIndex);
  void Delete(int AIndex);
  void Clear();
  TCollectionItem* FindItemID(int AID) const;
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }
  void Assign(const TPersistent* ASource) override;
  /// The object that owns the collection (nullptr when none).
  virtual TPersistent* GetOwner() const { return nullptr; }

  template <class T>
  T* ItemAs(int AIndex) const {
    return static_cast<T*>(Items(AIndex));
  }

protected:
  virtual void Update(TCollectionItem* AItem);
  virtual void Notify(TCollectionItem* AItem, bool AAdded);

private:
  friend class TCollectionItem;
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  void Changed();

  TItemMaker FItemMaker;
  std::vector<TCollectionItem*> FItems;
  int FUpdateCount = 0;
  int FNextID = 0;
};

/// A collection whose items are made by the class T (T(TCollection*)).
template <class T>
TCollection::TItemMaker CollectionItemMaker() {
  return [](TCollection* ACollection) -> TCollectionItem* { return new T(ACollection); };
}

// ---------------------------------------------------------------------------------------

/// A list of untyped pointers (integers may be stored as pointers).
class TList : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  void* Items(int AIndex) const;
  void SetItems(int AIndex, void* AItem);
  int Add(void* AItem);
  void Insert(int AIndex, void* AItem);
  void Delete(int AIndex);
  int Remove(void* AItem);
  void* Extract(void* AItem);
  int IndexOf(void* AItem) const;
  void Clear() { FItems.clear(); }
  void Exchange(int AIndex1, int AIndex2);
  void Move(int ACurIndex, int ANewIndex);
  void* First() const { return Items(0); }
  void* Last() const { return Items(Count() - 1); }
  void Sort(const std::function<int(void*, void*)>& ACompare);
  virtual ~TList() override = default;

private:
  std::vector<void*> FItems;
};

// ---------------------------------------------------------------------------------------

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

/// Whether A and B hold the same bytes. Short strings (a reply code, a line break, a short
/// reply line) are compared in place: a call to compare three bytes costs more than the bytes.
inline bool ZnSameString(const std::string& A, const std::string& B) noexcept {
  const size_t LSize = A.size();
  if (LSize != B.size()) return false;
  constexpr size_t CInPlace = 16;
  if (LSize > CInPlace) return std::memcmp(A.data(), B.data(), LSize) == 0;
  for (size_t I = 0; I < LSize; ++I) {
    if (A[I] != B[I]) return false;
  }
  return true;
}

/// An ordered list of strings, each with an optional object. Text joins lines with CR LF
/// and splits at CR, LF or CR LF. Comparisons ignore case unless CaseSensitive is set.
class TStrings : public TPersistent {
public:
  TStrings() = default;
  ~TStrings() override = default;

  virtual int Count() const = 0;
  virtual std::string Get(int AIndex) const = 0;
  virtual void Put(int AIndex, const std::string& AValue) = 0;
  virtual TObject* GetObject(int AIndex) const = 0;
  virtual void PutObject(int AIndex, TObject* AObject) = 0;
  virtual void Insert(int AIndex, const std::string& AValue) = 0;
  virtual void InsertObject(int AIndex, const std::string& AValue, TObject* AObject);
  virtual void Delete(int AIndex) = 0;
  virtual void Clear() = 0;
  virtual int Add(const std::string& AValue);
  virtual int AddObject(const std::string& AValue, TObject* AObject);
  /// AddObject of a string the list takes over: a plain TStringList stores it without a
  /// copy (a long line is not held twice); any other list gets it through AddObject.
  int AddMoved(std::string&& AValue, TObject* AObject = nullptr);
  virtual int IndexOf(const std::string& AValue) const;
  virtual void Exchange(int AIndex1, int AIndex2);

  std::string operator[](int AIndex) const { return Get(AIndex); }
  std::string Strings(int AIndex) const { return Get(AIndex); }
  TObject* Objects(int AIndex) const { return GetObject(AIndex); }
  void AddStrings(const TStrings& AStrings);
  void Append(const std::string& AValue) { Add(AValue); }
  void Move(int ACurIndex, int ANewIndex);
  int IndexOfName(const std::string& AName) const;
  int IndexOfObject(TObject* AObject) const;
  bool Empty() const { return Count() == 0; }

  /// name=value lines (NameValueSeparator, "=" by default).
  std::string Names(int AIndex) const;
  std::string Values(const std::string& AName) const;
  /// Sets the value of AName; an empty value deletes the line.
  void SetValues(const std::string& AName, const std::string& AValue);
  std::string ValueFromIndex(int AIndex) const;
  void SetValueFromIndex(int AIndex, const std::string& AValue);
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char AValue) { FNameValueSeparator = AValue; }

  std::string Text() const;
  virtual void SetText(const std::string& AValue);
  std::string CommaText() const;
  void SetCommaText(const std::string& AValue);
  /// Items joined by Delimiter; items holding a blank, the delimiter, a quote or a control
  /// character are quoted with QuoteChar (doubled inside).
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& AValue);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char AValue) { FDelimiter = AValue; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char AValue) { FQuoteChar = AValue; }
  /// When set, DelimitedText splits only at the delimiter, not at blanks.
  bool StrictDelimiter() const { return FStrictDelimiter; }
  void SetStrictDelimiter(bool AValue) { FStrictDelimiter = AValue; }
  bool CaseSensitive() const { return FCaseSensitive; }
  virtual void SetCaseSensitive(bool AValue) { FCaseSensitive = AValue; }
  /// The line break Text uses when joining ("\r\n" by default).
  const std::string& LineBreak() const { return FLineBreak; }
  void SetLineBreak(const std::string& AValue) { FLineBreak = AValue; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  void LoadFromStream(TStream& AStream);
  void SaveToStream(TStream& AStream) const;
  void LoadFromFile(const std::string& AFileName);
  void SaveToFile(const std::string& AFileName) const;

  void Assign(const TPersistent* ASource) override;
  bool Equals(const TStrings& AOther) const;

protected:
  virtual void SetUpdateState(bool AUpdating) { (void)AUpdating; }
  int CompareStrings(const std::string& A, const std::string& B) const;

private:
  char FDelimiter = ',';
  char FQuoteChar = '"';
  char FNameValueSeparator = '=';
  bool FStrictDelimiter = false;
  bool FCaseSensitive = false;
  std::string FLineBreak = "\r\n";
  int FUpdateCount = 0;
};

class TStringList : public TStrings {
public:
  TStringList() = default;
  /// AOwnsObjects: the list deletes the objects of the lines it removes.
  explicit TStringList(bool AOwnsObjects) : FOwnsObjects(AOwnsObjects) {}
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FItems.size()); }
  std::string Get(int AIndex) const override;
  /// The line Get returns, without copying it; the same index check.
  const std::string& GetRef(int AIndex) const {
    if (static_cast<size_t>(AIndex) >= FItems.size()) CheckIndex(AIndex);
    return FItems[static_cast<size_t>(AIndex)].FString;
  }
  /// Whether AOther holds the same lines with the same objects, in the same order.
  bool SameLines(const TStringList& AOther) const {
    return FItems.size() == AOther.FItems.size() &&
           std::equal(FItems.begin(), FItems.end(), AOther.FItems.begin(), [](const TItem& A, const TItem& B) {
             return A.FObject == B.FObject && ZnSameString(A.FString, B.FString);
           });
  }
  void Put(int AIndex, const std::string& AValue) override;
  TObject* GetObject(int AIndex) const override;
  void PutObject(int AIndex, TObject* AObject) override;
  void Insert(int AIndex, const std::string& AValue) override;
  void InsertObject(int AIndex, const std::string& AValue, TObject* AObject) override;
  void Delete(int AIndex) override;
  /// An empty list (the usual case when a reply or command is reset) returns at once.
  void Clear() override {
    if (!FItems.empty()) ClearLines();
  }
  int Add(const std::string& AValue) override;
  int AddObject(const std::string& AValue, TObject* AObject) override;
  int IndexOf(const std::string& AValue) const override;
  void Exchange(int AIndex1, int AIndex2) override;

  /// Binary search of a sorted list; otherwise a linear search. VIndex is where AValue is or
  /// would be inserted.
  bool Find(const std::string& AValue, int& VIndex) const;
  void Sort();
  void CustomSort(const std::function<int(TStringList&, int, int)>& ACompare);
  bool Sorted() const { return FSorted; }
  void SetSorted(bool AValue);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
  void SetCaseSensitive(bool AValue) override;
  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  void SetUpdateState(bool AUpdating) override;
  virtual void Changed();
  virtual void Changing();

private:
  friend class TStrings;  // AddStrings copies the slots of one plain list into another

  struct TItem {
    std::string FString;
    TObject* FObject = nullptr;
  };
  void CheckIndex(int AIndex) const;
  void ClearLines();
  /// Whether nothing can observe a change of the list as it happens: the plain class (no
  /// override of Changing or Changed) with no OnChanging or OnChange set. Such a list is
  /// changed in place, without the notifications no one receives.
  bool Unobserved() const { return typeid(*this) == typeid(TStringList) && !OnChanging && !OnChange; }
  /// Where AddObject puts AValue; -1 - the index of an equal line it keeps instead.
  int AddIndex(const std::string& AValue, TObject* AObject);
  void InsertItem(int AIndex, std::string AValue, TObject* AObject);

  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FOwnsObjects = false;
  TDuplicates FDuplicates = dupIgnore;
};

// ---------------------------------------------------------------------------------------

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };
constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream : public TObject {
public:
  /// Reads up to ACount bytes; returns the count read (0 at the end).
  virtual int64_t Read(void* ABuffer, int64_t ACount) = 0;
  /// Writes up to ACount bytes; returns the count written.
  virtual int64_t Write(const void* ABuffer, int64_t ACount) = 0;
  virtual int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual int64_t Size();
  virtual void SetSize(int64_t ANewSize);
  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t AValue) { Seek(AValue, soBeginning); }

  /// Reads exactly ACount bytes or raises EReadError "Stream read error".
  void ReadBuffer(void* ABuffer, int64_t ACount);
  /// Writes exactly ACount bytes or raises EWriteError "Stream write error".
  void WriteBuffer(const void* ABuffer, int64_t ACount);
  /// Copies ACount bytes from ASource at its position; 0 copies all of ASource from its start.
  int64_t CopyFrom(TStream& ASource, int64_t ACount);
};

/// A stream over a byte container it holds (the memory and string streams).
template <class TData>
class TContainerStream : public TStream {
public:
  int64_t Read(void* ABuffer, int64_t ACount) override {
    int64_t LCount = std::min(ACount, Size() - FPosition);
    if (LCount <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(LCount));
    FPosition += LCount;
    return LCount;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (ACount <= 0) return 0;
    int64_t LEnd = FPosition + ACount;
    if (LEnd > Size()) FData.resize(static_cast<size_t>(LEnd));
    std::memcpy(FData.data() + FPosition, ABuffer, static_cast<size_t>(ACount));
    FPosition = LEnd;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    int64_t LBase = AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPosition : Size();
    FPosition = std::max<int64_t>(0, LBase + AOffset);
    return FPosition;
  }
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t ANewSize) override {
    FData.resize(static_cast<size_t>(std::max<int64_t>(0, ANewSize)));
    FPosition = std::min(FPosition, Size());
  }
  /// The stored bytes in place, writable (for code that fills the stream directly, as the
  /// compression routines do); valid until the size changes.
  uint8_t* Memory() { return reinterpret_cast<uint8_t*>(FData.data()); }
  const uint8_t* Memory() const { return reinterpret_cast<const uint8_t*>(FData.data()); }
  /// Bytes the storage holds before it has to grow (at least Size()).
  int64_t Capacity() const { return static_cast<int64_t>(FData.capacity()); }

protected:
  TContainerStream() = default;
  explicit TContainerStream(TData AData) : FData(std::move(AData)) {}
  TData FData;
  int64_t FPosition = 0;
};

/// A stream over memory it owns.
class TMemoryStream : public TContainerStream<std::vector<uint8_t>> {
public:
  void Clear();
  uint8_t* Memory() { return FData.data(); }
  const uint8_t* Memory() const { return FData.data(); }
  void LoadFromStream(TStream& AStream);
  void LoadFromFile(const std::string& AFileName);
  void SaveToStream(TStream& AStream);
  void SaveToFile(const std::string& AFileName);
};

/// A stream over a string it holds; DataString is the content.
class TStringStream : public TContainerStream<std::string> {
public:
  explicit TStringStream(std::string AData = std::string()) : TContainerStream(std::move(AData)) {}
  const std::string& DataString() const { return FData; }
  std::string ReadString(int64_t ACount);
  void WriteString(const std::string& AText) { WriteBuffer(AText.data(), static_cast<int64_t>(AText.size())); }
};

/// A stream over an OS file descriptor it does not own.
class THandleStream : public TStream {
public:
  explicit THandleStream(int AHandle) : FHandle(AHandle) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(int64_t ANewSize) override;
  int Handle() const { return FHandle; }

protected:
  int FHandle = -1;
};

// File open modes: one access mode, optionally combined with one share mode. Share modes
// are advisory locks (flock) among the library's own file streams.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, read-write
/// Combined with fmOpenWrite or fmOpenReadWrite: every write goes to the end of the file; a
/// missing file is created in the same open (mode 0600: an appended log may hold what its
/// writer alone should read), an existing one is never truncated, and a symbolic link in the
/// last place of the path is refused, so that no link can turn the writes to another file.
constexpr uint16_t fmOpenAppend = 0x0100;

/// A stream over a file it opens and closes. A file that cannot be opened raises
/// EFOpenError ("Cannot open file \"%s\". %s") or EFCreateError.
class TFileStream : public THandleStream {
public:
  TFileStream(const std::string& AFileName, uint16_t AMode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

}  // namespace Zarn
