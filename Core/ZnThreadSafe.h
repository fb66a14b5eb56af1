#pragma once
// Values guarded by a lock, and the locked list of objects. Each operation holds the lock for
// exactly its own length; the lock is re-entrant, so a caller holding it (Lock) may use the
// operations too.

#include <cstdint>
#include <string>
#include <type_traits>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// The lock of a thread-safe value.
class TZnThreadSafe : public TObject {
public:
  void Lock() const { FCriticalSection.Enter(); }
  void Unlock() const { FCriticalSection.Leave(); }

protected:
  mutable TZnCriticalSection FCriticalSection;
};

/// One value read and written under the lock.
template <class T>
class TZnThreadSafeValue : public TZnThreadSafe {
public:
  T Value() const {
    std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
    return FValue;
  }
  void SetValue(const T& AValue) {
    std::lock_guard<TZnCriticalSection> LLock(FCriticalSection);
    FValue = AValue;
  }

protected:
  T FValue{};
};

/// An integer counter. Each change returns the value before it; the arithmetic wraps
/// around at the type's bounds.
template <class T>
class TZnThreadSafeCounter : public TZnThreadSafeValue<T> {
  static_assert(std::is_integral_v<T>);
  using TUnsigned = std::make_unsigned_t<T>;

public:
  T Increment() { return Change(1, true); }
  T Decrement() { return Change(1, false); }
  T Increment(T AValue) { return Change(AValue, true); }
  T Decrement(T AValue) { return Change(AValue, false); }

private:
  T Change(T AAmount, bool AUp) {
    std::lock_guard<TZnCriticalSection> LLock(this->FCriticalSection);
    const T LOld = this->FValue;
    const TUnsigned LAmount = static_cast<TUnsigned>(AAmount);
    this->FValue = static_cast<T>(AUp ? static_cast<TUnsigned>(LOld) + LAmount : static_cast<TUnsigned>(LOld) - LAmount);
    return LOld;
  }
};

/// A floating-point sum.
template <class T>
class TZnThreadSafeSum : public TZnThreadSafeValue<T> {
public:
  void Add(T AValue) {
    std::lock_guard<TZnCriticalSection> LLock(this->FCriticalSection);
    this->FValue += AValue;
  }
  void Subtract(T AValue) {
    std::lock_guard<TZnCriticalSection> LLock(this->FCriticalSection);
    this->FValue -= AValue;
  }
};

class TZnThreadSafeInteger : public TZnThreadSafeCounter<int32_t> {};
class TZnThreadSafeCardinal : public TZnThreadSafeCounter<uint32_t> {};
class TZnThreadSafeInt64 : public TZnThreadSafeCounter<int64_t> {};
class TZnThreadSafeDateTime : public TZnThreadSafeSum<TDateTime> {};
class TZnThreadSafeDouble : public TZnThreadSafeSum<double> {};

class TZnThreadSafeBoolean : public TZnThreadSafeValue<bool> {
public:
  /// Inverts the value and returns the new one.
  bool Toggle();
};

class TZnThreadSafeString : public TZnThreadSafeValue<std::string> {
public:
  void Append(const std::string& AValue);
  void Prepend(const std::string& AValue);
};

/// An unsorted string list under the lock. The objects attached to its lines are not
/// freed by it.
class TZnThreadSafeStringList : public TZnThreadSafe {
public:
  void Add(const std::string& AItem);
  void AddObject(const std::string& AItem, TObject* AObject);
  void Clear();
  /// True when it holds no line.
  bool Empty() const;
  /// Deletes the first line equal to AItem (case-insensitively, as the list compares).
  void Remove(const std::string& AItem);
  /// The object of the line AItem; nullptr when there is no such line.
  TObject* ObjectByItem(const std::string& AItem) const;
  /// name=value access to the lines.
  std::string Value(const std::string& AName) const;
  void SetValue(const std::string& AName, const std::string& AValue);
  /// Enters the lock and gives the list itself for work of several steps; Unlock ends it.
  TStringList& Lock();
  void Unlock() { TZnThreadSafe::Unlock(); }

private:
  TStringList FValue;
};

/// A locked list of objects of class T (a TObject descendant). With OwnsObjects the
/// destructor frees the items still in it.
template <class T = TObject>
class TZnThreadSafeList : public TThreadList {
  static_assert(std::is_base_of_v<TObject, T>);

public:
  ~TZnThreadSafeList() override {
    if (FOwnsObjects) ClearAndFree();
  }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  void Add(T* AItem) { TThreadList::Add(AItem); }
  void Remove(T* AItem) { TThreadList::Remove(AItem); }
  int Count() {
    TLocked LList(*this);
    return LList->Count();
  }
  bool IsCountLessThan(uint32_t ACount) { return static_cast<uint32_t>(Count()) < ACount; }
  bool IsEmpty() { return IsCountLessThan(1); }
  /// Removes and returns the last item; nullptr when the list is empty.
  T* Pop() { return Take(false); }
  /// Removes and returns the first item; nullptr when the list is empty.
  T* Pull() { return Take(true); }
  /// Replaces the contents with AList's items, in order.
  void Assign(const TList& AList) {
    TLocked LList(*this);
    LList->Clear();
    for (int I = 0; I < AList.Count(); ++I) LList->Add(AList.Items(I));
  }
  /// The same with AList locked first.
  void Assign(TThreadList& AList) {
    TLocked LSource(AList);
    Assign(*LSource);
  }
  /// Frees every item, first to last, and empties the list. The list is emptied before the
  /// first item goes, so an item that removes itself on destruction finds nothing to remove.
  void ClearAndFree() {
    TLocked LList(*this);
    TList LItems;
    for (int I = 0; I < LList->Count(); ++I) LItems.Add(LList->Items(I));
    LList->Clear();
    for (int I = 0; I < LItems.Count(); ++I) delete static_cast<T*>(LItems.Items(I));
  }

private:
  T* Take(bool AFirst) {
    TLocked LList(*this);
    if (LList->Count() == 0) return nullptr;
    const int LIndex = AFirst ? 0 : LList->Count() - 1;
    T* LItem = static_cast<T*>(LList->Items(LIndex));
    LList->Delete(LIndex);
    return LItem;
  }

  bool FOwnsObjects = false;
};

}  // namespace Zarn
