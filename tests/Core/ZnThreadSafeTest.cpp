/*
 * Exercises the lock-protected counters, values, string list and object list. Most cases run on
 * one thread and pin down results: what a change returns, which end of a list an item leaves from,
 * how text is compared. One case has eight threads share a counter and a string to show that no
 * update is lost. The object list cases use a small item class that counts its destructions and
 * can take itself out of its list.
 */
#include <Zarn/Core/ZnThreadSafe.h>

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

namespace Zarn {
namespace {

TEST(ZnThreadSafeTest, CountersReturnTheValueBeforeEachChangeAndWrapAround) {
  TZnThreadSafeInteger LInteger;
  EXPECT_EQ(LInteger.Increment(), 0);
  EXPECT_EQ(LInteger.Value(), 1);
  EXPECT_EQ(LInteger.Decrement(5), 1);
  EXPECT_EQ(LInteger.Value(), -4);
  LInteger.SetValue(INT32_MAX);
  EXPECT_EQ(LInteger.Increment(), INT32_MAX);
  EXPECT_EQ(LInteger.Value(), INT32_MIN);

  TZnThreadSafeCardinal LCardinal;
  EXPECT_EQ(LCardinal.Decrement(), 0u);
  EXPECT_EQ(LCardinal.Value(), UINT32_MAX);
  // UINT32_MAX plus 2 passes zero and ends at 1, while the call still returns the old UINT32_MAX.
  EXPECT_EQ(LCardinal.Increment(2), UINT32_MAX);
  EXPECT_EQ(LCardinal.Value(), 1u);

  TZnThreadSafeInt64 LInt64;
  LInt64.SetValue(int64_t(1) << 40);
  EXPECT_EQ(LInt64.Increment(int64_t(1) << 40), int64_t(1) << 40);
  EXPECT_EQ(LInt64.Value(), int64_t(1) << 41);
}

TEST(ZnThreadSafeTest, OtherValues) {
  TZnThreadSafeBoolean LBoolean;
  EXPECT_TRUE(LBoolean.Toggle());
  EXPECT_TRUE(LBoolean.Value());
  EXPECT_FALSE(LBoolean.Toggle());

  TZnThreadSafeString LString;
  LString.SetValue("mid");
  LString.Append("-end");
  LString.Prepend("start-");
  EXPECT_EQ(LString.Value(), "start-mid-end");

  TZnThreadSafeDouble LDouble;
  LDouble.Add(2.5);
  LDouble.Subtract(0.25);
  EXPECT_DOUBLE_EQ(LDouble.Value(), 2.25);

  TZnThreadSafeDateTime LDate;
  LDate.SetValue(45000.0);
  LDate.Add(0.5);
  EXPECT_DOUBLE_EQ(LDate.Value(), 45000.5);
}

TEST(ZnThreadSafeTest, ConcurrentIncrementsAreNotLost) {
  TZnThreadSafeInteger LCounter;
  TZnThreadSafeString LText;
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T) {
    LThreads.emplace_back([&] {
      for (int I = 0; I < 5000; ++I) {
        LCounter.Increment();
        if (I % 100 == 0) LText.Append("x");
      }
    });
  }
  for (auto& LThread : LThreads) LThread.join();
  EXPECT_EQ(LCounter.Value(), 40000);
  EXPECT_EQ(LText.Value().size(), 400u);
}

TEST(ZnThreadSafeTest, StringListOperations) {
  TZnThreadSafeStringList LList;
  TObject LFirst, LSecond;
  EXPECT_TRUE(LList.Empty());
  LList.AddObject("Alpha", &LFirst);
  LList.AddObject("beta", &LSecond);
  LList.Add("alpha");
  EXPECT_EQ(LList.ObjectByItem("BETA"), &LSecond);
  EXPECT_EQ(LList.ObjectByItem("gamma"), nullptr);

  LList.Remove("ALPHA");  // the first equal line, case-insensitively
  LList.Remove("gamma");  // absent: nothing
  {
    TStringList& LLines = LList.Lock();
    // "Alpha" went first, so the later "alpha" stays behind "beta"; each line, the last included,
    // ends in CR LF.
    EXPECT_EQ(LLines.Text(), "beta\r\nalpha\r\n");
    LList.Add("nested");  // the lock is re-entrant
    LList.Unlock();
  }
  LList.SetValue("key", "value");
  EXPECT_EQ(LList.Value("KEY"), "value");
  LList.Clear();
  EXPECT_TRUE(LList.Empty());
}

class TCountedItem : public TObject {
public:
  explicit TCountedItem(int& AFreed, TZnThreadSafeList<TCountedItem>* AOwner = nullptr)
      : FFreed(AFreed), FOwner(AOwner) {}
  // Leaving the list on destruction, as contexts and yarns do.
  ~TCountedItem() override {
    // With an owner set, this calls back into the list, even while that list is itself being
    // destroyed.
    if (FOwner) FOwner->Remove(this);
    ++FFreed;
  }

private:
  int& FFreed;
  TZnThreadSafeList<TCountedItem>* FOwner;
};

TEST(ZnThreadSafeTest, ListPopPullAndAssign) {
  int LFreed = 0;
  // These items live on the stack, so the list must not own them.
  TCountedItem LA(LFreed), LB(LFreed), LC(LFreed);
  TZnThreadSafeList<TCountedItem> LList;
  EXPECT_TRUE(LList.IsEmpty());
  EXPECT_EQ(LList.Pop(), nullptr);
  EXPECT_EQ(LList.Pull(), nullptr);
  LList.Add(&LA);
  LList.Add(&LB);
  LList.Add(&LC);
  EXPECT_TRUE(LList.IsCountLessThan(4));
  EXPECT_FALSE(LList.IsCountLessThan(3));
  // Pop takes the newest item and Pull the oldest: from A, B, C they give C and A, and B remains.
  EXPECT_EQ(LList.Pop(), &LC);
  EXPECT_EQ(LList.Pull(), &LA);
  EXPECT_EQ(LList.Count(), 1);

  TList LSource;
  LSource.Add(&LC);
  LSource.Add(&LA);
  LList.Assign(LSource);
  // Holds the list's lock to the end of the scope; declared after LList, it is destroyed before
  // it.
  TThreadList::TLocked LItems(LList);
  ASSERT_EQ(LItems->Count(), 2);
  EXPECT_EQ(LItems->Items(0), &LC);
  EXPECT_EQ(LItems->Items(1), &LA);
}

TEST(ZnThreadSafeTest, OwningListFreesItsItemsEvenWhenTheyRemoveThemselves) {
  int LFreed = 0;
  {
    TZnThreadSafeList<TCountedItem> LList;
    LList.SetOwnsObjects(true);
    for (int I = 0; I < 3; ++I) LList.Add(new TCountedItem(LFreed, &LList));
  }
  EXPECT_EQ(LFreed, 3);
}

}  // namespace
}  // namespace Zarn
