// Fibers and the inline weaver: the body's steps, turn-taking, fatal exceptions, freeing,
// waking, the per-fiber exception state and the stack guard; the scheduler's yarns.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

using namespace Zarn;

namespace {

/// Appends its letter on every pass and stops after APasses (looping) or runs once.
class TLetterFiber : public TZnFiber {
public:
  // With ALoop false the body runs a single time whatever APasses says. A fiber given neither a
  // parent here nor a weaver later cannot run.
  TLetterFiber(std::string& ALog, char ALetter, int APasses, TZnFiberBase* AParent = nullptr, bool ALoop = true)
      : TZnFiber(AParent, ALoop), FLog(ALog), FLetter(ALetter), FPasses(APasses) {}
  // Called after the letter is logged and before the pass is counted. A hook that throws or leaves
  // the queue has therefore already left its letter in the log.
  std::function<void(TLetterFiber*)> OnPass;
  bool FAfterRun = false;

protected:
  void Run() override {
    FLog += FLetter;
    if (OnPass) OnPass(this);
    if (++FDone >= FPasses) Stop();
  }
  void AfterRun() override { FAfterRun = true; }

private:
  // Held by reference and written without a lock, so the string must outlive the fiber, and only
  // the thread that runs the fibers may touch it meanwhile.
  std::string& FLog;
  char FLetter;
  int FPasses;
  int FDone = 0;
};

// Atomic because a threaded weaver destroys tasks on its own thread while the test polls the
// count. Tests that read a counter set it to zero first, as it is shared by the whole program.
std::atomic<int> GTasksFreed{0};
std::atomic<int> GYarnsFreed{0};

class TCountedTask : public TZnTask {
public:
  TCountedTask() : TZnTask(nullptr) {}
  ~TCountedTask() override { ++GTasksFreed; }

protected:
  // True asks for another pass: the calls return true, true, false, so the task ends with its
  // third run.
  bool Run() override { return ++FRuns < 3; }

private:
  int FRuns = 0;
};

class TCountedYarn : public TZnYarn {
public:
  ~TCountedYarn() override { ++GYarnsFreed; }
};

// The fiber owns both its task and its yarn, so destroying it raises each counter by one. The
// caller gets a raw pointer and must delete it unless a weaver frees its fibers on completion.
TZnFiberWithTask* CountedFiber() {
  auto* LFiber = new TZnFiberWithTask(nullptr, std::make_unique<TCountedTask>());
  LFiber->SetYarn(std::make_unique<TCountedYarn>());
  return LFiber;
}

}  // namespace

// -- The weaver's edge cases

TEST(ZnFiberWeaverInlineTest, EmptyQueueRaisesAndLeavesTheThreadAsItWas) {
  TZnFiberWeaverInline LWeaver;
  int LSwitches = 0;
  LWeaver.OnSwitch = [&](TZnFiberWeaverInline*, TZnFiberBase*) { ++LSwitches; };
  EXPECT_THROW(LWeaver.ProcessInThisThread(), EZnNoFibersToSchedule);
  EXPECT_EQ(LSwitches, 0);
  // The hook must be unset on the way out through an exception too, or it would outlast LWeaver,
  // which is a local.
  EXPECT_EQ(GetSocketWaitHook(), nullptr);
}

TEST(ZnFiberWeaverInlineTest, LoopingFibersTakeTurnsAndALoneOneRunsWithoutSwitching) {
  {
    std::string LLog;
    TZnFiberWeaverInline LWeaver;
    TLetterFiber LA(LLog, 'A', 3), LB(LLog, 'B', 3);
    LWeaver.Add(&LA);
    LWeaver.Add(&LB);
    // False means that no fiber ended with a fatal exception. Each pass sends its fiber to the
    // back of the queue, which gives A, B, A, B and so on.
    EXPECT_FALSE(LWeaver.ProcessInThisThread());
    EXPECT_EQ(LLog, "ABABAB");
    EXPECT_TRUE(LA.Finished() && LB.Finished() && LA.FAfterRun);
  }
  {
    std::string LLog;
    TZnFiberWeaverInline LWeaver;
    int LSwitches = 0;
    LWeaver.OnSwitch = [&](TZnFiberWeaverInline* AWeaver, TZnFiberBase* AFiber) {
      EXPECT_EQ(AWeaver, &LWeaver);
      EXPECT_NE(AFiber, nullptr);
      ++LSwitches;
    };
    TLetterFiber LA(LLog, 'A', 5);
    LWeaver.Add(&LA);
    LWeaver.ProcessInThisThread();
    EXPECT_EQ(LLog, "AAAAA");
    // Five passes but one switch, the one into the fiber: with nobody else queued, the next pass
    // starts without leaving it.
    EXPECT_EQ(LSwitches, 1);
  }
}

