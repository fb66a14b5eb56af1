#pragma once
// What the HTTP client tests share: a client whose connection replays canned responses and
// records what is sent, request heads picked apart, the files and logs of real peers, nginx
// and tinyproxy with private configurations, and scripted python3 servers that all run on
// one accept loop.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {

// -- Canned responses

/// A client whose connection is a stream handler: it reads AWire and records what is sent.
/// The handler is opened here, as a connection the program made, so the client keeps using
/// it whatever host a request names (the request's Host header shows where it was meant to
/// go); after a request it is still open exactly when the client kept the connection.
struct TZnCannedHTTP {
  Zarn::TStringStream Received;
  Zarn::TStringStream Sent;
  Zarn::TZnIOHandlerStream Handler{nullptr, &Received, &Sent};
  Zarn::TZnHTTP Client;

  explicit TZnCannedHTTP(const std::string& AWire) : Received(AWire) {
    Handler.SetFreeStreams(false);
    Handler.Open();
    Client.SetIOHandler(&Handler);
  }
  bool Reused() { return Handler.Opened(); }
  /// The request heads sent so far (bodies announced by Content-Length cut off), in order.
  std::vector<std::string> Heads() {
    std::vector<std::string> LResult;
    const std::string LSent = Sent.DataString();
    size_t LPos = 0;
    while (LPos < LSent.size()) {
      const size_t LEnd = LSent.find("\r\n\r\n", LPos);
      if (LEnd == std::string::npos) break;
      LResult.push_back(LSent.substr(LPos, LEnd + 2 - LPos));
      LPos = LEnd + 4;
      const std::string& LHead = LResult.back();
      const size_t LLength = LHead.find("\r\nContent-Length: ");
      if (LLength != std::string::npos) LPos += std::stoul(LHead.substr(LLength + 18));
    }
    return LResult;
  }
};

/// The head holds the whole header line ALine.
inline bool HasLine(const std::string& AHead, const std::string& ALine) {
  return AHead.find("\r\n" + ALine + "\r\n") != std::string::npos;
}
/// The head holds a header named AName.
inline bool HasHeader(const std::string& AHead, const std::string& AName) {
  return AHead.find("\r\n" + AName + ": ") != std::string::npos;
}
/// The value of header AName in the head ('' when absent).
inline std::string HeaderValue(const std::string& AHead, const std::string& AName) {
  const size_t LPos = AHead.find("\r\n" + AName + ": ");
  if (LPos == std::string::npos) return "";
  const size_t LStart = LPos + AName.size() + 4;
  return AHead.substr(LStart, AHead.find("\r\n", LStart) - LStart);
}
inline std::string FirstLine(const std::string& AHead) { return AHead.substr(0, AHead.find("\r\n")); }

// -- Files and logs of real peers

inline std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LText;
  LText << LIn.rdbuf();
  return LText.str();
}

inline void WriteFile(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary) << AText;
}

/// A server program on PATH or in /usr/sbin; '' when absent.
inline std::string FindServer(const std::string& AName) {
  std::string LPath = FindProgram(AName);
  if (LPath.empty() && access(("/usr/sbin/" + AName).c_str(), X_OK) == 0) LPath = "/usr/sbin/" + AName;
  return LPath;
}

/// The file once it holds ACount lines (a server writes its log line after the answer, so a
/// client may read the answer first); what it holds after 15 s otherwise.
inline std::string WaitForLines(const std::string& APath, size_t ACount) {
  std::string LText;
  for (int I = 0; I < 750; ++I) {
    LText = ReadFile(APath);
    if (static_cast<size_t>(std::count(LText.begin(), LText.end(), '\n')) >= ACount) break;
    usleep(20000);
  }
  return LText;
}

/// WaitForLines cut into its lines.
inline std::vector<std::string> ReadLines(const std::string& APath, size_t ACount) {
  std::vector<std::string> LLines;
  std::istringstream LText(WaitForLines(APath, ACount));
  for (std::string LLine; std::getline(LText, LLine);) LLines.push_back(LLine);
  return LLines;
}

/// Waits (at most 15 s) until 127.0.0.1:APort accepts a connection.
inline bool WaitForPort(int APort) {
  for (int I = 0; I < 750; ++I) {
    const int LFd = ConnectTo(APort);
    if (LFd >= 0) {
      close(LFd);
      return true;
    }
    usleep(20000);
  }
  return false;
}

// -- Real peers

/// Writes ADir/nginx.conf for an nginx that runs in the foreground with one worker, its
/// error log, pid file and temporary folders in ADir and AHttp inside its http block, and
/// starts it (ABinary, from FindServer).
inline std::unique_ptr<TZnPeerProcess> StartNginx(const std::string& ABinary, const std::string& ADir,
                                                  const std::string& AHttp) {
  const std::string& D = ADir;
  WriteFile(D + "/nginx.conf", "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " + D +
                                   "/error.log;\npid " + D + "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
                                   "  client_body_temp_path " + D + "/body; proxy_temp_path " + D + "/proxy;\n"
                                   "  fastcgi_temp_path " + D + "/fcgi; uwsgi_temp_path " + D + "/uwsgi; scgi_temp_path " +
                                   D + "/scgi;\n" + AHttp + "}\n");
  return std::make_unique<TZnPeerProcess>(
      std::vector<std::string>{ABinary, "-p", D, "-c", D + "/nginx.conf", "-e", D + "/error.log"}, D);
}

