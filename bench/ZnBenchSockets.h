#pragma once
// Plain POSIX socket helpers for the benchmarks' own targets and clients, sharing no code with
// the library they measure. All on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

/// Sends ABytes from a buffer of constant bytes, then shuts down writing.
inline void SendBulk(int AFd, int64_t ABytes) {
  std::vector<char> LBuffer(1 << 18, 'z');
  for (int64_t LLeft = ABytes; LLeft > 0;) {
    const size_t LCount = size_t(std::min<int64_t>(LLeft, int64_t(LBuffer.size())));
    if (!WriteAll(AFd, LBuffer.data(), LCount)) return;
    LLeft -= int64_t(LCount);
  }
  shutdown(AFd, SHUT_WR);
}

/// Reads until the end of the data; the count read.
inline int64_t Drain(int AFd) {
  std::vector<char> LBuffer(1 << 18);
  int64_t LTotal = 0;
  for (;;) {
    const ssize_t N = recv(AFd, LBuffer.data(), LBuffer.size(), 0);
    if (N <= 0) return LTotal;
    LTotal += N;
  }
}

/// Sends ABytes from a buffer of constant bytes, without shutting down writing.
inline bool SendCounted(int AFd, int64_t ABytes) {
  std::vector<char> LBuffer(1 << 18, 'z');
  for (int64_t LLeft = ABytes; LLeft > 0;) {
    const size_t LCount = size_t(std::min<int64_t>(LLeft, int64_t(LBuffer.size())));
    if (!WriteAll(AFd, LBuffer.data(), LCount)) return false;
    LLeft -= int64_t(LCount);
  }
  return true;
}

/// Reads up to ABytes (fewer at a close); the count read.
inline int64_t ReadCounted(int AFd, int64_t ABytes) {
  std::vector<char> LBuffer(1 << 18);
  int64_t LTotal = 0;
  while (LTotal < ABytes) {
    const ssize_t N = recv(AFd, LBuffer.data(), size_t(std::min<int64_t>(ABytes - LTotal, int64_t(LBuffer.size()))), 0);
    if (N <= 0) break;
    LTotal += N;
  }
  return LTotal;
}

/// A target for relays: its first byte picks the work. 'B' sends ABulkBytes while reading
/// all, shutting down writing after; 'C' sends and reads exactly ABulkBytes with no
/// shutdown (for relays that end both directions at the first end of data); 'P' answers one
/// "ping" with "pong" and waits for the close. One thread per connection.
class TBulkPingTarget {
public:
  explicit TBulkPingTarget(int64_t ABulkBytes) : FBulkBytes(ABulkBytes) {
    FListener = Listener(FPort);
    FThread = std::thread([this] {
      for (;;) {
        const int LFd = accept(FListener, nullptr, nullptr);
        if (LFd < 0) return;
        std::thread([LFd, LBytes = FBulkBytes] { Serve(LFd, LBytes); }).detach();
      }
    });
  }
  ~TBulkPingTarget() {
    shutdown(FListener, SHUT_RDWR);
    close(FListener);
    FThread.join();
  }
  TBulkPingTarget(const TBulkPingTarget&) = delete;
  TBulkPingTarget& operator=(const TBulkPingTarget&) = delete;
  int Port() const { return FPort; }

private:
  static void Serve(int AFd, int64_t ABulkBytes) {
    char LKind = 0;
    if (ReadAll(AFd, &LKind, 1)) {
      if (LKind == 'B') {
        std::thread LSender([AFd, ABulkBytes] { SendBulk(AFd, ABulkBytes); });
        Drain(AFd);
        LSender.join();
      } else if (LKind == 'C') {
        std::thread LSender([AFd, ABulkBytes] { SendCounted(AFd, ABulkBytes); });
        ReadCounted(AFd, ABulkBytes);
        LSender.join();
      } else {
        char LPing[4];
        if (ReadAll(AFd, LPing, 4)) WriteAll(AFd, "pong", 4);
        Drain(AFd);
      }
    }
    close(AFd);
  }

  int64_t FBulkBytes;
  int FListener = -1;
  int FPort = 0;
  std::thread FThread;
};

}  // namespace ZnBench
