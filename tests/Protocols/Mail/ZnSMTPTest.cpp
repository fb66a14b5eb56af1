// The SMTP client against a scripted server: the exact command lines, the plain and the
// pipelined transaction, refused recipients, the login exchange, STARTTLS refusals, the
// injection checks, and a message that fails while it is being written.

#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnSMTPFakeServer.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using ZnTest::TFakeSMTP;
using TLines = std::vector<std::string>;

namespace {

// Drives a mail client over loopback against a scripted server and compares the commands and
// messages the server recorded with exact expectations. The fixture holds one server, one client
// and one message; tests that need a new script for each case build a local server and client and
// may reuse the message. A reply has to be scripted before the client sends the command it
// answers, so the EHLO reply is set before Connect. Tests that read the server's records first end
// the session and wait in WaitServed.
class ZnSMTPTest : public ::testing::Test {
protected:
  void SetUp() override {
    SMTP.SetHost("127.0.0.1");
    SMTP.SetPort(Server.Port());
    SMTP.SetHeloName("client.test");
    // A bounded read turns a reply that never comes into a failed test instead of a hang.
    SMTP.SetReadTimeout(10000);
    Msg.From()->SetText("sender@x.test");
    // The order counts: RCPT lines are expected in this sequence, and refusing the middle address
    // shows whether the third is still sent.
    Msg.Recipients().SetEMailAddresses("a@x.test, b@x.test, c@x.test");
    Msg.SetSubject("hello");
    // The middle line starts with a dot, so it must travel as "..dot line"; a lone dot would end
    // the message.
    Msg.Body().SetText("line one\r\n.dot line\r\nline three");
  }
  void TearDown() override {
    // A test cut short by a failed ASSERT can leave the client connected. An error while closing
    // is swallowed, so it doesn't hide the test's own result.
    try {
      if (SMTP.Connected()) SMTP.Disconnect();
    } catch (const std::exception&) {
    }
  }
  /// Sends Msg and returns the reply error raised (code 0 when none).
  int32_t SendAndCatch(std::string* VEnhanced = nullptr) {
    // Only a reply error is turned into a code. Any other exception leaves the helper and fails
    // the test, and VEnhanced keeps its old value when nothing is thrown.
    try {
      SMTP.Send(&Msg);
    } catch (const EZnSMTPReplyError& E) {
      if (VEnhanced) *VEnhanced = E.EnhancedCode().ReplyAsStr();
      return E.ErrorCode();
    }
    return 0;
  }
  /// The transaction's command lines the server saw (EHLO/HELO and QUIT left out).
  TLines Commands() {
    TLines L;
    for (const auto& S : Server.Lines()) {
      // substr takes at most four characters, so a short line such as "." is compared as it is and
      // kept. Login lines stay in the list too.
      const std::string V = S.substr(0, 4);
      if (V != "EHLO" && V != "HELO" && V != "QUIT") L.push_back(S);
    }
    return L;
  }

  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  TFakeSMTP Server;
  TZnSMTP SMTP;
  TZnMessage Msg;
};

// RCPT has no space after the colon, while the MAIL line does have one; the comparisons are exact,
// so the difference matters.
const TLines CThreeRcpt = {"RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>", "RCPT TO:<c@x.test>"};

}  // namespace

TEST_F(ZnSMTPTest, PlainTransactionLinesAndDotStuffing) {
  Server.EhloReply = {"250-fake.test", "250 8BITMIME"};
  SMTP.Connect();
  EXPECT_EQ(SMTP.Greeting().NumericCode(), 220);
  // The first line of the EHLO reply names the server and is not a capability, so one entry
  // remains of the two lines.
  EXPECT_EQ(ZnTest::Lines(*SMTP.CapabilityList()), TLines{"8BITMIME"});
  SMTP.Send(&Msg);
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  // Each send opens with RSET, which clears whatever an earlier transaction left on the
  // connection.
  TLines LExpect = {"RSET", "MAIL FROM: <sender@x.test>"};
  LExpect.insert(LExpect.end(), CThreeRcpt.begin(), CThreeRcpt.end());
  LExpect.push_back("DATA");
  // The closing dot is recorded among the command lines, while the message text is kept apart in
  // Messages.
  LExpect.push_back(".");
  EXPECT_EQ(Commands(), LExpect);
  EXPECT_EQ(Server.LinesStartingWith("EHLO"), TLines{"EHLO client.test"});
  EXPECT_EQ(Server.Lines().back(), "QUIT");
  ASSERT_EQ(Server.Messages().size(), 1u);
  const TLines LMsg = Server.Messages()[0];
  // The server stores the text as it came over the wire, so the doubled dot is still there.
  EXPECT_NE(std::find(LMsg.begin(), LMsg.end(), "..dot line"), LMsg.end());
  EXPECT_NE(std::find(LMsg.begin(), LMsg.end(), "Subject: hello"), LMsg.end());
}

