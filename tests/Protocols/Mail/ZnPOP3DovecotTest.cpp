// The POP3 client against a real server: Dovecot's POP3 service (dovecot-pop3d) started on
// loopback with a private configuration, a passwd-file of plaintext virtual users and a
// maildir the test fills (ZnDovecotTestSupport.h). Logins of every kind, STLS (and the
// capabilities asked again after it), implicit TLS, the mailbox commands, a MIME message
// parsed into parts, a 100 MB message byte for byte, and deletion committed by QUIT.
#include <Zarn/Protocols/Mail/ZnPOP3.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include <Zarn/Protocols/Mail/ZnText.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnDovecotTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;

constexpr const char* kUser = "tim";
constexpr const char* kPassword = "tanstaaf";

// Written with CRLF line ends and a single leading dot, so that strlen gives the size the server
// reports and the lines compare directly with what the client returns.
const char* const kPlain = "From: a@example.com\r\nSubject: plain one\r\nMessage-ID: <1@example.com>\r\n\r\n"
                           "Hello\r\n.leading dot\r\n\r\nbye\r\n";
const char* const kMime =
    "From: b@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "--XX\r\nContent-Type: text/plain\r\n\r\nfirst part\r\n"
    "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAECAwQ=\r\n--XX--\r\n";

/// A 100 MiB message of 78-byte lines, some starting with "." (stuffed on the wire).
std::string BigMessage() {
  std::string L = "From: big@example.com\r\nSubject: big\r\n\r\n";
  const size_t kSize = 100u * 1024 * 1024;
  // The loop stops at the first size of at least kSize, so the text overshoots by at most 77 bytes
  // and the reserve avoids copying it while it grows.
  L.reserve(kSize + 100);
  for (size_t I = 0; L.size() < kSize; ++I) {
    std::string LLine = (I % 1000 == 0 ? "." : "x") + std::to_string(I);
    LLine.resize(76, 'a' + static_cast<char>(I % 26));
    L += LLine + "\r\n";
  }
  return L;
}

class ZnPOP3Dovecot : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LReason = TZnDovecot::SkipReason("pop3");
    // Skipping in SetUp keeps the test body from running, so a machine without a usable server
    // reports a skip with its reason and not a failure.
    if (!LReason.empty()) GTEST_SKIP() << LReason;
  }
  void TearDown() override { FServer.reset(); }

  /// Starts Dovecot with AMessages in the maildir, in order.
  void Start(const std::vector<std::string>& AMessages) {
    FServer = std::make_unique<TZnDovecot>("pop3", kUser, kPassword);
    std::string LOutput;
    ASSERT_TRUE(FServer->Start(AMessages, LOutput)) << LOutput;
    FPort = FServer->Port();
    FTLSPort = FServer->TLSPort();
  }

  // Port 0 selects the plain port of the running server; tests of implicit TLS pass FTLSPort.
  // Login is part of Connect, so a wrong password raises from here. TLS settings have to be made
  // on the client beforehand.
  void Connect(TZnPOP3& AClient, int APort = 0, const char* APassword = kPassword) {
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort == 0 ? FPort : APort);
    AClient.SetReadTimeout(30000);
    AClient.SetUsername(kUser);
    AClient.SetPassword(APassword);
    AClient.Connect();
  }

  std::unique_ptr<TZnDovecot> FServer;
  int FPort = 0;
  int FTLSPort = 0;
};

