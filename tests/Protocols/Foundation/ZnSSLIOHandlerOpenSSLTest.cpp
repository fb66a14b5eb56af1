// The TLS I/O handlers against the openssl tool's server and client, our own TLS server
// under our own clients, raw TLS peers that misbehave, and the registry.
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Protocols/Foundation/ZnSSLTestSupport.h"

namespace Zarn {
namespace {

using namespace std::chrono_literals;
using ZnTest::Pki;

// A server's connection threads free themselves, and one may still be ending when the stop
// returns. Each test waits for them, so that none outlives the program's exit: the leak check
// there would report the TLS state such a thread was about to give back.
class ZnSSLIOHandler : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LWhy = ZnTest::TLSSkipReason();
    if (!LWhy.empty()) GTEST_SKIP() << LWhy;
    // The threads running before the test are the level TearDown waits to get back to.
    FThreads = ZnTest::ThreadCount();
  }
  void TearDown() override {
    // The wait ends after two seconds at the latest, and its result is not checked: a slow thread
    // delays the test but does not fail it.
    ZnTest::WaitUntil([&] { return ZnTest::ThreadCount() <= FThreads; }, 2000);
  }

private:
  // INT_MAX until SetUp has counted. GoogleTest runs TearDown for a skipped test too, and the wait
  // is then over at once.
  int FThreads = INT_MAX;
};

/// Connects AClient to 127.0.0.1:APort (or AHost) through AHandler.
void Connect(TZnTCPClient& AClient, TZnIOHandler* AHandler, int APort, const std::string& AHost = "localhost") {
  AClient.SetIOHandler(AHandler);
  AClient.SetHost(AHost);
  AClient.SetPort(APort);
  // Set before Connect, because the TLS handshake happens inside it and is bounded by the read
  // time-out. A test that needs longer reads sets its own value afterwards.
  AClient.SetReadTimeout(5000);
  AClient.Connect();
}

// ---------------------------------------------------------------------------------------
// Against openssl s_server

TEST_F(ZnSSLIOHandler, ImplicitTLSInsideConnectWithSServer) {
  for (const char* LVersion : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(LVersion);
    int LPort = 0;
    // StartSServer fills LPort. The server object has to stay in scope for the whole round, as the
    // client talks to its process.
    const auto LServer = ZnTest::StartSServer({LVersion}, LPort);
    ASSERT_TRUE(LServer) << "openssl s_server did not start";
    auto LHandler = ZnTest::TrustingHandler();
    std::vector<std::string> LStatus;
    // Assigned before connecting: the handshake runs inside Connect, and its status lines would
    // otherwise be missed.
    LHandler->OnStatusInfo = [&](const std::string& AMsg) { LStatus.push_back(AMsg); };
    TZnTCPClient LClient;
    ASSERT_NO_THROW(Connect(LClient, LHandler.get(), LPort));
    ASSERT_NE(nullptr, LHandler->SSLSocket());
    // One side is made a std::string so that the text is compared and not the address of the
    // literal.
    EXPECT_EQ(LVersion == std::string("-tls1_2") ? "TLSv1.2" : "TLSv1.3", LHandler->SSLSocket()->GetSSLCipher()->Version());
    EXPECT_FALSE(LHandler->PassThrough());
    // The last line has 3001 characters. Its final 'y' makes it differ from its reverse, so a
    // plain echo could not pass for the server's reversed reply.
    for (const std::string& LLine : std::vector<std::string>{"hello tls", "second line", std::string(3000, 'x') + "y"}) {
      LClient.IOHandler()->WriteLn(LLine);
      EXPECT_EQ(std::string(LLine.rbegin(), LLine.rend()), LClient.IOHandler()->ReadLn());
    }
    // The state lines and the cipher line after the handshake.
    EXPECT_EQ(1, std::count_if(LStatus.begin(), LStatus.end(),
                               [](const std::string& A) { return A.rfind("Cipher: name = ", 0) == 0; }));
    // The handshake passes through several states, so at least two such lines are wanted; the
    // exact number is left open.
    EXPECT_LT(1, std::count_if(LStatus.begin(), LStatus.end(),
                               [](const std::string& A) { return A.rfind("SSL status: \"", 0) == 0; }));
    LClient.Disconnect();
  }
}

