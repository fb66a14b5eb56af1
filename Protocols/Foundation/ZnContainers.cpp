#include <Zarn/Protocols/Foundation/ZnContainers.h>

namespace Zarn {

namespace {

// At most ACount passes over the neighbours (so a compare function that never settles
// still ends), stopping after a pass that exchanged nothing.
template <class TExchangeIfNeeded>
void BubbleSortPasses(int ACount, TExchangeIfNeeded AExchangeIfNeeded) {
  bool LExchanged = true;
  for (int LPass = 0; LPass < ACount && LExchanged; ++LPass) {
    LExchanged = false;
    for (int I = 0; I + 1 < ACount; ++I) LExchanged |= AExchangeIfNeeded(I);
  }
}

}  // namespace

void TZnObjectList::Assign(const TZnObjectList& AOther) {
  if (&AOther == this) return;
  Clear();
  for (int I = 0; I < AOther.Count(); ++I) Add(AOther.GetItem(I));
}

void TZnObjectList::BubbleSort(const std::function<int(TObject*, TObject*)>& ACompare) {
  BubbleSortPasses(Count(), [&](int I) {
    if (ACompare(GetItem(I), GetItem(I + 1)) >= 0) return false;
    Exchange(I, I + 1);
    return true;
  });
}

void TZnBubbleSortStringList::BubbleSort(const TZnStringListSortCompare& ACompare) {
  BubbleSortPasses(Count(), [&](int I) {
    if (ACompare(this, I, I + 1) >= 0) return false;
    Exchange(I, I + 1);
    return true;
  });
}

}  // namespace Zarn
