// The command server side by side with the servers a user could pick instead, on loopback,
// in one run: the Zarn command server (default and pool scheduler), a plain C
// thread-per-connection server, a plain C epoll server (the floor) and, when built with
// POCO, a POCO TCPServer. Every server greets with "200 Welcome", answers "NOOP" with
// "250 OK" and "QUIT" with "221 Bye" and a close; one load client, on plain sockets, drives
// them all. Also: a 1 GiB upload (from a generated, a memory and a file stream) and download
// through a Zarn client against a plain send and receive loop (with peak memory), ReadLn
// against a plain recv-and-memchr reader (one that reuses a single string and one that
// hands out a new string per line), the server's peak memory for one 100 MB command line,
// the memory of an idle connection (1000 and 5000 of them) and the stop with 1000 idle
// clients. Each figure is the median of interleaved rounds and is
// shown as a ratio to the best peer of the same run (above 1: faster than it).
//
//   ZnServerSpeed [--rounds N] [--seconds S] [--only rt,conn,idle,transfer,readln,line,stop]
//
// Modes for counting system calls with strace (the server in one process, the client in
// another, so that each side is counted alone):
//   ZnServerSpeed --serve KIND          starts a server (zarn-default, zarn-pool, thread,
//                                       epoll, poco), prints its port, stops at end of input
//   ZnServerSpeed --client-rt PORT N    N round trips on one plain connection
//   ZnServerSpeed --zarn-client-rt PORT N   the same through TZnTCPClient::SendCmd
//   ZnServerSpeed --client-conns PORT N N plain connections (greeting, QUIT)
//   ZnServerSpeed --zarn-client-conns PORT N  the same through TZnTCPClient::Connect

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <Zarn/Core/ZnCmdTCPServer.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnSchedulerOfThreadPool.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/System/ZnStackBSDBase.h>

#ifdef ZARN_BENCH_POCO
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/Net/TCPServerParams.h>
#include <Poco/ThreadPool.h>
#endif

namespace {

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

const char CGreeting[] = "200 Welcome\r\n";
// The most clients of any figure: the thread pools are made large enough for all of them.
constexpr int CMostClients = 5000;
const char COk[] = "250 OK\r\n";
const char CBye[] = "221 Bye\r\n";
const char CWhat[] = "500 Unknown\r\n";

// ---------------------------------------------------------------------------------------
// Plain socket helpers

int ListenLoopback(int ABacklog = 4096) {
  const int LFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int LOn = 1;
  setsockopt(LFd, SOL_SOCKET, SO_REUSEADDR, &LOn, sizeof LOn);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0 || listen(LFd, ABacklog) != 0) {
    perror("listen");
    std::exit(1);
  }
  return LFd;
}

