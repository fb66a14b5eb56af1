// Fibers against threads: nanoseconds per switch of two fibers that yield to each other,
// beside a condition-variable ping-pong between two threads; round trips per second of an
// echo command server with 16, 128 and 1000 loopback connections, their 99th percentile
// latency (counter P99us), the server's processor time per round trip (ServerCPUns) and the
// memory each idle connection takes (counter BytesPerConnection), on the default thread scheduler, on the fiber scheduler (one threaded
// weaver) and, where Asio is installed (libasio-dev), on a single-threaded Asio async server
// speaking the same lines.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

#include "ZnBenchSockets.h"

#if __has_include(<asio.hpp>)
#include <asio.hpp>
#define ZN_BENCH_ASIO 1
#endif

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

enum TSchedulerKind : int64_t { skThread = 0, skFiber = 1, skAsio = 2 };

#ifdef ZN_BENCH_ASIO
/// The peer: one io_context on one thread, a session per connection reading lines and
/// answering "ECHO x" with "200 x", as the command server does.
class TAsioEchoServer {
public:
  TAsioEchoServer() : FAcceptor(FContext, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    FAcceptor.listen(1024);
    Accept();
    FThread = std::thread([this] { FContext.run(); });
  }
  ~TAsioEchoServer() {
    FContext.stop();
    FThread.join();
  }
  int Port() const { return FAcceptor.local_endpoint().port(); }

private:
  struct TSession : std::enable_shared_from_this<TSession> {
    explicit TSession(asio::ip::tcp::socket ASocket) : FSocket(std::move(ASocket)) {}
    void Start() {
      FSocket.set_option(asio::ip::tcp::no_delay(true));
      FOut = "200 Welcome\r\n";
      Write();
    }
    void Read() {
      asio::async_read_until(FSocket, asio::dynamic_buffer(FIn), '\n',
                             [Self = shared_from_this()](std::error_code AError, size_t ALength) {
                               if (AError) return;
                               std::string_view LLine(Self->FIn.data(), ALength);
                               while (!LLine.empty() && (LLine.back() == '\n' || LLine.back() == '\r'))
                                 LLine.remove_suffix(1);
                               const size_t LSpace = LLine.find(' ');
                               Self->FOut = "200 ";
                               if (LSpace != std::string_view::npos) Self->FOut += LLine.substr(LSpace + 1);
                               Self->FOut += "\r\n";
                               Self->FIn.erase(0, ALength);
                               Self->Write();
                             });
    }
    void Write() {
      asio::async_write(FSocket, asio::buffer(FOut), [Self = shared_from_this()](std::error_code AError, size_t) {
        if (!AError) Self->Read();
      });
    }
    asio::ip::tcp::socket FSocket;
    std::string FIn, FOut;
  };

  void Accept() {
    FAcceptor.async_accept([this](std::error_code AError, asio::ip::tcp::socket ASocket) {
      if (!AError) std::make_shared<TSession>(std::move(ASocket))->Start();
      Accept();
    });
  }

  asio::io_context FContext{1};
  asio::ip::tcp::acceptor FAcceptor;
  std::thread FThread;
};

std::unique_ptr<TAsioEchoServer> GAsio;
#endif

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

// User-mode processor time of the process (RUSAGE_SELF) or of the calling thread.
double UserSeconds(int AWho) {
  rusage LUsage{};
  getrusage(AWho, &LUsage);
  return double(LUsage.ru_utime.tv_sec) + double(LUsage.ru_utime.tv_usec) * 1e-6;
}

double CpuSeconds(clockid_t AClock) {
  timespec LTime{};
  clock_gettime(AClock, &LTime);
  return double(LTime.tv_sec) + double(LTime.tv_nsec) * 1e-9;
}

// One request is outstanding per connection, so what a receive brings is part of one line.
bool ReadLine(int AFd) {
  char LBuffer[256];
  for (;;) {
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) return false;
    if (LBuffer[N - 1] == '\n') return true;
  }
}

int StartZarnServer(const benchmark::State& AState) {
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
  return GServer->Bindings()->Items(0)->Port();
}

