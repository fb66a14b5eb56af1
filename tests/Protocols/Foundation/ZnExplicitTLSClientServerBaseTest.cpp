// The explicit-TLS bases: a small SMTP-like server (greeting, EHLO, STARTTLS, NOOP) on the
// server base, switched by `openssl s_client -starttls smtp` and by a client on the client
// base; the failure policy as one table; plain bytes injected around the switch; the port
// swap and the settings' guards.
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnServerIOHandlerStack.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::Pki;

/// The SMTP subset: EHLO lists STARTTLS while the connection is plain and TLS is on.
class TStartTLSServer : public TZnExplicitTLSServer {
public:
  // The handler is assigned here because a test's SetUseTLS needs one that does TLS in place. The
  // two ports are the pair that a change of UseTLS exchanges; the tests connect to the port of the
  // loopback binding instead.
  TStartTLSServer() {
    FPlainPort = 25;
    FImplicitTLSPort = 465;
    FHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
    FHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
    ZnTest::AddLoopbackBinding(*this);
    SetIOHandler(&FHandler);
    Greeting().SetReply(220, "localhost ESMTP test");
  }
  // Stops the server while the handler, the counter and this class still exist; the base
  // destructor runs only after FHandler and FNoops are gone, when commands could still be using
  // them.
  ~TStartTLSServer() override { SetActive(false); }
  int Port() const { return ZnTest::PortOf(*this); }
  // Gives nullptr for a handler that does no TLS, which the EHLO handler tests for.
  static TZnSSLIOHandlerSocketBase* TLSOf(TZnCommand* ACommand) {
    return dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACommand->Context()->Connection()->IOHandler());
  }

  TZnServerIOHandlerSSLOpenSSL FHandler;
  // Counted by the commands while the test reads it from its own thread, so it is atomic.
  std::atomic<int> FNoops{0};

protected:
  void InitializeCommandHandlers() override {
    TZnCommandHandler* LEhlo = CommandHandlers().Add();
    LEhlo->SetCommand("EHLO");
    LEhlo->OnCommand = [this](TZnCommand* C) {
      C->Reply().SetReply(250, "localhost");
      TZnSSLIOHandlerSocketBase* LTLS = TLSOf(C);
      // PassThrough is true until the handshake, so the offer vanishes from an EHLO sent over TLS.
      if (FUseTLS != utNoTLSSupport && LTLS && LTLS->PassThrough()) C->Reply().Text().Add("STARTTLS");
    };
    TZnCommandHandler* LStart = CommandHandlers().Add();
    LStart->SetCommand("STARTTLS");
    LStart->OnCommand = [](TZnCommand* C) {
      C->Reply().SetReply(220, "Go ahead");
      // The reply has to leave in plain text before the switch. Left to go out after the handler
      // returns, it would come after the handshake began, while the client waits for it before
      // starting one.
      C->SendReply();
      TLSOf(C)->SetPassThrough(false);
    };
    TZnCommandHandler* LNoop = CommandHandlers().Add();
    LNoop->SetCommand("NOOP");
    LNoop->OnCommand = [this](TZnCommand* C) {
      ++FNoops;
      // The text names the channel that carried the command, so a test can tell from the reply
      // alone whether TLS was on.
      C->Reply().SetReply(250, TLSOf(C)->PassThrough() ? "ok plain" : "ok tls");
    };
    TZnCommandHandler* LQuit = CommandHandlers().Add();
    LQuit->SetCommand("QUIT");
    LQuit->SetDisconnect(true);
    LQuit->NormalReply().SetReply(221, "bye");
  }
};

