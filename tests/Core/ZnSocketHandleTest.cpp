// Socket bindings on loopback: the bind policy with its port range, connect, listen and
// accept, readable waits with and without an anti-freeze, datagrams, the bindings collection.

#include <Zarn/Core/ZnSocketHandle.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <Zarn/System/ZnAntiFreezeBase.h>
#include <Zarn/System/ZnComponent.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

class SocketHandleTest : public ::testing::Test {
protected:
  TZnComponent FStackUser;  // holds GStack for the bindings

  static std::unique_ptr<TZnSocketHandle> Listener() {
    auto LResult = std::make_unique<TZnSocketHandle>();
    LResult->AllocateSocket();
    LResult->SetIP("127.0.0.1");
    LResult->Bind();
    LResult->Listen(5);
    return LResult;
  }

  static std::unique_ptr<TZnSocketHandle> Bound(int32_t APort, bool AReuse = false) {
    auto LResult = std::make_unique<TZnSocketHandle>();
    LResult->AllocateSocket();
    if (AReuse) LResult->SetSockOpt(SOL_SOCKET, SO_REUSEADDR, Zn_SO_True);
    LResult->SetIP("127.0.0.1");
    LResult->SetPort(APort);
    LResult->Bind();
    return LResult;
  }

  // Three consecutive free ports, each held by a bound binding. They are looked for below
  // the ephemeral range, where the connections of tests running beside this one (and their
  // TIME_WAIT leftovers) do not crowd them.
  static std::vector<std::unique_ptr<TZnSocketHandle>> HoldThreePorts() {
    std::mt19937 LRandom(std::random_device{}());
    std::uniform_int_distribution<int32_t> LBases(20000, 32000);
    for (int LTry = 0; LTry < 200; ++LTry) {
      const int32_t LBase = LBases(LRandom);
      std::vector<std::unique_ptr<TZnSocketHandle>> LHolders;
      try {
        for (int32_t LOffset = 0; LOffset < 3; ++LOffset) LHolders.push_back(Bound(LBase + LOffset));
        return LHolders;
      } catch (const EZnCouldNotBindSocket&) {
      }
    }
    ADD_FAILURE() << "no three consecutive free ports";
    return {};
  }

  // A connected pair: the client binding and the accepted server binding.
  struct TPair {
    std::unique_ptr<TZnSocketHandle> Listener, Client, Server;
  };
  static TPair Connected() {
    TPair LPair{Listener(), std::make_unique<TZnSocketHandle>(), std::make_unique<TZnSocketHandle>()};
    LPair.Client->AllocateSocket();
    LPair.Client->SetPeer("127.0.0.1", LPair.Listener->Port());
    LPair.Client->Connect();
    EXPECT_TRUE(LPair.Server->Accept(LPair.Listener->Handle()));
    return LPair;
  }
};

// After an accept and after a connect the addresses are those of the system: the peer's as
// accept and connect know it, the local one read when first asked. A local address asked
// only after the socket was closed is what the binding held, not a failure.
TEST_F(SocketHandleTest, AddressesAfterAcceptAndConnect) {
  TPair LPair = Connected();
  EXPECT_EQ(LPair.Server->PeerIP(), "127.0.0.1");
  EXPECT_EQ(LPair.Server->PeerPort(), LPair.Client->Port());
  EXPECT_NE(LPair.Client->Port(), 0);
  EXPECT_EQ(LPair.Server->IP(), "127.0.0.1");
  EXPECT_EQ(LPair.Server->Port(), LPair.Listener->Port());
  EXPECT_EQ(LPair.Server->IPVersion(), Zn_IPv4);
  EXPECT_EQ(LPair.Client->PeerIP(), "127.0.0.1");
  EXPECT_EQ(LPair.Client->PeerPort(), LPair.Listener->Port());

  TZnSocketHandle LClosedFirst;
  LClosedFirst.AllocateSocket();
  LClosedFirst.SetPeer("127.0.0.1", LPair.Listener->Port());
  LClosedFirst.Connect();
  LClosedFirst.CloseSocket();
  EXPECT_EQ(LClosedFirst.IP(), "");
  EXPECT_EQ(LClosedFirst.Port(), 0);
}

