/*
 * Tests the component base: work events, status texts and the lifetime of the shared network
 * stack. BeginWork, DoWork and EndWork keep a level and a running total for each direction, fire
 * events for the outermost block, and hand the call on when a work target is set. Two pieces of
 * state go beyond a single component: AnyWorkOpen, which tells whether a block is open in any
 * component, and GStack, which exists while at least one component does. Tests that check either
 * one first assert that it is clear, so every component made earlier must be gone by then.
 */
#include <Zarn/System/ZnComponent.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/System/ZnStack.h>

namespace Zarn {
namespace {

// Two components whose work events are written to one log as "<name> <event> <value>".
struct TWorkPair {
  TZnComponent FA;
  TZnComponent FB;
  std::vector<std::string> FLog;

  // The handlers capture this, so a pair has to stay where it was built; a copy would go on
  // logging into the original.
  TWorkPair() {
    FA.SetName("A");
    FB.SetName("B");
    for (TZnComponent* LComponent : {&FA, &FB}) {
      LComponent->OnWorkBegin = [this](TObject* ASender, TWorkMode AMode, int32_t AMax) {
        Log(ASender, "begin", AMode, std::to_string(AMax));
      };
      LComponent->OnWork = [this](TObject* ASender, TWorkMode AMode, int32_t ACount) {
        Log(ASender, "work", AMode, std::to_string(ACount));
      };
      LComponent->OnWorkEnd = [this](TObject* ASender, TWorkMode AMode) { Log(ASender, "end", AMode, ""); };
    }
  }

