// The UDP server and base on loopback: answers through the receiving binding with events in
// the listener or the main thread, datagrams cut to the buffer, receive time-outs,
// deactivation while a datagram is being handled, stored activation, and a real peer
// (socat) sending to the server.

#include <Zarn/Core/ZnUDPServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnUDPClient.h>
#include "Core/ZnUDPPeer.h"
#include <Zarn/Rtl/SyncObjs.h>

using namespace Zarn;
using ZnTest::WaitUntil;

namespace {

std::string Text(const TZnBytes& AData) { return std::string(AData.begin(), AData.end()); }

// A server on ACount loopback bindings (ports chosen by the OS) that answers every datagram
// with "<binding port>:<datagram>" through the binding that received it.
struct TEchoServer {
  explicit TEchoServer(int ACount, bool AThreaded) {
    for (int I = 0; I < ACount; ++I) FServer.Bindings()->Add()->SetIP("127.0.0.1");
    FServer.SetThreadedEvent(AThreaded);
    FServer.OnUDPRead = [this](TObject*, const TZnBytes& AData, TZnSocketHandle* ABinding) {
      FInMainThread.push_back(IsMainThread());
      const std::string LReply = std::to_string(ABinding->Port()) + ":" + Text(AData);
      ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), TZnBytes(LReply.begin(), LReply.end()), Zn_IPv4);
    };
    FServer.OnUDPException = [this](TObject*, TZnSocketHandle*, const std::string& AMessage, const std::type_info*) {
      std::lock_guard LGuard(FLock);
      FErrors.push_back(AMessage);
    };
    FServer.SetActive(true);
  }
  int32_t Port(int AIndex) const { return FServer.Bindings()->Items(AIndex)->Port(); }

  std::vector<bool> FInMainThread;  // written only by the thread the events run in
  std::mutex FLock;
  std::vector<std::string> FErrors;
  TZnUDPServer FServer;  // last: it goes first, before what its events touch
};

// One datagram received by AClient within 5 s, serving the main thread's calls meanwhile.
std::string ReceivePumping(TZnUDPBase& AClient, std::string& VPeerIP, int32_t& VPeerPort) {
  std::string LResult;
  WaitUntil([&] {
    LResult = AClient.ReceiveString(VPeerIP, VPeerPort, 10);
    return !LResult.empty();
  });
  return LResult;
}

class ZnUDPServerEvents : public ::testing::TestWithParam<bool> {};

TEST_P(ZnUDPServerEvents, AnswersEachClientThroughTheReceivingBinding) {
  const bool LThreaded = GetParam();
  TEchoServer LEcho(2, LThreaded);
  ASSERT_TRUE(LEcho.FServer.Active());
  ASSERT_NE(LEcho.Port(0), 0);
  ASSERT_NE(LEcho.Port(1), LEcho.Port(0));

  // Three clients spread over both bindings, each answered before the next sends: the
  // first one talks to the second binding while the first binding stays quiet, which must
  // not hold the listener up.
  std::vector<std::unique_ptr<TZnUDPClient>> LClients;
  for (int I = 0; I < 3; ++I) {
    auto& LClient = LClients.emplace_back(std::make_unique<TZnUDPClient>());
    LClient->SetHost("127.0.0.1");
    LClient->SetPort(LEcho.Port(I % 2 == 0 ? 1 : 0));
    LClient->Send("hello " + std::to_string(I));
    std::string LPeerIP;
    int32_t LPeerPort = 0;
    EXPECT_EQ(ReceivePumping(*LClient, LPeerIP, LPeerPort),
              std::to_string(LClient->Port()) + ":hello " + std::to_string(I));
    EXPECT_EQ(LPeerIP, "127.0.0.1");
    EXPECT_EQ(LPeerPort, LClient->Port()) << "the answer must leave through the binding that received";
  }

  LEcho.FServer.SetActive(false);
  EXPECT_FALSE(LEcho.FServer.Active());
  EXPECT_EQ(LEcho.FServer.CurrentBinding(), nullptr);
  ASSERT_EQ(LEcho.FInMainThread.size(), 3u);
  for (bool LInMain : LEcho.FInMainThread) EXPECT_EQ(LInMain, !LThreaded);
  EXPECT_TRUE(LEcho.FErrors.empty()) << LEcho.FErrors.front();
}

INSTANTIATE_TEST_SUITE_P(ThreadedEvent, ZnUDPServerEvents, ::testing::Bool(),
                         [](const auto& AInfo) { return AInfo.param ? "InListener" : "InMainThread"; });

