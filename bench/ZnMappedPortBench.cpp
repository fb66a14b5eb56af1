// The fixed TCP relay (TZnMappedPortTCP) against rinetd and socat (TCP-LISTEN with fork)
// doing the same mapping, each started when installed, all on loopback:
//   - Throughput: one 1 GiB transfer each way at once through one relayed connection
//     (bytes/s counts both directions).
//   - Connections: 8 clients in parallel, each iteration a connect, a five-byte request and
//     a four-byte answer with the target, and the close (items/s).
// Argument 0 is our relay, 1 rinetd, 2 socat. The target is a plain POSIX server in this
// process.

#include <benchmark/benchmark.h>

#include "ZnBenchSockets.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>

namespace Zarn {
namespace {

constexpr int64_t BulkBytes = int64_t(1) << 30;

using ZnBench::ConnectTo;
using ZnBench::ReadAll;
using ZnBench::WriteAll;

// A peer program in the background, stopped with the benchmark.
struct TPeer {
  pid_t Pid = -1;
  int Port = 0;

  void Start(const std::vector<std::string>& AArgs, int APort) {
    if (!std::filesystem::exists(AArgs[0])) return;
    Pid = fork();
    if (Pid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      std::vector<char*> LArgs;
      for (const std::string& A : AArgs) LArgs.push_back(const_cast<char*>(A.c_str()));
      LArgs.push_back(nullptr);
      execv(LArgs[0], LArgs.data());
      _exit(127);
    }
    for (int I = 0; I < 250; ++I) {
      const int LFd = ConnectTo(APort);
      if (LFd >= 0) {
        close(LFd);
        Port = APort;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TPeer() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
  }
};

int FreePort() {
  int LPort = 0;
  close(ZnBench::Listener(LPort));  // released for the peer
  return LPort;
}

struct TRelays {
  ZnBench::TBulkPingTarget Target{BulkBytes};
  std::unique_ptr<TZnMappedPortTCP> Ours;
  int OurPort = 0;
  std::filesystem::path Dir;
  TPeer Rinetd;
  TPeer Socat;

  TRelays() {
    Ours = std::make_unique<TZnMappedPortTCP>();
    Ours->SetMappedHost("127.0.0.1");
    Ours->SetMappedPort(Target.Port());
    TZnSocketHandle* LBinding = Ours->Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    Ours->SetListenQueue(256);
    Ours->SetActive(true);
    OurPort = LBinding->Port();

    Dir = std::filesystem::temp_directory_path() / ("zn-bench-mapped-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    const int LRinetdPort = FreePort();
    const std::string LConfig = (Dir / "rinetd.conf").string();
    std::ofstream(LConfig) << "127.0.0.1 " << LRinetdPort << " 127.0.0.1 " << Target.Port() << "\n";
    Rinetd.Start({"/usr/sbin/rinetd", "-f", "-c", LConfig}, LRinetdPort);
    const int LSocatPort = FreePort();
    Socat.Start({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(LSocatPort) + ",bind=127.0.0.1,fork,reuseaddr,backlog=256",
                 "TCP:127.0.0.1:" + std::to_string(Target.Port())},
                LSocatPort);
  }
  ~TRelays() {
    Ours.reset();
    std::filesystem::remove_all(Dir);
  }
};

TRelays& Relays() {
  static TRelays LRelays;
  return LRelays;
}

int RelayPort(benchmark::State& AState) {
  TRelays& LRelays = Relays();
  switch (AState.range(0)) {
    case 0:
      return LRelays.OurPort;
    case 1:
      if (LRelays.Rinetd.Port == 0) AState.SkipWithError("rinetd is not installed or did not start");
      return LRelays.Rinetd.Port;
    default:
      if (LRelays.Socat.Port == 0) AState.SkipWithError("socat is not installed or did not start");
      return LRelays.Socat.Port;
  }
}

void BM_MappedPortThroughput(benchmark::State& AState) {
  const int LRelay = RelayPort(AState);
  if (LRelay == 0) return;
  for (auto _ : AState) {
    const int LFd = ConnectTo(LRelay, true);
    if (LFd < 0) {
      AState.SkipWithError("the relay refused the connection");
      return;
    }
    // Counted both ways, with no half-close: rinetd ends both directions at the first end of data.
    WriteAll(LFd, "C", 1);
    std::thread LSender([LFd] { ZnBench::SendCounted(LFd, BulkBytes); });
    const int64_t LReceived = ZnBench::ReadCounted(LFd, BulkBytes);
    LSender.join();
    close(LFd);
    if (LReceived != BulkBytes) {
      AState.SkipWithError("the transfer was cut short");
      return;
    }
  }
  AState.SetBytesProcessed(AState.iterations() * 2 * BulkBytes);
}
BENCHMARK(BM_MappedPortThroughput)->ArgName("peer")->Arg(0)->Arg(1)->Arg(2)->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MappedPortConnectionsPerSecond(benchmark::State& AState) {
  const int LRelay = RelayPort(AState);
  if (LRelay == 0) return;
  for (auto _ : AState) {
    const int LFd = ConnectTo(LRelay, true);
    char LPong[4];
    if (LFd < 0 || !WriteAll(LFd, "Pping", 5) || !ReadAll(LFd, LPong, 4)) {
      if (LFd >= 0) close(LFd);
      AState.SkipWithError("a request through the relay failed");
      return;
    }
    close(LFd);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_MappedPortConnectionsPerSecond)->ArgName("peer")->Arg(0)->Arg(1)->Arg(2)->Threads(8)->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace Zarn
