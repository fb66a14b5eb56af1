// The IMAP4 server on the sample in-memory store, driven by real clients: python3's imaplib
// (STARTTLS with the test certificate, a byte-exact RFC822 fetch, a 1 MB APPEND), curl
// (imap:// LIST and APPEND with -T) and our own TZnIMAP4; TLS rules over a raw socket and
// the implicit-TLS handshake.
#include <Zarn/Protocols/Mail/ZnIMAP4Server.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnIMAP4ServerFixture.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using namespace Zarn;

using ZnIMAP4ServerInterop = TIMAP4StoreServerFixture;

// Puts the TLS set-up around the same store fixture. Each test sets its TLS mode before Start,
// which activates the server.
class ZnIMAP4ServerTLS : public TTLSServerFixture<ZnIMAP4ServerInterop> {};

// One imaplib session from STARTTLS to LOGOUT, printed step by step and compared as a whole.
// Message 2 is marked deleted before the APPEND and expunged after it, so the final FETCH shows
// UIDs 101 and 105 as numbers 1 and 2.
TEST_F(ZnIMAP4ServerTLS, ImaplibSessionOverSTARTTLS) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const char* kScript = R"(
import imaplib, ssl, sys
port, ca = int(sys.argv[1]), sys.argv[2]
m = imaplib.IMAP4('127.0.0.1', port, timeout=20)
m.host = 'localhost'  # the name the certificate holds
print(sorted(m.capabilities))
print(m.starttls(ssl.create_default_context(cafile=ca))[0])
print(sorted(m.capabilities))
print(m.login('alice', 'sec ret"1'))
print(m.list())
print(m.status('INBOX', '(MESSAGES UNSEEN)'))
print(m.select('INBOX', readonly=True))
print(m.select('INBOX'))
print(m.fetch('1:*', '(FLAGS)'))
print(m.fetch('3,1', '(FLAGS)'), m.fetch('*', '(FLAGS)')[1])
r = m.fetch('1', '(RFC822)')
print(r[1][0][0], r[1][0][1] == sys.argv[3].encode().replace(b'|', b'\r\n'))
print(m.uid('FETCH', '105', '(UID RFC822.SIZE)'))
print(m.store('2', '+FLAGS', '(\\Deleted)'))
print(m.search(None, 'FROM', '"alice"'), m.search(None, 'SUBJECT', 'hello'))
print(m.copy('1', 'Archive'))
big = b'Subject: big\r\n\r\n' + (b'x' * 1022 + b'\r\n') * 1024
print(m.append('INBOX', None, None, big))
print(m.expunge())
print(m.fetch('1:*', '(UID)'))
print(m.close())
print(m.logout()[0])
)";
  std::string LOutput;
  std::string LBody = TIMAP4SampleStore::kMessage1;
  // Turns each CR LF into "|" so that the body passes as one argument; the script turns it back
  // before comparing. The body holds no "|" of its own. The search resumes at P + 1, just behind
  // the one character put in.
  for (size_t P = LBody.find("\r\n"); P != std::string::npos; P = LBody.find("\r\n", P + 1)) LBody.replace(P, 2, "|");
  const int LExit = RunProgram(
      {"/usr/bin/python3", "-W", "ignore", "-c", kScript, std::to_string(Port()), Pki("ca.pem"), LBody}, LOutput);
  ASSERT_EQ(LExit, 0) << LOutput;
  // Python's repr doubles the backslash of \Seen and C++ doubles both again, hence four. imaplib
  // upper-cases the capabilities. The body's literal size is 93 octets, CR LF pairs included, and
  // STARTTLS is no longer offered once TLS is on.
  EXPECT_EQ(LOutput,
            "['IMAP4REV1', 'STARTTLS']\n"
            "OK\n"
            "['IMAP4REV1']\n"
            "('OK', [b'Completed'])\n"
            "('OK', [b'() \".\" Archive', b'() \".\" INBOX'])\n"
            "('OK', [b'INBOX (MESSAGES 3 UNSEEN 2)'])\n"
            "('OK', [b'3'])\n"
            "('OK', [b'3'])\n"
            "('OK', [b'1 (FLAGS (\\\\Seen))', b'2 (FLAGS ())', b'3 (FLAGS ())'])\n"
            "('OK', [b'3 (FLAGS ())', b'1 (FLAGS (\\\\Seen))']) [b'3 (FLAGS ())']\n"
            "b'1 (FLAGS (\\\\Seen) RFC822 {93}' True\n"
            "('OK', [b'3 (UID 105)', b'3 (UID 105 RFC822.SIZE 52)'])\n"
            "('OK', [b'2 (FLAGS (\\\\Deleted))'])\n"
            "('OK', [b'1']) ('OK', [b'1 3'])\n"
            "('OK', [b'Completed'])\n"
            "('OK', [b'Completed'])\n"
            "('OK', [b'2'])\n"
            "('OK', [b'1 (UID 101)', b'2 (UID 105)'])\n"
            "('OK', [b'Completed'])\n"
            "BYE\n");
  // The store holds the appended message that the session's list did not show: 101 and 105 remain,
  // and the new one comes third.
  const auto LInbox = FStore->Box("alice", "INBOX");
  ASSERT_EQ(LInbox.Messages.size(), 3u);
  // "Subject: big" and two CR LF pairs make 16 octets; then come 1024 lines of 1022 + 2.
  EXPECT_EQ(LInbox.Messages[2].Text.size(), 16u + 1024u * 1024u);
  EXPECT_EQ(FStore->Box("alice", "Archive").Messages.size(), 1u);
}

