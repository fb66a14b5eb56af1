// TLS context, socket and certificates against the openssl tool's server and client and
// against our own accepting socket, with certificates the tests make in a temporary folder.
#include <Zarn/Protocols/Foundation/ZnSSLOpenSSL.h>

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestPki.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------
// Certificates: a test CA, leaf certificates it signs, an untrusted CA's, an expired one.

constexpr const char* KeyPassword = ZnTest::TZnTestPki::KeyPassword;

/// In a peer's thread: waits (bounded) until the test says it is done with the peer.
void WaitFor(const std::atomic<bool>& ADone, int AMSec = 5000) {
  // The wait ends at the deadline even when a failed ASSERT makes the test return before it sets
  // the flag, so a peer's thread is not held for good. The flag is polled every 5 ms.
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
  while (!ADone && std::chrono::steady_clock::now() < LDeadline) std::this_thread::sleep_for(5ms);
}

using TPki = ZnTest::TZnTestPki;

// ---------------------------------------------------------------------------------------
// An owner that answers the TLS callbacks as a TLS I/O handler's events would.

class TTarget : public TObject, public IZnSSLEventTarget {
public:
  std::string Password;
  // Throws before VPassword is assigned, so the caller's string stays as it was.
  bool ThrowOnPassword = false;
  bool ThrowOnStatus = false;
  std::function<bool(TZnX509*, bool)> Verify;  // unset: accept what OpenSSL accepts

  // Some tests hand the target to a socket that runs in the peer's thread while the test's own
  // thread reads the results, so the lists are touched under FLock.
  void DoStatusInfo(const std::string& AMsg) override {
    std::lock_guard<std::mutex> LLock(FLock);
    FStatus.push_back(AMsg);
    // The message is stored before the throw, so Status() shows it even when the handler fails.
    // The lock guard lets go of the mutex as the exception leaves.
    if (ThrowOnStatus) throw std::runtime_error("status handler failed");
  }
  void DoGetPassword(std::string& VPassword) override {
    if (ThrowOnPassword) throw std::runtime_error("no password today");
    VPassword = Password;
  }
  bool DoVerifyPeer(TZnX509* ACertificate, bool AOk) override {
    std::lock_guard<std::mutex> LLock(FLock);
    // The subject is stored as text, so nothing here refers to the certificate object once the
    // callback has returned.
    FVerified.push_back({ACertificate->RSubject()->CertInOneLine(), AOk});
    // Verify runs while FLock is held, and the mutex is not recursive: a Verify function must not
    // call Status() or Verified() on the same target.
    return Verify ? Verify(ACertificate, AOk) : AOk;
  }
  // Gives a copy made under the lock, so a test can loop over it while a peer's thread still adds
  // messages.
  std::vector<std::string> Status() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FStatus;
  }
  std::vector<std::pair<std::string, bool>> Verified() {
    std::lock_guard<std::mutex> LLock(FLock);
    return FVerified;
  }

private:
  // Guards the two lists below. The public fields are not covered by it: tests set them before the
  // handshake that reads them.
  std::mutex FLock;
  std::vector<std::string> FStatus;
  std::vector<std::pair<std::string, bool>> FVerified;
};

class ZnSSL : public ::testing::Test {
protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without the
  // openssl tool's certificates or without the library reports skipped tests, not failed ones.
  void SetUp() override {
    if (!TPki::Get().Ready()) GTEST_SKIP() << TPki::Get().Error();
    if (!Load()) GTEST_SKIP() << "OpenSSL 3 (libssl3) is not installed: " << WhichFailedToLoad();
  }
  static std::string F(const std::string& AName) { return TPki::Get().File(AName); }

  /// A server context with the certificate and key of AName.
  static std::unique_ptr<TZnSSLContext> ServerContext(const std::string& AName, TObject* AParent = nullptr) {
    // The settings, the parent included, have to be in place before InitContext, which loads the
    // certificate and key and may ask the parent for a password.
    auto LContext = std::make_unique<TZnSSLContext>();
    LContext->SetCertFile(F(AName + ".pem"));
    LContext->SetKeyFile(F(AName + ".key"));
    LContext->SetParent(AParent);
    LContext->InitContext(sslCtxServer);
    return LContext;
  }
  /// A client context that trusts the test CA.
  static std::unique_ptr<TZnSSLContext> ClientContext(TObject* AParent = nullptr, bool AAllowUnverified = false) {
    auto LContext = std::make_unique<TZnSSLContext>();
    LContext->SetRootCertFile(F("ca.pem"));
    LContext->SetParent(AParent);
    // The owner is asked about certificates when there is one. Without an owner the peer is still
    // verified: ClientVerifiesPeerByDefault expects wrong names and untrusted chains to be refused
    // then too.
    LContext->SetVerifyOn(AParent != nullptr);
    LContext->SetAllowUnverifiedPeer(AAllowUnverified);
    LContext->InitContext(sslCtxClient);
    return LContext;
  }

  /// Starts `openssl s_server` on a free loopback port with AArgs added.
  static std::unique_ptr<ZnTest::TZnPeerProcess> StartServer(const std::vector<std::string>& AArgs, int& VPort) {
    // The port is free when ClosedPort picks it, but another process can take it before s_server
    // binds it. Each of the five tries therefore picks a new port, and VPort holds the one of the
    // server returned. After five failures the result is null, which callers check with
    // ASSERT_TRUE.
    for (int LTry = 0; LTry < 5; ++LTry) {
      VPort = ZnTest::ClosedPort();
      // With -rev the server sends each line back reversed, so "abc\n" comes back as "cba\n". A
      // reply in that form shows that data went both ways through the session.
      std::vector<std::string> LArgs = {TPki::Get().Openssl(), "s_server", "-accept", "127.0.0.1:" + std::to_string(VPort),
                                        "-cert", F("server.pem"), "-key", F("server.key"), "-rev"};
      LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
      auto LServer = std::make_unique<ZnTest::TZnPeerProcess>(LArgs, TPki::Get().Dir());
      // s_server prints ACCEPT once it listens, so a client that connects after this return is not
      // refused for being early.
      if (LServer->WaitForOutput("ACCEPT", 10000)) return LServer;
    }
    return nullptr;
  }

  // A negative count gives an empty string; cast to size_t unchecked, it would become a huge
  // length. ACount must not exceed the size of ABytes.
  static std::string Text(const TZnBytes& ABytes, int32_t ACount) {
    return std::string(reinterpret_cast<const char*>(ABytes.data()), static_cast<size_t>(std::max(ACount, 0)));
  }
  static TZnBytes Bytes(const std::string& AText) { return TZnBytes(AText.begin(), AText.end()); }
  /// Reads until ALength bytes came or the reads fail.
  static std::string ReadText(TZnSSLSocket& ASocket, size_t ALength, int32_t ATimeout = 5000) {
    // Each buffer is just as long as the missing part, so bytes beyond ALength are left in the
    // session for a later read. ATimeout applies to each Recv, not to the whole call. If a read
    // fails, the caller gets what had come so far, and the comparison in the test then shows the
    // shortfall.
    std::string LResult;
    while (LResult.size() < ALength) {
      TZnBytes LBuffer(ALength - LResult.size());
      const TZnSSLIOResult LRead = ASocket.Recv(LBuffer, ATimeout);
      if (LRead.Status != sslioOk) break;
      LResult += Text(LBuffer, LRead.Count);
    }
    return LResult;
  }
};

