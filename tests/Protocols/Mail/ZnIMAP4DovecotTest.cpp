// The IMAP4 client against a real server: Dovecot's IMAP service (dovecot-imapd) started on
// loopback with a private configuration (ZnDovecotTestSupport.h). LOGIN with a password that
// needs quoting, STARTTLS and the capabilities asked again, implicit TLS, AUTHENTICATE PLAIN
// and CRAM-MD5, an ENVELOPE whose raw 8-bit subject comes as a literal, the BODYSTRUCTURE
// of a nested message, and LIST of folders with non-ASCII names created by curl.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>

#include <Zarn/Protocols/Foundation/ZnSASLCRAMMD5.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnDovecotTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;

constexpr const char* kUser = "tim";
// The blank needs a quoted string in LOGIN, and the quote and the backslash need escaping inside
// it. A colon must not be added: it separates the fields of the passwd-file that TZnDovecot
// writes.
constexpr const char* kPassword = "a b\"c\\d";

// Message 1 of the inbox. The literal is split after \x9F because the "e" that follows is a hex
// digit and would become part of the escape.
const char* const kRaw8Bit = "From: a@example.com\r\nTo: b@example.com\r\nSubject: Gr\xC3\xBC\xC3\x9F" "e \"aus\" K\xC3\xB6ln\r\n"
                             "Message-ID: <1@example.com>\r\nDate: Mon, 7 Feb 1994 21:52:25 -0800\r\n\r\nHello\r\n";
// Message 2: a multipart/mixed that holds a multipart/alternative with two texts, then an
// attachment. That makes five parts, containers included, which the body structure test counts.
const char* const kNested =
    "From: b@example.com\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "--XX\r\nContent-Type: multipart/alternative; boundary=\"YY\"\r\n\r\n"
    "--YY\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
    "--YY\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--YY--\r\n"
    "--XX\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"a.bin\"\r\n\r\nAAECAwQ=\r\n--XX--\r\n";

// Every test gets its own server with both messages in the inbox. A skip or a fatal failure in
// SetUp keeps the test body from running, but TearDown still runs, where resetting an empty
// FServer does nothing.
class ZnIMAP4Dovecot : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LReason = TZnDovecot::SkipReason("imap");
    if (!LReason.empty()) GTEST_SKIP() << LReason;
    FServer = std::make_unique<TZnDovecot>("imap", kUser, kPassword);
    std::string LOutput;
    ASSERT_TRUE(FServer->Start({kRaw8Bit, kNested}, LOutput)) << LOutput;
  }
  void TearDown() override { FServer.reset(); }

  // APort 0 means the plain listener. Call it after SetUseTLS, since choosing implicit TLS sets
  // the port to 993, which the test server does not use.
  void Prepare(TZnIMAP4& AClient, int APort = 0) {
    AClient.SetHost("127.0.0.1");
    AClient.SetPort(APort == 0 ? FServer->Port() : APort);
    AClient.SetReadTimeout(30000);
    AClient.SetUsername(kUser);
    AClient.SetPassword(kPassword);
  }

  std::unique_ptr<TZnDovecot> FServer;
};