TEST_F(ZnPOP3Dovecot, LogsInEveryWay) {
  Start({kPlain, kMime});
  // The provider and both mechanisms are handed over as plain pointers, so they are declared ahead
  // of the clients that use them.
  TZnUserPassProvider LProvider;
  LProvider.SetUsername(kUser);
  LProvider.SetPassword(kPassword);
  TZnSASLCRAMMD5 LCramMD5;
  LCramMD5.SetUserPassProvider(&LProvider);
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  struct TCase {
    const char* Name;
    TZnPOP3AuthenticationType Auth;
    TZnSASL* Mechanism;
  } const LCases[] = {{"USER/PASS", atUserPass, nullptr},
                      {"APOP", atAPOP, nullptr},
                      {"SASL CRAM-MD5", atSASL, &LCramMD5},
                      {"SASL PLAIN", atSASL, &LPlain}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    TZnPOP3 LClient;
    LClient.SetAuthType(C.Auth);
    if (C.Mechanism) LClient.SASLMechanisms().Add()->SetSASL(C.Mechanism);
    Connect(LClient);
    EXPECT_TRUE(LClient.APOPAvailable());
    EXPECT_TRUE(LClient.CapaAvailable());
    // The count is only available after a login, so it proves that each kind of authentication
    // really succeeded.
    EXPECT_EQ(LClient.CheckMessages(), 2);
    LClient.Disconnect();
  }
  TZnPOP3 LRefused;
  EXPECT_THROW(Connect(LRefused, 0, "wrong"), EZnReplyPOP3Error);
  EXPECT_FALSE(LRefused.Connected());
}

TEST_F(ZnPOP3Dovecot, STLSAsksCapabilitiesAgainAndImplicitTLS) {
  Start({kPlain});
  // Declared before the client, which holds only a pointer to it, so the handler is destroyed
  // after the client.
  auto LHandler = TrustingHandler();
  TZnPOP3 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  Connect(LClient);
  // The session began in plain text on the ordinary port; PassThrough being off shows that STLS
  // has switched it to encryption.
  EXPECT_FALSE(LHandler->PassThrough());
  // Read again under TLS, where Dovecot no longer offers STLS.
  EXPECT_TRUE(LClient.CapaAvailable());
  EXPECT_FALSE(LClient.GetSupportsTLS());
  EXPECT_EQ(LClient.CheckMessages(), 1);
  LClient.Disconnect();

  auto LImplicit = TrustingHandler();
  TZnPOP3 LPop3s;
  LPop3s.SetIOHandler(LImplicit.get());
  LPop3s.SetUseTLS(utUseImplicitTLS);
  // Choosing implicit TLS moves the default port to 995. This is checked before Connect, which
  // replaces it with the test server's own port.
  EXPECT_EQ(LPop3s.Port(), 995);
  Connect(LPop3s, FTLSPort);
  EXPECT_EQ(LPop3s.CheckMessages(), 1);
  LPop3s.Disconnect();
}

// A certificate that does not verify: the STLS failure keeps its class and gives the TLS
// layer's reason.
TEST_F(ZnPOP3Dovecot, STLSCertificateFailureSaysWhy) {
  Start({kPlain});
  auto LHandler = std::make_unique<TZnSSLIOHandlerSocketOpenSSL>();  // the test CA not trusted
  TZnPOP3 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  try {
    Connect(LClient);
    // Does not leave the test, so the connection state below is still checked.
    ADD_FAILURE() << "no exception";
  } catch (const EZnTLSClientTLSHandShakeFailed& E) {
    EXPECT_NE(std::string(E.what()).find("The TLS handshake failed: "), std::string::npos) << E.what();
    EXPECT_NE(std::string(E.what()).find("certificate verify failed"), std::string::npos) << E.what();
  }
  EXPECT_FALSE(LClient.Connected());
}

