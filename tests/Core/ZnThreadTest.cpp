/*
 * Drives a worker thread class through its life cycle: start, stop, suspension, restart, failure
 * and self-destruction. A probe subclass counts each hook as the worker passes through it and runs
 * whatever body the test supplies. The tests start the probe, poll its atomic counters until the
 * worker has got far enough, then compare the counts once the thread is suspended or has ended.
 * Waiting for that point matters, since counts read in the middle of a cycle need not agree with
 * each other.
 */
#include <Zarn/Core/ZnThread.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::WaitUntil;

// Data that tells when it is freed.
class TTrackedData : public TObject {
public:
  // The counter belongs to the test and must outlive the data; it is atomic because the worker may
  // be the one that frees the data.
  explicit TTrackedData(std::atomic<int>& AFreed) : FFreed(AFreed) {}
  ~TTrackedData() override { ++FFreed; }

private:
  std::atomic<int>& FFreed;
};

// Counts every hook; Run does what the test gives it.
class TProbeThread : public TZnThread {
public:
  // The thread is created suspended, so a test can set handlers, data and flags before Start lets
  // the worker see them.
  explicit TProbeThread(std::function<void(TProbeThread&)> ARun = {}, bool ALoop = true)
      : TZnThread(true, ALoop), FRun(std::move(ARun)) {}
  // Shutdown is called here and not left to the base destructor: by then the overrides, the
  // counters and FRun of this class would be gone, though the worker may still use them.
  ~TProbeThread() override { Shutdown(); }

  std::atomic<int> FBeforeExecute{0}, FAfterExecute{0}, FBeforeRun{0}, FRuns{0}, FAfterRun{0}, FCleanups{0};
  std::atomic<bool> FHandle{false};
  std::atomic<bool> FFailBeforeRun{false};
  // A plain string is enough: it is written before the first Run, and the test reads it only after
  // seeing the atomic FRuns rise.
  std::string FOSName;

protected:
  void BeforeExecute() override {
    // Linux keeps thread names to 15 characters and a terminating zero, which fills these 16
    // bytes.
    char LName[16] = {};
    pthread_getname_np(pthread_self(), LName, sizeof(LName));
    FOSName = LName;
    ++FBeforeExecute;
  }
  void AfterExecute() override { ++FAfterExecute; }
  void BeforeRun() override {
    // Counted before the throw, so an attempt that fails is counted too.
    ++FBeforeRun;
    if (FFailBeforeRun) throw EZnException("not ready");
  }
  void AfterRun() override { ++FAfterRun; }
  void Cleanup() override {
    // The base goes first, so whoever sees the new count knows that the base's part of the cleanup
    // is done.
    TZnThread::Cleanup();
    ++FCleanups;
  }
  // False lets an exception from Run end the thread; true makes the loop go on with the next Run.
  bool HandleRunException(const Exception&) override { return FHandle; }
  void Run() override {
    // Counted before the body, so a Run that throws or stops the thread is included.
    ++FRuns;
    if (FRun) {
      FRun(*this);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

private:
  std::function<void(TProbeThread&)> FRun;
};

TEST(ZnThreadTest, CreatedSuspendedStaysStoppedUntilStart) {
  TProbeThread LThread;
  EXPECT_TRUE(LThread.Stopped());
  EXPECT_TRUE(LThread.Options().Contains(itoStopped));
  EXPECT_TRUE(LThread.Options().Contains(itoDataOwner));
  EXPECT_EQ(LThread.FRuns, 0);

  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns > 0; }));
  EXPECT_FALSE(LThread.Stopped());
  LThread.Start();  // running: left alone
  EXPECT_EQ(LThread.FBeforeRun, 1);
  // An empty name becomes the placeholder, cut to what the OS keeps.
  EXPECT_EQ(LThread.Name(), "ZnThread (unknown)");
  // The first 15 characters are "ZnThread (unkno".
  EXPECT_EQ(LThread.FOSName, std::string("ZnThread (unknown)").substr(0, 15));
  LThread.TerminateAndWaitFor();
}

