// The TCP server over loopback: start-up and stop, the listener and worker threads, the
// connection events, bind failures, a stop under load, and server intercepts.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnLogEvent.h>
#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Core/ZnThread.h>

using namespace Zarn;
using namespace ZnTest;

namespace {

void EchoLine(TZnContext* AContext) {
  TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
  LIOHandler->WriteLn(LIOHandler->ReadLn());
}

bool NoLibraryThreadLeft() {
  return WaitUntil([] { return GThreadCount.Value() == 0; });
}

}  // namespace

TEST(ZnTCPServer, RunsEachConnectionOnAWorkerAndStopsCleanly) {
  TZnTCPServer LServer;  // holds the stack
  const bool LIPv6 = GStack->SupportsIPv6();
  LServer.SetName("Srv");
  AddLoopbackBinding(LServer);
  if (LIPv6) AddLoopbackBinding(LServer, "::1", Zn_IPv6);

  std::mutex LLock;
  std::set<std::thread::id> LWorkers;
  std::atomic<int> LConnects{0}, LDisconnects{0};
  LServer.OnConnect = [&](TZnContext*) { ++LConnects; };
  LServer.OnExecute = [&](TZnContext* AContext) {
    {
      std::lock_guard<std::mutex> LGuard(LLock);
      LWorkers.insert(std::this_thread::get_id());
    }
    EchoLine(AContext);
  };
  LServer.OnDisconnect = [&](TZnContext*) { ++LDisconnects; };

  for (int LRound = 0; LRound < 2; ++LRound) {  // a stopped server starts again
    LServer.SetActive(true);
    ASSERT_TRUE(LServer.Active());
    EXPECT_EQ(LServer.ListenQueue(), 15);
    ASSERT_NE(LServer.Scheduler(), nullptr);
    EXPECT_EQ(LServer.Scheduler()->Name(), "SrvScheduler");
    {
      TThreadList::TLocked LListeners(*LServer.ListenerThreads());
      ASSERT_EQ(LListeners->Count(), LIPv6 ? 2 : 1);
      EXPECT_EQ(static_cast<TZnListenerThread*>(LListeners->Items(0))->Name(), "Srv Listener #1");
      if (LIPv6) {
        EXPECT_EQ(static_cast<TZnListenerThread*>(LListeners->Items(1))->Name(), "Srv Listener #2");
      }
    }

    TZnTCPClient LClient4;
    LClient4.Connect("127.0.0.1", PortOf(LServer));
    LClient4.IOHandler()->WriteLn("over IPv4");
    EXPECT_EQ(LClient4.IOHandler()->ReadLn(), "over IPv4");
    if (LIPv6) {
      TZnTCPClient LClient6;
      LClient6.SetIPVersion(Zn_IPv6);
      LClient6.Connect("::1", PortOf(LServer, 1));
      LClient6.IOHandler()->WriteLn("over IPv6");
      EXPECT_EQ(LClient6.IOHandler()->ReadLn(), "over IPv6");
    }
    LClient4.Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return LDisconnects == LConnects; }));

    LServer.SetActive(false);
    EXPECT_FALSE(LServer.Active());
    EXPECT_EQ(LServer.Scheduler(), nullptr);  // the implicit one is gone
    EXPECT_EQ(LServer.ListenerThreads(), nullptr);
    EXPECT_FALSE(LServer.Bindings()->Items(0)->HandleAllocated());
    EXPECT_TRUE(LServer.Contexts().IsEmpty());
    EXPECT_TRUE(NoLibraryThreadLeft());
  }
  EXPECT_EQ(LConnects, LIPv6 ? 4 : 2);
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_FALSE(LWorkers.empty());
  EXPECT_EQ(LWorkers.count(std::this_thread::get_id()), 0u);
}