TEST_F(ZnSSLIOHandler, HostCheckedIsURIToChecksElseHost) {
  int LPort = 0;
  const auto LServer = ZnTest::StartSServer({}, LPort);
  ASSERT_TRUE(LServer);
  // Host is where the client connects. URIToCheck, when not empty, supplies the name the
  // certificate must match. The two are varied apart to show which one decides.
  struct TRow {
    const char* Host;
    const char* URIToCheck;
    bool AllowUnverified;
    bool Passes;
  };
  const TRow LRows[] = {
      {"localhost", "", false, true},
      {"127.0.0.1", "", false, true},  // the certificate names the address too
      {"127.0.0.1", "https://localhost:8443/path?q", false, true},
      {"localhost", "https://other.test/", false, false},  // the wrong name, whatever Host says
      {"localhost", "https://other.test/", true, true},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(std::string(LRow.Host) + " " + LRow.URIToCheck);
    auto LHandler = ZnTest::TrustingHandler();
    LHandler->SetURIToCheck(LRow.URIToCheck);
    // With this on, the wrong name of the last row no longer stops the connection; the row before
    // it differs in nothing else and must fail.
    LHandler->SSLOptions()->SetAllowUnverifiedPeer(LRow.AllowUnverified);
    TZnTCPClient LClient;
    try {
      Connect(LClient, LHandler.get(), LPort, LRow.Host);
      // Reached when Connect did not raise, so a row that should have been refused fails here.
      EXPECT_TRUE(LRow.Passes);
      LClient.IOHandler()->WriteLn("abc");
      EXPECT_EQ("cba", LClient.IOHandler()->ReadLn());
      LClient.Disconnect();
    } catch (const EZnOSSLConnectError& E) {
      EXPECT_FALSE(LRow.Passes) << E.what();
      // OpenSSL's reason comes with the text.
      EXPECT_NE(std::string::npos, std::string(E.what()).find("Error connecting with SSL. ")) << E.what();
      EXPECT_NE(std::string::npos, std::string(E.what()).find("certificate verify failed")) << E.what();
      // A failed verification must also take down the TCP connection, which was already open when
      // the handshake began.
      EXPECT_FALSE(LClient.Connected());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Our server

TEST_F(ZnSSLIOHandler, OurServerAcceptedBySClient) {
  struct TRow {
    const char* Version;
    bool AskCertificate;
    bool SendCertificate;
    bool Passes;
  };
  const TRow LRows[] = {
      {"-tls1_2", false, false, true},
      {"-tls1_3", false, false, true},
      {"-tls1_3", true, true, true},
      {"-tls1_2", true, true, true},
      {"-tls1_3", true, false, false},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(std::string(LRow.Version) + (LRow.AskCertificate ? " asks" : "") + (LRow.SendCertificate ? " sends" : ""));
    ZnTest::TTLSServer LServer([](TZnContext* AContext) {
      TZnIOHandler* LIO = AContext->Connection()->IOHandler();
      LIO->WriteLn("got " + LIO->ReadLn());
    });
    // Guards both vectors: the events fill them on the server's connection threads while the
    // test's own thread reads them at the end.
    std::mutex LLock;
    std::vector<std::string> LVerified;
    std::vector<std::string> LStatus;
    if (LRow.AskCertificate) {
      // The server needs the CA to check the client's certificate; its own certificate does not
      // depend on this.
      LServer.FHandler.SSLOptions()->SetRootCertFile(Pki("ca.pem"));
      // The second flag turns a missing certificate into a failed handshake. With sslvrfPeer
      // alone, OpenSSL lets a client without one in, and the last row would be answered.
      LServer.FHandler.SSLOptions()->SetVerifyMode(TZnSSLVerifyModeSet{sslvrfPeer, sslvrfFailIfNoPeerCert});
      LServer.FHandler.OnVerifyPeer = [&](TZnX509* ACertificate, bool AOk) {
        std::lock_guard<std::mutex> LGuard(LLock);
        LVerified.push_back(ACertificate->RSubject()->CertInOneLine());
        // Passing AOk back keeps OpenSSL's verdict. Returning true here would accept a certificate
        // that failed its check.
        return AOk;
      };
    }
    LServer.FHandler.OnStatusInfo = [&](const std::string& AMsg) {
      std::lock_guard<std::mutex> LGuard(LLock);
      LStatus.push_back(AMsg);
    };
    LServer.Start();
    std::vector<std::string> LArgs = {ZnTest::TZnTestPki::Get().Openssl(), "s_client", "-connect",
                                      "127.0.0.1:" + std::to_string(LServer.Port()), LRow.Version, "-CAfile",
                                      Pki("ca.pem"), "-verify_return_error", "-quiet"};
    if (LRow.SendCertificate) LArgs.insert(LArgs.end(), {"-cert", Pki("client.pem"), "-key", Pki("client.key")});
    ZnTest::TZnPeerProcess LClient(LArgs, ZnTest::TZnTestPki::Get().Dir());
    // This may be written before the handshake is over; it waits in the pipe until s_client is
    // ready to send it.
    LClient.Write("ping\n");
    if (LRow.Passes) {
      EXPECT_TRUE(LClient.WaitForOutput("got ping", 10000)) << LClient.Output();
    } else {
      // Under TLS 1.3 a client can finish its side of the handshake before the server refuses the
      // missing certificate. The row therefore looks for the end of the process and the absence of
      // a reply, not for a failed connect.
      EXPECT_GE(LClient.WaitForExit(10000), 0);
      EXPECT_EQ(std::string::npos, LClient.Output().find("got ping")) << LClient.Output();
    }
    LClient.Stop();
    // Status lines may still arrive from a connection thread, so the vectors are read under the
    // lock.
    std::lock_guard<std::mutex> LGuard(LLock);
    if (LRow.SendCertificate) {
      ASSERT_FALSE(LVerified.empty());
      // OpenSSL verifies a chain from the root down and calls back for the certificates on the
      // way, so the client's own comes last.
      EXPECT_EQ("/CN=Zarn Client", LVerified.back());
    }
    // The accepted connection's status went to the server handler's event.
    if (LRow.Passes) {
      ASSERT_FALSE(LStatus.empty());
    }
  }
}

TEST_F(ZnSSLIOHandler, FiftyClientsInParallel) {
  ZnTest::TTLSServer LServer([](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    const std::string LLine = LIO->ReadLn();
    LIO->WriteLn(LLine + " back");
  });
  // Atomic, because many connection threads raise this one event at the same time.
  std::atomic<int> LStatusLines{0};
  LServer.FHandler.OnStatusInfo = [&](const std::string&) { ++LStatusLines; };
  LServer.Start();
  constexpr int CClients = 50;
  std::atomic<int> LDone{0};
  std::mutex LLock;
  std::vector<std::string> LFailures;
  std::vector<std::thread> LThreads;
  for (int I = 0; I < CClients; ++I) {
    LThreads.emplace_back([&, I] {
      try {
        auto LHandler = ZnTest::TrustingHandler();
        TZnTCPClient LClient;
        Connect(LClient, LHandler.get(), LServer.Port());
        for (int J = 0; J < 5; ++J) {
          const std::string LLine = "client " + std::to_string(I) + " line " + std::to_string(J);
          LClient.IOHandler()->WriteLn(LLine);
          // The number of client and line comes back in the reply, so an answer that reached the
          // wrong connection is noticed.
          if (LClient.IOHandler()->ReadLn() != LLine + " back") throw std::runtime_error("wrong reply");
        }
        LClient.Disconnect();
        ++LDone;
      } catch (const std::exception& E) {
        // Failures are collected and reported after the join. An exception that left the thread
        // function would end the whole process.
        std::lock_guard<std::mutex> LGuard(LLock);
        LFailures.push_back(E.what());
      }
    });
  }
  for (std::thread& LThread : LThreads) LThread.join();
  EXPECT_EQ(CClients, LDone.load());
  // GoogleTest evaluates the message when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(LFailures.empty()) << LFailures.front();
  EXPECT_GE(LStatusLines.load(), CClients);
}

TEST_F(ZnSSLIOHandler, MissingCertificateFailsWhenTheServerIsActivated) {
  ZnTest::TTLSServer LServer([](TZnContext*) {});
  // The bad path must come to light in Start, in the thread that activates the server, and not
  // with the first client.
  LServer.FHandler.SSLOptions()->SetCertFile(Pki("missing.pem"));
  try {
    LServer.Start();
    ADD_FAILURE() << "no exception";
  } catch (const EZnOSSLLoadingCertError& E) {
    EXPECT_STREQ("Could not load certificate.", E.what());
  }
  // A failed start leaves the server inactive, not half open.
  EXPECT_FALSE(LServer.FServer.Active());
}

TEST_F(ZnSSLIOHandler, SixteenMiBBothWaysWithSmallReceiveBuffers) {
  constexpr int32_t CSize = 16 * 1024 * 1024;
  TZnBytes LData(CSize);
  // I * 7 repeats after 256 bytes, and I / 4096 shifts the pattern by one for the next 4 KiB. Byte
  // 0 is 0 and byte 4096 is 1 (28672 + 1, of which the low eight bits are 1), so lost, repeated or
  // exchanged blocks show up in the comparison.
  for (int32_t I = 0; I < CSize; ++I) LData[static_cast<size_t>(I)] = static_cast<uint8_t>((I * 7 + I / 4096) & 0xFF);
  ZnTest::TTLSServer LServer([&](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    TZnBytes LReceived;
    LIO->ReadBytes(LReceived, CSize, false);
    // The server writes after it has received everything. If it echoed piece by piece while the
    // client was still sending, both could end up blocked on full socket buffers.
    LIO->Write(LReceived);
    LIO->ReadLn();  // the client's goodbye
  });
  // A TLS record carries up to 16384 bytes, sixteen times this buffer. What is left of a decrypted
  // record has to be fetched without waiting for new bytes on the socket.
  LServer.RecvBufferSize = 1024;
  LServer.ReadTimeout = 20000;
  LServer.Start();
  auto LHandler = ZnTest::TrustingHandler();
  LHandler->SetRecvBufferSize(1024);
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LServer.Port());
  // After Connect, which sets five seconds itself.
  LClient.SetReadTimeout(20000);
  LClient.IOHandler()->Write(LData);
  TZnBytes LBack;
  LClient.IOHandler()->ReadBytes(LBack, CSize, false);
  EXPECT_TRUE(LBack == LData);
  LClient.IOHandler()->WriteLn("bye");
  LClient.Disconnect();
  EXPECT_TRUE(LServer.Errors().empty());
}

// A command client over TLS receives on its listening thread while the program sends: one
// session, two threads, every byte intact.
TEST_F(ZnSSLIOHandler, OneThreadReceivesWhileAnotherSends) {
  constexpr int CLines = 3000;
  ZnTest::TTLSServer LServer([&](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    for (int I = 0; I < CLines; ++I) LIO->WriteLn("echo " + LIO->ReadLn());
    LIO->ReadLn();  // the client's goodbye
  });
  LServer.ReadTimeout = 20000;
  LServer.Start();
  auto LHandler = ZnTest::TrustingHandler();
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LServer.Port());
  LClient.SetReadTimeout(20000);
  std::vector<std::string> LReceived;
  std::thread LReader([&] {
    try {
      // An exception ends the reader quietly and leaves LReceived short; the size check after the
      // join reports it.
      for (int I = 0; I < CLines; ++I) LReceived.push_back(LClient.IOHandler()->ReadLn());
    } catch (const Exception&) {
    }
  });
  // The writer does not wait for replies, so sends and receives overlap on the one session.
  for (int I = 0; I < CLines; ++I) LClient.IOHandler()->WriteLn("line " + std::to_string(I) + std::string(50, 'x'));
  LReader.join();
  // Fatal on purpose: the loop below indexes CLines entries. No lock is needed for the vector, as
  // the reader has been joined.
  ASSERT_EQ(LReceived.size(), static_cast<size_t>(CLines));
  for (int I = 0; I < CLines; ++I) EXPECT_EQ(LReceived[I], "echo line " + std::to_string(I) + std::string(50, 'x'));
  LClient.IOHandler()->WriteLn("bye");
  LClient.Disconnect();
  EXPECT_TRUE(LServer.Errors().empty());
}

// The usual client with a listening thread: the reader sees the peer's close and closes the
// handler while the owner's thread is inside a write. The session the write is using must
// outlive that close.
TEST_F(ZnSSLIOHandler, AReaderClosingOnThePeersCloseLeavesAWriterItsSession) {
  // One line is read and then the connection is closed, while the client is still writing.
  ZnTest::TTLSServer LServer([](TZnContext* AContext) {
    AContext->Connection()->IOHandler()->ReadLn();
    AContext->Connection()->Disconnect();
  });
  LServer.Start();
  // How the reader's close falls into a write differs from run to run; twenty rounds give the
  // overlap more chances to happen.
  for (int LRound = 0; LRound < 20; ++LRound) {
    SCOPED_TRACE(LRound);
    auto LHandler = ZnTest::TrustingHandler();
    TZnTCPClient LClient;
    Connect(LClient, LHandler.get(), LServer.Port());
    std::atomic<bool> LReaderDone{false};
    std::thread LReader([&] {
      try {
        // There is no other way out than an exception, which the peer's close brings.
        for (;;) LClient.IOHandler()->ReadLn();
      } catch (const Exception&) {
      }
      LReaderDone = true;
    });
    bool LWriteFailed = false;
    // Bounds the writing loop: if no write ever failed, the test would report that after ten
    // seconds instead of hanging.
    const auto LDeadline = std::chrono::steady_clock::now() + 10s;
    try {
      while (std::chrono::steady_clock::now() < LDeadline) LClient.IOHandler()->WriteLn("line");
    } catch (const Exception&) {
      LWriteFailed = true;
    }
    LReader.join();
    EXPECT_TRUE(LWriteFailed);
    EXPECT_TRUE(LReaderDone);
    // Whichever thread noticed the close first, the socket must have been released by now.
    EXPECT_FALSE(LHandler->BindingAllocated());
  }
}

// ---------------------------------------------------------------------------------------
// Time-outs and errors

TEST_F(ZnSSLIOHandler, SilentClientOnTheImplicitTLSPortIsDropped) {
  ZnTest::TTLSServer LServer([](TZnContext* AContext) { AContext->Connection()->IOHandler()->ReadLn(); });
  // The read time-out has to cover the handshake as well, since this client connects and then does
  // not send its first TLS message.
  LServer.ReadTimeout = 300;
  LServer.Start();
  ZnTest::TRawClient LSilent(LServer.Port());
  ASSERT_TRUE(LSilent.Connected());
  const auto LStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(LSilent.SeesClose());
  // Ten times the time-out, to leave room for a slow machine and still tell a drop from a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - LStart, 3s);
  // The connection's thread has ended: its context is gone.
  EXPECT_TRUE(ZnTest::WaitUntil([&] { return LServer.FServer.Contexts().Count() == 0; }));
}

/// What a raw TLS peer does after its handshake, and what the client's next ReadLn raises.
struct TMisbehaviour {
  // Peer runs on the loopback peer's thread once TLS stands and gets the raw descriptor besides
  // the session, so that it can break the protocol underneath. Check runs on the test's thread.
  const char* Name;
  std::function<void(int AFd, TZnSSLSocket& ASocket)> Peer;
  std::function<void(TZnIOHandler* AIO)> Check;
};

TEST_F(ZnSSLIOHandler, TimeoutsAndErrorsAsTLSErrors) {
  const auto LContext = ZnTest::ServerContext();
  const TMisbehaviour LRows[] = {
      {"three bytes of a record",
       [](int AFd, TZnSSLSocket&) {
         // A TLS record header has five bytes. Three of them make the socket readable without
         // giving any data, so the time-out must hold even though something has arrived.
         ZnTest::WriteAll(AFd, std::string("\x17\x03\x03", 3));
         // Longer than the client's two waits of 300 ms together. A peer that left sooner would
         // turn the time-outs into a closed connection.
         std::this_thread::sleep_for(1500ms);
       },
       [](TZnIOHandler* AIO) {
         // ReadLn reports its time-out by ReadLnTimedOut; a byte read raises it.
         AIO->SetReadTimeout(300);
         auto LStart = std::chrono::steady_clock::now();
         EXPECT_EQ("", AIO->ReadLn());
         EXPECT_TRUE(AIO->ReadLnTimedOut());
         EXPECT_LT(std::chrono::steady_clock::now() - LStart, 1000ms);
         LStart = std::chrono::steady_clock::now();
         TZnBytes LBytes;
         EXPECT_THROW(AIO->ReadBytes(LBytes, 1), EZnReadTimeout);
         EXPECT_LT(std::chrono::steady_clock::now() - LStart, 1000ms);
       }},
      {"close_notify",
       [](int, TZnSSLSocket& ASocket) { ZnTest::TLSWrite(ASocket, "last line\n"); },  // then the socket sends close_notify
       [](TZnIOHandler* AIO) {
         // Data sent before the close is delivered first; the orderly end is raised by the read
         // after it.
         EXPECT_EQ("last line", AIO->ReadLn());
         EXPECT_THROW(AIO->ReadLn(), EZnConnClosedGracefully);
       }},
      {"reset",
       [](int AFd, TZnSSLSocket& ASocket) {
         std::string LLine;
         // Without this wait the reset could overtake the client's write, and the error would come
         // from WriteLn, outside the try block.
         ZnTest::TLSReadLine(ASocket, LLine);  // the client's line has come
         ZnTest::ResetOnClose(AFd);
         shutdown(AFd, SHUT_RD);
       },
       [](TZnIOHandler* AIO) {
         AIO->WriteLn("here");
         try {
           AIO->ReadLn();
           ADD_FAILURE() << "no exception";
         } catch (const EZnSocketError& E) {
           // 10054 is the Winsock number for a reset connection. The handler reports that number
           // and not the system's own errno.
           EXPECT_EQ(10054, E.LastError()) << E.what();
         }
       }},
      {"TCP close without close_notify in mid-line",
       [](int AFd, TZnSSLSocket& ASocket) {
         ZnTest::TLSWrite(ASocket, "partial li");
         shutdown(AFd, SHUT_WR);  // the close_notify that follows goes nowhere
       },
       [](TZnIOHandler* AIO) {
         try {
           AIO->ReadLn();
           ADD_FAILURE() << "no exception";
         } catch (const EZnOSSLUnexpectedEOF& E) {
           // Data cut off without close_notify must not pass for a complete answer, so the partial
           // line is not returned.
           EXPECT_NE(std::string::npos, std::string(E.what()).find("without TLS close notify")) << E.what();
         }
       }},
      {"garbage after the handshake",
       [](int AFd, TZnSSLSocket&) { ZnTest::WriteAll(AFd, "this is no TLS record at all\r\n"); },
       [](TZnIOHandler* AIO) {
         try {
           AIO->ReadLn();
           ADD_FAILURE() << "no exception";
         } catch (const EZnOSSLUnexpectedEOF& E) {
           // Garbage has to be told apart from a lost connection, so this class is caught first
           // and counts as a failure.
           ADD_FAILURE() << E.what();
         } catch (const EZnOpenSSLError& E) {
           EXPECT_NE(std::string::npos, std::string(E.what()).find("SSL routines")) << E.what();
         }
         // After a protocol error the session cannot go on, and the handler gives up the
         // connection.
         EXPECT_FALSE(AIO->Connected());
       }},
  };
  for (const TMisbehaviour& LRow : LRows) {
    SCOPED_TRACE(LRow.Name);
    ZnTest::TLoopbackPeer LPeer([&](int AFd) {
      TZnSSLSocket LSocket(nullptr);
      // Returning closes the peer's end; the failed handshake then shows on the client's side, in
      // Connect.
      if (!ZnTest::TLSAccept(LSocket, AFd, LContext.get())) return;
      LRow.Peer(AFd, LSocket);
    });
    auto LHandler = ZnTest::TrustingHandler();
    TZnTCPClient LClient;
    ASSERT_NO_THROW(Connect(LClient, LHandler.get(), LPeer.Port()));
    LRow.Check(LClient.IOHandler());
  }
}

TEST_F(ZnSSLIOHandler, WritesToAResetPeerRaiseAndNeverKillTheProcess) {
  const auto LContext = ZnTest::ServerContext();
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    TZnSSLSocket LSocket(nullptr);
    if (!ZnTest::TLSAccept(LSocket, AFd, LContext.get())) return;
    ZnTest::ResetOnClose(AFd);
  });
  auto LHandler = ZnTest::TrustingHandler();
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LPeer.Port());
  // Waits until the peer is done with the connection, so that the writes below meet the reset.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LPeer.Served() == 1; }));
  // A hundred of these make 25 MiB, far more than socket buffers take in, so the loop cannot end
  // before the error is seen. On POSIX systems such a write raises SIGPIPE by default, which would
  // kill the test program.
  const TZnBytes LBlock(256 * 1024, 'x');
  try {
    for (int I = 0; I < 100; ++I) LClient.IOHandler()->Write(LBlock);
    ADD_FAILURE() << "no exception";
  } catch (const EZnSocketError& E) {
    // Which of the codes comes depends on how far the write had got when the reset was noticed.
    EXPECT_TRUE(E.LastError() == 10054 || E.LastError() == 10053 || E.LastError() == 10058) << E.what();
  }
  EXPECT_TRUE(LHandler->ClosedGracefully());
  EXPECT_FALSE(LHandler->BindingAllocated());
}

