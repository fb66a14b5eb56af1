#pragma once
// Helpers of the server tests: a server bound to loopback on a port the OS picks, raw
// POSIX clients (sharing no code with the library), and the shared bounded waits.

#include <string>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

/// Adds a binding on AIP, port 0.
inline Zarn::TZnSocketHandle* AddLoopbackBinding(Zarn::TZnCustomTCPServer& AServer, const char* AIP = "127.0.0.1",
                                                Zarn::TZnIPVersion AIPVersion = Zarn::Zn_IPv4) {
  Zarn::TZnSocketHandle* LBinding = AServer.Bindings()->Add();
  LBinding->SetIPVersion(AIPVersion);
  LBinding->SetIP(AIP);
  LBinding->SetPort(0);
  return LBinding;
}

/// The port the OS gave the first binding of a started server.
inline int PortOf(const Zarn::TZnCustomTCPServer& AServer, int AIndex = 0) {
  return AServer.Bindings()->Items(AIndex)->Port();
}

/// A raw client socket, closed when it goes.
class TRawClient {
public:
  explicit TRawClient(int APort) : FFd(ConnectTo(APort)) {}
  ~TRawClient() {
    if (FFd >= 0) close(FFd);
  }
  TRawClient(const TRawClient&) = delete;
  TRawClient& operator=(const TRawClient&) = delete;

  bool Connected() const { return FFd >= 0; }
  void Send(const std::string& ALine) { WriteAll(FFd, ALine + "\r\n"); }
  /// The next line, or "<none>" when none came (closed or silent for PeerWaitMs).
  std::string Line() {
    std::string L;
    return ReadLine(FFd, L) ? L : "<none>";
  }
  /// True when the server closes the connection (EOF) within PeerWaitMs.
  bool SeesClose() {
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, PeerWaitMs) <= 0) return false;
    char C;
    return recv(FFd, &C, 1, 0) == 0;
  }

private:
  int FFd;
};

}  // namespace ZnTest
