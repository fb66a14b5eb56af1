// The multicast client and server. Group validation needs no network; sending and receiving
// run in a private network namespace (made by a test thread with unshare, which needs root)
// whose loopback interface carries the multicast route, so no real network is touched.

#include <Zarn/Core/ZnIPMCastClient.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnIPMCastServer.h>
#include "Core/ZnUDPPeer.h"

using namespace Zarn;

namespace {

constexpr const char* Group = "239.1.2.3";

// Brings the namespace's loopback up, multicast-capable, with the route 224.0.0.0/4 on it.
// '' on success, else what failed.
std::string SetUpLoopbackMulticast() {
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq LIf{};
  std::strcpy(LIf.ifr_name, "lo");
  if (ioctl(LFd, SIOCGIFFLAGS, &LIf) != 0) return "SIOCGIFFLAGS lo";
  LIf.ifr_flags |= IFF_UP | IFF_RUNNING | IFF_MULTICAST;
  if (ioctl(LFd, SIOCSIFFLAGS, &LIf) != 0) return "SIOCSIFFLAGS lo";
  rtentry LRoute{};
  auto LSet = [](sockaddr& AAddr, const char* AIP) {
    auto& LIn = reinterpret_cast<sockaddr_in&>(AAddr);
    LIn.sin_family = AF_INET;
    LIn.sin_addr.s_addr = inet_addr(AIP);
  };
  LSet(LRoute.rt_dst, "224.0.0.0");
  LSet(LRoute.rt_genmask, "240.0.0.0");
  LRoute.rt_flags = RTF_UP;
  char LDevice[] = "lo";
  LRoute.rt_dev = LDevice;
  if (ioctl(LFd, SIOCADDRT, &LRoute) != 0) return "SIOCADDRT 224.0.0.0/4 dev lo";
  close(LFd);
  return std::string();
}

// Runs ABody in a thread of its own inside a new network namespace, while this (the main)
// thread serves synchronized calls. Skips the test when the namespace cannot be made.
void RunInPrivateNetwork(const std::function<void()>& ABody) {
  std::string LSkip;
  std::atomic<bool> LDone{false};
  std::thread LWorker([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      LSkip = std::string("cannot make a network namespace (needs root): ") + std::strerror(errno);
    } else if (std::string LError = SetUpLoopbackMulticast(); !LError.empty()) {
      LSkip = "cannot route multicast over the namespace's loopback: " + LError;
    } else {
      ABody();
    }
    LDone = true;
  });
  ZnTest::WaitUntil([&] { return LDone.load(); }, 20000);
  LWorker.join();
  if (!LSkip.empty()) GTEST_SKIP() << LSkip;
}

// The hop limit and length of one datagram arriving at a plain socket joined to AGroup.
struct TRawReceiver {
  TRawReceiver(const char* AGroup, int APort) {
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    const int LOn = 1;
    bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    ip_mreq LRequest{};
    LRequest.imr_multiaddr.s_addr = inet_addr(AGroup);
    setsockopt(FFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &LRequest, sizeof LRequest);
    setsockopt(FFd, IPPROTO_IP, IP_RECVTTL, &LOn, sizeof LOn);
  }
  ~TRawReceiver() { close(FFd); }
  // -1 when nothing came within 2 s.
  int ReceiveTTL(size_t& VLength) const {
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, 2000) <= 0) return -1;
    char LData[9000], LControl[64];
    iovec LVec{LData, sizeof LData};
    msghdr LMsg{};
    LMsg.msg_iov = &LVec;
    LMsg.msg_iovlen = 1;
    LMsg.msg_control = LControl;
    LMsg.msg_controllen = sizeof LControl;
    const ssize_t N = recvmsg(FFd, &LMsg, 0);
    if (N < 0) return -1;
    VLength = static_cast<size_t>(N);
    for (cmsghdr* C = CMSG_FIRSTHDR(&LMsg); C; C = CMSG_NXTHDR(&LMsg, C)) {
      if (C->cmsg_level == IPPROTO_IP && C->cmsg_type == IP_TTL) return *reinterpret_cast<int*>(CMSG_DATA(C));
    }
    return -1;
  }
  int FFd = socket(AF_INET, SOCK_DGRAM, 0);
};

TEST(ZnIPMCast, AcceptsOnlyMulticastGroups) {
  struct TCase {
    const char* FAddress;
    bool FValid;
  };
  const TCase LCases[] = {{"224.0.0.0", true},       {"239.255.255.255", true}, {"224.0.0.251", true},
                          {"240.0.0.1", false},      {"223.255.255.255", false}, {"127.0.0.1", false},
                          {"mcast.example", false},  {"239.1.2", false},         {"", false}};
  TZnIPMCastServer LServer;
  TZnIPMCastClient LClient;
  for (const TCase& LCase : LCases) {
    EXPECT_EQ(LServer.IsValidMulticastGroup(LCase.FAddress), LCase.FValid) << LCase.FAddress;
    if (LCase.FValid) {
      LClient.SetMulticastGroup(LCase.FAddress);
      EXPECT_EQ(LClient.MulticastGroup(), LCase.FAddress);
    } else {
      const std::string LBefore = LClient.MulticastGroup();
      EXPECT_THROW(LClient.SetMulticastGroup(LCase.FAddress), EZnMCastNotValidAddress) << LCase.FAddress;
      EXPECT_EQ(LClient.MulticastGroup(), LBefore);
      EXPECT_THROW(LServer.MulticastBuffer(LCase.FAddress, 5000, TZnBytes{1}), EZnMCastNotValidAddress);
    }
  }
  EXPECT_FALSE(LServer.Active()) << "a refused address makes no socket";
}