// ---------------------------------------------------------------------------------------
// PassThrough and STARTTLS hygiene

TEST_F(ZnSSLIOHandler, PlainBytesReceivedBeforeTheHandshakeAreDiscarded) {
  const auto LContext = ZnTest::ServerContext();
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    std::string LLine;
    ZnTest::ReadLine(AFd, LLine);  // STARTTLS
    // The go-ahead and a forged reply in one segment, before the handshake.
    ZnTest::WriteAll(AFd, "220 Go ahead\r\n250 injected\r\n");
    TZnSSLSocket LSocket(nullptr);
    if (!ZnTest::TLSAccept(LSocket, AFd, LContext.get())) return;
    ZnTest::TLSWrite(LSocket, "250 through TLS\r\n");
    // Keeps the session open until the client has sent its last line.
    ZnTest::TLSReadLine(LSocket, LLine);
  });
  auto LHandler = ZnTest::TrustingHandler();
  // Set before Connect, which then opens a plain connection and makes no handshake.
  LHandler->SetPassThrough(true);
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LPeer.Port());
  EXPECT_TRUE(LHandler->PassThrough());
  EXPECT_EQ(nullptr, LHandler->SSLSocket());
  LClient.IOHandler()->WriteLn("STARTTLS");
  EXPECT_EQ("220 Go ahead", LClient.IOHandler()->ReadLn());
  // Gives the forged line up to a second to arrive. It may be in the input buffer already or still
  // in the socket, and the test goes on in both cases.
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LClient.IOHandler()->InputBuffer()->Size() > 0; }, 1000) ||
              LClient.IOHandler()->InputBuffer()->Size() == 0);
  LHandler->SetPassThrough(false);
  // If the switch had kept the plain input buffer, this would return "250 injected" as though it
  // had come through TLS.
  EXPECT_EQ("250 through TLS", LClient.IOHandler()->ReadLn());
  LClient.IOHandler()->WriteLn("QUIT");
  LClient.Disconnect();
}