namespace {

// In a network namespace of its own: a server without bindings listens on the any
// addresses of IPv4 and (when supported) IPv6 at DefaultPort. The result names the
// first check that failed; 77: no namespace could be made.
int CheckDefaultBindings() {
  if (!ZnTest::EnterOwnNetworkNamespace()) return 77;
  constexpr int CPort = 7777;  // any port: nothing else lives in this namespace
  TZnTCPServer LServer;
  LServer.SetDefaultPort(CPort);
  LServer.OnExecute = EchoLine;
  LServer.SetActive(true);
  const bool LIPv6 = GStack->SupportsIPv6();
  if (LServer.Bindings()->Count() != (LIPv6 ? 2 : 1)) return 1;
  for (int I = 0; I < LServer.Bindings()->Count(); ++I) {
    TZnSocketHandle* LBinding = LServer.Bindings()->Items(I);
    if (LBinding->Port() != CPort || LBinding->IPVersion() != (I == 0 ? Zn_IPv4 : Zn_IPv6)) return 2;
  }
  for (const char* LHost : {"127.0.0.1", "::1"}) {
    if (!LIPv6 && std::string(LHost) == "::1") continue;
    TZnTCPClient LClient;
    if (std::string(LHost) == "::1") LClient.SetIPVersion(Zn_IPv6);
    LClient.Connect(LHost, CPort);
    LClient.IOHandler()->WriteLn(LHost);
    if (LClient.IOHandler()->ReadLn() != LHost) return 3;
  }
  LServer.SetActive(false);
  return 0;
}

}  // namespace

TEST(ZnTCPServer, WithoutBindingsListensOnIPv4AndIPv6AtTheDefaultPort) {
  // Any-address bindings are made only inside a private network namespace, entered by a
  // thread of its own (the namespace is the thread's and goes with it). A forked child of
  // this many-threaded program could inherit a lock some other thread held and hang.
  int LCode = 4;
  std::thread LChecker([&] {
    try {
      LCode = CheckDefaultBindings();
    } catch (...) {
    }
  });
  LChecker.join();
  if (LCode == 77) GTEST_SKIP() << "cannot make a network namespace (needs CAP_SYS_ADMIN)";
  EXPECT_EQ(LCode, 0) << "1: binding count, 2: port or IP version, 3: echo, 4: exception";
}

TEST(ZnTCPServer, RefusesToStartWithoutOnExecute) {
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  EXPECT_THROW(LServer.SetActive(true), EZnTCPNoOnExecute);
  EXPECT_FALSE(LServer.Active());
  EXPECT_FALSE(LServer.Bindings()->Items(0)->HandleAllocated());
}

TEST(ZnTCPServer, BindFailureOnTheSecondBindingClosesTheFirstAndLeavesTheServerStopped) {
  // A port held by a listening socket of our own.
  TLoopbackPeer LOccupant([](int) {});
  TZnTCPServer LServer;
  LServer.OnExecute = EchoLine;
  TZnSocketHandle* LFirst = AddLoopbackBinding(LServer);
  TZnSocketHandle* LSecond = AddLoopbackBinding(LServer);
  LSecond->SetPort(LOccupant.Port());

  EXPECT_THROW(LServer.SetActive(true), EZnCouldNotBindSocket);
  EXPECT_FALSE(LServer.Active());
  EXPECT_FALSE(LFirst->HandleAllocated());
  EXPECT_FALSE(LSecond->HandleAllocated());
  EXPECT_EQ(LServer.Scheduler(), nullptr);
  EXPECT_EQ(LServer.ListenerThreads(), nullptr);
  EXPECT_TRUE(NoLibraryThreadLeft());

  LSecond->SetPort(0);
  LServer.SetActive(true);
  EXPECT_TRUE(LServer.Active());
}

enum class TSchedulerKind { Default, Pool };

class ZnTCPServerStop : public ::testing::TestWithParam<TSchedulerKind> {};