/// A loopback peer whose connections are accepted with TLS by our own socket, then handed to
/// AThen (echo of one line by default).
ZnTest::TLoopbackPeer::TScript AcceptingScript(TZnSSLContext* AContext,
                                               std::function<void(TZnSSLSocket&, int)> AThen = nullptr) {
  // The context is captured as a bare pointer and used in the peer's thread, so it must outlive
  // the peer. The tests see to this by declaring the context before the TLoopbackPeer.
  return [AContext, AThen](int AFd) {
    TZnSSLSocket LSocket(nullptr);
    try {
      // A failed accept is an expected outcome here, for example when the client refuses the
      // certificate. The script just ends, and the test judges the result from the client's side.
      LSocket.Accept(AFd, AContext, 5000);
    } catch (const EZnOSSLAcceptError&) {
      return;
    }
    if (AThen) {
      AThen(LSocket, AFd);
      return;
    }
    TZnBytes LBuffer(256);
    // The echo is one read of at most 256 bytes sent back once, so a client must send a short
    // message and wait for its reply.
    const TZnSSLIOResult LRead = LSocket.Recv(LBuffer, 5000);
    if (LRead.Status == sslioOk) LSocket.Send(TZnBytes(LBuffer.begin(), LBuffer.begin() + LRead.Count), 5000);
  };
}

// ---------------------------------------------------------------------------------------
// Options and context

TEST_F(ZnSSL, OptionsDefaultsAndCopies) {
  TZnSSLOptions LOptions;
  EXPECT_EQ(sslvSSLv23, LOptions.Method());
  EXPECT_EQ(sslmUnassigned, LOptions.Mode());
  EXPECT_EQ("", LOptions.CipherList());
  EXPECT_FALSE(LOptions.AllowUnverifiedPeer());
  // Every setting gets a recognisable value of its own, so a field that Assign leaves out shows up
  // in the checks on LCopy.
  LOptions.SetRootCertFile("r");
  LOptions.SetCertFile("c");
  LOptions.SetKeyFile("k");
  LOptions.SetMethod(sslvTLSv1);
  LOptions.SetMode(sslmBoth);
  LOptions.SetVerifyDepth(3);
  LOptions.SetVerifyMode({sslvrfPeer, sslvrfClientOnce});
  LOptions.SetVerifyDirs("d");
  LOptions.SetCipherList("HIGH");
  LOptions.SetAllowUnverifiedPeer(true);
  TZnSSLOptions LCopy;
  LCopy.Assign(&LOptions);
  EXPECT_EQ("r", LCopy.RootCertFile());
  EXPECT_EQ("c", LCopy.CertFile());
  EXPECT_EQ("k", LCopy.KeyFile());
  EXPECT_EQ(sslvTLSv1, LCopy.Method());
  EXPECT_EQ(sslmBoth, LCopy.Mode());
  EXPECT_EQ(3, LCopy.VerifyDepth());
  EXPECT_TRUE(LCopy.VerifyMode() == TZnSSLVerifyModeSet({sslvrfPeer, sslvrfClientOnce}));
  EXPECT_EQ("d", LCopy.VerifyDirs());
  EXPECT_EQ("HIGH", LCopy.CipherList());
  EXPECT_TRUE(LCopy.AllowUnverifiedPeer());
  // A plain TPersistent has nowhere to put TLS options, so assigning them must raise rather than
  // quietly do nothing.
  TPersistent LOther;
  EXPECT_THROW(LOther.Assign(&LOptions), EConvertError);

  TZnSSLContext LContext;
  LContext.SetRootCertFile("r");
  LContext.SetCipherList("HIGH");
  LContext.SetVerifyDepth(2);
  LContext.SetAllowUnverifiedPeer(true);
  LContext.SetVerifyOn(true);
  // A clone carries settings, not an OpenSSL context: Context() is null until the clone gets its
  // own InitContext.
  const auto LClone = LContext.Clone();
  EXPECT_EQ("r", LClone->RootCertFile());
  EXPECT_EQ("", LClone->CipherList());  // not copied
  EXPECT_EQ(2, LClone->VerifyDepth());
  EXPECT_TRUE(LClone->AllowUnverifiedPeer());
  EXPECT_TRUE(LClone->VerifyOn());
  EXPECT_EQ(nullptr, LClone->Context());
}

// This order matters: SetSSLMethod must raise while the mode is still unassigned, and the
// InitContext call after it changes the mode to client.
TEST_F(ZnSSL, MethodsByVersionAndMode) {
  TZnSSLContext LContext;
  EXPECT_THROW(LContext.SetSSLMethod(), EZnOSSLModeNotSet);
  LContext.InitContext(sslCtxClient);  // the defaults: negotiated TLS, client method
  EXPECT_EQ(sslmClient, LContext.Mode());
  EXPECT_NE(nullptr, LContext.Context());
  struct TRow {
    TZnSSLVersion Method;
    TZnSSLMode Mode;
    TZnSslMethodFunc Expected;  // nullptr: raises "Error geting SSL method."
  };
  const TRow LRows[] = {
      {sslvSSLv23, sslmClient, ZnSslMethodClientV23}, {sslvSSLv23, sslmServer, ZnSslMethodServerV23},
      {sslvSSLv23, sslmBoth, ZnSslMethodV23},         {sslvTLSv1, sslmBoth, ZnSslMethodTLSV1},
      {sslvTLSv1, sslmClient, ZnSslMethodClientTLSV1}, {sslvSSLv2, sslmClient, nullptr},
      {sslvSSLv3, sslmServer, nullptr},
  };
  // One context is used for all rows, since the method and the mode are both set anew before each
  // SetSSLMethod call.
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(std::to_string(LRow.Method) + "/" + std::to_string(LRow.Mode));
    LContext.SetMethod(LRow.Method);
    LContext.SetMode(LRow.Mode);
    if (LRow.Expected == nullptr) {
      try {
        LContext.SetSSLMethod();
        ADD_FAILURE() << "no exception";
      } catch (const EZnOSSLGetMethodError& E) {
        EXPECT_STREQ("Error geting SSL method.", E.what());
      }
    } else {
      // OpenSSL's method functions return a pointer to a constant table, so equal pointers mean
      // the same method was chosen.
      EXPECT_EQ(LRow.Expected(), LContext.SetSSLMethod());
    }
  }
}