TEST_F(ZnSSLIOHandler, PlainBytesRightAfterThePeersCloseNotifyFollowEndTLS) {
  // The peer's last TLS reply, its close_notify and its first plain line arrive together,
  // before this side reads: the plain line is read as plain once TLS has ended.
  const auto LContext = ZnTest::ServerContext();
  std::atomic<bool> LAllSent{false};
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    TZnSSLSocket LSocket(nullptr);
    if (!ZnTest::TLSAccept(LSocket, AFd, LContext.get())) return;
    std::string LLine;
    ZnTest::TLSReadLine(LSocket, LLine);  // CCC
    ZnTest::TLSWrite(LSocket, "200 TLS ends\r\n");
    // Ends the peer's sending side of TLS while the socket stays open, so the next bytes on it are
    // plain.
    LSocket.SendCloseNotify();
    ZnTest::WriteAll(AFd, "230 plain\r\n");
    LAllSent = true;
    // This side's close_notify, then QUIT. The alert is binary and may hold an LF byte, so
    // the lines are read until QUIT's: a close before it would reset the connection.
    while (ZnTest::ReadLine(AFd, LLine) && LLine.find("QUIT") == std::string::npos) {
    }
  });
  auto LHandler = ZnTest::TrustingHandler();
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LPeer.Port());
  LClient.IOHandler()->WriteLn("CCC");
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LAllSent.load(); }, 5000));
  std::this_thread::sleep_for(50ms);  // the plain line's segment is in
  EXPECT_EQ("200 TLS ends", LClient.IOHandler()->ReadLn());
  // Ends TLS on this side too but keeps the TCP connection. Bytes already taken from the socket
  // behind the peer's close_notify must be handed on, or the "230 plain" below would be lost.
  LHandler->EndTLS();
  EXPECT_TRUE(LHandler->PassThrough());
  EXPECT_EQ("230 plain", LClient.IOHandler()->ReadLn());
  LClient.IOHandler()->WriteLn("QUIT");
  LClient.Disconnect();
}