TEST(ZnFiberWeaverInlineTest, AFatalExceptionFinishesItsFiberAndTheOthersGoOn) {
  std::string LLog;
  TZnFiberWeaverInline LWeaver;
  TLetterFiber LBad(LLog, 'X', 5), LGood(LLog, 'G', 3);
  // Throws in the first pass, after the letter is logged and before the pass is counted. So X
  // appears once despite its five passes, and G still makes its three: XGGG.
  LBad.OnPass = [](TLetterFiber*) { EZnException::Toss("broken pass"); };
  LWeaver.Add(&LBad);
  LWeaver.Add(&LGood);
  EXPECT_TRUE(LWeaver.ProcessInThisThread());
  EXPECT_EQ(LLog, "XGGG");
  EXPECT_TRUE(LBad.Finished() && LBad.FAfterRun && LBad.HasFatalException());
  try {
    LBad.RaiseFatalException();
    ADD_FAILURE() << "no fatal exception raised";
  } catch (const EZnException& E) {
    EXPECT_EQ(E.Message(), "broken pass");
  }
  EXPECT_FALSE(LBad.HasFatalException());  // handed on
  EXPECT_NO_THROW(LBad.RaiseFatalException());
}

TEST(ZnFiberWeaverInlineTest, FreeFibersOnCompletionDestroysFibersWithTaskAndYarn) {
  for (const bool LFree : {false, true}) {
    SCOPED_TRACE(LFree);
    GTasksFreed = 0;
    GYarnsFreed = 0;
    TZnFiberWeaverInline LWeaver;
    LWeaver.SetFreeFibersOnCompletion(LFree);
    TZnFiberWithTask* LFirst = CountedFiber();
    TZnFiberWithTask* LSecond = CountedFiber();
    LWeaver.Add(LFirst);
    LWeaver.Add(LSecond);
    LWeaver.ProcessInThisThread();
    // With LFree true both pointers dangle from here on, so only the counters may be looked at.
    // Otherwise the fibers still belong to the test, which deletes them below.
    EXPECT_EQ(GTasksFreed, LFree ? 2 : 0);
    EXPECT_EQ(GYarnsFreed, LFree ? 2 : 0);
    if (!LFree) {
      EXPECT_TRUE(LFirst->Finished() && LSecond->Finished());
      delete LFirst;
      delete LSecond;
      EXPECT_EQ(GTasksFreed, 2);
      EXPECT_EQ(GYarnsFreed, 2);
    }
  }
}