TEST_P(ZnTCPServerStop, ReleasesTwentyClientsBlockedInReads) {
  constexpr int CClients = 20;
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  std::unique_ptr<TZnScheduler> LScheduler;
  if (GetParam() == TSchedulerKind::Pool) {
    auto LPool = std::make_unique<TZnSchedulerOfThreadPool>();
    LPool->SetPoolSize(5);
    LScheduler = std::move(LPool);
    LServer.SetScheduler(LScheduler.get());
  }
  std::atomic<int> LConnects{0}, LDisconnects{0};
  LServer.OnExecute = EchoLine;  // each worker waits in ReadLn for a line that never comes
  LServer.OnConnect = [&](TZnContext*) { ++LConnects; };
  LServer.OnDisconnect = [&](TZnContext*) { ++LDisconnects; };
  LServer.SetActive(true);
  const int LPort = PortOf(LServer);

  std::atomic<int> LSawClose{0};
  std::vector<std::thread> LClients;
  for (int I = 0; I < CClients; ++I) {
    LClients.emplace_back([&] {
      TZnTCPClient LClient;
      LClient.Connect("127.0.0.1", LPort);
      try {
        LClient.IOHandler()->ReadLn();  // blocks until the server closes
      } catch (const EZnConnClosedGracefully&) {
        ++LSawClose;
      }
    });
  }
  // Connected, not only accepted: a stop before a worker begins its connection frees the
  // context without OnConnect and so without OnDisconnect.
  ASSERT_TRUE(WaitUntil([&] { return LConnects == CClients; }));

  LServer.SetActive(false);
  EXPECT_TRUE(LServer.Contexts().IsEmpty());
  EXPECT_TRUE(LScheduler ? LScheduler->ActiveYarns().IsEmpty() : LServer.Scheduler() == nullptr);
  for (std::thread& LClient : LClients) LClient.join();
  EXPECT_EQ(LSawClose, CClients);
  EXPECT_EQ(LDisconnects, CClients);
  LScheduler.reset();
  EXPECT_TRUE(NoLibraryThreadLeft());
}

INSTANTIATE_TEST_SUITE_P(Schedulers, ZnTCPServerStop, ::testing::Values(TSchedulerKind::Default, TSchedulerKind::Pool),
                         [](const auto& AInfo) { return AInfo.param == TSchedulerKind::Pool ? "Pool" : "Default"; });

namespace {

// The default scheduler, with a gate before every yarn: while it is closed the listener
// accepts nothing, so that connections pile up in the listening queue.
class TGatedScheduler : public TZnSchedulerOfThreadDefault {
public:
  TZnYarn* AcquireYarn() override {
    {
      std::unique_lock<std::mutex> LLock(FLock);
      FWaiting = true;
      FOpened.wait(LLock, [this] { return FOpen; });
    }
    return TZnSchedulerOfThreadDefault::AcquireYarn();
  }
  void Open() {
    std::lock_guard<std::mutex> LLock(FLock);
    FOpen = true;
    FOpened.notify_all();
  }
  bool ListenerWaiting() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FWaiting;
  }

private:
  std::mutex FLock;
  std::condition_variable FOpened;
  bool FOpen = false;
  bool FWaiting = false;
};

}  // namespace