TEST_F(ZnSSLIOHandler, SwitchingWithoutAContextRaises) {
  // A handler that never ran Init (no context) refuses to switch an open connection.
  ZnTest::TLoopbackPeer LPeer([](int AFd) {
    std::string LLine;
    ZnTest::ReadLine(AFd, LLine);
  });
  TZnServerIOHandlerSSLOpenSSL LServerHandler;
  auto LHandler = LServerHandler.MakeClientIOHandler();
  TZnTCPClient LClient;
  LClient.SetIOHandler(LHandler.get());
  // OnBeforeConnect sees the plain connection before StartSSL makes the context.
  auto* LOpenSSL = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LHandler.get());
  bool LRaised = false;
  LOpenSSL->OnBeforeConnect = [&](TZnSSLIOHandlerSocketOpenSSL* ASender) {
    EXPECT_EQ(LOpenSSL, ASender);
    try {
      // The exception is caught inside the event, so Connect carries on. The connection then still
      // passes plain text, as the check after Connect shows.
      ASender->SetPassThrough(false);
    } catch (const EZnOSSLCouldNotLoadSSLLibrary& E) {
      LRaised = true;
      EXPECT_STREQ("Could not load SSL library.", E.what());
    }
  };
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  LClient.Connect();
  EXPECT_TRUE(LRaised);
  EXPECT_TRUE(LOpenSSL->PassThrough());
  EXPECT_NE(nullptr, LOpenSSL->SSLContext());  // StartSSL made it after the event
  LClient.IOHandler()->WriteLn("bye");
  LClient.Disconnect();
}