TEST_F(ZnSSL, ContextErrorsInTheirOrder) {
  struct TRow {
    const char* Root;
    const char* Cert;
    const char* Key;
    const char* Ciphers;
    const char* Message;
  };
  // Each failing row spoils a single setting, so its message tells which loading step refused it.
  // "other.key" exists and can be read but belongs to another certificate, and it gives the same
  // message as a missing key. In the last row a null message means that InitContext must succeed.
  const TRow LRows[] = {
      {"missing.pem", "server.pem", "server.key", "", "Could not load root certificate."},
      {"", "missing.pem", "server.key", "", "Could not load certificate."},
      {"", "server.pem", "missing.key", "", "Could not load key, check password."},
      {"", "server.pem", "other.key", "", "Could not load key, check password."},  // not its key
      {"", "server.pem", "server.key", "NO-SUCH-CIPHER", "SetCipher failed."},
      {"ca.pem", "server.pem", "server.key", "ECDHE-ECDSA-AES128-GCM-SHA256", nullptr},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Message ? LRow.Message : "valid");
    TZnSSLContext LContext;
    // An empty Root leaves the setting untouched. Passing it through F would name a path in the
    // certificate folder instead of no file.
    if (*LRow.Root) LContext.SetRootCertFile(F(LRow.Root));
    LContext.SetCertFile(F(LRow.Cert));
    LContext.SetKeyFile(F(LRow.Key));
    LContext.SetCipherList(LRow.Ciphers);
    try {
      LContext.InitContext(sslCtxServer);
      // Reached when InitContext did not raise, so a row that expects a message fails here. The
      // other way round, the valid row compares an unexpected message with "" in the handler below
      // and fails there.
      EXPECT_EQ(nullptr, LRow.Message);
    } catch (const EZnOpenSSLError& E) {
      EXPECT_STREQ(LRow.Message ? LRow.Message : "", E.what());
    }
  }
}

TEST_F(ZnSSL, EncryptedKeyAsksTheOwnerForItsPassword) {
  TTarget LTarget;
  // Each call makes a new context, so a key loaded by one attempt cannot help the next. The target
  // is captured by reference, so changes to Password and ThrowOnPassword between calls take
  // effect.
  auto Init = [&] {
    TZnSSLContext LContext;
    LContext.SetParent(&LTarget);
    LContext.SetCertFile(F("client.pem"));
    LContext.SetKeyFile(F("client-enc.key"));
    LContext.InitContext(sslCtxClient);
  };
  LTarget.Password = KeyPassword;
  EXPECT_NO_THROW(Init());
  // A wrong password must give the same error as a missing or mismatched key, which is why the
  // message mentions the password.
  LTarget.Password = "wrong";
  try {
    Init();
    ADD_FAILURE() << "no exception";
  } catch (const EZnOSSLLoadingKeyError& E) {
    EXPECT_STREQ("Could not load key, check password.", E.what());
  }
  // The program's own exception comes out of InitContext, not through OpenSSL.
  LTarget.ThrowOnPassword = true;
  try {
    Init();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& E) {
    // The text tells the owner's exception from the key loading error that OpenSSL's own failure
    // would lead to.
    EXPECT_STREQ("no password today", E.what());
  }
}

TEST_F(ZnSSL, PasswordIsCutToTheBuffer) {
  TTarget LTarget;
  LTarget.Password = "0123456789";
  TZnSSLContext LContext;
  LContext.SetParent(&LTarget);
  char LBuffer[5];
  // Called the way OpenSSL calls a password callback: buffer, its size, a read/write flag and the
  // user data, here the context, through whose parent the owner is found. Five bytes hold four
  // characters and the closing zero, so "0123456789" becomes "0123" and the result is 4.
  EXPECT_EQ(4, PasswordCallback(LBuffer, sizeof LBuffer, 0, &LContext));
  EXPECT_STREQ("0123", LBuffer);
  // The whole mask has to be present, not just some bit of it: 1011 and 0011 give 0011, equal to
  // the mask, so true. 1001 and 0011 give 0001, which is not zero but lacks a bit, so false.
  EXPECT_TRUE(LogicalAnd(0b1011, 0b0011));
  EXPECT_FALSE(LogicalAnd(0b1001, 0b0011));
}

TEST_F(ZnSSL, EightThreadsStartOpenSSLOnce) {
  // This process has made no context yet (CTest runs every test in its own process).
  Unload();
  std::atomic<int> LOpened{0};
  const TZnSSLResolver LReal = DefaultSSLResolver();
  // The wrapper counts each call and passes it on to the real resolver, so loading works as usual
  // while the test sees how often a library is opened.
  GSSLResolver.OpenLibrary = [&LOpened, LReal](const char* AFileName, std::string& VError) {
    ++LOpened;
    return LReal.OpenLibrary(AFileName, VError);
  };
  // The counter is compared with its value from before the threads start, so contexts made earlier
  // do not matter.
  const int32_t LBefore = SSLContextCount;
  std::vector<std::thread> LThreads;
  std::atomic<int> LMade{0};
  // Every thread has a context of its own. What they share, and compete for, is the first loading
  // and start of OpenSSL.
  for (int I = 0; I < 8; ++I)
    LThreads.emplace_back([&LMade] {
      TZnSSLContext LContext;
      LContext.InitContext(sslCtxClient);
      ++LMade;
    });
  for (std::thread& LThread : LThreads) LThread.join();
  // The wrapper refers to the local LOpened, so the real resolver has to be put back before this
  // function ends. The threads are joined by then, so none of them is still using the wrapper.
  GSSLResolver = LReal;
  EXPECT_EQ(8, LMade);
  EXPECT_EQ(2, LOpened);  // each library opened once
  // The contexts were locals of the threads and are gone by now, yet the count has grown by eight:
  // it tells how many were made, not how many are alive.
  EXPECT_EQ(LBefore + 8, SSLContextCount);
}

// ---------------------------------------------------------------------------------------
// Handshakes with the openssl tool