// Peers that connect and reset (SO_LINGER 0) while their connections wait in the listening
// queue: the accept either fails for that connection or hands over a connection that is
// already gone. Neither is a failure of the listening socket, which would pause the
// listener for a quarter second each (50 resets were 12.5 s before an honest client's turn).
TEST(ZnTCPServer, ConnectionsResetBeforeTheirAcceptDoNotStallTheListener) {
  if (std::system("python3 -c 'import socket' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  TGatedScheduler LScheduler;  // first, so that it outlives the server
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetListenQueue(128);
  LServer.SetScheduler(&LScheduler);
  std::atomic<int> LListenFailures{0};
  LServer.OnListenException = [&](TZnListenerThread*, const Exception&) { ++LListenFailures; };
  LServer.OnConnect = [](TZnContext* AContext) { AContext->Connection()->IOHandler()->WriteLn("200 Welcome"); };
  LServer.OnExecute = EchoLine;
  LServer.SetActive(true);
  struct TOpenOnExit {  // a listener held at the gate could never be stopped
    TGatedScheduler& FGate;
    ~TOpenOnExit() { FGate.Open(); }
  } LOpenOnExit{LScheduler};
  ASSERT_TRUE(WaitUntil([&] { return LScheduler.ListenerWaiting(); }));

  const std::string LResets =
      "python3 -c 'import socket, struct, sys\n"
      "for _ in range(50):\n"
      "    s = socket.create_connection((\"127.0.0.1\", int(sys.argv[1])))\n"
      "    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack(\"ii\", 1, 0))\n"
      "    s.close()\n' " +
      std::to_string(PortOf(LServer));
  ASSERT_EQ(std::system(LResets.c_str()), 0);
  TRawClient LHonest(PortOf(LServer));
  ASSERT_TRUE(LHonest.Connected());

  const auto LStart = std::chrono::steady_clock::now();
  LScheduler.Open();
  EXPECT_EQ(LHonest.Line(), "200 Welcome");
  const auto LElapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - LStart).count();
  RecordProperty("GreetingMs", static_cast<int>(LElapsed));
  // The listener never took a reset for a failure of its own, so it never paused: that is
  // what keeps the greeting within about 100 ms of the queue's turn. The bound on the time
  // itself is ten times that, for a loaded machine, and far below one pause per reset.
  EXPECT_EQ(LListenFailures, 0);
  EXPECT_LT(LElapsed, 1000) << "greeted after " << LElapsed << " ms";
  LHonest.Send("still there");
  EXPECT_EQ(LHonest.Line(), "still there");
}

// A failure of the listening socket itself (here: no handle left for the accepted
// connection) is reported and pauses the listener between tries, rather than spinning; the
// connection is taken once handles are free again.
TEST(ZnTCPServer, ListenerOutOfHandlesReportsAndPausesThenGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checks of this build probe memory through handles of their own,
  // which the test takes away from the whole process.
  GTEST_SKIP() << "not in the address-sanitizer build";
#endif
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  std::atomic<int> LListenFailures{0};
  std::atomic<int> LLastError{0};
  LServer.OnListenException = [&](TZnListenerThread*, const Exception& E) {
    if (auto* LSocketError = dynamic_cast<const EZnSocketError*>(&E)) LLastError = LSocketError->LastError();
    ++LListenFailures;
  };
  LServer.OnConnect = [](TZnContext* AContext) { AContext->Connection()->IOHandler()->WriteLn("200 Welcome"); };
  LServer.OnExecute = EchoLine;
  LServer.SetActive(true);

  // The client's socket is made first: its connect needs no new handle.
  const int LClient = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(LClient, 0);
  rlimit LOld{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &LOld), 0);
  const int LLowestFree = dup(LClient);
  close(LLowestFree);
  rlimit LLow = LOld;
  LLow.rlim_cur = static_cast<rlim_t>(LLowestFree);  // no handle can be made now
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &LLow), 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(static_cast<uint16_t>(PortOf(LServer)));
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool LConnected = connect(LClient, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
  const bool LReported = LConnected && WaitUntil([&] { return LListenFailures > 0; }, 3000);
  const int LAtFirst = LListenFailures;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the span counted, not a wait
  const int LInSpan = LListenFailures - LAtFirst;
  setrlimit(RLIMIT_NOFILE, &LOld);

  ASSERT_TRUE(LConnected);
  EXPECT_TRUE(LReported);
  EXPECT_EQ(LLastError, 10024) << "too many open files";
  EXPECT_LE(LInSpan, 4) << "one report per pause of a quarter second, not a busy loop";
  std::string LLine;
  EXPECT_TRUE(ReadLine(LClient, LLine));
  EXPECT_EQ(LLine, "200 Welcome");
  close(LClient);
}

TEST(ZnTCPServer, ExceptionInOnExecuteEndsOnlyItsConnectionAndIsReported) {
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  ExpectHandlerExceptionsReported(LServer);
}

namespace {

/// Gives every connection an intercept that records what it receives and its end.
class TRecordingServerIntercept : public TZnServerIntercept {
public:
  void Init() override {}
  std::unique_ptr<TZnConnectionIntercept> Accept(TComponent*) override {
    auto LIntercept = std::make_unique<TZnConnectionIntercept>();
    LIntercept->OnReceive = [this](TZnConnectionIntercept*, TZnBytes& ABuffer) {
      std::lock_guard<std::mutex> LGuard(FLock);
      FReceived.append(ABuffer.begin(), ABuffer.end());
    };
    LIntercept->OnDisconnect = [this](TZnConnectionIntercept*) { ++FDisconnected; };
    ++FMade;
    return LIntercept;
  }
  std::string Received() {
    std::lock_guard<std::mutex> LGuard(FLock);
    return FReceived;
  }
  std::atomic<int> FMade{0}, FDisconnected{0};

private:
  std::mutex FLock;
  std::string FReceived;
};

}  // namespace