TEST_F(ZnSMTPTest, EhloRefusedFallsBackToHeloWithoutExtensions) {
  Server.EhloReply = {"500 5.5.1 what"};
  // Credentials are set although HELO brings no capabilities. The exact command list below then
  // proves that no AUTH line is sent without an offer.
  SMTP.SetUsername("user");
  SMTP.SetPassword("pass");
  SMTP.Connect();
  EXPECT_EQ(SMTP.CapabilityList()->Count(), 0);
  // A refused sender shows the plain form: nothing after MAIL.
  Server.MailReply = "550 5.7.1 no";
  std::string LEnh;
  EXPECT_EQ(SendAndCatch(&LEnh), 550);
  EXPECT_EQ(LEnh, "5.7.1");
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  EXPECT_EQ(Server.LinesStartingWith("HELO"), TLines{"HELO client.test"});
  EXPECT_EQ(Commands(), (TLines{"RSET", "MAIL FROM: <sender@x.test>"}));
  EXPECT_FALSE(SMTP.AuthenticationDone());
}

TEST_F(ZnSMTPTest, PipeliningCapabilityInAnyCase) {
  // A refused sender tells the forms apart: the batch has written RCPT and DATA already.
  struct TCase {
    std::string Capa;
    bool PipeLineProperty;
    bool Batch;
  };
  // The capability must be the whole line, in upper or lower case: "PIPELINING now" leaves the
  // plain form in use, and so does switching the property off.
  for (const TCase& C : {TCase{"PIPELINING", true, true}, TCase{"pipelining", true, true},
                         TCase{"PIPELINING now", true, false}, TCase{"PIPELINING", false, false}}) {
    SCOPED_TRACE(C.Capa + (C.PipeLineProperty ? "" : " (PipeLine off)"));
    TFakeSMTP LServer;
    LServer.EhloReply = {"250-fake.test", "250 " + C.Capa};
    LServer.MailReply = "550 5.1.8 bad sender";
    // In the batch DATA is already sent when the refusal of MAIL is read. Refusing DATA as well
    // means no message text is due, so the connection stays usable.
    LServer.DataReply = "554 5.5.1 no valid recipients";
    TZnSMTP LSMTP;
    LSMTP.SetHost("127.0.0.1");
    LSMTP.SetPort(LServer.Port());
    LSMTP.SetReadTimeout(10000);
    LSMTP.SetPipeLine(C.PipeLineProperty);
    LSMTP.Connect();
    try {
      LSMTP.Send(&Msg);
      ADD_FAILURE() << "no exception";
    } catch (const EZnSMTPReplyError& E) {
      // The batch gets two refusals, 550 for MAIL and 554 for DATA; the first one is reported.
      EXPECT_EQ(E.ErrorCode(), 550);
    }
    LSMTP.Disconnect();
    ASSERT_TRUE(LServer.WaitServed());
    EXPECT_EQ(LServer.LinesStartingWith("RCPT").size(), C.Batch ? 3u : 0u);
    // The batch ends with RSET after reading every reply.
    if (C.Batch) {
      // One RSET opens the transaction and one closes it, which makes two.
      EXPECT_EQ(LServer.LinesStartingWith("RSET").size(), 2u);
    }
  }
}