  void Log(TObject* ASender, const char* AEvent, TWorkMode AMode, const std::string& AValue) {
    // The cast holds because these handlers are attached only to FA and FB. Logging the sender's
    // name shows which of the two fired when calls are forwarded.
    std::string LLine = static_cast<TZnComponent*>(ASender)->Name() + " " + AEvent + (AMode == wmRead ? " r" : " w");
    // End events carry no value, so their line stops after the direction.
    if (!AValue.empty()) LLine += " " + AValue;
    FLog.push_back(LLine);
  }
};

TEST(ZnComponentTest, WorkEventsNestAndForward) {
  // The low 32 bits of this value are 5, which is what a 32-bit event argument shows, while the
  // component's own record must keep the whole number.
  constexpr int64_t LBig = (int64_t(1) << 32) + 5;
  struct TCase {
    const char* FName;
    std::function<void(TWorkPair&)> FRun;
    std::vector<std::string> FExpected;
  };
  const std::vector<TCase> LCases = {
      {"nested blocks fire once, running total of the outer block",
       [](TWorkPair& P) {
         P.FA.BeginWork(wmRead, 100);
         P.FA.BeginWork(wmRead, 100);
         // The second BeginWork only raises the level, so these calls still count for the outer
         // block. DoWork takes an increment while the event reports the total, hence 10, 20, 30.
         for (int I = 0; I < 3; ++I) P.FA.DoWork(wmRead, 10);
         P.FA.EndWork(wmRead);
         P.FA.EndWork(wmRead);
       },
       {"A begin r 100", "A work r 10", "A work r 20", "A work r 30", "A end r"}},
      {"work outside a block counts nothing",
       [](TWorkPair& P) {
         P.FA.DoWork(wmRead, 10);
         P.FA.BeginWork(wmRead, 50);
         P.FA.DoWork(wmRead, 1);
       },
       {"A begin r 50", "A work r 1"}},
      {"an unmatched end delays the next begin",
       [](TWorkPair& P) {
         // The early end has to be made up for first: the begin with 7 only balances it and fires
         // nothing, and the begin with 8 opens the block and reports its own maximum.
         P.FA.EndWork(wmWrite);
         P.FA.BeginWork(wmWrite, 7);
         P.FA.BeginWork(wmWrite, 8);
       },
       {"A begin w 8"}},
      {"the directions count apart",
       [](TWorkPair& P) {
         P.FA.BeginWork(wmRead, 1);
         P.FA.BeginWork(wmWrite, 2);
         P.FA.DoWork(wmWrite, 3);
         // Ends the read block while the write block stays open, so only the read end is logged.
         P.FA.EndWork(wmRead);
       },
       {"A begin r 1", "A begin w 2", "A work w 3", "A end r"}},
      {"sizes above 32 bits reach the events as their low 32 bits",
       [](TWorkPair& P) {
         P.FA.BeginWork(wmRead, LBig);
         P.FA.DoWork(wmRead, LBig);
       },
       {"A begin r 5", "A work r 5"}},
      {"a work target takes every call",
       [](TWorkPair& P) {
         // From here on, calls on A are counted and reported by B, so B is the sender in every
         // line and A's own handlers stay silent.
         P.FA.SetWorkTarget(&P.FB);
         P.FA.BeginWork(wmRead, 10);
         P.FA.DoWork(wmRead, 4);
         P.FA.EndWork(wmRead);
       },
       {"B begin r 10", "B work r 4", "B end r"}},
  };
  for (const TCase& LCase : LCases) {
    // Each case gets a fresh pair, so totals and levels start at zero. Several cases leave a block
    // open; destroying the pair closes it, which the next test relies on when it asserts that no
    // work is open.
    TWorkPair LPair;
    LCase.FRun(LPair);
    EXPECT_EQ(LPair.FLog, LCase.FExpected) << LCase.FName;
  }

  TWorkPair LPair;
  LPair.FA.BeginWork(wmRead, LBig);
  LPair.FA.DoWork(wmRead, LBig);
  // The record holds the full 64-bit maximum and total, although the events above received only 5.
  EXPECT_EQ(LPair.FA.WorkInfos(wmRead).Max, LBig);
  EXPECT_EQ(LPair.FA.WorkInfos(wmRead).Current, LBig);
  EXPECT_EQ(LPair.FA.WorkInfos(wmRead).Level, 1);
}

// Reads skip counting while no block is open anywhere: the flag must follow every way a
// block opens and closes, or progress of an open block would be lost.
TEST(ZnComponentTest, AnyWorkOpenFollowsTheOpenBlocks) {
  ASSERT_FALSE(TZnComponent::AnyWorkOpen());
  TWorkPair LPair;
  LPair.FA.SetWorkTarget(&LPair.FB);
  // The open block belongs to B, so the direct begin on B in the next line nests to level 2. The
  // first end then leaves level 1 and the flag set, and the second, forwarded from A, clears it.
  LPair.FA.BeginWork(wmRead);  // forwarded: B's block
  LPair.FB.BeginWork(wmRead);  // nested in it
  EXPECT_TRUE(TZnComponent::AnyWorkOpen());
  LPair.FB.EndWork(wmRead);
  EXPECT_TRUE(TZnComponent::AnyWorkOpen()) << "the outer block is still open";
  LPair.FA.EndWork(wmRead);
  EXPECT_FALSE(TZnComponent::AnyWorkOpen());

  // An end event that fails leaves its block open, as the level says.
  LPair.FB.OnWorkEnd = [](TObject*, TWorkMode) { throw EZnException("end refused"); };
  LPair.FB.BeginWork(wmWrite);
  // The level is still 1 after the throw, so the block goes on counting: the DoWork of 5 below
  // brings the total to 5.
  EXPECT_THROW(LPair.FB.EndWork(wmWrite), EZnException);
  EXPECT_EQ(LPair.FB.WorkInfos(wmWrite).Level, 1);
  EXPECT_TRUE(TZnComponent::AnyWorkOpen());
  LPair.FB.DoWork(wmWrite, 5);
  EXPECT_EQ(LPair.FB.WorkInfos(wmWrite).Current, 5);

  // A component destroyed inside a block closes it.
  {
    TZnComponent LOpen;
    // No EndWork follows. The destructor must give back this block and no more, since B's write
    // block is still counted.
    LOpen.BeginWork(wmRead);
  }
  EXPECT_TRUE(TZnComponent::AnyWorkOpen()) << "B's write block is still open";
  // With the throwing handler removed, EndWork can complete and close the last open block.
  LPair.FB.OnWorkEnd = nullptr;
  LPair.FB.EndWork(wmWrite);
  EXPECT_FALSE(TZnComponent::AnyWorkOpen());
}

TEST(ZnComponentTest, WorkTargetIsClearedWhenItIsDestroyed) {
  TZnComponent LSource;
  std::vector<int32_t> LBegins;
  LSource.OnWorkBegin = [&](TObject*, TWorkMode, int32_t AMax) { LBegins.push_back(AMax); };
  {
    TZnComponent LTarget;
    // The target dies at the end of this scope while the source still refers to it. If the
    // reference were not cleared, the BeginWork below would go to a destroyed object; instead the
    // source handles the call itself and its own handler receives 3.
    LSource.SetWorkTarget(&LTarget);
  }
  EXPECT_EQ(LSource.WorkTarget(), nullptr);
  LSource.BeginWork(wmWrite, 3);
  EXPECT_EQ(LBegins, std::vector<int32_t>{3});
}

TEST(ZnComponentTest, StatusTexts) {
  struct TCase {
    TZnStatus FStatus;
    std::vector<TFormatArg> FArgs;
    const char* FText;
  };
  // Most rows put the argument into a fixed text. hsStatusText without arguments gives an empty
  // text, and ftpAborted passes its argument on as the whole text.
  const std::vector<TCase> LCases = {
      {hsConnected, {}, "Connected."},
      {hsResolving, {"host"}, "Resolving hostname host."},
      {hsConnecting, {"10.0.0.1"}, "Connecting to 10.0.0.1."},
      {hsDisconnected, {}, "Disconnected."},
      {hsStatusText, {}, ""},
      {ftpAborted, {"stopped"}, "stopped"},
  };
  TZnComponent LComponent;
  LComponent.DoStatus(hsConnected);  // no handler: nothing happens
  std::vector<std::pair<TZnStatus, std::string>> LSeen;
  LComponent.OnStatus = [&](TObject* ASender, TZnStatus AStatus, const std::string& AText) {
    EXPECT_EQ(ASender, &LComponent);
    LSeen.emplace_back(AStatus, AText);
  };
  for (const TCase& LCase : LCases) {
    LSeen.clear();
    LComponent.DoStatus(LCase.FStatus, LCase.FArgs);
    // ASSERT rather than EXPECT, because the next lines index the first element and would read an
    // empty vector if no event had fired.
    ASSERT_EQ(LSeen.size(), 1u);
    EXPECT_EQ(LSeen[0].first, LCase.FStatus);
    EXPECT_EQ(LSeen[0].second, LCase.FText);
  }
  EXPECT_EQ(TZnBaseComponent::GetVersion(), "10.1.5");
}

TEST(ZnComponentTest, StackLivesWhileAComponentDoes) {
  ASSERT_EQ(GStack, nullptr);
  auto LFirst = std::make_unique<TZnComponent>();
  // Kept to compare addresses: the second component must share this stack, and destroying the
  // first must not replace it while the second still lives.
  TZnStack* LStack = GStack;
  ASSERT_NE(LStack, nullptr);
  EXPECT_FALSE(LStack->HostName().empty());
  auto LSecond = std::make_unique<TZnComponent>();
  EXPECT_EQ(GStack, LStack);
  LFirst.reset();
  EXPECT_EQ(GStack, LStack);
  LSecond.reset();
  EXPECT_EQ(GStack, nullptr);
  auto LThird = std::make_unique<TZnComponent>();
  // Checks only that a stack exists. Comparing it with LStack would prove nothing, since a new
  // object may be given the address of the freed one.
  EXPECT_NE(GStack, nullptr);
  LThird.reset();
  EXPECT_EQ(GStack, nullptr);
}

TEST(ZnComponentTest, UsageCountSurvivesFailedAndExplicitMake) {
  ASSERT_EQ(GStack, nullptr);
  const TZnStackClass LSaved = GStackClass;
  // An empty class makes stack creation fail inside the component's constructor, after which the
  // use must not remain counted.
  SetStackClass(TZnStackClass());
  try {
    TZnComponent LComponent;
    ADD_FAILURE() << "no stack class, yet the component was made";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Stack Class is undefined.");
  }
  // The class is global, so it has to be put back before any later component can make its stack.
  SetStackClass(LSaved);
  {
    // Were the failed usage still counted, this one would find the count above 0 and make
    // no stack.
    TZnComponent LComponent;
    EXPECT_NE(GStack, nullptr);
    EXPECT_THROW(TZnStack::Make(), EZnException);  // "Stack already created."
  }
  EXPECT_EQ(GStack, nullptr);

  // A stack made before any usage is taken over by the first component.
  TZnStack::Make();
  // Remembered to show that the first component adopts this stack instead of making another.
  // Adoption includes ownership: when that component goes, the stack goes too.
  TZnStack* LMade = GStack;
  {
    TZnComponent LComponent;
    EXPECT_EQ(GStack, LMade);
  }
  EXPECT_EQ(GStack, nullptr);
}

}  // namespace
}  // namespace Zarn