TEST(ZnThreadTest, SuspendStopFiresOnStoppedOnceAndRestartsWithANewCycle) {
  std::atomic<int> LFreed{0};
  std::atomic<int> LStoppedEvents{0};
  std::thread::id LStoppedIn;
  TProbeThread LThread;
  LThread.SetStopMode(smSuspend);
  LThread.SetData(new TTrackedData(LFreed));
  LThread.OnStopped = [&](TZnThread*) {
    LStoppedIn = std::this_thread::get_id();
    ++LStoppedEvents;
  };
  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns > 0; }));

  LThread.Stop();
  // The worker ends its cycle in its own time. Only when it is suspended can the test read
  // LStoppedIn, which is not atomic, and expect final counts.
  ASSERT_TRUE(WaitUntil([&] { return LThread.Suspended(); }));
  EXPECT_EQ(LStoppedEvents, 1);
  EXPECT_EQ(LStoppedIn, LThread.ThreadID());
  EXPECT_EQ(LThread.FCleanups, 1);
  EXPECT_EQ(LFreed, 1);  // the first cycle's Cleanup freed the owned Data
  EXPECT_EQ(LThread.Data(), nullptr);
  EXPECT_FALSE(LThread.Terminated());

  // Runs of the first cycle are already in the counter, so the restart is proved by a value above
  // this one.
  const int LRunsBefore = LThread.FRuns;
  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns > LRunsBefore; }));
  // BeforeRun belongs to a cycle and has now run twice; BeforeExecute belongs to the whole life of
  // the thread and stays at 1.
  EXPECT_EQ(LThread.FBeforeRun, 2);
  EXPECT_EQ(LThread.FBeforeExecute, 1);
  EXPECT_EQ(LStoppedEvents, 1);
  LThread.TerminateAndWaitFor();
  EXPECT_EQ(LThread.FAfterExecute, 1);
}

TEST(ZnThreadTest, TerminateStopEndsTheThreadAndStartDoesNotRunItAgain) {
  TProbeThread LThread;
  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns > 0; }));
  // No stop mode was set, so this shows the default: Stop ends the thread instead of suspending
  // it.
  LThread.Stop();
  LThread.WaitFor();
  EXPECT_TRUE(LThread.Terminated());
  EXPECT_EQ(LThread.FAfterRun, 1);
  EXPECT_EQ(LThread.FCleanups, 1);
  EXPECT_EQ(LThread.FAfterExecute, 1);

  const int LRuns = LThread.FRuns;
  LThread.Start();
  EXPECT_TRUE(LThread.Options().Contains(itoStopped));
  EXPECT_EQ(LThread.FRuns, LRuns);
  EXPECT_EQ(LThread.FBeforeRun, 1);
}

TEST(ZnThreadTest, OneRunPerCycleWithoutLoop) {
  TProbeThread LThread({}, false);
  LThread.Start();
  // Nothing stops this thread, so without the loop it goes from one cycle straight into the next;
  // three cleanups show that it repeats.
  ASSERT_TRUE(WaitUntil([&] { return LThread.FCleanups >= 3; }));
  LThread.TerminateAndWaitFor();
  // Every cycle is BeforeRun, one Run, AfterRun, Cleanup.
  EXPECT_EQ(LThread.FBeforeRun, LThread.FRuns);
  EXPECT_EQ(LThread.FAfterRun, LThread.FRuns);
  EXPECT_EQ(LThread.FCleanups, LThread.FRuns);
}

// A restart that comes before the stopped thread has reached its suspension must not be
// lost: the thread goes on instead of sleeping for ever.
TEST(ZnThreadTest, StartRacingTheSuspensionIsNeverLost) {
  // Each cycle has a single Run, which stops its own thread, so run 2 can come only from the Start
  // made after run 1 was seen.
  TProbeThread LThread([](TProbeThread& AThread) { AThread.Stop(); }, false);
  LThread.SetStopMode(smSuspend);
  LThread.Start();
  for (int I = 1; I <= 300; ++I) {
    ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns >= I; })) << "lost restart " << I;
    LThread.Start();
  }
  LThread.TerminateAndWaitFor();
}

// A type of its own lets the test check that the thrown class is reported, not just a base class.
class ERunFailure : public EZnException {
public:
  using EZnException::EZnException;
};

TEST(ZnThreadTest, RunThatRaisesEndsTheThreadThroughOnException) {
  std::string LReported;
  std::atomic<int> LFreed{0};
  TProbeThread LThread([](TProbeThread&) { throw ERunFailure("disk on fire"); });
  LThread.SetData(new TTrackedData(LFreed));
  LThread.OnException = [&](TZnThread* AThread, const Exception& E) {
    // This handler runs while the thread is ending; LReported needs no lock because it is read
    // only after WaitFor.
    EXPECT_EQ(AThread, &LThread);
    LReported = E.Message();
  };
  LThread.Start();
  LThread.WaitFor();

  EXPECT_EQ(LReported, "disk on fire");
  EXPECT_EQ(LThread.TerminatingException(), "disk on fire");
  ASSERT_NE(LThread.TerminatingExceptionClass(), nullptr);
  EXPECT_EQ(*LThread.TerminatingExceptionClass(), typeid(ERunFailure));
  EXPECT_EQ(LThread.FRuns, 1);
  EXPECT_EQ(LThread.FAfterRun, 1);
  EXPECT_EQ(LThread.FCleanups, 1);
  EXPECT_EQ(LFreed, 1);
  EXPECT_EQ(LThread.FAfterExecute, 1);
  EXPECT_TRUE(LThread.Terminated());
  EXPECT_FALSE(LThread.FatalException());  // it did not leave the thread
}

