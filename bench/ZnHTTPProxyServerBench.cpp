// CONNECT tunnels through our HTTP proxy beside a direct loopback connection and beside
// tinyproxy (when installed), all on loopback in the same run:
//   - Round trips: small messages echoed through one open tunnel (items/s).
//   - Bulk: 512 MiB from the target through one tunnel (bytes/s).
// Argument 0 is the direct connection, 1 our proxy, 2 tinyproxy. The target is a plain POSIX
// server in this process; its first byte picks the work ('E' echo, 'B' bulk).

#include <benchmark/benchmark.h>

#include "ZnBenchSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

namespace Zarn {
namespace {

// Serve sends exactly this many bytes for 'B' and BM_TunnelBulk fails on any other total, so both
// ends must use this one constant.
constexpr int64_t BulkBytes = int64_t(1) << 29;
constexpr const char* Tinyproxy = "/usr/bin/tinyproxy";

using ZnBench::ReadAll;
using ZnBench::WriteAll;
int Listener(int& VPort) { return ZnBench::Listener(VPort, 64); }
int ConnectTo(int APort) { return ZnBench::ConnectTo(APort, true); }

// Accepts on one thread and gives each connection a detached thread of its own. Serve is static
// and gets only the descriptor, so those threads never touch the object and may outlive it.
class TTarget {
public:
  TTarget() {
    FListener = Listener(FPort);
    FThread = std::thread([this] {
      for (;;) {
        const int LFd = accept(FListener, nullptr, nullptr);
        if (LFd < 0) return;
        std::thread([LFd] { Serve(LFd); }).detach();
      }
    });
  }
  ~TTarget() {
    // The shutdown makes the blocked accept return an error, which ends the accept loop; without
    // it the join could wait forever.
    shutdown(FListener, SHUT_RDWR);
    close(FListener);
    FThread.join();
  }
  int Port() const { return FPort; }

private:
  static void Serve(int AFd) {
    const int LOn = 1;
    setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
    char LKind = 0;
    std::vector<char> LBuffer(1 << 18, 'z');
    if (ReadAll(AFd, &LKind, 1) && LKind == 'B') {
      for (int64_t LLeft = BulkBytes; LLeft > 0;) {
        // The last piece may be shorter than the buffer. With 256 KiB pieces, 512 MiB goes out in
        // 2048 writes.
        const size_t LCount = size_t(std::min<int64_t>(LLeft, int64_t(LBuffer.size())));
        if (!WriteAll(AFd, LBuffer.data(), LCount)) break;
        LLeft -= int64_t(LCount);
      }
    } else if (LKind == 'E') {
      for (;;) {
        const ssize_t N = recv(AFd, LBuffer.data(), LBuffer.size(), 0);
        if (N <= 0 || !WriteAll(AFd, LBuffer.data(), size_t(N))) break;
      }
    }
    // For 'B' this close is also the end mark: the reader counts bytes until its recv returns 0.
    close(AFd);
  }

  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

// Target is declared first, so its port is known when the constructor body sets up the proxy, and
// it is destroyed only after both proxies have been stopped.
struct TPeers {
  TTarget Target;
  std::unique_ptr<TZnHTTPProxyServer> Ours;
  int OurPort = 0;
  pid_t TinyPid = -1;
  int TinyPort = 0;
  std::filesystem::path TinyDir;

  TPeers() {
    Ours = std::make_unique<TZnHTTPProxyServer>();
    TZnSocketHandle* LBinding = Ours->Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    // The target listens on a port known only at run time, so the proxy must be told to allow
    // CONNECT to it.
    Ours->SetAllowedConnectPorts({Target.Port()});
    Ours->SetActive(true);
    // Port 0 asked the system to choose, so the real number can be read only once the server is
    // active.
    OurPort = LBinding->Port();
    StartTinyproxy();
  }
  ~TPeers() {
    Ours.reset();
    if (TinyPid > 0) {
      // The process is waited for before its directory is removed, so it cannot still be using its
      // files there.
      kill(TinyPid, SIGTERM);
      waitpid(TinyPid, nullptr, 0);
    }
    if (!TinyDir.empty()) std::filesystem::remove_all(TinyDir);
  }