TEST_F(ZnSMTPTest, SecondRecipientRefused) {
  struct TCase {
    const char* Name;
    bool Batch;
    bool Handler;
  };
  for (const TCase& C : {TCase{"plain, no handler", false, false}, TCase{"plain, handler", false, true},
                         TCase{"batch, no handler", true, false}, TCase{"batch, handler", true, true}}) {
    SCOPED_TRACE(C.Name);
    TFakeSMTP LServer;
    // The client's own pipelining setting keeps its default here, so the server's capability line
    // alone selects the form.
    LServer.EhloReply = C.Batch ? TLines{"250-fake.test", "250 PIPELINING"} : TLines{"250 fake.test"};
    LServer.RcptReplies["b@x.test"] = "550 5.1.1 no such user";
    TZnSMTP LSMTP;
    LSMTP.SetHost("127.0.0.1");
    LSMTP.SetPort(LServer.Port());
    LSMTP.SetReadTimeout(10000);
    TLines LRefused;
    // The handler leaves its last argument untouched. Merely having a handler is enough for the
    // send to go on past the refused address.
    if (C.Handler)
      LSMTP.OnFailedRecipient = [&](TObject*, const std::string& AAddress, const std::string& ACode,
                                    const std::string& AText, bool&) {
        LRefused.push_back(AAddress + " " + ACode + " " + AText);
      };
    LSMTP.Connect();
    int32_t LCode = 0;
    std::string LEnh;
    try {
      LSMTP.Send(&Msg);
    } catch (const EZnSMTPReplyError& E) {
      LCode = E.ErrorCode();
      LEnh = E.EnhancedCode().ReplyAsStr();
    }
    // Read before Disconnect, which would change the answer; the checks further down need the
    // state Send left behind.
    const bool LWasConnected = LSMTP.Connected();
    if (LWasConnected) LSMTP.Disconnect();
    ASSERT_TRUE(LServer.WaitServed());
    if (C.Handler) {
      // Skipped: the others get the message.
      EXPECT_EQ(LCode, 0);
      // The enhanced code is split from the text: "550 5.1.1 no such user" reaches the handler as
      // code 550 and text "no such user".
      EXPECT_EQ(LRefused, TLines{"b@x.test 550 no such user"});
      EXPECT_EQ(LServer.Messages().size(), 1u);
      EXPECT_FALSE(LServer.DataAborted());
      EXPECT_EQ(LServer.LinesStartingWith("RCPT"), CThreeRcpt);
      continue;
    }
    EXPECT_EQ(LCode, 550);
    EXPECT_EQ(LEnh, "5.1.1");
    if (C.Batch) {
      // Every reply was read; DATA got 354, and the message was cut off rather than ended
      // with ".", so the accepted recipients get nothing.
      EXPECT_EQ(LServer.LinesStartingWith("RCPT"), CThreeRcpt);
      EXPECT_TRUE(LServer.DataAborted());
      EXPECT_TRUE(LServer.LinesStartingWith(".").empty());
      EXPECT_FALSE(LWasConnected);
    } else {
      // The plain form waits for each reply, so it stops at the second address and the third is
      // never sent.
      EXPECT_EQ(LServer.LinesStartingWith("RCPT"), (TLines{"RCPT TO:<a@x.test>", "RCPT TO:<b@x.test>"}));
      EXPECT_TRUE(LServer.LinesStartingWith("DATA").empty());
      // QUIT is the last line, so the one before it shows how Send ended. The session is EHLO,
      // RSET, MAIL, two RCPT, RSET, QUIT: seven lines, with RSET at index 5.
      EXPECT_EQ(LServer.Lines().at(LServer.Lines().size() - 2), "RSET");
      EXPECT_TRUE(LWasConnected);
    }
  }
}

TEST_F(ZnSMTPTest, AllRecipientsRefusedEndsEvenWithHandler) {
  Server.EhloReply = {"250 fake.test"};
  for (const char* A : {"a@x.test", "b@x.test", "c@x.test"}) Server.RcptReplies[A] = "550 5.1.1 unknown";
  int LCalls = 0;
  SMTP.OnFailedRecipient = [&](TObject*, const std::string&, const std::string&, const std::string&, bool&) {
    ++LCalls;
  };
  SMTP.Connect();
  EXPECT_EQ(SendAndCatch(), 550);
  // The handler runs for every refused address, yet with no accepted recipient left Send still
  // raises the error and DATA is not sent.
  EXPECT_EQ(LCalls, 3);
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  EXPECT_TRUE(Server.LinesStartingWith("DATA").empty());
}