TEST(ZnIPMCastClient, NeedsBindingsOrADefaultPort) {
  TZnIPMCastClient LClient;
  try {
    LClient.SetActive(true);
    FAIL() << "activated without bindings";
  } catch (const EZnMCastNoBindings& E) {
    EXPECT_STREQ(E.what(), "No bindings specified.");
  }
  EXPECT_FALSE(LClient.Active());
}

class ZnIPMCastEvents : public ::testing::TestWithParam<bool> {};

// A server with TimeToLive 8 sends an empty datagram, then one of 5000 bytes; the client,
// bound on its DefaultPort alone, skips the empty one and gets the other whole, in the
// thread ThreadedEvent names; a plain receiver on another port sees the hop limit 8.
TEST_P(ZnIPMCastEvents, ClientReceivesWhatTheServerSends) {
  const bool LThreaded = GetParam();
  std::mutex LLock;
  std::vector<std::string> LReceived;
  std::vector<bool> LInMainThread;
  RunInPrivateNetwork([&] {
    constexpr int LPort = 5000;
    TZnIPMCastClient LClient;
    LClient.SetMulticastGroup(Group);
    LClient.SetDefaultPort(LPort);
    LClient.SetThreadedEvent(LThreaded);
    LClient.OnIPMCastRead = [&](TObject*, const TZnBytes& AData, TZnSocketHandle* ABinding) {
      std::lock_guard LGuard(LLock);
      LReceived.emplace_back(AData.begin(), AData.end());
      LInMainThread.push_back(IsMainThread());
      EXPECT_EQ(ABinding->Port(), LPort);
    };
    LClient.SetActive(true);
    ASSERT_TRUE(LClient.Active());
    ASSERT_EQ(LClient.Bindings()->Count(), 1);
    constexpr int LRawPort = 5002;
    TRawReceiver LRaw(Group, LRawPort);

    TZnIPMCastServer LServer;
    LServer.SetMulticastGroup(Group);
    LServer.SetPort(LPort);
    LServer.SetTimeToLive(8);
    LServer.Send(TZnBytes{});
    const std::string LBig(5000, 'm');
    LServer.Send(LBig);

    ASSERT_TRUE(ZnTest::WaitUntil(
        [&] {
          std::lock_guard LGuard(LLock);
          return !LReceived.empty();
        },
        5000));
    LServer.MulticastBuffer(Group, LRawPort, TZnBytes(10, 't'));
    size_t LLength = 0;
    EXPECT_EQ(LRaw.ReceiveTTL(LLength), 8);
    EXPECT_EQ(LLength, 10u);

    // Loopback reaches the socket at once while the server is active.
    LServer.SetLoopback(false);
    int LLoop = -1;
    socklen_t LSize = sizeof LLoop;
    getsockopt(LServer.Binding()->Handle(), IPPROTO_IP, IP_MULTICAST_LOOP, &LLoop, &LSize);
    EXPECT_EQ(LLoop, 0);

    LClient.SetActive(false);
    EXPECT_FALSE(LClient.Active());
    LServer.SetActive(false);
    EXPECT_FALSE(LServer.Active());
    std::lock_guard LGuard(LLock);
    EXPECT_EQ(LReceived, std::vector<std::string>{LBig});
    EXPECT_EQ(LInMainThread, std::vector<bool>{!LThreaded});
  });
}

INSTANTIATE_TEST_SUITE_P(ThreadedEvent, ZnIPMCastEvents, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "InListener" : "InMainThread"; });

TEST(ZnIPMCast, StoredActiveJoinsTheGroupWhenLoaded) {
  RunInPrivateNetwork([] {
    TZnIPMCastClient LClient;
    TZnIPMCastServer LServer;
    LClient.SetDefaultPort(5001);
    for (TZnIPMCastBase* LComponent : std::initializer_list<TZnIPMCastBase*>{&LClient, &LServer}) {
      LComponent->SetMulticastGroup(Group);
      LComponent->BeginLoading();
      LComponent->SetActive(true);
    }
    EXPECT_EQ(LClient.Bindings()->Count(), 0) << "only recorded while loading";
    LClient.EndLoading();
    LServer.EndLoading();
    ASSERT_TRUE(LClient.Active());
    ASSERT_TRUE(LServer.Active());
    EXPECT_NE(LClient.ListenerThread(), nullptr);

    // Changing the group deactivates; so does assigning the bindings the client's listener
    // receives on, rather than freeing them under its feet.
    LServer.SetMulticastGroup("239.1.2.4");
    EXPECT_FALSE(LServer.Active());
    TZnSocketHandles LOther(nullptr);
    LOther.Add()->SetPort(5002);
    LClient.SetBindings(&LOther);
    EXPECT_FALSE(LClient.Active());
    ASSERT_EQ(LClient.Bindings()->Count(), 1);
    EXPECT_EQ(LClient.Bindings()->Items(0)->Port(), 5002);
  });
}

}  // namespace