TEST_F(SocketHandleTest, PortRangeIsTriedFromTheTop) {
  struct TCase {
    std::vector<int> Taken;  // offsets from the range's bottom still held by another socket
    int Expected;            // offset bound, -1 for the range error
  };
  for (const TCase& LCase : {TCase{{2}, 1}, TCase{{1, 2}, 0}, TCase{{0, 1, 2}, -1}}) {
    auto LHolders = HoldThreePorts();
    ASSERT_EQ(LHolders.size(), 3u);
    const int32_t LMin = LHolders[0]->Port();
    for (int LOffset = 0; LOffset < 3; ++LOffset) {
      if (std::find(LCase.Taken.begin(), LCase.Taken.end(), LOffset) == LCase.Taken.end()) {
        LHolders[LOffset]->CloseSocket();
      }
    }
    TZnSocketHandle LBinding;
    LBinding.AllocateSocket();
    LBinding.SetIP("127.0.0.1");
    LBinding.SetClientPortMin(LMin);
    LBinding.SetClientPortMax(LMin + 2);
    if (LCase.Expected < 0) {
      try {
        LBinding.Bind();
        ADD_FAILURE() << "bound although every port was taken";
      } catch (const EZnCanNotBindPortInRange& E) {
        EXPECT_EQ(E.Message(), Format("Can not bind in port range (%d - %d)", LMin, LMin + 2));
      }
      EXPECT_EQ(LBinding.Port(), 0);
    } else {
      LBinding.Bind();
      EXPECT_EQ(LBinding.Port(), LMin + LCase.Expected);
    }
  }
}

TEST_F(SocketHandleTest, BindPolicyErrors) {
  TZnSocketHandle LBinding;
  LBinding.AllocateSocket();
  LBinding.SetClientPortMin(6000);
  LBinding.SetClientPortMax(5000);
  try {
    LBinding.Bind();
    ADD_FAILURE() << "an inverted range bound";
  } catch (const EZnInvalidPortRange& E) {
    EXPECT_EQ(E.Message(), "Invalid Port Range (6000 - 5000)");
  }

  // A fixed port ignores the range; a taken one fails with the bind error whatever the OS said.
  auto LHolder = Bound(0);
  LBinding.SetIP("127.0.0.1");
  LBinding.SetPort(LHolder->Port());
  EXPECT_THROW(LBinding.Bind(), EZnCouldNotBindSocket);
  LHolder->CloseSocket();
  LBinding.Bind();
  EXPECT_EQ(LBinding.Port(), LHolder->Port());
}

TEST_F(SocketHandleTest, ReuseAddressLetsTwoSocketsShareAPort) {
  auto LFirst = Bound(0, true);
  auto LSecond = Bound(LFirst->Port(), true);
  EXPECT_EQ(LSecond->Port(), LFirst->Port());
  EXPECT_THROW(Bound(LFirst->Port(), false), EZnCouldNotBindSocket);
}

TEST_F(SocketHandleTest, ConnectAcceptAndExchange) {
  TPair LPair = Connected();
  EXPECT_EQ(LPair.Client->PeerPort(), LPair.Listener->Port());
  EXPECT_EQ(LPair.Server->PeerPort(), LPair.Client->Port());
  EXPECT_EQ(LPair.Server->PeerIP(), "127.0.0.1");
  EXPECT_EQ(LPair.Server->IPVersion(), Zn_IPv4);

  EXPECT_EQ(LPair.Client->Send(ToBytes("xhello", enANSI), 1, -1), 5);
  TZnBytes LBuffer(16);
  ASSERT_TRUE(LPair.Server->Readable(2000));
  LBuffer.resize(static_cast<size_t>(LPair.Server->Receive(LBuffer)));
  EXPECT_EQ(BytesToString(LBuffer), "hello");

  // The IP version is fixed while a socket is held, unless it stays the same.
  LPair.Client->SetIPVersion(Zn_IPv4);
  EXPECT_THROW(LPair.Client->SetIPVersion(Zn_IPv6), EZnCannotSetIPVersionWhenConnected);

  // Closing sends the end of the data; a closed binding cannot wait.
  LPair.Client->CloseSocket();
  EXPECT_FALSE(LPair.Client->HandleAllocated());
  ASSERT_TRUE(LPair.Server->Readable(2000));
  LBuffer.resize(16);
  EXPECT_EQ(LPair.Server->Receive(LBuffer), 0);
  EXPECT_THROW(LPair.Client->Readable(0), EZnConnClosedGracefully);
}