// After an EXPUNGE the client's numbers follow the server's: a STORE by number hits the
// message the client means. The common searches work, and an APPEND past the literal bound
// is refused without its bytes.
TEST_F(ZnIMAP4ServerInterop, ImaplibNumbersAfterExpungeSearchesAndTooBigAppend) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // The script's 1001-octet literal is one over this bound; the 21 octets of the second APPEND
  // fit.
  FServer.SetMaxLiteralSize(1000);
  Start();
  // Once UID 101 is expunged, number 1 means UID 102. The fetched subject, "meeting", and the UID
  // SEARCH answer, 102, both show that client and server agree on it.
  const char* kScript = R"(
import imaplib, sys
m = imaplib.IMAP4('127.0.0.1', int(sys.argv[1]), timeout=20)
m.login('alice', 'sec ret"1')
m.select('INBOX')
print(m.search(None, 'ALL'), m.search(None, 'UNSEEN'))
m.store('1', '+FLAGS', '(\\Deleted)')
print(m.expunge())
h = m.fetch('1', '(RFC822.HEADER)')[1][0][1]
print([l for l in h.split(b'\r\n') if l.startswith(b'Subject')])
m.store('1', '+FLAGS', '(\\Flagged)')
print(m.search(None, 'FLAGGED'), m.uid('SEARCH', 'FLAGGED'))
print(m.append('INBOX', None, None, b'x' * 1001))
print(m.append('INBOX', None, None, b'Subject: fits\r\n\r\nok\r\n')[0])
print(m.logout()[0])
)";
  std::string LOut;
  const int LExit = RunProgram({"/usr/bin/python3", "-W", "ignore", "-c", kScript, std::to_string(Port())}, LOut);
  ASSERT_EQ(LExit, 0) << LOut;
  // The NO comes in place of the go-ahead for the literal, so the connection stays in step and the
  // next APPEND succeeds.
  EXPECT_EQ(LOut,
            "('OK', [b'1 2 3']) ('OK', [b'2 3'])\n"
            "('OK', [b'1'])\n"
            "[b'Subject: meeting']\n"
            "('OK', [b'1']) ('OK', [b'102'])\n"
            "('NO', [b'[TOOBIG] Literal too large'])\n"
            "OK\n"
            "BYE\n");
  const auto LInbox = FStore->Box("alice", "INBOX");
  ASSERT_EQ(LInbox.Messages.size(), 3u);
  EXPECT_EQ(LInbox.Messages[0].UID, 102);
  EXPECT_EQ(LInbox.Messages[2].Text, "Subject: fits\r\n\r\nok\r\n");
}