TEST(ZnTCPServer, ServerInterceptGivesEachConnectionItsOwnIntercept) {
  TRecordingServerIntercept LIntercept;
  TZnTCPServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetIntercept(&LIntercept);
  std::atomic<bool> LHadIntercept{false};
  LServer.OnConnect = [&](TZnContext* AContext) {
    LHadIntercept = AContext->Connection()->IOHandler()->Intercept() != nullptr;
  };
  LServer.OnExecute = EchoLine;
  LServer.SetActive(true);
  for (const char* LText : {"one", "two"}) {
    TRawClient LClient(PortOf(LServer));
    LClient.Send(LText);
    EXPECT_EQ(LClient.Line(), LText);
  }
  ASSERT_TRUE(WaitUntil([&] { return LIntercept.FDisconnected >= 2; }));
  EXPECT_TRUE(LHadIntercept);
  EXPECT_EQ(LIntercept.FMade, 2);
  EXPECT_EQ(LIntercept.Received(), "one\r\ntwo\r\n");
  LServer.SetActive(false);
  EXPECT_EQ(LIntercept.FDisconnected, 2);  // once per connection
}

namespace {

// The default scheduler with its workers on an eighth of the library's default stack.
class TSmallStackScheduler : public TZnSchedulerOfThreadDefault {
public:
  TZnThreadWithTask* NewThread() override {
    TZnThreadWithTask* LThread = TZnSchedulerOfThreadDefault::NewThread();
    LThread->SetStackSize(TThread::DefaultStackSize() / 8);
    return LThread;
  }
};

// Logs every connection's traffic through an event log, time stamps and line ends
// formatted: the intercept path each block of a connection passes.
class TLoggingServerIntercept : public TZnServerIntercept {
public:
  void Init() override {}
  std::unique_ptr<TZnConnectionIntercept> Accept(TComponent*) override {
    auto LLog = std::make_unique<TZnLogEvent>();
    LLog->OnReceived = [this](TComponent*, const std::string&, const std::string& AData) { FLogged += AData.size(); };
    LLog->OnSent = [this](TComponent*, const std::string&, const std::string& AData) { FLogged += AData.size(); };
    LLog->SetActive(true);
    return LLog;
  }
  std::atomic<size_t> FLogged{0};
};

size_t StackSizeOfThisThread() {
  pthread_attr_t LAttr;
  size_t LSize = 0;
  if (pthread_getattr_np(pthread_self(), &LAttr) == 0) {
    pthread_attr_getstacksize(&LAttr, &LSize);
    pthread_attr_destroy(&LAttr);
  }
  return LSize;
}

}  // namespace

// The library's threads run on a stack far smaller than the system's 8 MiB. The deepest
// handler path of the suite (a command server connection with a logging intercept, the
// exception reply, the generated Help listing, the unknown-command reply) runs whole on an
// eighth of the default stack, which leaves the default that margin.
TEST(ZnTCPServer, DeepestHandlerPathRunsOnAnEighthOfTheDefaultStack) {
  TSmallStackScheduler LScheduler;
  TLoggingServerIntercept LIntercept;
  TZnCmdTCPServer LServer;
  AddLoopbackBinding(LServer);
  LServer.SetScheduler(&LScheduler);
  LServer.SetIntercept(&LIntercept);
  std::atomic<size_t> LStack{0};
  TZnCommandHandler* LFail = LServer.CommandHandlers().Add();
  LFail->SetCommand("FAIL");
  LFail->OnCommand = [&](TZnCommand*) {
    LStack = StackSizeOfThisThread();
    EZnException::Toss("failed\r\non two lines");
  };
  LServer.SetActive(true);

  TRawClient LClient(PortOf(LServer));
  EXPECT_EQ(LClient.Line(), "200 Welcome");
  LClient.Send("FAIL now");
  EXPECT_EQ(LClient.Line(), "500-failed");
  EXPECT_EQ(LClient.Line(), "500 on two lines");
  LClient.Send("HELP");
  EXPECT_EQ(LClient.Line(), "100 Help follows");
  std::string LLine;
  while ((LLine = LClient.Line()) != "." && LLine != "<none>") {
  }
  EXPECT_EQ(LLine, ".");
  LClient.Send("NOSUCH");
  EXPECT_EQ(LClient.Line(), "400-Unknown Command");
  EXPECT_EQ(LClient.Line(), "400 NOSUCH");
  LServer.SetActive(false);

  // The stack it was given; the system may hand over a somewhat larger cached one (and a
  // sanitizer adds room of its own), but not its default of 8 MiB.
  EXPECT_GE(LStack.load(), TThread::DefaultStackSize() / 8);
  EXPECT_LT(LStack.load(), 8u * 1024 * 1024);
  EXPECT_GT(LIntercept.FLogged.load(), 0u);
}
