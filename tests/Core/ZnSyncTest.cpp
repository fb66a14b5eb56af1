/*
 * Checks how work handed over from any thread reaches the main thread, either as queued
 * notifications that free themselves or as synchronous calls that hold their caller. Recording
 * classes write into a journal, and the tests wait on atomic values before they read it. Worker
 * threads only post; the main thread runs the work when it pumps, inside WaitUntil, WaitFor,
 * CheckSynchronize or FreeThread. The fixture frees the notification thread after each test, so no
 * queue passes from one test to the next.
 */
#include <Zarn/Core/ZnSync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::WaitUntil;

// Records where and in which order it ran, and when it was freed.
struct TJournal {
  std::vector<int> FRan;  // touched only in the main thread
  std::vector<bool> FRanInMain;
  // Atomic because the destructor may run in another thread than the one that polls. It rises
  // after DoNotify is over, so a waiter that sees the full count may read the two vectors.
  std::atomic<int> FFreed{0};
};

class TRecordingNotify : public TZnNotify {
public:
  TRecordingNotify(TJournal& AJournal, int AId, bool AFail = false) : FJournal(AJournal), FId(AId), FFail(AFail) {}
  ~TRecordingNotify() override { ++FJournal.FFreed; }

protected:
  void DoNotify() override {
    FJournal.FRan.push_back(FId);
    FJournal.FRanInMain.push_back(IsMainThread());
    // Thrown after both entries are written, so a failed run still shows in the journal and a
    // second run would show too.
    if (FFail) throw EZnException("notification failed");
  }

private:
  TJournal& FJournal;
  int FId;
  bool FFail;
};

class ZnSyncTest : public ::testing::Test {
protected:
  // Runs when the locals of the test body are already gone, so a test must see its recording
  // notifications freed before it returns; one left in the queue would refer to a dead journal.
  void TearDown() override { TZnNotify::FreeThread(); }
};

TEST_F(ZnSyncTest, NotifyInTheMainThreadRunsAtOnceAndFrees) {
  TJournal LJournal;
  TZnNotify::Notify(std::make_unique<TRecordingNotify>(LJournal, 1));
  EXPECT_EQ(LJournal.FRan, std::vector<int>{1});
  EXPECT_EQ(LJournal.FFreed, 1);
}

