// The SMTP server over a raw socket (exact replies with HELO and with EHLO, the sequence
// checks, AUTH LOGIN, pipelining, the end of DATA, the limits, the idle limit, the Received
// line), over TLS, and driven by real clients: our own SMTP client, python3's smtplib and
// swaks; then many clients at once.
#include <Zarn/Protocols/Mail/ZnSMTPServer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using namespace Zarn;

/// A raw client: lines out, replies in (a multi-line reply is one string, lines joined by
/// "|").
class TSMTPClient {
public:
  // Connects at once and never throws: any failure of connect leaves FFd at -1, which Connected()
  // reports and the destructor takes as nothing to close.
  explicit TSMTPClient(int APort, const char* AIP = "127.0.0.1", const char* ASourceIP = nullptr) {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    if (ASourceIP != nullptr) {
      sockaddr_in LSource{};
      LSource.sin_family = AF_INET;
      inet_pton(AF_INET, ASourceIP, &LSource.sin_addr);
      bind(FFd, reinterpret_cast<sockaddr*>(&LSource), sizeof LSource);
    }
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    inet_pton(AF_INET, AIP, &LAddr.sin_addr);
    if (connect(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  /// An IPv6 client on ::1.
  explicit TSMTPClient(int APort, bool) {
    // The unnamed bool only selects this overload and its value is never read.
    FFd = socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 LAddr{};
    LAddr.sin6_family = AF_INET6;
    LAddr.sin6_port = htons(static_cast<uint16_t>(APort));
    LAddr.sin6_addr = in6addr_loopback;
    if (connect(FFd, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr) != 0) {
      close(FFd);
      FFd = -1;
    }
  }
  ~TSMTPClient() {
    if (FFd >= 0) close(FFd);
  }
  bool Connected() const { return FFd >= 0; }
  // Appends the CR LF itself, so a text that ends in "\r\n." goes out as "\r\n.\r\n" and ends
  // DATA. Callers must not add the last line end.
  void Send(const std::string& ALine) { WriteAll(FFd, ALine + "\r\n"); }
  // Adds nothing, which the tests need for several commands in one write, for bare CR or LF bytes
  // and for a message left without its end.
  void SendRaw(const std::string& ABytes) { WriteAll(FFd, ABytes); }
  /// One reply; "<none>" when none came.
  std::string Reply() {
    // Collects lines until one has no '-' as its fourth character: "250-A" then "250 B" gives
    // "250-A|250 B". The loop takes only this one reply; what follows stays in FPending for the
    // next call.
    std::string LResult;
    for (;;) {
      std::string L;
      // A close or a timeout after the first lines is marked with "|<cut>", so that half a
      // multi-line reply can never equal a complete expected one.
      if (!Line(L)) return LResult.empty() ? "<none>" : LResult + "|<cut>";
      LResult += (LResult.empty() ? "" : "|") + L;
      // A line shorter than four characters has no separator to look at and also ends the reply,
      // which keeps the index 3 in range.
      if (L.size() < 4 || L[3] != '-') return LResult;
    }
  }
  /// Sends ALine and reads its reply.
  std::string Ask(const std::string& ALine) {
    // Exactly one reply is read, however many lines ALine holds. Sending message text with its
    // final dot this way works because the server answers the whole text once.
    Send(ALine);
    return Reply();
  }
  /// What one receive brings (waiting up to CWaitMs for the first byte).
  std::string ReadOnce() {
    // Takes the bytes that an earlier Line() received but did not use, and empties FPending so
    // that a later Reply() cannot return them again. If nothing new arrives, these bytes alone are
    // the result.
    std::string LResult = std::exchange(FPending, std::string());
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, CWaitMs) <= 0) return LResult;
    char LBuffer[8192];
    const ssize_t N = recv(FFd, LBuffer, sizeof LBuffer, 0);
    return N > 0 ? LResult + std::string(LBuffer, static_cast<size_t>(N)) : LResult;
  }
  // True only for an orderly end of the stream. If a byte arrives first it is consumed and the
  // result is false, so a true result also shows that the server sent nothing more before closing.
  // Bytes already in FPending are not looked at.
  bool SeesClose() {
    pollfd LPoll{FFd, POLLIN, 0};
    if (poll(&LPoll, 1, CWaitMs) <= 0) return false;
    char C;
    return recv(FFd, &C, 1, 0) == 0;
  }

private:
  /// Bound of every wait: only a hang reaches it, also under the sanitizers on a busy machine.
  static constexpr int CWaitMs = 30000;

  /// One line without its CR LF; false when the server closed or stayed silent.
  bool Line(std::string& VLine) {
    // The buffer is searched before the socket is touched, because one receive may bring several
    // pipelined replies. Polling first would wait the full CWaitMs for bytes that are already
    // here.
    for (;;) {
      const size_t LEnd = FPending.find('\n');
      if (LEnd != std::string::npos) {
        VLine = FPending.substr(0, LEnd);
        FPending.erase(0, LEnd + 1);
        // The search is for LF alone, so a reply line without CR is accepted too; a CR is removed
        // only where it stands directly before the LF.
        if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
        return true;
      }
      // The limit applies to each wait for more bytes, not to the line as a whole.
      pollfd LPoll{FFd, POLLIN, 0};
      if (poll(&LPoll, 1, CWaitMs) <= 0) return false;
      char LBuffer[4096];
      const ssize_t N = recv(FFd, LBuffer, sizeof LBuffer, 0);
      if (N <= 0) return false;
      FPending.append(LBuffer, static_cast<size_t>(N));
    }
  }

  int FFd = -1;
  // Received bytes that no call has returned yet. Line() and ReadOnce() share it, so the two can
  // be mixed on one connection without losing or reordering input.
  std::string FPending;
};

/// What the server's events saw.
class TMailSink {
public:
  /// Wires AServer's events: recipients by their local part ("ok", "relay", "fwd", ...),
  /// sender "spam@..." refused, logins alice/secret.
  void Serve(TZnSMTPServer& AServer) {
    AServer.OnMailFrom = [](TZnSMTPServerContext*, const std::string& AAddress, TZnMailFromReply& VAction) {
      if (AAddress.rfind("spam@", 0) == 0) VAction = mReject;
    };
    AServer.OnRcptTo = [this](TZnSMTPServerContext*, const std::string& AAddress, TZnRCPToReply& VAction,
                              std::string& VForward) {
      // Counts calls of the event, not accepted recipients. MessageAndRecipientLimits relies on
      // this to tell whether the server asked about a recipient at all.
      ++RcptCalls;
      // The part before the first '@' picks the action; an address without '@' is used whole,
      // since substr then gets npos as its length.
      const std::string LUser = AAddress.substr(0, AAddress.find('@'));
      if (LUser == "relay") {
        VAction = rRelayDenied;
      } else if (LUser == "fwd") {
        VAction = rNoForward;
        // This address appears in the 521 reply. The "will" case below leaves VForward alone,
        // which gives the reply "no forwarding address".
        VForward = "new@elsewhere.test";
      } else if (LUser == "will") {
        VAction = rWillForward;
      } else if (LUser == "perm") {
        VAction = rDisabledPerm;
      } else if (LUser == "temp") {
        VAction = rDisabledTemp;
      } else if (LUser == "many") {
        VAction = rTooManyAddresses;
      } else if (LUser == "bad") {
        VAction = rInvalid;
      } else {
        VAction = rAddressOk;
      }
    };
    AServer.OnMsgReceive = [this](TZnSMTPServerContext* AContext, TStream* AMsg, TZnDataReply& VAction) {
      std::string LText(static_cast<size_t>(AMsg->Size()), '\0');
      // The text is read from the start whatever position the stream was handed over with; Size()
      // bytes are then copied into a string of that length.
      AMsg->Seek(0, soBeginning);
      AMsg->ReadBuffer(LText.data(), AMsg->Size());
      std::lock_guard<std::mutex> L(FLock);
      FMessages.push_back(LText);
      FRecipients.push_back(AContext->AcceptedRecipients().EMailAddresses());
      // The message is already recorded at this point, so one that the client sees fail with 554
      // still counts in Messages().
      if (LText.find("please fail") != std::string::npos) VAction = dTransactionFailed;
    };
    AServer.OnUserLogin = [](TZnSMTPServerContext*, const std::string& AUser, const std::string& APassword,
                             bool& VAuthenticated) { VAuthenticated = AUser == "alice" && APassword == "secret"; };
  }
  std::vector<std::string> Messages() {
    // Returns a copy made under the lock, so a test can walk through the result while sessions may
    // still be adding messages.
    std::lock_guard<std::mutex> L(FLock);
    return FMessages;
  }
  std::vector<std::string> Recipients() {
    std::lock_guard<std::mutex> L(FLock);
    return FRecipients;
  }
  /// The message without its Received line.
  static std::string Body(const std::string& AMessage) {
    // Only a line that starts with exactly "Received: " is cut off. A message that opens with
    // "Received-Path:" comes back whole, which is why ReceivedLine compares that one in full.
    if (AMessage.rfind("Received: ", 0) != 0) return AMessage;
    return AMessage.substr(AMessage.find("\r\n") + 2);
  }
  static std::string FirstLine(const std::string& AMessage) { return AMessage.substr(0, AMessage.find("\r\n")); }