TEST_F(ZnIMAP4Dovecot, LogsInEveryWay) {
  // The provider and the mechanisms are declared before the clients that refer to them, so they
  // are destroyed after them.
  TZnUserPassProvider LProvider;
  LProvider.SetUsername(kUser);
  LProvider.SetPassword(kPassword);
  TZnSASLCRAMMD5 LCramMD5;
  LCramMD5.SetUserPassProvider(&LProvider);
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  struct TCase {
    const char* Name;
    TZnIMAP4AuthenticationType Auth;
    TZnSASL* Mechanism;
  } const LCases[] = {{"LOGIN", atUserPass, nullptr}, {"SASL CRAM-MD5", atSASL, &LCramMD5}, {"SASL PLAIN", atSASL, &LPlain}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    // A new client for each case starts with an empty mechanism list, so a SASL login cannot
    // succeed through the mechanism of an earlier case.
    TZnIMAP4 LClient;
    Prepare(LClient);
    LClient.SetAuthType(C.Auth);
    if (C.Mechanism) LClient.SASLMechanisms().Add()->SetSASL(C.Mechanism);
    ASSERT_TRUE(LClient.Connect(true)) << FServer->Log();
    EXPECT_EQ(LClient.ConnectionState(), csAuthenticated);
    EXPECT_TRUE(LClient.HasCapa());
    EXPECT_NE(LClient.Capabilities().IndexOf("IMAP4rev1"), -1);
    LClient.KeepAlive();
    EXPECT_EQ(LClient.LastCmdResult().Code(), "OK");
    LClient.Disconnect();
  }
  TZnIMAP4 LRefused;
  Prepare(LRefused);
  LRefused.SetPassword("wrong");
  // A refused password makes Connect return false instead of throwing, and the state shows that
  // the session is open but not logged in.
  EXPECT_FALSE(LRefused.Connect(true));
  EXPECT_EQ(LRefused.ConnectionState(), csNonAuthenticated);
}

// Covers both ways into TLS: an upgrade on the plain port, then a TLS connection from the first
// byte on the other listener. Each handler is declared before its client and so outlives it.
TEST_F(ZnIMAP4Dovecot, StartTLSAndImplicitTLS) {
  auto LHandler = TrustingHandler();
  TZnIMAP4 LClient;
  LClient.SetIOHandler(LHandler.get());
  LClient.SetUseTLS(utUseRequireTLS);
  Prepare(LClient);
  ASSERT_TRUE(LClient.Connect(true));
  // Shows that the upgrade took place: a handler still passing data through would mean a login in
  // plain text.
  EXPECT_FALSE(LHandler->PassThrough());
  // Asked again under TLS, where Dovecot no longer offers STARTTLS.
  EXPECT_EQ(LClient.Capabilities().IndexOf("STARTTLS"), -1);
  EXPECT_EQ(LClient.ConnectionState(), csAuthenticated);
  LClient.Disconnect();

  auto LImplicit = TrustingHandler();
  TZnIMAP4 LImaps;
  LImaps.SetIOHandler(LImplicit.get());
  LImaps.SetUseTLS(utUseImplicitTLS);
  // Checked before Prepare replaces the port with that of the test server.
  EXPECT_EQ(LImaps.Port(), 993);
  Prepare(LImaps, FServer->TLSPort());
  ASSERT_TRUE(LImaps.Connect(true));
  EXPECT_EQ(LImaps.ConnectionState(), csAuthenticated);
  LImaps.Disconnect();
}