TEST_F(ZnSyncTest, NotificationsFromAWorkerRunLaterInTheMainThreadInOrder) {
  TJournal LJournal;
  std::thread LWorker([&] {
    for (int I = 1; I <= 5; ++I) TZnNotify::Notify(std::make_unique<TRecordingNotify>(LJournal, I));
  });
  LWorker.join();  // Notify returned without the main thread running anything
  ASSERT_TRUE(WaitUntil([&] { return LJournal.FFreed == 5; }));
  EXPECT_EQ(LJournal.FRan, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(LJournal.FRanInMain, std::vector<bool>(5, true));
}

TEST_F(ZnSyncTest, FailingNotificationIsDroppedAndTheQueueGoesOn) {
  TJournal LJournal;
  std::thread LWorker([&] {
    TZnNotify::Notify(std::make_unique<TRecordingNotify>(LJournal, 1, true));
    TZnNotify::Notify(std::make_unique<TRecordingNotify>(LJournal, 2));
  });
  LWorker.join();
  ASSERT_TRUE(WaitUntil([&] { return LJournal.FFreed == 2; }));
  // Later signals must not run the failed one again.
  TZnNotify::NotifyMethod([] {});
  // The call above comes from the main thread and runs at once; this one comes from a worker and
  // goes through the queue, so both paths get a chance to touch a leftover.
  std::thread([] { TZnNotify::NotifyMethod([] {}); }).join();
  // Gives a notification that was wrongly kept time to run again, which would add a second 1 to
  // the journal.
  for (int I = 0; I < 20; ++I) CheckSynchronize(5);
  EXPECT_EQ(LJournal.FRan, (std::vector<int>{1, 2}));
}

TEST_F(ZnSyncTest, AlwaysQueueInTheMainThreadAndWaitForIt) {
  TJournal LJournal;
  auto LNotify = std::make_unique<TRecordingNotify>(LJournal, 7);
  // Without this, Notify would run it at once in the main thread and the journal would not be
  // empty below.
  LNotify->SetAlwaysQueue(true);
  // Taken before the move gives up ownership; from then on it serves only as a handle and is not
  // dereferenced here.
  const TZnNotify* LHandle = LNotify.get();
  TZnNotify::Notify(std::move(LNotify));
  EXPECT_TRUE(LJournal.FRan.empty());
  TZnNotify::WaitFor(LHandle);  // runs the main thread's share while it waits
  EXPECT_EQ(LJournal.FRan, std::vector<int>{7});
  EXPECT_EQ(LJournal.FFreed, 1);
}

TEST_F(ZnSyncTest, FreeThreadDropsQueuedNotificationsWithoutRunningThem) {
  TJournal LJournal;
  std::atomic<bool> LFirstStarted{false};
  // The first notification holds the notification thread in Synchronize until the main
  // thread runs it; the next two wait in the queue.
  auto LFirst = std::make_unique<TZnNotifyMethod>([&] { LFirstStarted = true; });
  LFirst->SetAlwaysQueue(true);
  TZnNotify::Notify(std::move(LFirst));
  for (int I = 1; I <= 2; ++I) {
    auto LQueued = std::make_unique<TRecordingNotify>(LJournal, I);
    LQueued->SetAlwaysQueue(true);
    TZnNotify::Notify(std::move(LQueued));
  }
  while (!SynchronizePending()) std::this_thread::yield();
  // The notification thread is blocked until the main thread serves it, so FreeThread has to run
  // that pending call itself or both would wait for each other. The first one therefore runs,
  // while 1 and 2 are freed unrun.
  TZnNotify::FreeThread();
  EXPECT_TRUE(LFirstStarted);
  EXPECT_TRUE(LJournal.FRan.empty());
  EXPECT_EQ(LJournal.FFreed, 2);
}

TEST_F(ZnSyncTest, OneNotificationThreadWhenManyNeedItAtOnce) {
  TZnNotify::FreeThread();
  const int LBefore = GThreadCount.Value();
  std::atomic<int> LRan{0};
  // Holds all eight threads at the same point, so that their first calls compete to make the
  // notification thread.
  std::atomic<bool> LGo{false};
  std::vector<std::thread> LThreads;
  for (int I = 0; I < 8; ++I) {
    LThreads.emplace_back([&] {
      while (!LGo) std::this_thread::yield();
      TZnNotify::NotifyMethod([&] { ++LRan; });
    });
  }
  LGo = true;
  for (auto& LThread : LThreads) LThread.join();
  // Two racing creators would give LBefore + 2 or more.
  EXPECT_EQ(GThreadCount.Value(), LBefore + 1);
  ASSERT_TRUE(WaitUntil([&] { return LRan == 8; }));
}

class TRecordingSync : public TZnSync {
public:
  std::thread::id FRanIn;

protected:
  void DoSynchronize() override { FRanIn = std::this_thread::get_id(); }
};

TEST_F(ZnSyncTest, SyncRunsInTheMainThreadWhileTheCallerWaits) {
  TRecordingSync LSync;
  EXPECT_NE(LSync.Thread(), nullptr);  // made through the notification thread
  std::atomic<bool> LDone{false};
  std::string LRaised;
  std::thread LWorker([&] {
    LSync.Synchronize();
    try {
      // The exception is thrown in the main thread and raised again in the worker that waits,
      // where the catch below gets it.
      TZnSync::SynchronizeMethod([] { throw EZnException("from main"); });
    } catch (const EZnException& E) {
      LRaised = E.Message();
    }
    LDone = true;
  });
  // Must come before the join: the worker is blocked until the main thread pumps, so joining first
  // would hang.
  ASSERT_TRUE(WaitUntil([&] { return LDone.load(); }));
  LWorker.join();
  EXPECT_EQ(LSync.FRanIn, MainThreadID());
  EXPECT_EQ(LRaised, "from main");
}

}  // namespace
}  // namespace Zarn
