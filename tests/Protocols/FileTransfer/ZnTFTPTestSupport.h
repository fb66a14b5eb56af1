#pragma once
// What the trivial file transfer tests share: a raw loopback datagram socket for exact
// packets, byte helpers, a server set up on an ephemeral loopback port, and the relay that
// drops or repeats chosen packets between a client and a server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>

#include "Support/ZnPeerProcess.h"

namespace ZnTest {

/// A UDP socket on 127.0.0.1 with a port of its own.
class TRawUDP {
public:
  TRawUDP() {
    FSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    socklen_t LLen = sizeof LAddr;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    FPort = ntohs(LAddr.sin_port);
  }
  ~TRawUDP() { ::close(FSocket); }
  TRawUDP(const TRawUDP&) = delete;
  TRawUDP& operator=(const TRawUDP&) = delete;

  int Port() const { return FPort; }
  void SendTo(int APort, const std::string& AData) {
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    ::sendto(FSocket, AData.data(), AData.size(), 0, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  }
  /// One datagram within AMSec ('' and port 0 when none), with the sender's port.
  std::string Receive(int& VPort, int AMSec = 10000) {
    VPort = 0;
    pollfd LPoll{FSocket, POLLIN, 0};
    if (::poll(&LPoll, 1, AMSec) <= 0) return std::string();
    char LBuffer[70000];
    sockaddr_in LAddr{};
    socklen_t LLen = sizeof LAddr;
    const ssize_t LCount =
        ::recvfrom(FSocket, LBuffer, sizeof LBuffer, 0, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    if (LCount < 0) return std::string();
    VPort = ntohs(LAddr.sin_port);
    return std::string(LBuffer, static_cast<size_t>(LCount));
  }

private:
  int FSocket = -1;
  int FPort = 0;
};

inline std::string Word(uint16_t AValue) {
  return std::string{static_cast<char>(AValue >> 8), static_cast<char>(AValue & 0xFF)};
}

inline std::string Request(uint16_t AOpcode, const std::string& AName, const std::string& AMode,
                           const std::string& AOptions = std::string()) {
  return Word(AOpcode) + AName + '\0' + AMode + '\0' + AOptions;
}

inline std::string RandomBytes(size_t ASize, unsigned ASeed = 7) {
  std::mt19937 LRandom(ASeed);
  std::string LResult(ASize, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom() & 0xFF);
  return LResult;
}

inline void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream LOut(APath, std::ios::binary | std::ios::trunc);
  LOut.write(AData.data(), static_cast<std::streamsize>(AData.size()));
}

inline std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(LIn), std::istreambuf_iterator<char>());
}

/// A server on 127.0.0.1 and a port of the system's choice, events in its own threads.
inline std::unique_ptr<Zarn::TZnTrivialFTPServer> MakeServer() {
  auto LServer = std::make_unique<Zarn::TZnTrivialFTPServer>();
  Zarn::TZnSocketHandle* LBinding = LServer->Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  LServer->SetThreadedEvent(true);
  return LServer;
}

/// Activates AServer (its events set before) and returns its port.
inline int Activate(Zarn::TZnTrivialFTPServer& AServer) {
  AServer.SetActive(true);
  return AServer.Bindings()->Items(0)->Port();
}

/// tftp/relay.py in front of the server on AServerPort with ARules ("drop-c2s=N",
/// "dup-s2c=N", ...: N counts the packets of one direction from 1). Port is 0 when it did
/// not start.
class TTFTPRelay {
public:
  TTFTPRelay(int AServerPort, const std::vector<std::string>& ARules) {
    std::vector<std::string> LArgs = {"/usr/bin/python3",
                                      std::string(ZARN_SOURCE_DIR) + "/tests/Protocols/FileTransfer/tftp/relay.py",
                                      std::to_string(AServerPort)};
    LArgs.insert(LArgs.end(), ARules.begin(), ARules.end());
    FProcess = std::make_unique<TZnPeerProcess>(LArgs, FDir.Path());
    if (!FProcess->WaitForOutput("READY ")) return;
    std::istringstream LIn(FProcess->Output().substr(FProcess->Output().find("READY ") + 6));
    LIn >> FPort;
  }
  int Port() const { return FPort; }
  /// How often the relay logged exactly ALine ("c2s 3 4": the client's DATA 4 forwarded).
  int Count(const std::string& ALine) {
    std::istringstream LIn(FProcess->Output());
    int LCount = 0;
    for (std::string L; std::getline(LIn, L);) LCount += L == ALine;
    return LCount;
  }
  TZnPeerProcess& Process() { return *FProcess; }

private:
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
  int FPort = 0;
};

}  // namespace ZnTest