// AfterRun undoes what BeforeRun began, even when BeforeRun did not finish.
TEST(ZnThreadTest, BeforeRunThatRaisesStillGetsItsAfterRunAndCleanup) {
  TProbeThread LThread;
  // Set before Start, so the very first BeforeRun fails and Run is never reached.
  LThread.FFailBeforeRun = true;
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LThread.TerminatingException(), "not ready");
  EXPECT_EQ(LThread.FRuns, 0);
  EXPECT_EQ(LThread.FAfterRun, 1);
  EXPECT_EQ(LThread.FCleanups, 1);
  EXPECT_EQ(LThread.FAfterExecute, 1);
}

TEST(ZnThreadTest, HandledRunExceptionKeepsTheLoopGoing) {
  TProbeThread LThread([](TProbeThread&) { throw ERunFailure("transient"); });
  LThread.FHandle = true;
  LThread.Start();
  // The fifth Run can begin only after four exceptions were handled.
  ASSERT_TRUE(WaitUntil([&] { return LThread.FRuns >= 5; }));
  EXPECT_FALSE(LThread.Terminated());
  // Still 1: a handled exception goes on within the same cycle and does not begin a new one.
  EXPECT_EQ(LThread.FBeforeRun, 1);
  LThread.TerminateAndWaitFor();
  EXPECT_TRUE(LThread.TerminatingException().empty());
}

TEST(ZnThreadTest, TerminateAndWaitForRunsTheSynchronizeTheWorkerIsWaitingIn) {
  std::atomic<bool> LInSync{false};
  std::thread::id LRanIn;
  TProbeThread LThread([&](TProbeThread& AThread) {
    LInSync = true;
    // Blocks the worker until the main thread has run the lambda. If the main thread merely waited
    // for the worker to end, each would wait for the other for ever.
    AThread.Synchronize([&] { LRanIn = std::this_thread::get_id(); });
    AThread.Stop();
  });
  LThread.Start();
  while (!LInSync) std::this_thread::yield();  // the worker is about to block in Synchronize
  LThread.TerminateAndWaitFor();
  EXPECT_EQ(LRanIn, MainThreadID());
}

TEST(ZnThreadTest, TerminateAndWaitForRefusesSelfFreeingThreads) {
  TProbeThread LThread;
  LThread.SetFreeOnTerminate(true);
  EXPECT_THROW(LThread.TerminateAndWaitFor(), EZnThreadTerminateAndWaitFor);
  EXPECT_FALSE(LThread.Terminated());  // nothing else happened
  // The object is on the stack and must not be left set to delete itself.
  LThread.SetFreeOnTerminate(false);
}

TEST(ZnThreadTest, ThreadCountReturnsToZeroAfterABurstOfSelfFreeingThreads) {
  // The count is shared by the whole process, so a thread left alive by an earlier test would
  // spoil this one.
  ASSERT_EQ(GThreadCount.Value(), 0);
  std::atomic<int> LRuns{0};
  for (int I = 0; I < 100; ++I) {
    // On the heap because the thread deletes itself; after Start the pointer may dangle and is not
    // used again.
    auto* LThread = new TProbeThread([&](TProbeThread& AThread) {
      ++LRuns;
      AThread.Stop();
    });
    LThread->SetFreeOnTerminate(true);
    LThread->Start();
  }
  // Also keeps LRuns alive for the workers, which hold a reference to it.
  TZnThread::WaitAllThreadsTerminated(10000);
  EXPECT_EQ(GThreadCount.Value(), 0);
  EXPECT_EQ(LRuns, 100);
}

TEST(ZnThreadTest, WaitAllThreadsTerminatedWaitsInQuarterSeconds) {
  using TClock = std::chrono::steady_clock;
  auto LStart = TClock::now();
  TZnThread::WaitAllThreadsTerminated(1000);
  EXPECT_LT(TClock::now() - LStart, std::chrono::milliseconds(200));  // none alive: at once

  // Never started, yet it counts as alive from its construction, so the next wait has to use up
  // its full 1000 ms.
  TProbeThread LAlive;
  EXPECT_EQ(GThreadCount.Value(), 1);
  LStart = TClock::now();
  TZnThread::WaitAllThreadsTerminated(1000);
  EXPECT_GE(TClock::now() - LStart, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace Zarn