TEST_F(ZnIMAP4ServerInterop, CurlListAndAppend) {
  const std::string LCurl = FindProgram("curl");
  if (LCurl.empty()) GTEST_SKIP() << "curl is not installed";
  Start();
  const std::string LUrl = "imap://127.0.0.1:" + std::to_string(Port()) + "/";
  // The space and the quote in the password make curl send it as a quoted string with an escape,
  // which the server must undo.
  const std::string LLogin = std::string("alice:") + kIMAP4SamplePassword;
  std::string LOut;
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--user", LLogin, LUrl}, LOut), 0) << LOut;
  // With no mailbox in the URL, curl sends LIST and prints the raw reply lines, CR LF included.
  EXPECT_EQ(LOut, "* LIST () \".\" Archive\r\n* LIST () \".\" INBOX\r\n");
  const std::filesystem::path LFile = FDir.File("upload.eml");
  {
    // The inner block closes the file, so its bytes are written out before curl reads it.
    std::ofstream LOutFile(LFile, std::ios::binary);
    LOutFile << "Subject: by curl\r\n\r\nhello\r\n";
  }
  ASSERT_EQ(RunProgram({LCurl, "-sS", "--max-time", "20", "--user", LLogin, "-T", LFile.string(), LUrl + "Archive"},
                       LOut),
            0)
      << LOut;
  const auto LArchive = FStore->Box("alice", "Archive");
  ASSERT_EQ(LArchive.Messages.size(), 1u);
  EXPECT_EQ(LArchive.Messages[0].Text, "Subject: by curl\r\n\r\nhello\r\n");
}

