#pragma once
// A scripted loopback peer for the connection tests, written on plain POSIX sockets so
// that it shares no code with the library under test. It listens on 127.0.0.1 (port 0,
// the OS picks) and runs its script on each accepted connection, one after another, on a
// thread of its own. Every wait is bounded, so a failing test cannot hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace ZnTest {

constexpr int PeerWaitMs = 5000;

/// Reads one line ended by LF (the CR LF is dropped); false when the peer closed or stayed
/// silent for PeerWaitMs.
inline bool ReadLine(int AFd, std::string& VLine) {
  VLine.clear();
  for (;;) {
    pollfd LPoll{AFd, POLLIN, 0};
    if (poll(&LPoll, 1, PeerWaitMs) <= 0) return false;
    char C;
    if (recv(AFd, &C, 1, 0) != 1) return false;
    if (C == '\n') break;
    VLine += C;
  }
  if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
  return true;
}

/// Reads exactly ACount bytes; false when they did not come.
inline bool ReadBytes(int AFd, std::string& VBytes, size_t ACount) {
  VBytes.clear();
  char LBuffer[4096];
  while (VBytes.size() < ACount) {
    pollfd LPoll{AFd, POLLIN, 0};
    if (poll(&LPoll, 1, PeerWaitMs) <= 0) return false;
    const ssize_t N = recv(AFd, LBuffer, std::min(sizeof LBuffer, ACount - VBytes.size()), 0);
    if (N <= 0) return false;
    VBytes.append(LBuffer, static_cast<size_t>(N));
  }
  return true;
}

inline void WriteAll(int AFd, const std::string& AData) {
  size_t LSent = 0;
  while (LSent < AData.size()) {
    const ssize_t N = send(AFd, AData.data() + LSent, AData.size() - LSent, MSG_NOSIGNAL);
    if (N <= 0) return;
    LSent += static_cast<size_t>(N);
  }
}

/// Echoes everything back until the other side closes.
inline void Echo(int AFd) {
  char LBuffer[4096];
  for (;;) {
    pollfd LPoll{AFd, POLLIN, 0};
    if (poll(&LPoll, 1, PeerWaitMs) <= 0) return;
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) return;
    WriteAll(AFd, std::string(LBuffer, static_cast<size_t>(N)));
  }
}

/// A connected IPv4 socket to 127.0.0.1:APort (or AIP), -1 when the connect failed.
inline int ConnectTo(int APort, const char* AIP = "127.0.0.1") {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  inet_pton(AF_INET, AIP, &LAddr.sin_addr);
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  return LFd;
}

/// A port on 127.0.0.1 that nothing listens on (bound once, then released), for a peer
/// process to listen on or for a refused connection. It is taken below the kernel's
/// ephemeral range, from which every port-0 bind and outgoing connection of the tests running
/// at the same time draws: a port handed out here is not given to one of those before the
/// peer it is meant for binds it.
inline int ClosedPort() {
  auto LBindable = [](int APort) {
    const int LFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    const bool LFree = bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
    socklen_t LLen = sizeof LAddr;
    getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    close(LFd);
    return LFree ? static_cast<int>(ntohs(LAddr.sin_port)) : 0;
  };
  constexpr int CLowest = 10000;
  int LEphemeralLow = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> LEphemeralLow;
  if (LEphemeralLow > CLowest + 1000) {
    static std::mutex LLock;
    static std::mt19937 LRandom{std::random_device{}()};
    std::uniform_int_distribution<int> LPick(CLowest, LEphemeralLow - 1);
    for (int LTry = 0; LTry < 200; ++LTry) {
      int LPort;
      {
        std::lock_guard<std::mutex> LGuard(LLock);
        LPort = LPick(LRandom);
      }
      if (LBindable(LPort) != 0) return LPort;
    }
  }
  return LBindable(0);  // the kernel's choice
}

class TLoopbackPeer {
public:
  using TScript = std::function<void(int AFd)>;

  explicit TLoopbackPeer(TScript AScript) : FScript(std::move(AScript)) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    int LOn = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &LOn, sizeof LOn);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    listen(FListener, 8);
    socklen_t LLen = sizeof LAddr;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    FPort = ntohs(LAddr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  // A script still serving a connection is cut short: the test is over, and its client may
  // still be connected, which would otherwise keep the script waiting for PeerWaitMs.
  ~TLoopbackPeer() {
    {
      std::lock_guard<std::mutex> LLock(FLock);
      FStop = true;
      if (FConnection >= 0) shutdown(FConnection, SHUT_RDWR);
    }
    FThread.join();
    close(FListener);
  }
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  int Port() const { return FPort; }
  /// Connections whose script has run to its end.
  int Served() const { return FServed; }

private:
  void Run() {
    while (!FStop) {
      pollfd LPoll{FListener, POLLIN, 0};
      if (poll(&LPoll, 1, 50) <= 0) continue;
      const int LFd = accept(FListener, nullptr, nullptr);
      if (LFd < 0) continue;
      {
        std::lock_guard<std::mutex> LLock(FLock);
        if (FStop) {
          close(LFd);
          break;
        }
        FConnection = LFd;
      }
      FScript(LFd);
      {
        std::lock_guard<std::mutex> LLock(FLock);
        FConnection = -1;
      }
      close(LFd);
      ++FServed;
    }
  }

  TScript FScript;
  int FListener = -1;
  int FPort = 0;
  std::mutex FLock;  // guards FStop against FConnection
  std::atomic<bool> FStop{false};
  int FConnection = -1;  // the connection the script is serving, -1 between connections
  std::atomic<int> FServed{0};
  std::thread FThread;
};

}  // namespace ZnTest