// ---------------------------------------------------------------------------------------
// Intercepts under TLS

/// Doubles every byte it sends and keeps every other byte it receives.
class TDoublingIntercept : public TZnConnectionIntercept {
public:
  void Send(TZnBytes& ABuffer) override {
    TZnBytes LOut;
    // The result goes into a new buffer, because ABuffer cannot grow while the loop runs over it.
    for (uint8_t B : ABuffer) LOut.insert(LOut.end(), {B, B});
    ABuffer = LOut;
    TZnConnectionIntercept::Send(ABuffer);
  }
  void Receive(TZnBytes& ABuffer) override {
    // The base class comes first here and last in Send, so that receiving undoes the steps of
    // sending in reverse order.
    TZnConnectionIntercept::Receive(ABuffer);
    TZnBytes LIn;
    for (uint8_t B : ABuffer) {
      if (FOdd) LIn.push_back(B);
      FOdd = !FOdd;
    }
    ABuffer = LIn;
  }

private:
  // Kept between calls, because a block may end in the middle of a pair. With "aab" and then "b",
  // the first call keeps one 'a' and drops the first 'b'; the second call keeps the other 'b',
  // which gives "ab". Starting afresh would lose it.
  bool FOdd = false;
};

TEST_F(ZnSSLIOHandler, AnInterceptThatChangesLengthsSendsEveryByteOnce) {
  const auto LContext = ZnTest::ServerContext();
  std::atomic<size_t> LReceived{0};
  const std::string LText = std::string(12000, 'a') + "\r\n";
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    TZnSSLSocket LSocket(nullptr);
    if (!ZnTest::TLSAccept(LSocket, AFd, LContext.get())) return;
    // Echo exactly what arrives until the doubled line is complete.
    std::string LAll;
    // The text has 12002 bytes with its line end, so 24004 are awaited.
    while (LAll.size() < 2 * LText.size()) {
      TZnBytes LBuffer(4096);
      const TZnSSLIOResult LRead = LSocket.Recv(LBuffer, ZnTest::PeerWaitMs);
      if (LRead.Status != sslioOk) break;
      LAll.append(reinterpret_cast<const char*>(LBuffer.data()), static_cast<size_t>(LRead.Count));
    }
    // Stored before the echo goes out, so the value is there once the client has read its line.
    LReceived = LAll.size();
    ZnTest::TLSWrite(LSocket, LAll);
    ZnTest::TLSReadLine(LSocket, LAll);
  });
  auto LHandler = ZnTest::TrustingHandler();
  LHandler->SetSendBufferSize(1000);  // many sends of one block
  TDoublingIntercept LIntercept;
  LHandler->SetIntercept(&LIntercept);
  TZnTCPClient LClient;
  Connect(LClient, LHandler.get(), LPeer.Port());
  LClient.IOHandler()->Write(LText);
  EXPECT_EQ(LText.substr(0, LText.size() - 2), LClient.IOHandler()->ReadLn());
  // A sender that measured its progress in doubled bytes against the original text would skip some
  // or send some twice; the total shows either.
  EXPECT_EQ(2 * LText.size(), LReceived.load());
  LClient.IOHandler()->WriteLn("x");
  LClient.Disconnect();
  // LIntercept is declared after the handler and destroyed before it, so the handler must let go
  // of it first.
  LHandler->SetIntercept(nullptr);
}