/// A client on the explicit-TLS base that speaks the same subset.
class TStartTLSClient : public TZnExplicitTLSClient {
public:
  // Unlike the server's 25 and 465, so the tests of the port exchange show that each class goes by
  // its own pair.
  TStartTLSClient() {
    FPlainPort = 21;
    FImplicitTLSPort = 990;
  }
  /// Greeting, EHLO, then TLS as UseTLS says (through the failure policy).
  void Open(int APort) {
    // Needs the handler and UseTLS set beforehand. With implicit TLS the handshake is already part
    // of Connect, so the greeting comes encrypted.
    SetHost("127.0.0.1");
    SetPort(APort);
    SetReadTimeout(5000);
    Connect();
    GetResponse(220);
    Ehlo();
    // No TLS and implicit TLS both end here: one stays plain, the other is encrypted already.
    if (FUseTLS != utUseRequireTLS && FUseTLS != utUseExplicitTLS) return;
    if (!GetSupportsTLS()) {
      // Either raises or comes back, and coming back means the session goes on in plain text.
      ProcessTLSNotAvail();
      return;
    }
    // Without an expected code SendCmd hands back the reply's number, so a refusal such as 454
    // reaches the failure policy instead of raising at once.
    if (SendCmd("STARTTLS") != 220) {
      ProcessTLSNegCmdFailed();
      return;
    }
    TLSHandshake();
  }
  // Replaces the capability list with the lines of the newest reply. It has to be sent again after
  // the switch, as the list from before was read in plain text.
  void Ehlo() {
    SendCmd("EHLO client", 250);
    CapabilityList()->Assign(&LastCmdResult().Text());
  }
  bool GetSupportsTLS() override { return CapabilityList()->IndexOf("STARTTLS") >= 0; }
  using TZnExplicitTLSClient::Loaded;
};

class ZnExplicitTLS : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running when TLSSkipReason gives a reason.
  void SetUp() override {
    const std::string LWhy = ZnTest::TLSSkipReason();
    if (!LWhy.empty()) GTEST_SKIP() << LWhy;
  }
};

TEST_F(ZnExplicitTLS, OpensslSClientSwitchesWithStartTLS) {
  TStartTLSServer LServer;
  LServer.SetUseTLS(utUseExplicitTLS);
  LServer.SetActive(true);
  // s_client reads the greeting and does EHLO and STARTTLS itself. -verify_return_error ends the
  // run on a bad certificate. -quiet also turns off its interactive commands, where a line
  // starting with Q would end it, so QUIT reaches the server.
  ZnTest::TZnPeerProcess LClient({ZnTest::TZnTestPki::Get().Openssl(), "s_client", "-connect",
                                  "127.0.0.1:" + std::to_string(LServer.Port()), "-starttls", "smtp", "-CAfile",
                                  Pki("ca.pem"), "-verify_return_error", "-quiet"},
                                 ZnTest::TZnTestPki::Get().Dir());
  LClient.Write("NOOP\r\n");
  EXPECT_TRUE(LClient.WaitForOutput("250 ok tls", 10000)) << LClient.Output();
  LClient.Write("QUIT\r\n");
  EXPECT_TRUE(LClient.WaitForOutput("221 bye", 10000)) << LClient.Output();
}

TEST_F(ZnExplicitTLS, OurClientSwitchesWithStartTLS) {
  TStartTLSServer LServer;
  LServer.SetUseTLS(utUseRequireTLS);
  LServer.SetActive(true);
  for (TZnUseTLS LUse : {utUseExplicitTLS, utUseRequireTLS}) {
    SCOPED_TRACE(LUse);
    auto LHandler = ZnTest::TrustingHandler();
    TStartTLSClient LClient;
    // The handler has to come first: without one that does TLS, SetUseTLS raises.
    LClient.SetIOHandler(LHandler.get());
    LClient.SetUseTLS(LUse);
    LClient.Open(LServer.Port());
    EXPECT_FALSE(LHandler->PassThrough());
    LClient.Ehlo();
    EXPECT_FALSE(LClient.GetSupportsTLS());  // offered only in plain text
    EXPECT_EQ(250, LClient.SendCmd("NOOP"));
    EXPECT_EQ("ok tls", LClient.LastCmdResult().Text().Get(0));
    LClient.SendCmd("QUIT", 221);
    LClient.Disconnect();
  }
  // Without UseTLS the same client stays plain.
  auto LHandler = ZnTest::TrustingHandler();
  TStartTLSClient LPlain;
  LPlain.SetIOHandler(LHandler.get());
  // The server is set to require TLS, yet its NOOP does not look at UseTLS, so a plain client gets
  // its answer.
  LPlain.Open(LServer.Port());
  EXPECT_TRUE(LHandler->PassThrough());
  EXPECT_EQ(250, LPlain.SendCmd("NOOP"));
  EXPECT_EQ("ok plain", LPlain.LastCmdResult().Text().Get(0));
  LPlain.Disconnect();
}