TEST_F(ZnSSL, ClientHandshakesWithSServer) {
  for (const char* LVersion : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(LVersion);
    int LPort = 0;
    // The added option limits the server to one protocol version, so the version checked below is
    // forced by the peer and does not depend on what both sides prefer.
    const auto LServer = StartServer({LVersion}, LPort);
    ASSERT_TRUE(LServer) << "openssl s_server did not start";
    TTarget LTarget;
    const auto LContext = ClientContext(&LTarget);
    const int LFd = ZnTest::ConnectTo(LPort);
    ASSERT_GE(LFd, 0);
    {
      // The socket does not close the descriptor it is given; the test does. The inner block ends
      // the TLS session first, because its destructor may still write close_notify to the
      // descriptor. The other tests use the same layout.
      TZnSSLSocket LSocket(&LTarget);
      ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000)) << LSocket.LastResult().ErrorText;
      EXPECT_EQ(LVersion == std::string("-tls1_2") ? "TLSv1.2" : "TLSv1.3", LSocket.GetSSLCipher()->Version());
      // Ten bytes go out, newline included. The server turns "hello tls" into "slt olleh" and
      // keeps the newline at the end, so ten bytes come back.
      ASSERT_EQ(sslioOk, LSocket.Send(Bytes("hello tls\n"), 5000).Status);
      // TLS 1.3 session tickets arrive first: they are taken in, not seen as a close.
      EXPECT_EQ("slt olleh\n", ReadText(LSocket, 10));
      ASSERT_NE(nullptr, LSocket.GetPeerCert());
      EXPECT_EQ("/CN=localhost", LSocket.GetPeerCert()->RSubject()->CertInOneLine());
      // Asking twice must give the same object: the socket keeps one certificate wrapper instead
      // of making a new one for each call.
      EXPECT_EQ(LSocket.GetPeerCert(), LSocket.GetPeerCert());
      // The status line names cipher, description, bits and version, and ends with "; ".
      const std::vector<std::string> LStatus = LTarget.Status();
      // The checks below need a last element, so this one is an ASSERT. LStatus is a local copy,
      // which keeps the LLine reference valid.
      ASSERT_FALSE(LStatus.empty());
      const std::string& LLine = LStatus.back();
      const std::string LName = LSocket.GetSSLCipher()->Name();
      const std::string LVersionText = LSocket.GetSSLCipher()->Version();
      // OpenSSL's cipher description itself begins with the cipher's name, so the name is expected
      // a second time right after "description = ".
      EXPECT_EQ(0u, LLine.find("Cipher: name = " + LName + "; description = " + LName)) << LLine;
      EXPECT_GE(LSocket.GetSSLCipher()->Bits(), 128);
      EXPECT_NE(std::string::npos,
                LLine.find("; bits = " + std::to_string(LSocket.GetSSLCipher()->Bits()) + "; version = " + LVersionText + "; "))
          << LLine;
      // The last "; " must start two characters before the end, which means that the line ends
      // with it.
      EXPECT_EQ(LLine.size() - 2, LLine.rfind("; ")) << LLine;
      // The peer's chain reached the owner: CA first, then the server, both passed.
      const auto LVerified = LTarget.Verified();
      // The count is a lower limit, as the chain holds two certificates. First and last entry are
      // checked instead of fixed positions, so further callbacks in between do no harm.
      ASSERT_GE(LVerified.size(), 2u);
      EXPECT_EQ("/C=XX/O=Zarn Test/CN=Zarn Test CA", LVerified.front().first);
      EXPECT_EQ("/CN=localhost", LVerified.back().first);
      for (const auto& LCheck : LVerified) EXPECT_TRUE(LCheck.second);
    }
    close(LFd);
  }
}

TEST_F(ZnSSL, StatusCallbackReportsStatesAndSwallowsExceptions) {
  int LPort = 0;
  const auto LServer = StartServer({}, LPort);
  ASSERT_TRUE(LServer);
  TTarget LTarget;
  // The target stores each message before it throws, so the messages can be checked although every
  // call to the handler fails.
  LTarget.ThrowOnStatus = true;
  auto LContext = std::make_unique<TZnSSLContext>();
  LContext->SetRootCertFile(F("ca.pem"));
  // This switch turns on the reports of handshake states. The context has no parent here, so the
  // messages reach the target through the socket's owner.
  LContext->SetStatusInfoOn(true);
  LContext->InitContext(sslCtxClient);
  const int LFd = ZnTest::ConnectTo(LPort);
  {
    TZnSSLSocket LSocket(&LTarget);
    EXPECT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000));
  }
  close(LFd);
  const auto LStatus = LTarget.Status();
  ASSERT_GE(LStatus.size(), 2u);
  for (const std::string& LLine : LStatus) {
    // The cipher summary is not a state report and has a format of its own; rfind with position 0
    // tests whether the line starts with that prefix.
    if (LLine.rfind("Cipher: ", 0) == 0) continue;
    EXPECT_EQ(0u, LLine.find("SSL status: \"")) << LLine;
    // The opening part including its quote has 13 characters and the closing quote makes 14, so a
    // longer line has some text between the quotes.
    EXPECT_GT(LLine.size(), 14u);
    EXPECT_EQ('"', LLine.back()) << LLine;
  }
}

TEST_F(ZnSSL, ClientCertificateWithEncryptedKey) {
  int LPort = 0;
  // With a capital V, s_server insists on a client certificate; the lower-case option would let a
  // client without one pass.
  const auto LServer = StartServer({"-Verify", "1", "-CAfile", F("ca.pem")}, LPort);
  ASSERT_TRUE(LServer);
  TTarget LTarget;
  LTarget.Password = KeyPassword;
  struct TRow {
    bool WithCertificate;
    bool Works;
  };
  // Both rows use the same running server, so the client's certificate is the one thing that
  // differs between them.
  for (const TRow LRow : {TRow{true, true}, TRow{false, false}}) {
    SCOPED_TRACE(LRow.WithCertificate ? "with certificate" : "without");
    auto LContext = std::make_unique<TZnSSLContext>();
    LContext->SetRootCertFile(F("ca.pem"));
    LContext->SetParent(&LTarget);
    // The key is encrypted, so InitContext asks LTarget for the password. In the row without a
    // certificate there is no key to load and nothing to ask for.
    if (LRow.WithCertificate) {
      LContext->SetCertFile(F("client.pem"));
      LContext->SetKeyFile(F("client-enc.key"));
    }
    LContext->InitContext(sslCtxClient);
    const int LFd = ZnTest::ConnectTo(LPort);
    {
      TZnSSLSocket LSocket(&LTarget);
      // Under TLS 1.3 the server's verdict on our certificate comes after our handshake.
      bool LWorks = false;
      try {
        LSocket.Connect(LFd, LContext.get(), "localhost", 5000);
        // A completed Connect is not enough to count as working; the reversed reply is needed. If
        // the send fails, the read is skipped.
        LWorks = LSocket.Send(Bytes("abc\n"), 5000).Status == sslioOk && ReadText(LSocket, 4) == "cba\n";
      } catch (const EZnOSSLConnectError&) {
      }
      EXPECT_EQ(LRow.Works, LWorks) << LSocket.LastResult().ErrorText;
      // The refusal may surface in Connect, in Send or in the read. LastResult must hold a failure
      // whichever of them met it.
      if (!LRow.Works) {
        EXPECT_NE(sslioOk, LSocket.LastResult().Status);
      }
    }
    close(LFd);
  }
}

TEST_F(ZnSSL, SClientHandshakesWithAcceptingSocket) {
  // The target and the context are declared before the peer because its script uses both by
  // reference in another thread.
  TTarget LTarget;
  const auto LContext = ServerContext("server", &LTarget);
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    TZnSSLSocket LSocket(&LTarget);
    try {
      LSocket.Accept(AFd, LContext.get(), 5000);
    } catch (const EZnOSSLAcceptError&) {
      return;
    }
    std::string LLine;
    // A line may arrive in several pieces, so the script collects them until the newline. If a
    // read fails it ends without a reply, and the wait for "got ping" below fails.
    while (LLine.find('\n') == std::string::npos) {
      TZnBytes LBuffer(64);
      const TZnSSLIOResult LRead = LSocket.Recv(LBuffer, 5000);
      if (LRead.Status != sslioOk) return;
      LLine += Text(LBuffer, LRead.Count);
    }
    LSocket.Send(Bytes("got " + LLine), 5000);
  });
  // By default s_client reports a bad certificate and carries on; -verify_return_error makes it
  // break off, so a reply also proves that the chain and the name were accepted. -quiet keeps
  // session details out of the output that is searched.
  ZnTest::TZnPeerProcess LClient({TPki::Get().Openssl(), "s_client", "-connect", "127.0.0.1:" + std::to_string(LPeer.Port()),
                                  "-CAfile", F("ca.pem"), "-verify_return_error", "-servername", "localhost",
                                  "-verify_hostname", "localhost", "-quiet"},
                                 TPki::Get().Dir());
  LClient.Write("ping\n");
  EXPECT_TRUE(LClient.WaitForOutput("got ping", 10000)) << LClient.Output();
  LClient.CloseInput();
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LPeer.Served() == 1; }));
  const auto LStatus = LTarget.Status();
  // Reports of handshake states were not turned on for this context, so the cipher summary is the
  // one message the accept may give.
  ASSERT_EQ(1u, LStatus.size());
  EXPECT_EQ(0u, LStatus[0].find("Cipher: name = "));
}

