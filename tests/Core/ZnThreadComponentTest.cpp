// The thread component: hooks forwarded to events cycle by cycle, suspension and resumption
// on the same thread, exceptions offered to the handler and ending the thread, a fresh
// thread after the end, stored activation with OnTerminate, design-time Active, and the
// settings that cannot change while the thread runs.

#include <Zarn/Core/ZnThreadComponent.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "Core/ZnUDPPeer.h"
#include <Zarn/Rtl/SyncObjs.h>

using namespace Zarn;
using ZnTest::WaitUntil;

namespace {

// Counts every event of the component it is attached to; declared before the component,
// so that it outlives the component's thread.
struct TEventLog {
  // Sets seven handlers and leaves OnRun, OnHandleRunException and OnTerminate to the test. Call
  // it before the start, because the thread may fire the first events at once. The closures keep
  // only the name's pointer, which is enough for string literals.
  void Attach(TZnThreadComponent& AComponent) {
    auto LCount = [this](const char* AName) {
      return [this, AName](TZnThreadComponent*) { Add(AName); };
    };
    AComponent.OnBeforeExecute = LCount("BeforeExecute");
    AComponent.OnAfterExecute = LCount("AfterExecute");
    AComponent.OnBeforeRun = LCount("BeforeRun");
    AComponent.OnAfterRun = LCount("AfterRun");
    AComponent.OnCleanup = LCount("Cleanup");
    AComponent.OnStopped = LCount("Stopped");
    AComponent.OnException = [this](TZnThreadComponent*, const Exception& E) { Add("Exception:" + E.Message()); };
  }
  void Add(const std::string& AName) {
    std::lock_guard LGuard(FLock);
    ++FCounts[AName];
  }
  int Count(const std::string& AName) {
    std::lock_guard LGuard(FLock);
    // A name not seen yet is inserted with 0, so an event that never fired counts as 0. Even this
    // read can change the map, so it needs the lock.
    return FCounts[AName];
  }

  std::mutex FLock;
  std::map<std::string, int> FCounts;
};

TEST(ZnThreadComponent, SuspendsBetweenCyclesAndResumesOnTheSameThread) {
  TEventLog LLog;
  std::atomic<int> LRuns{0};
  TZnThreadComponent LComponent;
  // In this mode Stop parks the thread between cycles instead of ending it, so the next Start can
  // go on with the same one.
  LComponent.SetStopMode(smSuspend);
  LLog.Attach(LComponent);
  LComponent.OnRun = [&](TZnThreadComponent* ASender) {
    // Three cycles per start, the third stopping the thread.
    if (++LRuns % 3 == 0) ASender->Stop();
  };

  LComponent.Start();
  // Waiting for the suspended state, not just for the third run, lets the events that follow that
  // run be counted first.
  ASSERT_TRUE(WaitUntil([&] { return LComponent.Suspended(); }));
  EXPECT_FALSE(LComponent.Active());
  const pthread_t LHandle = LComponent.Handle();
  for (const char* LName : {"BeforeRun", "AfterRun", "Cleanup"}) EXPECT_EQ(LLog.Count(LName), 3) << LName;
  EXPECT_EQ(LLog.Count("Stopped"), 1);

  LComponent.Start();
  // Suspended alone is not enough: right after Start the thread may still show as suspended from
  // the first round. Six runs prove that it has gone through the second.
  ASSERT_TRUE(WaitUntil([&] { return LRuns == 6 && LComponent.Suspended(); }));
  EXPECT_TRUE(pthread_equal(LComponent.Handle(), LHandle));
  // Six cycles but one execution: BeforeExecute belongs to the thread's start and AfterExecute to
  // its end, which has not come.
  EXPECT_EQ(LLog.Count("BeforeExecute"), 1);
  EXPECT_EQ(LLog.Count("BeforeRun"), 6);
  EXPECT_EQ(LLog.Count("AfterExecute"), 0);
}

TEST(ZnThreadComponent, UnhandledRunExceptionEndsTheThreadAndStartMakesANewOne) {
  TEventLog LLog;
  std::atomic<int> LRuns{0};
  std::atomic<int> LOffered{0};
  TZnThreadComponent LComponent;
  LLog.Attach(LComponent);
  LComponent.SetLoop(true);
  LComponent.OnRun = [&](TZnThreadComponent*) {
    ++LRuns;
    // The number in the message tells which run ended the thread.
    EZnException::Toss("run " + std::to_string(LRuns));
  };
  // The first exception is handled, the second is not.
  LComponent.OnHandleRunException = [&](TZnThreadComponent*, const Exception&, bool& VHandled) {
    EXPECT_FALSE(VHandled);
    // Odd offers are handled and even ones are not. Run 1 is offer 1 and the thread goes on; run 2
    // is offer 2 and ends it. After the restart, offers 3 and 4 repeat this, so LRuns reaches 4.
    VHandled = ++LOffered % 2 == 1;
  };

  LComponent.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return LComponent.Terminated(); }));
  // Waits for the thread's real end, so that AfterExecute is counted and the exception stored
  // before the checks.
  LComponent.WaitFor();
  EXPECT_EQ(LRuns, 2);
  EXPECT_EQ(LLog.Count("Exception:run 2"), 1);
  EXPECT_EQ(LLog.Count("AfterExecute"), 1);
  EXPECT_EQ(LComponent.TerminatingException(), "run 2");
  EXPECT_EQ(*LComponent.TerminatingExceptionClass(), typeid(EZnException));
  EXPECT_FALSE(LComponent.Active());

  // The old thread has ended and cannot be resumed, so this makes a new one, and BeforeExecute
  // fires a second time.
  LComponent.SetActive(true);
  ASSERT_TRUE(WaitUntil([&] { return LComponent.Terminated(); }));
  LComponent.WaitFor();
  EXPECT_EQ(LRuns, 4);
  EXPECT_EQ(LLog.Count("BeforeExecute"), 2) << "a fresh thread runs from the start";
}