TEST_F(ZnExplicitTLS, ImplicitTLSServerHandshakesAsEachConnectionStarts) {
  TStartTLSServer LServer;
  // 25 is the server's plain port, so choosing implicit TLS moves it to 465.
  LServer.SetDefaultPort(25);
  LServer.SetUseTLS(utUseImplicitTLS);
  EXPECT_EQ(465, LServer.DefaultPort());
  LServer.SetActive(true);
  auto LHandler = ZnTest::TrustingHandler();
  TStartTLSClient LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseImplicitTLS);
  LClient.Open(LServer.Port());
  EXPECT_FALSE(LHandler->PassThrough());
  EXPECT_EQ(250, LClient.SendCmd("NOOP"));
  EXPECT_EQ("ok tls", LClient.LastCmdResult().Text().Get(0));
  LClient.Disconnect();
}

// ---------------------------------------------------------------------------------------
// The failure policy

enum TSituation { sNotOffered, sRefused, sHandshakeFails };
// aUnassigned leaves the three events empty, so the policy's own default decides.
enum TAnswer { aUnassigned, aContinue, aStop };

TEST_F(ZnExplicitTLS, FailurePolicyTable) {
  // A scripted server for each situation.
  std::atomic<int> LSituation{sNotOffered};
  // Runs outside the test's thread, hence the atomic situation, which the loop stores before the
  // client connects.
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    std::string LLine;
    ZnTest::WriteAll(AFd, "220 hi\r\n");
    if (!ZnTest::ReadLine(AFd, LLine)) return;  // EHLO
    // The hyphen after 250 marks a reply that continues on the next line.
    ZnTest::WriteAll(AFd, LSituation == sNotOffered ? "250 localhost\r\n" : "250-localhost\r\n250 STARTTLS\r\n");
    if (LSituation == sNotOffered) {
      // Waits until the client sends more or closes; returning at once would drop the connection
      // under a client that goes on without TLS.
      ZnTest::ReadLine(AFd, LLine);
      return;
    }
    if (!ZnTest::ReadLine(AFd, LLine)) return;  // STARTTLS
    if (LSituation == sRefused) {
      ZnTest::WriteAll(AFd, "454 TLS not available due to temporary reason\r\n");
      ZnTest::ReadLine(AFd, LLine);
      return;
    }
    ZnTest::WriteAll(AFd, "220 Go ahead\r\n");
    // The plain line must arrive as the answer to the client's first TLS bytes, so that the
    // handshake fails and not the command before it.
    ZnTest::ReadBytes(AFd, LLine, 5);  // the client hello's start
    ZnTest::WriteAll(AFd, "500 this is not TLS\r\n");
  });
  struct TRow {
    TZnUseTLS Use;
    TSituation Situation;
    TAnswer Answer;
    const char* Raises;  // nullptr: goes on without TLS
  };
  const char* CNotAvail = "SSL is not available on this server.";
  const char* CCmdFailed = "Start SSL negotiation command failed.";
  // A failed handshake says so, followed by the TLS layer's reason (the peer spoke no TLS).
  const char* CHandshake = "The TLS handshake failed: ";
  // utUseRequireTLS raises in every row and ignores the events. utUseExplicitTLS follows the
  // event's answer; with no event, a server without the offer is used in plain text, but a refused
  // command or a failed handshake raises.
  const TRow LRows[] = {
      {utUseRequireTLS, sNotOffered, aUnassigned, CNotAvail}, {utUseRequireTLS, sNotOffered, aContinue, CNotAvail},
      {utUseRequireTLS, sNotOffered, aStop, CNotAvail},       {utUseRequireTLS, sRefused, aUnassigned, CCmdFailed},
      {utUseRequireTLS, sRefused, aContinue, CCmdFailed},     {utUseRequireTLS, sRefused, aStop, CCmdFailed},
      {utUseRequireTLS, sHandshakeFails, aUnassigned, CHandshake},
      {utUseRequireTLS, sHandshakeFails, aContinue, CHandshake},
      {utUseRequireTLS, sHandshakeFails, aStop, CHandshake},   {utUseExplicitTLS, sNotOffered, aUnassigned, nullptr},
      {utUseExplicitTLS, sNotOffered, aContinue, nullptr},    {utUseExplicitTLS, sNotOffered, aStop, CNotAvail},
      {utUseExplicitTLS, sRefused, aUnassigned, CCmdFailed},  {utUseExplicitTLS, sRefused, aContinue, nullptr},
      {utUseExplicitTLS, sRefused, aStop, CCmdFailed},        {utUseExplicitTLS, sHandshakeFails, aUnassigned, CHandshake},
      {utUseExplicitTLS, sHandshakeFails, aContinue, nullptr}, {utUseExplicitTLS, sHandshakeFails, aStop, CHandshake},
  };
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(std::to_string(LRow.Use) + " situation " + std::to_string(LRow.Situation) + " answer " +
                 std::to_string(LRow.Answer));
    LSituation = LRow.Situation;
    auto LHandler = ZnTest::TrustingHandler();
    TStartTLSClient LClient;
    LClient.SetIOHandler(LHandler.get());
    LClient.SetUseTLS(LRow.Use);
    int LAsked = 0;
    TObject* LSender = nullptr;
    if (LRow.Answer != aUnassigned) {
      // One handler serves all three events, so a count of 1 shows that just one of them fired.
      auto LEvent = [&](TObject* ASender, bool& VContinue) {
        ++LAsked;
        LSender = ASender;
        VContinue = LRow.Answer == aContinue;
      };
      LClient.OnTLSNotAvailable = LEvent;
      LClient.OnTLSNegCmdFailed = LEvent;
      LClient.OnTLSHandShakeFailed = LEvent;
    }
    try {
      LClient.Open(LPeer.Port());
      EXPECT_EQ(nullptr, LRow.Raises) << "no exception";
    } catch (const EZnTLSClientException& E) {
      ASSERT_NE(nullptr, LRow.Raises) << E.what();
      if (LRow.Situation == sHandshakeFails) {
        const std::string LText = E.what();
        EXPECT_EQ(0u, LText.rfind(LRow.Raises, 0)) << LText;
        EXPECT_GT(LText.size(), std::strlen(LRow.Raises)) << "no reason given";
      } else {
        EXPECT_STREQ(LRow.Raises, E.what());
      }
      // The connection is already closed by the time the exception reaches the caller.
      EXPECT_FALSE(LClient.Connected());
      const bool LRightClass = LRow.Situation == sNotOffered ? dynamic_cast<const EZnTLSClientTLSNotAvailable*>(&E) != nullptr
                               : LRow.Situation == sRefused  ? dynamic_cast<const EZnTLSClientTLSNegCmdFailed*>(&E) != nullptr
                                             : dynamic_cast<const EZnTLSClientTLSHandShakeFailed*>(&E) != nullptr;
      EXPECT_TRUE(LRightClass);
    }
    // Requiring TLS never asks: it stops.
    EXPECT_EQ(LRow.Use == utUseExplicitTLS && LRow.Answer != aUnassigned ? 1 : 0, LAsked);
    if (LAsked) {
      EXPECT_EQ(&LClient, LSender);
    }
    // After a failed handshake the handler has to be back in plain text, or a client that goes on
    // could not talk to the server.
    EXPECT_TRUE(LHandler->PassThrough());  // never a TLS session here
    LClient.Disconnect(false);
  }
}

