// A command server whose connections are fibers of one threaded weaver: socket waits park
// their fiber, so idle or slow peers never hold up the others; stopping and destroying
// leave nothing behind. Real clients (nc, socat) where the test is about peers.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

constexpr size_t CBigReply = 1024 * 1024;

/// ECHO (its parameters back), BIG (1 MiB of 'x' and a line end), QUIT; every connection a
/// fiber of one threaded weaver.
class ZnSchedulerOfFiberServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FWeaver = std::make_unique<TZnFiberWeaverThreaded>();
    FScheduler = std::make_unique<TZnSchedulerOfFiber>();
    FScheduler->SetFiberWeaver(FWeaver.get());
    FServer = std::make_unique<TZnCmdTCPServer>();
    FServer->SetScheduler(FScheduler.get());
    AddLoopbackBinding(*FServer);
    TZnCommandHandler* LEcho = FServer->CommandHandlers().Add();
    LEcho->SetCommand("ECHO");
    LEcho->OnCommand = [](TZnCommand* ACommand) { ACommand->Reply().SetReply(200, ACommand->UnparsedParams()); };
    TZnCommandHandler* LBig = FServer->CommandHandlers().Add();
    LBig->SetCommand("BIG");
    LBig->OnCommand = [](TZnCommand* ACommand) {
      ACommand->SetPerformReply(false);
      ACommand->Context()->Connection()->IOHandler()->Write(std::string(CBigReply, 'x') + "\r\n");
    };
    TZnCommandHandler* LQuit = FServer->CommandHandlers().Add();
    LQuit->SetCommand("QUIT");
    LQuit->NormalReply().SetReply(221, "Bye");
    LQuit->SetDisconnect(true);
    FServer->SetListenQueue(1024);  // a thousand connections come at once
    FServer->SetActive(true);
    FPort = PortOf(*FServer);
  }
  void TearDown() override {
    FServer.reset();
    FScheduler.reset();
    FWeaver.reset();
  }

  std::unique_ptr<TZnFiberWeaverThreaded> FWeaver;
  std::unique_ptr<TZnSchedulerOfFiber> FScheduler;
  std::unique_ptr<TZnCmdTCPServer> FServer;
  int FPort = 0;
};

}  // namespace

TEST_F(ZnSchedulerOfFiberServerTest, AnIdleClientHoldsUpNoOther) {
  if (FindProgram("nc").empty() || FindProgram("socat").empty()) GTEST_SKIP() << "needs nc (netcat-openbsd) and socat";
  TZnTempDir LDir;
  TZnPeerProcess LIdle({"nc", "127.0.0.1", std::to_string(FPort)}, LDir.Path());
  ASSERT_TRUE(LIdle.WaitForOutput("200 Welcome", 20000));  // connected, and now silent
  std::string LOutput;
  const auto LStart = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram({"socat", "-t", "20", "-", "TCP:127.0.0.1:" + std::to_string(FPort)}, LOutput, LDir.Path(),
                       "ECHO while A idles\r\nQUIT\r\n", 30000),
            0);
  const auto LElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart);
  EXPECT_NE(LOutput.find("200 while A idles"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("221 Bye"), std::string::npos) << LOutput;
  RecordProperty("SecondClientMs", static_cast<int>(LElapsed.count()));
  LIdle.Write("ECHO still here\r\n");
  EXPECT_TRUE(LIdle.WaitForOutput("200 still here", 20000));
}

