#pragma once
// Plain POSIX socket helpers for the benchmarks' own targets and clients, sharing no code with
// the library they measure. All on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace ZnBench {

/// Sends all ASize bytes; false once the peer is gone.
inline bool WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t N = send(AFd, AData, ASize, MSG_NOSIGNAL);
    if (N <= 0) return false;
    AData += N;
    ASize -= size_t(N);
  }
  return true;
}

/// Receives exactly ASize bytes; false at a close or an error before that.
inline bool ReadAll(int AFd, char* AData, size_t ASize) {
  while (ASize > 0) {
    const ssize_t N = recv(AFd, AData, ASize, 0);
    if (N <= 0) return false;
    AData += N;
    ASize -= size_t(N);
  }
  return true;
}

/// A listening socket on a port the OS picks (VPort).
inline int Listener(int& VPort, int ABacklog = 256) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  listen(LFd, ABacklog);
  socklen_t LLen = sizeof LAddr;
  getsockname(LFd, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  VPort = ntohs(LAddr.sin_port);
  return LFd;
}

/// A connected socket, or -1; with ANoDelay small writes go out at once.
inline int ConnectTo(int APort, bool ANoDelay = false) {
  const int LFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(uint16_t(APort));
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  if (ANoDelay) {
    const int LOn = 1;
    setsockopt(LFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
  }
  return LFd;
}

}  // namespace ZnBench
