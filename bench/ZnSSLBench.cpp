// TLS over loopback: full handshakes per second with 1, 8 and 64 client threads and bulk
// throughput one way over one connection, through our client and server TLS handlers,
// beside a plain OpenSSL loop doing the same (blocking sockets, one SSL_CTX per side, a
// thread per connection, as our server has). The handshake runs once more with OnStatusInfo
// assigned on both sides: every status line of the process passes one lock.
//
// Each handshake is a new TCP connection, a full TLS handshake (the client verifies the
// server's certificate and name), one line each way and the close. Both sides run without
// Nagle's algorithm, as the plain loop does: with it, the client's Finished and its first
// record wait for a delayed acknowledgement.
//
// The certificate is made at start-up with the openssl tool in a temporary folder.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

namespace Zarn {
namespace {

constexpr int32_t CBulkBytes = 16 * 1024 * 1024;
constexpr int32_t CBulkChunk = 64 * 1024;

// ---------------------------------------------------------------------------------------
// The certificate

struct TCertificate {
  std::string Dir;
  std::string Cert;
  std::string Key;
  TCertificate() {
    char LTemplate[] = "/tmp/znsslbench-XXXXXX";
    if (mkdtemp(LTemplate) == nullptr) throw std::runtime_error("no temporary folder");
    Dir = LTemplate;
    Cert = Dir + "/cert.pem";
    Key = Dir + "/key.pem";
    const std::string LCommand = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                 Key + " -out " + Cert +
                                 " -days 2 -sha256 -subj /CN=localhost -addext "
                                 "subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1";
    if (std::system(LCommand.c_str()) != 0) throw std::runtime_error("the openssl tool could not make a certificate");
  }
  ~TCertificate() {
    std::remove(Cert.c_str());
    std::remove(Key.c_str());
    rmdir(Dir.c_str());
  }
};

TCertificate& Certificate() {
  static TCertificate LCertificate;
  return LCertificate;
}

// ---------------------------------------------------------------------------------------
// Our server: "q" gets "a"; "B <n>" takes n bytes and answers "ok".

class TOurServer {
public:
  explicit TOurServer(bool AStatusInfo) {
    FHandler.SSLOptions()->SetCertFile(Certificate().Cert);
    FHandler.SSLOptions()->SetKeyFile(Certificate().Key);
    if (AStatusInfo) FHandler.OnStatusInfo = [](const std::string&) {};
    TZnSocketHandle* LBinding = FServer.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(0);
    FServer.SetListenQueue(128);
    FServer.SetIOHandler(&FHandler);
    FServer.OnConnect = [](TZnContext* AContext) {
      auto* LHandler = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(AContext->Connection()->IOHandler());
      LHandler->SetUseNagle(false);  // as the plain loop: the comparison is of the TLS work
      LHandler->SetPassThrough(false);
    };
    FServer.OnExecute = [](TZnContext* AContext) {
      TZnIOHandler* LIO = AContext->Connection()->IOHandler();
      const std::string LLine = LIO->ReadLn();
      if (LLine == "q") {
        LIO->WriteLn("a");
      } else if (LLine.rfind("B ", 0) == 0) {
        int32_t LLeft = std::stoi(LLine.substr(2));
        TZnBytes LBuffer;
        while (LLeft > 0) {
          const int32_t LCount = std::min(LLeft, CBulkChunk);
          LIO->ReadBytes(LBuffer, LCount, false);
          LLeft -= LCount;
        }
        LIO->WriteLn("ok");
      }
    };
    FServer.SetActive(true);
  }
  ~TOurServer() { FServer.SetActive(false); }
  int Port() const { return FServer.Bindings()->Items(0)->Port(); }

private:
  TZnServerIOHandlerSSLOpenSSL FHandler;
  TZnTCPServer FServer;
};

TOurServer* GOurServer = nullptr;
TOurServer* GOurStatusServer = nullptr;

TOurServer& OurServer(bool AStatusInfo) {
  static std::once_flag LOnce;
  std::call_once(LOnce, [] {
    GOurServer = new TOurServer(false);
    GOurStatusServer = new TOurServer(true);
  });
  return AStatusInfo ? *GOurStatusServer : *GOurServer;
}

std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> OurClientHandler(bool AStatusInfo) {
  auto LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LHandler->SSLOptions()->SetRootCertFile(Certificate().Cert);
  LHandler->SetUseNagle(false);
  if (AStatusInfo) LHandler->OnStatusInfo = [](const std::string&) {};
  return LHandler;
}

/// One client handler per benchmark thread, kept from run to run: a handler makes its TLS
/// context (reading the system's trust store) at its first connect and keeps it, so the
/// warm-up pays for it and the measured runs see what a long-running program sees.
TZnSSLIOHandlerSocketOpenSSL* ThreadHandler(int AThread, bool AStatusInfo) {
  static std::mutex LLock;
  static std::vector<std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL>> LHandlers[2];
  std::lock_guard<std::mutex> LGuard(LLock);
  auto& LList = LHandlers[AStatusInfo ? 1 : 0];
  if (LList.size() <= static_cast<size_t>(AThread)) LList.resize(static_cast<size_t>(AThread) + 1);
  if (!LList[static_cast<size_t>(AThread)]) LList[static_cast<size_t>(AThread)] = OurClientHandler(AStatusInfo);
  return LList[static_cast<size_t>(AThread)].get();
}

void OurHandshakes(benchmark::State& AState, bool AStatusInfo) {
  TOurServer& LServer = OurServer(AStatusInfo);
  TZnSSLIOHandlerSocketOpenSSL* LHandler = ThreadHandler(AState.thread_index(), AStatusInfo);
  TZnTCPClient LClient;
  LClient.SetIOHandler(LHandler);
  LClient.SetHost("localhost");
  LClient.SetPort(LServer.Port());
  LClient.SetReadTimeout(30000);
  for (auto _ : AState) {
    LClient.Connect();
    LClient.IOHandler()->WriteLn("q");
    benchmark::DoNotOptimize(LClient.IOHandler()->ReadLn());
    LClient.Disconnect();
  }
  AState.SetItemsProcessed(AState.iterations());
  LClient.SetIOHandler(nullptr);
}

void BM_OurHandshakes(benchmark::State& AState) { OurHandshakes(AState, false); }
void BM_OurHandshakesWithStatusInfo(benchmark::State& AState) { OurHandshakes(AState, true); }

void BM_OurBulkOneWay(benchmark::State& AState) {
  TOurServer& LServer = OurServer(false);
  auto LHandler = OurClientHandler(false);
  TZnTCPClient LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetHost("localhost");
  LClient.SetPort(LServer.Port());
  LClient.SetReadTimeout(30000);
  LClient.Connect();
  const TZnBytes LChunk(CBulkChunk, 'x');
  for (auto _ : AState) {
    LClient.IOHandler()->WriteLn("B " + std::to_string(CBulkBytes));
    for (int32_t LSent = 0; LSent < CBulkBytes; LSent += CBulkChunk) LClient.IOHandler()->Write(LChunk);
    if (LClient.IOHandler()->ReadLn() != "ok") AState.SkipWithError("no ack");
  }
  AState.SetBytesProcessed(AState.iterations() * CBulkBytes);
  LClient.Disconnect();
}

// ---------------------------------------------------------------------------------------
// The plain OpenSSL loop: the same protocol over blocking sockets.

/// Reads one line (without LF) from ASSL through a small buffer.
class TLineReader {
public:
  explicit TLineReader(SSL* ASSL) : FSSL(ASSL) {}
  bool ReadLine(std::string& VLine) {
    VLine.clear();
    for (;;) {
      while (FPos < FLen) {
        const char C = FBuffer[FPos++];
        if (C == '\n') return true;
        VLine += C;
      }
      const int N = SSL_read(FSSL, FBuffer, sizeof FBuffer);
      if (N <= 0) return false;
      FPos = 0;
      FLen = N;
    }
  }
  /// Takes ACount bytes (the buffered ones first).
  bool Skip(int64_t ACount) {
    const int64_t LBuffered = std::min<int64_t>(ACount, FLen - FPos);
    FPos += static_cast<int>(LBuffered);
    ACount -= LBuffered;
    while (ACount > 0) {
      const int N = SSL_read(FSSL, FBuffer, sizeof FBuffer);
      if (N <= 0) return false;
      if (N > ACount) {
        FPos = static_cast<int>(ACount);
        FLen = N;
        return true;
      }
      ACount -= N;
    }
    return true;
  }

private:
  SSL* FSSL;
  char FBuffer[16384];
  int FPos = 0;
  int FLen = 0;
};

bool WriteAll(SSL* ASSL, const void* AData, int ALength) { return SSL_write(ASSL, AData, ALength) == ALength; }

class TPlainServer {
public:
  TPlainServer() {
    FContext = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(FContext, Certificate().Cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(FContext, Certificate().Key.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("plain server: certificate");
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    int LOn = 1;
    setsockopt(FListener, SOL_SOCKET, SO_REUSEADDR, &LOn, sizeof LOn);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    listen(FListener, 128);
    socklen_t LLen = sizeof LAddr;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
    FPort = ntohs(LAddr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TPlainServer() {
    FStop = true;
    FThread.join();
    close(FListener);
    while (FActive > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    SSL_CTX_free(FContext);
  }
  int Port() const { return FPort; }

private:
  void Run() {
    while (!FStop) {
      pollfd LPoll{FListener, POLLIN, 0};
      if (poll(&LPoll, 1, 50) <= 0) continue;
      const int LFd = accept(FListener, nullptr, nullptr);
      if (LFd < 0) continue;
      ++FActive;
      std::thread([this, LFd] {
        Serve(LFd);
        --FActive;
      }).detach();
    }
  }
  void Serve(int AFd) {
    int LOn = 1;
    setsockopt(AFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
    SSL* LSSL = SSL_new(FContext);
    SSL_set_fd(LSSL, AFd);
    if (SSL_accept(LSSL) == 1) {
      TLineReader LReader(LSSL);
      std::string LLine;
      while (LReader.ReadLine(LLine)) {
        if (LLine == "q") {
          WriteAll(LSSL, "a\n", 2);
        } else if (LLine.rfind("B ", 0) == 0) {
          if (!LReader.Skip(std::stoll(LLine.substr(2)))) break;
          WriteAll(LSSL, "ok\n", 3);
        }
      }
      SSL_shutdown(LSSL);
    }
    SSL_free(LSSL);
    close(AFd);
  }

  SSL_CTX* FContext = nullptr;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FActive{0};
  std::thread FThread;
};

TPlainServer* GPlainServer = nullptr;

TPlainServer& PlainServer() {
  static std::once_flag LOnce;
  std::call_once(LOnce, [] { GPlainServer = new TPlainServer(); });
  return *GPlainServer;
}

/// A verifying client context shared by the plain loop's clients.
SSL_CTX* PlainClientContext() {
  static SSL_CTX* const LContext = [] {
    SSL_CTX* L = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(L);
    SSL_CTX_load_verify_locations(L, Certificate().Cert.c_str(), nullptr);
    return L;
  }();
  return LContext;
}

/// A connected, handshaken client session; nullptr on failure.
SSL* PlainConnect(int APort, int& VFd) {
  VFd = socket(AF_INET, SOCK_STREAM, 0);
  int LOn = 1;
  setsockopt(VFd, IPPROTO_TCP, TCP_NODELAY, &LOn, sizeof LOn);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_port = htons(static_cast<uint16_t>(APort));
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(VFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) return nullptr;
  SSL* LSSL = SSL_new(PlainClientContext());
  SSL_set_verify(LSSL, SSL_VERIFY_PEER, nullptr);
  SSL_set1_host(LSSL, "localhost");
  SSL_set_tlsext_host_name(LSSL, "localhost");
  SSL_set_fd(LSSL, VFd);
  if (SSL_connect(LSSL) != 1) {
    SSL_free(LSSL);
    return nullptr;
  }
  return LSSL;
}

void PlainClose(SSL* ASSL, int AFd) {
  SSL_shutdown(ASSL);
  SSL_free(ASSL);
  close(AFd);
}

void BM_PlainOpenSSLHandshakes(benchmark::State& AState) {
  TPlainServer& LServer = PlainServer();
  for (auto _ : AState) {
    int LFd = -1;
    SSL* LSSL = PlainConnect(LServer.Port(), LFd);
    if (LSSL == nullptr) {
      AState.SkipWithError("plain connect failed");
      close(LFd);
      break;
    }
    TLineReader LReader(LSSL);
    std::string LLine;
    WriteAll(LSSL, "q\n", 2);
    LReader.ReadLine(LLine);
    benchmark::DoNotOptimize(LLine);
    PlainClose(LSSL, LFd);
  }
  AState.SetItemsProcessed(AState.iterations());
}

void BM_PlainOpenSSLBulkOneWay(benchmark::State& AState) {
  TPlainServer& LServer = PlainServer();
  int LFd = -1;
  SSL* LSSL = PlainConnect(LServer.Port(), LFd);
  if (LSSL == nullptr) {
    AState.SkipWithError("plain connect failed");
    return;
  }
  TLineReader LReader(LSSL);
  const std::string LChunk(CBulkChunk, 'x');
  for (auto _ : AState) {
    const std::string LHeader = "B " + std::to_string(CBulkBytes) + "\n";
    WriteAll(LSSL, LHeader.data(), static_cast<int>(LHeader.size()));
    for (int32_t LSent = 0; LSent < CBulkBytes; LSent += CBulkChunk) WriteAll(LSSL, LChunk.data(), CBulkChunk);
    std::string LLine;
    if (!LReader.ReadLine(LLine) || LLine != "ok") AState.SkipWithError("no ack");
  }
  AState.SetBytesProcessed(AState.iterations() * CBulkBytes);
  PlainClose(LSSL, LFd);
}

BENCHMARK(BM_OurHandshakes)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_PlainOpenSSLHandshakes)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_OurHandshakesWithStatusInfo)->Threads(1)->Threads(8)->Threads(64)->UseRealTime()->MinWarmUpTime(1);
BENCHMARK(BM_OurBulkOneWay)->UseRealTime();
BENCHMARK(BM_PlainOpenSSLBulkOneWay)->UseRealTime();

}  // namespace
}  // namespace Zarn

// Our own main: the servers stop before the library's globals go.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete Zarn::GOurServer;
  delete Zarn::GOurStatusServer;
  delete Zarn::GPlainServer;
  return 0;
}