TEST_F(ZnSSL, SNISelectsTheServersSecondCertificate) {
  int LPort = 0;
  const auto LServer =
      StartServer({"-servername", "other.test", "-cert2", F("other.pem"), "-key2", F("other.key")}, LPort);
  ASSERT_TRUE(LServer);
  // One context serves both connections, so the choice of certificate depends on the host name
  // passed to Connect. That name is verified as well: if the server picked the wrong certificate,
  // Connect would already fail.
  const auto LContext = ClientContext();
  for (const char* LHost : {"other.test", "localhost"}) {
    SCOPED_TRACE(LHost);
    const int LFd = ZnTest::ConnectTo(LPort);
    {
      TZnSSLSocket LSocket(nullptr);
      ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), LHost, 5000)) << LSocket.LastResult().ErrorText;
      ASSERT_NE(nullptr, LSocket.GetPeerCert());
      EXPECT_EQ(LHost == std::string("other.test") ? "/O=Other/CN=other.test" : "/CN=localhost",
                LSocket.GetPeerCert()->RSubject()->CertInOneLine());
    }
    close(LFd);
  }
}

// ---------------------------------------------------------------------------------------
// Verification of the peer on client handshakes

TEST_F(ZnSSL, ClientVerifiesPeerByDefault) {
  // oNone uses no owner at all, oAsk an owner that repeats OpenSSL's verdict, oAcceptAll one that
  // says yes to everything, and oThrow one that raises inside the callback.
  enum TOwner { oNone, oAsk, oAcceptAll, oThrow };
  struct TRow {
    const char* Title;
    const char* ServerCert;
    const char* Host;
    bool AllowUnverified;
    TOwner Owner;
    bool Connects;
  };
  const TRow LRows[] = {
      {"right name", "server", "localhost", false, oNone, true},
      {"right address", "server", "127.0.0.1", false, oNone, true},
      {"no name: chain only", "server", "", false, oNone, true},
      {"wrong name", "server", "wrong.test", false, oNone, false},
      {"wrong address", "server", "127.0.0.2", false, oNone, false},
      {"untrusted CA", "untrusted", "localhost", false, oNone, false},
      {"expired", "expired", "localhost", false, oNone, false},
      {"wrong name, allowed", "server", "wrong.test", true, oNone, true},
      {"untrusted CA, allowed", "untrusted", "localhost", true, oNone, true},
      {"expired, allowed", "expired", "localhost", true, oNone, true},
      {"untrusted CA, owner accepts", "untrusted", "localhost", false, oAcceptAll, true},
      {"wrong name, owner accepts", "server", "wrong.test", false, oAcceptAll, true},
      // The owner is asked about every chain position; the default depth refuses none.
      {"right name, owner asked", "server", "localhost", false, oAsk, true},
      {"wrong name, owner asked", "server", "wrong.test", false, oAsk, false},
      {"right name, owner throws", "server", "localhost", false, oThrow, false},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Title);
    // The certificate differs by row, so each row gets a server context and a peer of its own, the
    // context first because the peer's script points to it.
    const auto LServerContext = ServerContext(LRow.ServerCert);
    ZnTest::TLoopbackPeer LPeer(AcceptingScript(LServerContext.get()));
    TTarget LTarget;
    if (LRow.Owner == oAcceptAll) LTarget.Verify = [](TZnX509*, bool) { return true; };
    if (LRow.Owner == oThrow) LTarget.Verify = [](TZnX509*, bool) -> bool { throw std::runtime_error("no"); };
    // The owner is given to both the context and the socket, or to neither, so the oNone rows test
    // verification with no one to ask.
    const auto LContext = ClientContext(LRow.Owner == oNone ? nullptr : &LTarget, LRow.AllowUnverified);
    const int LFd = ZnTest::ConnectTo(LPeer.Port());
    {
      TZnSSLSocket LSocket(LRow.Owner == oNone ? nullptr : &LTarget);
      bool LConnected = true;
      try {
        LSocket.Connect(LFd, LContext.get(), LRow.Host, 5000);
      } catch (const EZnOSSLConnectError& E) {
        LConnected = false;
        // This holds for the throwing owner too: its exception counts as a refusal, and the caller
        // sees the ordinary connect error instead of the owner's "no".
        EXPECT_STREQ("Error connecting with SSL.", E.what());
        EXPECT_EQ(sslioTLSError, LSocket.LastResult().Status);
        EXPECT_NE(std::string::npos, LSocket.LastResult().ErrorText.find("certificate verify failed"))
            << LSocket.LastResult().ErrorText;
      }
      EXPECT_EQ(LRow.Connects, LConnected);
      // Under TLS 1.3 the client can finish before the server has. The echoed byte shows that the
      // server completed its side as well.
      if (LConnected) {
        EXPECT_EQ(sslioOk, LSocket.Send(Bytes("x"), 5000).Status);
        EXPECT_EQ("x", ReadText(LSocket, 1));
      }
    }
    close(LFd);
    if (LRow.Owner == oAcceptAll) {
      // The owner saw OpenSSL's failed verdict and overruled it.
      bool LSawFailure = false;
      for (const auto& LCheck : LTarget.Verified()) LSawFailure = LSawFailure || !LCheck.second;
      EXPECT_TRUE(LSawFailure);
    }
  }
}

