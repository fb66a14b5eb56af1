// The POP3 server over a raw socket (exact lines: the login states, the gates, one status
// line per command, the idle limit, STLS), and driven by real clients: python3's poplib and
// curl, over an in-memory mailbox.
#include <Zarn/Protocols/Mail/ZnPOP3Server.h>

#include <gtest/gtest.h>

#include <future>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnPOP3TestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

// Line ends count towards the size, so the texts are 62 and 50 bytes and 112 together. STAT, LIST
// and RETR are compared with these numbers, so a changed text changes them too. The body line that
// begins with a dot makes the server double that dot on the wire.
const std::vector<std::string> kMessages = {
    "From: a@example.com\r\nSubject: one\r\n\r\nHello\r\n.hidden dot\r\nbye\r\n",
    "From: b@example.com\r\nSubject: two\r\n\r\nSecond body\r\n",
};

/// Reads the greeting and logs in with USER and PASS, which must succeed.
void LogIn(TRawClient& C, const std::string& AUser, const std::string& APassword) {
  // A failed ASSERT returns from this helper alone, not from the test that called it. The greeting
  // is consumed here, so a caller must not read it first.
  ASSERT_NE(C.Line(), "<none>");
  C.Send("USER " + AUser);
  ASSERT_EQ(C.Line(), "+OK Password required");
  C.Send("PASS " + APassword);
  ASSERT_EQ(C.Line(), "+OK Login OK");
}

class ZnPOP3ServerTest : public ::testing::Test {
protected:
  // The events are wired before the server goes active. AWithAPOP also shapes the greeting: with
  // the APOP event set it ends in a timestamp, without it the bare welcome text is sent.
  void Start(bool AWithAPOP = true) {
    FMailbox.Serve(FServer, AWithAPOP);
    FServer.SetActive(true);
  }
  int Port() const { return PortOf(FServer); }

  // Declared before the server and so destroyed after it, because the server's event handlers hold
  // a pointer to this mailbox.
  TPOP3Mailbox FMailbox{kMessages};
  TZnPOP3Server FServer;
};

// One session runs from login to QUIT, so a step depends on the state left by those before it. The
// refused PASS keeps the user name: the later "PASS secret" logs alice in without a second USER.
TEST_F(ZnPOP3ServerTest, LoginStatesAndCommandsLineByLine) {
  Start(false);
  TRawClient C(Port());
  ASSERT_TRUE(C.Connected());
  EXPECT_EQ(C.Line(), "+OK Welcome to Zarn POP3 Server");
  // A null Send sends nothing and reads the next line of the reply already under way. "LIST"
  // therefore takes four steps: "+OK", "1 62", "2 50" and ".".
  struct TStep {
    const char* Send;
    const char* Expect;
  } const LSteps[] = {
      {"CAPA", "+OK Capability list follows"}, {nullptr, "UIDL"}, {nullptr, "USER"}, {nullptr, "."},
      {"LIST", "-ERR Please login first"},
      {"STAT", "-ERR Please login first"},
      {"APOP alice 0123", "-ERR Command Not Handled: APOP"},
      {"USER alice", "+OK Password required"},
      {"PASS wrong", "-ERR Bad login"},
      {"STAT", "-ERR Please login first"},
      {"PASS secret", "+OK Login OK"},
      // After login the authorization commands are refused: no renaming of the session.
      {"USER bob", "-ERR Wrong State"},
      {"PASS hunter2", "-ERR Wrong State"},
      {"APOP bob x", "-ERR Wrong State"},
      {"STLS", "-ERR Command Not Handled: STLS"},
      {"XYZZY some words", "-ERR Sorry, Unknown Command"},
      {"NOOP", "+OK NOOP"},
      {"STAT", "+OK 2 112"},
      {"LIST 2", "+OK 2 50"},
      {"LIST", "+OK"}, {nullptr, "1 62"}, {nullptr, "2 50"}, {nullptr, "."},
      {"RETR abc", "-ERR Invalid message number"},
      {"RETR 9", "-ERR No such message"},
      {"RETR 1", "+OK 62 octets"}, {nullptr, "From: a@example.com"}, {nullptr, "Subject: one"}, {nullptr, ""},
      {nullptr, "Hello"}, {nullptr, "..hidden dot"}, {nullptr, "bye"}, {nullptr, "."},
      {"TOP 1", "-ERR Invalid Syntax"},
      {"TOP 0 5", "-ERR Invalid Syntax"},
      {"TOP 2 0", "+OK"}, {nullptr, "From: b@example.com"}, {nullptr, "Subject: two"}, {nullptr, ""}, {nullptr, "."},
      {"UIDL 2", "+OK 2 uid-2"},
      {"DELE x", "-ERR Invalid message number"},
      {"DELE 1", "+OK"},
      {"RSET", "+OK Reset"},
      {"DELE 2", "+OK"},
      {"QUIT", "+OK Closing Connection Channel."},
  };
  // ASSERT stops at the first mismatch, since one missing or extra line would put the later
  // replies out of step with their commands.
  for (const TStep& S : LSteps) {
    if (S.Send) C.Send(S.Send);
    ASSERT_EQ(C.Line(), S.Expect) << (S.Send ? S.Send : "(continued)");
  }
  EXPECT_TRUE(C.SeesClose());
  EXPECT_TRUE(WaitUntil([&] { return FMailbox.Quits == 1; }, 10000));
  // "TOP 1" and "TOP 0 5" were refused before the event was raised, so the mailbox logged just the
  // valid call.
  EXPECT_EQ(FMailbox.Tops(), std::vector<std::string>{"2/0"});

  // The deletion of message 2 was committed by QUIT; the RSET undid the first.
  TRawClient D(Port());
  // Both users share the same messages, so bob's login shows what alice's QUIT removed: 112 bytes
  // less the 50 of message 2 leave 62.
  LogIn(D, "bob", "hunter2");
  D.Send("STAT");
  EXPECT_EQ(D.Line(), "+OK 1 62");
}

