// Zone transfers of a 100 000-record zone: DumpAllBinaryData against a memcpy of as many
// bytes, and the whole transfer over loopback as dig sees it (`dig axfr`, wall time), from
// our server and, when bind9 is installed, from named serving the same zone.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Rtl/SysUtils.h>

extern char** environ;

using namespace Zarn;

namespace {

constexpr int CRecords = 100000;

std::string ZoneText() {
  std::string LText = "$ORIGIN xfr.bench.\n$TTL 3600\n@ IN SOA ns1 hostmaster 1 7200 900 1209600 300\n@ IN NS ns1\n"
                      "ns1 IN A 127.0.0.1\n";
  // The SOA, NS and ns1 lines above are already three records, so three fewer hosts bring the zone
  // to exactly CRecords, the number RunTransfers reports per transfer.
  for (int I = 0; I < CRecords - 3; ++I)
    LText += Format("h%d IN A 10.%d.%d.%d\n", I, (I >> 16) & 255, (I >> 8) & 255, I & 255);
  return LText;
}

std::unique_ptr<TStringList> ZoneLines() {
  auto LLines = std::make_unique<TStringList>();
  LLines->SetText(ZoneText());
  return LLines;
}

/// A loopback port free for TCP and UDP.
int FreePort() {
  for (;;) {
    const int LTcp = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one; getsockname then writes it into
    // LAddr for the UDP attempt below.
    bind(LTcp, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    socklen_t LLen = sizeof LAddr;
    getsockname(LTcp, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    const int LUdp = socket(AF_INET, SOCK_DGRAM, 0);
    // The TCP socket stays open while the same number is tried for UDP. If UDP is taken, both are
    // closed and the loop starts over with another port.
    const bool LFree = bind(LUdp, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
    close(LUdp);
    close(LTcp);
    if (LFree) return ntohs(LAddr.sin_port);
  }
}

// Looks in four fixed directories rather than PATH and returns the first executable match. An
// empty result means not installed, which callers test before use.
std::string Program(const std::string& AName) {
  for (const char* LDir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
    if (access((std::string(LDir) + AName).c_str(), X_OK) == 0) return std::string(LDir) + AName;
  return std::string();
}

/// Starts AArgs with its output to AOutput (or /dev/null); its pid, -1 when it did not start.
pid_t Spawn(const std::vector<std::string>& AArgs, const std::string& AOutput = "/dev/null") {
  std::vector<char*> LArgv;
  // The pointers refer to the strings in AArgs, which must outlive the spawn call. The cast is
  // needed because the argument array holds char*.
  for (const std::string& A : AArgs) LArgv.push_back(const_cast<char*>(A.c_str()));
  LArgv.push_back(nullptr);
  posix_spawn_file_actions_t LActions;
  posix_spawn_file_actions_init(&LActions);
  // The actions run in this order: descriptor 1 is opened on the file, then 2 is made a copy of
  // it. Swapped, error output would go to the parent's standard output.
  posix_spawn_file_actions_addopen(&LActions, 1, AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&LActions, 1, 2);
  pid_t LPid = -1;
  // posix_spawn does not search PATH, so the first argument has to be a full path as Program
  // returns it. On failure the pid is set back to -1, which callers test with LPid > 0.
  if (posix_spawn(&LPid, LArgv[0], &LActions, nullptr, LArgv.data(), environ) != 0) LPid = -1;
  posix_spawn_file_actions_destroy(&LActions);
  return LPid;
}

// Blocks until the child ends and reaps it. A child killed by a signal has no exit code and yields
// -1, so it never passes for success.
int Wait(pid_t APid) {
  int LStatus = 0;
  waitpid(APid, &LStatus, 0);
  return WIFEXITED(LStatus) ? WEXITSTATUS(LStatus) : -1;
}

/// One `dig axfr` of the zone from 127.0.0.1:APort; false when dig failed.
bool DigTransfer(int APort) {
  // dig's output goes to Spawn's default, /dev/null; only its exit status counts. If dig is absent
  // the spawn fails and the result is false.
  const pid_t LPid = Spawn({Program("dig"), "@127.0.0.1", "-p", std::to_string(APort), "+time=30", "xfr.bench", "AXFR"});
  return LPid > 0 && Wait(LPid) == 0;
}

void RunTransfers(benchmark::State& AState, int APort) {
  if (Program("dig").empty()) {
    AState.SkipWithError("dig (package bind9-dnsutils) is not installed");
    return;
  }
  // Each iteration is a whole dig process, so its start and its handling of the records are timed
  // along with the transfer. On failure the function returns normally, so the callers still reach
  // their shutdown code.
  for (auto _ : AState)
    if (!DigTransfer(APort)) {
      AState.SkipWithError("dig failed");
      return;
    }
  AState.SetItemsProcessed(AState.iterations() * CRecords);
}

}  // namespace

static void BM_DumpAllBinaryData(benchmark::State& AState) {
  TZnDNS_UDPServer LServer;
  LServer.LoadZoneStrings(ZoneLines().get(), "");
  TZnDNTreeNode* LApex = LServer.FindHandedNodeByName("xfr.bench.");
  int64_t LBytes = 0;
  for (auto _ : AState) {
    // The count and the buffer start empty in each pass, so growing the buffer is part of what is
    // measured.
    int32_t LCount = 0;
    TZnBytes LData;
    LApex->DumpAllBinaryData(LCount, LData);
    LBytes += static_cast<int64_t>(LData.size());
    benchmark::DoNotOptimize(LData.data());
  }
  AState.SetBytesProcessed(LBytes);
}
BENCHMARK(BM_DumpAllBinaryData)->Unit(benchmark::kMillisecond);

static void BM_MemcpySameSize(benchmark::State& AState) {
  TZnDNS_UDPServer LServer;
  LServer.LoadZoneStrings(ZoneLines().get(), "");
  int32_t LCount = 0;
  TZnBytes LSource;
  // The source is one real dump of the same zone, so the copy moves exactly as many bytes as one
  // pass of BM_DumpAllBinaryData produces.
  LServer.FindHandedNodeByName("xfr.bench.")->DumpAllBinaryData(LCount, LSource);
  for (auto _ : AState) {
    // A new buffer per pass, as in the dump benchmark, so both include the allocation.
    TZnBytes LData(LSource.size());
    std::memcpy(LData.data(), LSource.data(), LSource.size());
    benchmark::DoNotOptimize(LData.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LSource.size()));
}
BENCHMARK(BM_MemcpySameSize)->Unit(benchmark::kMillisecond);

static void BM_TransferDig_Zarn(benchmark::State& AState) {
  TZnDNSServer LServer;
  LServer.UDPTunnel()->LoadZoneStrings(ZoneLines().get(), "");
  LServer.UDPTunnel()->RootDNS_NET()->Clear();
  TStringList LAllowed;
  // dig connects from the loopback address, so that is the one entry listed, like allow-transfer
  // in named's configuration below.
  LAllowed.Add("127.0.0.1");
  LServer.SetAccessList(&LAllowed);
  const int LPort = FreePort();
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetActive(true);
  RunTransfers(AState, LPort);
  LServer.SetActive(false);
}
BENCHMARK(BM_TransferDig_Zarn)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_TransferDig_named(benchmark::State& AState) {
  const std::string LNamed = Program("named");
  if (LNamed.empty()) {
    AState.SkipWithError("named (package bind9) is not installed");
    return;
  }
  // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char LTemplate[] = "/tmp/zn-bench-XXXXXX";
  const std::string LDir = mkdtemp(LTemplate);
  // mkdtemp creates the directory for its owner alone (0700); 0755 lets other accounts read the
  // files as well.
  chmod(LDir.c_str(), 0755);
  const int LPort = FreePort();
  // The temporary stream is flushed and closed at the end of the statement, so the zone file is
  // complete before named starts.
  std::ofstream(LDir + "/xfr.db") << ZoneText();
  std::ofstream(LDir + "/named.conf")
      << Format("options {\n directory \"%s\";\n pid-file \"%s/named.pid\";\n session-keyfile \"%s/s.key\";\n"
                " listen-on port %d { 127.0.0.1; };\n listen-on-v6 { none; };\n recursion no;\n"
                " allow-transfer { 127.0.0.1; };\n dnssec-validation no;\n};\ncontrols { };\n"
                "zone \"xfr.bench\" { type primary; file \"%s/xfr.db\"; };\n",
                LDir, LDir, LDir, LPort, LDir);
  // With -g named stays in the foreground and logs to standard error. The pid is therefore named's
  // own, fit for the kill below, and Spawn's redirection puts the log in named.log. -n 1 limits it
  // to one worker thread.
  const pid_t LPid = Spawn({LNamed, "-g", "-4", "-n", "1", "-c", LDir + "/named.conf"}, LDir + "/named.log");
  // Ready once a transfer succeeds (bounded).
  bool LReady = false;
  // Up to 100 attempts with 200 ms between them, so about 20 seconds of waiting plus the time the
  // attempts take. These transfers happen before the timed loop.
  for (int LTry = 0; LTry < 100 && !LReady; ++LTry) {
    LReady = DigTransfer(LPort);
    if (!LReady) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (LReady) RunTransfers(AState, LPort);
  else AState.SkipWithError("named did not serve the zone");
  // The test matters: kill with pid -1 would signal every process this user may signal. Waiting
  // for the exit first keeps named from using the directory while it is being removed.
  if (LPid > 0) {
    kill(LPid, SIGTERM);
    Wait(LPid);
  }
  std::filesystem::remove_all(LDir);
}
// The work is done in dig and named, whose CPU time is not this process's, so only wall time is
// meaningful.
BENCHMARK(BM_TransferDig_named)->Unit(benchmark::kMillisecond)->UseRealTime();
