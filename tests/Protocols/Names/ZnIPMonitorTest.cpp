/*
 * Runs the two address monitors first against a list of addresses that the tests set, then against
 * the real interfaces of a network namespace. The fixture points both source hooks at one locked
 * list. A test changes the list and either calls ForceCheck, which checks in step, or activates
 * the monitors and waits for the change to arrive. Changes are compared as adapter index, old
 * address and new address, with "<unknown>" standing for the side that has none.
 */
#include <Zarn/Protocols/Names/ZnIPAddrMon.h>
#include <Zarn/Protocols/Names/ZnIPWatch.h>

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

using TChange = std::tuple<int32_t, std::string, std::string>;

// Feeds both monitors the list a test sets, and puts the real source back afterwards.
class ZnIPMonitor : public testing::Test {
protected:
  void SetUp() override {
    // The feed hands out a copy made under the lock, so a monitor may call it from another thread
    // while a test replaces the list.
    auto LFeed = [this] {
      std::lock_guard<std::mutex> LLock(FLock);
      return FAddresses;
    };
    GZnIPAddrMonLocalAddresses = LFeed;
    GZnIPWatchLocalAddresses = LFeed;
  }
  // The feeds hold a pointer to the fixture, so the hooks must let go of them before it is
  // destroyed. The monitors are locals of the test bodies and are already gone by now.
  void TearDown() override {
    GZnIPAddrMonLocalAddresses = ZnLocalIPv4Addresses;
    GZnIPWatchLocalAddresses = ZnLocalIPv4Addresses;
  }
  void SetAddresses(std::vector<std::string> AValue) {
    std::lock_guard<std::mutex> LLock(FLock);
    FAddresses = std::move(AValue);
  }

  std::mutex FLock;
  std::vector<std::string> FAddresses;
};

TEST_F(ZnIPMonitor, AddressMonitorReportsEachAdapterThatChanged) {
  TZnIPAddrMon LMon;
  EXPECT_EQ(LMon.Interval(), 500U);
  std::vector<TChange> LChanges;
  LMon.OnStatusChanged = [&](TObject*, int32_t AAdapter, const std::string& AOld, const std::string& ANew) {
    LChanges.emplace_back(AAdapter, AOld, ANew);
  };
  SetAddresses({"192.168.1.5", "127.0.0.1"});
  LMon.ForceCheck();
  // The loopback address counts as an adapter here. The first check's own reports are dropped by
  // the clear that follows, so later comparisons see one change each.
  EXPECT_EQ(LMon.AdapterCount(), 2);
  LChanges.clear();

  // An insertion in the middle is one change at the new index 1. Loopback moves from 1 to 2
  // without a report; a comparison by plain position would have reported both places.
  SetAddresses({"192.168.1.5", "10.9.0.1", "127.0.0.1"});
  LMon.ForceCheck();
  EXPECT_EQ(LChanges, (std::vector<TChange>{{1, "<unknown>", "10.9.0.1"}}));
  LChanges.clear();
  // The list keeps its length, so index 0 is reported as a replacement with both addresses known.
  SetAddresses({"192.168.1.6", "10.9.0.1", "127.0.0.1"});
  LMon.ForceCheck();
  EXPECT_EQ(LChanges, (std::vector<TChange>{{0, "192.168.1.5", "192.168.1.6"}}));
  LChanges.clear();
  // A removal is reported with the index the address had in the old list, 1, and loopback moving
  // back is again no change.
  SetAddresses({"192.168.1.6", "127.0.0.1"});
  LMon.ForceCheck();
  EXPECT_EQ(LChanges, (std::vector<TChange>{{1, "10.9.0.1", "<unknown>"}}));
  LChanges.clear();
  LMon.ForceCheck();
  EXPECT_TRUE(LChanges.empty());

  // A failing source is swallowed and the next turn tries again.
  GZnIPAddrMonLocalAddresses = []() -> std::vector<std::string> { throw EZnException("no list"); };
  EXPECT_NO_THROW(LMon.ForceCheck());
  // Busy has to be down after a check that threw as well, not just after one that succeeded.
  EXPECT_FALSE(LMon.Busy());
}

TEST_F(ZnIPMonitor, MonitorsCheckOnTheMainThreadWhileActive) {
  SetAddresses({"127.0.0.1"});
  TZnIPAddrMon LMon;
  LMon.SetInterval(10);
  std::vector<TChange> LChanges;
  LMon.OnStatusChanged = [&](TObject*, int32_t AAdapter, const std::string& AOld, const std::string& ANew) {
    EXPECT_TRUE(IsMainThread());
    LChanges.emplace_back(AAdapter, AOld, ANew);
  };
  TZnIPWatch LWatch;
  // A watch with history on saves its file when destroyed, and the default name is relative, so
  // the history is switched off here.
  LWatch.SetHistoryEnabled(false);
  LWatch.SetWatchInterval(10);
  int LWatchChanges = 0;
  LWatch.OnStatusChanged = [&](TObject*) { ++LWatchChanges; };
  LMon.SetActive(true);
  LWatch.SetActive(true);
  ASSERT_NE(LMon.Thread(), nullptr);
  SetAddresses({"10.9.0.1", "127.0.0.1"});
  // The two monitors notice the change independently, so the wait covers both. LChanges needs no
  // lock because its handler is expected on the main thread, which also reads it here.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return !LChanges.empty() && LWatch.IsOnline(); }));
  EXPECT_EQ(LChanges.front(), TChange(0, "<unknown>", "10.9.0.1"));
  EXPECT_EQ(LWatch.CurrentIP(), "10.9.0.1");
  EXPECT_EQ(LWatchChanges, 1);
  // Switching off stops the thread at once, whatever the interval.
  LMon.SetInterval(60000);
  LMon.SetActive(false);
  LWatch.SetActive(false);
  EXPECT_EQ(LMon.Thread(), nullptr);
  EXPECT_EQ(LWatch.Thread(), nullptr);
}

