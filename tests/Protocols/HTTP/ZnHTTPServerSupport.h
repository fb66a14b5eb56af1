#pragma once
// Helpers of the HTTP server tests: a server on loopback, and a raw client on POSIX
// sockets that reads answers by their framing, so that a wrong length or an extra body
// shows as a wrong next answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include <Zarn/Protocols/HTTP/ZnHTTPServer.h>
#include "Core/ZnServerFixture.h"

namespace ZnTest {

struct THTTPAnswer {
  int Status = 0;  // 0: the connection closed (or stayed silent) before a status line
  std::string StatusLine;
  std::map<std::string, std::string> Headers;  // names in lower case; the last line wins
  std::string Head;                            // every header line, as received
  std::string Body;
  bool Has(const std::string& AName) const { return Headers.count(AName) != 0; }
  std::string Get(const std::string& AName) const {
    auto It = Headers.find(AName);
    return It == Headers.end() ? std::string() : It->second;
  }
};

/// A raw HTTP client. Every read waits at most AWaitMs.
class THTTPRawClient {
public:
  explicit THTTPRawClient(int APort, const char* ASourceIP = nullptr, int AWaitMs = PeerWaitMs)
      : FWaitMs(AWaitMs) {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    if (ASourceIP) {
      sockaddr_in LLocal{};
      LLocal.sin_family = AF_INET;
      inet_pton(AF_INET, ASourceIP, &LLocal.sin_addr);
      bind(FFd, reinterpret_cast<sockaddr*>(&LLocal), sizeof LLocal);
    }
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    inet_pton(AF_INET, "127.0.0.1", &LAddr.sin_addr);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~THTTPRawClient() {
    if (FFd >= 0) close(FFd);
  }
  THTTPRawClient(const THTTPRawClient&) = delete;
  THTTPRawClient& operator=(const THTTPRawClient&) = delete;

  bool Connected() const { return FFd >= 0; }
  int Fd() const { return FFd; }
  void Send(const std::string& AData) { WriteAll(FFd, AData); }

  /// The next answer; AHead: the request was HEAD (no body follows).
  THTTPAnswer Read(bool AHead = false) {
    THTTPAnswer LAnswer;
    std::string LLine;
    if (!Line(LLine)) return LAnswer;
    LAnswer.StatusLine = LLine;
    if (LLine.rfind("HTTP/1.1 ", 0) != 0 || LLine.size() < 12) return LAnswer;
    LAnswer.Status = std::stoi(LLine.substr(9, 3));
    for (;;) {
      if (!Line(LLine)) return THTTPAnswer{};
      if (LLine.empty()) break;
      LAnswer.Head += LLine + "\n";
      const size_t LColon = LLine.find(':');
      std::string LName = LLine.substr(0, LColon);
      for (char& C : LName) C = static_cast<char>(tolower(static_cast<unsigned char>(C)));
      std::string LValue = LColon == std::string::npos ? "" : LLine.substr(LColon + 1);
      while (!LValue.empty() && LValue[0] == ' ') LValue.erase(0, 1);
      LAnswer.Headers[LName] = LValue;
    }
    if (AHead || LAnswer.Status == 204 || LAnswer.Status == 304 || LAnswer.Status < 200) return LAnswer;
    if (LAnswer.Has("content-length")) {
      Bytes(LAnswer.Body, std::stoul(LAnswer.Get("content-length")));
    } else {
      // Framed by the close.
      char LBuffer[4096];
      for (;;) {
        pollfd LPoll{FFd, POLLIN, 0};
        if (poll(&LPoll, 1, FWaitMs) <= 0) break;
        const ssize_t N = recv(FFd, LBuffer, sizeof LBuffer, 0);
        if (N <= 0) break;
        LAnswer.Body.append(LBuffer, static_cast<size_t>(N));
      }
    }
    return LAnswer;
  }

  /// True when the server closes the connection within the wait with nothing more to say.
  bool SeesClose() {
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, FWaitMs) <= 0) return false;
    char C;
    return recv(FFd, &C, 1, 0) <= 0;
  }

private:
  bool Line(std::string& VLine) { return ReadLine(FFd, VLine); }
  bool Bytes(std::string& VBytes, size_t ACount) { return ReadBytes(FFd, VBytes, ACount); }

  int FFd;
  int FWaitMs;
};

/// A server on 127.0.0.1, port 0; started by Start.
struct THTTPServerFixture {
  Zarn::TZnHTTPServer Server;
  THTTPServerFixture() { AddLoopbackBinding(Server); }
  int Start() {
    Server.SetActive(true);
    return PortOf(Server);
  }
};

}  // namespace ZnTest
