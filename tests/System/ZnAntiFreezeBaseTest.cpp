/*
 * Tests the application-wide anti-freeze, which pumps pending work while the main thread waits.
 * TCountingAntiFreeze counts its Process calls instead of pumping, and the tests drive the static
 * DoProcess, ShouldUse and Sleep, which reach that object without being handed it. The link is the
 * global GAntiFreeze, set while a registered object lives and null again once it is destroyed.
 * Because the tests share that pointer, each one keeps its object in a local scope, so that the
 * next test can start from null.
 */
#include <Zarn/System/ZnAntiFreezeBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Zarn {
namespace {

class TCountingAntiFreeze : public TZnAntiFreezeBase {
public:
  using TZnAntiFreezeBase::TZnAntiFreezeBase;
  // A plain int is enough here: calls from other threads are expected to pump nothing, and the
  // tests read the count after joining them.
  void Process() override { ++FPumps; }
  int FPumps = 0;
};

int64_t ElapsedMs(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - AStart).count();
}

TEST(ZnAntiFreezeBaseTest, OnlyOneRegistersAtRunTime) {
  ASSERT_EQ(GAntiFreeze, nullptr);
  {
    TCountingAntiFreeze LFirst;
    EXPECT_EQ(GAntiFreeze, &LFirst);
    EXPECT_TRUE(LFirst.Active());
    EXPECT_TRUE(LFirst.ApplicationHasPriority());
    EXPECT_EQ(LFirst.IdleTimeOut(), 250);
    EXPECT_TRUE(LFirst.OnlyWhenIdle());
    try {
      // Construction itself must throw, so the failure line below is reached only if a second
      // object could register. The first object must stay registered afterwards.
      TCountingAntiFreeze LSecond;
      ADD_FAILURE() << "a second anti-freeze was made";
    } catch (const EZnException& E) {
      EXPECT_STREQ(E.what(), "Only one TZnAntiFreeze can exist per application.");
    }
    EXPECT_EQ(GAntiFreeze, &LFirst);

    // One placed on a form being designed neither registers nor fails.
    TComponent LForm;
    // The owner has to be in design mode before the component is built on it, because the check is
    // made during construction.
    LForm.SetDesigning(true);
    { TCountingAntiFreeze LDesigned(&LForm); }
    EXPECT_EQ(GAntiFreeze, &LFirst);
  }
  EXPECT_EQ(GAntiFreeze, nullptr);
}

TEST(ZnAntiFreezeBaseTest, DoProcessPumpsOnlyWhenAllowed) {
  struct TCase {
    bool FActive;
    bool FOnlyWhenIdle;
    bool FIdle;
    bool FOverride;
    bool FPumps;
  };
  // The columns are active, only-when-idle, idle, override and the expected pump. Row two is
  // active but not idle and has no override, so nothing is pumped; row three adds the override and
  // pumps. The last row shows that an inactive object stays quiet even when idle and overridden.
  const TCase LCases[] = {
      {true, true, true, false, true},    {true, true, false, false, false}, {true, true, false, true, true},
      {true, false, false, false, true},  {false, true, true, true, false},
  };
  TCountingAntiFreeze LAntiFreeze;
  for (const TCase& LCase : LCases) {
    LAntiFreeze.SetActive(LCase.FActive);
    LAntiFreeze.SetOnlyWhenIdle(LCase.FOnlyWhenIdle);
    LAntiFreeze.FPumps = 0;
    TZnAntiFreezeBase::DoProcess(LCase.FIdle, LCase.FOverride);
    EXPECT_EQ(LAntiFreeze.FPumps, LCase.FPumps ? 1 : 0)
        << LCase.FActive << LCase.FOnlyWhenIdle << LCase.FIdle << LCase.FOverride;
  }

  // Outside the main thread nothing is pumped.
  LAntiFreeze.SetActive(true);
  LAntiFreeze.FPumps = 0;
  bool LShouldUse = true;
  // Idle and override are both true, so the calling thread is the one thing left that can hold the
  // pump back. The join comes before the checks, which makes the plain variables safe to read.
  std::thread([&] {
    LShouldUse = TZnAntiFreezeBase::ShouldUse();
    TZnAntiFreezeBase::DoProcess(true, true);
  }).join();
  EXPECT_FALSE(LShouldUse);
  EXPECT_EQ(LAntiFreeze.FPumps, 0);
}

TEST(ZnAntiFreezeBaseTest, OtherThreadsIgnoreItWhileTheMainThreadMakesAndFreesIt) {
  std::atomic<bool> LStop{false}, LUsed{false};
  std::atomic<int> LAsked{0};
  std::thread LWorker([&] {
    while (!LStop) {
      if (TZnAntiFreezeBase::ShouldUse()) LUsed = true;
      ++LAsked;
    }
  });
  // Runs at least 100 rounds and goes on until the worker has asked 100 times, so that
  // construction and destruction get a chance to meet its calls. The limit of 100000 ends the loop
  // if the worker is hardly scheduled.
  for (int I = 0; I < 100000 && (I < 100 || LAsked < 100); ++I) {
    TCountingAntiFreeze LAntiFreeze;
  }
  LStop = true;
  LWorker.join();
  EXPECT_FALSE(LUsed);
}

TEST(ZnAntiFreezeBaseTest, SleepIsSlicedAndPumps) {
  TCountingAntiFreeze LAntiFreeze;
  LAntiFreeze.SetIdleTimeOut(25);
  auto LStart = std::chrono::steady_clock::now();
  TZnAntiFreezeBase::Sleep(100);
  EXPECT_GE(ElapsedMs(LStart), 100);
  // 100 ms in slices of 25 ms gives four slices, with one pump for each.
  EXPECT_EQ(LAntiFreeze.FPumps, 4);

  LAntiFreeze.FPumps = 0;
  TZnAntiFreezeBase::Sleep(60);  // 25 + 25 + the remaining 10
  EXPECT_EQ(LAntiFreeze.FPumps, 3);

  // A slice of 0 or less must not spin: the wait is one slice.
  for (int32_t LIdle : {0, -5}) {
    LAntiFreeze.SetIdleTimeOut(LIdle);
    LAntiFreeze.FPumps = 0;
    LStart = std::chrono::steady_clock::now();
    TZnAntiFreezeBase::Sleep(30);
    EXPECT_GE(ElapsedMs(LStart), 30);
    EXPECT_EQ(LAntiFreeze.FPumps, 1) << LIdle;
  }

  // Another thread sleeps plainly.
  LAntiFreeze.SetIdleTimeOut(10);
  LAntiFreeze.FPumps = 0;
  // Three slices of 10 ms would give three pumps if this thread were treated like the main one;
  // the expected count is 0.
  std::thread([] { TZnAntiFreezeBase::Sleep(30); }).join();
  EXPECT_EQ(LAntiFreeze.FPumps, 0);
}

TEST(ZnAntiFreezeBaseTest, SleepWithoutAnAntiFreezeIsOnePlainSleep) {
  ASSERT_EQ(GAntiFreeze, nullptr);
  auto LStart = std::chrono::steady_clock::now();
  TZnAntiFreezeBase::Sleep(40);
  EXPECT_GE(ElapsedMs(LStart), 40);
  LStart = std::chrono::steady_clock::now();
  TZnAntiFreezeBase::Sleep(-1);  // a negative time is no wait, not an endless one
  EXPECT_LT(ElapsedMs(LStart), 1000);
}

}  // namespace
}  // namespace Zarn
