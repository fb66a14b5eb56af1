#pragma once
// Helpers of the server tests: a server bound to loopback on a port the OS picks, raw
// POSIX clients (sharing no code with the library), and the shared bounded waits.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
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

/// On AServer (bound, not started, on any scheduler): a connection whose handler raises an
/// exception of the library's family, a standard one or one of no standard type is closed
/// and reported through OnException, and the others go on.
inline void ExpectHandlerExceptionsReported(Zarn::TZnCustomTCPServer& AServer) {
  std::mutex LLock;
  std::vector<std::string> LReported;
  std::atomic<int> LDisconnects{0};
  AServer.OnExecute = [](Zarn::TZnContext* AContext) {
    Zarn::TZnIOHandler* LIOHandler = AContext->Connection()->IOHandler();
    const std::string LLine = LIOHandler->ReadLn();
    if (LLine == "library") Zarn::EZnException::Toss("handler failed");
    if (LLine == "standard") throw std::runtime_error("standard failure");
    if (LLine == "foreign") throw 42;
    LIOHandler->WriteLn(LLine);
  };
  AServer.OnException = [&](Zarn::TZnContext*, const Zarn::Exception& E) {
    std::lock_guard<std::mutex> LGuard(LLock);
    LReported.push_back(E.Message());
  };
  AServer.OnDisconnect = [&](Zarn::TZnContext*) { ++LDisconnects; };
  AServer.SetActive(true);

  TRawClient LGood(PortOf(AServer));
  const std::vector<std::string> LFailures = {"library", "standard", "foreign"};
  for (const std::string& LFailure : LFailures) {
    TRawClient LBad(PortOf(AServer));
    LBad.Send(LFailure);
    EXPECT_TRUE(LBad.SeesClose()) << LFailure;
  }
  LGood.Send("still here");
  EXPECT_EQ(LGood.Line(), "still here");
  EXPECT_TRUE(WaitUntil([&] { return LDisconnects == 3; }));
  {
    std::lock_guard<std::mutex> LGuard(LLock);
    EXPECT_EQ(LReported, (std::vector<std::string>{"handler failed", "standard failure", "Unknown exception"}));
  }
  // An orderly close by the peer is not reported.
  AServer.SetActive(false);
  EXPECT_EQ(LDisconnects, 4);
  std::lock_guard<std::mutex> LGuard(LLock);
  EXPECT_EQ(LReported.size(), 3u);
}

}  // namespace ZnTest
