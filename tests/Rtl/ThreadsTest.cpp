#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/Rtl/Threads.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::WaitUntil;

class TLambdaThread : public TThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> ABody) : FBody(std::move(ABody)) {}
  ~TLambdaThread() override { Shutdown(); }
  using TThread::Suspend;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TLambdaThread&)> FBody;
};

// A prepared thread has its system thread already, parked: it behaves as one not started.
TEST(ThreadsTest, RunsOnlyOnceStartedAndHandsBackItsReturnValue) {
  for (bool LPrepared : {false, true}) {
    SCOPED_TRACE(LPrepared ? "prepared" : "not prepared");
    std::atomic<bool> LRan{false};
    TLambdaThread LThread([&](TLambdaThread& AThread) {
      LRan = true;
      AThread.SetReturnValue(42);
    });
    if (LPrepared) {
      LThread.Prepare();
      EXPECT_NE(LThread.Handle(), pthread_t());
    }
    EXPECT_TRUE(LThread.Suspended());
    EXPECT_EQ(LThread.WaitFor(), 0);  // never started: nothing to wait for
    EXPECT_FALSE(LRan);

    LThread.Start();
    EXPECT_EQ(LThread.WaitFor(), 42);
    EXPECT_TRUE(LRan);
    EXPECT_TRUE(LThread.Finished());
    EXPECT_FALSE(LThread.Suspended());
  }
}

TEST(ThreadsTest, NeverStartedThreadIsFreedWithoutRunning) {
  for (bool LPrepared : {false, true}) {
    SCOPED_TRACE(LPrepared ? "prepared" : "not prepared");
    std::atomic<bool> LRan{false}, LTerminated{false};
    {
      TLambdaThread LThread([&](TLambdaThread&) { LRan = true; });
      LThread.OnTerminate = [&](TObject*) { LTerminated = true; };
      if (LPrepared) LThread.Prepare();
    }
    EXPECT_FALSE(LRan);
    EXPECT_FALSE(LTerminated);
  }
}

TEST(ThreadsTest, SelfSuspendedThreadGoesOnAfterResume) {
  std::atomic<int> LStage{0};
  TLambdaThread LThread([&](TLambdaThread& AThread) {
    LStage = 1;
    AThread.Suspend();
    LStage = 2;
  });
  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.Suspended(); }));
  EXPECT_EQ(LStage, 1);
  LThread.Resume();
  LThread.WaitFor();
  EXPECT_EQ(LStage, 2);
}

TEST(ThreadsTest, DestructorWakesASuspendedThreadAndWaitsForIt) {
  std::atomic<bool> LEnded{false};
  {
    TLambdaThread LThread([&](TLambdaThread& AThread) {
      while (!AThread.Terminated()) AThread.Suspend();
      LEnded = true;
    });
    LThread.Start();
    ASSERT_TRUE(WaitUntil([&] { return LThread.Suspended(); }));
  }
  EXPECT_TRUE(LEnded);
}

TEST(ThreadsTest, WaitForInTheMainThreadRunsTheWorkersSynchronizedCalls) {
  std::thread::id LSyncThread;
  std::thread::id LTerminateThread;
  TLambdaThread LThread([&](TLambdaThread& AThread) {
    AThread.Synchronize([&] { LSyncThread = std::this_thread::get_id(); });
  });
  LThread.OnTerminate = [&](TObject*) { LTerminateThread = std::this_thread::get_id(); };
  LThread.Start();
  LThread.WaitFor();  // would never return if it did not run the calls
  EXPECT_EQ(LSyncThread, MainThreadID());
  EXPECT_EQ(LTerminateThread, MainThreadID());
}

TEST(ThreadsTest, SynchronizeRaisesTheMainThreadsExceptionInTheWorker) {
  std::string LCaught;
  TLambdaThread LThread([&](TLambdaThread& AThread) {
    try {
      AThread.Synchronize([] { throw EConvertError("bad value"); });
    } catch (const EConvertError& E) {
      LCaught = E.Message();
    }
  });
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LCaught, "bad value");
}

TEST(ThreadsTest, ExceptionEscapingExecuteIsKeptAndEndsOnlyTheThread) {
  TLambdaThread LThread([](TLambdaThread&) { throw std::runtime_error("boom"); });
  LThread.Start();
  LThread.WaitFor();
  ASSERT_TRUE(LThread.FatalException());
  EXPECT_THROW(std::rethrow_exception(LThread.FatalException()), std::runtime_error);
}

TEST(ThreadsTest, FreeOnTerminateThreadDeletesItself) {
  static std::atomic<bool> GDestroyed;
  GDestroyed = false;
  class TSelfFreeing : public TThread {
  public:
    ~TSelfFreeing() override { GDestroyed = true; }

  protected:
    void Execute() override {}
  };
  auto* LThread = new TSelfFreeing();
  LThread->SetFreeOnTerminate(true);
  LThread->Start();
  EXPECT_TRUE(WaitUntil([] { return GDestroyed.load(); }));
}

TEST(ThreadsTest, MisuseRaisesEThread) {
  std::atomic<bool> LWaitRaised{false};
  TLambdaThread LThread([&](TLambdaThread& AThread) {
    try {
      AThread.WaitFor();
    } catch (const EThread&) {
      LWaitRaised = true;
    }
    while (!AThread.Terminated()) AThread.Suspend();
  });
  LThread.Start();
  ASSERT_TRUE(WaitUntil([&] { return LThread.Suspended(); }));
  EXPECT_TRUE(LWaitRaised);
  EXPECT_THROW(LThread.Suspend(), EThread);  // only a thread itself may suspend
}