TEST_F(SocketHandleTest, AcceptTakesTheListenersIPVersion) {
  if (!GStack->SupportsIPv6()) GTEST_SKIP() << "no IPv6 on this machine";
  TZnSocketHandle LListener;
  LListener.SetIPVersion(Zn_IPv6);
  LListener.AllocateSocket();
  try {
    LListener.SetIP("::1");
    LListener.Bind();
  } catch (const EZnCouldNotBindSocket&) {
    GTEST_SKIP() << "no IPv6 loopback address";
  }
  LListener.Listen(1);
  TZnSocketHandle LClient;
  LClient.SetIPVersion(Zn_IPv6);
  LClient.AllocateSocket();
  LClient.SetPeer("::1", LListener.Port(), Zn_IPv6);
  LClient.Connect();
  TZnSocketHandle LServer;
  ASSERT_TRUE(LServer.Accept(LListener.Handle()));
  EXPECT_EQ(LServer.IPVersion(), Zn_IPv6);
  EXPECT_EQ(LServer.PeerPort(), LClient.Port());
  EXPECT_EQ(LServer.PeerIP(), LClient.IP());
}

// A listener thread accepts on the server's binding while the server may close it. Accepting
// by the binding (not its handle number) never reaches a socket that took the number since,
// and a close while the accept blocks wakes it rather than waiting for it forever.
TEST_F(SocketHandleTest, AcceptOnAnotherBindingIsSafeAgainstItsClose) {
  std::unique_ptr<TZnSocketHandle> LClosed = Listener();
  const int32_t LNumber = LClosed->Handle();
  LClosed->CloseSocket();
  std::unique_ptr<TZnSocketHandle> LReusing = Listener();
  ASSERT_EQ(LReusing->Handle(), LNumber) << "the OS hands out the lowest free handle";
  TZnSocketHandle LClient;
  LClient.AllocateSocket();
  LClient.SetPeer("127.0.0.1", LReusing->Port());
  LClient.Connect();
  TZnSocketHandle LStray;
  EXPECT_FALSE(LStray.Accept(*LClosed));
  TZnSocketHandle LServer;
  ASSERT_TRUE(LServer.Accept(*LReusing)) << "the connection stays with the socket it was made to";
  EXPECT_EQ(LServer.PeerPort(), LClient.Port());

  std::atomic<bool> LReturned{false};
  bool LAccepted = true;
  std::thread LAcceptor([&] {
    TZnSocketHandle LBlocked;
    LAccepted = LBlocked.Accept(*LReusing);  // nothing pending: blocks
    LReturned = true;
  });
  // Most likely blocked by now; one that is not yet finds the socket gone: False either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  LReusing->CloseSocket();
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LReturned.load(); }, 2000));
  LAcceptor.join();
  EXPECT_FALSE(LAccepted);
}

TEST_F(SocketHandleTest, ReadableNoLimitReturnsWhenDataArrives) {
  TPair LPair = Connected();
  EXPECT_FALSE(LPair.Server->Readable(0));
  std::thread LWriter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    LPair.Client->Send(ToBytes("x", enANSI));
  });
  EXPECT_TRUE(LPair.Server->Readable(-2));
  LWriter.join();
}