int PortOfSocket(int AFd) {
  sockaddr_in LAddr{};
  socklen_t LLength = sizeof LAddr;
  getsockname(AFd, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
  return ntohs(LAddr.sin_port);
}

int ConnectLoopback(int APort) {
  const int LFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(LFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
    close(LFd);
    return -1;
  }
  const int LOn = 1;
  setsockopt(LFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
  return LFd;
}

bool SendAll(int AFd, const char* AData, size_t ALength) {
  while (ALength > 0) {
    const ssize_t N = send(AFd, AData, ALength, MSG_NOSIGNAL);
    if (N <= 0) return false;
    AData += N;
    ALength -= static_cast<size_t>(N);
  }
  return true;
}

bool SendText(int AFd, const char* AText) { return SendAll(AFd, AText, std::strlen(AText)); }

// Reads one line ending in LF; false at the end of the connection.
bool RecvLine(int AFd, std::string& VPending, std::string& VLine) {
  for (;;) {
    const size_t LEnd = VPending.find('\n');
    if (LEnd != std::string::npos) {
      VLine.assign(VPending, 0, LEnd + 1);
      VPending.erase(0, LEnd + 1);
      return true;
    }
    char LBuffer[4096];
    const ssize_t N = recv(AFd, LBuffer, sizeof LBuffer, 0);
    if (N <= 0) return false;
    VPending.append(LBuffer, static_cast<size_t>(N));
  }
}

// The command protocol of the plain servers on a buffer of received bytes: the answers to
// every whole line are appended to VOut; false once QUIT was seen.
bool AnswerLines(std::string& VIn, std::string& VOut) {
  size_t LStart = 0;
  bool LGoOn = true;
  for (size_t LEnd; LGoOn && (LEnd = VIn.find('\n', LStart)) != std::string::npos; LStart = LEnd + 1) {
    size_t LLength = LEnd - LStart;
    if (LLength > 0 && VIn[LStart + LLength - 1] == '\r') --LLength;
    if (LLength == 4 && std::memcmp(VIn.data() + LStart, "NOOP", 4) == 0) {
      VOut += COk;
    } else if (LLength == 4 && std::memcmp(VIn.data() + LStart, "QUIT", 4) == 0) {
      VOut += CBye;
      LGoOn = false;
    } else {
      VOut += CWhat;
    }
  }
  VIn.erase(0, LStart);
  return LGoOn;
}

// ---------------------------------------------------------------------------------------
// The servers

class TServer {
public:
  virtual ~TServer() = default;
  virtual int Port() const = 0;
  /// Ends every connection and the server; false when this server has no such stop.
  virtual bool Stop() = 0;
};

// A plain thread-per-connection server: a blocking accept loop, a detached thread with the
// system's default attributes per connection.
class TPlainThreadServer : public TServer {
public:
  TPlainThreadServer() : FListen(ListenLoopback()), FAcceptor([this] { AcceptLoop(); }) {}
  ~TPlainThreadServer() override { Stop(); }
  int Port() const override { return PortOfSocket(FListen); }

  bool Stop() override {
    if (FStopped.exchange(true)) return true;
    shutdown(FListen, SHUT_RDWR);
    FAcceptor.join();
    close(FListen);
    std::unique_lock<std::mutex> LLock(FLock);
    for (int LFd : FConnections) shutdown(LFd, SHUT_RDWR);
    FEnded.wait(LLock, [this] { return FConnections.empty() && FStarting == 0; });
    return true;
  }

private:
  struct TArgs {
    TPlainThreadServer* FServer;
    int FFd;
  };

  void AcceptLoop() {
    for (;;) {
      const int LFd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (LFd < 0) {
        if (FStopped) return;
        if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      {
        std::lock_guard<std::mutex> LLock(FLock);
        ++FStarting;
      }
      pthread_t LThread;
      if (pthread_create(&LThread, nullptr, &Serve, new TArgs{this, LFd}) == 0) {
        pthread_detach(LThread);
      } else {
        close(LFd);
        std::lock_guard<std::mutex> LLock(FLock);
        --FStarting;
      }
    }
  }

  static void* Serve(void* AArgs) {
    std::unique_ptr<TArgs> LArgs(static_cast<TArgs*>(AArgs));
    TPlainThreadServer* LServer = LArgs->FServer;
    const int LFd = LArgs->FFd;
    {
      std::lock_guard<std::mutex> LLock(LServer->FLock);
      --LServer->FStarting;
      LServer->FConnections.insert(LFd);
      if (LServer->FStopped) shutdown(LFd, SHUT_RDWR);
    }
    std::string LIn, LOut;
    bool LGoOn = SendText(LFd, CGreeting);
    char LBuffer[4096];
    while (LGoOn) {
      const ssize_t N = recv(LFd, LBuffer, sizeof LBuffer, 0);
      if (N <= 0) break;
      LIn.append(LBuffer, static_cast<size_t>(N));
      LOut.clear();
      LGoOn = AnswerLines(LIn, LOut);
      if (!SendAll(LFd, LOut.data(), LOut.size())) break;
    }
    std::lock_guard<std::mutex> LLock(LServer->FLock);
    LServer->FConnections.erase(LFd);
    close(LFd);
    if (LServer->FConnections.empty() && LServer->FStarting == 0) LServer->FEnded.notify_all();
    return nullptr;
  }

  int FListen;
  std::atomic<bool> FStopped{false};
  std::mutex FLock;
  std::condition_variable FEnded;
  std::set<int> FConnections;
  int FStarting = 0;
  std::thread FAcceptor;  // last: starts once the rest is made
};

// A plain epoll server: one accepting thread hands each connection to one of four event
// loops, which read, answer and write without blocking.
class TPlainEpollServer : public TServer {
public:
  TPlainEpollServer() : FListen(ListenLoopback()) {
    for (int I = 0; I < CLoops; ++I) {
      FLoops[I].FEpoll = epoll_create1(EPOLL_CLOEXEC);
      FLoops[I].FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      epoll_event LEvent{};
      LEvent.events = EPOLLIN;
      LEvent.data.ptr = nullptr;
      epoll_ctl(FLoops[I].FEpoll, EPOLL_CTL_ADD, FLoops[I].FWake, &LEvent);
      FLoops[I].FThread = std::thread([this, I] { Loop(FLoops[I]); });
    }
    FAcceptor = std::thread([this] { AcceptLoop(); });
  }
  ~TPlainEpollServer() override { Stop(); }
  int Port() const override { return PortOfSocket(FListen); }

  bool Stop() override {
    if (FStopped.exchange(true)) return true;
    shutdown(FListen, SHUT_RDWR);
    FAcceptor.join();
    close(FListen);
    for (TLoop& LLoop : FLoops) {
      const uint64_t LOne = 1;
      if (write(LLoop.FWake, &LOne, sizeof LOne) < 0) perror("eventfd");
    }
    for (TLoop& LLoop : FLoops) {
      LLoop.FThread.join();
      close(LLoop.FWake);
      close(LLoop.FEpoll);
    }
    return true;
  }

private:
  struct TConnection {
    int FFd;
    std::string FIn, FOut;
  };
  struct TLoop {
    int FEpoll = -1;
    int FWake = -1;
    std::thread FThread;
    std::mutex FLock;  // guards FConnections against the acceptor's adds
    std::set<TConnection*> FConnections;
  };
  static constexpr int CLoops = 4;

  void AcceptLoop() {
    for (unsigned LNext = 0;; ++LNext) {
      const int LFd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (LFd < 0) {
        if (FStopped) return;
        continue;
      }
      auto* LConnection = new TConnection{LFd, {}, CGreeting};
      TLoop& LLoop = FLoops[LNext % CLoops];
      {
        std::lock_guard<std::mutex> LLock(LLoop.FLock);
        LLoop.FConnections.insert(LConnection);
      }
      Flush(*LConnection);
      epoll_event LEvent{};
      LEvent.events = EPOLLIN | EPOLLRDHUP;
      LEvent.data.ptr = LConnection;
      epoll_ctl(LLoop.FEpoll, EPOLL_CTL_ADD, LFd, &LEvent);
    }
  }

  static bool Flush(TConnection& AConnection) {
    while (!AConnection.FOut.empty()) {
      const ssize_t N = send(AConnection.FFd, AConnection.FOut.data(), AConnection.FOut.size(), MSG_NOSIGNAL);
      if (N > 0) {
        AConnection.FOut.erase(0, static_cast<size_t>(N));
      } else if (N < 0 && errno == EAGAIN) {
        pollfd LPoll{AConnection.FFd, POLLOUT, 0};  // the answers are short: wait here
        poll(&LPoll, 1, 1000);
      } else {
        return false;
      }
    }
    return true;
  }

  void Drop(TLoop& ALoop, TConnection* AConnection) {
    epoll_ctl(ALoop.FEpoll, EPOLL_CTL_DEL, AConnection->FFd, nullptr);
    close(AConnection->FFd);
    {
      std::lock_guard<std::mutex> LLock(ALoop.FLock);
      ALoop.FConnections.erase(AConnection);
    }
    delete AConnection;
  }

  void Loop(TLoop& ALoop) {
    epoll_event LEvents[256];
    char LBuffer[16384];
    for (;;) {
      const int LCount = epoll_wait(ALoop.FEpoll, LEvents, 256, -1);
      for (int I = 0; I < LCount; ++I) {
        auto* LConnection = static_cast<TConnection*>(LEvents[I].data.ptr);
        if (!LConnection) {  // the stop
          std::lock_guard<std::mutex> LLock(ALoop.FLock);
          for (TConnection* LOpen : ALoop.FConnections) {
            close(LOpen->FFd);
            delete LOpen;
          }
          ALoop.FConnections.clear();
          return;
        }
        bool LGoOn = true;
        for (;;) {
          const ssize_t N = recv(LConnection->FFd, LBuffer, sizeof LBuffer, 0);
          if (N > 0) {
            LConnection->FIn.append(LBuffer, static_cast<size_t>(N));
            continue;
          }
          if (N == 0 || errno != EAGAIN) LGoOn = false;
          break;
        }
        if (!AnswerLines(LConnection->FIn, LConnection->FOut)) LGoOn = false;
        if (!Flush(*LConnection)) LGoOn = false;
        if (!LGoOn) Drop(ALoop, LConnection);
      }
    }
  }

  int FListen;
  std::atomic<bool> FStopped{false};
  TLoop FLoops[CLoops];
  std::thread FAcceptor;
};

// The Zarn command server: NOOP answered by its handler's normal reply, QUIT by a handler
// that disconnects; the greeting is the server's default.
class TZarnServer : public TServer {
public:
  explicit TZarnServer(bool APool) {
    FServer = std::make_unique<Zarn::TZnCmdTCPServer>();
    Zarn::TZnSocketHandle* LBinding = FServer->Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    FServer->SetListenQueue(4096);
    if (APool) {
      FPool = std::make_unique<Zarn::TZnSchedulerOfThreadPool>();
      FPool->SetPoolSize(1100);
      FServer->SetScheduler(FPool.get());
    }
    Zarn::TZnCommandHandler* LNoop = FServer->CommandHandlers().Add();
    LNoop->SetCommand("NOOP");
    LNoop->NormalReply().SetReply(250, "OK");
    Zarn::TZnCommandHandler* LQuit = FServer->CommandHandlers().Add();
    LQuit->SetCommand("QUIT");
    LQuit->NormalReply().SetReply(221, "Bye");
    LQuit->SetDisconnect(true);
    FServer->SetActive(true);
    FPort = FServer->Bindings()->Items(0)->Port();
  }
  ~TZarnServer() override {
    FServer.reset();
    FPool.reset();
  }
  int Port() const override { return FPort; }
  bool Stop() override {
    FServer->SetActive(false);
    return true;
  }

private:
  std::unique_ptr<Zarn::TZnSchedulerOfThreadPool> FPool;
  std::unique_ptr<Zarn::TZnCmdTCPServer> FServer;
  int FPort = 0;
};

#ifdef ZARN_BENCH_POCO
class TPocoConnection : public Poco::Net::TCPServerConnection {
public:
  using Poco::Net::TCPServerConnection::TCPServerConnection;
  void run() override {
    Poco::Net::StreamSocket& LSocket = socket();
    try {
      LSocket.setNoDelay(true);
      LSocket.sendBytes(CGreeting, static_cast<int>(std::strlen(CGreeting)));
      std::string LIn, LOut;
      char LBuffer[4096];
      for (bool LGoOn = true; LGoOn;) {
        const int N = LSocket.receiveBytes(LBuffer, sizeof LBuffer);
        if (N <= 0) return;
        LIn.append(LBuffer, static_cast<size_t>(N));
        LOut.clear();
        LGoOn = AnswerLines(LIn, LOut);
        for (size_t LSent = 0; LSent < LOut.size();) {
          LSent += static_cast<size_t>(LSocket.sendBytes(LOut.data() + LSent, static_cast<int>(LOut.size() - LSent)));
        }
      }
    } catch (const Poco::Exception&) {
    }
  }
};

// A POCO TCPServer with a thread pool large enough for every client of the run.
class TPocoServer : public TServer {
public:
  TPocoServer()
      : FPool(2, CMostClients + 100),
        FServer(new Poco::Net::TCPServerConnectionFactoryImpl<TPocoConnection>(), FPool,
                Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0), 4096), MakeParams()) {
    FServer.start();
  }
  ~TPocoServer() override {
    FServer.stop();
    FPool.joinAll();
  }
  int Port() const override { return FServer.port(); }
  bool Stop() override { return false; }  // POCO's stop leaves open connections running

private:
  static Poco::Net::TCPServerParams* MakeParams() {
    auto* LParams = new Poco::Net::TCPServerParams();
    LParams->setMaxThreads(CMostClients + 100);
    LParams->setMaxQueued(4096);
    return LParams;
  }
  Poco::ThreadPool FPool;
  Poco::Net::TCPServer FServer;
};
#endif

const std::vector<std::string>& ServerKinds() {
  static const std::vector<std::string> LKinds = {
      "zarn-default", "zarn-pool", "thread", "epoll",
#ifdef ZARN_BENCH_POCO
      "poco",
#endif
  };
  return LKinds;
}

bool IsZarn(const std::string& AKind) { return AKind.rfind("zarn", 0) == 0; }

std::unique_ptr<TServer> MakeServer(const std::string& AKind) {
  if (AKind == "zarn-default") return std::make_unique<TZarnServer>(false);
  if (AKind == "zarn-pool") return std::make_unique<TZarnServer>(true);
  if (AKind == "thread") return std::make_unique<TPlainThreadServer>();
  if (AKind == "epoll") return std::make_unique<TPlainEpollServer>();
#ifdef ZARN_BENCH_POCO
  if (AKind == "poco") return std::make_unique<TPocoServer>();
#endif
  std::cerr << "unknown server " << AKind << "\n";
  std::exit(2);
}

// ---------------------------------------------------------------------------------------
// The load client (plain sockets, the same for every server)

// A connected, greeted client socket.
int GreetedClient(int APort) {
  const int LFd = ConnectLoopback(APort);
  if (LFd < 0) return -1;
  std::string LPending, LLine;
  if (!RecvLine(LFd, LPending, LLine)) {
    close(LFd);
    return -1;
  }
  return LFd;
}

// Round trips per second with AClients connections, each doing one NOOP after another.
// Up to 16 clients each has a thread of its own and blocks; more share eight threads, each
// waiting on its connections with epoll.
double RoundTrips(int APort, int AClients, double ASeconds) {
  std::vector<int> LFds;
  for (int I = 0; I < AClients; ++I) {
    const int LFd = GreetedClient(APort);
    if (LFd < 0) {
      std::cerr << "client " << I << " could not connect\n";
      break;
    }
    LFds.push_back(LFd);
  }
  std::atomic<bool> LGo{false}, LStop{false};
  std::atomic<int64_t> LTotal{0};
  std::vector<std::thread> LThreads;
  const int LThreadCount = AClients <= 16 ? static_cast<int>(LFds.size()) : 8;
  for (int T = 0; T < LThreadCount; ++T) {
    LThreads.emplace_back([&, T] {
      while (!LGo) std::this_thread::yield();
      int64_t LCount = 0;
      if (AClients <= 16) {
        const int LFd = LFds[static_cast<size_t>(T)];
        char LBuffer[64];
        while (!LStop) {
          if (!SendText(LFd, "NOOP\r\n")) break;
          size_t LGot = 0;
          while (LGot == 0 || LBuffer[LGot - 1] != '\n') {
            const ssize_t N = recv(LFd, LBuffer + LGot, sizeof LBuffer - LGot, 0);
            if (N <= 0) return;
            LGot += static_cast<size_t>(N);
          }
          ++LCount;
        }
      } else {
        const int LEpoll = epoll_create1(EPOLL_CLOEXEC);
        for (size_t I = static_cast<size_t>(T); I < LFds.size(); I += static_cast<size_t>(LThreadCount)) {
          epoll_event LEvent{};
          LEvent.events = EPOLLIN;
          LEvent.data.fd = LFds[I];
          epoll_ctl(LEpoll, EPOLL_CTL_ADD, LFds[I], &LEvent);
          SendText(LFds[I], "NOOP\r\n");
        }
        epoll_event LEvents[256];
        char LBuffer[256];
        while (!LStop) {
          const int N = epoll_wait(LEpoll, LEvents, 256, 100);
          for (int I = 0; I < N; ++I) {
            const int LFd = LEvents[I].data.fd;
            const ssize_t LGot = recv(LFd, LBuffer, sizeof LBuffer, MSG_DONTWAIT);
            if (LGot <= 0) continue;
            // Replies are whole lines of 8 bytes, one per NOOP in flight.
            const int64_t LReplies = std::count(LBuffer, LBuffer + LGot, '\n');
            LCount += LReplies;
            for (int64_t R = 0; R < LReplies; ++R) SendText(LFd, "NOOP\r\n");
          }
        }
        close(LEpoll);
      }
      LTotal += LCount;
    });
  }
  const TClock::time_point LStart = TClock::now();
  LGo = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
  LStop = true;
  const double LElapsed = SecondsSince(LStart);
  for (std::thread& LThread : LThreads) LThread.join();
  for (int LFd : LFds) close(LFd);
  // The server ends its side of every connection now (a thread server its threads): let it,
  // so that the next figure is not taken while it does.
  std::this_thread::sleep_for(std::chrono::milliseconds(AClients > 16 ? 300 : 20));
  return static_cast<double>(LTotal) / LElapsed;
}

// Accepted connections per second: each client thread connects, reads the greeting, says
// QUIT, reads the answer and closes (after the server, which keeps the TIME_WAIT).
double Connections(int APort, int AThreads, double ASeconds) {
  std::atomic<bool> LStop{false};
  std::atomic<int64_t> LTotal{0};
  std::vector<std::thread> LThreads;
  const TClock::time_point LStart = TClock::now();
  for (int T = 0; T < AThreads; ++T) {
    LThreads.emplace_back([&] {
      int64_t LCount = 0;
      std::string LPending, LLine;
      while (!LStop) {
        const int LFd = ConnectLoopback(APort);
        if (LFd < 0) continue;
        LPending.clear();
        if (RecvLine(LFd, LPending, LLine) && SendText(LFd, "QUIT\r\n") && RecvLine(LFd, LPending, LLine)) ++LCount;
        close(LFd);
      }
      LTotal += LCount;
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(ASeconds));
  LStop = true;
  const double LElapsed = SecondsSince(LStart);
  for (std::thread& LThread : LThreads) LThread.join();
  return static_cast<double>(LTotal) / LElapsed;
}

// The stop of a server holding AClients idle, greeted connections: ms, or -1 when the
// server has no such stop.
double StopTime(const std::string& AKind, int AClients) {
  std::unique_ptr<TServer> LServer = MakeServer(AKind);
  std::vector<int> LFds;
  for (int I = 0; I < AClients; ++I) {
    const int LFd = GreetedClient(LServer->Port());
    if (LFd >= 0) LFds.push_back(LFd);
  }
  const TClock::time_point LStart = TClock::now();
  const bool LStopped = LServer->Stop();
  const double LMs = SecondsSince(LStart) * 1000;
  for (int LFd : LFds) close(LFd);
  return LStopped ? LMs : -1;
}

// The resident memory of process APid (VmRSS), in bytes.
int64_t ResidentBytesOf(pid_t APid) {
  std::ifstream LStatus("/proc/" + std::to_string(APid) + "/status");
  std::string LLine;
  while (std::getline(LStatus, LLine)) {
    if (LLine.rfind("VmRSS:", 0) == 0) return std::atoll(LLine.c_str() + 6) * 1024;
  }
  return 0;
}

// The server's resident memory per idle, greeted connection, with AClients of them. The
// server runs alone in a new process of this program (--serve), so that no memory an
// earlier figure freed is reused: its growth from started to all clients connected and
// waiting, as a user of the server would see it.
double IdleMemoryKiB(const std::string& AKind, int AClients) {
  int LIn[2], LOut[2];
  if (pipe2(LIn, O_CLOEXEC) != 0 || pipe2(LOut, O_CLOEXEC) != 0) return -1;
  const pid_t LPid = fork();
  if (LPid == 0) {
    dup2(LIn[0], 0);
    dup2(LOut[1], 1);
    execl("/proc/self/exe", "ZnServerSpeed", "--serve", AKind.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(LIn[0]);
  close(LOut[1]);
  char LPortText[16] = {};
  const ssize_t LRead = read(LOut[0], LPortText, sizeof LPortText - 1);
  close(LOut[0]);
  std::vector<int> LFds;
  int64_t LGrowth = 0;
  if (LRead > 0) {
    const int LPort = std::atoi(LPortText);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t LBase = ResidentBytesOf(LPid);
    LFds.reserve(static_cast<size_t>(AClients));
    for (int I = 0; I < AClients; ++I) {
      const int LFd = GreetedClient(LPort);
      if (LFd >= 0) LFds.push_back(LFd);
    }
    // Each connection's thread has sent its greeting and now waits for the first command.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LGrowth = ResidentBytesOf(LPid) - LBase;
  }
  for (int LFd : LFds) close(LFd);
  close(LIn[1]);  // the end of input stops the server
  int LStatus = 0;
  waitpid(LPid, &LStatus, 0);
  return LFds.empty() ? -1 : static_cast<double>(LGrowth) / static_cast<double>(LFds.size()) / 1024;
}

// ---------------------------------------------------------------------------------------
// Bulk transfers and line reads

constexpr int64_t CGiB = int64_t(1) << 30;
constexpr size_t CBlock = 256 * 1024;

// The peak resident memory since the last reset, and the reset.
int64_t PeakResidentBytes() {
  std::ifstream LStatus("/proc/self/status");
  std::string LLine;
  while (std::getline(LStatus, LLine)) {
    if (LLine.rfind("VmHWM:", 0) == 0) return std::atoll(LLine.c_str() + 6) * 1024;
  }
  return 0;
}
int64_t ResidentBytes() {
  std::ifstream LStatus("/proc/self/status");
  std::string LLine;
  while (std::getline(LStatus, LLine)) {
    if (LLine.rfind("VmRSS:", 0) == 0) return std::atoll(LLine.c_str() + 6) * 1024;
  }
  return 0;
}
void ResetPeak() {
  std::ofstream LClear("/proc/self/clear_refs");
  LClear << "5";
}

// A stream of ASize bytes made as they are read, so that the source itself holds nothing.
class TPatternStream : public Zarn::TStream {
public:
  explicit TPatternStream(int64_t ASize) : FSize(ASize), FBlock(CBlock, 'z') {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t LCount = std::min(ACount, FSize - FPosition);
    for (int64_t LDone = 0; LDone < LCount;) {
      const int64_t LPart = std::min<int64_t>(LCount - LDone, static_cast<int64_t>(FBlock.size()));
      std::memcpy(static_cast<char*>(ABuffer) + LDone, FBlock.data(), static_cast<size_t>(LPart));
      LDone += LPart;
    }
    FPosition += LCount;
    return LCount;
  }
  int64_t Write(const void*, int64_t ACount) override {
    FPosition += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, Zarn::TSeekOrigin AOrigin) override {
    if (AOrigin == Zarn::soBeginning) FPosition = AOffset;
    if (AOrigin == Zarn::soCurrent) FPosition += AOffset;
    if (AOrigin == Zarn::soEnd) FPosition = FSize + AOffset;
    return FPosition;
  }
  int64_t Size() override { return FSize; }

private:
  int64_t FSize;
  int64_t FPosition = 0;
  std::string FBlock;
};

// A peer of one connection on its own thread: the sink reads to the end of the data and
// answers one byte; the source sends ABytes (from ALine repeated) and closes.
class TBulkPeer {
public:
  enum TRole { rSink, rSource };
  TBulkPeer(TRole ARole, int64_t ABytes, std::string ALine = std::string(CBlock, 'z'))
      : FListen(ListenLoopback(1)), FThread([this, ARole, ABytes, ALine] { Run(ARole, ABytes, ALine); }) {}
  ~TBulkPeer() {
    FThread.join();
    close(FListen);
  }
  int Port() const { return PortOfSocket(FListen); }

private:
  void Run(TRole ARole, int64_t ABytes, const std::string& ALine) {
    const int LFd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (LFd < 0) return;
    if (ARole == rSink) {
      std::vector<char> LBuffer(CBlock);
      while (recv(LFd, LBuffer.data(), LBuffer.size(), 0) > 0) {
      }
      SendText(LFd, "k");
    } else {
      // Whole copies of the line in one block, so that lines never straddle a send badly.
      std::string LBlock;
      while (LBlock.size() + ALine.size() <= std::max(CBlock, ALine.size())) LBlock += ALine;
      for (int64_t LSent = 0; LSent < ABytes;) {
        const size_t LPart = static_cast<size_t>(std::min<int64_t>(ABytes - LSent, static_cast<int64_t>(LBlock.size())));
        if (!SendAll(LFd, LBlock.data(), LPart)) break;
        LSent += static_cast<int64_t>(LPart);
      }
    }
    close(LFd);
  }

  int FListen;
  std::thread FThread;
};

struct TTransfer {
  double FMBps = 0;
  double FPeakMiB = 0;
};

TTransfer Measured(const std::function<void()>& AWork, int64_t ABytes) {
  ResetPeak();
  const int64_t LBase = ResidentBytes();
  const TClock::time_point LStart = TClock::now();
  AWork();
  const double LElapsed = SecondsSince(LStart);
  return {static_cast<double>(ABytes) / LElapsed / 1e6, static_cast<double>(PeakResidentBytes() - LBase) / (1 << 20)};
}

// What a 1 GiB upload reads from: a stream that makes its bytes as they are read, a 64 MiB
// memory stream sent 16 times, or a 256 MiB file sent 4 times. The plain loop sends 64 KiB
// blocks: from memory, or read from the same file.
enum TUploadSource { usGenerated, usMemory, usFile };

TTransfer Upload(bool AZarn, TUploadSource ASource) {
  constexpr size_t CPlainBlock = 64 * 1024;
  const int64_t LPart = ASource == usMemory ? (int64_t(64) << 20) : ASource == usFile ? (int64_t(256) << 20) : CGiB;
  std::unique_ptr<Zarn::TStream> LStream;
  std::string LFileName;
  int LFile = -1;
  if (ASource == usMemory) {
    auto LMemory = std::make_unique<Zarn::TMemoryStream>();
    LMemory->SetSize(LPart);
    std::memset(LMemory->Memory(), 'z', static_cast<size_t>(LPart));
    LStream = std::move(LMemory);
  } else if (ASource == usFile) {
    char LTemplate[] = "/tmp/ZnServerSpeed.XXXXXX";
    LFile = mkstemp(LTemplate);
    LFileName = LTemplate;
    const std::string LBlock(CBlock, 'z');
    for (int64_t LDone = 0; LDone < LPart; LDone += static_cast<int64_t>(CBlock)) {
      if (write(LFile, LBlock.data(), LBlock.size()) != static_cast<ssize_t>(LBlock.size())) perror("write");
    }
    LStream = std::make_unique<Zarn::THandleStream>(LFile);
  } else {
    LStream = std::make_unique<TPatternStream>(CGiB);
  }
  TBulkPeer LSink(TBulkPeer::rSink, 0);
  const TTransfer LResult = Measured(
      [&] {
        if (AZarn) {
          Zarn::TZnTCPClient LClient;
          LClient.Connect("127.0.0.1", LSink.Port());
          for (int64_t LSent = 0; LSent < CGiB; LSent += LPart) LClient.IOHandler()->Write(LStream.get());
          Zarn::GBSDStack->WSShutdown(LClient.Socket()->Binding()->Handle(), SHUT_WR);
          Zarn::TZnBytes LAck;
          LClient.IOHandler()->ReadBytes(LAck, 1);
          LClient.Disconnect();
        } else {
          const int LFd = ConnectLoopback(LSink.Port());
          std::string LBlock(CPlainBlock, 'z');
          for (int64_t LSent = 0; LSent < CGiB; LSent += static_cast<int64_t>(CPlainBlock)) {
            if (ASource == usFile &&
                pread(LFile, LBlock.data(), CPlainBlock, LSent % LPart) != static_cast<ssize_t>(CPlainBlock)) {
              perror("pread");
            }
            SendAll(LFd, LBlock.data(), LBlock.size());
          }
          shutdown(LFd, SHUT_WR);
          char LAck;
          if (recv(LFd, &LAck, 1, 0) != 1) std::cerr << "no acknowledgement\n";
          close(LFd);
        }
      },
      CGiB);
  LStream.reset();
  if (LFile >= 0) {
    close(LFile);
    unlink(LFileName.c_str());
  }
  return LResult;
}

TTransfer Download(bool AZarn) {
  TBulkPeer LSource(TBulkPeer::rSource, CGiB);
  return Measured(
      [&] {
        if (AZarn) {
          Zarn::TZnTCPClient LClient;
          LClient.Connect("127.0.0.1", LSource.Port());
          TPatternStream LSink(0);
          LClient.IOHandler()->ReadStream(&LSink, CGiB);
          LClient.Disconnect();
        } else {
          const int LFd = ConnectLoopback(LSource.Port());
          std::vector<char> LBuffer(CBlock);
          int64_t LGot = 0;
          for (ssize_t N; LGot < CGiB && (N = recv(LFd, LBuffer.data(), LBuffer.size(), 0)) > 0;) LGot += N;
          close(LFd);
        }
      },
      CGiB);
}

// The peak memory of a command server while one client sends a single 100 MB command line
// (MaxLineLength 0: no limit), as a multiple of the line; the client sends from one small
// block, so the peak is the server's.
double LongLineMemoryFactor() {
  constexpr int64_t CLine = 100 * 1000 * 1000;
  Zarn::TZnCmdTCPServer LServer;
  Zarn::TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);
  LServer.OnConnect = [](Zarn::TZnContext* AContext) { AContext->Connection()->IOHandler()->SetMaxLineLength(0); };
  Zarn::TZnCommandHandler* LLine = LServer.CommandHandlers().Add();
  LLine->SetCommand("LINE");
  LLine->OnCommand = [](Zarn::TZnCommand* ACommand) {
    ACommand->Reply().SetReply(200, std::to_string(ACommand->UnparsedParams().size()));
  };
  LServer.SetActive(true);
  const int LFd = ConnectLoopback(LServer.Bindings()->Items(0)->Port());
  std::string LPending, LReply;
  RecvLine(LFd, LPending, LReply);  // the greeting
  const TTransfer LResult = Measured(
      [&] {
        SendText(LFd, "LINE ");
        const std::string LBlock(CBlock, 'x');
        for (int64_t LSent = 0; LSent < CLine;) {
          const size_t LPart = static_cast<size_t>(std::min<int64_t>(CLine - LSent, static_cast<int64_t>(CBlock)));
          SendAll(LFd, LBlock.data(), LPart);
          LSent += static_cast<int64_t>(LPart);
        }
        SendText(LFd, "\r\n");
        if (!RecvLine(LFd, LPending, LReply) || LReply != "200 " + std::to_string(CLine) + "\r\n")
          std::cerr << "long line: unexpected reply \"" << LReply.substr(0, 80) << "\"\n";
      },
      CLine);
  close(LFd);
  LServer.SetActive(false);
  return LResult.FPeakMiB * (1 << 20) / static_cast<double>(CLine);
}

// Lines of ALineLength bytes (CR LF included) read one by one: through ReadLn, or with recv
// and memchr into a string; the plain reader either reuses one string for every line (no
// allocation at all), or hands each line out as a new string, as ReadLn's result is.
enum TLineReader { lrZarn, lrPlainReused, lrPlainNewString };

double ReadLines(TLineReader AReader, size_t ALineLength, int64_t ABytes) {
  const bool AZarn = AReader == lrZarn;
  std::string LLine(ALineLength - 2, 'x');
  LLine += "\r\n";
  const int64_t LLines = ABytes / static_cast<int64_t>(ALineLength);
  TBulkPeer LSource(TBulkPeer::rSource, LLines * static_cast<int64_t>(ALineLength), LLine);
  size_t LCheck = 0;
  const TTransfer LResult = Measured(
      [&] {
        if (AZarn) {
          Zarn::TZnTCPClient LClient;
          LClient.Connect("127.0.0.1", LSource.Port());
          LClient.IOHandler()->SetMaxLineLength(0);
          for (int64_t I = 0; I < LLines; ++I) LCheck += LClient.IOHandler()->ReadLn().size();
          LClient.Disconnect();
        } else {
          const int LFd = ConnectLoopback(LSource.Port());
          std::vector<char> LBuffer(64 * 1024);
          std::string LPartial, LOut;
          int64_t LRead = 0;
          while (LRead < LLines) {
            const ssize_t N = recv(LFd, LBuffer.data(), LBuffer.size(), 0);
            if (N <= 0) break;
            const char* P = LBuffer.data();
            const char* LEnd = P + N;
            while (P < LEnd && LRead < LLines) {
              const char* LFeed = static_cast<const char*>(std::memchr(P, '\n', static_cast<size_t>(LEnd - P)));
              if (!LFeed) {
                LPartial.append(P, static_cast<size_t>(LEnd - P));
                break;
              }
              if (AReader == lrPlainReused) {
                LOut.swap(LPartial);
                LPartial.clear();
              } else {
                LOut = std::move(LPartial);
                LPartial = std::string();
              }
              LOut.append(P, static_cast<size_t>(LFeed - P));
              if (!LOut.empty() && LOut.back() == '\r') LOut.pop_back();
              LCheck += LOut.size();
              if (AReader == lrPlainNewString) std::string().swap(LOut);  // the line handed out goes
              ++LRead;
              P = LFeed + 1;
            }
          }
          close(LFd);
        }
      },
      LLines * static_cast<int64_t>(ALineLength));
  if (LCheck != static_cast<size_t>(LLines) * (ALineLength - 2)) std::cerr << "line check failed\n";
  return LResult.FMBps;
}

// ---------------------------------------------------------------------------------------
// The table

double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

struct TRow {
  std::string FName;
  bool FLowerIsBetter = false;
  std::map<std::string, std::vector<double>> FValues;  // by column
};

class TTable {
public:
  TRow& Row(const std::string& AName, bool ALowerIsBetter = false) {
    for (TRow& LRow : FRows) {
      if (LRow.FName == AName) return LRow;
    }
    FRows.push_back(TRow{AName, ALowerIsBetter, {}});
    return FRows.back();
  }

  // Columns: the Zarn ones first, each with its ratio to the best peer column of the row.
  void Print(const std::vector<std::string>& AColumns) const {
    std::printf("%-40s", "");
    for (const std::string& LColumn : AColumns) std::printf("%14s", LColumn.c_str());
    std::printf("   ratios of the Zarn columns to the best peer\n");
    for (const TRow& LRow : FRows) {
      std::printf("%-40s", LRow.FName.c_str());
      double LBestPeer = 0;
      for (const std::string& LColumn : AColumns) {
        const auto LFound = LRow.FValues.find(LColumn);
        if (LFound == LRow.FValues.end() || Median(LFound->second) < 0) {
          std::printf("%14s", "-");
          continue;
        }
        const double LValue = Median(LFound->second);
        std::printf(LValue >= 100 ? "%14.0f" : "%14.1f", LValue);
        if (!IsZarn(LColumn) && !LRow.FLowerIsBetter && LValue > LBestPeer) LBestPeer = LValue;
        if (!IsZarn(LColumn) && LRow.FLowerIsBetter && (LBestPeer == 0 || LValue < LBestPeer)) LBestPeer = LValue;
      }
      std::printf("  ");
      for (const std::string& LColumn : AColumns) {
        const auto LFound = LRow.FValues.find(LColumn);
        if (!IsZarn(LColumn) || LFound == LRow.FValues.end() || LBestPeer <= 0) continue;
        const double LValue = Median(LFound->second);
        if (LValue <= 0) continue;
        std::printf(" %s %.2f", LColumn.c_str(), LRow.FLowerIsBetter ? LBestPeer / LValue : LValue / LBestPeer);
      }
      std::printf("\n");
    }
  }

private:
  std::vector<TRow> FRows;
};

void RaiseHandleLimit() {
  rlimit LLimit{};
  getrlimit(RLIMIT_NOFILE, &LLimit);
  LLimit.rlim_cur = LLimit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &LLimit);
}

bool Wanted(const std::string& AOnly, const std::string& AName) {
  return AOnly.empty() || ("," + AOnly + ",").find("," + AName + ",") != std::string::npos;
}

int RunTable(int ARounds, double ASeconds, const std::string& AOnly) {
  TTable LServers, LClients;
  const std::vector<int> LClientCounts = {1, 16, 128, 1000, CMostClients};
  for (int LRound = 0; LRound < ARounds; ++LRound) {
    std::fprintf(stderr, "round %d of %d\n", LRound + 1, ARounds);
    for (const std::string& LKind : ServerKinds()) {
      if (Wanted(AOnly, "rt") || Wanted(AOnly, "conn")) {
        std::unique_ptr<TServer> LServer = MakeServer(LKind);
        if (Wanted(AOnly, "rt")) {
          for (int LClients : LClientCounts) {
            LServers.Row("round trips/s, " + std::to_string(LClients) + " clients").FValues[LKind].push_back(
                RoundTrips(LServer->Port(), LClients, ASeconds));
          }
        }
        if (Wanted(AOnly, "conn")) {
          for (int LThreads : {1, 16}) {
            LServers.Row("connections/s, " + std::to_string(LThreads) + " client threads")
                .FValues[LKind]
                .push_back(Connections(LServer->Port(), LThreads, ASeconds));
          }
        }
      }
      if (Wanted(AOnly, "idle")) {
        for (int LClients : {1000, CMostClients}) {
          // The epoll server holds no thread per connection: it is no peer for this row.
          LServers.Row("idle connection, KiB each, " + std::to_string(LClients) + " clients", true)
              .FValues[LKind]
              .push_back(LKind == "epoll" ? -1 : IdleMemoryKiB(LKind, LClients));
        }
      }
      if (Wanted(AOnly, "stop")) {
        LServers.Row("stop, 1000 idle clients (ms)", true).FValues[LKind].push_back(StopTime(LKind, 1000));
      }
    }
    for (bool LZarn : {true, false}) {
      const std::string LColumn = LZarn ? "zarn" : "plain";
      if (Wanted(AOnly, "transfer")) {
        for (const auto& [LSource, LName] : {std::pair<TUploadSource, const char*>{usGenerated, "generated stream"},
                                             std::pair<TUploadSource, const char*>{usMemory, "memory stream"},
                                             std::pair<TUploadSource, const char*>{usFile, "file stream"}}) {
          const TTransfer LUp = Upload(LZarn, LSource);
          LClients.Row(std::string("1 GiB upload, ") + LName + ", MB/s").FValues[LColumn].push_back(LUp.FMBps);
          LClients.Row(std::string("1 GiB upload, ") + LName + ", peak MiB", true)
              .FValues[LColumn]
              .push_back(std::max(LUp.FPeakMiB, 0.1));
        }
        const TTransfer LDown = Download(LZarn);
        LClients.Row("1 GiB download, MB/s").FValues[LColumn].push_back(LDown.FMBps);
        LClients.Row("1 GiB download, peak MiB", true).FValues[LColumn].push_back(std::max(LDown.FPeakMiB, 0.1));
      }
      if (Wanted(AOnly, "line") && LZarn) {
        LClients.Row("100 MB line, server peak (x the line)", true).FValues[LColumn].push_back(LongLineMemoryFactor());
      }
      if (Wanted(AOnly, "readln")) {
        // The Zarn figure stands in both rows of a line length; the plain reader differs.
        for (const auto& [LLength, LBytes, LName] :
             {std::tuple<size_t, int64_t, const char*>{40, 64 << 20, "40-byte lines"},
              std::tuple<size_t, int64_t, const char*>{1 << 20, 256 << 20, "1 MiB lines"}}) {
          const std::string LReused = std::string("ReadLn MB/s, ") + LName;
          const std::string LNew = LReused + ", new strings";
          if (LZarn) {
            const double LValue = ReadLines(lrZarn, LLength, LBytes);
            LClients.Row(LReused).FValues[LColumn].push_back(LValue);
            LClients.Row(LNew).FValues[LColumn].push_back(LValue);
          } else {
            LClients.Row(LReused).FValues[LColumn].push_back(ReadLines(lrPlainReused, LLength, LBytes));
            LClients.Row(LNew).FValues[LColumn].push_back(ReadLines(lrPlainNewString, LLength, LBytes));
          }
        }
      }
    }
  }
  std::printf("Servers (medians of %d interleaved rounds of %.2f s per figure)\n", ARounds, ASeconds);
  LServers.Print(ServerKinds());
  if (Wanted(AOnly, "transfer") || Wanted(AOnly, "readln") || Wanted(AOnly, "line")) {
    std::printf("\nClients: a Zarn client against a plain loop, both against the same plain peer\n");
    LClients.Print({"zarn", "plain"});
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Modes for strace

int Serve(const std::string& AKind) {
  std::unique_ptr<TServer> LServer = MakeServer(AKind);
  std::printf("%d\n", LServer->Port());
  std::fflush(stdout);
  std::string LLine;
  while (std::getline(std::cin, LLine)) {
  }
  LServer->Stop();
  return 0;
}

int PlainClientRoundTrips(int APort, int64_t ACount) {
  const int LFd = GreetedClient(APort);
  std::string LPending, LLine;
  for (int64_t I = 0; I < ACount; ++I) {
    SendText(LFd, "NOOP\r\n");
    RecvLine(LFd, LPending, LLine);
  }
  SendText(LFd, "QUIT\r\n");
  RecvLine(LFd, LPending, LLine);
  close(LFd);
  return 0;
}

int ZarnClientRoundTrips(int APort, int64_t ACount) {
  Zarn::TZnTCPClient LClient;
  LClient.Connect("127.0.0.1", APort);
  LClient.GetResponse(200);
  for (int64_t I = 0; I < ACount; ++I) LClient.SendCmd("NOOP", 250);
  LClient.SendCmd("QUIT", 221);
  LClient.Disconnect();
  return 0;
}

int PlainClientConnections(int APort, int64_t ACount) {
  std::string LPending, LLine;
  for (int64_t I = 0; I < ACount; ++I) {
    const int LFd = GreetedClient(APort);
    LPending.clear();
    SendText(LFd, "QUIT\r\n");
    RecvLine(LFd, LPending, LLine);
    close(LFd);
  }
  return 0;
}

int ZarnClientConnections(int APort, int64_t ACount) {
  Zarn::TZnTCPClient LClient;
  for (int64_t I = 0; I < ACount; ++I) {
    LClient.Connect("127.0.0.1", APort);
    LClient.GetResponse(200);
    LClient.SendCmd("QUIT", 221);
    LClient.Disconnect();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  RaiseHandleLimit();
  std::vector<std::string> LArgs(argv + 1, argv + argc);
  auto LArg = [&](size_t I) { return I < LArgs.size() ? LArgs[I] : std::string(); };
  if (LArg(0) == "--serve") return Serve(LArg(1));
  if (LArg(0) == "--client-rt") return PlainClientRoundTrips(std::atoi(LArg(1).c_str()), std::atoll(LArg(2).c_str()));
  if (LArg(0) == "--zarn-client-rt") return ZarnClientRoundTrips(std::atoi(LArg(1).c_str()), std::atoll(LArg(2).c_str()));
  if (LArg(0) == "--client-conns") {
    return PlainClientConnections(std::atoi(LArg(1).c_str()), std::atoll(LArg(2).c_str()));
  }
  if (LArg(0) == "--zarn-client-conns") {
    return ZarnClientConnections(std::atoi(LArg(1).c_str()), std::atoll(LArg(2).c_str()));
  }
  int LRounds = 3;
  double LSeconds = 0.3;
  std::string LOnly;
  for (size_t I = 0; I < LArgs.size(); ++I) {
    if (LArgs[I] == "--rounds") LRounds = std::max(1, std::atoi(LArg(++I).c_str()));
    else if (LArgs[I] == "--seconds") LSeconds = std::atof(LArg(++I).c_str());
    else if (LArgs[I] == "--only") LOnly = LArg(++I);
    else {
      std::cerr << "usage: ZnServerSpeed [--rounds N] [--seconds S] [--only rt,conn,idle,transfer,readln,line,stop]\n";
      return 2;
    }
  }
  return RunTable(LRounds, LSeconds, LOnly);
}
