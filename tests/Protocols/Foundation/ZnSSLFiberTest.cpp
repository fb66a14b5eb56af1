// TLS connections on the fiber scheduler: a peer that stalls its handshake or idles after it
// parks only its own fiber, and a client's connect and handshake park a fiber as well.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/SuperCore/ZnFiber.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"

using namespace Zarn;
using namespace ZnTest;

namespace {

/// A TLS echo server ("got " and the line) whose connections are fibers of one weaver thread.
class ZnSSLFiberServer : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LReason = TLSSkipReason();
    if (!LReason.empty()) GTEST_SKIP() << LReason;
    FScheduler.SetFiberWeaver(&FWeaver);
    FServer = std::make_unique<TTLSServer>([](TZnContext* AContext) {
      TZnIOHandler* LIO = AContext->Connection()->IOHandler();
      LIO->WriteLn("got " + LIO->ReadLn());
    });
    FServer->FServer.SetScheduler(&FScheduler);
    FServer->Start();
  }
  void TearDown() override { FServer.reset(); }

  /// A TLS client of the server, handshake made.
  std::unique_ptr<TZnTCPClient> Client() {
    auto LClient = std::make_unique<TZnTCPClient>();
    auto* LHandler = ZnTest::TrustingHandler().release();
    LClient->InsertComponent(LHandler);  // goes with the client
    LClient->SetIOHandler(LHandler);
    LClient->SetHost("127.0.0.1");
    LClient->SetPort(FServer->Port());
    LClient->SetReadTimeout(PeerWaitMs);
    LClient->Connect();
    return LClient;
  }

  TZnFiberWeaverThreaded FWeaver;
  TZnSchedulerOfFiber FScheduler;
  std::unique_ptr<TTLSServer> FServer;
};

}  // namespace

TEST_F(ZnSSLFiberServer, StalledHandshakesAndAnIdleClientHoldUpNoOther) {
  // One peer never sends its first record, one half a record header, and one finished its
  // handshake and sends nothing: their fibers wait, the weaver serves the rest.
  const int LSilent = ConnectTo(FServer->Port());
  const int LHalfHeader = ConnectTo(FServer->Port());
  ASSERT_GE(LSilent, 0);
  ASSERT_GE(LHalfHeader, 0);
  WriteAll(LHalfHeader, std::string("\x16\x03", 2));
  std::unique_ptr<TZnTCPClient> LIdle = Client();
  // 99 clients from nine threads, each connecting again and again with its handler.
  std::atomic<int> LServed{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 9; ++T) {
    LThreads.emplace_back([&, T] {
      try {
        std::unique_ptr<TZnTCPClient> LClient = Client();
        for (int I = 0; I < 11; ++I) {
          if (I > 0) LClient->Connect();
          const std::string LLine = "client " + std::to_string(T) + "." + std::to_string(I);
          LClient->IOHandler()->WriteLn(LLine);
          if (LClient->IOHandler()->ReadLn() == "got " + LLine) ++LServed;
          LClient->Disconnect();
        }
      } catch (const std::exception& E) {
        ADD_FAILURE() << E.what();
      }
    });
  }
  for (std::thread& LThread : LThreads) LThread.join();
  EXPECT_EQ(LServed, 99);
  LIdle->IOHandler()->WriteLn("at last");
  EXPECT_EQ(LIdle->IOHandler()->ReadLn(), "got at last");
  close(LSilent);
  close(LHalfHeader);
}

namespace {

/// Runs AWork as a fiber.
class TWorkFiber : public TZnFiber {
public:
  explicit TWorkFiber(std::function<void()> AWork) : FWork(std::move(AWork)) {}

protected:
  void Run() override { FWork(); }

private:
  std::function<void()> FWork;
};

}  // namespace

TEST_F(ZnSSLFiberServer, AClientFibersConnectAndHandshakeParkIt) {
  // Two client fibers on one inline weaver: the first connects to a peer that never answers
  // its handshake; the second, served meanwhile, ends first, which only a parked first
  // fiber allows.
  ZnTest::TLoopbackPeer LMute([](int AFd) {
    char LByte;
    while (recv(AFd, &LByte, 1, 0) > 0) {
    }
  });
  std::vector<std::string> LEvents;
  TWorkFiber LStalled([&] {
    auto LHandler = ZnTest::TrustingHandler();
    TZnTCPClient LClient;
    LClient.SetIOHandler(LHandler.get());
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LMute.Port());
    LClient.SetConnectTimeout(PeerWaitMs);
    LClient.SetReadTimeout(1500);  // the handshake's limit
    try {
      LClient.Connect();
      LEvents.push_back("stalled one connected");
    } catch (const EZnReadTimeout&) {
      LEvents.push_back("handshake timed out");
    }
  });
  TWorkFiber LServed([&] {
    std::unique_ptr<TZnTCPClient> LClient = Client();
    LClient->IOHandler()->WriteLn("meanwhile");
    LEvents.push_back(LClient->IOHandler()->ReadLn());
    LClient->Disconnect();
  });
  TZnFiberWeaverInline LWeaver;
  LWeaver.Add(&LStalled);
  LWeaver.Add(&LServed);
  LWeaver.ProcessInThisThread();
  EXPECT_FALSE(LStalled.HasFatalException() || LServed.HasFatalException());
  EXPECT_EQ(LEvents, (std::vector<std::string>{"got meanwhile", "handshake timed out"}));
}
