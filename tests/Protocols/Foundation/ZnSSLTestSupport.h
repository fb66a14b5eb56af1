#pragma once
// Helpers of the TLS handler tests: the test certificates, a loopback TLS server on our
// server handler, a client handler that trusts the test CA, openssl s_server, and a raw
// loopback peer that speaks TLS through the TLS socket.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Core/ZnLoopbackPeer.h"
#include "Core/ZnServerFixture.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestPki.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

using Zarn::TZnSSLIOHandlerSocketOpenSSL;
using Zarn::TZnServerIOHandlerSSLOpenSSL;

inline std::string Pki(const std::string& AName) { return TZnTestPki::Get().File(AName); }

/// Why the TLS tests cannot run here; '' when they can.
inline std::string TLSSkipReason() {
  if (!TZnTestPki::Get().Ready()) return TZnTestPki::Get().Error();
  if (!Zarn::Load()) return "OpenSSL 3 (libssl3) is not installed: " + Zarn::WhichFailedToLoad();
  return "";
}

/// A client handler that trusts the test CA.
inline std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> TrustingHandler() {
  auto LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();
  LHandler->SSLOptions()->SetRootCertFile(Pki("ca.pem"));
  return LHandler;
}

/// A protocol server's test fixture TBase (with its server FServer and Port()) turned into a
/// TLS one: skipped without the test PKI or OpenSSL, the server on our TLS handler with the
/// test server's certificate, python3 scripts run against it.
template <class TBase>
class TTLSServerFixture : public TBase {
protected:
  void SetUp() override {
    const std::string LReason = TLSSkipReason();
    if (!LReason.empty()) GTEST_SKIP() << LReason;
    FHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
    FHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
    this->FServer.SetIOHandler(&FHandler);
  }
  void TearDown() override { this->FServer.SetActive(false); }

  /// Runs a python3 script (warnings off) with the server's port and the test CA as arguments.
  std::string Python(const std::string& AScript, int& VExit) {
    std::string LOutput;
    VExit = RunProgram({"/usr/bin/python3", "-W", "ignore", "-c", AScript, std::to_string(this->Port()), Pki("ca.pem")},
                       LOutput);
    return LOutput;
  }

  TZnServerIOHandlerSSLOpenSSL FHandler;
};

/// A TCP server on 127.0.0.1 (port 0) over our TLS server handler with the test server's
/// certificate; OnConnect clears PassThrough (TLS from the first byte), as protocol servers do.
class TTLSServer {
public:
  explicit TTLSServer(std::function<void(Zarn::TZnContext*)> AExecute, bool AImplicitTLS = true) {
    FHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
    FHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
    AddLoopbackBinding(FServer);
    FServer.SetIOHandler(&FHandler);
    FServer.OnConnect = [this, AImplicitTLS](Zarn::TZnContext* AContext) {
      auto* LHandler = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(AContext->Connection()->IOHandler());
      if (ReadTimeout != 0) LHandler->SetReadTimeout(ReadTimeout);
      if (RecvBufferSize != 0) LHandler->SetRecvBufferSize(RecvBufferSize);
      if (AImplicitTLS) LHandler->SetPassThrough(false);
    };
    FServer.OnExecute = std::move(AExecute);
    FServer.OnException = [this](Zarn::TZnContext*, const Zarn::Exception& E) {
      std::lock_guard<std::mutex> LLock(FLock);
      FErrors.push_back(E.what());
    };
  }
  ~TTLSServer() { FServer.SetActive(false); }
  void Start() { FServer.SetActive(true); }
  int Port() const { return PortOf(FServer); }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FErrors;
  }

  int32_t ReadTimeout = 0;
  int32_t RecvBufferSize = 0;
  TZnServerIOHandlerSSLOpenSSL FHandler;
  Zarn::TZnTCPServer FServer;

private:
  std::mutex FLock;
  std::vector<std::string> FErrors;
};

/// `openssl s_server` on a free loopback port with the test server's certificate, echoing
/// each line reversed; AArgs are added.
inline std::unique_ptr<TZnPeerProcess> StartSServer(const std::vector<std::string>& AArgs, int& VPort) {
  for (int LTry = 0; LTry < 5; ++LTry) {
    VPort = ClosedPort();
    std::vector<std::string> LArgs = {TZnTestPki::Get().Openssl(), "s_server", "-accept",
                                      "127.0.0.1:" + std::to_string(VPort), "-cert", Pki("server.pem"), "-key",
                                      Pki("server.key"), "-rev"};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    auto LServer = std::make_unique<TZnPeerProcess>(LArgs, TZnTestPki::Get().Dir());
    if (LServer->WaitForOutput("ACCEPT", 10000)) return LServer;
  }
  return nullptr;
}

/// A server context with the test server's certificate, for raw peers.
inline std::unique_ptr<Zarn::TZnSSLContext> ServerContext() {
  auto LContext = std::make_unique<Zarn::TZnSSLContext>();
  LContext->SetCertFile(Pki("server.pem"));
  LContext->SetKeyFile(Pki("server.key"));
  LContext->InitContext(Zarn::sslCtxServer);
  return LContext;
}

inline Zarn::TZnBytes BytesOf(const std::string& AText) { return Zarn::TZnBytes(AText.begin(), AText.end()); }

/// The server handshake of ASocket over AFd; false when it failed.
inline bool TLSAccept(Zarn::TZnSSLSocket& ASocket, int AFd, Zarn::TZnSSLContext* AContext) {
  try {
    ASocket.Accept(AFd, AContext, PeerWaitMs);
  } catch (const Zarn::EZnOSSLAcceptError&) {
    return false;
  }
  return true;
}

/// Sends all of AText through ASocket.
inline bool TLSWrite(Zarn::TZnSSLSocket& ASocket, const std::string& AText) {
  return ASocket.Send(BytesOf(AText), PeerWaitMs).Status == Zarn::sslioOk;
}

/// Reads through ASocket until ALine's end (LF) came; false when the reads failed first.
inline bool TLSReadLine(Zarn::TZnSSLSocket& ASocket, std::string& VLine) {
  VLine.clear();
  while (VLine.find('\n') == std::string::npos) {
    Zarn::TZnBytes LBuffer(256);
    const Zarn::TZnSSLIOResult LRead = ASocket.Recv(LBuffer, PeerWaitMs);
    if (LRead.Status != Zarn::sslioOk) return false;
    VLine.append(reinterpret_cast<const char*>(LBuffer.data()), static_cast<size_t>(LRead.Count));
  }
  return true;
}

/// Makes the close of AFd a reset.
inline void ResetOnClose(int AFd) {
  linger LLinger{1, 0};
  setsockopt(AFd, SOL_SOCKET, SO_LINGER, &LLinger, sizeof LLinger);
}

}  // namespace ZnTest
