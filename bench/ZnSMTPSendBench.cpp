// Messages per second sent by one SMTP client over one connection to python3-aiosmtpd on
// loopback (a sink that discards what it gets), small messages and 1 MB messages (bytes/s),
// beside python3's smtplib sending the same messages to the same server. The sink and
// smtplib runs are started by the benchmark; without python3-aiosmtpd it reports an error.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnSMTP.h>

namespace {

using namespace Zarn;

// Compares two SMTP clients against one Python sink process. TSink writes both scripts to a
// temporary directory and starts the sink, which binds port 0 and prints the port the system
// chose; that line, read through a pipe, also signals that it is listening. The first benchmark to
// call Sink() starts the process, and both then share it until exit. A Port of 0 means that it did
// not start, and the benchmarks check this first.
const char* const CSink = R"PY(
import asyncio, sys
from aiosmtpd.smtp import SMTP
class Sink:
    async def handle_DATA(self, server, session, envelope):
        return '250 OK'
async def main():
    loop = asyncio.get_running_loop()
    s = await loop.create_server(lambda: SMTP(Sink(), data_size_limit=None), '127.0.0.1', 0)
    print(s.sockets[0].getsockname()[1], flush=True)
    await asyncio.Event().wait()
asyncio.run(main())
)PY";

// Connecting and EHLO come before the clock starts, matching the C++ side, where Connect precedes
// the loop.
const char* const CSmtplib = R"PY(
import smtplib, sys, time
port, count, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
line = 'x' * 76 + '\r\n'
body = line * max(1, size // len(line))
msg = 'From: a@bench.test\r\nTo: b@bench.test\r\nSubject: bench\r\n\r\n' + body
s = smtplib.SMTP('127.0.0.1', port)
s.ehlo('bench.test')
t = time.perf_counter()
for i in range(count):
    s.sendmail('a@bench.test', ['b@bench.test'], msg)
print(time.perf_counter() - t)
s.quit()
)PY";

struct TSink {
  pid_t Pid = -1;
  int Port = 0;
  std::string Dir;
  TSink() {
    char LTemplate[] = "/tmp/zn-smtp-bench-XXXXXX";
    if (mkdtemp(LTemplate) == nullptr) return;
    Dir = LTemplate;
    // The temporary stream is destroyed at the end of the statement, so the script is flushed and
    // closed before python3 opens it.
    std::ofstream(Dir + "/sink.py") << CSink;
    std::ofstream(Dir + "/client.py") << CSmtplib;
    int LPipe[2];
    if (pipe(LPipe) != 0) return;
    Pid = fork();
    if (Pid == 0) {
      dup2(LPipe[1], 1);
      close(LPipe[0]);
      execl("/usr/bin/python3", "python3", (Dir + "/sink.py").c_str(), static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the static destructors and stdio flushing that
      // belong to the parent.
      _exit(127);
    }
    // The parent must drop its copy of the write end; otherwise fscanf would never see end of file
    // if the child died without printing a port.
    close(LPipe[1]);
    FILE* LIn = fdopen(LPipe[0], "r");
    if (LIn == nullptr || fscanf(LIn, "%d", &Port) != 1) Port = 0;
    if (LIn != nullptr) fclose(LIn);
  }
  ~TSink() {
    // The guard matters: kill with a Pid of -1 would signal every process this user may signal.
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (!Dir.empty()) std::system(("rm -rf " + Dir).c_str());
  }
};

TSink& Sink() {
  static TSink LSink;
  return LSink;
}

// Builds the same body as the Python script, in whole 78-byte lines and at least one. A size of
// 1000 gives 12 lines, 936 bytes.
std::string BodyOf(int64_t ASize) {
  const std::string LLine = std::string(76, 'x') + "\r\n";
  std::string LBody;
  for (int64_t I = 0; I < std::max<int64_t>(1, ASize / static_cast<int64_t>(LLine.size())); ++I) LBody += LLine;
  return LBody;
}

void BM_ZarnSend(benchmark::State& AState) {
  if (Sink().Port == 0) {
    AState.SkipWithError("python3-aiosmtpd did not start");
    return;
  }
  TZnSMTP LSMTP;
  LSMTP.SetHost("127.0.0.1");
  LSMTP.SetPort(Sink().Port);
  LSMTP.SetHeloName("bench.test");
  LSMTP.SetReadTimeout(30000);
  TZnMessage LMsg;
  LMsg.From()->SetText("a@bench.test");
  LMsg.Recipients().SetEMailAddresses("b@bench.test");
  LMsg.SetSubject("bench");
  LMsg.Body().SetText(BodyOf(AState.range(0)));
  LSMTP.Connect();
  for (auto _ : AState) LSMTP.Send(&LMsg);
  LSMTP.Disconnect();
  AState.SetItemsProcessed(AState.iterations());
  AState.SetBytesProcessed(AState.iterations() * AState.range(0));
}

void BM_SmtplibSend(benchmark::State& AState) {
  if (Sink().Port == 0) {
    AState.SkipWithError("python3-aiosmtpd did not start");
    return;
  }
  // Large messages get fewer sends per run, to keep a run short.
  const int LCount = AState.range(0) > 100000 ? 20 : 500;
  for (auto _ : AState) {
    const std::string LCmd = "/usr/bin/python3 " + Sink().Dir + "/client.py " + std::to_string(Sink().Port) + " " +
                             std::to_string(LCount) + " " + std::to_string(AState.range(0));
    FILE* LOut = popen(LCmd.c_str(), "r");
    double LSeconds = 0;
    if (LOut == nullptr || fscanf(LOut, "%lf", &LSeconds) != 1) {
      if (LOut) pclose(LOut);
      AState.SkipWithError("smtplib run failed");
      return;
    }
    pclose(LOut);
    // One iteration stands for one message, as in BM_ZarnSend: 500 messages in 0.25 s are reported
    // as 500 microseconds.
    AState.SetIterationTime(LSeconds / LCount);
  }
  AState.SetItemsProcessed(AState.iterations());
  AState.SetBytesProcessed(AState.iterations() * AState.range(0));
}

}  // namespace

BENCHMARK(BM_ZarnSend)->Arg(1000)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmtplibSend)->Arg(1000)->Arg(1 << 20)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
