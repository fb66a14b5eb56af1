/*
 * Runs small counting tasks on the two thread schedulers and checks the life of yarns, tasks and
 * worker threads. A test acquires a yarn, starts a task on it and then waits on counters which the
 * worker raises, since the work happens on another thread. The default scheduler's workers end
 * with their task; the pool keeps workers up to its size and hands them further tasks. The global
 * thread count, compared with its value before the test, shows whether a thread was made, reused
 * or left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::WaitUntil;

// Written by worker threads and polled by the test thread, hence atomic. Tasks hold it by
// reference, so a log has to outlive every task that was given it; tests with endless tasks
// declare it outside the scheduler's scope for that reason.
struct TTaskLog {
  std::atomic<int> FBeforeRun{0}, FRuns{0}, FAfterRun{0}, FFreed{0};
  std::atomic<TZnThread*> FRanOn{nullptr};
};

// Runs ARuns rounds and ends (ARuns < 0: until stopped from outside); AThrow raises in Run.
class TProbeTask : public TZnTask {
public:
  TProbeTask(TZnYarn* AYarn, TTaskLog& ALog, int ARuns = 1, bool AThrow = false)
      : TZnTask(AYarn), FLog(ALog), FRuns(ARuns), FThrow(AThrow) {}
  // The last mark a task leaves. Tests wait for this counter, after which the task no longer
  // touches its log and the other counters can be read as final.
  ~TProbeTask() override { ++FLog.FFreed; }

protected:
  void BeforeRun() override { ++FLog.FBeforeRun; }
  bool Run() override {
    // The cast needs a yarn made by a thread scheduler, which holds for the yarns in these tests.
    FLog.FRanOn = static_cast<TZnYarnOfThread*>(Yarn())->Thread();
    ++FLog.FRuns;
    // Raised after the counters, so a failing round still counts as a run.
    if (FThrow) throw EZnException("task failed");
    if (FRuns < 0) {
      // Keeps an endless task from spinning; returning true hands control back to the worker
      // between rounds, where a stop request can take effect.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return true;
    }
    // True asks for another round. With ARuns = 3 the counter goes 2, 1, 0 and the results are
    // true, true, false: three runs.
    return --FRuns > 0;
  }
  void AfterRun() override { ++FLog.FAfterRun; }

private:
  TTaskLog& FLog;
  int FRuns;
  bool FThrow;
};

// Runs a task on a fresh yarn of AScheduler.
TZnYarn* RunTask(TZnScheduler& AScheduler, TTaskLog& ALog, int ARuns = 1, bool AThrow = false) {
  TZnYarn* LYarn = AScheduler.AcquireYarn();
  // The task is moved in, so the scheduler side frees it; the caller follows it through the log.
  AScheduler.StartYarn(LYarn, std::make_unique<TProbeTask>(LYarn, ALog, ARuns, AThrow));
  return LYarn;
}

class ZnSchedulerTest : public ::testing::Test {
protected:
  // The count is global and may already be above zero, so tests compare with this base and not
  // with fixed numbers.
  void SetUp() override { FBaseThreads = GThreadCount.Value(); }
  // Polled, because a worker may still be ending after its task has been freed.
  bool ThreadsBackToBase() {
    return WaitUntil([&] { return GThreadCount.Value() == FBaseThreads; });
  }
  int FBaseThreads = 0;
};

TEST_F(ZnSchedulerTest, DefaultSchedulerRunsATaskOnANamedWorkerThatFreesItself) {
  TZnSchedulerOfThreadDefault LScheduler;
  // Name and priority are set before AcquireYarn, which makes the thread and gives it both.
  LScheduler.SetName("MyScheduler");
  LScheduler.SetThreadPriority(tpLower);
  TTaskLog LLog;
  TZnYarn* LYarn = LScheduler.AcquireYarn();
  TZnThreadWithTask* LThread = static_cast<TZnYarnOfThread*>(LYarn)->Thread();
  EXPECT_EQ(LThread->Name(), "MyScheduler User");
  EXPECT_EQ(LThread->Priority(), tpLower);
  // The worker waits suspended until StartYarn gives it a task.
  EXPECT_TRUE(LThread->Suspended());
  EXPECT_EQ(LScheduler.ActiveYarns().Count(), 1);

  LScheduler.StartYarn(LYarn, std::make_unique<TProbeTask>(LYarn, LLog, 3));
  ASSERT_TRUE(WaitUntil([&] { return LLog.FFreed == 1; }));
  EXPECT_EQ(LLog.FBeforeRun, 1);
  EXPECT_EQ(LLog.FRuns, 3);
  EXPECT_EQ(LLog.FAfterRun, 1);
  // Read without a wait: this expects the yarn to have left the list by the time the task is
  // freed.
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
  EXPECT_TRUE(ThreadsBackToBase());
}

TEST_F(ZnSchedulerTest, TaskThatRaisesStillRunsAfterRunAndItsWorkerEnds) {
  TZnSchedulerOfThreadDefault LScheduler;
  TTaskLog LLog;
  RunTask(LScheduler, LLog, 1, true);
  ASSERT_TRUE(WaitUntil([&] { return LLog.FFreed == 1; }));
  EXPECT_EQ(LLog.FAfterRun, 1);
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
  EXPECT_TRUE(ThreadsBackToBase());
}

TEST_F(ZnSchedulerTest, MaxThreadsRefusesTheYarnBeyondTheLimit) {
  TZnSchedulerOfThreadDefault LScheduler;
  LScheduler.SetMaxThreads(2);
  // The count is taken before the new yarn is added: three yarns fit.
  for (int I = 0; I < 3; ++I) LScheduler.AcquireYarn();
  try {
    // With a limit of 2 the earlier calls saw 0, 1 and 2 yarns and passed; this one sees 3 and is
    // refused.
    LScheduler.AcquireYarn();
    FAIL() << "a fourth yarn was made";
  } catch (const EZnSchedulerMaxThreadsExceeded& E) {
    EXPECT_STREQ(E.what(), "The maximum number of threads for this scheduler is exceeded.");
  }
  EXPECT_EQ(LScheduler.ActiveYarns().Count(), 3);
  EXPECT_EQ(GThreadCount.Value(), FBaseThreads + 3);  // no thread made for the refused one

  LScheduler.TerminateAllYarns();  // never started: freed at once
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
  EXPECT_EQ(GThreadCount.Value(), FBaseThreads);
}

TEST_F(ZnSchedulerTest, NewYarnWithoutAThreadRaises) {
  TZnSchedulerOfThreadDefault LScheduler;
  EXPECT_THROW(
      {
        try {
          LScheduler.NewYarn(nullptr);
        } catch (const EZnException& E) {
          EXPECT_STREQ(E.what(), "Thread must be specified for the scheduler.");
          // The inner catch checks the message and passes the exception on, so that EXPECT_THROW
          // still sees its type.
          throw;
        }
      },
      EZnException);
}

TEST_F(ZnSchedulerTest, TerminateAllYarnsStopsRunningWorkersAndReturnsAtOnceWhenIdle) {
  using TClock = std::chrono::steady_clock;
  TTaskLog LLog;
  {
    TZnSchedulerOfThreadDefault LScheduler;
    const auto LStart = TClock::now();
    LScheduler.TerminateAllYarns();
    // With no yarns there is nothing to wait for; the bound would show a fixed delay in the call.
    EXPECT_LT(TClock::now() - LStart, std::chrono::milliseconds(100));

    for (int I = 0; I < 3; ++I) RunTask(LScheduler, LLog, -1);
    // All three tasks must have begun first, or a worker could be stopped before its task ran and
    // the AfterRun count of 3 would not hold.
    ASSERT_TRUE(WaitUntil([&] { return LLog.FBeforeRun == 3; }));
    LScheduler.TerminateAllYarns();
    EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
  }
  EXPECT_TRUE(WaitUntil([&] { return LLog.FFreed == 3; }));
  EXPECT_EQ(LLog.FAfterRun, 3);
  EXPECT_TRUE(ThreadsBackToBase());
}

TEST_F(ZnSchedulerTest, PoolReusesItsThreadsAndKeepsNoFinishedTask) {
  TZnSchedulerOfThreadPool LScheduler;
  LScheduler.SetPoolSize(2);
  LScheduler.Init();
  EXPECT_EQ(LScheduler.ThreadPool().Count(), 2);
  EXPECT_EQ(GThreadCount.Value(), FBaseThreads + 2);

  TTaskLog LFirst, LSecond;
  RunTask(LScheduler, LFirst, 2);
  ASSERT_TRUE(WaitUntil([&] { return LFirst.FFreed == 1; }));  // freed as soon as it ended
  // A wait of its own: in the pool the yarn may leave the list only after its task was freed.
  ASSERT_TRUE(WaitUntil([&] { return LScheduler.ActiveYarns().IsEmpty(); }));
  EXPECT_EQ(LScheduler.ThreadPool().Count(), 2);
  {
    // Locked while the items are read, since workers also change this list; the block releases it
    // before the next task is started.
    TThreadList::TLocked LPool(LScheduler.ThreadPool());
    for (int I = 0; I < LPool->Count(); ++I) {
      EXPECT_EQ(static_cast<TZnThreadWithTask*>(LPool->Items(I))->Task(), nullptr);
    }
  }

  RunTask(LScheduler, LSecond, 1);
  ASSERT_TRUE(WaitUntil([&] { return LSecond.FFreed == 1; }));
  EXPECT_EQ(LFirst.FRuns, 2);  // the first task never ran again
  EXPECT_EQ(LSecond.FBeforeRun, 1);
  EXPECT_EQ(GThreadCount.Value(), FBaseThreads + 2);  // no new thread: a pooled one ran it
}

TEST_F(ZnSchedulerTest, PoolWorkerRunsOneTaskAfterAnotherWhenRestartedAtOnce) {
  TZnSchedulerOfThreadPool LScheduler;
  LScheduler.SetPoolSize(1);
  LScheduler.Init();
  TZnThread* LPooled;
  {
    TThreadList::TLocked LPool(LScheduler.ThreadPool());
    LPooled = static_cast<TZnThreadWithTask*>(LPool->First());
  }
  // Each task is handed to the worker as soon as the previous one put it back, often
  // before it has suspended itself.
  for (int I = 1; I <= 100; ++I) {
    // A count of 1 says the worker is back in the pool. Starting earlier would find the pool
    // empty, and another thread would run the task.
    ASSERT_TRUE(WaitUntil([&] { return LScheduler.ThreadPool().Count() == 1; })) << "task " << I;
    // A fresh log for each round, so FFreed counts this task alone; the wait below keeps the log
    // alive until the task is done with it.
    TTaskLog LLog;
    RunTask(LScheduler, LLog, 1);
    ASSERT_TRUE(WaitUntil([&] { return LLog.FFreed == 1; })) << "task " << I;
    EXPECT_EQ(LLog.FRanOn, LPooled);
  }
  EXPECT_EQ(GThreadCount.Value(), FBaseThreads + 1);
}

TEST_F(ZnSchedulerTest, PoolDropsAWorkerWhoseTaskRaisedAndRunsTheNextTaskOnAnother) {
  TZnSchedulerOfThreadPool LScheduler;
  LScheduler.SetPoolSize(1);
  LScheduler.Init();
  TTaskLog LFailing, LNext;
  RunTask(LScheduler, LFailing, 1, true);
  // Waits for both, so that the failed worker has given up its yarn before the next task asks for
  // one.
  ASSERT_TRUE(WaitUntil([&] { return LFailing.FFreed == 1 && LScheduler.ActiveYarns().IsEmpty(); }));
  // The failed worker is terminated: taken from the pool again it would never run a task.
  RunTask(LScheduler, LNext, 1);
  ASSERT_TRUE(WaitUntil([&] { return LNext.FFreed == 1; }));
  EXPECT_EQ(LNext.FRuns, 1);
  ASSERT_TRUE(WaitUntil([&] { return LScheduler.ActiveYarns().IsEmpty(); }));
}

TEST_F(ZnSchedulerTest, PoolWorkerWithoutRoomEndsAndFreesItself) {
  TZnSchedulerOfThreadPool LScheduler;  // PoolSize 0: every worker takes this path
  TTaskLog LLog;
  RunTask(LScheduler, LLog, 1);
  RunTask(LScheduler, LLog, 1);
  ASSERT_TRUE(WaitUntil([&] { return LLog.FFreed == 2; }));
  // Each worker finds a pool with no room and has to end, so neither thread may remain.
  EXPECT_TRUE(ThreadsBackToBase());
  EXPECT_TRUE(LScheduler.ThreadPool().IsEmpty());
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
}

TEST_F(ZnSchedulerTest, PoolShutdownEndsBusyAndIdleWorkers) {
  TTaskLog LLog;
  {
    TZnSchedulerOfThreadPool LScheduler;
    LScheduler.SetPoolSize(3);
    LScheduler.Init();
    // Two of the three pooled workers get endless tasks and one stays idle, so leaving the block
    // has to end both kinds.
    RunTask(LScheduler, LLog, -1);
    RunTask(LScheduler, LLog, -1);
    ASSERT_TRUE(WaitUntil([&] { return LLog.FBeforeRun == 2; }));
  }
  // Read without a wait: the scheduler's destructor is expected to return only after its running
  // tasks have ended and been freed.
  EXPECT_EQ(LLog.FFreed, 2);
  EXPECT_EQ(LLog.FAfterRun, 2);
  EXPECT_TRUE(ThreadsBackToBase());
}

}  // namespace
}  // namespace Zarn