TEST_F(ZnExplicitTLS, RequireTLSWithAPlainHandlerSendsNothing) {
  std::atomic<int> LConnections{0};
  ZnTest::TLoopbackPeer LPeer([&](int) { ++LConnections; });
  auto LTLS = ZnTest::TrustingHandler();
  TStartTLSClient LClient;
  LClient.SetIOHandler(LTLS.get());
  LClient.SetUseTLS(utUseRequireTLS);
  // A plain handler keeps the setting (no quiet downgrade)...
  TZnIOHandlerStack LPlain;
  // UseTLS was set with a TLS handler in place, since the setter would refuse it with this one.
  LClient.SetIOHandler(&LPlain);
  EXPECT_EQ(utUseRequireTLS, LClient.UseTLS());
  LClient.BeginLoading();
  LClient.EndLoading();
  EXPECT_EQ(utUseRequireTLS, LClient.UseTLS());
  // ...and Connect refuses before connecting.
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPeer.Port());
  try {
    LClient.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const EZnTLSClientSSLIOHandlerRequred& E) {
    EXPECT_STREQ("SSL IOHandler is required for this setting", E.what());
  }
  EXPECT_FALSE(LClient.Connected());
  // Gives the peer time to accept and count a stray connection; read at once, the 0 would prove
  // little.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0, LConnections.load());
  // No handler at all: the same.
  LClient.SetIOHandler(nullptr);
  EXPECT_THROW(LClient.Connect(), EZnTLSClientSSLIOHandlerRequred);
  // The other values keep the documented reset.
  LClient.SetIOHandler(LTLS.get());
  // Explicit TLS may go on in plain text, so here a handler without TLS turns the setting off.
  LClient.SetUseTLS(utUseExplicitTLS);
  LClient.SetIOHandler(&LPlain);
  EXPECT_EQ(utNoTLSSupport, LClient.UseTLS());
  // LPlain is destroyed before LClient, being declared later, so the client must let go of it
  // first.
  LClient.SetIOHandler(nullptr);
}