TEST(ThreadsTest, LowerPriorityReachesTheThreadAsNiceValue) {
  const int LNormal = getpriority(PRIO_PROCESS, 0);  // the level the process runs at
  std::atomic<int> LNice{-100};
  TLambdaThread LThread([&](TLambdaThread&) { LNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
  LThread.SetPriority(tpLowest);
  LThread.Start();
  LThread.WaitFor();
  EXPECT_EQ(LNice, std::min(LNormal + 10, 19));
  EXPECT_EQ(LThread.Priority(), tpLowest);
}

// A thread made by a lowered thread inherits the creator's nice value, and a thread of the
// normal priority still runs at the normal level.
TEST(ThreadsTest, NormalPriorityThreadOfALoweredCreatorRunsAtTheNormalLevel) {
  // Raising a thread's priority back to the normal level takes CAP_SYS_NICE.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to raise a lowered thread's priority";
  const int LNormal = getpriority(PRIO_PROCESS, 0);
  std::atomic<int> LNice{-100};
  TLambdaThread LInner([&](TLambdaThread&) { LNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
  TLambdaThread LCreator([&](TLambdaThread&) {
    LInner.Start();
    LInner.WaitFor();
  });
  LCreator.SetPriority(tpLowest);
  LCreator.Start();
  LCreator.WaitFor();
  EXPECT_EQ(LNice, LNormal);
}

size_t StackSizeOfThisThread() {
  pthread_attr_t LAttr;
  size_t LSize = 0;
  if (pthread_getattr_np(pthread_self(), &LAttr) == 0) {
    pthread_attr_getstacksize(&LAttr, &LSize);
    pthread_attr_destroy(&LAttr);
  }
  return LSize;
}

TEST(ThreadsTest, RunsOnTheStackSizeItWasGivenOrTheDefault) {
  const size_t LDefault = TThread::DefaultStackSize();
  EXPECT_GE(LDefault, 256u * 1024);
  EXPECT_LE(LDefault, 4u * 1024 * 1024);  // four times 1 MiB at most, in a sanitizer build
  for (size_t LGiven : {size_t(0), size_t(192 * 1024)}) {
    std::atomic<size_t> LSize{0};
    TLambdaThread LThread([&](TLambdaThread&) { LSize = StackSizeOfThisThread(); });
    LThread.SetStackSize(LGiven);
    LThread.Start();
    LThread.WaitFor();
    const size_t LExpected = LGiven ? LGiven : LDefault;
    EXPECT_GE(LSize, LExpected);
    // The system may hand over a cached stack of an ended thread somewhat larger than asked
    // (and a sanitizer adds room of its own), but not its default of 8 MiB.
    EXPECT_LT(LSize, 8u * 1024 * 1024);
  }
}

TEST(ThreadsTest, ThreadListKeepsItsDuplicatesRule) {
  TThreadList LList;
  int LA = 0, LB = 0;
  LList.Add(&LA);
  LList.Add(&LA);  // dupIgnore
  LList.Add(&LB);
  {
    TThreadList::TLocked LItems(LList);
    EXPECT_EQ(LItems->Count(), 2);
  }
  LList.SetDuplicates(dupError);
  EXPECT_THROW(LList.Add(&LB), EListError);
  LList.SetDuplicates(dupAccept);
  LList.Add(&LB);
  LList.Remove(&LA);
  TThreadList::TLocked LItems(LList);
  EXPECT_EQ(LItems->Count(), 2);
  EXPECT_EQ(LItems->IndexOf(&LA), -1);
}

// The socket's use lock: the closer waits for every user to leave, users that come while it
// waits still get in, and one that comes while it holds the lock waits until it is done.
TEST(ThreadsTest, SharedUseLockLetsTheCloserInOnlyWhenTheUsersHaveLeft) {
  TSharedUseLock LLock;
  std::atomic<int> LUsers{0};
  std::atomic<bool> LClosed{false};
  LLock.lock_shared();
  ++LUsers;
  EXPECT_FALSE(LLock.try_lock());
  std::thread LCloser([&] {
    std::unique_lock LClose(LLock);
    EXPECT_EQ(LUsers.load(), 0);
    LClosed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LClosed = false;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    // A second user, while the closer waits: let in at once.
    std::shared_lock LUse(LLock);
    EXPECT_FALSE(LClosed.load());
  }
  --LUsers;
  LLock.unlock_shared();
  ASSERT_TRUE(WaitUntil([&] { return LClosed.load(); }, 2000));
  {
    // A user while the closer holds it: let in only once it is done.
    std::shared_lock LUse(LLock);
    EXPECT_FALSE(LClosed.load());
  }
  LCloser.join();
  EXPECT_TRUE(LLock.try_lock());
  LLock.unlock();
  // Many users against many closers: each closer alone, never beside a user.
  std::atomic<int> LInside{0};
  std::atomic<int> LFaults{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T) {
    LThreads.emplace_back([&, T] {
      for (int I = 0; I < 20000; ++I) {
        if (T % 4 == 0 && I % 16 == 0) {
          std::unique_lock LClose(LLock);
          if (LInside.exchange(-1) != 0) ++LFaults;
          LInside = 0;
        } else {
          std::shared_lock LUse(LLock);
          if (LInside.fetch_add(1) < 0) ++LFaults;
          LInside.fetch_sub(1);
        }
      }
    });
  }
  for (std::thread& LThread : LThreads) LThread.join();
  EXPECT_EQ(LFaults.load(), 0);
}

}  // namespace
}  // namespace Zarn