TEST_F(ZnIPMonitor, WatchKeepsItsHistory) {
  ZnTest::TZnTempDir LDir;
  // The file lives in a temporary directory and outlasts the first watch, so the second one can
  // load it.
  const std::string LFile = LDir.File("iphist.dat");
  {
    TZnIPWatch LWatch;
    EXPECT_EQ(LWatch.HistoryFilename(), "iphist.dat");
    EXPECT_EQ(LWatch.MaxHistoryEntries(), 25);
    EXPECT_EQ(LWatch.WatchInterval(), 1000U);
    LWatch.SetHistoryFilename(LFile);
    LWatch.SetMaxHistoryEntries(3);
    // Four addresses, each online then offline; a repeat in a row is kept once, and the
    // loopback network counts as offline.
    for (const char* LAddress : {"10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
      SetAddresses({LAddress});
      // ForceCheck returns whether the watch is online. An address enters the history when the
      // watch goes offline, which is why each one is followed by a loopback address.
      EXPECT_TRUE(LWatch.ForceCheck());
      SetAddresses({"127.0.1.1"});
      EXPECT_FALSE(LWatch.ForceCheck());
    }
    // The passes record .1, .2, .3 and .4, with the repeated .2 kept once. The limit of 3 then
    // drops the oldest, .1.
    EXPECT_EQ(ZnTest::Lines(LWatch.IPHistoryList()), (std::vector<std::string>{"10.0.0.2", "10.0.0.3", "10.0.0.4"}));
    EXPECT_EQ(LWatch.PreviousIP(), "10.0.0.4");
    // Online at destruction: the current address is recorded and the history saved.
    SetAddresses({"10.0.0.5"});
    EXPECT_TRUE(LWatch.ForceCheck());
  }
  TZnIPWatch LNext;
  LNext.SetHistoryFilename(LFile);
  LNext.LoadHistory();
  // Destruction added .5 to the full list, which pushed out .2 before the file was written.
  EXPECT_EQ(ZnTest::Lines(LNext.IPHistoryList()), (std::vector<std::string>{"10.0.0.3", "10.0.0.4", "10.0.0.5"}));
  EXPECT_EQ(LNext.PreviousIP(), "10.0.0.5");
  // Coming online first with the address of the last shutdown: the same session goes on,
  // so its entry is taken back.
  SetAddresses({"10.0.0.5"});
  EXPECT_TRUE(LNext.ForceCheck());
  EXPECT_EQ(LNext.OnlineCount(), 2);
  EXPECT_EQ(ZnTest::Lines(LNext.IPHistoryList()), (std::vector<std::string>{"10.0.0.3", "10.0.0.4"}));
  EXPECT_EQ(LNext.PreviousIP(), "10.0.0.4");
  LNext.SetHistoryEnabled(false);  // nothing is written at destruction
}

// The real source: the interfaces of a private network namespace gain and lose an address.
TEST(ZnIPMonitorNetns, InterfacesGainAndLoseAnAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  // unshare moves the calling thread alone. Threads started from it later inherit the namespace,
  // so it has to come before the monitors are activated.
  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot make a network namespace here";
  const std::string LIp = ZnTest::FindProgram("ip");
  if (LIp.empty()) GTEST_SKIP() << "ip is not installed (package iproute2)";
  // The commands run in children of this thread, which has the new namespace.
  auto Run = [&](const std::vector<std::string>& AArgs) {
    std::vector<std::string> LArgs = {LIp};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    std::string LOutput;
    ASSERT_EQ(ZnTest::RunProgram(LArgs, LOutput), 0) << LOutput;
  };
  Run({"link", "set", "lo", "up"});
  Run({"link", "add", "zv0", "type", "veth", "peer", "name", "zv1"});
  Run({"link", "set", "zv0", "up"});
  // zv0 is up but has no address yet, so it adds nothing to the list.
  EXPECT_EQ(ZnLocalIPv4Addresses(), (std::vector<std::string>{"127.0.0.1"}));

  TZnIPAddrMon LMon;
  LMon.SetInterval(10);
  std::vector<TChange> LChanges;
  LMon.OnStatusChanged = [&](TObject*, int32_t AAdapter, const std::string& AOld, const std::string& ANew) {
    LChanges.emplace_back(AAdapter, AOld, ANew);
  };
  TZnIPWatch LWatch;
  LWatch.SetHistoryEnabled(false);
  LWatch.SetWatchInterval(10);
  LMon.SetActive(true);
  LWatch.SetActive(true);

  Run({"addr", "add", "10.9.0.1/24", "dev", "zv0"});
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return !LChanges.empty() && LWatch.IsOnline(); }));
  EXPECT_EQ(LChanges.back(), TChange(0, "<unknown>", "10.9.0.1"));
  EXPECT_EQ(LWatch.CurrentIP(), "10.9.0.1");
  EXPECT_EQ(ZnLocalIPv4Addresses(), (std::vector<std::string>{"10.9.0.1", "127.0.0.1"}));

  Run({"addr", "del", "10.9.0.1/24", "dev", "zv0"});
  // Exactly two changes are awaited, the gain and the loss; a spurious extra report would make
  // this time out.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LChanges.size() == 2 && !LWatch.IsOnline(); }));
  EXPECT_EQ(LChanges.back(), TChange(0, "10.9.0.1", "<unknown>"));
  // PreviousIP is kept even though the history is switched off.
  EXPECT_EQ(LWatch.PreviousIP(), "10.9.0.1");
}

}  // namespace