TEST(ZnFiberWeaverInlineTest, AddFromAnotherThreadWakesTheWaitingWeaver) {
  std::string LLog;
  TZnFiberWeaverInline LWeaver;
  std::atomic<bool> LRelinquished{false};
  int LIdle = 0;
  LWeaver.OnIdle = [&](TObject* ASender) {
    EXPECT_EQ(ASender, &LWeaver);
    ++LIdle;
  };
  TLetterFiber LA(LLog, 'A', 2);
  LA.OnPass = [&](TLetterFiber* AFiber) {
    // The log holds one letter in the first pass and two in the second, so the fiber leaves the
    // queue only once.
    if (LLog.size() != 1) return;
    // Must come before Relinquish: what follows that call runs only after the other thread's Add,
    // and that thread waits for this flag.
    LRelinquished = true;
    AFiber->Relinquish();  // off the queue until the other thread adds it again
  };
  LWeaver.Add(&LA);
  std::thread LAdder([&] {
    while (!LRelinquished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LWeaver.Add(&LA);
  });
  LWeaver.ProcessInThisThread();
  LAdder.join();
  EXPECT_EQ(LLog, "AA");
  EXPECT_GE(LIdle, 1);
}

TEST(ZnFiberWeaverInlineTest, WaitForFibersTimesOutOnAnEmptyQueue) {
  TZnFiberWeaverInline LWeaver;
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_FALSE(LWeaver.WaitForFibers(50));
  // Five milliseconds of slack below the 50 asked for, so that clock and timer rounding cannot
  // fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - LStart, std::chrono::milliseconds(45));
  std::string LLog;
  TLetterFiber LA(LLog, 'A', 1);
  LWeaver.Add(&LA);
  // Waiting reports the fiber but takes nothing off the queue, so it is still there to be run
  // below.
  EXPECT_TRUE(LWeaver.WaitForFibers(50));
  EXPECT_TRUE(LWeaver.HasFibers());
  LWeaver.ProcessInThisThread();
}

TEST(ZnFiberWeaverInlineTest, AStartedFiberResumesOnlyOnItsOwnThread) {
  std::string LLog;
  TZnFiberWeaverInline LWeaver;
  TLetterFiber LA(LLog, 'A', 1, nullptr, false), LB(LLog, 'B', 1, nullptr, false), LC(LLog, 'C', 1, nullptr, false);
  LB.OnPass = [](TLetterFiber* AFiber) { AFiber->Relinquish(); };  // started, then off the queue
  LA.OnPass = [&](TLetterFiber* AFiber) {
    LWeaver.Add(&LB);
    // Puts A behind B, so B starts, logs its letter and relinquishes. A then finishes, the queue
    // is empty, and the call returns with B started but not finished.
    AFiber->Yield();
  };
  LWeaver.Add(&LA);
  LWeaver.ProcessInThisThread();  // A finished; B waits to be added again
  EXPECT_EQ(LLog, "AB");
  ASSERT_TRUE(LB.Started() && !LB.Finished());
  // C has never run and is the only fiber queued, yet the other thread is refused while B, begun
  // on this thread, is unfinished.
  LWeaver.Add(&LC);
  bool LRaised = false;
  std::thread LOther([&] {
    try {
      LWeaver.ProcessInThisThread();
    } catch (const EZnFiber&) {
      LRaised = true;
    }
  });
  // The join also makes the plain bool LRaised fit to read here.
  LOther.join();
  EXPECT_TRUE(LRaised);
  LWeaver.Add(&LB);
  // C was not added again: the refused call left it queued and did not run it. It comes before B,
  // which logs nothing more because it resumes behind its letter.
  LWeaver.ProcessInThisThread();
  EXPECT_TRUE(LB.Finished() && LC.Finished());
  EXPECT_EQ(LLog, "ABC");
}

// -- Fibers without a weaver, and their errors

TEST(ZnFiberTest, SwitchesToAndFromItsParentAndRaisesItsErrors) {
  ASSERT_TRUE(TZnFiberBase::HaveFiberSupport());
  // Stands for the running thread itself, giving the fiber below a parent to return to.
  TZnConvertedFiber LMain;
  std::string LLog;
  TLetterFiber LFiber(LLog, 'F', 2, &LMain, false);
  LFiber.OnPass = [](TLetterFiber* AFiber) { AFiber->Relinquish(); };  // no weaver: back to the parent
  LMain.SwitchTo(&LFiber);
  EXPECT_TRUE(LFiber.Started());
  EXPECT_FALSE(LFiber.Finished());
  EXPECT_EQ(LFiber.PreviousFiber(), &LMain);
  EXPECT_EQ(LMain.PreviousFiber(), &LFiber);
  try {
    LFiber.CheckCanDestroy();
    ADD_FAILURE() << "an unfinished fiber may be destroyed";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Fiber not finished.");
  }
  // Resumes inside OnPass, just behind Relinquish. No second pass begins, so the log stays at one
  // F although APasses is 2.
  LMain.SwitchTo(&LFiber);  // the pass ends, the body ends, back here
  EXPECT_TRUE(LFiber.Finished());
  EXPECT_NO_THROW(LFiber.CheckCanDestroy());
  EXPECT_EQ(LLog, "F");

  try {
    LMain.SwitchTo(&LFiber);
    ADD_FAILURE() << "switched to a finished fiber";
  } catch (const EZnFiberFinished& E) {
    EXPECT_STREQ(E.what(), "Fiber is finished.");
  }
  TLetterFiber LOrphan(LLog, 'O', 1);
  try {
    LOrphan.CheckRunnable();
    ADD_FAILURE() << "a fiber without parent and weaver is runnable";
  } catch (const EZnFiber& E) {
    EXPECT_STREQ(E.what(), "No parent fiber or fiber weaver specified.");
  }
  try {
    LOrphan.SwitchToParent();
    ADD_FAILURE() << "switched to no parent";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "No parent fiber to switch to.");
  }
}

// -- Exception state per fiber

