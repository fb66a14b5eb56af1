// SOCKS 5 CONNECT through our server and through dante-server (when installed), both on
// loopback with rules that allow every CONNECT from 127.0.0.0/8 without a login:
//   - Throughput: one 1 GiB transfer each way at once through one relayed connection
//     (bytes/s counts both directions).
//   - Connections: 8 clients in parallel, each iteration a connect, the SOCKS 5 request, one
//     short request and answer with the target, and the close (items/s).
// Argument 0 is our server, 1 dante. The target is a plain POSIX server in this process.

#include <benchmark/benchmark.h>

#include "ZnBenchSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnSocksServer.h>

namespace Zarn {
namespace {

constexpr int64_t BulkBytes = int64_t(1) << 30;
constexpr const char* Danted = "/usr/sbin/danted";

using ZnBench::ReadAll;
using ZnBench::WriteAll;
using ZnBench::Listener;
using ZnBench::ConnectTo;
using ZnBench::Drain;

void SendBulk(int AFd) { ZnBench::SendBulk(AFd, BulkBytes); }

// One of the two proxies, running for the whole program.
struct TProxies {
  ZnBench::TBulkPingTarget Target{BulkBytes};
  std::unique_ptr<TZnSocksServer> Ours;
  int OurPort = 0;
  pid_t DantePid = -1;
  int DantePort = 0;
  std::filesystem::path DanteDir;

  TProxies() {
    Ours = std::make_unique<TZnSocksServer>();
    TZnSocketHandle* LBinding = Ours->Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    Ours->SetListenQueue(256);
    Ours->OnBeforeConnect = [](TZnSocksServerContext*, const std::string&, std::string&, int32_t&, bool&) {};
    Ours->SetActive(true);
    OurPort = LBinding->Port();
    StartDante();
  }
  ~TProxies() {
    Ours.reset();
    if (DantePid > 0) {
      kill(DantePid, SIGTERM);
      waitpid(DantePid, nullptr, 0);
    }
    if (!DanteDir.empty()) std::filesystem::remove_all(DanteDir);
  }

  void StartDante() {
    if (!std::filesystem::exists(Danted)) return;
    int LPort = 0;
    close(Listener(LPort));  // a free port, released for dante
    DanteDir = std::filesystem::temp_directory_path() / ("zn-bench-danted-" + std::to_string(getpid()));
    std::filesystem::create_directories(DanteDir);
    const std::string LConfig = (DanteDir / "danted.conf").string();
    std::ofstream(LConfig) << "logoutput: /dev/null\n"
                           << "internal: 127.0.0.1 port = " << LPort << "\n"
                           << "external: 127.0.0.1\n"
                           << "socksmethod: none\nclientmethod: none\n"
                           << "user.privileged: root\nuser.unprivileged: nobody\n"
                           << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
    const std::string LPidFile = (DanteDir / "danted.pid").string();
    DantePid = fork();
    if (DantePid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execl(Danted, Danted, "-f", LConfig.c_str(), "-p", LPidFile.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int I = 0; I < 250; ++I) {
      const int LFd = ConnectTo(LPort);
      if (LFd >= 0) {
        close(LFd);
        DantePort = LPort;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TProxies& Proxies() {
  static TProxies LProxies;
  return LProxies;
}

// A connection through the proxy on AProxyPort to the target; -1 when refused.
int ConnectThrough(int AProxyPort, int ATargetPort) {
  const int LFd = ConnectTo(AProxyPort);
  if (LFd < 0) return -1;
  const int LOn = 1;
  setsockopt(LFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
  const char LRequest[] = {5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, char(ATargetPort >> 8), char(ATargetPort & 0xFF)};
  char LReply[12];
  if (!WriteAll(LFd, LRequest, sizeof LRequest) || !ReadAll(LFd, LReply, sizeof LReply) || LReply[3] != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

int ProxyPort(benchmark::State& AState) {
  TProxies& LProxies = Proxies();
  if (AState.range(0) == 0) return LProxies.OurPort;
  if (LProxies.DantePort == 0) AState.SkipWithError("dante-server is not installed or did not start");
  return LProxies.DantePort;
}

void BM_SocksConnectThroughput(benchmark::State& AState) {
  const int LProxy = ProxyPort(AState);
  if (LProxy == 0) return;
  for (auto _ : AState) {
    const int LFd = ConnectThrough(LProxy, Proxies().Target.Port());
    if (LFd < 0) {
      AState.SkipWithError("the proxy refused the CONNECT");
      return;
    }
    WriteAll(LFd, "B", 1);
    std::thread LSender([LFd] { SendBulk(LFd); });
    const int64_t LReceived = Drain(LFd);
    LSender.join();
    close(LFd);
    if (LReceived != BulkBytes) {
      AState.SkipWithError("the transfer was cut short");
      return;
    }
  }
  AState.SetBytesProcessed(AState.iterations() * 2 * BulkBytes);
}
BENCHMARK(BM_SocksConnectThroughput)->ArgName("dante")->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_SocksConnectionsPerSecond(benchmark::State& AState) {
  const int LProxy = ProxyPort(AState);
  if (LProxy == 0) return;
  for (auto _ : AState) {
    const int LFd = ConnectThrough(LProxy, Proxies().Target.Port());
    char LPong[4];
    if (LFd < 0 || !WriteAll(LFd, "Pping", 5) || !ReadAll(LFd, LPong, 4)) {
      if (LFd >= 0) close(LFd);
      AState.SkipWithError("a request through the proxy failed");
      return;
    }
    close(LFd);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_SocksConnectionsPerSecond)->ArgName("dante")->Arg(0)->Arg(1)->Threads(8)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace Zarn