TEST(ZnUDPServer, DropsAndReportsADatagramLargerThanTheBuffer) {
  // 20 000 bytes against the default buffer, 40 against one of 16: each is dropped and
  // reported, never passed on cut; a datagram that fills the buffer exactly, and the next
  // small one, arrive whole.
  for (const int32_t LBufferSize : {0, 16}) {
    TZnUDPServer LServer;
    LServer.Bindings()->Add()->SetIP("127.0.0.1");
    if (LBufferSize > 0) LServer.SetBufferSize(LBufferSize);
    const int32_t LSize = LServer.BufferSize();
    LServer.SetThreadedEvent(true);
    std::mutex LLock;
    std::vector<std::string> LReceived, LErrors;
    std::vector<const std::type_info*> LClasses;
    LServer.OnUDPRead = [&](TObject*, const TZnBytes& AData, TZnSocketHandle*) {
      std::lock_guard LGuard(LLock);
      LReceived.push_back(Text(AData));
    };
    LServer.OnUDPException = [&](TObject*, TZnSocketHandle*, const std::string& AMessage,
                                 const std::type_info* AClass) {
      std::lock_guard LGuard(LLock);
      LErrors.push_back(AMessage);
      LClasses.push_back(AClass);
    };
    LServer.SetActive(true);

    TZnUDPBase LClient;
    const int32_t LPort = LServer.Bindings()->Items(0)->Port();
    LClient.Send("127.0.0.1", LPort, std::string(LBufferSize > 0 ? 40 : 20000, 'x'));
    LClient.Send("127.0.0.1", LPort, std::string(static_cast<size_t>(LSize), 'y'));
    LClient.Send("127.0.0.1", LPort, "next");
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard LGuard(LLock);
      return LReceived.size() == 2 && LErrors.size() == 1;
    })) << LSize;
    std::lock_guard LGuard(LLock);
    EXPECT_EQ(LReceived[0], std::string(static_cast<size_t>(LSize), 'y'));
    EXPECT_EQ(LReceived[1], "next");
    EXPECT_EQ(LErrors[0], "A datagram larger than the receive buffer of " + std::to_string(LSize) +
                              " bytes arrived and was dropped.");
    EXPECT_TRUE(LClasses[0] != nullptr && *LClasses[0] == typeid(EZnPackageSizeTooBig));
  }
  EXPECT_EQ(TZnUDPServer().BufferSize(), 8192) << "the default buffer stays";
}

// The listener receives on the bindings: assigning others while active is refused and the
// server goes on answering; once stopped the assignment is taken.
TEST(ZnUDPServer, BindingsAreAssignedOnlyWhileInactive) {
  TEchoServer LEcho(1, true);
  TZnSocketHandles LOther(nullptr);
  LOther.Add()->SetIP("127.0.0.1");
  LOther.Add()->SetIP("127.0.0.1");
  EXPECT_THROW(LEcho.FServer.SetBindings(&LOther), EZnUDPServerException);
  ASSERT_EQ(LEcho.FServer.Bindings()->Count(), 1);
  TZnUDPClient LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LEcho.Port(0));
  LClient.Send("still");
  EXPECT_EQ(LClient.ReceiveString(2000), std::to_string(LEcho.Port(0)) + ":still");

  LEcho.FServer.SetActive(false);
  LEcho.FServer.SetBindings(&LOther);
  EXPECT_EQ(LEcho.FServer.Bindings()->Count(), 2);
}

// The base's binding takes IPVersion before its socket is made, so IPv6 datagrams work end
// to end, and the server answers in its binding's family.
TEST(ZnUDPServer, AnswersOverIPv6) {
  TZnUDPBase LClient;
  if (!GStack->SupportsIPv6()) GTEST_SKIP() << "the stack has no IPv6";
  TZnUDPServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIPVersion(Zn_IPv6);
  LBinding->SetIP("::1");
  LServer.SetThreadedEvent(true);
  LServer.OnUDPRead = [](TObject*, const TZnBytes& AData, TZnSocketHandle* ABinding) {
    ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), AData, ABinding->IPVersion());
  };
  LServer.SetActive(true);

  LClient.SetIPVersion(Zn_IPv6);
  LClient.Send("::1", LBinding->Port(), "six");
  std::string LPeerIP;
  int32_t LPeerPort = 0;
  EXPECT_EQ(LClient.ReceiveString(LPeerIP, LPeerPort, 5000), "six");
  EXPECT_EQ(LClient.Binding()->IPVersion(), Zn_IPv6);
  EXPECT_EQ(GStack->ResolveHost(LPeerIP, Zn_IPv6), GStack->ResolveHost("::1", Zn_IPv6));
  EXPECT_EQ(LPeerPort, LBinding->Port());
}