TEST_F(ZnSSL, AcceptingWithClientKindContextAsksNoCertificate) {
  // A client-kind context used to accept (a passive data connection) verifies no peer.
  auto LContext = std::make_unique<TZnSSLContext>();
  LContext->SetCertFile(F("server.pem"));
  LContext->SetKeyFile(F("server.key"));
  // A method for clients alone could not accept a connection; sslmBoth selects the one that serves
  // either role.
  LContext->SetMode(sslmBoth);
  LContext->InitContext(sslCtxClient);
  // Starts at -1 so that the final check for 0 also fails if the script never came as far as
  // looking for a certificate.
  std::atomic<int> LPeerCerts{-1};
  ZnTest::TLoopbackPeer LPeer(AcceptingScript(LContext.get(), [&](TZnSSLSocket& ASocket, int) {
    // A client that sent no certificate: none to show.
    LPeerCerts = ASocket.GetPeerCert() == nullptr ? 0 : 1;
    TZnBytes LBuffer(16);
    const TZnSSLIOResult LRead = ASocket.Recv(LBuffer, 5000);
    if (LRead.Status == sslioOk) ASocket.Send(TZnBytes(LBuffer.begin(), LBuffer.begin() + LRead.Count), 5000);
  }));
  const auto LClientContext = ClientContext();
  const int LFd = ZnTest::ConnectTo(LPeer.Port());
  {
    TZnSSLSocket LSocket(nullptr);
    ASSERT_NO_THROW(LSocket.Connect(LFd, LClientContext.get(), "localhost", 5000)) << LSocket.LastResult().ErrorText;
    // Both bytes travel in one record. Reading one of them makes OpenSSL decrypt the whole record,
    // so "y" is returned and "z" stays in the session. The later read with a timeout of 0 then
    // succeeds without waiting.
    EXPECT_EQ(sslioOk, LSocket.Send(Bytes("yz"), 5000).Status);
    EXPECT_EQ("y", ReadText(LSocket, 1));
    // The rest of the record is held decrypted: a read gives it without the socket.
    EXPECT_TRUE(LSocket.HasPending());
    EXPECT_EQ("z", ReadText(LSocket, 1, 0));
    // Nothing decrypted is left (the peer's close may have been received meanwhile).
    EXPECT_EQ(0, ZnSslPending(LSocket.Session()));
  }
  close(LFd);
  // The script stores this value before it echoes, so it is set by the time the client has read
  // the reply.
  EXPECT_EQ(0, LPeerCerts);
}

TEST_F(ZnSSL, SessionThatCannotBeMadeRaises) {
  const auto LContext = ClientContext();
  const auto LRealNew = ZnSslNew;
  // The library function is replaced by one that fails, which makes the error path reachable. The
  // check after it is an EXPECT, not an ASSERT, so the real function is put back even if that
  // check fails.
  ZnSslNew = [](SSL_CTX*) -> SSL* { return nullptr; };
  TZnSSLSocket LSocket(nullptr);
  EXPECT_THROW(LSocket.Connect(0, LContext.get(), "localhost", 100), EZnOSSLCreatingContextError);
  ZnSslNew = LRealNew;
  // With the real function back, a missing context must lead to the same exception.
  EXPECT_THROW(LSocket.Accept(0, nullptr, 100), EZnOSSLCreatingContextError);
  // No session exists after the two failures. The queries must give null or empty results, and
  // Recv an error, rather than use a session that is not there.
  EXPECT_EQ(nullptr, LSocket.GetSSLCipher());
  EXPECT_EQ("", LSocket.GetSessionIDAsString());
  TZnBytes LBuffer(4);
  EXPECT_EQ(sslioTLSError, LSocket.Recv(LBuffer, 0).Status);
}

TEST_F(ZnSSL, ServerVerifyModeAsksForClientCertificates) {
  TTarget LServerOwner;
  auto LServerContext = std::make_unique<TZnSSLContext>();
  LServerContext->SetCertFile(F("server.pem"));
  LServerContext->SetKeyFile(F("server.key"));
  LServerContext->SetRootCertFile(F("ca.pem"));
  LServerContext->SetParent(&LServerOwner);
  LServerContext->SetVerifyOn(true);
  // The first flag makes the server ask for a certificate; the second turns a missing one into a
  // failed handshake. OpenSSL ignores the second without the first.
  LServerContext->SetVerifyMode({sslvrfPeer, sslvrfFailIfNoPeerCert}, true);
  LServerContext->InitContext(sslCtxServer);
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    TZnSSLSocket LSocket(&LServerOwner);
    try {
      LSocket.Accept(AFd, LServerContext.get(), 5000);
    } catch (const EZnOSSLAcceptError&) {
      return;
    }
    TZnBytes LBuffer(16);
    const TZnSSLIOResult LRead = LSocket.Recv(LBuffer, 5000);
    if (LRead.Status == sslioOk) LSocket.Send(TZnBytes(LBuffer.begin(), LBuffer.begin() + LRead.Count), 5000);
  });
  for (const bool LWithCertificate : {true, false}) {
    SCOPED_TRACE(LWithCertificate ? "with certificate" : "without");
    auto LContext = std::make_unique<TZnSSLContext>();
    LContext->SetRootCertFile(F("ca.pem"));
    // This client key loads without a password, so the client's context needs no owner.
    if (LWithCertificate) {
      LContext->SetCertFile(F("client.pem"));
      LContext->SetKeyFile(F("client.key"));
    }
    LContext->InitContext(sslCtxClient);
    const int LFd = ZnTest::ConnectTo(LPeer.Port());
    {
      TZnSSLSocket LSocket(nullptr);
      bool LWorks = false;
      try {
        LSocket.Connect(LFd, LContext.get(), "localhost", 5000);
        // As in ClientCertificateWithEncryptedKey, the server's refusal may come after Connect has
        // returned, so the echo decides whether the connection works.
        LWorks = LSocket.Send(Bytes("q"), 5000).Status == sslioOk && ReadText(LSocket, 1) == "q";
      } catch (const EZnOSSLConnectError&) {
      }
      EXPECT_EQ(LWithCertificate, LWorks);
    }
    close(LFd);
  }
  // The server's owner was asked about the client's chain.
  bool LSawClient = false;
  // The chain also contains the CA, so the client's own subject is looked for anywhere in the
  // list.
  for (const auto& LCheck : LServerOwner.Verified()) LSawClient = LSawClient || LCheck.first == "/CN=Zarn Client";
  EXPECT_TRUE(LSawClient);
}

// ---------------------------------------------------------------------------------------
// Certificate fields against the openssl tool, in two time zones

/// "May  8 23:19:56 2054 GMT" as a UTC date-time.
TDateTime ParseToolDate(const std::string& AText) {
  static const char* LMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char LMonth[4] = {};
  int LDay = 0, LHour = 0, LMin = 0, LSec = 0, LYear = 0;
  // The example gives May, 8, 23, 19, 56 and 2054, and "GMT" is left unread. A blank in the format
  // matches any run of blanks, so the double space before a one-digit day is fine. %3s writes at
  // most three characters and a zero, which just fits LMonth. Text of another form gives -1.
  if (sscanf(AText.c_str(), "%3s %d %d:%d:%d %d", LMonth, &LDay, &LHour, &LMin, &LSec, &LYear) != 6) return -1;
  int LMonthNo = 0;
  for (int I = 0; I < 12; ++I)
    if (std::string(LMonths[I]) == LMonth) LMonthNo = I + 1;
  return EncodeDate(static_cast<uint16_t>(LYear), static_cast<uint16_t>(LMonthNo), static_cast<uint16_t>(LDay)) +
         EncodeTime(static_cast<uint16_t>(LHour), static_cast<uint16_t>(LMin), static_cast<uint16_t>(LSec), 0);
}

