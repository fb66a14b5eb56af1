/*
 * Starts child programs with fork and exec, and gathers their output in one of two ways:
 * RunProgram reads a pipe until its end or a deadline, while TZnPeerProcess points the child at a
 * log file that Output reads afresh. Both use Exec in the child and WaitPid in the parent. A
 * process id may be signalled or waited on only until it is reaped, which FReaped records. Writes
 * to a child's input ignore SIGPIPE meanwhile, so a child that has quit causes a failed write
 * instead of ending the test program.
 */
#include "Support/ZnPeerProcess.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace ZnTest {

namespace {

using TClock = std::chrono::steady_clock;

// The pointers refer to the strings in AArgs, which must outlive the result; execvp needs the
// closing null.
std::vector<char*> ArgV(const std::vector<std::string>& AArgs) {
  std::vector<char*> LResult;
  for (const std::string& LArg : AArgs) LResult.push_back(const_cast<char*>(LArg.c_str()));
  LResult.push_back(nullptr);
  return LResult;
}

/// Waits up to AMSec for APid to end; its wait status, or -1 when it has not ended.
int WaitPid(pid_t APid, int AMSec) {
  const auto LDeadline = TClock::now() + std::chrono::milliseconds(AMSec);
  for (;;) {
    int LStatus = 0;
    // WNOHANG returns 0 while the child runs, so the loop can keep its own deadline, which waitpid
    // lacks.
    const pid_t LDone = waitpid(APid, &LStatus, WNOHANG);
    if (LDone == APid) return LStatus;
    if (LDone < 0 && errno != EINTR) return -1;
    if (TClock::now() >= LDeadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A child ended by a signal gives -1 too, as it has no exit code.
int ExitCode(int AStatus) { return AStatus >= 0 && WIFEXITED(AStatus) ? WEXITSTATUS(AStatus) : -1; }

/// In the child: standard input from AIn, output and error to AOut, then exec.
[[noreturn]] void Exec(const std::vector<std::string>& AArgs, const std::string& ADirectory, int AIn, int AOut) {
  // dup2 leaves close-on-exec off on the copies, so descriptors 0 to 2 survive the exec while the
  // original pipe ends close.
  if (AIn >= 0) dup2(AIn, STDIN_FILENO);
  dup2(AOut, STDOUT_FILENO);
  dup2(AOut, STDERR_FILENO);
  // _exit skips the exit handlers and buffered output inherited from the parent. The parent sees
  // 126 for a bad directory and 127 for a failed exec as ordinary exit codes.
  if (chdir(ADirectory.c_str()) != 0) _exit(126);
  std::vector<char*> LArgs = ArgV(AArgs);
  execvp(LArgs[0], LArgs.data());
  _exit(127);
}

}  // namespace

std::string FindProgram(const std::string& AName) {
  const char* LPath = getenv("PATH");
  // PATH comes first, so its programs win over the standard folders. When it is unset, the text
  // starts with ':' and the empty first entry is skipped below.
  std::string LDirs = std::string(LPath ? LPath : "") + ":/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  std::stringstream LStream(LDirs);
  std::string LDir;
  while (std::getline(LStream, LDir, ':')) {
    if (LDir.empty()) continue;
    const std::string LCandidate = LDir + "/" + AName;
    if (access(LCandidate.c_str(), X_OK) == 0) return LCandidate;
  }
  return std::string();
}

TZnTempDir::TZnTempDir() {
  std::string LTemplate = (std::filesystem::temp_directory_path() / "zn-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place. On failure FPath stays empty and the
  // destructor removes nothing.
  if (mkdtemp(LTemplate.data()) != nullptr) {
    FPath = LTemplate;
    // mkdtemp makes the directory with mode 0700; a peer running as another user could not enter
    // it.
    chmod(FPath.c_str(), 0755);
  }
}

TZnTempDir::~TZnTempDir() {
  // With an error code, remove_all reports a failed removal without throwing out of the
  // destructor.
  std::error_code LError;
  if (!FPath.empty()) std::filesystem::remove_all(FPath, LError);
}

bool EnterOwnNetworkNamespace() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
  if (LFd < 0) return false;
  ifreq LRequest{};
  std::strncpy(LRequest.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so that setting IFF_UP keeps the others.
  bool LUp = ioctl(LFd, SIOCGIFFLAGS, &LRequest) == 0;
  LRequest.ifr_flags |= IFF_UP;
  LUp = LUp && ioctl(LFd, SIOCSIFFLAGS, &LRequest) == 0;
  close(LFd);
  return LUp;
}

int RunProgram(const std::vector<std::string>& AArgs, std::string& VOutput, const std::string& ADirectory,
               const std::string& AInput, int ATimeoutMs) {
  VOutput.clear();
  int LIn[2], LOut[2];
  if (pipe2(LIn, O_CLOEXEC) != 0) return -1;
  if (pipe2(LOut, O_CLOEXEC) != 0) {
    close(LIn[0]);
    close(LIn[1]);
    return -1;
  }
  const pid_t LPid = fork();
  if (LPid == 0) Exec(AArgs, ADirectory, LIn[0], LOut[1]);
  // The parent drops the child's ends: while it held LOut[1] open, the read below would never see
  // the end of the output.
  close(LIn[0]);
  close(LOut[1]);
  if (LPid < 0) {
    close(LIn[1]);
    close(LOut[0]);
    return -1;
  }
  // The input is small: written whole, then closed.
  const auto LOldPipe = signal(SIGPIPE, SIG_IGN);
  size_t LWritten = 0;
  while (LWritten < AInput.size()) {
    const ssize_t N = write(LIn[1], AInput.data() + LWritten, AInput.size() - LWritten);
    if (N <= 0) break;
    LWritten += static_cast<size_t>(N);
  }
  signal(SIGPIPE, LOldPipe);
  close(LIn[1]);
  const auto LDeadline = TClock::now() + std::chrono::milliseconds(ATimeoutMs);
  char LBuffer[4096];
  for (;;) {
    // The time left is worked out on each pass, so a program that keeps printing cannot extend the
    // deadline.
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - TClock::now()).count();
    if (LLeft <= 0) break;
    pollfd LPoll{LOut[0], POLLIN, 0};
    if (poll(&LPoll, 1, static_cast<int>(LLeft)) <= 0) break;
    const ssize_t N = read(LOut[0], LBuffer, sizeof LBuffer);
    if (N <= 0) break;
    VOutput.append(LBuffer, static_cast<size_t>(N));
  }
  close(LOut[0]);
  const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - TClock::now()).count();
  // Allows at least 100 ms to exit once the output ends: with 10 ms left of the timeout, it still
  // waits 100.
  int LStatus = WaitPid(LPid, static_cast<int>(std::max<long long>(LLeft, 100)));
  if (LStatus < 0) {
    kill(LPid, SIGKILL);
    WaitPid(LPid, 5000);
    return -1;
  }
  return ExitCode(LStatus);
}

TZnPeerProcess::TZnPeerProcess(const std::vector<std::string>& AArgs, const std::string& ADirectory) {
  // The process id and the counter give each peer its own log, even when several share a
  // directory.
  static int LCount = 0;
  FOutputFile = ADirectory + "/peer-" + std::to_string(getpid()) + "-" + std::to_string(++LCount) + ".log";
  const int LOut = open(FOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int LIn[2];
  if (LOut < 0 || pipe2(LIn, O_CLOEXEC) != 0) {
    if (LOut >= 0) close(LOut);
    return;
  }
  FPid = fork();
  if (FPid == 0) Exec(AArgs, ADirectory, LIn[0], LOut);
  close(LIn[0]);
  close(LOut);
  FInput = LIn[1];
  // After a failed fork FPid is -1, so Started() is false and no pipe end stays open.
  if (FPid < 0) CloseInput();
}

TZnPeerProcess::~TZnPeerProcess() {
  Stop();
  CloseInput();
}

std::string TZnPeerProcess::Output() const {
  std::ifstream LFile(FOutputFile, std::ios::binary);
  std::stringstream LText;
  LText << LFile.rdbuf();
  return LText.str();
}

bool TZnPeerProcess::WaitForOutput(const std::string& AText, int AMSec) const {
  const auto LDeadline = TClock::now() + std::chrono::milliseconds(AMSec);
  for (;;) {
    // The text is looked for before the other checks, so it is found even with a zero timeout or
    // after the process was reaped.
    if (Output().find(AText) != std::string::npos) return true;
    if (FPid <= 0 || FReaped || TClock::now() >= LDeadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TZnPeerProcess::Write(const std::string& AText) {
  if (FInput < 0) return;
  const auto LOldPipe = signal(SIGPIPE, SIG_IGN);
  size_t LWritten = 0;
  while (LWritten < AText.size()) {
    const ssize_t N = write(FInput, AText.data() + LWritten, AText.size() - LWritten);
    if (N <= 0) break;
    LWritten += static_cast<size_t>(N);
  }
  signal(SIGPIPE, LOldPipe);
}

void TZnPeerProcess::CloseInput() {
  if (FInput >= 0) close(FInput);
  // Resetting to -1 makes a second call harmless; the old number may by then belong to another
  // file.
  FInput = -1;
}

int TZnPeerProcess::WaitForExit(int AMSec) {
  if (FPid <= 0 || FReaped) return -1;
  const int LStatus = WaitPid(FPid, AMSec);
  if (LStatus < 0) return -1;
  // Set for a death by signal too. The exit code is thus given once, and later calls return -1.
  FReaped = true;
  return ExitCode(LStatus);
}

void TZnPeerProcess::Stop() {
  if (FPid <= 0 || FReaped) return;
  kill(FPid, SIGTERM);
  // The peer has three seconds to end on SIGTERM before SIGKILL, which it cannot catch.
  if (WaitPid(FPid, 3000) < 0) {
    kill(FPid, SIGKILL);
    WaitPid(FPid, 5000);
  }
  FReaped = true;
}

}  // namespace ZnTest