TEST_F(ZnSchedulerOfFiberServerTest, ThousandIdleConnectionsNeedNoThreadAndStopCleanly) {
  // Both ends of a thousand connections live in this process: more descriptors than a
  // user's usual soft limit of 1024.
  rlimit LLimit{};
  getrlimit(RLIMIT_NOFILE, &LLimit);
  if (LLimit.rlim_cur < 2200) {
    LLimit.rlim_cur = std::min<rlim_t>(LLimit.rlim_max, 2200);
    setrlimit(RLIMIT_NOFILE, &LLimit);
    getrlimit(RLIMIT_NOFILE, &LLimit);
  }
  if (LLimit.rlim_cur < 2200) GTEST_SKIP() << "needs 2200 file descriptors; the hard limit is " << LLimit.rlim_max;
  const int LThreads = ZnTest::ThreadCount();
  std::vector<std::unique_ptr<TRawClient>> LClients;
  for (int I = 0; I < 1000; ++I) {
    LClients.push_back(std::make_unique<TRawClient>(FPort));
    ASSERT_TRUE(LClients.back()->Connected());
  }
  ASSERT_TRUE(WaitUntil([&] { return FServer->Contexts().Count() == 1000; }, 30000));
  for (auto& LClient : LClients) ASSERT_EQ(LClient->Line(), "200 Welcome");
  EXPECT_EQ(ZnTest::ThreadCount(), LThreads);  // the listener and the weaver's thread, as before
  LClients[500]->Send("ECHO middle");
  EXPECT_EQ(LClients[500]->Line(), "200 middle");
  FServer->SetActive(false);  // with every connection open
  EXPECT_TRUE(FServer->Contexts().IsEmpty());
  EXPECT_TRUE(FScheduler->ActiveYarns().IsEmpty());
  EXPECT_TRUE(LClients[7]->SeesClose());
}

TEST_F(ZnSchedulerOfFiberServerTest, AClientThatDoesNotReadParksOnlyItsOwnFiber) {
  TRawClient LSlow(FPort);
  EXPECT_EQ(LSlow.Line(), "200 Welcome");
  LSlow.Send("BIG");  // and reads nothing for now: the reply fills the socket's buffers
  TRawClient LOther(FPort);
  EXPECT_EQ(LOther.Line(), "200 Welcome");
  LOther.Send("ECHO served");
  EXPECT_EQ(LOther.Line(), "200 served");
  std::string LLine = LSlow.Line();
  EXPECT_EQ(LLine.size(), CBigReply);
  EXPECT_EQ(LLine.find_first_not_of('x'), std::string::npos);
  LSlow.Send("ECHO after");
  EXPECT_EQ(LSlow.Line(), "200 after");
}

TEST_F(ZnSchedulerOfFiberServerTest, DestroyingTheWeaverEndsItsParkedFibers) {
  std::vector<std::unique_ptr<TRawClient>> LClients;
  for (int I = 0; I < 3; ++I) {
    LClients.push_back(std::make_unique<TRawClient>(FPort));
    EXPECT_EQ(LClients.back()->Line(), "200 Welcome");
  }
  FWeaver.reset();  // returns, with three fibers parked in their reads
  EXPECT_EQ(FScheduler->FiberWeaver(), nullptr);
  for (auto& LClient : LClients) EXPECT_TRUE(LClient->SeesClose());
  EXPECT_TRUE(FServer->Contexts().IsEmpty());
  FServer->SetActive(false);  // the listener's yarn, acquired for the next connection, goes
  EXPECT_TRUE(FScheduler->ActiveYarns().IsEmpty());
}

TEST(ZnSchedulerOfFiberExceptionTest, EveryHandlerExceptionIsReportedAndClosesItsConnection) {
  TZnFiberWeaverThreaded LWeaver;
  TZnSchedulerOfFiber LScheduler;
  LScheduler.SetFiberWeaver(&LWeaver);
  TZnTCPServer LServer;
  LServer.SetScheduler(&LScheduler);
  AddLoopbackBinding(LServer);
  ExpectHandlerExceptionsReported(LServer);
}

// -- Socket waits of fibers on an inline weaver

namespace {

/// A listening loopback socket whose connections are never served.
class TSilentListener {
public:
  explicit TSilentListener(int ABacklog = 16) {
    FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr));
    listen(FFd, ABacklog);
    socklen_t LLength = sizeof(LAddr);
    getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TSilentListener() { close(FFd); }
  int Port() const { return FPort; }
  /// The next queued connection's descriptor (the caller closes it).
  int Accept() { return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC); }