// Serve is called directly instead of Start, because two events have to be taken away between the
// wiring and the activation.
TEST_F(ZnPOP3ServerTest, UnhandledCommandsAfterLogin) {
  FMailbox.Serve(FServer, false);
  FServer.OnList = nullptr;
  FServer.OnUIDL = nullptr;
  // The promise hands the line from the server's handler to the test body. A second set_value
  // would throw, so this test may send just one unknown command.
  std::promise<std::string> LUnknown;
  FServer.CommandHandlers().OnCommandHandlersException = [&](const std::string& ALine, TZnContext*) {
    LUnknown.set_value(ALine);
  };
  FServer.SetActive(true);
  TRawClient C(Port());
  LogIn(C, "alice", "secret");
  C.Send("CAPA");
  EXPECT_EQ(C.Line(), "+OK Capability list follows");
  EXPECT_EQ(C.Line(), "USER");  // no UIDL without OnUIDL
  EXPECT_EQ(C.Line(), ".");
  C.Send("LIST");
  EXPECT_EQ(C.Line(), "-ERR Command Not Handled: LIST");
  C.Send("UIDL 1");
  EXPECT_EQ(C.Line(), "-ERR Command Not Handled: UIDL");
  // An unknown command still reaches the handler collection's event.
  C.Send("FOO bar");
  EXPECT_EQ(C.Line(), "-ERR Sorry, Unknown Command");
  auto LFuture = LUnknown.get_future();
  // The wait has a limit, so an event that never fires fails the test instead of hanging it in
  // get().
  ASSERT_EQ(LFuture.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(LFuture.get(), "FOO bar");
}

TEST_F(ZnPOP3ServerTest, APOPChecksTheDigestAndNamesTheMailbox) {
  Start(true);
  TRawClient C(Port());
  // "+OK Welcome to Zarn POP3 Server <pid.clock@host>"
  const std::string LGreeting = C.Line();
  const std::string kPrefix = "+OK Welcome to Zarn POP3 Server <";
  ASSERT_EQ(LGreeting.compare(0, kPrefix.size(), kPrefix), 0) << LGreeting;
  ASSERT_EQ(LGreeting.back(), '>') << LGreeting;
  // The digest covers the angle brackets, so the cut starts on the '<' that ends the prefix: the
  // prefix has 33 characters and the stamp begins at index 32.
  const std::string LStamp = LGreeting.substr(kPrefix.size() - 1);
  const size_t LDot = LStamp.find('.');
  const size_t LAt = LStamp.find('@');
  ASSERT_TRUE(LDot != std::string::npos && LAt != std::string::npos && LDot < LAt) << LStamp;
  // The server runs inside the test process, so the number between '<' and '.' must be our own
  // pid. For a stamp "<1896.5@h>" LDot is 5 and substr(1, 4) gives "1896".
  EXPECT_EQ(LStamp.substr(1, LDot - 1), std::to_string(getpid()));
  for (size_t I = LDot + 1; I < LAt; ++I) EXPECT_TRUE(isdigit(static_cast<unsigned char>(LStamp[I]))) << LStamp;
  const std::string LDigest = ZnAPOPDigest(LStamp, "secret");
  // The same digest in capitals has to be refused: the comparison is exact, and the hex digits are
  // expected in lower case.
  std::string LUpper = LDigest;
  for (char& Ch : LUpper) Ch = static_cast<char>(toupper(static_cast<unsigned char>(Ch)));
  // The order matters. Three failed APOPs leave the session open but still not logged in, as STAT
  // shows, and the correct digest is sent last, after a USER that names somebody else.
  struct TStep {
    std::string Send;
    std::string Expect;
  } const LSteps[] = {
      {"APOP alice " + LUpper, "-ERR Login failed"},
      // A mailbox the program does not know has no password: the digest of the bare
      // timestamp is no login.
      {"APOP nobody " + ZnAPOPDigest(LStamp, ""), "-ERR Login failed"},
      {"APOP alice", "-ERR Login failed"},
      {"STAT", "-ERR Please login first"},
      {"USER bob", "+OK Password required"},
      {"APOP alice " + LDigest, "+OK Login OK"},
      {"STAT", "+OK 2 112"},
  };
  for (const TStep& S : LSteps) {
    C.Send(S.Send);
    ASSERT_EQ(C.Line(), S.Expect) << S.Send;
  }
  // The session is alice's, whose digest was checked, not bob's of the USER before it.
  EXPECT_EQ(FMailbox.StatUser(), "alice");
}

TEST_F(ZnPOP3ServerTest, SilentClientIsClosedWithoutQuit) {
  // Set before activation, and short, so that the idle limit passes quickly while the client sends
  // nothing.
  FServer.SetReadTimeout(200);
  Start();
  EXPECT_EQ(FServer.ReadTimeout(), 200);
  TRawClient C(Port());
  EXPECT_NE(C.Line(), "<none>");
  EXPECT_TRUE(C.SeesClose());
  // A timeout is not a QUIT: the quit event, which commits deletions in this mailbox, must not run
  // for a client that just fell silent.
  EXPECT_EQ(FMailbox.Quits, 0);
  // A fresh server is asked for the default, because the fixture's own value was changed above.
  EXPECT_EQ(TZnPOP3Server().ReadTimeout(), 600000);
}

// The default port follows the TLS mode: implicit TLS moves it to 995, and explicit TLS, which
// starts in plain text, brings it back to 110.
TEST_F(ZnPOP3ServerTest, DefaultsAndPorts) {
  EXPECT_EQ(FServer.DefaultPort(), 110);
  EXPECT_EQ(FServer.UseTLS(), utNoTLSSupport);
  TZnServerIOHandlerSSLOpenSSL LHandler;
  FServer.SetIOHandler(&LHandler);
  FServer.SetUseTLS(utUseImplicitTLS);
  EXPECT_EQ(FServer.DefaultPort(), 995);
  FServer.SetUseTLS(utUseExplicitTLS);
  EXPECT_EQ(FServer.DefaultPort(), 110);
  // LHandler is local and dies before the fixture's server does, so the server has to let go of it
  // here, with TLS switched off first.
  FServer.SetUseTLS(utNoTLSSupport);
  FServer.SetIOHandler(nullptr);
}

// -- TLS ----------------------------------------------------------------------------------

class ZnPOP3ServerTLSTest : public TTLSServerFixture<ZnPOP3ServerTest> {};

// With TLS required, CAPA still answers in plain text, so that a client can discover STLS, but
// USER is refused and the connection closed.
TEST_F(ZnPOP3ServerTLSTest, RequireTLSRefusesPlainLogin) {
  FServer.SetUseTLS(utUseRequireTLS);
  Start();
  TRawClient C(Port());
  // Reads the greeting away, so that the next line belongs to CAPA.
  C.Line();
  C.Send("CAPA");
  EXPECT_EQ(C.Line(), "+OK Capability list follows");
  EXPECT_EQ(C.Line(), "UIDL");
  EXPECT_EQ(C.Line(), "STLS");
  EXPECT_EQ(C.Line(), "USER");
  EXPECT_EQ(C.Line(), ".");
  C.Send("USER alice");
  EXPECT_EQ(C.Line(), "-ERR Must use STLS");
  EXPECT_TRUE(C.SeesClose());
}

// A command written in the same segment as STLS was said in plain text: it must never run.
// Python speaks TLS on the raw socket after the plain exchange.
TEST_F(ZnPOP3ServerTLSTest, STLSDropsPipelinedPlainCommands) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  // Without APOP the greeting carries no timestamp, which would differ from run to run, so the
  // script's output can be compared in full.
  Start(false);
  {
    TRawClient C(Port());
    LogIn(C, "alice", "secret");
    C.Send("STLS");
    EXPECT_EQ(C.Line(), "-ERR Command not permitted in this state");
  }
  // The first sendall puts STLS, USER and PASS together. If the plain USER and PASS ran, STAT
  // under TLS would succeed or read a stray reply; it must say "Please login first". The last
  // sendall shows that pipelining inside TLS still works and gives four replies in order.
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
print(f.readline().decode().strip())
s.sendall(b'STLS\r\nUSER alice\r\nPASS secret\r\n')
print(f.readline().decode().strip())
ctx = ssl.create_default_context(cafile=sys.argv[2])
t = ctx.wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
t.sendall(b'STAT\r\n')
print(g.readline().decode().strip())
t.sendall(b'STLS\r\n')
print(g.readline().decode().strip())
t.sendall(b'USER alice\r\nPASS secret\r\nSTLS\r\nQUIT\r\n')
for _ in range(4): print(g.readline().decode().strip())
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut,
            "+OK Welcome to Zarn POP3 Server\n+OK Begin TLS negotiation\n-ERR Please login first\n"
            "-ERR Command not permitted when TLS active\n+OK Password required\n+OK Login OK\n"
            "-ERR Command not permitted when TLS active\n+OK Closing Connection Channel.\n");
}