// Finds the value of a "name=value" line. For "notAfter=X\n" the name starts at 0 and the newline
// is at 10, so one character (10 - 0 - 8 - 1) is taken from position 9. An absent name gives an
// empty string; without a newline the length is huge and substr stops at the end of the text.
std::string ToolField(const std::string& AOutput, const std::string& AName) {
  const size_t LStart = AOutput.find(AName + "=");
  if (LStart == std::string::npos) return std::string();
  const size_t LEnd = AOutput.find('\n', LStart);
  return AOutput.substr(LStart + AName.size() + 1, LEnd - LStart - AName.size() - 1);
}

// Switches the time zone of the whole process for the life of the object and then puts the former
// one back. tzset follows each change so that the C library takes up the new value.
class TZone {
public:
  explicit TZone(const char* AZone) {
    const char* LOld = getenv("TZ");
    FHad = LOld != nullptr;
    // The text is copied before setenv runs, because the pointer from getenv may not be valid
    // after the variable changes.
    if (FHad) FOld = LOld;
    setenv("TZ", AZone, 1);
    tzset();
  }
  ~TZone() {
    // A variable that was unset must become unset again: an empty TZ means UTC, while an absent
    // one means the system's local zone.
    if (FHad)
      setenv("TZ", FOld.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

TEST_F(ZnSSL, CertificateFieldsMatchTheOpensslTool) {
  std::string LTool;
  ASSERT_EQ(0, ZnTest::RunProgram({TPki::Get().Openssl(), "x509", "-in", F("server.pem"), "-noout", "-subject",
                                   "-issuer", "-nameopt", "compat", "-fingerprint", "-md5", "-dates"},
                                  LTool));
  std::string LHash;
  // The hash is printed as a bare line with no name in front, so it gets a run of its own instead
  // of being picked out with ToolField.
  ASSERT_EQ(0, ZnTest::RunProgram({TPki::Get().Openssl(), "x509", "-in", F("server.pem"), "-noout", "-subject_hash"},
                                  LHash));
  // The trailing line break is removed and the letters are raised to upper case, the form
  // GetHashAsString is expected to give.
  LHash.erase(LHash.find_last_not_of("\r\n") + 1);
  std::transform(LHash.begin(), LHash.end(), LHash.begin(), ::toupper);
  // Searching for "Fingerprint=" skips the digest's name in front of it, and 12 is the length of
  // that text. The rest of the line is the value.
  std::string LPrint = LTool.substr(LTool.find("Fingerprint=") + 12);
  LPrint.erase(LPrint.find('\n'));
  const TDateTime LNotBefore = ParseToolDate(ToolField(LTool, "notBefore"));
  const TDateTime LNotAfter = ParseToolDate(ToolField(LTool, "notAfter"));
  ASSERT_GT(LNotAfter, EncodeDate(2050, 1, 1));  // GeneralizedTime

  const auto LServerContext = ServerContext("server");
  ZnTest::TLoopbackPeer LPeer(AcceptingScript(LServerContext.get()));
  const auto LContext = ClientContext();
  const int LFd = ZnTest::ConnectTo(LPeer.Port());
  {
    TZnSSLSocket LSocket(nullptr);
    ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000));
    TZnX509* LCert = LSocket.GetPeerCert();
    ASSERT_NE(nullptr, LCert);
    EXPECT_EQ(ToolField(LTool, "subject"), LCert->RSubject()->CertInOneLine());
    EXPECT_EQ(ToolField(LTool, "issuer"), LCert->RIssuer()->CertInOneLine());
    EXPECT_EQ(LPrint, LCert->RFingerprintAsString());
    // Sixteen MD5 bytes make 32 hexadecimal digits, and the 15 colons between them bring the text
    // to 47 characters.
    EXPECT_EQ(47u, LCert->RFingerprintAsString().size());
    EXPECT_EQ(16u, LCert->RFingerprint().Length);
    EXPECT_EQ(LHash, LCert->RSubject()->GetHashAsString());
    struct TRow {
      const char* Zone;
      double OffsetHours;
    };
    // The sign in a POSIX TZ value is reversed: "-5:30" lies 5.5 hours east of UTC and "3" lies 3
    // hours west. The names in angle brackets are mere labels. None of the zones has summer time,
    // so one offset fits both dates.
    for (const TRow LRow : {TRow{"UTC0", 0}, TRow{"<+0530>-5:30", 5.5}, TRow{"<-03>3", -3}}) {
      SCOPED_TRACE(LRow.Zone);
      TZone LZone(LRow.Zone);
      // Date-times are counted in days, so the offset in hours is divided by 24 and the tolerance
      // is half a second. The same certificate object is asked under each zone, so it must convert
      // to local time on each call and not keep an earlier result.
      EXPECT_NEAR(LNotBefore + LRow.OffsetHours / 24, LCert->RnotBefore(), 0.5 / SecsPerDay);
      EXPECT_NEAR(LNotAfter + LRow.OffsetHours / 24, LCert->RnotAfter(), 0.5 / SecsPerDay);
    }
  }
  close(LFd);
  // A wrapper around no certificate must still hand out a usable subject, and its values are empty
  // or zero.
  TZnX509 LNone(nullptr);
  EXPECT_EQ("", LNone.RSubject()->CertInOneLine());
  EXPECT_EQ(0u, LNone.RSubject()->GetHash());
  EXPECT_EQ("", LNone.RFingerprintAsString());
  EXPECT_EQ(0, LNone.RnotAfter());
}

TEST_F(ZnSSL, MalformedCertificateTimesGiveZero) {
  // In turn: empty, too short, a letter among the seconds, and month 13 in the short form and in
  // the long form.
  for (const char* LText : {"", "2050", "99123123595a", "991331000000Z", "20501301000000Z"}) {
    SCOPED_TRACE(LText);
    ASN1_STRING LTime{};
    LTime.length = static_cast<int>(strlen(LText));
    // The short form has 12 digits and a Z, 13 characters in all, so anything longer is marked as
    // the long form with a four-digit year.
    LTime.type = strlen(LText) > 13 ? V_ASN1_GENERALIZEDTIME : V_ASN1_UTCTIME;
    LTime.data = reinterpret_cast<unsigned char*>(const_cast<char*>(LText));
    EXPECT_EQ(0, CertTimeToDateTime(&LTime));
  }
  EXPECT_EQ(0, CertTimeToDateTime(nullptr));
  // With local time equal to UTC, the expected value below needs no offset.
  TZone LZone("UTC0");
  ASN1_STRING LTime{};
  const char LGeneralized[] = "20500101123000Z";
  // Fourteen digits and the Z; the closing zero of the array is not counted.
  LTime.length = 15;
  LTime.type = V_ASN1_GENERALIZEDTIME;
  LTime.data = reinterpret_cast<unsigned char*>(const_cast<char*>(LGeneralized));
  // The tolerance is in days and comes to less than a tenth of a millisecond.
  EXPECT_NEAR(EncodeDate(2050, 1, 1) + EncodeTime(12, 30, 0, 0), CertTimeToDateTime(&LTime), 1e-9);
}

// ---------------------------------------------------------------------------------------
// Peers that stall, close or reset

TEST_F(ZnSSL, StalledPeersGiveUpWithinTheTimeOut) {
  const auto LContext = ClientContext();
  struct TRow {
    const char* Title;
    std::string Bytes;  // what the peer sends after the client's first bytes, then it stalls
  };
  // The explicit length 5 is needed because the literal contains a zero byte, at which std::string
  // would otherwise stop. The ten characters after it do not complete the record.
  const TRow LRows[] = {
      {"silent peer", ""},
      {"half a handshake record", std::string("\x16\x03\x03\x00\x80", 5) + "0123456789"},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Title);
    std::atomic<bool> LDone{false};
    ZnTest::TLoopbackPeer LPeer([&](int AFd) {
      std::string LHello;
      // Waiting for the client's first five bytes makes sure that the handshake has begun before
      // the peer answers and stalls.
      ZnTest::ReadBytes(AFd, LHello, 5);
      ZnTest::WriteAll(AFd, LRow.Bytes);
      WaitFor(LDone);
    });
    const int LFd = ZnTest::ConnectTo(LPeer.Port());
    {
      TZnSSLSocket LSocket(nullptr);
      const auto LStart = std::chrono::steady_clock::now();
      EXPECT_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 300), EZnOSSLConnectError);
      // The limit leaves a slow machine ample room over the 300 ms asked for, yet stays below the
      // 5 seconds of WaitFor. A client that returned merely because the peer gave up would fail
      // here.
      EXPECT_LT(std::chrono::steady_clock::now() - LStart, 3s);
      EXPECT_EQ(sslioTimeout, LSocket.LastResult().Status);
    }
    // Releases the peer's thread at once instead of leaving it to its deadline. LDone is declared
    // before the peer, so it outlives the script that reads it.
    LDone = true;
    close(LFd);
  }
}