TEST_F(ZnSMTPTest, EnvelopeOrderMailerHeaderAndSeveralMessages) {
  Msg.CCList().SetEMailAddresses("cc@y.test");
  Msg.BccList().SetEMailAddresses("hidden@z.test");
  // A header left from before makes both effects visible: removal with an empty agent, replacement
  // with a set one.
  Msg.ExtraHeaders().SetValues("X-Mailer", "old mailer");
  SMTP.Connect();
  SMTP.Send(&Msg);  // MailAgent '' removes the header
  // Send changes the caller's message itself, not just the text it writes.
  EXPECT_EQ(Msg.ExtraHeaders().Values("X-Mailer"), "");
  SMTP.SetMailAgent("Zarn test");
  SMTP.Send(&Msg);
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  TLines LRcpt = CThreeRcpt;
  LRcpt.push_back("RCPT TO:<cc@y.test>");
  LRcpt.push_back("RCPT TO:<hidden@z.test>");
  const TLines LAll = Server.LinesStartingWith("RCPT");
  // Three recipients, one copy and one blind copy make five RCPT lines, and two sends make ten.
  ASSERT_EQ(LAll.size(), 10u);
  EXPECT_EQ(TLines(LAll.begin(), LAll.begin() + 5), LRcpt);
  const auto LMsgs = Server.Messages();
  ASSERT_EQ(LMsgs.size(), 2u);
  auto LHas = [](const TLines& L, const std::string& P) {
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    return std::any_of(L.begin(), L.end(), [&](const std::string& S) { return S.rfind(P, 0) == 0; });
  };
  EXPECT_FALSE(LHas(LMsgs[0], "X-Mailer:"));
  EXPECT_TRUE(LHas(LMsgs[1], "X-Mailer: Zarn test"));
  // The blind copy is in the envelope only.
  EXPECT_FALSE(LHas(LMsgs[0], "Bcc:"));
}

TEST_F(ZnSMTPTest, InjectionIsRefusedBeforeTheTransaction) {
  struct TCase {
    const char* Name;
    std::function<void(TZnSMTP&, TZnMessage&)> Prepare;
  };
  const std::vector<TCase> LCases = {
      {"sender CR LF", [](TZnSMTP&, TZnMessage& M) { M.From()->SetAddress("s@x.test>\r\nRCPT TO:<evil@x.test"); }},
      {"recipient LF", [](TZnSMTP&, TZnMessage& M) { M.Recipients().Items(1)->SetAddress("b@x.test\nDATA"); }},
      {"copy NUL", [](TZnSMTP&, TZnMessage& M) {
         // The length is given because a plain literal would stop at the NUL: eight characters,
         // the NUL and the "x" make 10.
         M.CCList().Add()->SetAddress(std::string("c@x.test\0x", 10));
       }},
  };
  SMTP.Connect();
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // A fresh message for each case keeps one case's bad address from causing the next case's
    // exception.
    TZnMessage LMsg;
    LMsg.From()->SetText("sender@x.test");
    LMsg.Recipients().SetEMailAddresses("a@x.test, b@x.test");
    C.Prepare(SMTP, LMsg);
    EXPECT_THROW(SMTP.Send(&LMsg), EZnException);
  }
  TStringList LOut;
  EXPECT_THROW(SMTP.Expand("list\r\nRSET", &LOut), EZnException);
  EXPECT_THROW(SMTP.Verify(std::string("user\0x", 6)), EZnException);
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  // Not even RSET was sent, so the addresses are checked before the transaction's first command.
  // Expand and Verify check their argument before sending too.
  EXPECT_EQ(Commands(), TLines{});

  // A HELO name is checked before EHLO goes.
  TFakeSMTP LServer;
  TZnSMTP LSMTP;
  LSMTP.SetHost("127.0.0.1");
  LSMTP.SetPort(LServer.Port());
  LSMTP.SetReadTimeout(10000);
  LSMTP.SetHeloName("me\r\nMAIL FROM:<x@y>");
  EXPECT_THROW(LSMTP.Connect(), EZnException);
  EXPECT_FALSE(LSMTP.Connected());
  // The connection itself was opened, so the server has a session to finish, but it received no
  // line.
  ASSERT_TRUE(LServer.WaitServed());
  EXPECT_TRUE(LServer.Lines().empty());
}

TEST_F(ZnSMTPTest, FailureWhileWritingTheMessageDisconnects) {
  for (bool LBatch : {false, true}) {
    SCOPED_TRACE(LBatch ? "batch" : "plain");
    TFakeSMTP LServer;
    LServer.EhloReply = LBatch ? TLines{"250-fake.test", "250 PIPELINING"} : TLines{"250 fake.test"};
    TZnSMTP LSMTP;
    LSMTP.SetHost("127.0.0.1");
    LSMTP.SetPort(LServer.Port());
    LSMTP.SetReadTimeout(10000);
    TZnMessage LMsg;
    LMsg.From()->SetText("sender@x.test");
    LMsg.Recipients().SetEMailAddresses("a@x.test");
    LMsg.Body().SetText("text");
    // The missing file is noticed only when this part is written, after DATA was accepted and the
    // text has begun.
    new TZnAttachmentFile(&LMsg.MessageParts(), "/nonexistent/zarn-smtp-test.bin");
    LSMTP.Connect();
    EXPECT_ANY_THROW(LSMTP.Send(&LMsg));
    // The server was still reading message text: nothing more may be said on it.
    EXPECT_FALSE(LSMTP.Connected());
    ASSERT_TRUE(LServer.WaitServed());
    EXPECT_TRUE(LServer.DataAborted());
    // A QUIT sent now would be taken as one more line of the message.
    EXPECT_TRUE(LServer.LinesStartingWith("QUIT").empty());
  }
}

