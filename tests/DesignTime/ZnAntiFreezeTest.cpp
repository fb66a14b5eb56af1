#include <Zarn/DesignTime/ZnAntiFreeze.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Zarn/Rtl/Forms.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {
namespace {

// A program's event loop hooked into the application: it records how it was asked to
// pump, and has AWaiting messages waiting.
class ZnAntiFreezeTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application().SetMessageHook([this](bool AAll) { FCalls.push_back(AAll ? "all" : "one"); },
                                 [this] { return FWaiting; });
  }
  void TearDown() override { Application().SetMessageHook(nullptr, nullptr); }

  std::vector<std::string> FCalls;
  bool FWaiting = false;
};

TEST_F(ZnAntiFreezeTest, ProcessPumpsTheApplication) {
  TZnAntiFreeze LAntiFreeze;
  EXPECT_EQ(GAntiFreeze, &LAntiFreeze);

  // With priority: everything pending, the main thread's queued calls included.
  bool LQueuedRan = false;
  QueueToMainThread([&] { LQueuedRan = true; });
  LAntiFreeze.Process();
  EXPECT_TRUE(LQueuedRan);
  EXPECT_EQ(FCalls, std::vector<std::string>{"all"});

  // Without: one message, and only when one is waiting.
  LAntiFreeze.SetApplicationHasPriority(false);
  FCalls.clear();
  LAntiFreeze.Process();
  EXPECT_TRUE(FCalls.empty());
  FWaiting = true;
  LAntiFreeze.Process();
  EXPECT_EQ(FCalls, std::vector<std::string>{"one"});
}

TEST_F(ZnAntiFreezeTest, SocketWaitsPumpThroughIt) {
  TZnAntiFreeze LAntiFreeze;
  LAntiFreeze.SetIdleTimeOut(10);
  TZnAntiFreezeBase::Sleep(30);
  EXPECT_EQ(FCalls, (std::vector<std::string>{"all", "all", "all"}));
}

}  // namespace
}  // namespace Zarn
