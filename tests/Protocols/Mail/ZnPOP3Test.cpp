// The POP3 client against a scripted peer (exact lines: greetings with and without a
// timestamp, the APOP digest, CAPA "-ERR", continuation replies, SASL refusals, 64-bit
// sizes, unsafe arguments) and against our own server (messages parsed and raw, deletion,
// STLS).
#include <Zarn/Protocols/Mail/ZnPOP3.h>

#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include <Zarn/Protocols/Mail/ZnText.h>
#include <Zarn/Rtl/Classes.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/LineServices/ZnLineScriptPeer.h"
#include "Protocols/Mail/ZnPOP3TestSupport.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using TLines = std::vector<std::string>;

/// Answers from a table of command line -> reply bytes; QUIT answers "+OK bye" and closes.
TLineScriptPeer::TAnswer Script(std::map<std::string, std::string> ATable) {
  // The table is captured by copy, because the peer calls this lambda after Script has returned. A
  // command must match its key in full: "TOP 1" would not find "TOP 1 0" and would get "-ERR
  // unexpected".
  return [ATable](const std::string& ALine, bool& AClose) -> std::string {
    if (ALine == "QUIT") {
      AClose = true;
      return "+OK bye\r\n";
    }
    auto It = ATable.find(ALine);
    return It != ATable.end() ? It->second : "-ERR unexpected\r\n";
  };
}

// Connect also logs in, as AutoLogin is on by default, so CAPA and the login commands are
// exchanged in here and a refused login is thrown from here. User name, password and login type
// must be set before the call.
void ConnectTo(TZnPOP3& AClient, int APort) {
  AClient.SetHost("127.0.0.1");
  AClient.SetPort(APort);
  AClient.SetReadTimeout(20000);
  AClient.Connect();
}

// Copies the strings into a vector, so that a test can compare the whole list, order included,
// with a braced one.
TLines LinesOf(const TStrings& AStrings) {
  TLines L;
  for (int I = 0; I < AStrings.Count(); ++I) L.push_back(AStrings.Get(I));
  return L;
}

TEST(ZnPOP3Test, APOPTimestampDigestAndCapaRefused) {
  // RFC 1939's own example.
  TLineScriptPeer LPeer("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us> more\r\n",
                        Script({{"CAPA", "-ERR no capa\r\n"},
                                {"APOP mrose c4c9334bac560ecc979e58001b3e22fb", "+OK maildrop has 1 message\r\n"}}));
  // The peer's table holds the digest of the timestamp followed by "tanstaaf", so a client that
  // hashed anything else would get "-ERR unexpected" and its login would fail.
  TZnPOP3 LClient;
  LClient.SetAuthType(atAPOP);
  LClient.SetUsername("mrose");
  LClient.SetPassword("tanstaaf");
  ConnectTo(LClient, LPeer.Port());
  // The timestamp is cut out from '<' to '>' with both brackets kept; the text around it in the
  // greeting is dropped.
  EXPECT_EQ(LClient.APOPTimestamp(), "<1896.697170952@dbc.mtview.ca.us>");
  EXPECT_TRUE(LClient.APOPAvailable());
  // A refused CAPA is no error: the capability list stays empty and the login goes on.
  EXPECT_FALSE(LClient.CapaAvailable());
  EXPECT_EQ(LClient.CapabilityList()->Count(), 0);
  EXPECT_FALSE(LClient.GetSupportsTLS());
  LClient.Disconnect();
  // The peer records lines on its own side of the connection, so the test waits for the third,
  // QUIT, before it compares the list.
  EXPECT_TRUE(WaitUntil([&] { return LPeer.Lines().size() == 3; }, 10000));
  EXPECT_EQ(LPeer.Lines(), (TLines{"CAPA", "APOP mrose c4c9334bac560ecc979e58001b3e22fb", "QUIT"}));
}