TEST_F(ZnSMTPTest, AuthLoginExchange) {
  // PLAIN is listed first and also in the "AUTH=" spelling, yet the default login type uses LOGIN.
  Server.EhloReply = {"250-fake.test", "250-AUTH=PLAIN", "250 AUTH PLAIN LOGIN"};
  SMTP.SetUsername("user");
  SMTP.SetPassword("pass");
  SMTP.Connect();
  EXPECT_TRUE(SMTP.Authenticate());
  EXPECT_TRUE(SMTP.Authenticate());  // once per connection
  SMTP.Send(&Msg);
  SMTP.Disconnect();
  // The login belongs to the connection, so disconnecting clears it.
  EXPECT_FALSE(SMTP.AuthenticationDone());
  ASSERT_TRUE(Server.WaitServed());
  const TLines LAll = Commands();
  ASSERT_GE(LAll.size(), 3u);
  // User name and password each go on a line of their own, base64 encoded, as replies to the
  // server's two prompts.
  EXPECT_EQ(TLines(LAll.begin(), LAll.begin() + 3), (TLines{"AUTH LOGIN", "dXNlcg==", "cGFzcw=="}));
  EXPECT_EQ(Server.LinesStartingWith("AUTH").size(), 1u);
}

TEST_F(ZnSMTPTest, RefusedLogins) {
  // AUTH LOGIN refused at the password: the reply error, not logged in.
  Server.EhloReply = {"250-fake.test", "250 AUTH LOGIN PLAIN"};
  // The replies are used in order: to AUTH LOGIN, to the user name, and to the password, where the
  // refusal comes.
  Server.AuthReplies = {"334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "535 5.7.8 bad credentials"};
  SMTP.SetUsername("user");
  SMTP.SetPassword("wrong");
  SMTP.Connect();
  std::string LEnh;
  // Send logs in by itself before MAIL, so the refused login surfaces here without a call to
  // Authenticate.
  EXPECT_EQ(SendAndCatch(&LEnh), 535);
  EXPECT_EQ(LEnh, "5.7.8");
  EXPECT_FALSE(SMTP.AuthenticationDone());

  // A SASL login that is asked for and refused stops the send.
  TZnUserPassProvider LProvider;
  LProvider.SetUsername("user");
  LProvider.SetPassword("wrong");
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  SMTP.SASLMechanisms().Add()->SetSASL(&LPlain);
  SMTP.SetAuthType(TZnSMTPAuthenticationType::atSASL);
  // The connection survived the first refusal, so the new script answers the SASL attempt in the
  // same session.
  Server.AuthReplies = {"535 5.7.8 bad credentials"};
  EXPECT_EQ(SendAndCatch(), 535);
  SMTP.Disconnect();
  ASSERT_TRUE(Server.WaitServed());
  EXPECT_TRUE(Server.LinesStartingWith("MAIL").empty());

  // Without mechanisms: the library's text.
  TZnSMTP LOther;
  LOther.SetAuthType(TZnSMTPAuthenticationType::atSASL);
  try {
    // This client was never connected: the empty mechanism list is found before anything is sent.
    LOther.Authenticate();
    FAIL() << "no exception";
  } catch (const EZnSASLMechNeeded& E) {
    EXPECT_STREQ(E.what(), "Need SASL mechanisms to login with it!!");
  }
}

TEST_F(ZnSMTPTest, StartTLSRefusedOrMissing) {
  if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
  auto LHandler = ZnTest::TrustingHandler();
  LHandler->SetReadTimeout(10000);
  SMTP.SetIOHandler(LHandler.get());
  Server.EhloReply = {"250-fake.test", "250 STARTTLS"};
  // Refused: the default stops and disconnects.
  SMTP.SetUseTLS(utUseExplicitTLS);
  SMTP.Connect();
  // STARTTLS is negotiated in Send, not in Connect, which is why Connect succeeds just before.
  EXPECT_THROW(SMTP.Send(&Msg), EZnTLSClientTLSNegCmdFailed);
  EXPECT_FALSE(SMTP.Connected());
  // Refused, and the program says go on in plain text.
  SMTP.OnTLSNegCmdFailed = [](TObject*, bool& VContinue) { VContinue = true; };
  // The refusal closed the previous connection, so the second attempt needs a new one.
  SMTP.Connect();
  SMTP.Send(&Msg);
  SMTP.Disconnect();
  // Not offered while required: no mail goes in plain text.
  Server.EhloReply = {"250 fake.test"};
  SMTP.SetUseTLS(utUseRequireTLS);
  SMTP.Connect();
  EXPECT_THROW(SMTP.Send(&Msg), EZnTLSClientTLSNotAvailable);
  EXPECT_FALSE(SMTP.Connected());
  // Three connections were made: refused, refused but continued, and not offered. The first two
  // sent STARTTLS, and only the second delivered a message.
  ASSERT_TRUE(Server.WaitServed(3));
  EXPECT_EQ(Server.LinesStartingWith("STARTTLS").size(), 2u);
  EXPECT_EQ(Server.Messages().size(), 1u);
  // The handler is a local that dies before the fixture's client. Without this, TearDown would
  // work with a pointer to a destroyed object.
  SMTP.SetIOHandler(nullptr);
}

TEST_F(ZnSMTPTest, ExpandVerifyAndGreetingRefused) {
  SMTP.Connect();
  TStringList LOut;
  SMTP.Expand("list", &LOut);
  EXPECT_EQ(ZnTest::Lines(LOut), (TLines{"first <a@x.test>", "second <b@x.test>"}));
  // 252 is not among the accepted codes.
  EXPECT_THROW(SMTP.Verify("user"), EZnSMTPReplyError);
  SMTP.Disconnect();

  TFakeSMTP LServer;
  LServer.Greeting = "554 5.3.2 go away";
  TZnSMTP LSMTP;
  LSMTP.SetHost("127.0.0.1");
  LSMTP.SetPort(LServer.Port());
  LSMTP.SetReadTimeout(10000);
  try {
    LSMTP.Connect();
    FAIL() << "no exception";
  } catch (const EZnSMTPReplyError& E) {
    EXPECT_EQ(E.ErrorCode(), 554);
    EXPECT_EQ(E.EnhancedCode().ReplyAsStr(), "5.3.2");
  }
  // A refused greeting must not leave the connection open behind the exception.
  EXPECT_FALSE(LSMTP.Connected());
}

TEST(ZnSMTPSettingsTest, WritersAndAssign) {
  if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
  auto LHandler = ZnTest::TrustingHandler();
  TZnSMTP S;
  EXPECT_EQ(S.Port(), 25);
  S.SetIOHandler(LHandler.get());
  S.SetUseTLS(utUseExplicitTLS);
  S.SetAuthType(TZnSMTPAuthenticationType::atSASL);
  // TLS by command, pipelining and SASL depend on EHLO, so switching it off resets all three.
  S.SetUseEhlo(false);
  EXPECT_EQ(S.UseTLS(), utNoTLSSupport);
  EXPECT_FALSE(S.PipeLine());
  EXPECT_EQ(S.AuthType(), TZnSMTPAuthenticationType::atDefault);
  // The dependency works the other way too: choosing SASL switches EHLO back on.
  S.SetAuthType(TZnSMTPAuthenticationType::atSASL);
  EXPECT_TRUE(S.UseEhlo());
  // Implicit TLS moves the port from the default 25 to 465.
  S.SetUseTLS(utUseImplicitTLS);
  EXPECT_EQ(S.Port(), 465);
  S.SetPipeLine(true);
  S.SetUsername("u");
  S.SetMailAgent("agent");
  TZnSMTP T;
  T.SetIOHandler(LHandler.get());
  // Set to the opposite of the source, so that a copied value would show after Assign.
  T.SetPipeLine(false);
  T.Assign(&S);
  EXPECT_EQ(T.UseTLS(), utUseImplicitTLS);
  EXPECT_EQ(T.Port(), 465);
  EXPECT_EQ(T.Username(), "u");
  EXPECT_EQ(T.MailAgent(), "agent");
  EXPECT_FALSE(T.PipeLine());  // not copied
  S.SetIOHandler(nullptr);
  T.SetIOHandler(nullptr);
}
