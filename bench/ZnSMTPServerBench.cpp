// Messages per second an SMTP server accepts from 1, 16 and 64 concurrent clients on
// loopback: small messages, 10 per connection, every command waiting for its reply. The one
// load generator below (plain sockets) drives every server: ours (the message handed to an
// event that drops it), python3-aiosmtpd (a lower anchor) and, when installed, postfix's smtpd
// delivering to its discard transport (a reference above), each started by the benchmark on
// a private configuration. A server that is not installed reports an error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Mail/ZnSMTPServer.h>

#include "ZnBenchSockets.h"

namespace {

using namespace Zarn;

constexpr int CMessagesPerConnection = 10;

/// One reply: lines until one whose fourth byte is a blank; its code, 0 when the connection
/// broke.
int ReadReply(int AFd, std::string& VPending) {
  for (;;) {
    size_t LEnd;
    while ((LEnd = VPending.find("\r\n")) != std::string::npos) {
      const std::string LLine = VPending.substr(0, LEnd);
      VPending.erase(0, LEnd + 2);
      if (LLine.size() < 4 || LLine[3] == ' ') return atoi(LLine.c_str());
    }
    char LBuffer[4096];
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) return 0;
    VPending.append(LBuffer, static_cast<size_t>(N));
  }
}

bool Command(int AFd, std::string& VPending, const std::string& ALine, int AExpect) {
  return ZnBench::WriteAll(AFd, ALine.data(), ALine.size()) && ReadReply(AFd, VPending) == AExpect;
}

/// One connection: greeting, EHLO, CMessagesPerConnection messages, QUIT. False on any
/// unexpected reply.
bool OneClient(int APort) {
  static const std::string LMessage =
      "From: a@bench.test\r\nTo: b@bench.test\r\nSubject: bench\r\n\r\n"
      "A small message of a few lines.\r\n.dot stuffed line\r\nThe end.\r\n.\r\n";
  const int LFd = ZnBench::ConnectTo(APort, true);
  if (LFd < 0) return false;
  std::string LPending;
  bool LOk = ReadReply(LFd, LPending) == 220 && Command(LFd, LPending, "EHLO bench.test\r\n", 250);
  for (int I = 0; LOk && I < CMessagesPerConnection; ++I) {
    LOk = Command(LFd, LPending, "MAIL FROM:<a@bench.test>\r\n", 250) &&
          Command(LFd, LPending, "RCPT TO:<b@bench.test>\r\n", 250) && Command(LFd, LPending, "DATA\r\n", 354) &&
          Command(LFd, LPending, "..stuffed" + LMessage, 250);
  }
  LOk = LOk && Command(LFd, LPending, "QUIT\r\n", 221);
  close(LFd);
  return LOk;
}

void Load(benchmark::State& AState, int APort) {
  if (APort <= 0) {
    AState.SkipWithError("server not running (is the package installed?)");
    return;
  }
  const int LClients = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    std::atomic<int> LFailures{0};
    std::vector<std::thread> LThreads;
    LThreads.reserve(static_cast<size_t>(LClients));
    for (int I = 0; I < LClients; ++I) {
      LThreads.emplace_back([&] {
        if (!OneClient(APort)) ++LFailures;
      });
    }
    for (std::thread& T : LThreads) T.join();
    if (LFailures > 0) {
      AState.SkipWithError("a client got an unexpected reply");
      return;
    }
  }
  AState.SetItemsProcessed(AState.iterations() * LClients * CMessagesPerConnection);
}

// -- Our server -----------------------------------------------------------------------------

struct TOurs {
  TZnSMTPServer Server;
  TOurs() {
    TZnSocketHandle* LBinding = Server.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    Server.SetMaxConnections(0);
    // 64 clients connect at once: the default queue of 15 would drop SYNs (a 1 s retry).
    Server.SetListenQueue(128);
    Server.OnRcptTo = [](TZnSMTPServerContext*, const std::string&, TZnRCPToReply& VAction, std::string&) {
      VAction = rAddressOk;
    };
    Server.OnMsgReceive = [](TZnSMTPServerContext*, TStream*, TZnDataReply&) {};
    Server.SetActive(true);
  }
  int Port() const { return Server.Bindings()->Items(0)->Port(); }
};