TEST(ZnUDPBase, ReceiveTimesOutWithNoSender) {
  struct TCase {
    int32_t FReceiveTimeout;
    int32_t FMSec;
  };
  for (const TCase& LCase : {TCase{-2, 100}, TCase{100, -1}}) {
    TZnUDPBase LBase;
    LBase.SetReceiveTimeout(LCase.FReceiveTimeout);
    std::string LPeerIP = "x";
    int32_t LPeerPort = -1;
    const auto LStart = std::chrono::steady_clock::now();
    EXPECT_EQ(LBase.ReceiveString(LPeerIP, LPeerPort, LCase.FMSec), "");
    const auto LWaited = std::chrono::steady_clock::now() - LStart;
    EXPECT_GE(LWaited, std::chrono::milliseconds(90));
    EXPECT_LT(LWaited, std::chrono::seconds(2));
    EXPECT_EQ(LPeerIP, "");
    EXPECT_EQ(LPeerPort, 0);
    EXPECT_TRUE(LBase.Active()) << "a receive makes the binding";
  }
}

// With the event in the main thread, the listener waits inside Synchronize while the main
// thread, not serving calls, deactivates: the deactivation must serve the call and return.
TEST(ZnUDPServer, DeactivationInTheMainThreadServesAPendingEvent) {
  TZnUDPServer LServer;
  LServer.Bindings()->Add()->SetIP("127.0.0.1");
  int LEvents = 0;
  LServer.OnUDPRead = [&](TObject*, const TZnBytes&, TZnSocketHandle*) { ++LEvents; };
  LServer.SetActive(true);
  TZnUDPBase LClient;
  LClient.Send("127.0.0.1", LServer.Bindings()->Items(0)->Port(), "ping");

  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!SynchronizePending() && std::chrono::steady_clock::now() < LEnd) std::this_thread::yield();
  ASSERT_TRUE(SynchronizePending());
  LServer.SetActive(false);
  EXPECT_FALSE(LServer.Active());
  EXPECT_EQ(LEvents, 1);
}

// With the event in the listener, a deactivation made meanwhile waits for the handler and
// returns once it has finished; the sockets stay usable for the handler's answer.
TEST(ZnUDPServer, DeactivationWaitsForARunningHandler) {
  TZnUDPServer LServer;
  LServer.Bindings()->Add()->SetIP("127.0.0.1");
  LServer.SetThreadedEvent(true);
  TEvent LEntered, LRelease;
  std::atomic<bool> LFinished{false};
  LServer.OnUDPRead = [&](TObject*, const TZnBytes&, TZnSocketHandle* ABinding) {
    LEntered.SetEvent();
    LRelease.WaitFor(5000);
    ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), TZnBytes{'l', 'a', 't', 'e'}, Zn_IPv4);
    LFinished = true;
  };
  LServer.SetActive(true);
  TZnUDPBase LClient;
  LClient.Send("127.0.0.1", LServer.Bindings()->Items(0)->Port(), "ping");
  ASSERT_EQ(LEntered.WaitFor(5000), wrSignaled);

  std::atomic<bool> LReturned{false};
  std::thread LStopper([&] {
    LServer.SetActive(false);
    LReturned = true;
  });
  // The listener is told to stop while its handler still runs.
  EXPECT_TRUE(WaitUntil([&] { return LServer.ListenerThread()->Stopped(); }));
  EXPECT_FALSE(LReturned);
  LRelease.SetEvent();
  LStopper.join();
  EXPECT_TRUE(LFinished) << "deactivation returned before the handler ended";
  EXPECT_FALSE(LServer.Active());
  EXPECT_EQ(LClient.ReceiveString(2000), "late");
}

TEST(ZnUDPServer, StoredActiveStartsOnDefaultPortWhenLoaded) {
  const int LPort = ZnTest::FreeLoopbackPort();
  TZnUDPServer LServer;
  LServer.SetDefaultPort(LPort);
  LServer.BeginLoading();
  LServer.SetActive(true);
  EXPECT_EQ(LServer.Bindings()->Count(), 0) << "only recorded while loading";
  LServer.EndLoading();
  ASSERT_TRUE(LServer.Active());
  ASSERT_EQ(LServer.Bindings()->Count(), 1);
  EXPECT_EQ(LServer.Bindings()->Items(0)->Port(), LPort);
  EXPECT_NE(LServer.ListenerThread(), nullptr);
}

// socat as the sending peer: its datagram reaches OnUDPRead and the answer reaches socat.
TEST(ZnUDPServer, AnswersSocat) {
  constexpr const char* Socat = "/usr/bin/socat";
  if (!std::filesystem::exists(Socat)) GTEST_SKIP() << "socat is not installed (" << Socat << ")";
  TEchoServer LEcho(1, true);
  const std::string LPort = std::to_string(LEcho.Port(0));
  ZnTest::TPeerProcess LSocat({Socat, "-T", "5", "STDIO", "UDP4:127.0.0.1:" + LPort});
  ASSERT_TRUE(LSocat.Started());
  LSocat.Write("from socat");
  const std::string LExpected = LPort + ":from socat";
  EXPECT_EQ(LSocat.Read(LExpected.size()), LExpected);
}

}  // namespace