TEST_F(SocketHandleTest, CloseSocketEndsAReceiveInAnotherThreadBeforeClosing) {
  // A server stops its connections from the stopping thread while their workers read. The
  // read must end, and the handle be closed only after it has: a handle number closed
  // under a running call may already belong to a new socket.
  TPair LPair = Connected();
  std::atomic<bool> LReading{false}, LDone{false};
  std::thread LWorker([&] {
    TZnBytes LBuffer(8);
    LReading = true;
    try {
      LPair.Server->Receive(LBuffer);
    } catch (const EZnSocketError&) {
      // Closed before the read began: the handle was gone.
    }
    LDone = true;
  });
  while (!LReading) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time to enter the read
  LPair.Server->CloseSocket();
  EXPECT_FALSE(LPair.Server->HandleAllocated());
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LDone.load(); }));
  LPair.Client->CloseSocket();  // ends a read that was not woken, so that the test ends
  LWorker.join();
}

// An anti-freeze that counts how often it was asked to serve the user interface.
class TCountingAntiFreeze : public TZnAntiFreezeBase {
public:
  using TZnAntiFreezeBase::TZnAntiFreezeBase;
  void Process() override { ++FProcessed; }
  std::atomic<int> FProcessed{0};
};

TEST_F(SocketHandleTest, ReadableServesAnActiveAntiFreezeWhileWaiting) {
  TCountingAntiFreeze LAntiFreeze;
  LAntiFreeze.SetIdleTimeOut(20);
  ASSERT_TRUE(TZnAntiFreezeBase::ShouldUse());
  TPair LPair = Connected();

  // Unlimited: slices of IdleTimeOut until the data comes, pumping after each.
  std::thread LWriter([&] {
    while (LAntiFreeze.FProcessed < 3) std::this_thread::yield();
    LPair.Client->Send(ToBytes("x", enANSI));
  });
  EXPECT_TRUE(LPair.Server->Readable(-2));
  LWriter.join();
  EXPECT_GE(LAntiFreeze.FProcessed, 3);

  // Limited: the wait is cut into two checks, each followed by one pump.
  TZnBytes LBuffer(1);
  LPair.Server->Receive(LBuffer);
  LAntiFreeze.FProcessed = 0;
  EXPECT_FALSE(LPair.Server->Readable(50));
  EXPECT_EQ(LAntiFreeze.FProcessed, 2);
}

TEST_F(SocketHandleTest, DatagramsCarryTheirSender) {
  TZnSocketHandle LReceiver, LSender;
  for (TZnSocketHandle* LBinding : {&LReceiver, &LSender}) {
    LBinding->AllocateSocket(SOCK_DGRAM);
    LBinding->SetIP("127.0.0.1");
    LBinding->Bind();
  }
  LSender.SendTo("127.0.0.1", LReceiver.Port(), ToBytes("ping", enANSI), Zn_IPv4);
  ASSERT_TRUE(LReceiver.Readable(2000));
  TZnBytes LBuffer(64);
  std::string LIP;
  int32_t LPort = 0;
  LBuffer.resize(static_cast<size_t>(LReceiver.RecvFrom(LBuffer, LIP, LPort, Zn_IPv4)));
  EXPECT_EQ(BytesToString(LBuffer), "ping");
  EXPECT_EQ(LIP, "127.0.0.1");
  EXPECT_EQ(LPort, LSender.Port());
}

TEST_F(SocketHandleTest, BindingsCollection) {
  TZnSocketHandles LBindings(&FStackUser);
  LBindings.SetDefaultPort(21);
  TZnSocketHandle* LFirst = LBindings.Add();
  EXPECT_EQ(LFirst->Port(), 21);
  TZnSocketHandle* LSecond = LBindings.Add();
  LSecond->AllocateSocket();
  EXPECT_EQ(LBindings.BindingByHandle(LSecond->Handle()), LSecond);
  EXPECT_EQ(LBindings.BindingByHandle(LSecond->Handle() + 1000), nullptr);

  LSecond->SetPeer("10.0.0.1", 7);
  LBindings.SetItems(0, LSecond);
  EXPECT_EQ(LFirst->PeerIP(), "10.0.0.1");
  EXPECT_EQ(LFirst->PeerPort(), 7);
  EXPECT_FALSE(LFirst->HandleAllocated());
}

}  // namespace
}  // namespace Zarn