void StartServer(const benchmark::State& AState) {
  int LPort = 0;
#ifdef ZN_BENCH_ASIO
  if (AState.range(0) == skAsio) {
    GAsio = std::make_unique<TAsioEchoServer>();
    LPort = GAsio->Port();
  }
#endif
  if (AState.range(0) != skAsio) LPort = StartZarnServer(AState);
  const long LStarted = ResidentBytes();
  const int LCount = static_cast<int>(AState.range(1));
  for (int I = 0; LPort != 0 && I < LCount; ++I) {
    const int LFd = ZnBench::ConnectTo(LPort, true);
    if (LFd >= 0) GClients.push_back(LFd);
  }
  for (int LFd : GClients) ReadLine(LFd);  // the greeting: every connection runs now
  GBytesPerConnection = GClients.empty() ? 0 : double(ResidentBytes() - LStarted) / double(GClients.size());
}

void StopServer(const benchmark::State&) {
  for (int LFd : GClients) close(LFd);
  GClients.clear();
  GServer.reset();
  GFiberScheduler.reset();
  GWeaver.reset();
#ifdef ZN_BENCH_ASIO
  GAsio.reset();
#endif
}

// Each pass sends one request on every connection, then reads every reply; a reply's latency
// runs from its request's send to its arrival.
void EchoLines(benchmark::State& AState) {
  if (GClients.empty()) {
    AState.SkipWithError("no server (Asio not installed)");
    return;
  }
  using TClock = std::chrono::steady_clock;
  static const std::string LLine = "ECHO ping\r\n";
  std::vector<TClock::time_point> LSent(GClients.size());
  std::vector<float> LLatencies;
  // The server's processor time is the process's less this (the client's) thread's: a
  // figure that other load on the machine hardly moves.
  const double LProcessStart = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double LClientStart = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double LProcessUserStart = UserSeconds(RUSAGE_SELF);
  const double LClientUserStart = UserSeconds(RUSAGE_THREAD);
  for (auto _ : AState) {
    for (size_t I = 0; I < GClients.size(); ++I) {
      LSent[I] = TClock::now();
      ZnBench::WriteAll(GClients[I], LLine.data(), LLine.size());
    }
    for (size_t I = 0; I < GClients.size(); ++I) {
      if (!ReadLine(GClients[I])) {
        AState.SkipWithError("a connection ended");
        return;
      }
      LLatencies.push_back(std::chrono::duration<float, std::micro>(TClock::now() - LSent[I]).count());
    }
  }
  const double LServerSeconds = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - LProcessStart) -
                                (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - LClientStart);
  // Its user-mode part is the server's own code, apart from the system calls and the wake-ups
  // that the kernel's placement of the threads makes cheaper or dearer from run to run.
  const double LServerUserSeconds =
      (UserSeconds(RUSAGE_SELF) - LProcessUserStart) - (UserSeconds(RUSAGE_THREAD) - LClientUserStart);
  const int64_t LRoundTrips = AState.iterations() * static_cast<int64_t>(GClients.size());
  AState.SetItemsProcessed(LRoundTrips);
  AState.counters["BytesPerConnection"] = GBytesPerConnection;
  AState.counters["ServerCPUns"] = LRoundTrips > 0 ? LServerSeconds * 1e9 / double(LRoundTrips) : 0;
  AState.counters["ServerUserns"] = LRoundTrips > 0 ? LServerUserSeconds * 1e9 / double(LRoundTrips) : 0;
  if (!LLatencies.empty()) {
    const size_t LAt = LLatencies.size() * 99 / 100;
    std::nth_element(LLatencies.begin(), LLatencies.begin() + static_cast<ptrdiff_t>(LAt), LLatencies.end());
    AState.counters["P99us"] = LLatencies[LAt];
  }
}

BENCHMARK(EchoLines)
    ->ArgNames({"server", "connections"})
    ->ArgsProduct({{skThread, skFiber, skAsio}, {16, 128, 1000}})
    ->Setup(StartServer)
    ->Teardown(StopServer)
    ->UseRealTime();

}  // namespace
}  // namespace Zarn
