// XOVER of 1,000,000 overview lines from a local scripted news server into the client's
// event form (each line split into its fields, the date read), in lines/s; beside it
// python3's nntplib over() parsing the same stream (its time measured inside the script,
// so that the interpreter's start does not count).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <thread>

#include <Zarn/Protocols/Mail/ZnNNTP.h>

#include "ZnBenchSockets.h"

namespace {

// Measures overview parsing against a server thread inside the same process. The server builds its
// complete XOVER reply once, as one string, and sends it to whichever client asks, so both
// benchmarks parse the same bytes. Both reach it through Server(), which starts it on first use
// and stops it at program exit. It handles one connection at a time, so a client has to leave
// before the next is greeted.
constexpr int kLines = 1000000;

/// Serves one connection after another: greeting, MODE READER, CAPABILITIES, LIST
/// EXTENSIONS, LIST OVERVIEW.FMT, GROUP and XOVER/OVER with the same kLines lines.
class TOverviewServer {
public:
  TOverviewServer() {
    FOverview.reserve(size_t(kLines) * 100);
    FOverview = "224 overview follows\r\n";
    for (int I = 1; I <= kLines; ++I) {
      // The fields follow the order announced by LIST OVERVIEW.FMT, with the article number in
      // front. Article 1000 gets subject number 1000 % 977 = 23, a byte count of 1000 + 1000 =
      // 2000 and a line count of 10 + 10 = 20.
      FOverview += std::to_string(I) + "\tRe: benchmark subject " + std::to_string(I % 977) +
                   "\tposter@example.com\tFri, 20 Oct 2006 13:45:00 +0000\t<" + std::to_string(I) +
                   "@bench.example>\t<1@bench.example>\t" + std::to_string(1000 + I % 5000) + "\t" +
                   std::to_string(10 + I % 90) + "\r\n";
    }
    // A lone dot ends a multi-line NNTP reply; without it the client would go on waiting for more
    // lines.
    FOverview += ".\r\n";
    // The listener fills in FPort. The reply text, socket and port must all be ready before the
    // thread starts, because Run uses them at once.
    FListener = ZnBench::Listener(FPort);
    FThread = std::thread([this] { Run(); });
  }
  ~TOverviewServer() {
    // The flag is set before the connection is made: accept blocks, and the dummy connection wakes
    // it so that Run sees the flag and leaves. The listener is closed only after the join, when
    // the thread no longer uses it.
    FStop = true;
    const int LFd = ZnBench::ConnectTo(FPort);
    if (LFd >= 0) close(LFd);
    FThread.join();
    close(FListener);
  }
  int Port() const { return FPort; }

private:
  void Send(int AFd, const std::string& AText) { ZnBench::WriteAll(AFd, AText.data(), AText.size()); }
  void Run() {
    while (!FStop) {
      const int LFd = accept(FListener, nullptr, nullptr);
      if (LFd < 0) continue;
      if (!FStop) Serve(LFd);
      close(LFd);
    }
  }
  void Serve(int AFd) {
    Send(AFd, "200 bench news ready\r\n");
    std::string LBuffer;
    char LChunk[4096];
    for (;;) {
      // One recv may bring half a command or several, so complete lines are taken from the buffer
      // first and more is read only when none is left.
      const size_t LEnd = LBuffer.find("\r\n");
      if (LEnd == std::string::npos) {
        const ssize_t N = recv(AFd, LChunk, sizeof LChunk, 0);
        if (N <= 0) return;
        LBuffer.append(LChunk, size_t(N));
        continue;
      }
      std::string LLine = LBuffer.substr(0, LEnd);
      LBuffer.erase(0, LEnd + 2);
      // Upper-casing lets the comparisons below accept commands in any letter case.
      for (char& C : LLine) C = char(toupper(static_cast<unsigned char>(C)));
      if (LLine == "MODE READER") {
        Send(AFd, "200 reader\r\n");
      } else if (LLine == "CAPABILITIES") {
        Send(AFd, "101 capabilities\r\nVERSION 2\r\nREADER\r\nOVER\r\n.\r\n");
      } else if (LLine == "LIST OVERVIEW.FMT") {
        Send(AFd, "215 format\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n:bytes\r\n:lines\r\n.\r\n");
      } else if (LLine.rfind("GROUP ", 0) == 0) {
        // Any group name is accepted; the numbers are article count, first and last.
        Send(AFd, "211 " + std::to_string(kLines) + " 1 " + std::to_string(kLines) + " bench\r\n");
      } else if (LLine.rfind("XOVER", 0) == 0 || LLine.rfind("OVER", 0) == 0) {
        // The requested range is not looked at; the reply holds all kLines lines.
        Send(AFd, FOverview);
      } else if (LLine == "QUIT") {
        Send(AFd, "205 bye\r\n");
        return;
      } else {
        Send(AFd, "500 what?\r\n");
      }
    }
  }

  std::string FOverview;
  int FListener = -1;
  int FPort = 0;
  volatile bool FStop = false;
  std::thread FThread;
};

TOverviewServer& Server() {
  static TOverviewServer LServer;
  return LServer;
}

void BM_XOVEREvents(benchmark::State& AState) {
  using namespace Zarn;
  const int LPort = Server().Port();
  TZnNNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  LClient.SetReadTimeout(60000);
  LClient.Connect();
  LClient.SelectGroup("bench");
  int64_t LSeen = 0;
  int64_t LBytes = 0;
  LClient.OnXOVER = [&](int32_t, const std::string& ASubject, const std::string&, TDateTime, const std::string&,
                        const std::string&, int32_t AByteCount, int32_t, const std::string&, bool&) {
    ++LSeen;
    LBytes += AByteCount + int64_t(ASubject.size());
  };
  for (auto _ : AState) LClient.XOVER("1-" + std::to_string(kLines));
  LClient.Disconnect();
  // The counter runs across all passes, so three passes must give 3,000,000 events.
  if (LSeen != int64_t(kLines) * AState.iterations()) AState.SkipWithError("lines were lost");
  benchmark::DoNotOptimize(LBytes);
  AState.SetItemsProcessed(LSeen);
}
// Wall time is used because the server's sending and the waiting for it happen outside this
// thread's CPU time.
BENCHMARK(BM_XOVEREvents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NntplibOver(benchmark::State& AState) {
  const std::string LCommand =
      "/usr/bin/python3 -W ignore -c \"import nntplib, sys, time\n"
      "n = nntplib.NNTP('127.0.0.1', " + std::to_string(Server().Port()) + ", timeout=60)\n"
      "n.group('bench')\nt = time.perf_counter()\nr, o = n.over((1, " + std::to_string(kLines) + "))\n"
      "d = time.perf_counter() - t\nassert len(o) == " + std::to_string(kLines) + "\nprint(d)\nn.quit()\"";
  for (auto _ : AState) {
    FILE* LPipe = popen(LCommand.c_str(), "r");
    double LSeconds = -1;
    // The script prints its time before it quits, and pclose then waits for its exit status. A
    // failed assert on the line count therefore ends up here as an error too.
    if (LPipe == nullptr || fscanf(LPipe, "%lf", &LSeconds) != 1 || pclose(LPipe) != 0 || LSeconds <= 0) {
      AState.SkipWithError("python3 nntplib did not run");
      break;
    }
    AState.SetIterationTime(LSeconds);
  }
  AState.SetItemsProcessed(int64_t(kLines) * AState.iterations());
}
BENCHMARK(BM_NntplibOver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