// The first session upgrades with STLS and commits the deletion of message 2. The second stays in
// plain text, which explicit TLS allows, logs in with APOP and sees (1, 62). Its repeated APOP is
// refused for the state, not for the digest.
TEST_F(ZnPOP3ServerTLSTest, PoplibSession) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const char* kScript = R"(
import poplib, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
p = poplib.POP3('127.0.0.1', port, timeout=20)
print(sorted(p.capa().keys()))
p.stls(ssl.create_default_context(cafile=ca))
p.user('alice'); p.pass_('secret')
print(p.stat())
print(p.list()[1])
r = p.retr(1)[1]
print(r[-3:])
print(p.top(1, 1)[1])
print(p.uidl()[1], p.uidl(2))
p.dele(1); p.rset(); p.dele(2)
print(p.quit())
q = poplib.POP3('127.0.0.1', port, timeout=20)
q.apop('bob', 'hunter2')
print(q.stat())
try:
    q.apop('bob', 'hunter2')
except poplib.error_proto as e:
    print(e)
q.quit()
)";
  int LExit = 0;
  const std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut,
            "['STLS', 'UIDL', 'USER']\n"
            "(2, 112)\n"
            "[b'1 62', b'2 50']\n"
            "[b'Hello', b'.hidden dot', b'bye']\n"
            "[b'From: a@example.com', b'Subject: one', b'', b'Hello']\n"
            "[b'1 uid-1', b'2 uid-2'] b'+OK 2 uid-2'\n"
            "b'+OK Closing Connection Channel.'\n"
            "(1, 62)\n"
            "b'-ERR Wrong State'\n");
}