TEST_F(ZnSSL, ReadEndsWithWhatHappened) {
  const auto LServerContext = ServerContext("server");
  const auto LContext = ClientContext();
  enum TEnd { eHalfRecord, eCloseNotify, eNoCloseNotify };
  struct TRow {
    const char* Title;
    TEnd End;
    TZnSSLIOStatus Status;
  };
  const TRow LRows[] = {
      {"half a record", eHalfRecord, sslioTimeout},
      {"close_notify", eCloseNotify, sslioClosed},
      {"end without close_notify", eNoCloseNotify, sslioEndOfStream},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Title);
    std::atomic<bool> LDone{false};
    ZnTest::TLoopbackPeer LPeer([&](int AFd) {
      // Held by pointer so that the script can end the TLS session at a chosen moment, with the
      // descriptor still open.
      auto LSocket = std::make_unique<TZnSSLSocket>(nullptr);
      try {
        LSocket->Accept(AFd, LServerContext.get(), 5000);
      } catch (const EZnOSSLAcceptError&) {
        return;
      }
      if (LRow.End == eHalfRecord) {
        // Written to the descriptor directly, past the TLS session, so the client receives the
        // start of a record whose rest does not come. The length 5 keeps the zero byte at the end
        // of the literal.
        ZnTest::WriteAll(AFd, std::string("\x17\x03\x03\x01\x00", 5) + "0123456789");
        WaitFor(LDone);
      } else if (LRow.End == eCloseNotify) {
        LSocket.reset();  // sends close_notify
      } else {
        // Ends the sending direction below TLS, so the client sees the stream end with no
        // close_notify before it. Waiting afterwards keeps the socket object and the connection
        // alive while the client reads.
        shutdown(AFd, SHUT_WR);
        WaitFor(LDone);
      }
    });
    const int LFd = ZnTest::ConnectTo(LPeer.Port());
    {
      TZnSSLSocket LSocket(nullptr);
      ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000));
      TZnBytes LBuffer(100);
      const auto LStart = std::chrono::steady_clock::now();
      const TZnSSLIOResult LRead = LSocket.Recv(LBuffer, 300);
      EXPECT_LT(std::chrono::steady_clock::now() - LStart, 3s);
      EXPECT_EQ(LRow.Status, LRead.Status) << LRead.ErrorText;
      EXPECT_EQ(0, LRead.Count);
      // The half record in the first row must not count as pending either, since no decrypted data
      // can come from it.
      EXPECT_FALSE(LSocket.HasPending());
    }
    LDone = true;
    close(LFd);
  }
}

TEST_F(ZnSSL, WritingToAResetPeerFailsAndTheProcessLives) {
  // signal returns the previous setting, so this also checks that nothing had ignored SIGPIPE
  // beforehand. If it had, surviving the write would prove nothing.
  ASSERT_EQ(SIG_DFL, signal(SIGPIPE, SIG_DFL));  // the default disposition kills on SIGPIPE
  const auto LServerContext = ServerContext("server");
  ZnTest::TLoopbackPeer LPeer(AcceptingScript(LServerContext.get(), [](TZnSSLSocket&, int AFd) {
    linger LLinger{1, 0};  // close sends a reset
    setsockopt(AFd, SOL_SOCKET, SO_LINGER, &LLinger, sizeof LLinger);
  }));
  const auto LContext = ClientContext();
  const int LFd = ZnTest::ConnectTo(LPeer.Port());
  {
    TZnSSLSocket LSocket(nullptr);
    ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000));
    // The writes begin after the peer has finished with the connection, so they run into the
    // reset.
    ASSERT_TRUE(ZnTest::WaitUntil([&] { return LPeer.Served() == 1; }));
    // 16384 bytes is the largest amount of data one TLS record may carry.
    const TZnBytes LBlock(16384, 'z');
    TZnSSLIOResult LWrite;
    // The first writes may still succeed, since the kernel can take data before the reset is
    // noticed, so blocks are sent until one fails. The loop relies on a new TZnSSLIOResult
    // starting as sslioOk.
    for (int I = 0; I < 100 && LWrite.Status == sslioOk; ++I) LWrite = LSocket.Send(LBlock, 2000);
    EXPECT_EQ(sslioSocketError, LWrite.Status);
    EXPECT_NE(0, LWrite.SocketError);
  }
  close(LFd);
}

TEST_F(ZnSSL, TwoHundredHandshakes) {
  const auto LServerContext = ServerContext("server");
  ZnTest::TLoopbackPeer LPeer(AcceptingScript(LServerContext.get()));
  const auto LContext = ClientContext();
  // All rounds share one context on each side, while every round makes its own descriptor and
  // session and gives them up again. The ASSERTs stop at the first failure, and Connect's message
  // shows the round.
  for (int I = 0; I < 200; ++I) {
    const int LFd = ZnTest::ConnectTo(LPeer.Port());
    ASSERT_GE(LFd, 0);
    {
      TZnSSLSocket LSocket(nullptr);
      ASSERT_NO_THROW(LSocket.Connect(LFd, LContext.get(), "localhost", 5000)) << I;
      ASSERT_NE(nullptr, LSocket.GetPeerCert());
      ASSERT_NE("", LSocket.GetSSLCipher()->Name());
      ASSERT_EQ(sslioOk, LSocket.Send(Bytes("!"), 5000).Status);
      ASSERT_EQ("!", ReadText(LSocket, 1));
    }
    close(LFd);
  }
  // The peer counts in its own thread, so the total is waited for instead of being read once.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LPeer.Served() == 200; }));
}

}  // namespace