  void StartTinyproxy() {
    if (!std::filesystem::exists(Tinyproxy)) return;
    int LPort = 0;
    // Opened only to learn a free port number, then closed at once so that tinyproxy can bind it.
    close(Listener(LPort));
    TinyDir = std::filesystem::temp_directory_path() / ("zn-bench-tinyproxy-" + std::to_string(getpid()));
    std::filesystem::create_directories(TinyDir);
    const std::string LConfig = (TinyDir / "tinyproxy.conf").string();
    std::ofstream(LConfig) << "Port " << LPort << "\nListen 127.0.0.1\nTimeout 600\nMaxClients 20\n"
                           << "Allow 127.0.0.1\nLogLevel Critical\nPidFile \"" << (TinyDir / "pid").string()
                           << "\"\n";
    TinyPid = fork();
    if (TinyPid == 0) {
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      // With -d tinyproxy stays in the foreground, so TinyPid is the proxy itself and the
      // destructor can signal and reap it.
      execl(Tinyproxy, Tinyproxy, "-d", "-c", LConfig.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to about 5 s (250 tries, 20 ms apart) for the port to answer. TinyPort is set only
    // then; left at 0, it makes Open skip the benchmark.
    for (int I = 0; I < 250; ++I) {
      const int LFd = ConnectTo(LPort);
      if (LFd >= 0) {
        close(LFd);
        TinyPort = LPort;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// Built on first use and shared by all the benchmarks, so the servers start once per run.
TPeers& Peers() {
  static TPeers LPeers;
  return LPeers;
}

// A connection to the target, directly or through a CONNECT tunnel; its first byte AKind
// sent. -1 when it could not be made.
int Open(benchmark::State& AState, char AKind) {
  TPeers& LPeers = Peers();
  const int LTarget = LPeers.Target.Port();
  int LFd = -1;
  if (AState.range(0) == 0) {
    LFd = ConnectTo(LTarget);
  } else {
    const int LProxy = AState.range(0) == 1 ? LPeers.OurPort : LPeers.TinyPort;
    if (LProxy == 0) {
      AState.SkipWithError("tinyproxy is not installed or did not start");
      return -1;
    }
    LFd = ConnectTo(LProxy);
    const std::string LRequest = "CONNECT 127.0.0.1:" + std::to_string(LTarget) + " HTTP/1.1\r\n\r\n";
    // The answer's head, up to its empty line.
    std::string LHead;
    char C = 0;
    if (LFd < 0 || !WriteAll(LFd, LRequest.data(), LRequest.size())) return -1;
    // Read a byte at a time so that nothing after the empty line is swallowed, since that would
    // already belong to the tunnel. The 4096 limit bounds an answer that never ends its head.
    while (LHead.size() < 4096 && (LHead.size() < 4 || LHead.compare(LHead.size() - 4, 4, "\r\n\r\n") != 0)) {
      if (!ReadAll(LFd, &C, 1)) break;
      LHead += C;
    }
    if (LHead.find(" 200 ") == std::string::npos) {
      close(LFd);
      AState.SkipWithError("the proxy refused the CONNECT");
      return -1;
    }
  }
  // Sent only after the CONNECT was answered, so through a proxy this byte is the first one the
  // target sees.
  if (LFd >= 0 && !WriteAll(LFd, &AKind, 1)) {
    close(LFd);
    return -1;
  }
  return LFd;
}

void BM_TunnelRoundTrips(benchmark::State& AState) {
  // Opened outside the timed loop: connecting and the CONNECT exchange are not part of the
  // round-trip figure.
  const int LFd = Open(AState, 'E');
  if (LFd < 0) return;
  char LMessage[64] = "a small message of the round-trip benchmark";
  char LReply[64];
  for (auto _ : AState) {
    // All 64 bytes are sent, the zero padding after the text included, and ReadAll waits for the
    // same 64, so an echo arriving in pieces still counts as one trip.
    if (!WriteAll(LFd, LMessage, sizeof LMessage) || !ReadAll(LFd, LReply, sizeof LReply)) {
      AState.SkipWithError("the echo failed");
      break;
    }
  }
  close(LFd);
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(BM_TunnelRoundTrips)->ArgName("peer")->Arg(0)->Arg(1)->Arg(2)->MinTime(2.0)->UseRealTime();

void BM_TunnelBulk(benchmark::State& AState) {
  std::vector<char> LBuffer(1 << 18);
  for (auto _ : AState) {
    // The target closes the connection after one bulk transfer, so each pass needs a new one, and
    // its set-up falls within the measured time.
    const int LFd = Open(AState, 'B');
    if (LFd < 0) return;
    int64_t LTotal = 0;
    for (;;) {
      const ssize_t N = recv(LFd, LBuffer.data(), LBuffer.size(), 0);
      if (N <= 0) break;
      LTotal += N;
    }
    close(LFd);
    if (LTotal != BulkBytes) {
      AState.SkipWithError("the transfer was cut short");
      return;
    }
  }
  AState.SetBytesProcessed(AState.iterations() * BulkBytes);
}
BENCHMARK(BM_TunnelBulk)->ArgName("peer")->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace
}  // namespace Zarn