// Drives the parsers step by step. SendCmd leaves the untagged lines it was told to expect in
// LastCmdResult, ParseLastCmdResult puts the requested item into LineStruct().ItemValue, and a
// parser for that item reads it there. The next command replaces the result, so each one is parsed
// before another is sent.
TEST_F(ZnIMAP4Dovecot, EnvelopeAndBodyStructure) {
  TZnIMAP4 LClient;
  Prepare(LClient);
  ASSERT_TRUE(LClient.Connect(true));
  ASSERT_EQ(LClient.SendCmd("SELECT INBOX", {"FLAGS", "OK", "EXISTS", "RECENT"}), "OK");
  LClient.ParseSelectResult(&LClient.MailBox(), LClient.LastCmdResult().Text());
  EXPECT_EQ(LClient.MailBox().TotalMsgs(), 2);
  EXPECT_FALSE(LClient.MailBox().UIDValidity().empty());

  ASSERT_EQ(LClient.SendCmd("FETCH 1 (UID ENVELOPE)", {"FETCH"}), "OK");
  // One entry, although the subject arrives as a literal: the pieces of the response are joined
  // before parsing.
  ASSERT_EQ(LClient.LastCmdResult().Text().Count(), 1);
  ASSERT_TRUE(LClient.ParseLastCmdResult(LClient.LastCmdResult().Text().Get(0), "FETCH", {"ENVELOPE"}));
  TZnMessage LMsg;
  LClient.ParseEnvelopeResult(&LMsg, LClient.LineStruct().ItemValue);
  EXPECT_EQ(LMsg.Subject(), "Gr\xC3\xBC\xC3\x9F" "e \"aus\" K\xC3\xB6ln");
  ASSERT_EQ(LMsg.FromList().Count(), 1);
  EXPECT_EQ(LMsg.FromList().Items(0)->Address(), "a@example.com");
  EXPECT_EQ(LMsg.MsgId(), "<1@example.com>");
  EXPECT_NE(LMsg.Date(), 0);

  ASSERT_EQ(LClient.SendCmd("FETCH 2 (BODYSTRUCTURE)", {"FETCH"}), "OK");
  ASSERT_TRUE(LClient.ParseLastCmdResult(LClient.LastCmdResult().Text().Get(0), "FETCH", {"BODYSTRUCTURE"}));
  TZnImapMessageParts LParts;
  ParseBodyStructureResult(LClient.LineStruct().ItemValue, nullptr, &LParts);
  ASSERT_EQ(LParts.Count(), 5);
  // The outermost multipart has no number of its own. Its children are "1" and "2", and the two
  // texts inside "1" are "1.1" and "1.2".
  const char* const LNumbers[] = {"", "1", "1.1", "1.2", "2"};
  for (int I = 0; I < 5; ++I) EXPECT_EQ(LParts.Items(I)->ImapPartNumber, LNumbers[I]);
  EXPECT_EQ(LParts.Items(0)->BodyType, "mixed");
  EXPECT_EQ(LParts.Items(1)->BodyType, "alternative");
  // The parent is given as an index into the list: part "1.2" belongs to item 1, the alternative.
  EXPECT_EQ(LParts.Items(3)->ParentPart, 1);
  EXPECT_EQ(LParts.Items(4)->FileName, "a.bin");
  // Compared without case, as encoding names are case-insensitive in MIME.
  EXPECT_TRUE(SameText(LParts.Items(4)->Encoding, "base64"));
  LClient.Disconnect();
}

TEST_F(ZnIMAP4Dovecot, ListsFoldersWithNonASCIINames) {
  if (FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
  // Made by another client: the names go out in modified UTF-7.
  const std::string LUrl = "imap://127.0.0.1:" + std::to_string(FServer->Port()) + "/";
  const std::string LLogin = std::string(kUser) + ":" + kPassword;
  // The same names as expected below, apart from INBOX. Modified UTF-7 writes "," where base64 has
  // "/", and the last name needs a surrogate pair, being outside the 16-bit range.
  for (const char* LName : {"Entw&APw-rfe", "&BB8EQAQ4BDIENQRC-", "&U,BTFw-", "mail &2D3eAA-"}) {
    std::string LOut;
    ASSERT_EQ(RunProgram({"curl", "-s", "-S", "--user", LLogin, LUrl, "-X", std::string("CREATE \"") + LName + "\""},
                         LOut),
              0)
        << LOut;
  }
  TZnIMAP4 LClient;
  Prepare(LClient);
  ASSERT_TRUE(LClient.Connect(true));
  ASSERT_EQ(LClient.SendCmd("LIST \"\" *", {"LIST"}), "OK");
  TStringList LNames;
  LClient.ParseListResult(&LNames, LClient.LastCmdResult().Text());
  for (const char* LName : {"INBOX", "Entw\xC3\xBCrfe", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                            "\xE5\x8F\xB0\xE5\x8C\x97", "mail \xF0\x9F\x98\x80"}) {
    EXPECT_NE(LNames.IndexOf(LName), -1) << LName;
  }
  // The separator is picked up from the LIST lines while they are parsed.
  EXPECT_NE(LClient.MailBoxSeparator(), '\0');
  LClient.Disconnect();
}

}  // namespace
}  // namespace ZnTest
