/*
 * Checks how a context registers in a shared locked list, runs its events, and takes its
 * connection with it when it dies. The first two tests drive contexts by hand on the test thread.
 * The later ones hand contexts to a scheduler through Serve and watch them from outside, through
 * an atomic count of destroyed connections and the list's length. Because workers change both,
 * those tests poll before they assert.
 */
#include <Zarn/Core/ZnContext.h>

#include <gtest/gtest.h>

#include <atomic>

#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::WaitUntil;

// A connection that counts its destruction (in whichever thread it happens).
class TCountedConnection : public TZnTCPConnection {
public:
  explicit TCountedConnection(std::atomic<int>& AFreed) : FFreed(AFreed) {}
  ~TCountedConnection() override { ++FFreed; }

private:
  std::atomic<int>& FFreed;
};

int ListCount(TThreadList& AList) {
  TThreadList::TLocked LList(AList);
  return LList->Count();
}

TEST(ZnContextTest, JoinsItsListAndFreesWhatItOwnsOnDestruction) {
  std::atomic<int> LFreed{0};
  TThreadList LContexts;
  auto* LOwned = new TCountedConnection(LFreed);
  // Declared outside the block so that it outlives LSecond; its own destructor raises LFreed only
  // after the check for 1.
  TCountedConnection LBorrowed(LFreed);
  {
    TZnContext LFirst(LOwned, nullptr, &LContexts);
    TZnContext LSecond(&LBorrowed, nullptr, &LContexts);
    LSecond.SetOwnsConnection(false);
    EXPECT_EQ(ListCount(LContexts), 2);
    EXPECT_EQ(LFirst.ContextList(), &LContexts);
    EXPECT_EQ(LFirst.Binding(), nullptr);  // no socket handler
  }
  EXPECT_EQ(ListCount(LContexts), 0);
  EXPECT_EQ(LFreed, 1);  // only the owned connection

  TZnContext LDetached(nullptr, nullptr, &LContexts);
  // The entry stays in the list after this call, hence the count of 1 and the explicit Clear.
  LDetached.RemoveFromList();
  EXPECT_EQ(ListCount(LContexts), 1);  // the list's owner empties it
  LContexts.Clear();
}

TEST(ZnContextTest, RunsItsEventsAndGoesOnWhenOnRunIsUnassigned) {
  TZnContext LContext(nullptr, nullptr);
  EXPECT_TRUE(LContext.DoRun());

  std::string LTrace;
  LContext.OnBeforeRun = [&](TZnContext* A) { LTrace += A == &LContext ? "B" : "?"; };
  LContext.OnRun = [&](TZnContext*) {
    LTrace += "R";
    return false;
  };
  LContext.OnAfterRun = [&](TZnContext*) { LTrace += "A"; };
  LContext.DoBeforeRun();
  EXPECT_TRUE(LContext.BeforeRunDone());
  EXPECT_FALSE(LContext.DoRun());
  LContext.DoAfterRun();
  EXPECT_EQ(LTrace, "BRA");
}

// A connection served on a scheduler's worker: OnRun ends it after ARounds rounds.
// ARounds < 0: until the worker is stopped.
TZnContext* Serve(TZnScheduler& AScheduler, TThreadList& AContexts, std::atomic<int>& AFreed, int ARounds) {
  TZnYarn* LYarn = AScheduler.AcquireYarn();
  auto LContext = std::make_unique<TZnContext>(new TCountedConnection(AFreed), LYarn, &AContexts);
  // Taken before the move. Once the yarn starts, the worker may finish and free the context, so
  // callers may use the result only while it is sure to be running.
  TZnContext* LResult = LContext.get();
  // The counter is the lambda's own copy, hence mutable. With ARounds = 3 the calls see 2, 1 and 0
  // and return true, true, false: three rounds. A negative value short-circuits and is never
  // decremented.
  LContext->OnRun = [ARounds](TZnContext*) mutable { return ARounds < 0 || --ARounds > 0; };
  AScheduler.StartYarn(LYarn, std::move(LContext));
  return LResult;
}

TEST(ZnContextTest, FinishedContextLeavesTheListWithItsConnection) {
  std::atomic<int> LFreed{0};
  TThreadList LContexts;
  TZnSchedulerOfThreadDefault LScheduler;
  for (int I = 0; I < 5; ++I) Serve(LScheduler, LContexts, LFreed, 3);
  ASSERT_TRUE(WaitUntil([&] { return LFreed == 5; }));
  EXPECT_TRUE(WaitUntil([&] { return ListCount(LContexts) == 0; }));
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
}

TEST(ZnContextTest, PooledWorkerServesTheNextConnectionWithoutTheFinishedOne) {
  std::atomic<int> LFreed{0};
  TThreadList LContexts;
  TZnSchedulerOfThreadPool LScheduler;
  LScheduler.SetPoolSize(1);
  LScheduler.Init();

  Serve(LScheduler, LContexts, LFreed, 1);
  ASSERT_TRUE(WaitUntil([&] { return LFreed == 1 && LScheduler.ThreadPool().Count() == 1; }));
  EXPECT_EQ(ListCount(LContexts), 0);

  TZnContext* LSecond = Serve(LScheduler, LContexts, LFreed, -1);  // runs until stopped
  ASSERT_TRUE(WaitUntil([&] { return LSecond->BeforeRunDone(); }));
  {
    // The lock ends with this block, before TerminateAllYarns, since the ending context has to
    // leave this same list.
    TThreadList::TLocked LList(LContexts);
    ASSERT_EQ(LList->Count(), 1);  // only the live connection
    EXPECT_EQ(LList->First(), LSecond);
  }
  auto* LWorker = static_cast<TZnYarnOfThread*>(LSecond->Yarn())->Thread();
  EXPECT_EQ(LWorker->Task(), LSecond);

  // The checks below do not poll, so they rely on the worker's context being gone when this
  // returns; LSecond dangles from here on.
  LScheduler.TerminateAllYarns();
  EXPECT_EQ(LFreed, 2);
  EXPECT_EQ(ListCount(LContexts), 0);
}

}  // namespace
}  // namespace Zarn