  // Atomic because it is raised outside FLock by the server's sessions and read by the test.
  std::atomic<int> RcptCalls{0};

private:
  // Guards FMessages and FRecipients together; RcptCalls does not need it.
  std::mutex FLock;
  std::vector<std::string> FMessages;
  std::vector<std::string> FRecipients;
};

// Runs one server and one sink per test. Options are set on FServer first, then Start() installs
// the sink's events and opens the port. Since Start() assigns OnMailFrom, OnRcptTo, OnMsgReceive
// and OnUserLogin, a test that wants its own version of one of these has to set it after Start(),
// and does so with the server stopped. Events the sink does not use, such as OnReset, can be set
// before.
class ZnSMTPServerTest : public ::testing::Test {
protected:
  void Start() {
    // A binding is added only when the test has made none of its own.
    if (FServer.Bindings()->Count() == 0) AddLoopbackBinding(FServer);
    // The events are in place before the port opens, so the first client already meets them.
    FSink.Serve(FServer);
    FServer.SetActive(true);
  }
  int Port() const { return PortOf(FServer); }
  /// A client greeted and introduced with AHello ("EHLO x" or "HELO x").
  std::unique_ptr<TSMTPClient> Client(const std::string& AHello) {
    // The checks here are EXPECT and not ASSERT because an ASSERT needs a function that returns
    // void. After a failed greeting the client is still returned and the test goes on.
    auto C = std::make_unique<TSMTPClient>(Port());
    EXPECT_EQ(C->Reply(), "220 Welcome to the ZARN SMTP Server");
    const std::string LReply = C->Ask(AHello);
    EXPECT_EQ(LReply.substr(0, 3), "250") << LReply;
    return C;
  }

