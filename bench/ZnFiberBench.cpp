// Fibers against threads: nanoseconds per switch of two fibers that yield to each other,
// beside a condition-variable ping-pong between two threads; lines per second of an echo
// command server with 10, 100 and 1000 loopback connections, and the memory each idle
// connection takes (counter BytesPerConnection), on the fiber scheduler (one threaded weaver)
// and on the default thread scheduler.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

#include "ZnBenchSockets.h"

namespace Zarn {
namespace {

constexpr int CSwitches = 1000000;

class TCountingFiber : public TZnFiber {
public:
  explicit TCountingFiber(int APasses) : TZnFiber(nullptr, true), FLeft(APasses) {}

protected:
  void Run() override {
    if (--FLeft <= 0) Stop();
  }

private:
  int FLeft;
};

void FiberSwitch(benchmark::State& AState) {
  for (auto _ : AState) {
    TZnFiberWeaverInline LWeaver;
    TCountingFiber LA(CSwitches / 2), LB(CSwitches / 2);
    LWeaver.Add(&LA);
    LWeaver.Add(&LB);
    LWeaver.ProcessInThisThread();
  }
  AState.SetItemsProcessed(AState.iterations() * CSwitches);
}

void ThreadPingPong(benchmark::State& AState) {
  for (auto _ : AState) {
    std::mutex LLock;
    std::condition_variable LTurn;
    int LCount = 0;  // even: the first thread's turn, odd: the second's
    auto LPlayer = [&](int AParity) {
      std::unique_lock LGuard(LLock);
      while (LCount < CSwitches) {
        LTurn.wait(LGuard, [&] { return LCount % 2 == AParity || LCount >= CSwitches; });
        if (LCount >= CSwitches) break;
        ++LCount;
        LTurn.notify_one();
      }
      LTurn.notify_one();
    };
    std::thread LOther(LPlayer, 1);
    LPlayer(0);
    LOther.join();
  }
  AState.SetItemsProcessed(AState.iterations() * CSwitches);
}

BENCHMARK(FiberSwitch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ThreadPingPong)->Unit(benchmark::kMillisecond)->Iterations(1);

// -- The echo server

enum TSchedulerKind : int64_t { skThread = 0, skFiber = 1 };

std::unique_ptr<TZnFiberWeaverThreaded> GWeaver;
std::unique_ptr<TZnSchedulerOfFiber> GFiberScheduler;
std::unique_ptr<TZnCmdTCPServer> GServer;
std::vector<int> GClients;
double GBytesPerConnection = 0;

long ResidentBytes() {
  long LPages = 0, LResident = 0;
  if (FILE* LFile = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(LFile, "%ld %ld", &LPages, &LResident) != 2) LResident = 0;
    std::fclose(LFile);
  }
  return LResident * sysconf(_SC_PAGESIZE);
}

bool ReadLine(int AFd) {
  char LChar;
  for (;;) {
    if (recv(AFd, &LChar, 1, 0) != 1) return false;
    if (LChar == '\n') return true;
  }
}

void StartServer(const benchmark::State& AState) {
  GServer = std::make_unique<TZnCmdTCPServer>();
  TZnSocketHandle* LBinding = GServer->Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  GServer->SetListenQueue(1024);
  if (AState.range(0) == skFiber) {
    GWeaver = std::make_unique<TZnFiberWeaverThreaded>();
    GFiberScheduler = std::make_unique<TZnSchedulerOfFiber>();
    GFiberScheduler->SetFiberWeaver(GWeaver.get());
    GServer->SetScheduler(GFiberScheduler.get());
  }
  TZnCommandHandler* LEcho = GServer->CommandHandlers().Add();
  LEcho->SetCommand("ECHO");
  LEcho->OnCommand = [](TZnCommand* ACommand) { ACommand->Reply().SetReply(200, ACommand->UnparsedParams()); };
  GServer->SetActive(true);
  const int LPort = GServer->Bindings()->Items(0)->Port();
  const long LBefore = ResidentBytes();
  const int LCount = static_cast<int>(AState.range(1));
  for (int I = 0; I < LCount; ++I) {
    const int LFd = ZnBench::ConnectTo(LPort, true);
    if (LFd >= 0) GClients.push_back(LFd);
  }
  for (int LFd : GClients) ReadLine(LFd);  // the greeting: every connection runs now
  GBytesPerConnection = GClients.empty() ? 0 : double(ResidentBytes() - LBefore) / double(GClients.size());
}

void StopServer(const benchmark::State&) {
  for (int LFd : GClients) close(LFd);
  GClients.clear();
  GServer.reset();
  GFiberScheduler.reset();
  GWeaver.reset();
}

void EchoLines(benchmark::State& AState) {
  static const std::string LLine = "ECHO ping\r\n";
  for (auto _ : AState) {
    for (int LFd : GClients) ZnBench::WriteAll(LFd, LLine.data(), LLine.size());
    for (int LFd : GClients) {
      if (!ReadLine(LFd)) {
        AState.SkipWithError("a connection ended");
        return;
      }
    }
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(GClients.size()));
  AState.counters["BytesPerConnection"] = GBytesPerConnection;
}

BENCHMARK(EchoLines)
    ->ArgNames({"fiber", "connections"})
    ->ArgsProduct({{skThread, skFiber}, {10, 100, 1000}})
    ->Setup(StartServer)
    ->Teardown(StopServer)
    ->UseRealTime();

}  // namespace
}  // namespace Zarn
