// Echo requests per second to 127.0.0.1: our client, opening and closing a socket for every
// ping as it does, beside the system's "ping -f -c 10000" (package iputils-ping). Both need
// CAP_NET_RAW (run as root); the ratio of the two items_per_second is the figure to watch.
#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include <Zarn/Core/ZnIcmpClient.h>

namespace {

using namespace Zarn;

void BM_PingLoopback(benchmark::State& AState) {
  TZnIcmpClient LPing;
  LPing.SetHost("127.0.0.1");
  LPing.SetPacketSize(64);  // ping's default: 56 data bytes and the 8-byte header
  try {
    LPing.Ping();
  } catch (const std::exception& E) {
    AState.SkipWithError(E.what());
    return;
  }
  for (auto _ : AState) {
    LPing.Ping();
    if (LPing.ReplyStatus().StatusType != rsEcho) AState.SkipWithError("no echo reply");
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_PingLoopback)->UseRealTime();

void BM_SystemPingFlood(benchmark::State& AState) {
  constexpr int CCount = 10000;
  for (auto _ : AState) {
    const auto LStart = std::chrono::steady_clock::now();
    if (std::system("ping -n -q -f -c 10000 127.0.0.1 >/dev/null 2>&1") != 0) {
      AState.SkipWithError("ping -f failed (needs iputils-ping and root)");
      return;
    }
    AState.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count());
  }
  AState.SetItemsProcessed(AState.iterations() * CCount);
}
BENCHMARK(BM_SystemPingFlood)->UseManualTime()->Iterations(3);

}  // namespace