  // Declared before FServer on purpose: members are destroyed in reverse order, so the server goes
  // first and no event can reach a destroyed sink.
  TMailSink FSink;
  TZnSMTPServer FServer;
};

// Send goes out with CR LF added; Expect is the complete reply with its lines joined by "|". Both
// are plain pointers, so a c_str() of a temporary is valid only when the step list is written
// directly in the RunSteps call, where the temporary lives until the call returns.
struct TStep {
  const char* Send;
  const char* Expect;
};

void RunSteps(TSMTPClient& C, std::initializer_list<TStep> ASteps) {
  // Stops at the first mismatch, because later steps depend on the session state the earlier ones
  // leave. The ASSERT leaves only this function; the calling test continues with its next
  // statement.
  for (const TStep& S : ASteps) ASSERT_EQ(C.Ask(S.Send), S.Expect) << S.Send;
}

TEST_F(ZnSMTPServerTest, DefaultsAndPorts) {
  EXPECT_EQ(FServer.DefaultPort(), 25);
  EXPECT_EQ(FServer.ServerName(), "Zarn SMTP Server");
  EXPECT_EQ(FServer.UseTLS(), utNoTLSSupport);
  EXPECT_EQ(FServer.ReadTimeout(), 300000);
  EXPECT_EQ(FServer.MaxMessageSize(), 25 * 1024 * 1024);
  EXPECT_EQ(FServer.MaxRecipients(), 1000);
  if (TLSSkipReason().empty()) {
    // The handler is a local of this block, so the server is set back to no TLS and detached from
    // it before the block ends. In between, the default port follows the mode: 465 for implicit
    // TLS, but 25 for explicit TLS, which starts as a plain session.
    TZnServerIOHandlerSSLOpenSSL LHandler;
    FServer.SetIOHandler(&LHandler);
    FServer.SetUseTLS(utUseImplicitTLS);
    EXPECT_EQ(FServer.DefaultPort(), 465);
    FServer.SetUseTLS(utUseExplicitTLS);
    EXPECT_EQ(FServer.DefaultPort(), 25);
    FServer.SetUseTLS(utNoTLSSupport);
    FServer.SetIOHandler(nullptr);
  }
}

TEST_F(ZnSMTPServerTest, HeloSessionHasNoEnhancedCodes) {
  std::mutex LLock;
  std::vector<std::string> LUnknown;
  FServer.CommandHandlers().OnCommandHandlersException = [&](const std::string& ALine, TZnContext*) {
    std::lock_guard<std::mutex> L(LLock);
    LUnknown.push_back(ALine);
  };
  std::atomic<int> LResets{0};
  FServer.OnReset = [&](TZnSMTPServerContext*) { ++LResets; };
  Start();
  auto C = std::make_unique<TSMTPClient>(Port());
  ASSERT_EQ(C->Reply(), "220 Welcome to the ZARN SMTP Server");
  // The steps form one session and their order matters. DATA is tried before MAIL, after MAIL
  // without a recipient, and again after a finished message; all three must give 503, so a
  // completed message has to clear the sender and the recipients. The refused spam sender does not
  // block the accepted one after it.
  RunSteps(*C, {
                   {"MAIL FROM:<a@x.test>", "501 Polite people say HELO"},
                   {"RCPT TO:<ok@y.test>", "503 Bad sequence of commands"},
                   {"HELO", "501 Syntax error in parameters or arguments"},
                   {"HELO client.test", "250 Hello client.test"},
                   {"HELO again", "503 Bad sequence of commands"},
                   {"DATA", "503 Bad sequence of commands"},
                   {"MAIL <a@x.test>", "501 Invalid Syntax"},
                   {"MAIL FROM:<spam@x.test>", "550 spam@x.test Sender Not Permitted"},
                   {"MAIL FROM:<a@x.test>", "250 a@x.test Address Okay"},
                   {"DATA", "503 Bad sequence of commands"},
                   {"RCPT <ok@y.test>", "501 Command parameter error! Example: rcpt to:<user@example.com>"},
                   {"RCPT TO:<ok@y.test>", "250 ok@y.test Address Okay"},
                   {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
                   {"Subject: hi\r\n\r\nbody\r\n.", "250 Ok"},
                   {"DATA", "503 Bad sequence of commands"},
                   // The unknown-command template keeps its own enhanced code.
                   {"xyzzy foo", "500 5.5.2 'XYZZY foo': command not understood."},
                   // Without EHLO AUTH gets the handler's plain default.
                   {"AUTH LOGIN", "200 Ok"},
                   {"NOOP", "250 Ok"},
                   {"RSET", "250 Ok"},
                   {"QUIT", "221 Signing Off"},
               });
  EXPECT_TRUE(C->SeesClose());
  {
    // The unknown line also reached the handler collection's event (before the reply).
    std::lock_guard<std::mutex> L(LLock);
    EXPECT_EQ(LUnknown, std::vector<std::string>{"xyzzy foo"});
  }
  // One RSET was sent, and one event is expected: neither HELO nor the end of the message may
  // raise OnReset as well.
  EXPECT_EQ(LResets, 1);
  ASSERT_EQ(FSink.Messages().size(), 1u);
  // The line with the single dot is not part of the message, but the CR LF before it is.
  EXPECT_EQ(TMailSink::Body(FSink.Messages()[0]), "Subject: hi\r\n\r\nbody\r\n");
  EXPECT_EQ(TMailSink::FirstLine(FSink.Messages()[0]),
            "Received: from localhost[127.0.0.1] (helo=client.test) by localhost[127.0.0.1] with smtp "
            "(Zarn SMTP Server)");
}

TEST_F(ZnSMTPServerTest, EhloSessionRepliesAndRecipientActions) {
  Start();
  auto C = std::make_unique<TSMTPClient>(Port());
  ASSERT_EQ(C->Reply(), "220 Welcome to the ZARN SMTP Server");
  // The same kind of session after EHLO, where the replies now carry enhanced codes. Six
  // recipients are refused, each for another reason, and DATA must still give 503 because none was
  // accepted. A 251 reply does count as acceptance, so "will" is delivered like "ok".
  RunSteps(*C, {
                   {"EHLO client.test",
                    "250-Hello client.test|250-AUTH LOGIN|250-ENHANCEDSTATUSCODES|250 PIPELINING"},
                   {"RCPT TO:<ok@y.test>", "503 5.5.0 Bad sequence of commands"},
                   {"MAIL TO:<a@x.test>", "501 5.5.4 Invalid Syntax"},
                   {"MAIL FROM:\"Spam Bot\" <spam@x.test>", "550 5.7.1 Spam Bot <spam@x.test> Sender Not Permitted"},
                   {"mail from: <a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                   {"RCPT TO:<relay@y.test>", "550 5.7.1 We do not relay relay@y.test"},
                   {"RCPT TO:<fwd@y.test>", "521 5.7.1 User fwd@y.test not local; please try <new@elsewhere.test>"},
                   {"RCPT TO:<perm@y.test>", "550 5.2.1 perm@y.test Account Disabled"},
                   {"RCPT TO:<temp@y.test>", "450 4.2.1 temp@y.test Account Disabled"},
                   {"RCPT TO:<many@y.test>", "452 5.5.3 Too Many recipients."},
                   {"RCPT TO:<bad@y.test>", "500 5.1.1 bad@y.test Address Error"},
                   {"RCPT X", "501 5.5.2 Command parameter error! Example: rcpt to:<user@example.com>"},
                   {"DATA", "503 5.5.0 Bad sequence of commands"},
                   {"RCPT TO:<will@y.test>", "251 2.1.5 User will@y.test not local; no forwarding address"},
                   {"rcpt to:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                   // A refused MAIL ends the transaction: no DATA under the recipients before it.
                   {"MAIL FROM:<spam@x.test>", "550 5.7.1 spam@x.test Sender Not Permitted"},
                   {"DATA", "503 5.5.0 Bad sequence of commands"},
                   {"RCPT TO:<ok@y.test>", "503 5.5.0 Bad sequence of commands"},
                   {"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                   {"RCPT TO:<will@y.test>", "251 2.1.5 User will@y.test not local; no forwarding address"},
                   {"rcpt to:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                   {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
                   {"please fail\r\n.", "554 4.2.0  Transaction failed"},
                   {"xyzzy foo", "500 5.0.0 'XYZZY foo': command not understood."},
                   {"AUTH", "500 5.0.0 'AUTH': command not understood."},
                   {"STARTTLS", "500 5.0.0 'STARTTLS': command not understood."},
                   {"HELP", "500 5.0.0 'HELP': command not understood."},
                   // A second EHLO is fine; HELO after EHLO is a sequence error.
                   {"EHLO again", "250-Hello again|250-AUTH LOGIN|250-ENHANCEDSTATUSCODES|250 PIPELINING"},
                   {"HELO x", "503 5.5.0 Bad sequence of commands"},
               });
  // One message is recorded although the client got 554: the sink stores the text before it asks
  // for the failure.
  ASSERT_EQ(FSink.Recipients().size(), 1u);
  // The two recipients come from the second transaction alone. Had the refused MAIL kept the first
  // transaction's recipients, the list would hold four entries.
  EXPECT_EQ(FSink.Recipients()[0], "will@y.test, ok@y.test");
  EXPECT_NE(TMailSink::FirstLine(FSink.Messages()[0]).find(" with esmtp (Zarn SMTP Server)"), std::string::npos);
}

TEST_F(ZnSMTPServerTest, ReplyTextsWithBlanksAndNoRcptHandler) {
  // Every DATA outcome the program can choose, and RCPT without OnRcptTo.
  struct TCase {
    TZnDataReply Action;
    const char* Expect;
  } const LCases[] = {
      {dOk, "250 Ok"},
      {dMBFull, "552 4.2.2 Requested mail action aborted: exceeded storage allocation"},
      {dSystemFull, "452 4.3.1 Requested action not taken: insufficient system storage "},
      {dLocalProcessingError, "451 4.3.0 Local Processing Error"},
      {dTransactionFailed, "554 4.2.0  Transaction failed"},
      {dLimitExceeded, "552 5.2.3 Message length exceeds administrative limit"},
  };
  // The test raises the index only after it has read the reply to the current case, so the event
  // always sees the case that is being run. It is atomic because the event runs outside the test's
  // thread.
  std::atomic<int> LIndex{0};
  Start();
  // Start() has just installed the sink's events, so the replacement must come after it. The
  // server is stopped for the change so that no session uses the event while it is assigned.
  FServer.SetActive(false);
  FServer.OnMsgReceive = [&](TZnSMTPServerContext*, TStream*, TZnDataReply& VAction) {
    VAction = LCases[LIndex].Action;
  };
  FServer.SetActive(true);
  auto C = Client("EHLO c");
  for (const TCase& K : LCases) {
    RunSteps(*C, {{"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                  {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                  {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
                  {"x\r\n.", K.Expect}});
    ++LIndex;
  }
  FServer.SetActive(false);
  FServer.OnRcptTo = nullptr;
  FServer.SetActive(true);
  auto D = Client("HELO d");
  // With no event to decide, a recipient is refused and not accepted by default. The reply has no
  // enhanced code because this client said HELO.
  RunSteps(*D, {{"MAIL FROM:<a@x.test>", "250 a@x.test Address Okay"},
                {"RCPT TO:<ok@y.test>", "550 No OnRcptTo event"}});
}

TEST_F(ZnSMTPServerTest, AuthLogin) {
  Start();
  // AUTH LOGIN carries the user name and the password in base64, so the steps send the encoded
  // forms.
  const std::string LUser = TZnEncoderMIME().Encode("alice");
  const std::string LGood = TZnEncoderMIME().Encode("secret");
  const std::string LBad = TZnEncoderMIME().Encode("wrong");
  auto C = Client("EHLO c");
  // Every failed attempt must leave the session ready for a new AUTH. The empty answer ends the
  // exchange at once, so the next line is read as a command again. Blanks around an encoded name
  // are ignored, the mechanism name may be in lower case, and a new login is possible after a
  // successful one.
  RunSteps(*C, {
                   {"AUTH PLAIN AGFsaWNlAHNlY3JldA==", "535 5.7.0 Authentication Failed"},
                   {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
                   {"", "535 5.7.0 Authentication Failed"},
                   {"AUTH LOGIN", "334 VXNlcm5hbWU6"},
                   {LUser.c_str(), "334 UGFzc3dvcmQ6"},
                   {LBad.c_str(), "535 5.7.0 Authentication Failed"},
                   {"AUTH login", "334 VXNlcm5hbWU6"},
                   {("  " + LUser + " ").c_str(), "334 UGFzc3dvcmQ6"},
                   {LGood.c_str(), "235 2.7.0  welcome alice"},
                   {"NOOP", "250 Ok"},
                   // The user name as the initial response (RFC 4954): only the password is asked.
                   {("AUTH LOGIN " + LUser).c_str(), "334 UGFzc3dvcmQ6"},
                   {LBad.c_str(), "535 5.7.0 Authentication Failed"},
                   {("AUTH LOGIN " + LUser).c_str(), "334 UGFzc3dvcmQ6"},
                   {LGood.c_str(), "235 2.7.0  welcome alice"},
                   {"AUTH LOGIN =", "535 5.7.0 Authentication Failed"},
               });
}

TEST_F(ZnSMTPServerTest, PipelinedRepliesComeInOneWrite) {
  Start();
  auto C = Client("EHLO c");
  C->SendRaw("RSET\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<ok@y.test>\r\nDATA\r\n");
  // ReadOnce() returns what a single receive brings, so equality holds only if the four replies
  // arrive together. DATA ends the batch because a client has to see the 354 before it sends the
  // text.
  EXPECT_EQ(C->ReadOnce(),
            "250 Ok\r\n250 2.1.0 a@x.test Address Okay\r\n250 2.1.5 ok@y.test Address Okay\r\n"
            "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
  EXPECT_EQ(C->Ask("pipelined\r\n."), "250 Ok");
  // A batch without DATA: both replies come once the input is used up.
  C->SendRaw("MAIL FROM:<a@x.test>\r\nRCPT TO:<ok@y.test>\r\n");
  // No command follows the batch, so the replies must not be held back until a later one arrives;
  // otherwise this read would run into its time limit.
  EXPECT_EQ(C->Reply(), "250 2.1.0 a@x.test Address Okay");
  EXPECT_EQ(C->Reply(), "250 2.1.5 ok@y.test Address Okay");
  // Also when a command of the batch fails with an exception.
  C->SendRaw("MAIL FROM:<a@x.test>\r\nRCPT TO:<a@b>@c\r\n");
  EXPECT_EQ(C->Reply(), "250 2.1.0 a@x.test Address Okay");
  // Only the code is compared, because the rest of the line is the text of the exception. The MAIL
  // reply read just before shows that the failure did not discard replies already gathered.
  EXPECT_EQ(C->Reply().substr(0, 4), "550 ");
}

TEST_F(ZnSMTPServerTest, MessageEndsOnlyAtCRLFDotCRLF) {
  Start();
  auto C = Client("EHLO c");
  RunSteps(*C, {{"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"}});
  // Smuggling attempts: "LF . LF" and "LF . CR LF" are data; so are bare CRs and a dot line
  // that continues a line longer than the line limit.
  const std::string LLong(40000, 'L');
  // Two lines follow a CR LF and begin with a dot, and each loses exactly that dot: "..stuffed"
  // becomes ".stuffed", and ".\r.\n" becomes "\r.\n". The dots that follow a bare LF or a bare CR
  // are not at the start of a line and stay as they are.
  const std::string LBody = "one\n.\nMAIL FROM:<evil@x.test>\r\ntwo\n.\r\nRCPT TO:<evil@y.test>\r\nthree\r.\r\n" +
                            LLong + "\r\n..stuffed\r\n.\r.\n\r\n";
  // Only this last ".\r\n", directly after a CR LF, ends the message.
  C->SendRaw(LBody + ".\r\n");
  EXPECT_EQ(C->Reply(), "250 Ok");
  // Detects commands that were wrongly run out of the text: their replies would be waiting ahead
  // of this one, and Ask() would return for example "250 2.1.0 ..." in place of "250 Ok".
  EXPECT_EQ(C->Ask("NOOP"), "250 Ok");
  ASSERT_EQ(FSink.Messages().size(), 1u);
  EXPECT_EQ(TMailSink::Body(FSink.Messages()[0]),
            "one\n.\nMAIL FROM:<evil@x.test>\r\ntwo\n.\r\nRCPT TO:<evil@y.test>\r\nthree\r.\r\n" + LLong +
                "\r\n.stuffed\r\n\r.\n\r\n");
}

TEST_F(ZnSMTPServerTest, MessageAndRecipientLimits) {
  FServer.SetMaxMessageSize(10000);
  Start();
  auto C = Client("EHLO c");
  // Each line has 2002 bytes, so the twenty lines make 40040 bytes, about four times the limit of
  // 10000.
  const std::string LBig = std::string(2000, 'x') + "\r\n";
  std::string LText;
  for (int I = 0; I < 20; ++I) LText += LBig;
  RunSteps(*C, {{"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"}});
  // The server has to read on to the final dot after the limit is passed. If it stopped early, the
  // remaining lines would be taken as commands and each would add a reply, and the checks below
  // would be out of step.
  C->SendRaw(LText + ".\r\n");
  EXPECT_EQ(C->Reply(), "552 5.2.3 Message length exceeds administrative limit");
  // The transaction is over; the connection goes on.
  EXPECT_EQ(C->Ask("DATA"), "503 5.5.0 Bad sequence of commands");
  // A message over the limit never reaches OnMsgReceive, not even in part.
  EXPECT_TRUE(FSink.Messages().empty());

  EXPECT_EQ(C->Ask("MAIL FROM:<a@x.test>"), "250 2.1.0 a@x.test Address Okay");
  std::string LBatch;
  // One more than the default limit of 1000 recipients, sent as a single pipelined batch.
  for (int I = 0; I < 1001; ++I) LBatch += "RCPT TO:<r" + std::to_string(I) + "@y.test>\r\n";
  C->SendRaw(LBatch);
  for (int I = 0; I < 1000; ++I) ASSERT_EQ(C->Reply().substr(0, 10), "250 2.1.5 ") << I;
  EXPECT_EQ(C->Reply(), "452 5.5.3 Too Many recipients.");
  // The total is 1 + 1000. The last recipient is refused before OnRcptTo is asked; with a call for
  // it the count would be 1002.
  EXPECT_EQ(FSink.RcptCalls, 1001);  // one from the first transaction, 1000 here
  // The refused recipient does not spoil the transaction: the 1000 accepted ones can still get
  // their message.
  EXPECT_EQ(C->Ask("DATA"), "354 Start mail input; end with <CRLF>.<CRLF>");
  EXPECT_EQ(C->Ask("small\r\n."), "250 Ok");
  ASSERT_EQ(FSink.Messages().size(), 1u);
}

TEST_F(ZnSMTPServerTest, SilentClientsAreClosedWithoutReply) {
  // In milliseconds. It has to stay far below CWaitMs, or SeesClose() would give up before the
  // server does.
  FServer.SetReadTimeout(300);
  Start();
  {
    TSMTPClient C(Port());
    EXPECT_EQ(C.Reply(), "220 Welcome to the ZARN SMTP Server");
    // SeesClose() is false if any byte arrives first, so this checks both that the server closes
    // and that it does so without a reply.
    EXPECT_TRUE(C.SeesClose());
  }
  {
    auto C = Client("EHLO c");
    RunSteps(*C, {{"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                  {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                  {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"}});
    // Silence inside DATA: the lines received so far must be dropped, which the empty message list
    // at the end confirms.
    C->SendRaw("half a message\r\n");
    EXPECT_TRUE(C->SeesClose());
  }
  {
    auto C = Client("EHLO c");
    // Silence while the server waits for the user name, which is read inside the AUTH command and
    // not by the main command loop.
    EXPECT_EQ(C->Ask("AUTH LOGIN"), "334 VXNlcm5hbWU6");
    EXPECT_TRUE(C->SeesClose());
  }
  // Their threads have ended.
  EXPECT_TRUE(WaitUntil([&] { return FServer.Contexts().Count() == 0; }, 20000));
  EXPECT_TRUE(FSink.Messages().empty());
}

// The same session on an in-memory connection: the input ends inside DATA, which hands
// nothing over and ends the session with the end of the data.
TEST(ZnSMTPServerStreamTest, InputEndingInsideDataHandsNothingOver) {
  // Makes the protected steps of a session callable, so the test can run one on its own thread
  // without a listener or a socket.
  class TServer : public TZnSMTPServer {
  public:
    void Connect(TZnContext* AContext) { DoConnect(AContext); }
    bool Serve(TZnContext* AContext) { return DoExecute(AContext); }
    void MakeHandlers() { InitializeCommandHandlers(); }  // done by the first start
  } LServer;
  TMailSink LSink;
  LSink.Serve(LServer);
  LServer.MakeHandlers();
  // The last line is a dot with a bare LF, so it does not end the message and the input runs out
  // while DATA is still reading.
  TStringStream LIn("EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<ok@y.test>\r\nDATA\r\nno end\r\n.\n");
  TStringStream LOut;
  auto* LHandler = new TZnIOHandlerStream(nullptr, &LIn, &LOut);
  // Both streams are locals of the test, and LOut is still read after the session, so the handler
  // must not free them.
  LHandler->SetFreeStreams(false);
  TZnTCPConnection LConnection;
  LConnection.SetIOHandler(LHandler);
  LConnection.SetManagedIOHandler(true);
  LHandler->Open();
  TZnSMTPServerContext LContext(&LConnection, nullptr, nullptr);
  // LConnection is a local as well, so the context must not free it.
  LContext.SetOwnsConnection(false);
  bool LEnded = false;
  try {
    LServer.Connect(&LContext);
    // The bound of 100 rounds turns a server that keeps going on exhausted input into a failed
    // test instead of an endless one.
    for (int I = 0; I < 100 && LServer.Serve(&LContext); ++I) {
    }
  } catch (const EZnException&) {
    // The session has to end with an exception here. A plain false from Serve() leaves LEnded
    // unset and fails the test.
    LEnded = true;
  }
  EXPECT_TRUE(LEnded);
  EXPECT_TRUE(LSink.Messages().empty());
  // The 354 line has 44 characters, or 46 with its CR LF. Since it is the very end of the output,
  // nothing was answered after it.
  EXPECT_EQ(LOut.DataString().substr(LOut.DataString().size() - 46),
            "354 Start mail input; end with <CRLF>.<CRLF>\r\n");
}

TEST_F(ZnSMTPServerTest, ReceivedLine) {
  Start();
  FServer.SetActive(false);
  // The test changes these flags between messages while the server is running, and the events read
  // them from the server's side, hence the atomics.
  std::atomic<bool> LAddPath{false};
  std::atomic<bool> LEmptyTemplate{false};
  FServer.OnMailFrom = [&](TZnSMTPServerContext* AContext, const std::string&, TZnMailFromReply&) {
    // Chosen separately for each message: the flag is read when MAIL arrives, so the test has to
    // set it before it calls Send.
    AContext->AddReceivedPath = LAddPath;
  };
  FServer.OnReceived = [&](TZnSMTPServerContext*, std::string& VTemplate) {
    // An emptied template means that no Received line is added at all.
    if (LEmptyTemplate) VTemplate.clear();
  };
  // ::1 as well: an IPv6 client.
  AddLoopbackBinding(FServer, "::1", Zn_IPv6);
  FServer.SetActive(true);
  // The sender contains "$helo", which looks like a placeholder of the template; the second
  // message shows it must come out unchanged. Each call waits for the final reply, so the sink
  // holds the messages in the order of the blocks below.
  auto Send = [&](TSMTPClient& C, const std::string& AHello) {
    ASSERT_EQ(C.Reply(), "220 Welcome to the ZARN SMTP Server");
    ASSERT_EQ(C.Ask(AHello).substr(0, 4), "250-");
    RunSteps(C, {{"MAIL FROM:<a$helo@x.test>", "250 2.1.0 a$helo@x.test Address Okay"},
                 {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                 {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
                 {"body\r\n.", "250 Ok"}});
  };
  {
    // Client text is never expanded again; control characters are dropped.
    TSMTPClient C(Port());
    // The bare CR does not end the command, so all of it is the client's name. It appears as
    // "$servername$hostname" in the Received line: the CR is gone and neither word is replaced.
    Send(C, "EHLO $servername\r$hostname");
  }
  {
    // No PTR record for 127.0.0.2: the name is empty and the mail is accepted.
    TSMTPClient C(Port(), "127.0.0.1", "127.0.0.2");
    LAddPath = true;
    Send(C, "EHLO second");
  }
  {
    TSMTPClient C(PortOf(FServer, 1), true);
    ASSERT_TRUE(C.Connected());
    LAddPath = false;
    Send(C, "EHLO six");
  }
  {
    TSMTPClient C(Port());
    LEmptyTemplate = true;
    Send(C, "EHLO none");
  }
  const std::vector<std::string> LMsgs = FSink.Messages();
  ASSERT_EQ(LMsgs.size(), 4u);
  EXPECT_EQ(TMailSink::FirstLine(LMsgs[0]),
            "Received: from localhost[127.0.0.1] (helo=$servername$hostname) by localhost[127.0.0.1] with esmtp "
            "(Zarn SMTP Server)");
  EXPECT_EQ(LMsgs[1],
            "Received-Path: <a$helo@x.test>\r\nReceived: from [127.0.0.2] (helo=second) by localhost[127.0.0.1] "
            "with esmtp (Zarn SMTP Server)\r\nbody\r\n");
  const std::string LSix = TMailSink::FirstLine(LMsgs[2]);
  EXPECT_EQ(LSix.rfind("Received: from ", 0), 0u) << LSix;
  // The name found for ::1 is left open, and only the address is checked, which is written with
  // all eight groups and not in its short form.
  EXPECT_NE(LSix.find("[0:0:0:0:0:0:0:1] (helo=six) by "), std::string::npos) << LSix;
  EXPECT_EQ(TMailSink::Body(LMsgs[2]), "body\r\n");
  EXPECT_EQ(LMsgs[3], "body\r\n");
}

// -- Our own client ------------------------------------------------------------------------

TEST_F(ZnSMTPServerTest, OurClientSendsSeveralMessages) {
  Start();
  TZnSMTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(Port());
  LClient.SetReadTimeout(20000);
  LClient.SetUsername("alice");
  LClient.SetPassword("secret");
  LClient.Connect();
  // All three messages use one connection and one login, so each has to leave the session ready
  // for the next MAIL.
  for (int I = 0; I < 3; ++I) {
    TZnMessage LMsg;
    LMsg.From()->SetText("sender@x.test");
    LMsg.Recipients().SetEMailAddresses("one@y.test, two@y.test");
    LMsg.SetSubject("number " + std::to_string(I));
    // Checks that dots survive the round trip. The client doubles a dot at the start of a line, so
    // "..two dots" travels as "...two dots", and the server takes one away again.
    LMsg.Body().SetText("first\r\n.dot line\r\n..two dots");
    LClient.Send(&LMsg);
  }
  EXPECT_TRUE(LClient.AuthenticationDone());
  LClient.Disconnect();
  const std::vector<std::string> LMsgs = FSink.Messages();
  ASSERT_EQ(LMsgs.size(), 3u);
  EXPECT_EQ(FSink.Recipients()[2], "one@y.test, two@y.test");
  for (int I = 0; I < 3; ++I) {
    EXPECT_NE(LMsgs[I].find("Subject: number " + std::to_string(I) + "\r\n"), std::string::npos);
    EXPECT_NE(LMsgs[I].find("\r\nfirst\r\n.dot line\r\n..two dots\r\n"), std::string::npos) << LMsgs[I];
  }
}

// -- Many clients ---------------------------------------------------------------------------

TEST_F(ZnSMTPServerTest, FiftyClientsAtOnce) {
  FServer.SetListenQueue(64);  // all connect at once
  Start();
  constexpr int CClients = 50;
  constexpr int CMessages = 20;
  // The threads only count failures here, and the test checks the total after joining them, so
  // there is one result and not a stream of assertions from fifty threads.
  std::atomic<int> LFailures{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < CClients; ++T) {
    // The loop counter is captured by value because the loop changes it while the thread runs;
    // everything else is shared by reference and lives until the threads are joined.
    LThreads.emplace_back([&, T] {
      TSMTPClient C(Port());
      bool LOk = C.Reply().rfind("220 ", 0) == 0 && C.Ask("EHLO c" + std::to_string(T)).rfind("250-", 0) == 0;
      for (int M = 0; LOk && M < CMessages; ++M) {
        C.SendRaw("MAIL FROM:<t" + std::to_string(T) + "@x.test>\r\nRCPT TO:<ok@y.test>\r\nDATA\r\n");
        // && evaluates from left to right, so the replies to MAIL, RCPT and DATA are read in that
        // order. After a wrong one the rest is skipped and LOk ends the loop.
        LOk = C.Reply().rfind("250 ", 0) == 0 && C.Reply().rfind("250 ", 0) == 0 && C.Reply().rfind("354 ", 0) == 0;
        LOk = LOk && C.Ask("client " + std::to_string(T) + " message " + std::to_string(M) + "\r\n.") == "250 Ok";
      }
      LOk = LOk && C.Ask("QUIT") == "221 Signing Off";
      if (!LOk) ++LFailures;
    });
  }
  for (std::thread& T : LThreads) T.join();
  EXPECT_EQ(LFailures, 0);
  // 50 clients with 20 messages each make 1000; a smaller number would mean a delivery lost
  // between parallel sessions.
  EXPECT_EQ(FSink.Messages().size(), static_cast<size_t>(CClients * CMessages));
}

// -- TLS and real clients ------------------------------------------------------------------

class ZnSMTPServerTLSTest : public TTLSServerFixture<ZnSMTPServerTest> {};

TEST_F(ZnSMTPServerTLSTest, RequireTLSRefusesOnlyPlainAuth) {
  FServer.SetUseTLS(utUseRequireTLS);
  Start();
  auto C = std::make_unique<TSMTPClient>(Port());
  // The greeting is not checked but has to be read, or the first step would take it for the reply
  // to EHLO.
  C->Reply();
  // Without TLS the server still announces AUTH LOGIN but answers it with 530. Mail itself is
  // accepted on the plain connection.
  RunSteps(*C, {{"EHLO c", "250-Hello c|250-AUTH LOGIN|250-ENHANCEDSTATUSCODES|250-PIPELINING|250 STARTTLS"},
                {"AUTH LOGIN", "530 5.7.0 Must issue a STARTTLS command first"},
                {"MAIL FROM:<a@x.test>", "250 2.1.0 a@x.test Address Okay"},
                {"RCPT TO:<ok@y.test>", "250 2.1.5 ok@y.test Address Okay"},
                {"DATA", "354 Start mail input; end with <CRLF>.<CRLF>"},
                {"plain\r\n.", "250 Ok"}});
  EXPECT_EQ(FSink.Messages().size(), 1u);
}

// A command written in the same segment as STARTTLS was said in plain text: it must never
// run. Python speaks TLS on the raw socket after the plain exchange.
TEST_F(ZnSMTPServerTLSTest, StartTLSDropsPipelinedPlainCommands) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  // The script gets the port and the CA file as arguments and joins reply lines with "|" like
  // TSMTPClient. After the handshake it reads through a new file object, since the first one
  // belongs to the plain socket.
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
def reply(f):
    out = []
    while True:
        l = f.readline().decode().strip()
        out.append(l)
        if len(l) < 4 or l[3] != '-': return '|'.join(out)
print(reply(f))
s.sendall(b'EHLO c\r\n')
print(reply(f))
s.sendall(b'STARTTLS\r\nMAIL FROM:<evil@x.test>\r\n')
print(reply(f))
ctx = ssl.create_default_context(cafile=sys.argv[2])
t = ctx.wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
for cmd in [b'MAIL FROM:<a@x.test>', b'EHLO c', b'STARTTLS', b'RCPT TO:<ok@y.test>', b'MAIL FROM:<a@x.test>']:
    t.sendall(cmd + b'\r\n')
    print(reply(g))
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  // The third line is the only reply to the plain batch. The 501 after the handshake shows that
  // the earlier EHLO no longer counts, and the 503 for RCPT shows that no MAIL is in effect. A
  // second STARTTLS gives 503, although EHLO still lists it.
  EXPECT_EQ(LOut,
            "220 Welcome to the ZARN SMTP Server\n"
            "250-Hello c|250-AUTH LOGIN|250-ENHANCEDSTATUSCODES|250-PIPELINING|250 STARTTLS\n"
            "220 2.0.0 Ready to start TLS\n"
            "501 Polite people say HELO\n"
            "250-Hello c|250-AUTH LOGIN|250-ENHANCEDSTATUSCODES|250-PIPELINING|250 STARTTLS\n"
            "503 5.5.0 Bad sequence of commands\n"
            "503 5.5.0 Bad sequence of commands\n"
            "250 2.1.0 a@x.test Address Okay\n");
}

TEST_F(ZnSMTPServerTLSTest, SmtplibWithStartTLSAndLogin) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const char* kScript = R"(
import smtplib, ssl, sys
from email.message import EmailMessage
port, ca = int(sys.argv[1]), sys.argv[2]
s = smtplib.SMTP('127.0.0.1', port, timeout=20)
code, _ = s.ehlo('client.test')
print(code, sorted(s.esmtp_features))
s._host = 'localhost'
s.starttls(context=ssl.create_default_context(cafile=ca))
s.ehlo('client.test')
try:
    s.login('alice', 'wrong')
except smtplib.SMTPAuthenticationError as e:
    print(e.smtp_code)
print(s.login('alice', 'secret'))
for i in range(3):
    m = EmailMessage()
    m['From'] = 'a@x.test'
    m['To'] = 'ok@y.test'
    m['Subject'] = 'n%d' % i
    m.set_content('.leading dot\n..two\n.\nend caf\u00e9 %d\n' % i, cte='8bit')
    print(s.send_message(m))
    sys.stdout.buffer.write(m.as_bytes(policy=m.policy.clone(linesep='\r\n')))
    print('--')
s.quit()
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  // The wrong password has to leave the connection usable, since the good login follows on it.
  const std::string LHead =
      "250 ['auth', 'enhancedstatuscodes', 'pipelining', 'starttls']\n535\n(235, b'2.7.0  welcome alice')\n";
  ASSERT_EQ(LOut.substr(0, LHead.size()), LHead) << LOut;
  const std::vector<std::string> LMsgs = FSink.Messages();
  ASSERT_EQ(LMsgs.size(), 3u);
  size_t LPos = LHead.size();
  // LPos moves through the script's output one message at a time, and the I-th block is compared
  // with the I-th recorded message.
  for (int I = 0; I < 3; ++I) {
    // send_message returns a dictionary of refused recipients, so "{}" means that all were
    // accepted. It takes three characters with its line end.
    ASSERT_EQ(LOut.compare(LPos, 3, "{}\n"), 0) << LOut.substr(LPos);
    LPos += 3;
    const size_t LEnd = LOut.find("--\n", LPos);
    ASSERT_NE(LEnd, std::string::npos);
    // The message equals what was sent, after the Received line.
    EXPECT_EQ(TMailSink::Body(LMsgs[I]), LOut.substr(LPos, LEnd - LPos));
    // The accented letter must arrive as its two UTF-8 bytes, so the server may not recode 8-bit
    // text.
    EXPECT_NE(LMsgs[I].find("end caf\xc3\xa9 " + std::to_string(I)), std::string::npos);
    LPos = LEnd + 3;
  }
}

TEST_F(ZnSMTPServerTLSTest, Swaks) {
  const std::string LSwaks = FindProgram("swaks");
  if (LSwaks.empty()) GTEST_SKIP() << "swaks is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const std::string LPort = std::to_string(Port());
  std::string LOut;
  // Pipelined, then STARTTLS with AUTH LOGIN.
  ASSERT_EQ(RunProgram({LSwaks, "--server", "127.0.0.1", "--port", LPort, "--from", "a@x.test", "--to", "ok@y.test",
                        "--helo", "swaks.test", "--pipeline", "--body", "piped body", "--timeout", "20"},
                       LOut),
            0)
      << LOut;
  // The second run has to log in after STARTTLS; its 235 reply is looked for in the output below.
  ASSERT_EQ(RunProgram({LSwaks, "--server", "127.0.0.1", "--port", LPort, "--from", "a@x.test", "--to", "ok@y.test",
                        "--helo", "swaks.test", "-tls", "-a", "LOGIN", "--auth-user", "alice", "--auth-password",
                        "secret", "--body", "tls body", "--timeout", "20"},
                       LOut),
            0)
      << LOut;
  EXPECT_NE(LOut.find("235 2.7.0  welcome alice"), std::string::npos) << LOut;
  const std::vector<std::string> LMsgs = FSink.Messages();
  ASSERT_EQ(LMsgs.size(), 2u);
  // The blank line in front shows that the text starts right after the header, and the CR LF
  // behind it that the line end was kept.
  EXPECT_NE(LMsgs[0].find("\r\n\r\npiped body\r\n"), std::string::npos) << LMsgs[0];
  EXPECT_NE(LMsgs[1].find("\r\n\r\ntls body\r\n"), std::string::npos) << LMsgs[1];
  EXPECT_NE(LMsgs[1].find("(helo=swaks.test)"), std::string::npos);
}

TEST_F(ZnSMTPServerTLSTest, ImplicitTLSWithOpenSSLClient) {
  const std::string LOpenSSL = FindProgram("openssl");
  if (LOpenSSL.empty()) GTEST_SKIP() << "openssl is not installed";
  FServer.SetUseTLS(utUseImplicitTLS);
  Start();
  // The -crlf option turns each "\n" of the input into CR LF, without which the lone dot would not
  // end the message. The -quiet option also matters: without it s_client takes input lines that
  // begin with Q or R as its own commands, and both RCPT and QUIT are in this input.
  std::string LOut;
  // s_client writes its input at once: the server reads it as a pipelined batch.
  RunProgram({LOpenSSL, "s_client", "-connect", "127.0.0.1:" + std::to_string(Port()), "-CAfile",
                        Pki("ca.pem"), "-verify_return_error", "-servername", "localhost", "-quiet", "-crlf"},
                       LOut, ".", "EHLO c\nMAIL FROM:<a@x.test>\nRCPT TO:<ok@y.test>\nDATA\nsecret body\n.\nQUIT\n");
  // The exit status is not looked at; the greeting, the goodbye and the stored message are what
  // show success.
  EXPECT_NE(LOut.find("220 Welcome to the ZARN SMTP Server"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("221 Signing Off"), std::string::npos) << LOut;
  ASSERT_EQ(FSink.Messages().size(), 1u);
  EXPECT_EQ(TMailSink::Body(FSink.Messages()[0]), "secret body\r\n");
}

TEST_F(ZnSMTPServerTLSTest, SilentTLSClientIsClosed) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseImplicitTLS);
  FServer.SetReadTimeout(300);
  Start();
  // The script sends half a message and then only reads, so "closed" is printed once the server
  // has ended the connection on its own.
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
t = ssl.create_default_context(cafile=sys.argv[2]).wrap_socket(s, server_hostname='localhost')
f = t.makefile('rb')
print(f.readline().decode().strip())
t.sendall(b'EHLO c\r\nMAIL FROM:<a@x.test>\r\nRCPT TO:<ok@y.test>\r\nDATA\r\nhalf\r\n')
while True:
    l = f.readline()
    if not l: break
    print(l.decode().strip())
print('closed')
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  // The 52 characters are the 354 line with its line end (45) and "closed" with its own (7). Any
  // reply between the two would break the match.
  EXPECT_EQ(LOut.substr(LOut.size() - 52), "354 Start mail input; end with <CRLF>.<CRLF>\nclosed\n") << LOut;
  EXPECT_TRUE(FSink.Messages().empty());
}

TEST_F(ZnSMTPServerTLSTest, OurClientWithRequiredTLS) {
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  TZnSMTP LClient;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> LHandler = TrustingHandler();
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  LClient.SetHost("localhost");
  LClient.SetPort(Port());
  LClient.SetReadTimeout(20000);
  LClient.SetUsername("alice");
  LClient.SetPassword("secret");
  LClient.Connect();
  TZnMessage LMsg;
  LMsg.From()->SetText("sender@x.test");
  LMsg.Recipients().SetEMailAddresses("ok@y.test");
  LMsg.Body().SetText("over tls");
  LClient.Send(&LMsg);
  // The client logs in by itself from the user name and password set above; the test makes no
  // separate call for it.
  EXPECT_TRUE(LClient.AuthenticationDone());
  LClient.Disconnect();
  ASSERT_EQ(FSink.Messages().size(), 1u);
  EXPECT_NE(FSink.Messages()[0].find("\r\nover tls\r\n"), std::string::npos);
}

}  // namespace
}  // namespace ZnTest