private:
  int FFd = -1;
  int FPort = 0;
};

std::unique_ptr<TZnSocketHandle> ConnectedBinding(int APort) {
  auto LBinding = std::make_unique<TZnSocketHandle>();
  LBinding->AllocateSocket();
  LBinding->SetPeer("127.0.0.1", APort);
  LBinding->Connect();
  return LBinding;
}

/// Runs AWork once as a fiber.
class TWorkFiber : public TZnFiber {
public:
  explicit TWorkFiber(std::function<void(TWorkFiber*)> AWork) : FWork(std::move(AWork)) {}

protected:
  void Run() override { FWork(this); }

private:
  std::function<void(TWorkFiber*)> FWork;
};

}  // namespace

TEST(ZnFiberSocketWaitTest, AReadTimeOutEndsOnTimeWhileOtherFibersRun) {
  TZnComponent LStackUser;  // holds GStack for the binding
  TSilentListener LListener;
  auto LBinding = ConnectedBinding(LListener.Port());
  TZnFiberWeaverInline LWeaver;
  bool LReadable = true, LDone = false;
  std::chrono::milliseconds LWaited{0};
  int LOtherPasses = 0;
  TWorkFiber LReader([&](TWorkFiber*) {
    const auto LStart = std::chrono::steady_clock::now();
    LReadable = LBinding->Readable(200);
    LWaited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart);
    LDone = true;
  });
  TWorkFiber LOther([&](TWorkFiber* AFiber) {
    while (!LDone) {
      ++LOtherPasses;
      AFiber->Yield();
    }
  });
  LWeaver.Add(&LReader);
  LWeaver.Add(&LOther);
  LWeaver.ProcessInThisThread();
  EXPECT_FALSE(LReadable);
  EXPECT_GE(LWaited.count(), 190);
  EXPECT_LT(LWaited.count(), 20000);
  EXPECT_GT(LOtherPasses, 1);
  EXPECT_EQ(GetSocketWaitHook(), nullptr);
}

TEST(ZnFiberSocketWaitTest, ASocketThatBecomesReadableWakesItsFiberWhileOthersKeepTheQueueFull) {
  TZnComponent LStackUser;
  TSilentListener LListener;
  auto LBinding = ConnectedBinding(LListener.Port());
  const int LPeer = LListener.Accept();
  ASSERT_GE(LPeer, 0);
  TZnFiberWeaverInline LWeaver;
  bool LReadable = false, LDone = false;
  TWorkFiber LReader([&](TWorkFiber*) {
    LReadable = LBinding->Readable(-2);
    LDone = true;
  });
  // Two fibers that never wait: the weaver never runs out of work, and still looks at the
  // parked socket.
  auto LBusy = [&](TWorkFiber* AFiber) {
    const auto LEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool LSent = false;
    while (!LDone && std::chrono::steady_clock::now() < LEnd) {
      if (!LSent) LSent = send(LPeer, "x", 1, MSG_NOSIGNAL) == 1;
      AFiber->Yield();
    }
  };
  TWorkFiber LFirst(LBusy), LSecond(LBusy);
  LWeaver.Add(&LReader);
  LWeaver.Add(&LFirst);
  LWeaver.Add(&LSecond);
  LWeaver.ProcessInThisThread();
  close(LPeer);
  EXPECT_TRUE(LDone);
  EXPECT_TRUE(LReadable);
}