TEST(ZnFiberTest, EachFiberKeepsItsOwnExceptionState) {
  TZnFiberWeaverInline LWeaver;
  std::string LLog, LRethrown;
  // The -1 shows a value that was never written, as the counts expected below are 0 and 1.
  int LUncaughtInA = -1, LUncaughtInB = -1, LUncaughtInAAfter = -1;
  TLetterFiber LA(LLog, 'A', 1, nullptr, false), LB(LLog, 'B', 1, nullptr, false);
  // Its destructor runs while an exception is unwinding and gives up the thread right there.
  // Destructors are noexcept by default, so an exception leaving Yield would end the process.
  struct TGuard {
    TZnFiber* FFiber;
    int& FBefore;
    int& FAfter;
    ~TGuard() {
      FBefore = std::uncaught_exceptions();
      FFiber->Yield();  // suspended in the middle of an unwind
      FAfter = std::uncaught_exceptions();
    }
  };
  // The C++ runtime keeps caught exceptions and the uncaught count per thread, so a switch between
  // fibers must swap them. The order is: A yields in its handler, B throws and catches, A rethrows
  // its own exception and yields mid-unwind, B reads 0, A reads 1 again. Without the swap B would
  // read 1.
  LA.OnPass = [&](TLetterFiber* AFiber) {
    try {
      throw std::runtime_error("exception of A");
    } catch (...) {
      AFiber->Yield();  // inside the handler: B throws and catches its own meanwhile
      try {
        throw;
      } catch (const std::runtime_error& E) {
        LRethrown = E.what();
      }
    }
    try {
      TGuard LGuard{AFiber, LUncaughtInA, LUncaughtInAAfter};
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
  };
  LB.OnPass = [&](TLetterFiber* AFiber) {
    try {
      throw std::logic_error("exception of B");
    } catch (const std::logic_error&) {
    }
    AFiber->Yield();
    LUncaughtInB = std::uncaught_exceptions();  // A is suspended mid-unwind now
    AFiber->Yield();
  };
  LWeaver.Add(&LA);
  LWeaver.Add(&LB);
  EXPECT_FALSE(LWeaver.ProcessInThisThread());
  EXPECT_EQ(LRethrown, "exception of A");
  EXPECT_EQ(LUncaughtInA, 1);
  EXPECT_EQ(LUncaughtInAAfter, 1);
  EXPECT_EQ(LUncaughtInB, 0);
  EXPECT_EQ(std::uncaught_exceptions(), 0);
}

namespace {

// Volatile, so the compiler cannot work out whether the recursion ends. At 512 bytes or more a
// frame, 2^30 calls would need at least 512 GiB.
volatile int GDepthLimit = 1 << 30;  // far beyond any stack

// Must stay a real call with its own frame. A frame far smaller than a page moves down in steps
// that cannot jump over the guard page.
[[gnu::noinline]] int Recurse(int ADepth) {
  volatile char LFrame[512];
  LFrame[0] = static_cast<char>(ADepth);
  asm volatile("" ::: "memory");
  if (ADepth >= GDepthLimit) return 0;
  // Adding LFrame[0] after the call keeps the frame alive and rules out a tail call, which would
  // turn the recursion into a loop that uses no stack.
  return Recurse(ADepth + 1) + LFrame[0];
}

class TOverflowFiber : public TZnFiber {
public:
  using TZnFiber::TZnFiber;

protected:
  void Run() override { Recurse(0); }
};

}  // namespace

TEST(ZnFiberDeathTest, AStackOverflowHitsTheGuardPage) {
  // This style runs the test binary anew for the child instead of only forking, which matters when
  // earlier tests have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TZnConvertedFiber LMain;
        TOverflowFiber LFiber(&LMain, false, 64 * 1024);
        LMain.SwitchTo(&LFiber);
      },
      "");
}

// -- The threaded weaver and the scheduler's yarns

namespace {

// Linux lists each thread of the process as a directory here, with its name in comm. Entries that
// cannot be read, such as "." or a thread that has just ended, are passed over; ".." yields the
// main thread's name, which is listed anyway.
bool ThreadNamed(const std::string& AName) {
  DIR* LDir = opendir("/proc/self/task");
  if (!LDir) return false;
  bool LFound = false;
  while (dirent* LEntry = readdir(LDir)) {
    std::ifstream LComm(std::string("/proc/self/task/") + LEntry->d_name + "/comm");
    std::string LName;
    if (std::getline(LComm, LName) && LName == AName) LFound = true;
  }
  closedir(LDir);
  return LFound;
}

}  // namespace