TEST_F(ZnIMAP4ServerTLS, OurClientWithSTARTTLS) {
  FServer.SetUseTLS(utUseRequireTLS);
  Start();
  // Declared before LClient, which keeps a bare pointer to it, so the handler is destroyed after
  // the client.
  auto LHandler = TrustingHandler();
  TZnIMAP4 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  LClient.SetHost("localhost");
  LClient.SetPort(Port());
  LClient.SetReadTimeout(30000);
  LClient.SetUsername("alice");
  LClient.SetPassword(kIMAP4SamplePassword);
  ASSERT_TRUE(LClient.Connect(true));
  EXPECT_FALSE(LHandler->PassThrough());
  EXPECT_EQ(LClient.ConnectionState(), csAuthenticated);
  ASSERT_TRUE(LClient.SelectMailBox("INBOX"));
  EXPECT_EQ(LClient.MailBox().TotalMsgs(), 3);
  TZnMessage LMsg;
  // 3 is a sequence number; the message behind it has UID 105.
  ASSERT_TRUE(LClient.Retrieve(3, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "Re: hello");
  TZnMessage LNew;
  LNew.SetSubject("from our client");
  LNew.Body().Add("hi");
  ASSERT_TRUE(LClient.AppendMsg("Archive", &LNew));
  TZnMessageFlagsSet LSeen;
  LSeen.Include(mfSeen);
  // Only the reply can be checked: the flag goes into the session's mailbox, and the store's copy
  // does not change.
  EXPECT_TRUE(LClient.StoreFlags({2}, sdAdd, LSeen));
  LClient.Disconnect();
  const auto LArchive = FStore->Box("alice", "Archive");
  ASSERT_EQ(LArchive.Messages.size(), 1u);
  EXPECT_NE(LArchive.Messages[0].Text.find("from our client"), std::string::npos);
}

TEST_F(ZnIMAP4ServerTLS, RequireTLSRules) {
  FServer.SetUseTLS(utUseRequireTLS);
  // A tripwire: should LOGIN reach its handler without TLS, the client would read "a2 OK must not
  // run" in place of the refusal expected below.
  FServer.OnCommandLOGIN = [](TZnContext* AContext, const std::string& ATag, const std::string&) {
    AContext->Connection()->IOHandler()->WriteLn(ATag + " OK must not run");
  };
  Start();
  TRawClient C(Port());
  ASSERT_NE(C.Line(), "<none>");
  C.Send("a1 CAPABILITY");
  EXPECT_EQ(C.Line(), "* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED");
  EXPECT_EQ(C.Line(), "a1 OK Completed");
  C.Send("a2 LOGIN alice x");
  EXPECT_EQ(C.Line(), "a2 NO Must issue a STARTTLS command first");
  EXPECT_TRUE(C.SeesClose());
}

// Python speaks TLS on the raw socket after the plain exchange: what was pipelined behind
// STARTTLS in plain text never runs, and STARTTLS under TLS is refused.
TEST_F(ZnIMAP4ServerTLS, STARTTLSHandshakeAndImplicitTLS) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // In this mode TLS is offered and not demanded, so the pipelined LOGIN would get some answer if
  // it ran.
  FServer.SetUseTLS(utUseExplicitTLS);
  Start();
  const char* kScript = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
f = s.makefile('rb')
print(f.readline().decode().startswith('* OK Zarn IMAP server version'))
s.sendall(b'a1 STARTTLS\r\na2 LOGIN alice x\r\n')
print(f.readline().decode().strip())
t = ssl.create_default_context(cafile=sys.argv[2]).wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
t.sendall(b'b1 CAPABILITY\r\nb2 STARTTLS\r\n')
for _ in range(3): print(g.readline().decode().strip())
)";
  int LExit = 0;
  std::string LOut = Python(kScript, LExit);
  ASSERT_EQ(LExit, 0) << LOut;
  // The first line read under TLS belongs to b1. Had the server kept a2 from the plain text and
  // run it after the handshake, its reply would have come first.
  EXPECT_EQ(LOut,
            "True\na1 OK Begin TLS negotiation now\n* CAPABILITY IMAP4rev1\nb1 OK Completed\n"
            "b2 BAD Command not permitted when TLS active\n");

  // A second server with no store behind it: a greeting and LOGOUT need none.
  TZnIMAP4Server LImplicit;
  TZnServerIOHandlerSSLOpenSSL LHandler;
  LHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
  LHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
  AddLoopbackBinding(LImplicit);
  LImplicit.SetIOHandler(&LHandler);
  LImplicit.SetUseTLS(utUseImplicitTLS);
  // Switching to implicit TLS moves the default port to 993, the standard one for IMAP over TLS;
  // the test connects to the loopback binding's port.
  EXPECT_EQ(LImplicit.DefaultPort(), 993);
  // Shortens the greeting to a bare "* OK", without the server name and version the first server
  // sends.
  LImplicit.SetSaferMode(true);
  LImplicit.SetActive(true);
  const char* kImplicit = R"(
import socket, ssl, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=20)
t = ssl.create_default_context(cafile=sys.argv[2]).wrap_socket(s, server_hostname='localhost')
g = t.makefile('rb')
print(g.readline().decode().strip())
t.sendall(b'x LOGOUT\r\n')
for _ in range(2): print(g.readline().decode().strip())
)";
  LOut.clear();
  LExit = RunProgram({"/usr/bin/python3", "-W", "ignore", "-c", kImplicit, std::to_string(PortOf(LImplicit)),
                      Pki("ca.pem")},
                     LOut);
  ASSERT_EQ(LExit, 0) << LOut;
  EXPECT_EQ(LOut, "* OK\n* BYE May your God go with you.\nx OK Completed\n");
  // Stopped while LHandler still exists: it is declared after LImplicit, so it is destroyed first.
  LImplicit.SetActive(false);
}

}  // namespace
}  // namespace ZnTest