// ---------------------------------------------------------------------------------------
// Session reuse against openssl s_server

TEST_F(ZnSSLIOHandler, CloneResumesItsSourcesSession) {
  for (const char* LVersion : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(LVersion);
    int LPort = 0;
    const auto LServer = ZnTest::StartSServer({LVersion}, LPort);
    ASSERT_TRUE(LServer);
    auto LFirst = ZnTest::TrustingHandler();
    TZnTCPClient LClient;
    Connect(LClient, LFirst.get(), LPort);
    LClient.IOHandler()->WriteLn("one");
    EXPECT_EQ("eno", LClient.IOHandler()->ReadLn());  // TLS 1.3 tickets come with this read
    EXPECT_FALSE(LFirst->SessionReused());
    // Cloned after the first read, when the TLS 1.3 tickets have come in. Taken straight after the
    // handshake, the clone might have no session to offer.
    std::unique_ptr<TZnSSLIOHandlerSocketBase> LClone = LFirst->Clone();
    LClient.Disconnect();  // s_server serves one connection at a time
    TZnTCPClient LSecond;
    Connect(LSecond, LClone.get(), LPort);
    auto* LResumed = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LClone.get());
    EXPECT_TRUE(LResumed->SessionReused());
    LSecond.IOHandler()->WriteLn("two");
    EXPECT_EQ("owt", LSecond.IOHandler()->ReadLn());
    LSecond.Disconnect();
    // A fresh handler has nothing to offer.
    auto LFresh = ZnTest::TrustingHandler();
    TZnTCPClient LThird;
    Connect(LThird, LFresh.get(), LPort);
    EXPECT_FALSE(LFresh->SessionReused());
    LThird.Disconnect();
  }
}

