#pragma once
// What the time and query service tests share: the clock setter replaced before main by a
// fake that records what it is given (no test may set the machine's clock), a scripted
// one-shot UDP responder on plain POSIX sockets, servers started on loopback, and the checks that decide whether a test
// may use a real peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

#include <Zarn/Core/ZnSocketHandle.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnUDPPeer.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

/// The clock setter as the library had it before the fake replaced it.
inline Zarn::TZnSetSystemClock GRealSetSystemClock = nullptr;

struct TClockRecorder {
  std::mutex Lock;
  std::vector<timespec> Calls;

  static bool Record(const timespec& ATime) {
    TClockRecorder& LSelf = Get();
    std::lock_guard<std::mutex> LGuard(LSelf.Lock);
    LSelf.Calls.push_back(ATime);
    return true;
  }
  static TClockRecorder& Get() {
    static TClockRecorder LRecorder;
    return LRecorder;
  }
  size_t Count() {
    std::lock_guard<std::mutex> LGuard(Lock);
    return Calls.size();
  }
  timespec Last() {
    std::lock_guard<std::mutex> LGuard(Lock);
    return Calls.empty() ? timespec{} : Calls.back();
  }
};

/// Installs the recording fake at start-up, before any test can run.
inline const bool GClockFakeInstalled = [] {
  GRealSetSystemClock = Zarn::GSetSystemClock;
  Zarn::GSetSystemClock = &TClockRecorder::Record;
  return true;
}();

/// A UDP socket on 127.0.0.1 with an ephemeral port; closed when the object goes.
class TUdpSocket {
public:
  TUdpSocket() {
    FFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    socklen_t LLength = sizeof LAddr;
    getsockname(FFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TUdpSocket() { close(FFd); }
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;
  int Fd() const { return FFd; }
  int Port() const { return FPort; }
  /// One datagram within AMSec ms and its sender; false on a time-out.
  bool Receive(std::vector<uint8_t>& VData, sockaddr_in& VFrom, int AMSec) {
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, AMSec) <= 0) return false;
    VData.assign(65536, 0);
    socklen_t LLength = sizeof VFrom;
    const ssize_t LCount = recvfrom(FFd, VData.data(), VData.size(), 0, reinterpret_cast<sockaddr*>(&VFrom), &LLength);
    if (LCount < 0) return false;
    VData.resize(static_cast<size_t>(LCount));
    return true;
  }
  void SendTo(const std::vector<uint8_t>& AData, const sockaddr_in& ATo) {
    sendto(FFd, AData.data(), AData.size(), 0, reinterpret_cast<const sockaddr*>(&ATo), sizeof ATo);
  }

private:
  int FFd = -1;
  int FPort = 0;
};

/// Answers the first datagram on its socket (within 5 s) with what AReply makes of it,
/// sent from the same socket, or from AOtherSocket when given. Runs on its own thread.
class TUdpResponder {
public:
  using TMake = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& ARequest)>;
  explicit TUdpResponder(TMake AReply, bool AFromOtherPort = false)
      : FThread([this, AReply, AFromOtherPort] {
          std::vector<uint8_t> LRequest;
          sockaddr_in LFrom{};
          if (!FSocket.Receive(LRequest, LFrom, 5000)) return;
          Request = LRequest;
          (AFromOtherPort ? FOther : FSocket).SendTo(AReply(LRequest), LFrom);
        }) {}
  ~TUdpResponder() { Join(); }
  /// Waits for the exchange to be over.
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FSocket.Port(); }
  /// The datagram received (valid once the exchange is over).
  std::vector<uint8_t> Request;

private:
  TUdpSocket FSocket;
  TUdpSocket FOther;
  std::thread FThread;
};

/// A port on 127.0.0.1 that was free for both TCP and UDP a moment ago, taken below the
/// ephemeral range (as ClosedPort does), so that the port-0 binds and outgoing connections of
/// tests running at the same time are not given it before its peer binds it.
inline int FreeTcpPort() {
  auto LUdpFree = [](int APort) {
    const int LFd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    const bool LFree = bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) == 0;
    close(LFd);
    return LFree;
  };
  int LPort = 0;
  for (int LTry = 0; LTry < 50; ++LTry) {
    LPort = ClosedPort();
    if (LUdpFree(LPort)) return LPort;
  }
  return LPort;
}

/// Starts AServer (a TCP or UDP server) on 127.0.0.1 at a port the system picks; that port.
template <class TServer>
int StartOnLoopback(TServer& AServer) {
  AServer.Bindings()->Clear();
  Zarn::TZnSocketHandle* LBinding = AServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  AServer.SetActive(true);
  return AServer.Bindings()->Items(0)->Port();
}

inline bool RunningAsRoot() { return geteuid() == 0; }

}  // namespace ZnTest