TEST_F(ZnPOP3ServerTLSTest, CurlPlainImplicitAndRequiredTLS) {
  const std::string LCurl = FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const std::string LBase = "://127.0.0.1:" + std::to_string(Port());
  std::string LOut;
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--user", "alice:secret", "pop3" + LBase + "/"}, LOut), 0)
      << LOut;
  // curl strips the status line and the closing dot, which leaves the two listing lines.
  EXPECT_EQ(LOut, "1 62\r\n2 50\r\n");
  // The certificate names localhost; --resolve keeps curl's own lookup of that name out of the test.
  const auto LLocal = [](int APort) { return "localhost:" + std::to_string(APort) + ":127.0.0.1"; };
  // "--ssl-reqd" makes curl fail rather than continue in plain text, so exit code 0 also proves
  // the upgrade.
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--resolve", LLocal(Port()), "--ssl-reqd", "--cacert",
                        Pki("ca.pem"), "--user", "bob:hunter2", "pop3://localhost:" + std::to_string(Port()) + "/2"},
                       LOut),
            0)
      << LOut;
  EXPECT_EQ(LOut, kMessages[1]);

  // Implicit TLS needs a server of its own, since the fixture's is already running in explicit
  // mode.
  TZnPOP3Server LImplicit;
  TZnServerIOHandlerSSLOpenSSL LHandler;
  LHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
  LHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
  LImplicit.SetIOHandler(&LHandler);
  LImplicit.SetUseTLS(utUseImplicitTLS);
  TPOP3Mailbox LMailbox{kMessages};
  LMailbox.Serve(LImplicit);
  LImplicit.SetActive(true);
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--resolve", LLocal(PortOf(LImplicit)), "--cacert",
                        Pki("ca.pem"), "--user", "alice:secret",
                        "pop3s://localhost:" + std::to_string(PortOf(LImplicit)) + "/1"},
                       LOut),
            0)
      << LOut;
  // The dot doubled on the wire is single again, so the text equals the stored message.
  EXPECT_EQ(LOut, "From: a@example.com\r\nSubject: one\r\n\r\nHello\r\n.hidden dot\r\nbye\r\n");
  // LHandler and LMailbox are declared after the server and are destroyed before it, so it is
  // stopped while they still exist.
  LImplicit.SetActive(false);
}

}  // namespace
}  // namespace ZnTest
