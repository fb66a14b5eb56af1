// Syslog datagrams received and parsed per second, and the loss, at a fixed offered rate: a
// sender in this program sends RFC 3164 lines to loopback for 10 s at OfferedRate per
// second, into our server (a counting OnSyslog, events in the listener thread) and, when
// installed, into rsyslog's imudp writing every message to a file (lines counted after).
// Argument 0 is our server, 1 rsyslog.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <Zarn/Protocols/LineServices/ZnSysLogServer.h>

namespace Zarn {
namespace {

// Measures how many syslog datagrams a receiver takes in while a paced sender offers a fixed load.
// BM_SyslogReceive starts one of two receivers, lets Offer send to its port, waits for the tail to
// arrive, and passes the sent and received counts to Report. Our server counts in a callback,
// while rsyslog runs as a child process whose output file is counted after it has exited. The
// receiver must be listening before Offer starts, since UDP drops what nobody reads and that would
// show up as loss.
constexpr int OfferedRate = 50000;  // datagrams per second
constexpr int Seconds = 10;
constexpr const char* Rsyslogd = "/usr/sbin/rsyslogd";

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed before returning, so the number can go into rsyslog's configuration.
int FreeUdpPort() {
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  close(LFd);
  return ntohs(LAddr.sin_port);
}

// Sends OfferedRate datagrams a second for Seconds, paced in 1 ms steps; the count sent.
int64_t Offer(int APort) {
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(uint16_t(APort));
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  const std::string LLine = "<134>Dec 27 00:00:00 benchhost app[42]: a message of a typical length for a service log";
  const auto LStart = std::chrono::steady_clock::now();
  int64_t LSent = 0;
  const int64_t LTotal = int64_t(OfferedRate) * Seconds;
  // Each pass sends what is due by the clock, not a fixed batch, so an overlong sleep is made up
  // in the next pass: 1 ms after the start 50 datagrams are due, 3 ms after it 150. The cap at
  // LTotal ends the run at exactly 500000.
  while (LSent < LTotal) {
    const auto LElapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
    const int64_t LDue = std::min<int64_t>(LTotal, int64_t(LElapsed * OfferedRate));
    for (; LSent < LDue; ++LSent) send(LFd, LLine.data(), LLine.size(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(LFd);
  return LSent;
}

// The rate divides by the nominal 10 seconds, not by measured time, so the settling waits don't
// lower it. With 500000 sent and 495000 received it reports 49500 per second and a loss of 1
// percent.
void Report(benchmark::State& AState, int64_t ASent, int64_t AReceived) {
  AState.counters["received_per_s"] = double(AReceived) / Seconds;
  AState.counters["loss_pct"] = ASent > 0 ? 100.0 * double(ASent - AReceived) / double(ASent) : 0;
}

void BM_SyslogReceive(benchmark::State& AState) {
  for (auto _ : AState) {
    int64_t LSent = 0;
    int64_t LReceived = 0;
    if (AState.range(0) == 0) {
      // Atomic because the handler runs in the listener thread while this one reads it; declared
      // before LServer so that it outlives the server using it.
      std::atomic<int64_t> LCount{0};
      TZnSyslogServer LServer;
      TZnSocketHandle* LBinding = LServer.Bindings()->Add();
      LBinding->SetIP("127.0.0.1");
      LBinding->SetPort(0);
      LServer.SetThreadedEvent(true);
      LServer.OnSyslog = [&LCount](TObject*, TZnSysLogMessage* AMessage, TZnSocketHandle*) {
        // 134 is the priority in Offer's line, so only messages whose priority was parsed as sent
        // are counted.
        if (AMessage->Pri() == 134) ++LCount;
      };
      LServer.SetActive(true);
      LSent = Offer(LServer.Bindings()->Items(0)->Port());
      // Lets datagrams still queued in the socket be handled before the count is read.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      LReceived = LCount.load();
      LServer.SetActive(false);
    } else {
      if (access(Rsyslogd, X_OK) != 0) {
        AState.SkipWithError("rsyslog is not installed");
        return;
      }
      const auto LDir = std::filesystem::temp_directory_path() / ("zn-bench-rsyslog-" + std::to_string(getpid()));
      std::filesystem::create_directories(LDir);
      const int LPort = FreeUdpPort();
      const std::string LOut = (LDir / "out.log").string();
      const std::string LConfig = (LDir / "rsyslog.conf").string();
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the fork. The $inputname condition keeps rsyslog's own messages out of the counted file.
      std::ofstream(LConfig) << "global(workDirectory=\"" << LDir.string() << "\")\n"
                             << "module(load=\"imudp\")\n"
                             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << LPort << "\")\n"
                             << "if $inputname == \"imudp\" then action(type=\"omfile\" file=\"" << LOut << "\")\n";
      const std::string LPid = (LDir / "rsyslogd.pid").string();
      const pid_t LChild = fork();
      if (LChild == 0) {
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        // With -n rsyslogd stays in the foreground, so LChild is the daemon itself and the kill
        // and waitpid below reach it.
        execl(Rsyslogd, Rsyslogd, "-n", "-f", LConfig.c_str(), "-i", LPid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));  // no readiness signal for UDP
      LSent = Offer(LPort);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      kill(LChild, SIGTERM);
      // Waiting for the exit lets rsyslog finish writing before the lines are counted.
      waitpid(LChild, nullptr, 0);
      std::ifstream LIn(LOut);
      std::string LLine;
      while (std::getline(LIn, LLine)) ++LReceived;
      std::filesystem::remove_all(LDir);
    }
    Report(AState, LSent, LReceived);
  }
}
// One iteration is enough, as each already offers load for 10 seconds.
BENCHMARK(BM_SyslogReceive)->ArgName("rsyslog")->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace Zarn