// Each case ends in an exception from Connect with the client already disconnected. Sent shows how
// far the login got: the bad timestamp, the unsafe names and the missing SASL mechanism stop it
// after CAPA, before any login command goes out. In the refused SASL case no credentials follow
// "AUTH PLAIN".
TEST(ZnPOP3Test, LoginFailuresDisconnectBeforeRaising) {
  // User is a std::string with an explicit length in the NUL case: "bob\0x" taken as a plain C
  // string would end after "bob" and test nothing.
  struct TCase {
    const char* Name;
    std::string Greeting;
    std::string Capa;
    TZnPOP3AuthenticationType Auth;
    std::string User;
    TLines Sent;  // what the peer saw
  } const LCases[] = {
      {"no '>' after '<': no timestamp", "+OK hi <1896.697\r\n", "-ERR\r\n", atAPOP, "mrose", {"CAPA", "QUIT"}},
      {"CR LF in the user name", "+OK hi\r\n", "-ERR\r\n", atUserPass, "bob\r\nDELE 1", {"CAPA", "QUIT"}},
      {"NUL in the user name", "+OK hi\r\n", "-ERR\r\n", atUserPass, std::string("bob\0x", 5), {"CAPA", "QUIT"}},
      {"refused password", "+OK hi\r\n", "-ERR\r\n", atUserPass, "bob", {"CAPA", "USER bob", "PASS pw", "QUIT"}},
      {"SASL refused", "+OK hi\r\n", "+OK\r\nSASL PLAIN\r\n.\r\n", atSASL, "bob",
       {"CAPA", "AUTH PLAIN", "QUIT"}},
      {"SASL not offered", "+OK hi\r\n", "+OK\r\nUSER\r\n.\r\n", atSASL, "bob", {"CAPA", "QUIT"}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // One table serves all the cases; the greeting and the CAPA reply are what differ on the
    // peer's side.
    TLineScriptPeer LPeer(C.Greeting, Script({{"CAPA", C.Capa},
                                              {"USER bob", "+OK\r\n"},
                                              {"PASS pw", "-ERR [AUTH] invalid password\r\n"},
                                              {"AUTH PLAIN", "-ERR [AUTH] Authentication failed\r\n"}}));
    // The provider, the mechanism and the client point to one another in this order, so each is
    // declared before its user and outlives it.
    TZnUserPassProvider LProvider;
    LProvider.SetUsername("bob");
    LProvider.SetPassword("pw");
    TZnSASLPlain LPlain;
    LPlain.SetUserPassProvider(&LProvider);
    TZnPOP3 LClient;
    // Registered in every case, but used just by those with atSASL.
    LClient.SASLMechanisms().Add()->SetSASL(&LPlain);
    LClient.SetAuthType(C.Auth);
    LClient.SetUsername(C.User);
    LClient.SetPassword("pw");
    // Handlers are tried in order, so the two specific types stand before the general
    // EZnException, which covers the cases without a message or code to check.
    bool LRaised = false;
    try {
      ConnectTo(LClient, LPeer.Port());
    } catch (const EZnDoesNotSupportAPOP& E) {
      LRaised = true;
      EXPECT_STREQ(E.what(), "Server do not support APOP (no timestamp)");
    } catch (const EZnReplyPOP3Error& E) {
      LRaised = true;
      EXPECT_EQ(E.ErrorCode(), "-ERR");
    } catch (const EZnException&) {
      LRaised = true;
    }
    EXPECT_TRUE(LRaised);
    EXPECT_FALSE(LClient.Connected());
    // Waits for at least the expected number of lines; the exact comparison after it then also
    // catches a line too many, such as a "DELE 1" smuggled in through the user name.
    EXPECT_TRUE(WaitUntil([&] { return LPeer.Lines().size() >= C.Sent.size(); }, 10000));
    EXPECT_EQ(LPeer.Lines(), C.Sent);
  }
}

TEST(ZnPOP3Test, CommandsAndTheirReplies) {
  // This is the form on the wire: "..dotted" stands for ".dotted", and the lone dot at the end
  // closes the reply without being part of the message.
  const std::string kMime =
      "From: a@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
      "--XX\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n..dotted\r\n"
      "--XX\r\nContent-Type: text/html\r\n\r\n<p>second</p>\r\n--XX--\r\n.\r\n";
  // STAT answers with a continuation line, "+OK-" and then "+OK ". The LIST sizes include values
  // beyond 32 bits signed, a word and a negative number, to show which entries count.
  TLineScriptPeer LPeer("+OK ready\r\n",
                        Script({{"CAPA", "+OK\r\nUSER\r\nUIDL\r\n.\r\n"},
                                {"USER u", "+OK\r\n"},
                                {"PASS p", "+OK\r\n"},
                                {"STAT", "+OK-3 1024\r\n+OK and more\r\n"},
                                {"NOOP", "+OK\r\n"},
                                {"LIST", "+OK\r\n1 2147483648\r\n2 2147483648\r\n3 x\r\n4 -7\r\n.\r\n"},
                                {"LIST 4", "+OK 4 -7\r\n"},
                                {"LIST 2", "+OK 2 3000000000\r\n"},
                                {"LIST 3", "+OK 3 x\r\n"},
                                {"TOP 1 0", "+OK\r\nSubject: a\r\n.\r\n"},
                                {"TOP 1 5", "+OK\r\nSubject: a\r\n\r\nbody\r\n.\r\n"},
                                {"TOP 9 0", "-ERR no such message\r\n"},
                                {"TOP 2 0", "+OK\r\nSubject: head only\r\nFrom: x@example.com\r\n.\r\n"},
                                {"RETR 9", "-ERR no such message\r\n"},
                                {"RETR 1", "+OK\r\n" + kMime},
                                {"UIDL 2", "+OK 2 abc\r\n"},
                                {"UIDL", "+OK\r\n1 a\r\n2 b\r\n.\r\n"},
                                {"RSET", "-ERR cannot\r\n"},
                                {"DELE 1", "+OK\r\n"},
                                {"DELE 2", "-ERR gone\r\n"}}));
  TZnPOP3 LClient;
  LClient.SetUsername("u");
  LClient.SetPassword("p");
  ConnectTo(LClient, LPeer.Port());
  EXPECT_TRUE(LClient.CapaAvailable());
  EXPECT_EQ(LinesOf(*LClient.CapabilityList()), (TLines{"USER", "UIDL"}));
  // The continuation line belongs to the STAT reply, not to the NOOP after it.
  EXPECT_EQ(LClient.CheckMessages(), 3);
  // If the second STAT line were left unread, NOOP would take it for its own reply and later
  // commands would be one reply behind.
  LClient.KeepAlive();
  // Twice 2147483648 is 4294967296, which would wrap to 0 in 32 bits. The entries "x" and "-7" add
  // nothing to the sum.
  EXPECT_EQ(LClient.RetrieveMailBoxSize(), int64_t{4294967296});
  EXPECT_EQ(LClient.RetrieveMsgSize(2), int64_t{3000000000});
  EXPECT_EQ(LClient.RetrieveMsgSize(3), -1);
  EXPECT_EQ(LClient.RetrieveMsgSize(4), -1);  // not a size
  TStringList LTop;
  EXPECT_TRUE(LClient.Top(1, &LTop));
  EXPECT_EQ(LinesOf(LTop), (TLines{"Subject: a"}));
  // Emptied so that the next comparison sees the lines of the second TOP alone.
  LTop.Clear();
  EXPECT_TRUE(LClient.Top(1, &LTop, 5));
  EXPECT_EQ(LinesOf(LTop), (TLines{"Subject: a", "", "body"}));
  TZnMessage LMsg;
  // RetrieveHeader raises on "-ERR", whereas Retrieve below reports the same refusal by returning
  // false.
  EXPECT_THROW(LClient.RetrieveHeader(9, &LMsg), EZnReplyPOP3Error);
  EXPECT_TRUE(LClient.RetrieveHeader(2, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "head only");
  EXPECT_FALSE(LClient.Retrieve(9, &LMsg));
  ASSERT_TRUE(LClient.Retrieve(1, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "parts");
  // ASSERT, because the next line takes the first part by index.
  ASSERT_EQ(LMsg.MessageParts().Count(), 2);
  auto* LFirst = dynamic_cast<TZnText*>(LMsg.MessageParts().Items(0));
  ASSERT_NE(LFirst, nullptr);
  // The doubled dot is undone before the MIME parts are split, so the part holds ".dotted".
  EXPECT_EQ(LinesOf(LFirst->Body()), (TLines{"first part", ".dotted"}));
  TStringList LIds;
  EXPECT_TRUE(LClient.UIDL(&LIds, 2));
  // For a single message the answer stands on the status line; the code "+OK" is removed and the
  // rest becomes the one entry.
  EXPECT_EQ(LinesOf(LIds), TLines{"2 abc"});
  LIds.Clear();
  EXPECT_TRUE(LClient.UIDL(&LIds));
  EXPECT_EQ(LinesOf(LIds), (TLines{"1 a", "2 b"}));
  // Reset returns false on "-ERR", while Delete raises, as the block below checks.
  EXPECT_FALSE(LClient.Reset());
  EXPECT_TRUE(LClient.Delete(1));
  try {
    LClient.Delete(2);
    // Reached just when Delete(2) returns normally, which would otherwise pass unnoticed.
    ADD_FAILURE() << "DELE -ERR did not raise";
  } catch (const EZnReplyPOP3Error& E) {
    EXPECT_EQ(E.ErrorCode(), "-ERR");
    EXPECT_STREQ(E.what(), "gone");
  }
  LClient.Disconnect();
  EXPECT_TRUE(WaitUntil([&] { return !LPeer.Lines().empty() && LPeer.Lines().back() == "QUIT"; }, 10000));
  // One copy is kept, so that begin and end in the search come from the same vector.
  const TLines LSent = LPeer.Lines();
  // RFC 1939 has no TOP without a line count.
  EXPECT_NE(std::find(LSent.begin(), LSent.end(), "TOP 1 0"), LSent.end());
}

TEST(ZnPOP3Test, EndlessListingsAreBounded) {
  // 200 lines without the closing dot: a client that reads up to the dot would go on until its
  // read timeout.
  std::string LMany = "+OK\r\n";
  for (int I = 0; I < 200; ++I) LMany += "X-CAP-" + std::to_string(I) + "\r\n" ;
  for (bool LInCapa : {true, false}) {
    SCOPED_TRACE(LInCapa ? "CAPA" : "LIST");
    TLineScriptPeer LPeer("+OK hi\r\n", Script({{"CAPA", LInCapa ? LMany : "+OK\r\n.\r\n"},
                                                {"LIST", LMany},
                                                {"USER u", "+OK\r\n"},
                                                {"PASS p", "+OK\r\n"}}));
    TZnPOP3 LClient;
    // Set before Connect, since the CAPA reply is already read there. With a limit of 50, neither
    // listing gets to its 200th line.
    LClient.SetMaxReplyLines(50);
    LClient.SetUsername("u");
    LClient.SetPassword("p");
    if (LInCapa) {
      // In CAPA the limit raises out of Connect and no partial list is kept; in LIST it shows as a
      // size of -1. Both ways disconnect, as the unread lines would otherwise be taken for the
      // next replies.
      EXPECT_THROW(ConnectTo(LClient, LPeer.Port()), EZnMaxCaptureLineExceeded);
      EXPECT_EQ(LClient.CapabilityList()->Count(), 0);
    } else {
      ConnectTo(LClient, LPeer.Port());
      EXPECT_EQ(LClient.RetrieveMailBoxSize(), -1);
    }
    EXPECT_FALSE(LClient.Connected());
  }
}

TEST(ZnPOP3Test, DefaultsAndGreetingRefused) {
  TZnPOP3 LClient;
  EXPECT_EQ(LClient.Port(), 110);
  EXPECT_TRUE(LClient.AutoLogin());
  EXPECT_EQ(LClient.AuthType(), atUserPass);
  TLineScriptPeer LPeer("-ERR go away\r\n", Script({}));
  // A "-ERR" greeting raises at once, before a login is tried.
  EXPECT_THROW(ConnectTo(LClient, LPeer.Port()), EZnReplyPOP3Error);
}

// A scripted python3 server that offers STLS and SASL PLAIN in plain text but, under TLS,
// other capabilities: the client must use the list read under TLS (RFC 2595 4).
TEST(ZnPOP3Test, CapabilitiesAreAskedAgainAfterSTLS) {
  const std::string LReason = TLSSkipReason();
  if (!LReason.empty()) GTEST_SKIP() << LReason;
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // Binding to port 0 lets the system choose a free port, which the script prints for the test.
  // Under TLS it records four commands, and answers "-ERR" if the first of them is not CAPA.
  const char* kScript = R"(
import socket, ssl, sys
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(1)
print('PORT', srv.getsockname()[1], flush=True)
srv.settimeout(20)
c, _ = srv.accept(); c.settimeout(20)
f = c.makefile('rb')
c.sendall(b'+OK plain greeting\r\n')
def line(): return f.readline().decode().strip()
assert line() == 'CAPA'
c.sendall(b'+OK\r\nSTLS\r\nSASL PLAIN\r\nUSER\r\n.\r\n')
assert line() == 'STLS'
c.sendall(b'+OK go ahead\r\n')
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER); ctx.load_cert_chain(sys.argv[1], sys.argv[2])
t = ctx.wrap_socket(c, server_side=True); g = t.makefile('rb')
def tline(): return g.readline().decode().strip()
got = []
cmd = tline(); got.append(cmd)
t.sendall(b'+OK\r\nUSER\r\nSASL CRAM-MD5\r\n.\r\n' if cmd == 'CAPA' else b'-ERR expected CAPA\r\n')
for _ in range(3):
    cmd = tline(); got.append(cmd); t.sendall(b'+OK\r\n')
print('GOT', ' | '.join(got), flush=True)
)";
  TZnTempDir LDir;
  TZnPeerProcess LPeer({"/usr/bin/python3", "-c", kScript, Pki("server.pem"), Pki("server.key")}, LDir.Path());
  ASSERT_TRUE(LPeer.WaitForOutput("PORT ", 10000)) << LPeer.Output();
  const std::string LOut = LPeer.Output();
  // The number starts five characters after the "P" of "PORT ", and stoi stops at the line end:
  // "PORT 40123" gives 40123.
  const int LPort = std::stoi(LOut.substr(LOut.find("PORT ") + 5));
  auto LHandler = TrustingHandler();
  TZnPOP3 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  LClient.SetUsername("u");
  LClient.SetPassword("p");
  ConnectTo(LClient, LPort);
  // STLS and SASL PLAIN came from the plain list and must be gone, not merged with the new one.
  EXPECT_EQ(LinesOf(*LClient.CapabilityList()), (TLines{"USER", "SASL CRAM-MD5"}));
  // QUIT is the script's fourth command under TLS; it prints GOT after that, so the disconnect has
  // to come before the wait.
  LClient.Disconnect();
  LClient.SetIOHandler(nullptr);
  ASSERT_TRUE(LPeer.WaitForOutput("GOT ", 10000)) << LPeer.Output();
  EXPECT_NE(LPeer.Output().find("GOT CAPA | USER u | PASS p | QUIT"), std::string::npos) << LPeer.Output();
}

// -- Against our own server -----------------------------------------------------------------

const std::vector<std::string> kMessages = {
    "From: a@example.com\r\nSubject: one\r\n\r\nHello\r\n.hidden dot\r\n.\r\nbye\r\n",
    "From: b@example.com\r\nSubject: two\r\n\r\nSecond body\r\n",
};

TEST(ZnPOP3Test, AgainstOurServer) {
  // Declared before the server whose handlers point to it, so that it outlives the server.
  TPOP3Mailbox LMailbox{kMessages};
  TZnPOP3Server LServer;
  LMailbox.Serve(LServer);
  LServer.SetActive(true);
  for (TZnPOP3AuthenticationType LAuth : {atUserPass, atAPOP}) {
    TZnPOP3 LClient;
    LClient.SetAuthType(LAuth);
    LClient.SetUsername("alice");
    LClient.SetPassword("secret");
    ConnectTo(LClient, PortOf(LServer));
    EXPECT_EQ(LClient.CheckMessages(), 2);
    TStringStream LRaw;
    ASSERT_TRUE(LClient.RetrieveRaw(1, &LRaw));
    // The first message has a body line that is a single dot. It must travel doubled, or it would
    // end the reply early and "bye" would be lost.
    EXPECT_EQ(LRaw.DataString(), kMessages[0]);
    TZnMessage LMsg;
    ASSERT_TRUE(LClient.Retrieve(2, &LMsg));
    EXPECT_EQ(LMsg.Subject(), "two");
    EXPECT_EQ(LinesOf(LMsg.Body()), TLines{"Second body"});
    // This QUIT commits nothing, as nothing was marked, so the second login type finds both
    // messages again.
    LClient.Disconnect();
  }
  // A wrong password is refused and the connection closed.
  TZnPOP3 LWrong;
  LWrong.SetUsername("alice");
  LWrong.SetPassword("nope");
  EXPECT_THROW(ConnectTo(LWrong, PortOf(LServer)), EZnReplyPOP3Error);
  EXPECT_FALSE(LWrong.Connected());
  // DELE then QUIT: the message is gone at the next login.
  TZnPOP3 LClient;
  LClient.SetUsername("bob");
  LClient.SetPassword("hunter2");
  ConnectTo(LClient, PortOf(LServer));
  LClient.Delete(1);
  LClient.Disconnect();
  // The same client object connects a second time, so state from the first session must not get in
  // its way.
  ConnectTo(LClient, PortOf(LServer));
  EXPECT_EQ(LClient.CheckMessages(), 1);
  // The listing now holds the one entry "2 50", so the total is the size of the second message.
  EXPECT_EQ(LClient.RetrieveMailBoxSize(), static_cast<int64_t>(kMessages[1].size()));
  LClient.Disconnect();
  LServer.SetActive(false);
}

TEST(ZnPOP3Test, RequiredTLSAgainstOurServer) {
  const std::string LReason = TLSSkipReason();
  if (!LReason.empty()) GTEST_SKIP() << LReason;
  TPOP3Mailbox LMailbox{kMessages};
  TZnPOP3Server LServer;
  TZnServerIOHandlerSSLOpenSSL LServerTLS;
  LServerTLS.SSLOptions()->SetCertFile(Pki("server.pem"));
  LServerTLS.SSLOptions()->SetKeyFile(Pki("server.key"));
  LServer.SetIOHandler(&LServerTLS);
  LServer.SetUseTLS(utUseRequireTLS);
  LMailbox.Serve(LServer);
  LServer.SetActive(true);
  auto LHandler = TrustingHandler();
  TZnPOP3 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  LClient.SetUsername("alice");
  LClient.SetPassword("secret");
  ConnectTo(LClient, PortOf(LServer));
  // PassThrough is off after Connect, so the traffic runs through TLS and the upgrade came with
  // the login.
  EXPECT_FALSE(LHandler->PassThrough());
  EXPECT_TRUE(LClient.GetSupportsTLS());
  EXPECT_EQ(LClient.CheckMessages(), 2);
  LClient.Disconnect();
  LClient.SetIOHandler(nullptr);
  // The server is stopped while LServerTLS, declared after it and so destroyed before it, still
  // exists.
  LServer.SetActive(false);
}

}  // namespace
}  // namespace ZnTest