TEST_F(ZnExplicitTLS, RequireTLSServerWithoutTLSHandlerRefusesToStart) {
  TStartTLSServer LServer;
  LServer.SetUseTLS(utUseRequireTLS);
  TZnServerIOHandlerStack LPlain;
  LServer.SetIOHandler(&LPlain);
  EXPECT_EQ(utUseRequireTLS, LServer.UseTLS());
  try {
    LServer.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EZnTLSServerSSLIOHandlerRequired& E) {
    EXPECT_STREQ("SSL IOHandler is required for this setting", E.what());
  }
  EXPECT_FALSE(LServer.Active());
  // Explicit TLS with a plain handler falls back to no TLS, as documented.
  LServer.SetIOHandler(&LServer.FHandler);
  LServer.SetUseTLS(utUseExplicitTLS);
  LServer.SetIOHandler(&LPlain);
  EXPECT_EQ(utNoTLSSupport, LServer.UseTLS());
  EXPECT_THROW(LServer.SetUseTLS(utUseExplicitTLS), EZnTLSServerSSLIOHandlerRequired);
  // LPlain goes out of scope before LServer.
  LServer.SetIOHandler(nullptr);
}

// ---------------------------------------------------------------------------------------
// Injection around the switch

TEST_F(ZnExplicitTLS, ClientNeverReadsAReplyInjectedBeforeTheHandshake) {
  const auto LContext = ZnTest::ServerContext();
  ZnTest::TLoopbackPeer LPeer([&](int AFd) {
    std::string LLine;
    ZnTest::WriteAll(AFd, "220 hi\r\n");
    ZnTest::ReadLine(AFd, LLine);
    ZnTest::WriteAll(AFd, "250-localhost\r\n250 STARTTLS\r\n");
    ZnTest::ReadLine(AFd, LLine);
    // In one write, the extra line can already sit in the client's buffer when it starts the
    // handshake. If it stayed there, the next EHLO would take it for its reply.
    ZnTest::WriteAll(AFd, "220 Go ahead\r\n250 injected\r\n");  // one segment
    TZnSSLSocket LSocket(nullptr);
    try {
      LSocket.Accept(AFd, LContext.get(), ZnTest::PeerWaitMs);
    } catch (const EZnOSSLAcceptError&) {
      return;
    }
    ZnTest::TLSReadLine(LSocket, LLine);  // EHLO again
    ZnTest::TLSWrite(LSocket, "250 localhost\r\n");
    // Holds the connection open until the client ends it.
    ZnTest::TLSReadLine(LSocket, LLine);
  });
  auto LHandler = ZnTest::TrustingHandler();
  TStartTLSClient LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  LClient.Open(LPeer.Port());
  EXPECT_FALSE(LHandler->PassThrough());
  LClient.Ehlo();
  EXPECT_EQ(std::vector<std::string>{"localhost"}, ZnTest::Lines(LClient.LastCmdResult().Text()));
  LClient.Disconnect();
}