TEST(ZnFiberSocketWaitTest, AReceiveOnAReusedHandleNumberIsWoken) {
  // The weaver keeps the sockets it waited for registered; the next socket of a closed
  // one's number must be registered anew, or its receive never wakes.
  TZnComponent LStackUser;
  TSilentListener LListener;
  std::unique_ptr<TZnSocketHandle> LBindings[2];
  int LPeers[2] = {-1, -1};
  std::atomic<bool> LReceived[2] = {false, false};
  auto LWeaver = std::make_unique<TZnFiberWeaverThreaded>();
  auto LReceiveOne = [&](int AIndex) {
    LBindings[AIndex] = ConnectedBinding(LListener.Port());
    LPeers[AIndex] = LListener.Accept();
    TZnSocketHandle* LBinding = LBindings[AIndex].get();
    LWeaver->Add(new TWorkFiber([&LReceived, LBinding, AIndex](TWorkFiber*) {
      uint8_t LByte = 0;
      LReceived[AIndex] = LBinding->Receive(&LByte, 1, true) == 1;  // parks: nothing has come yet
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(LPeers[AIndex], "x", 1, MSG_NOSIGNAL);
    const auto LEnd = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!LReceived[AIndex] && std::chrono::steady_clock::now() < LEnd) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  LReceiveOne(0);
  const int32_t LFirstHandle = LBindings[0]->Handle();
  LBindings[0]->CloseSocket();
  close(LPeers[0]);
  LReceiveOne(1);
  const bool LReused = LBindings[1]->Handle() == LFirstHandle;
  LWeaver.reset();  // ends a receive still parked
  close(LPeers[1]);
  EXPECT_TRUE(LReceived[0]);
  if (LReused) {
    EXPECT_TRUE(LReceived[1]);
  }
}

TEST(ZnFiberSocketWaitTest, ClosingASocketAnotherFiberWaitsOnResumesThatWaitFirst) {
  TZnComponent LStackUser;
  TSilentListener LListener;
  auto LBinding = ConnectedBinding(LListener.Port());
  TZnFiberWeaverInline LWeaver;
  bool LReadable = false, LClosed = false;
  TWorkFiber LReader([&](TWorkFiber*) { LReadable = LBinding->Readable(-2); });
  TWorkFiber LCloser([&](TWorkFiber*) {
    LBinding->CloseSocket();  // the reader is parked inside the socket's use
    LClosed = !LBinding->HandleAllocated();
  });
  LWeaver.Add(&LReader);
  LWeaver.Add(&LCloser);
  LWeaver.ProcessInThisThread();
  EXPECT_TRUE(LReadable);
  EXPECT_TRUE(LClosed);
  EXPECT_TRUE(LReader.Finished() && LCloser.Finished());
  EXPECT_FALSE(LReader.HasFatalException() || LCloser.HasFatalException());
}

TEST(ZnFiberSocketWaitTest, AConnectParksItsFiberUntilItsTimeOut) {
  TZnComponent LStackUser;
  // The listener's queue is full: the connects that follow wait for an answer to their SYN.
  TSilentListener LListener(0);
  std::vector<int> LFillers;
  for (int I = 0; I < 3; ++I) {
    LFillers.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    LAddr.sin_port = htons(static_cast<uint16_t>(LListener.Port()));
    connect(LFillers.back(), reinterpret_cast<sockaddr*>(&LAddr), sizeof(LAddr));
  }
  // The other fiber runs while the connect waits, long before the connect's time-out.
  constexpr int CTimeout = 1000;
  const auto LStart = std::chrono::steady_clock::now();
  bool LTimedOut = false;
  std::chrono::milliseconds LOtherRanAfter{0};
  TWorkFiber LConnecting([&](TWorkFiber*) {
    TZnTCPClient LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LListener.Port());
    LClient.SetConnectTimeout(CTimeout);
    try {
      LClient.Connect();
    } catch (const EZnConnectTimeout&) {
      LTimedOut = true;
    }
  });
  TWorkFiber LOther([&](TWorkFiber*) {
    LOtherRanAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart);
  });
  TZnFiberWeaverInline LWeaver;
  LWeaver.Add(&LConnecting);
  LWeaver.Add(&LOther);
  LWeaver.ProcessInThisThread();
  for (int LFd : LFillers) close(LFd);
  EXPECT_TRUE(LTimedOut);
  EXPECT_LT(LOtherRanAfter.count(), CTimeout);
  EXPECT_FALSE(LConnecting.HasFatalException() || LOther.HasFatalException());
}