void BM_Zarn(benchmark::State& AState) {
  static TOurs LOurs;
  Load(AState, LOurs.Port());
}

// -- Peer processes ----------------------------------------------------------------------------

/// A process started in a private directory, stopped when the benchmark program ends.
struct TPeer {
  TPeer(const TPeer&) = delete;
  TPeer& operator=(const TPeer&) = delete;
  pid_t Pid = -1;
  int Port = 0;
  std::string Dir;
  std::vector<std::string> StopCommand;  // run at the end instead of a signal, when set

  TPeer() {
    char LTemplate[] = "/tmp/zn-smtpd-bench-XXXXXX";
    if (mkdtemp(LTemplate) != nullptr) Dir = LTemplate;
  }
  ~TPeer() {
    if (!StopCommand.empty()) Run(StopCommand);
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
    }
    if (!Dir.empty()) {
      std::error_code LIgnored;
      std::filesystem::remove_all(Dir, LIgnored);
    }
  }
  static int Run(const std::vector<std::string>& AArgs) {
    const pid_t LPid = fork();
    if (LPid == 0) {
      std::vector<char*> LArgv;
      for (const std::string& A : AArgs) LArgv.push_back(const_cast<char*>(A.c_str()));
      LArgv.push_back(nullptr);
      const int LNull = open("/dev/null", O_WRONLY);
      dup2(LNull, 1);
      dup2(LNull, 2);
      execv(LArgv[0], LArgv.data());
      _exit(127);
    }
    int LStatus = 0;
    waitpid(LPid, &LStatus, 0);
    return WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
  }
  /// Waits until Port accepts a connection and greets with 220.
  bool WaitReady() {
    for (int I = 0; I < 200; ++I) {
      const int LFd = ZnBench::ConnectTo(Port);
      if (LFd >= 0) {
        std::string LPending;
        const bool LOk = ReadReply(LFd, LPending) == 220;
        close(LFd);
        if (LOk) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

/// A free port on 127.0.0.1 (bound once, then released).
int FreePort() {
  int LPort = 0;
  const int LFd = ZnBench::Listener(LPort, 1);
  close(LFd);
  return LPort;
}

const char* const CAiosmtpd = R"PY(
import asyncio, sys
from aiosmtpd.smtp import SMTP
class Sink:
    async def handle_DATA(self, server, session, envelope):
        return '250 OK'
async def main():
    loop = asyncio.get_running_loop()
    s = await loop.create_server(lambda: SMTP(Sink(), data_size_limit=None), '127.0.0.1', int(sys.argv[1]))
    await asyncio.Event().wait()
asyncio.run(main())
)PY";

void BM_Aiosmtpd(benchmark::State& AState) {
  static std::unique_ptr<TPeer> LPeer = [] {
    auto LResult = std::make_unique<TPeer>();
    TPeer& P = *LResult;
    if (access("/usr/bin/python3", X_OK) != 0 || P.Dir.empty()) return LResult;
    std::ofstream(P.Dir + "/sink.py") << CAiosmtpd;
    P.Port = FreePort();
    P.Pid = fork();
    if (P.Pid == 0) {
      const int LNull = open("/dev/null", O_WRONLY);
      dup2(LNull, 2);
      execl("/usr/bin/python3", "python3", (P.Dir + "/sink.py").c_str(), std::to_string(P.Port).c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (!P.WaitReady()) P.Port = 0;
    return LResult;
  }();
  Load(AState, LPeer->Port);
}

/// A private postfix instance: its own configuration and queue directory, smtpd on a loopback
/// port, every message to the discard transport.
void BM_Postfix(benchmark::State& AState) {
  static std::unique_ptr<TPeer> LPeer = [] {
    auto LResult = std::make_unique<TPeer>();
    TPeer& P = *LResult;
    if (access("/usr/sbin/postfix", X_OK) != 0 || P.Dir.empty() || geteuid() != 0) return LResult;
    P.Port = FreePort();
    const std::string LConf = P.Dir + "/etc";
    const std::string LQueue = P.Dir + "/spool";
    std::filesystem::create_directories(LConf);
    std::filesystem::create_directories(LQueue);
    std::filesystem::create_directories(P.Dir + "/data");
    chmod(P.Dir.c_str(), 0755);
    std::ofstream(LConf + "/main.cf")
        << "compatibility_level = 3.6\n"
        << "queue_directory = " << LQueue << "\n"
        << "data_directory = " << P.Dir << "/data\n"
        << "command_directory = /usr/sbin\ndaemon_directory = /usr/lib/postfix/sbin\n"
        << "shlib_directory = /usr/lib/postfix\nmail_owner = postfix\nsetgid_group = postdrop\n"
        << "inet_interfaces = 127.0.0.1\ninet_protocols = ipv4\nmyhostname = bench.test\n"
        << "mydestination =\nrelay_domains =\nmynetworks = 127.0.0.0/8\n"
        << "smtpd_relay_restrictions = permit_mynetworks, reject\n"
        << "default_transport = discard\nlocal_transport = discard\nrelay_transport = discard\n"
        << "maillog_file = " << P.Dir << "/maillog\nmaillog_file_prefixes = " << P.Dir << "\n"
        << "smtpd_banner = $myhostname ESMTP\nbiff = no\nsmtpd_client_connection_count_limit = 0\n"
        << "smtpd_client_connection_rate_limit = 0\nsmtpd_client_message_rate_limit = 0\n"
        << "default_process_limit = 200\n";
    std::ofstream(LConf + "/master.cf")
        << "127.0.0.1:" << P.Port << " inet n - n - 200 smtpd\n"
        << "pickup unix n - n 60 1 pickup\ncleanup unix n - n - 0 cleanup\n"
        << "qmgr unix n - n 300 1 qmgr\nrewrite unix - - n - - trivial-rewrite\n"
        << "bounce unix - - n - 0 bounce\ndefer unix - - n - 0 bounce\ntrace unix - - n - 0 bounce\n"
        << "verify unix - - n - 1 verify\nflush unix n - n 1000? 0 flush\n"
        << "proxymap unix - - n - - proxymap\nsmtp unix - - n - - smtp\nshowq unix n - n - - showq\n"
        << "error unix - - n - - error\nretry unix - - n - - error\ndiscard unix - - n - - discard\n"
        << "anvil unix - - n - 1 anvil\nscache unix - - n - 1 scache\npostlog unix-dgram n - n - 1 postlogd\n";
    // The control scripts the postfix command runs live in its configuration directory.
    for (const char* LFile : {"postfix-script", "postfix-files", "postfix-files.d", "dynamicmaps.cf",
                              "dynamicmaps.cf.d", "post-install"}) {
      std::error_code LIgnored;
      std::filesystem::copy(std::string("/etc/postfix/") + LFile, LConf + "/" + LFile,
                            std::filesystem::copy_options::recursive, LIgnored);
    }
    if (TPeer::Run({"/bin/chown", "postfix", P.Dir + "/data"}) != 0 ||
        TPeer::Run({"/usr/sbin/postfix", "-c", LConf, "start"}) != 0) {
      P.Port = 0;
      return LResult;
    }
    P.StopCommand = {"/usr/sbin/postfix", "-c", LConf, "stop"};
    if (!P.WaitReady()) P.Port = 0;
    return LResult;
  }();
  Load(AState, LPeer->Port);
}

}  // namespace

BENCHMARK(BM_Zarn)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aiosmtpd)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Postfix)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);