TEST_F(ZnExplicitTLS, ServerNeverRunsACommandPipelinedBeforeTheHandshake) {
  TStartTLSServer LServer;
  LServer.SetUseTLS(utUseExplicitTLS);
  LServer.SetActive(true);
  // A bare socket lets the test choose which bytes travel together; TStartTLSClient would wait for
  // the reply before sending more.
  const int LFd = ZnTest::ConnectTo(LServer.Port());
  ASSERT_GE(LFd, 0);
  std::string LLine;
  ASSERT_TRUE(ZnTest::ReadLine(LFd, LLine));
  EXPECT_EQ("220 localhost ESMTP test", LLine);
  ZnTest::WriteAll(LFd, "STARTTLS\r\nNOOP\r\n");  // one segment
  ASSERT_TRUE(ZnTest::ReadLine(LFd, LLine));
  EXPECT_EQ("220 Go ahead", LLine);
  auto LClientContext = std::make_unique<TZnSSLContext>();
  LClientContext->SetRootCertFile(Pki("ca.pem"));
  LClientContext->InitContext(sslCtxClient);
  {
    // The inner scope ends the TLS session before its descriptor is closed below.
    TZnSSLSocket LSocket(nullptr);
    ASSERT_NO_THROW(LSocket.Connect(LFd, LClientContext.get(), "localhost", ZnTest::PeerWaitMs))
        << LSocket.LastResult().ErrorText;
    ASSERT_TRUE(ZnTest::TLSWrite(LSocket, "NOOP\r\n"));
    ASSERT_TRUE(ZnTest::TLSReadLine(LSocket, LLine));
    EXPECT_EQ("250 ok tls\r\n", LLine);
    EXPECT_EQ(1, LServer.FNoops.load());  // the plain NOOP never ran
  }
  close(LFd);
}

// ---------------------------------------------------------------------------------------
// Settings

TEST_F(ZnExplicitTLS, UseTLSSwapsPortsAndGuardsItsChanges) {
  auto LHandler = ZnTest::TrustingHandler();
  TStartTLSClient LClient;
  EXPECT_THROW(LClient.SetUseTLS(utUseExplicitTLS), EZnTLSClientSSLIOHandlerRequred);
  LClient.SetIOHandler(LHandler.get());
  struct TRow {
    int32_t PortBefore;
    TZnUseTLS Use;
    int32_t PortAfter;
  };
  // Only the class's own two ports are exchanged: 990 goes to 21 on leaving implicit TLS, while a
  // port such as 2121 stays.
  const TRow LRows[] = {{21, utUseImplicitTLS, 990}, {990, utUseExplicitTLS, 21},   {990, utUseImplicitTLS, 990},
                        {2121, utUseImplicitTLS, 2121}, {990, utNoTLSSupport, 21},  {21, utUseRequireTLS, 21}};
  for (const TRow& LRow : LRows) {
    SCOPED_TRACE(std::to_string(LRow.PortBefore) + " " + std::to_string(LRow.Use));
    // Starts from another mode, so that the call under test is a real change. The port is set
    // after this, as this call may move it.
    LClient.SetUseTLS(LRow.Use == utUseImplicitTLS ? utUseExplicitTLS : utUseImplicitTLS);
    LClient.SetPort(LRow.PortBefore);
    LClient.SetUseTLS(LRow.Use);
    EXPECT_EQ(LRow.PortAfter, LClient.Port());
    EXPECT_EQ(LRow.Use, LClient.UseTLS());
  }
  // While loading the value is stored unchecked; Loaded resets it without a TLS handler.
  TStartTLSClient LLoading;
  LLoading.BeginLoading();
  LLoading.SetUseTLS(utUseExplicitTLS);
  EXPECT_EQ(utUseExplicitTLS, LLoading.UseTLS());
  LLoading.EndLoading();
  EXPECT_EQ(utNoTLSSupport, LLoading.UseTLS());
  // Connected: refused.
  TStartTLSServer LServer;
  LServer.SetActive(true);
  LClient.SetUseTLS(utNoTLSSupport);
  LClient.Open(LServer.Port());
  try {
    LClient.SetUseTLS(utUseExplicitTLS);
    ADD_FAILURE() << "no exception";
  } catch (const EZnTLSClientCanNotSetWhileConnected& E) {
    EXPECT_STREQ("This value can not be set while the client is connected.", E.what());
  }
  LClient.Disconnect();
  // Active server at run time: refused; at design time: allowed.
  try {
    LServer.SetUseTLS(utUseExplicitTLS);
    ADD_FAILURE() << "no exception";
  } catch (const EZnTLSClientCanNotSetWhileActive& E) {
    EXPECT_STREQ("This value can not be set while the server is active.", E.what());
  }
  LServer.SetActive(false);
  TStartTLSServer LDesigned;
  // Has to come before SetActive, which would otherwise start the server and make the change
  // refused.
  LDesigned.SetDesigning(true);
  LDesigned.SetActive(true);  // only recorded at design time
  EXPECT_NO_THROW(LDesigned.SetUseTLS(utUseExplicitTLS));
  LDesigned.SetActive(false);
}

}  // namespace
}  // namespace Zarn
