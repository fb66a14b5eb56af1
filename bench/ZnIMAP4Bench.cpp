// Message retrieval of the IMAP4 client from a private Dovecot (dovecot-imapd) on loopback:
// UIDRetrievePeek of one 50 MB message (MB/s) and RetrieveAllHeaders of 10,000 small
// messages (messages/s), each with the 10 ms wait for stray input and with none; beside
// them python3's imaplib fetching the same (its time measured inside the script, so that
// the interpreter's start does not count). Needs root (Dovecot switches to its own users);
// without Dovecot the benchmarks report an error and measure nothing.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>

#include "ZnBenchDovecot.h"

namespace {

constexpr int kSmallMessages = 10000;
constexpr size_t kBigSize = 50u * 1024 * 1024;

/// The inbox holds the small messages, the folder "Big" the large one.
void FillMaildir(const std::string& AHome) {
  for (const char* D : {"/Maildir/.Big", "/Maildir/.Big/new", "/Maildir/.Big/cur", "/Maildir/.Big/tmp"}) {
    mkdir((AHome + D).c_str(), 0700);
  }
  for (int I = 1; I <= kSmallMessages; ++I) {
    std::ofstream(AHome + "/Maildir/cur/" + std::to_string(1000000 + I) + ".M" + std::to_string(I) + "P1.bench:2,",
                  std::ios::binary)
        << "From: sender" << I % 97 << "@example.com\r\nTo: bench@example.com\r\nSubject: small message " << I
        << "\r\nMessage-ID: <" << I << "@bench.example>\r\nDate: Fri, 20 Oct 2006 13:45:00 +0000\r\n\r\nhello "
        << I << "\r\n";
  }
  std::ofstream LBig(AHome + "/Maildir/.Big/cur/1000000.M1P1.bench:2,", std::ios::binary);
  LBig << "From: a@example.com\r\nSubject: big\r\n\r\n";
  const std::string LLine = std::string(76, 'x') + "\r\n";
  for (size_t LSize = 0; LSize < kBigSize; LSize += LLine.size()) LBig << LLine;
}

/// Dovecot serving user bench (password bench); started once, stopped at exit.
ZnBench::TDovecot& BenchDovecot() {
  static ZnBench::TDovecot LInstance(
      {.Name = "zn-imap4-bench", .User = "bench", .Password = "bench", .PlainMechanism = true, .FillMaildir = FillMaildir});
  return LInstance;
}

std::unique_ptr<Zarn::TZnIMAP4> Connected(benchmark::State& AState, const std::string& AFolder) {
  ZnBench::TDovecot& LServer = BenchDovecot();
  if (!LServer.Up()) {
    AState.SkipWithError(LServer.Error().c_str());
    return nullptr;
  }
  auto LClient = std::make_unique<Zarn::TZnIMAP4>();
  LClient->SetHost("127.0.0.1");
  LClient->SetPort(LServer.Port());
  LClient->SetUsername("bench");
  LClient->SetPassword("bench");
  LClient->SetReadTimeout(60000);
  LClient->SetMilliSecsToWaitToClearBuffer(static_cast<int32_t>(AState.range(0)));
  if (!LClient->Connect(true) || !LClient->SelectMailBox(AFolder)) {
    AState.SkipWithError("login or SELECT failed");
    return nullptr;
  }
  return LClient;
}

void BM_UIDRetrievePeek50MB(benchmark::State& AState) {
  auto LClient = Connected(AState, "Big");
  if (!LClient) return;
  std::string LUID;
  LClient->GetUID(1, LUID);
  int64_t LBytes = 0;
  for (auto _ : AState) {
    Zarn::TZnMessage LMsg;
    if (!LClient->UIDRetrievePeek(LUID, &LMsg)) {
      AState.SkipWithError("UIDRetrievePeek failed");
      break;
    }
    LBytes += static_cast<int64_t>(kBigSize);
  }
  AState.SetBytesProcessed(LBytes);
  LClient->Disconnect();
}
BENCHMARK(BM_UIDRetrievePeek50MB)->ArgName("drain_ms")->Arg(10)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RetrieveAllHeaders10k(benchmark::State& AState) {
  auto LClient = Connected(AState, "INBOX");
  if (!LClient) return;
  for (auto _ : AState) {
    Zarn::TZnMessageCollection LList;
    if (!LClient->RetrieveAllHeaders(&LList)) {
      AState.SkipWithError("RetrieveAllHeaders failed");
      break;
    }
  }
  AState.SetItemsProcessed(AState.iterations() * kSmallMessages);
  LClient->Disconnect();
}
BENCHMARK(BM_RetrieveAllHeaders10k)->ArgName("drain_ms")->Arg(10)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

/// Runs python3's imaplib doing AMode ("peek": UID FETCH BODY.PEEK[] of the big message,
/// parsed with the email package; "headers": FETCH RFC822.HEADER of each small message, one
/// command each, parsed) and returns the seconds it measured; < 0 on failure.
double PythonSeconds(const std::string& AMode, int APort) {
  const std::string LScript =
      "import imaplib, sys, time, email, email.parser, email.policy\n"
      "mode, port = sys.argv[1], int(sys.argv[2])\n"
      "c = imaplib.IMAP4('127.0.0.1', port)\n"
      "c.login('bench', 'bench')\n"
      "if mode == 'peek':\n"
      "    c.select('Big')\n"
      "    uid = c.fetch('1', '(UID)')[1][0].split()[2].rstrip(b')')\n"
      "    t = time.perf_counter()\n"
      "    typ, data = c.uid('FETCH', uid, '(BODY.PEEK[])')\n"
      "    email.message_from_bytes(data[0][1])\n"
      "else:\n"
      "    typ, count = c.select('INBOX')\n"
      "    t = time.perf_counter()\n"
      "    p = email.parser.BytesHeaderParser()\n"
      "    for i in range(1, int(count[0]) + 1):\n"
      "        typ, data = c.fetch(str(i), '(RFC822.HEADER)')\n"
      "        p.parsebytes(data[0][1])\n"
      "print(time.perf_counter() - t)\n"
      "c.logout()\n";
  const std::string LPath = "/tmp/zn-imap4-bench-" + std::to_string(getpid()) + ".py";
  std::ofstream(LPath) << LScript;
  FILE* LPipe = popen(("/usr/bin/python3 " + LPath + " " + AMode + " " + std::to_string(APort)).c_str(), "r");
  double LSeconds = -1;
  if (LPipe) {
    if (std::fscanf(LPipe, "%lf", &LSeconds) != 1) LSeconds = -1;
    pclose(LPipe);
  }
  std::remove(LPath.c_str());
  return LSeconds;
}

void PythonBench(benchmark::State& AState, const std::string& AMode) {
  ZnBench::TDovecot& LServer = BenchDovecot();
  if (!LServer.Up()) {
    AState.SkipWithError(LServer.Error().c_str());
    return;
  }
  for (auto _ : AState) {
    const double LSeconds = PythonSeconds(AMode, LServer.Port());
    if (LSeconds < 0) {
      AState.SkipWithError("python3 imaplib failed");
      break;
    }
    AState.SetIterationTime(LSeconds);
  }
  if (AMode == "peek") {
    AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(kBigSize));
  } else {
    AState.SetItemsProcessed(AState.iterations() * kSmallMessages);
  }
}

void BM_ImaplibUIDFetchPeek50MB(benchmark::State& AState) { PythonBench(AState, "peek"); }
BENCHMARK(BM_ImaplibUIDFetchPeek50MB)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ImaplibFetchAllHeaders10k(benchmark::State& AState) { PythonBench(AState, "headers"); }
BENCHMARK(BM_ImaplibFetchAllHeaders10k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
