// The IMAP4 server's FETCH output, in lines/s, read by one raw-socket client: FETCH 1:*
// (FLAGS) and UID FETCH 1:* (UID RFC822.SIZE) on a 100,000-message sample store; beside
// them the same client against a private Dovecot (dovecot-imapd) serving a 100,000-message
// maildir (needs root, as Dovecot switches to its own users; without it those benchmarks
// report an error and measure nothing).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include "../tests/Protocols/Mail/ZnIMAP4SampleStore.h"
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

/// Dovecot in a temporary directory with kMessages small messages in the inbox of user
/// alice (password bench); started once, stopped at exit.
class TBenchDovecot {
public:
  static TBenchDovecot& Instance() {
    static TBenchDovecot LInstance;
    return LInstance;
  }
  bool Up() const { return FPid > 0 && FPort > 0; }
  int Port() const { return FPort; }
  const std::string& Error() const { return FError; }

  ~TBenchDovecot() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    std::error_code E;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, E);
  }

private:
  TBenchDovecot() {
    if (access("/usr/sbin/dovecot", X_OK) != 0 || access("/usr/lib/dovecot/imap-login", X_OK) != 0) {
      FError = "dovecot-imapd is not installed";
      return;
    }
    if (geteuid() != 0) {
      FError = "Dovecot's private instance needs root";
      return;
    }
    char LTemplate[] = "/tmp/zn-imap4-server-bench-XXXXXX";
    if (mkdtemp(LTemplate) == nullptr) {
      FError = "no temporary directory";
      return;
    }
    FDir = LTemplate;
    chmod(FDir.c_str(), 0755);
    const std::string LHome = FDir + "/home";
    for (const char* D : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"}) {
      mkdir((LHome + D).c_str(), 0700);
    }
    for (int I = 1; I <= kMessages; ++I) {
      std::ofstream(LHome + "/Maildir/cur/" + std::to_string(1000000 + I) + ".M" + std::to_string(I) + "P1.bench:2,",
                    std::ios::binary)
          << "Subject: m" << I << "\r\n\r\nbody\r\n";
    }
    std::system(("chown -R 65534:65534 '" + LHome + "'").c_str());
    std::ofstream(FDir + "/passwd") << "alice:{PLAIN}bench::::::\n";
    int LProbe = 0;
    close(ZnBench::Listener(LProbe));
    FPort = LProbe;
    std::ofstream(FDir + "/dovecot.conf")
        << "protocols = imap\nlisten = 127.0.0.1\nbase_dir = " << FDir << "/run\nstate_dir = " << FDir
        << "/state\ninstance_name = zn-imap-server-bench-" << getpid() << "\nlog_path = " << FDir
        << "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\nmail_location = maildir:~/Maildir\n"
        << "passdb {\n  driver = passwd-file\n  args = " << FDir << "/passwd\n}\n"
        << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << LHome << "\n}\n"
        << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << FPort
        << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    FPid = fork();
    if (FPid == 0) {
      const std::string LConf = FDir + "/dovecot.conf";
      execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", LConf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int I = 0; I < 200; ++I) {
      const int LFd = ZnBench::ConnectTo(FPort);
      if (LFd >= 0) {
        close(LFd);
        return;
      }
      usleep(100000);
    }
    FError = "Dovecot did not come up (see " + FDir + "/dovecot.log)";
    FPort = 0;
  }

  std::string FDir;
  std::string FError;
  pid_t FPid = 0;
  int FPort = 0;
};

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
  TBenchDovecot& LServer = TBenchDovecot::Instance();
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