TEST_F(ZnPOP3Dovecot, MailboxCommandsAndDeletion) {
  Start({kPlain, kMime});
  TZnPOP3 LClient;
  Connect(LClient);
  const int64_t LSize1 = static_cast<int64_t>(strlen(kPlain));
  const int64_t LSize2 = static_cast<int64_t>(strlen(kMime));
  EXPECT_EQ(LClient.CheckMessages(), 2);
  EXPECT_EQ(LClient.RetrieveMsgSize(1), LSize1);
  EXPECT_EQ(LClient.RetrieveMailBoxSize(), LSize1 + LSize2);
  TStringList LIds;
  ASSERT_TRUE(LClient.UIDL(&LIds));
  ASSERT_EQ(LIds.Count(), 2);
  TStringList LOne;
  ASSERT_TRUE(LClient.UIDL(&LOne, 2));
  // UIDL for one message gives the same text as its line in the full list. Message numbers start
  // at 1 and list indexes at 0, hence message 2 and Get(1).
  EXPECT_EQ(LOne.Get(0), LIds.Get(1));
  TStringList LTop;
  ASSERT_TRUE(LClient.Top(1, &LTop, 2));
  // Two body lines after the header are "Hello" and ".leading dot"; the last one must arrive with
  // its doubled dot undone.
  EXPECT_EQ(LTop.Get(LTop.Count() - 1), ".leading dot");
  // Without a line count: the header alone, which the server gives for "TOP n 0".
  TStringList LHead;
  ASSERT_TRUE(LClient.Top(1, &LHead));
  EXPECT_EQ(LHead.Get(0), "From: a@example.com");
  EXPECT_EQ(LHead.IndexOf("Hello"), -1);
  TStringList LRaw;
  ASSERT_TRUE(LClient.RetrieveRaw(1, &LRaw));
  // Indexes 0 to 2 are the headers and 3 is the blank line, so the body starts at 4.
  EXPECT_EQ(LRaw.Get(4), "Hello");
  EXPECT_EQ(LRaw.Get(5), ".leading dot");
  TZnMessage LHeader;
  ASSERT_TRUE(LClient.RetrieveHeader(1, &LHeader));
  EXPECT_EQ(LHeader.Subject(), "plain one");
  // For a message that does not exist RetrieveHeader raises, while Retrieve returns false.
  EXPECT_THROW(LClient.RetrieveHeader(7, &LHeader), EZnReplyPOP3Error);
  TZnMessage LMsg;
  EXPECT_FALSE(LClient.Retrieve(7, &LMsg));
  ASSERT_TRUE(LClient.Retrieve(2, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "parts");
  ASSERT_EQ(LMsg.MessageParts().Count(), 2);
  ASSERT_NE(dynamic_cast<TZnText*>(LMsg.MessageParts().Items(0)), nullptr);
  auto* LAttachment = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(1));
  ASSERT_NE(LAttachment, nullptr);
  EXPECT_EQ(LAttachment->FileName(), "a.bin");
  EXPECT_TRUE(LClient.Delete(1));
  // Takes back the mark on message 1, so that only message 2 is still marked when the session
  // ends.
  EXPECT_TRUE(LClient.Reset());
  EXPECT_TRUE(LClient.Delete(2));
  LClient.KeepAlive();
  // POP3 removes marked messages only when the session ends with QUIT, so the result can be seen
  // only in a new session.
  LClient.Disconnect();

  Connect(LClient);
  // The remaining message is "plain one", which shows that Reset worked and that the second
  // deletion was committed.
  EXPECT_EQ(LClient.CheckMessages(), 1);
  TZnMessage LLeft;
  ASSERT_TRUE(LClient.Retrieve(1, &LLeft));
  EXPECT_EQ(LLeft.Subject(), "plain one");
  LClient.Disconnect();
}

TEST_F(ZnPOP3Dovecot, RetrieveRawOf100MBIsByteExact) {
  const std::string LBig = BigMessage();
  Start({LBig});
  TZnPOP3 LClient;
  Connect(LClient);
  // The reported size counts the message itself, without the dots doubled for the transfer.
  EXPECT_EQ(LClient.RetrieveMsgSize(1), static_cast<int64_t>(LBig.size()));
  TMemoryStream LStream;
  ASSERT_TRUE(LClient.RetrieveRaw(1, &LStream));
  // Must stop the test on a mismatch, as the comparison below reads LBig.size() bytes from the
  // stream's memory.
  ASSERT_EQ(LStream.Size(), static_cast<int64_t>(LBig.size()));
  // Compared as a plain truth value, so a difference does not print 100 MB of text.
  EXPECT_TRUE(std::memcmp(LStream.Memory(), LBig.data(), LBig.size()) == 0);
  LClient.Disconnect();
}

}  // namespace
}  // namespace ZnTest
