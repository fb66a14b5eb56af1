// The IMAP4 server's FETCH output, in lines/s, read by one raw-socket client: FETCH 1:*
// (FLAGS) and UID FETCH 1:* (UID RFC822.SIZE) on a 100,000-message sample store; beside
// them the same client against a private Dovecot (dovecot-imapd) serving a 100,000-message
// maildir (needs root, as Dovecot switches to its own users; without it those benchmarks
// report an error and measure nothing).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include "../tests/Protocols/Mail/ZnIMAP4SampleStore.h"
#include "ZnBenchDovecot.h"
#include "ZnBenchSockets.h"

namespace {

constexpr int kMessages = 100000;

/// Our server on 127.0.0.1 over the sample store, alice's INBOX filled; started once.
class TBenchServer {
public:
  static TBenchServer& Instance() {
    static TBenchServer LInstance;
    return LInstance;
  }
  int Port() const { return FServer.Bindings()->Items(0)->Port(); }

private:
  TBenchServer() : FStore(std::filesystem::temp_directory_path().string()) {
    FStore.Fill("alice", kMessages - 3);
    Zarn::TZnSocketHandle* LBinding = FServer.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    FServer.SetDefaultPassword("bench");
    FStore.Serve(FServer);
    FServer.SetActive(true);
  }

  ZnTest::TIMAP4SampleStore FStore;
  Zarn::TZnIMAP4Server FServer;
};

/// kMessages small messages in the inbox.
void FillMaildir(const std::string& AHome) {
  for (int I = 1; I <= kMessages; ++I) {
    std::ofstream(AHome + "/Maildir/cur/" + std::to_string(1000000 + I) + ".M" + std::to_string(I) + "P1.bench:2,",
                  std::ios::binary)
        << "Subject: m" << I << "\r\n\r\nbody\r\n";
  }
}

/// Dovecot serving user alice (password bench); started once, stopped at exit.
ZnBench::TDovecot& BenchDovecot() {
  static ZnBench::TDovecot LInstance(
      {.Name = "zn-imap4-server-bench", .User = "alice", .Password = "bench", .FillMaildir = FillMaildir});
  return LInstance;
}

/// One client on a raw socket: reads whole lines from a buffer of its own.
class TLineClient {
public:
  explicit TLineClient(int APort) : FFd(ZnBench::ConnectTo(APort, true)) {}
  ~TLineClient() {
    if (FFd >= 0) close(FFd);
  }
  bool Ok() const { return FFd >= 0; }
  bool Send(const std::string& ALine) { return ZnBench::WriteAll(FFd, (ALine + "\r\n").data(), ALine.size() + 2); }
  /// The lines up to and including the one starting with ATag + " "; their count, -1 when
  /// the connection failed or the completion is not OK.
  int64_t ReadUntil(const std::string& ATag) {
    int64_t LLines = 0;
    const std::string LPrefix = ATag + " ";
    for (;;) {
      const size_t LEnd = FBuffer.find("\r\n", FPos);
      if (LEnd == std::string::npos) {
        FBuffer.erase(0, FPos);
        FPos = 0;
        char LChunk[65536];
        const ssize_t LRead = recv(FFd, LChunk, sizeof LChunk, 0);
        if (LRead <= 0) return -1;
        FBuffer.append(LChunk, static_cast<size_t>(LRead));
        continue;
      }
      ++LLines;
      const bool LDone = FBuffer.compare(FPos, LPrefix.size(), LPrefix) == 0;
      const bool LOk = LDone && FBuffer.compare(FPos + LPrefix.size(), 2, "OK") == 0;
      FPos = LEnd + 2;
      if (LDone) return LOk ? LLines : -1;
    }
  }

private:
  int FFd;
  std::string FBuffer;
  size_t FPos = 0;
};

void RunFetch(benchmark::State& AState, int APort, const std::string& ACommand) {
  TLineClient C(APort);
  if (!C.Ok() || !C.Send("a LOGIN alice bench") || C.ReadUntil("a") < 0 || !C.Send("s SELECT INBOX") ||
      C.ReadUntil("s") < 0) {
    AState.SkipWithError("login or SELECT failed");
    return;
  }
  int64_t LLines = 0;
  for (auto _ : AState) {
    if (!C.Send("f " + ACommand)) break;
    const int64_t LCount = C.ReadUntil("f");
    if (LCount < 0) {
      AState.SkipWithError("FETCH failed");
      break;
    }
    LLines += LCount;
  }
  AState.SetItemsProcessed(LLines);
}

void BM_ZarnFetchFlags(benchmark::State& AState) { RunFetch(AState, TBenchServer::Instance().Port(), "FETCH 1:* (FLAGS)"); }
BENCHMARK(BM_ZarnFetchFlags)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZarnUIDFetchSize(benchmark::State& AState) {
  RunFetch(AState, TBenchServer::Instance().Port(), "UID FETCH 1:* (UID RFC822.SIZE)");
}
BENCHMARK(BM_ZarnUIDFetchSize)->UseRealTime()->Unit(benchmark::kMillisecond);

void DovecotFetch(benchmark::State& AState, const std::string& ACommand) {
  ZnBench::TDovecot& LServer = BenchDovecot();
  if (!LServer.Up()) {
    AState.SkipWithError(LServer.Error().c_str());
    return;
  }
  RunFetch(AState, LServer.Port(), ACommand);
}

void BM_DovecotFetchFlags(benchmark::State& AState) { DovecotFetch(AState, "FETCH 1:* (FLAGS)"); }
BENCHMARK(BM_DovecotFetchFlags)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_DovecotUIDFetchSize(benchmark::State& AState) { DovecotFetch(AState, "UID FETCH 1:* (UID RFC822.SIZE)"); }
BENCHMARK(BM_DovecotUIDFetchSize)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