/// Waits until the nginx of AProcess has bound every listening socket of its configuration
/// (it writes ADir/nginx.pid only then), at most 10 s. False when it ended first: a port
/// drawn as free was taken meanwhile (another test drew the same one), and nginx, which
/// binds its ports one by one and retries a taken one for seconds, may have been answering
/// on the others.
inline bool NginxListening(TZnPeerProcess& AProcess, const std::string& ADir) {
  for (int I = 0; I < 500; ++I) {
    std::ifstream LPidFile(ADir + "/nginx.pid");
    pid_t LPid = 0;
    if (LPidFile >> LPid && LPid == AProcess.Pid()) return true;
    if (AProcess.WaitForExit(20) != -1) return false;
  }
  return false;
}

/// Debian's tinyproxy on a free loopback port in a directory of its own, asking for the
/// Basic proxy credentials "pu" / "pp". Port() is 0 when it is absent or did not come up;
/// SkipReason() then says why.
class TZnTinyproxy {
public:
  TZnTinyproxy() {
    const std::string LBinary = FindProgram("tinyproxy");
    if (LBinary.empty()) {
      FSkipReason = "tinyproxy is not installed (Debian package tinyproxy)";
      return;
    }
    const std::string D = FDir.Path();
    chmod(D.c_str(), 0777);  // tinyproxy drops its privileges before it writes its log
    const int LPort = ClosedPort();
    WriteFile(D + "/tinyproxy.conf", "Port " + std::to_string(LPort) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" + D +
                                         "/tinyproxy.log\"\nPidFile \"" + D +
                                         "/tinyproxy.pid\"\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth pu pp\n");
    FProcess = std::make_unique<TZnPeerProcess>(std::vector<std::string>{LBinary, "-d", "-c", D + "/tinyproxy.conf"}, D);
    if (FProcess->Started() && WaitForPort(LPort)) {
      FPort = LPort;
    } else {
      FSkipReason = "tinyproxy did not start: " + FProcess->Output();
    }
  }
  int Port() const { return FPort; }
  const std::string& SkipReason() const { return FSkipReason; }

private:
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
  int FPort = 0;
  std::string FSkipReason;
};

/// Sends AClient's requests through the proxy at 127.0.0.1:APort with those proxy credentials.
inline void UseProxy(Zarn::TZnCustomHTTP& AClient, int APort, const std::string& AUser = "pu",
                     const std::string& APassword = "pp") {
  AClient.ProxyParams().SetProxyServer("127.0.0.1");
  AClient.ProxyParams().SetProxyPort(APort);
  AClient.ProxyParams().SetProxyUsername(AUser);
  AClient.ProxyParams().SetProxyPassword(APassword);
}

// -- Scripted python3 servers

/// What every scripted server starts with: serve_forever(serve) listens on 127.0.0.1 (port
/// 0), prints "PORT n" and runs serve(socket, number) on a thread per connection, numbered
/// from 1; readhead(file) reads a request head up to its empty line as its lines joined
/// with "|" (None when the peer closed first).
constexpr const char* CScriptedServerPrelude = R"PY(
import socket, sys, threading
def serve_forever(serve):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    print("PORT %d" % s.getsockname()[1], flush=True)
    conn = 0
    while True:
        c, _ = s.accept()
        conn += 1
        threading.Thread(target=serve, args=(c, conn), daemon=True).start()
def readhead(f):
    lines = []
    while True:
        l = f.readline()
        if not l:
            return None
        if l in (b"\r\n", b"\n"):
            return "|".join(x.decode() for x in lines)
        lines.append(l.rstrip(b"\r\n"))
)PY";

/// Why a scripted server cannot run here; '' when it can.
inline std::string PythonSkipReason() {
  return access("/usr/bin/python3", X_OK) == 0 ? "" : "python3 is not installed (Debian package python3)";
}

/// A python3 script (the prelude, then AScript, which ends by calling serve_forever) run in
/// ADirectory with AArgs; Port() is 0 when it did not come up.
class TZnScriptedServer {
public:
  TZnScriptedServer(const std::string& ADirectory, const std::string& AName, const std::string& AScript,
                    const std::vector<std::string>& AArgs = {}) {
    const std::string LFile = ADirectory + "/" + AName + ".py";
    WriteFile(LFile, std::string(CScriptedServerPrelude) + AScript);
    std::vector<std::string> LArgs{"/usr/bin/python3", "-u", LFile};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    FProcess = std::make_unique<TZnPeerProcess>(LArgs, ADirectory);
    if (FProcess->WaitForOutput("PORT ")) {
      const std::string LOutput = FProcess->Output();
      FPort = std::stoi(LOutput.substr(LOutput.find("PORT ") + 5));
    }
  }
  int Port() const { return FPort; }
  std::string Output() const { return FProcess->Output(); }

private:
  std::unique_ptr<TZnPeerProcess> FProcess;
  int FPort = 0;
};

}  // namespace ZnTest