TEST_F(ZnSSLIOHandler, AClientKeepsItsContextWhileItsSettingsHold) {
  ZnTest::TTLSServer LServer([](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    LIO->WriteLn(LIO->ReadLn());
  });
  LServer.Start();
  auto LHandler = ZnTest::TrustingHandler();
  TZnTCPClient LClient;
  auto RoundTrip = [&] {
    Connect(LClient, LHandler.get(), LServer.Port());
    // Fetched while connected, because the handler shows no context once the connection is closed.
    TZnSSLContext* LContext = LHandler->SSLContext();
    LClient.IOHandler()->WriteLn("x");
    EXPECT_EQ("x", LClient.IOHandler()->ReadLn());
    LClient.Disconnect();
    EXPECT_EQ(nullptr, LHandler->SSLContext());  // no context between connections
    return LContext;
  };
  TZnSSLContext* LFirst = RoundTrip();
  // The same address shows that the handler keeps the context aside between connections, although
  // SSLContext() returned null.
  EXPECT_EQ(LFirst, RoundTrip());
  // Changed settings (or a newly assigned verification event) make a new context.
  LHandler->SSLOptions()->SetCipherList("ECDHE-ECDSA-AES256-GCM-SHA384");
  TZnSSLContext* LSecond = RoundTrip();
  // The new context is recognised by its contents: a new object may lie at the address of a freed
  // one, so different pointers could not be relied on.
  EXPECT_EQ("ECDHE-ECDSA-AES256-GCM-SHA384", LSecond->CipherList());
  int LAsked = 0;
  LHandler->OnVerifyPeer = [&](TZnX509*, bool AOk) {
    ++LAsked;
    return AOk;
  };
  TZnSSLContext* LThird = RoundTrip();
  // Assigning the event is enough to turn verification on in the new context.
  EXPECT_TRUE(LThird->VerifyOn());
  EXPECT_GT(LAsked, 0);
}

// ---------------------------------------------------------------------------------------
// Registry and construction

TEST_F(ZnSSLIOHandler, RegistryHoldsOpenSSL) {
  ASSERT_NE(nullptr, GSSLRegistry);
  TZnSSLRegEntry* LEntry = nullptr;
  for (int I = 0; I < GSSLRegistry->Count(); ++I)
    if (GSSLRegistry->Items(I)->ProductName == "OpenSSL") LEntry = GSSLRegistry->Items(I);
  ASSERT_NE(nullptr, LEntry);
  EXPECT_FALSE(LEntry->VendorName.empty());
  const auto LClient = LEntry->ClientClass.Create(nullptr);
  // The registry hands out base class pointers; the cast shows which class was really made.
  EXPECT_NE(nullptr, dynamic_cast<TZnSSLIOHandlerSocketOpenSSL*>(LClient.get()));
  const auto LServer = LEntry->ServerClass.Create(nullptr);
  EXPECT_NE(nullptr, dynamic_cast<TZnServerIOHandlerSSLOpenSSL*>(LServer.get()));
}

TEST_F(ZnSSLIOHandler, ServerHandlerMakesHandlersForEachRole) {
  TZnServerIOHandlerSSLOpenSSL LServer;
  LServer.SSLOptions()->SetCertFile(Pki("server.pem"));
  LServer.SSLOptions()->SetKeyFile(Pki("server.key"));
  // Assigned so that the loop below can see whether the event is passed on to the handlers.
  LServer.OnGetPassword = [](std::string& V) { V = "pw"; };
  // Makes the server's context, which has to exist before MakeFTPSvrPort can share it.
  LServer.Init();
  ASSERT_NE(nullptr, LServer.SSLContext());
  struct TRow {
    const char* Name;
    std::unique_ptr<TZnSSLIOHandlerSocketBase> Handler;
    bool IsPeer;
    TZnSSLMode Mode;
    bool SharesContext;
  };
  TRow LRows[] = {
      {"client", LServer.MakeClientIOHandler(), false, sslmUnassigned, false},
      {"port", LServer.MakeFTPSvrPort(), true, sslmBoth, true},
      {"pasv", LServer.MakeFTPSvrPasv(), true, sslmBoth, false},
  };
  for (TRow& LRow : LRows) {
    SCOPED_TRACE(LRow.Name);
    auto* LHandler = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LRow.Handler.get());
    EXPECT_TRUE(LHandler->PassThrough());
    EXPECT_EQ(LRow.IsPeer, LHandler->IsPeer());
    EXPECT_EQ(LRow.Mode, LHandler->SSLOptions()->Mode());
    // Own options let a handler be changed without touching the server's settings.
    EXPECT_NE(LServer.SSLOptions(), LHandler->SSLOptions());  // a copy
    EXPECT_EQ(Pki("server.pem"), LHandler->SSLOptions()->CertFile());
    // Of the three, the "port" handler is the one that uses the server's context itself.
    EXPECT_EQ(LRow.SharesContext, LHandler->SSLContext() == LServer.SSLContext());
    EXPECT_TRUE(static_cast<bool>(LHandler->OnGetPassword));
  }
  // Clone copies options and events, not OnBeforeConnect.
  TZnSSLIOHandlerSocketOpenSSL LSource;
  LSource.SSLOptions()->SetCipherList("HIGH");
  LSource.OnStatusInfo = [](const std::string&) {};
  LSource.OnBeforeConnect = [](TZnSSLIOHandlerSocketOpenSSL*) {};
  const auto LClone = LSource.Clone();
  auto* LCopy = static_cast<TZnSSLIOHandlerSocketOpenSSL*>(LClone.get());
  EXPECT_EQ("HIGH", LCopy->SSLOptions()->CipherList());
  EXPECT_TRUE(static_cast<bool>(LCopy->OnStatusInfo));
  EXPECT_FALSE(static_cast<bool>(LCopy->OnBeforeConnect));
  // A clone of a handler with default settings starts TLS inside Connect, while the three handlers
  // made above begin in plain text and have to be switched.
  EXPECT_FALSE(LCopy->PassThrough());
}

}  // namespace
}  // namespace Zarn
