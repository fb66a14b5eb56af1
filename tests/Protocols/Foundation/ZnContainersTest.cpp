/*
 * Sorts object and string lists with caller-given compare functions, and searches, copies and
 * empties an object list. The values keep a count of living instances in an int that the test
 * owns, so a leak or an early delete shows up as a number. Tags tell apart values whose keys are
 * equal.
 */
#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnContainers.h>

namespace Zarn {
namespace {

struct TValue : TObject {
  TValue(int AKey, int ATag, int* ALive = nullptr) : FKey(AKey), FTag(ATag), FLive(ALive) {
    if (FLive) ++*FLive;
  }
  ~TValue() override {
    if (FLive) --*FLive;
  }
  int FKey, FTag;
  int* FLive;
};
struct TSpecialValue : TValue {
  using TValue::TValue;
};

TEST(ZnObjectList, BubbleSortIsStableAndEnds) {
  TValue L1(3, 1), L2(1, 2), L3(3, 3), L4(2, 4);
  TZnObjectList LList;
  for (TValue* LItem : {&L1, &L2, &L3, &L4}) LList.Add(LItem);
  // A negative result puts B ahead of A, so A - B sorts downwards: keys 3, 1, 3, 2 become 3, 3, 2,
  // 1.
  LList.BubbleSort(
      [](TObject* A, TObject* B) { return static_cast<TValue*>(A)->FKey - static_cast<TValue*>(B)->FKey; });
  std::vector<int> LTags;
  for (int I = 0; I < LList.Count(); ++I) LTags.push_back(static_cast<TValue*>(LList.Items(I))->FTag);
  EXPECT_EQ(LTags, (std::vector<int>{1, 3, 4, 2})) << "descending by key, equal keys in their order";

  // A compare function that never settles still ends.
  LList.BubbleSort([](TObject*, TObject*) { return -1; });
  EXPECT_EQ(LList.Count(), 4);
}

TEST(ZnObjectList, FindsByClassAndNeverFreesItems) {
  int LLive = 0;
  {
    TZnObjectList LList(true);
    LList.Add(new TValue(0, 0, &LLive));
    LList.Add(new TSpecialValue(0, 1, &LLive));
    LList.Add(new TValue(0, 2, &LLive));
    EXPECT_EQ(LList.FindInstanceOf<TSpecialValue>(), 1);
    EXPECT_EQ(LList.FindInstanceOf<TValue>(true, 1), 2) << "exact: a descendant does not count";
    EXPECT_EQ(LList.FindInstanceOf<TValue>(false, 1), 1);
    EXPECT_EQ(LList.FindInstanceOf<TSpecialValue>(true, 2), -1);
    EXPECT_EQ(LList.FindInstanceOf<TValue>(true, 9), -1);

    TZnObjectList LCopy;
    LCopy.Assign(LList);
    EXPECT_EQ(LCopy.Items(2), LList.Items(2));
    TObject* LRemoved = LList.Items(0);
    EXPECT_EQ(LList.Remove(LRemoved), 0);
    EXPECT_EQ(LList.Remove(LRemoved), -1);
    // Neither Remove nor Clear deletes anything, though the list was built with true: all three
    // values are still alive.
    LList.Clear();
    EXPECT_EQ(LLive, 3);
    // LCopy still holds all three pointers, the removed one too, so each value is deleted once.
    for (int I = 0; I < LCopy.Count(); ++I) delete LCopy.Items(I);
  }
  EXPECT_EQ(LLive, 0);
}

TEST(ZnBubbleSortStringList, LinesMoveWithTheirObjects) {
  TValue LA(0, 0), LB(0, 1), LC(0, 2);
  TZnBubbleSortStringList LList;
  LList.AddObject("b", &LA);
  LList.AddObject("c", &LB);
  LList.AddObject("a", &LC);
  // The operands are exchanged, which turns the order into an ascending one.
  LList.BubbleSort([](TStringList* AList, int I1, int I2) { return CompareStr(AList->Get(I2), AList->Get(I1)); });
  EXPECT_EQ(LList.CommaText(), "a,b,c");
  EXPECT_EQ(LList.Objects(0), &LC);
  EXPECT_EQ(LList.Objects(2), &LB);
}

}  // namespace
}  // namespace Zarn
