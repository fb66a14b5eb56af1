#pragma once
// Helpers of the datagram tests, on plain POSIX calls so that they share no code with the
// library under test: a free loopback UDP port and a peer process (socat, danted) with pipes
// to its standard input and output. The bounded waits are the shared ones.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Support/ZnTestSupport.h"

namespace ZnTest {

/// A UDP (or, with ASocketType SOCK_STREAM, TCP) port on 127.0.0.1 that was free a moment ago.
inline int FreeLoopbackPort(int ASocketType = SOCK_DGRAM) {
  const int LFd = socket(AF_INET, ASocketType, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t LLength = sizeof LAddr;
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
  close(LFd);
  return ntohs(LAddr.sin_port);
}

/// A child process with its standard input and output on pipes; killed and reaped when
/// the object goes.
class TPeerProcess {
public:
  explicit TPeerProcess(const std::vector<std::string>& AArgv) {
    // Made before the fork: the child of a many-threaded program only calls what is safe
    // there (no allocation) until it runs the peer.
    std::vector<char*> LArgs;
    for (const std::string& LArg : AArgv) LArgs.push_back(const_cast<char*>(LArg.c_str()));
    LArgs.push_back(nullptr);
    int LIn[2], LOut[2];
    if (pipe(LIn) != 0 || pipe(LOut) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(LIn[0], STDIN_FILENO);
      dup2(LOut[1], STDOUT_FILENO);
      const int LNull = open("/dev/null", O_WRONLY);
      dup2(LNull, STDERR_FILENO);
      for (int LFd : {LIn[0], LIn[1], LOut[0], LOut[1], LNull}) close(LFd);
      execv(LArgs[0], LArgs.data());
      _exit(127);
    }
    close(LIn[0]);
    close(LOut[1]);
    FIn = LIn[1];
    FOut = LOut[0];
  }
  ~TPeerProcess() {
    if (FIn >= 0) close(FIn);
    if (FOut >= 0) close(FOut);
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  bool Started() const { return FPid > 0; }
  void Write(const std::string& AText) const { (void)!write(FIn, AText.data(), AText.size()); }
  /// What the process wrote until AExpected bytes came or AMSec ms passed.
  std::string Read(size_t AExpected, int AMSec = 5000) const {
    std::string LResult;
    const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
    while (LResult.size() < AExpected) {
      const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LEnd - std::chrono::steady_clock::now());
      pollfd LPoll{FOut, POLLIN, 0};
      if (LLeft.count() <= 0 || poll(&LPoll, 1, static_cast<int>(LLeft.count())) <= 0) break;
      char LBuffer[512];
      const ssize_t N = read(FOut, LBuffer, sizeof LBuffer);
      if (N <= 0) break;
      LResult.append(LBuffer, static_cast<size_t>(N));
    }
    return LResult;
  }

private:
  pid_t FPid = -1;
  int FIn = -1;
  int FOut = -1;
};

}  // namespace ZnTest
