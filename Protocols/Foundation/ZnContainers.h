#pragma once
// A list of objects with typed access and a search by class, and a string list with a
// stable bubble sort.

#include <functional>
#include <typeinfo>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// A list of objects it never frees: OwnsItems is only recorded (the record and zone lists
/// built on it free their items themselves).
class TZnObjectList : public TList {
public:
  explicit TZnObjectList(bool AOwnsItems = true) : FOwnsItems(AOwnsItems) {}

  int Add(TObject* AObject) { return TList::Add(AObject); }
  void Insert(int AIndex, TObject* AObject) { TList::Insert(AIndex, AObject); }
  /// The former index of AObject, or -1.
  int Remove(TObject* AObject) { return TList::Remove(AObject); }
  int IndexOf(TObject* AObject) const { return TList::IndexOf(AObject); }
  TObject* GetItem(int AIndex) const { return static_cast<TObject*>(TList::Items(AIndex)); }
  void SetItem(int AIndex, TObject* AObject) { TList::SetItems(AIndex, AObject); }
  TObject* Items(int AIndex) const { return GetItem(AIndex); }
  void SetItems(int AIndex, TObject* AObject) { SetItem(AIndex, AObject); }

  /// This list made to hold AOther's objects, in order (the same objects, not copies).
  void Assign(const TZnObjectList& AOther);

  /// The first index from AStartPos on whose object is a T (AExact: exactly a T, not a
  /// descendant); -1 when none.
  template <class T>
  int FindInstanceOf(bool AExact = true, int AStartPos = 0) const {
    for (int I = AStartPos < 0 ? 0 : AStartPos; I < Count(); ++I) {
      TObject* LItem = GetItem(I);
      if (AExact ? (LItem != nullptr && typeid(*LItem) == typeid(T)) : dynamic_cast<T*>(LItem) != nullptr) return I;
    }
    return -1;
  }

  /// Orders the list so that ACompare(item i, item i + 1) >= 0 for every neighbouring pair,
  /// exchanging neighbours while it is negative; equal items keep their order.
  void BubbleSort(const std::function<int(TObject* AItem1, TObject* AItem2)>& ACompare);

  bool OwnsItems() const { return FOwnsItems; }
  void SetOwnsItems(bool AValue) { FOwnsItems = AValue; }

private:
  bool FOwnsItems;
};

/// Compares the lines AIndex1 and AIndex2 of AList; negative when they are to be exchanged.
using TZnStringListSortCompare = std::function<int(TStringList* AList, int AIndex1, int AIndex2)>;

class TZnBubbleSortStringList : public TStringList {
public:
  /// The same stable neighbour exchange over the lines, each moving with its object.
  virtual void BubbleSort(const TZnStringListSortCompare& ACompare);
};

}  // namespace Zarn