TEST(ZnFiberWeaverThreadedTest, RunsAddedFibersOnItsNamedThreadAndLeavesTheRestAbstract) {
  GTasksFreed = 0;
  TZnFiberWeaverThreaded LWeaver;
  LWeaver.Add(CountedFiber());  // at once after construction
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Linux keeps at most 15 characters of a thread's name, so the one to look for is
  // "TZnSchedulerOfF".
  const std::string LName = std::string("TZnSchedulerOfFiber Temp").substr(0, 15);
  // Waits for both signs, as the task may be freed before or after the name is seen. The deadline
  // turns a hang into a failed expectation.
  while ((GTasksFreed == 0 || !ThreadNamed(LName)) && std::chrono::steady_clock::now() < LDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ThreadNamed(LName));
  EXPECT_EQ(GTasksFreed, 1);  // ran and was freed on completion
  EXPECT_THROW(LWeaver.WaitForFibers(10), EAbstractError);
  std::string LLog;
  TLetterFiber LFiber(LLog, 'A', 1);
  EXPECT_THROW(LWeaver.Relinquish(&LFiber, true), EAbstractError);
  TZnFiberWeaver LAbstract;
  EXPECT_THROW(LAbstract.Add(&LFiber), EAbstractError);
}

TEST(ZnFiberWeaverThreadedTest, DestructionStopsFibersThatKeepYieldingAndFreesUnstartedOnes) {
  static std::string LLog;  // written by the weaver's thread until the weaver has gone
  GTasksFreed = 0;
  // Declared outside the block because the endless fiber writes it until the weaver has gone.
  std::atomic<bool> LRunning{false};
  {
    TZnFiberWeaverThreaded LWeaver;
    // Its passes would take far too long to use up, so only the weaver's destruction ends it. The
    // weaver also frees it, hence no delete here.
    auto* LEndless = new TLetterFiber(LLog, 'E', 1 << 30);
    LEndless->OnPass = [&](TLetterFiber*) { LRunning = true; };
    LWeaver.Add(LEndless);
    const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!LRunning && std::chrono::steady_clock::now() < LDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(LRunning);
    LWeaver.Add(CountedFiber());  // may or may not get to run before the end
  }  // returns: the endless fiber was stopped, the other ran or was destroyed unstarted
  EXPECT_EQ(GTasksFreed, 1);
}

TEST(ZnFiberSchedulerYarnTest, YarnsAreNamedFibersAndAnUnstartedOneGoesWithItsFiber) {
  TZnSchedulerOfFiber LScheduler;
  LScheduler.SetName("Sched");
  TZnYarn* LYarn = LScheduler.AcquireYarn();
  auto* LFiberYarn = dynamic_cast<TZnYarnOfFiber*>(LYarn);
  ASSERT_NE(LFiberYarn, nullptr);
  ASSERT_NE(LFiberYarn->Fiber(), nullptr);
  EXPECT_EQ(LFiberYarn->Fiber()->Name(), "Sched User");
  EXPECT_EQ(LFiberYarn->Fiber()->Yarn(), LYarn);
  EXPECT_EQ(LScheduler.ActiveYarns().Count(), 1);
  // LYarn and LFiberYarn dangle after this call.
  LScheduler.TerminateYarn(LYarn);  // never started: the fiber and the yarn go
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());

  // Started on a weaver: the fiber's end (freed on completion) releases the yarn.
  TZnFiberWeaverInline LWeaver;
  // The inline weaver must be told to free its fibers; otherwise the finished fiber would live on
  // and its yarn would stay active.
  LWeaver.SetFreeFibersOnCompletion(true);
  LScheduler.SetFiberWeaver(&LWeaver);
  GTasksFreed = 0;
  LScheduler.StartYarn(LScheduler.AcquireYarn(), std::make_unique<TCountedTask>());
  LWeaver.ProcessInThisThread();
  EXPECT_EQ(GTasksFreed, 1);
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());

  // No weaver: the start fails and leaves nothing behind.
  LScheduler.SetFiberWeaver(nullptr);
  EXPECT_THROW(LScheduler.StartYarn(LScheduler.AcquireYarn(), std::make_unique<TCountedTask>()), EAssertionFailed);
  // The yarn was acquired within the failed call, so an empty list shows that the failure released
  // it as well.
  EXPECT_TRUE(LScheduler.ActiveYarns().IsEmpty());
}