// Stored active with OnTerminate: it starts when loaded, its thread carries the
// component's Name, and OnTerminate fires in the main thread once the thread has ended.
TEST(ZnThreadComponent, StoredActiveStartsWhenLoadedAndReportsItsEnd) {
  std::string LThreadName;
  std::atomic<int> LTerminated{0};
  // Needs no atomic: OnTerminate writes it in the main thread, which also reads it.
  bool LInMainThread = false;
  TZnThreadComponent LComponent;
  LComponent.SetName("Worker");
  LComponent.OnRun = [&](TZnThreadComponent* ASender) {
    // Linux limits a thread name to 16 bytes with its closing zero, and pthread_getname_np fails
    // on a smaller buffer.
    char LName[16] = {};
    pthread_getname_np(pthread_self(), LName, sizeof LName);
    // A plain string written in the component's thread. The test reads it only after OnTerminate,
    // which comes when that thread has ended.
    LThreadName = LName;
    ASender->Stop();  // smTerminate: ends the thread
  };
  LComponent.OnTerminate = [&](TZnThreadComponent*) {
    LInMainThread = IsMainThread();
    ++LTerminated;
  };
  LComponent.BeginLoading();
  LComponent.SetActive(true);
  EXPECT_EQ(LComponent.Thread(), nullptr) << "only recorded while loading";
  LComponent.EndLoading();
  ASSERT_NE(LComponent.Thread(), nullptr);
  // The wait also pumps the main thread; a plain sleep would never let OnTerminate arrive.
  ASSERT_TRUE(WaitUntil([&] { return LTerminated == 1; }));
  EXPECT_TRUE(LInMainThread);
  EXPECT_EQ(LThreadName, "Worker");
  EXPECT_FALSE(LComponent.Active());
}

TEST(ZnThreadComponent, ActiveAtDesignTimeIsTheValueGiven) {
  TZnThreadComponent LComponent;
  // While designing, SetActive only stores the value and makes no thread; Active then returns what
  // was stored.
  LComponent.SetDesigning(true);
  LComponent.SetActive(true);
  EXPECT_TRUE(LComponent.Active());
  EXPECT_EQ(LComponent.Thread(), nullptr);
  LComponent.SetActive(false);
  EXPECT_FALSE(LComponent.Active());
}

TEST(ZnThreadComponent, LoopAndThreadNameCannotChangeWhileRunning) {
  // Declared before the component, so that they outlive the thread that uses them.
  TEvent LRunning, LNever;
  TZnThreadComponent LComponent;
  LComponent.SetLoop(true);
  LComponent.SetThreadName("Before");
  LComponent.OnRun = [&](TZnThreadComponent*) {
    LRunning.SetEvent();
    // Nothing sets this event, so each wait runs out after 5 ms and the loop does not spin.
    LNever.WaitFor(5);  // a short idle step
  };
  LComponent.Start();
  // Once a cycle has signalled, the thread is surely running, so the setters below must refuse.
  ASSERT_EQ(LRunning.WaitFor(5000), wrSignaled);
  ASSERT_TRUE(LComponent.IsRunning());
  try {
    LComponent.SetLoop(false);
    FAIL() << "Loop changed while running";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Cannot set Loop property when the Thread is already running.");
  }
  try {
    LComponent.SetThreadName("After");
    FAIL() << "ThreadName changed while running";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Cannot set ThreadName when the Thread is already running.");
  }
  // A refused setter leaves the old value in place.
  EXPECT_TRUE(LComponent.Loop());
  EXPECT_EQ(LComponent.ThreadName(), "Before");
  // Returns only after the thread has ended; from then on ThreadName can be changed again.
  LComponent.TerminateAndWaitFor();
  EXPECT_FALSE(LComponent.IsRunning());
  LComponent.SetThreadName("After");
  EXPECT_EQ(LComponent.ThreadName(), "After");
}

TEST(ZnThreadComponent, ReadOutsAreSafeWithoutAThread) {
  TZnThreadComponent LComponent;
  // With no thread, the component reads as stopped and terminated, but not as suspended.
  EXPECT_TRUE(LComponent.Stopped());
  EXPECT_TRUE(LComponent.Terminated());
  EXPECT_FALSE(LComponent.Suspended());
  EXPECT_EQ(LComponent.TerminatingException(), "");
  EXPECT_EQ(LComponent.TerminatingExceptionClass(), nullptr);
  EXPECT_EQ(LComponent.WaitFor(), 0);
  // Neither call has a thread to act on; both must return without throwing or waiting.
  LComponent.Terminate();
  LComponent.TerminateAndWaitFor();
  TObject LData;
  LComponent.SetData(&LData);
  EXPECT_EQ(LComponent.Data(), &LData) << "kept for the thread the next Start makes";
}

}  // namespace
