// Command-server throughput over loopback: command round trips per second with 1, 16 and
// 128 clients (one benchmark thread each, one connection each), and accepted connections
// per second, against the default scheduler (a thread per connection) and the pool.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {
namespace {

enum TSchedulerKind : int64_t { skDefault = 0, skPool = 1 };

// One server per benchmark run, made by Setup before the client threads start and
// stopped by Teardown after they have ended.
std::unique_ptr<TZnSchedulerOfThreadPool> GPool;
std::unique_ptr<TZnCmdTCPServer> GServer;
int GPort = 0;

void StartServer(const benchmark::State& AState) {
  GServer = std::make_unique<TZnCmdTCPServer>();
  TZnSocketHandle* LBinding = GServer->Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  GServer->SetListenQueue(256);
  if (AState.range(0) == skPool) {
    GPool = std::make_unique<TZnSchedulerOfThreadPool>();
    GPool->SetPoolSize(128);
    GServer->SetScheduler(GPool.get());
  }
  TZnCommandHandler* LEcho = GServer->CommandHandlers().Add();
  LEcho->SetCommand("ECHO");
  LEcho->OnCommand = [](TZnCommand* ACommand) { ACommand->Reply().SetReply(200, ACommand->UnparsedParams()); };
  TZnCommandHandler* LQuit = GServer->CommandHandlers().Add();
  LQuit->SetCommand("QUIT");
  LQuit->NormalReply().SetReply(221, "Bye");
  LQuit->SetDisconnect(true);
  GServer->SetActive(true);
  GPort = GServer->Bindings()->Items(0)->Port();
}

void StopServer(const benchmark::State&) {
  GServer.reset();
  GPool.reset();
}

void CommandRoundTrips(benchmark::State& AState) {
  TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", GPort);
  LClient.GetResponse(200);
  for (auto _ : AState) LClient.SendCmd("ECHO ping", 200);
  LClient.Disconnect();
  AState.SetItemsProcessed(AState.iterations());
}

void AcceptedConnections(benchmark::State& AState) {
  TZnTCPClient LClient;
  for (auto _ : AState) {
    LClient.Connect("127.0.0.1", GPort);
    LClient.GetResponse(200);  // the greeting: the connection runs on its own thread
    // The server closes first, so that the TIME_WAIT state stays on its side: a client
    // whose closed ports linger makes every later bind slower, which is not what is measured.
    LClient.SendCmd("QUIT", 221);
    LClient.Disconnect();
  }
  AState.SetItemsProcessed(AState.iterations());
}

void SchedulerArgs(benchmark::internal::Benchmark* ABenchmark) {
  ABenchmark->ArgName("pool")->Arg(skDefault)->Arg(skPool)->Setup(StartServer)->Teardown(StopServer)->UseRealTime();
}

BENCHMARK(CommandRoundTrips)->Apply(SchedulerArgs)->Threads(1)->Threads(16)->Threads(128);
BENCHMARK(AcceptedConnections)->Apply(SchedulerArgs)->Threads(1)->Threads(16);

}  // namespace
}  // namespace Zarn
