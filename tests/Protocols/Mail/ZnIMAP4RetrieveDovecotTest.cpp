// Message retrieval of the IMAP4 client against Dovecot's IMAP service (dovecot-imapd) on
// loopback with a private configuration: a message with dot lines read back unchanged, a
// base64 part deep in the structure decoded, the plain part of a multipart/alternative as
// the text, a 30 MB message, and the headers of 500 messages.

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnAttachment.h>
#include <Zarn/Protocols/Mail/ZnMessageCollection.h>

#include "Protocols/Mail/ZnDovecotTestSupport.h"

namespace ZnTest {
namespace {

using namespace Zarn;
using TLines = std::vector<std::string>;

// Every test stores its own messages in a private server, fetches them through a real client
// connection and compares the result with the stored text. SetUp only decides whether the test can
// run; Start does the work of launching the server, logging in and selecting INBOX, so a test
// calls it before it uses Client. TearDown ends the session first and the server after it. The
// user and password constants serve both sides, since the server is created with the same pair
// that the client logs in with.
constexpr const char* kUser = "tim";
constexpr const char* kPassword = "secret";

// The body holds a lone dot, which ends a message in other mail protocols, and a line shaped like
// a tagged completion. Both are plain data here, because the client must go by the byte count of
// the literal.
const char* const kDots =
    "From: a@example.com\r\nTo: b@example.com\r\nSubject: dots\r\nMessage-ID: <d@example.com>\r\n\r\n"
    ".\r\n.x\r\n..\r\nC9 OK not the end\r\nend\r\n";
// The encoded part is the first child of the second child, which makes its number "2.1". Its two
// base64 lines hold 64 and 4 characters, so 48 and 3 bytes: the values 0 to 50.
const char* const kDeepBase64 =
    "From: b@example.com\r\nSubject: deep\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
    "--XX\r\nContent-Type: text/plain\r\n\r\nfirst\r\n"
    "--XX\r\nContent-Type: multipart/mixed; boundary=\"YY\"\r\n\r\n"
    "--YY\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\nMDEy\r\n"
    "--YY--\r\n--XX--\r\n";
// The HTML part comes first, so a client that simply took the first text part would fail. The "="
// at the end of a line is a soft break, and decoding must join "plain" and " text" again.
const char* const kAlternative =
    "From: c@example.com\r\nSubject: alt\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/alternative; boundary=\"AA\"\r\n\r\n"
    "--AA\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
    "--AA\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Gr=C3=BC=C3=9Fe, plain=\r\n text\r\n--AA--\r\n";

class ZnIMAP4RetrieveDovecot : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string LReason = TZnDovecot::SkipReason("imap");
    // A skip raised in SetUp keeps the test body from running, so no test has to ask for the
    // server itself.
    if (!LReason.empty()) GTEST_SKIP() << LReason;
  }
  /// Dovecot with AMessages in the inbox, the client logged in with the inbox selected.
  void Start(const std::vector<std::string>& AMessages) {
    FServer = std::make_unique<TZnDovecot>("imap", kUser, kPassword);
    std::string LOutput;
    // A fatal assertion returns from the function it stands in, which is why Start returns void.
    // The server's output is attached to explain a failed launch.
    ASSERT_TRUE(FServer->Start(AMessages, LOutput)) << LOutput;
    Client.SetHost("127.0.0.1");
    Client.SetPort(FServer->Port());
    Client.SetReadTimeout(30000);
    Client.SetUsername(kUser);
    Client.SetPassword(kPassword);
    ASSERT_TRUE(Client.Connect(true)) << FServer->Log();
    ASSERT_TRUE(Client.SelectMailBox("INBOX"));
    // Guards the rest of the test: the message numbers used there are valid only if every message
    // was delivered.
    ASSERT_EQ(Client.MailBox().TotalMsgs(), static_cast<int32_t>(AMessages.size()));
  }
  void TearDown() override {
    try {
      // This also runs after a skip, when the client never connected and FServer is null. Errors
      // from the disconnect are swallowed so that the server is still shut down below.
      if (Client.Connected()) Client.Disconnect(false, false);
    } catch (const std::exception&) {
    }
    FServer.reset();
  }

  TZnIMAP4 Client;
  std::unique_ptr<TZnDovecot> FServer;
};

TEST_F(ZnIMAP4RetrieveDovecot, MessagesPartsAndTextsComeBackAsStored) {
  Start({kDots, kDeepBase64, kAlternative});

  // Dot lines and a line that looks like a completion survive; the bytes are the stored ones.
  std::string LUID;
  // UIDs are assigned by the server, so the test asks for the one of message 1 instead of assuming
  // a value.
  ASSERT_TRUE(Client.GetUID(1, LUID));
  TZnMessage LMsg;
  ASSERT_TRUE(Client.UIDRetrievePeek(LUID, &LMsg));
  EXPECT_EQ(LMsg.Subject(), "dots");
  EXPECT_EQ(LMsg.UID(), LUID);
  EXPECT_EQ(Lines(LMsg.Body()), (TLines{".", ".x", "..", "C9 OK not the end", "end"}));
  // The order matters: this check has to come before the RFC822 fetch below, which sets the flag
  // for good.
  EXPECT_FALSE(Client.CheckMsgSeen(1)) << "a peek sets no \\Seen";
  TStringStream LRaw;
  ASSERT_TRUE(Client.RetrieveNoDecodeToStream(1, &LRaw));
  EXPECT_EQ(LRaw.DataString(), kDots);
  EXPECT_EQ(Client.RetrieveMsgSize(1), static_cast<int64_t>(std::string(kDots).size()));
  EXPECT_TRUE(Client.CheckMsgSeen(1)) << "RFC822 sets \\Seen";

  TZnBytes LBuffer;
  int64_t LLength = 0;
  // The length is that of the decoded bytes, 51, and not of the 68 base64 characters.
  ASSERT_TRUE(Client.RetrievePart(2, "2.1", LBuffer, LLength, "base64"));
  ASSERT_EQ(LLength, 51);
  for (int I = 0; I < 51; ++I) EXPECT_EQ(LBuffer[static_cast<size_t>(I)], I);

  std::string LText;
  ASSERT_TRUE(Client.RetrieveTextPeek2(3, LText));
  EXPECT_EQ(LText, "Gr\xC3\xBC\xC3\x9F" "e, plain text");
  TZnImapMessageParts LParts;
  ASSERT_TRUE(Client.RetrieveStructure(3, &LParts));
  // The multipart container counts as a part of its own, next to its two leaves.
  EXPECT_EQ(LParts.Count(), 3);

  TZnMessageCollection LEnvelopes;
  ASSERT_TRUE(Client.UIDRetrieveAllEnvelopes(&LEnvelopes));
  ASSERT_EQ(LEnvelopes.Count(), 3);
  // The collection counts from 0 and the server from 1, so index 2 is the third message.
  EXPECT_EQ(LEnvelopes.GetZnMessage(2)->Subject(), "alt");
  EXPECT_EQ(Client.RetrieveMailBoxSize(),
            static_cast<int64_t>(std::string(kDots).size() + std::string(kDeepBase64).size() +
                                 std::string(kAlternative).size()));
}

TEST_F(ZnIMAP4RetrieveDovecot, AppendedMessageParsesBackToTheOriginal) {
  Start({kDots});
  TZnMessage LOriginal;
  LOriginal.SetSubject("round trip");
  LOriginal.FromList().SetEMailAddresses("a@example.com");
  LOriginal.Recipients().SetEMailAddresses("b@example.com");
  LOriginal.Body().Add(".");
  LOriginal.Body().Add(".x");
  LOriginal.Body().Add("..");
  LOriginal.Body().Add("last");
  // The fraction is a part of a day, so 0.5 means noon. The date and the id are fixed because the
  // message is written a second time below and has to give the same bytes.
  LOriginal.SetDate(EncodeDate(2020, 5, 17) + 0.5);
  LOriginal.SetMsgId("<round@example.com>");
  ASSERT_TRUE(Client.AppendMsg("INBOX", &LOriginal));
  // Selecting again brings the message count up to date; the appended message is then number 2.
  ASSERT_TRUE(Client.SelectMailBox("INBOX"));
  ASSERT_EQ(Client.MailBox().TotalMsgs(), 2);
  TZnMessage LBack;
  ASSERT_TRUE(Client.Retrieve(2, &LBack));
  EXPECT_EQ(LBack.Subject(), "round trip");
  ASSERT_EQ(LBack.FromList().Count(), 1);
  EXPECT_EQ(LBack.FromList().Items(0)->Address(), "a@example.com");
  EXPECT_EQ(Lines(LBack.Body()), Lines(LOriginal.Body()));
  // The stored bytes are the RFC 5322 bytes of our writer.
  TStringStream LWritten;
  // Writes the original once more without the server, as the reference for the stored copy.
  LOriginal.SaveToRawStream(LWritten);
  TStringStream LStored;
  ASSERT_TRUE(Client.RetrieveNoDecodeToStream(2, &LStored));
  EXPECT_EQ(LStored.DataString(), LWritten.DataString());
}

// A message as python3's email package writes it: the subject and the sender's name in
// encoded words, the attachment names in the extended parameter form, a long one in pieces.
// The envelope reads as the header does, and the structure gives the real names.
TEST_F(ZnIMAP4RetrieveDovecot, EncodedWordsAndExtendedNamesFromAMailer) {
  // The check for execute permission comes before any server is started, so a missing interpreter
  // costs nothing.
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  const char* kScript = R"(
import sys
from email import policy
from email.headerregistry import Address
from email.message import EmailMessage
m = EmailMessage()
m['Subject'] = 'R\u00e9sum\u00e9 f\u00fcr J\u00f6rg'
m['From'] = Address('J\u00f6rg M\u00fcller', 'joerg', 'example.org')
m['To'] = 'b@example.com'
m.set_content('Hallo')
m.add_attachment(b'\x00\x01\x02', maintype='image', subtype='jpeg', filename='Bild \u00e4.jpg')
m.add_attachment(b'abc', maintype='application', subtype='pdf', filename=sys.argv[1])
sys.stdout.buffer.write(m.as_bytes(policy=policy.default.clone(linesep='\r\n')))
)";
  // The literal is split before "cke" because a hex escape takes as many hex digits as follow, and
  // "c" is one.
  const std::string LLongName =
      "Ein sehr langer Dateiname mit Umlauten \xC3\xA4\xC3\xB6\xC3\xBC, der in St\xC3\xBC" "cke geteilt werden muss.pdf";
  std::string LMessage;
  ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c", kScript, LLongName}, LMessage), 0) << LMessage;
  // Checks the premise: if Python wrote the name in one piece, the later checks would not cover
  // the joining of pieces.
  ASSERT_NE(LMessage.find("filename*1*="), std::string::npos) << "the long name comes in pieces";
  Start({LMessage});

  TZnMessage LEnvelope, LHeader;
  ASSERT_TRUE(Client.RetrieveEnvelope(1, &LEnvelope));
  ASSERT_TRUE(Client.RetrieveHeader(1, &LHeader));
  EXPECT_EQ(LEnvelope.Subject(), "R\xC3\xA9sum\xC3\xA9 f\xC3\xBCr J\xC3\xB6rg");
  EXPECT_EQ(LEnvelope.Subject(), LHeader.Subject());
  ASSERT_EQ(LEnvelope.FromList().Count(), 1);
  EXPECT_EQ(LEnvelope.FromList().Items(0)->Name(), "J\xC3\xB6rg M\xC3\xBCller");
  EXPECT_EQ(LEnvelope.FromList().Items(0)->Name(), LHeader.FromList().Items(0)->Name());
  EXPECT_EQ(LEnvelope.FromList().Items(0)->Address(), "joerg@example.org");

  TZnImapMessageParts LParts;
  ASSERT_TRUE(Client.RetrieveStructure(1, &LParts));
  // The four parts are the container, the text and two attachments, so index 2 carries part number
  // "2".
  ASSERT_EQ(LParts.Count(), 4);
  EXPECT_EQ(LParts.Items(2)->ImapPartNumber, "2");
  EXPECT_EQ(LParts.Items(2)->FileName, "Bild \xC3\xA4.jpg");
  EXPECT_EQ(LParts.Items(3)->FileName, LLongName);
  TZnMessage LStructure;
  // The overload for a message builds real part objects, and their names have to agree with those
  // of the plain part list.
  ASSERT_TRUE(Client.RetrieveStructure(1, &LStructure));
  ASSERT_EQ(LStructure.MessageParts().Count(), 4);
  auto* LAttachment = dynamic_cast<TZnAttachment*>(LStructure.MessageParts().Items(2));
  ASSERT_NE(LAttachment, nullptr);
  EXPECT_EQ(LAttachment->FileName(), "Bild \xC3\xA4.jpg");
}

TEST_F(ZnIMAP4RetrieveDovecot, ThirtyMegabyteMessage) {
  std::string LMessage = "From: a@example.com\r\nSubject: big\r\n\r\n";
  const std::string LLine = std::string(70, 'x') + "\r\n";
  int LLines = 0;
  while (LMessage.size() < 30u * 1024 * 1024) {
    // Every thousandth line, the first included, gets a leading dot that must survive. The loop
    // ends at 436901 lines, so the last one has index 436900 and no dot, as the check on the final
    // line expects.
    LMessage += (LLines % 1000 == 0 ? "." : "") + LLine;
    ++LLines;
  }
  Start({LMessage});
  EXPECT_EQ(Client.RetrieveMsgSize(1), static_cast<int64_t>(LMessage.size()));
  TZnMessage LMsg;
  ASSERT_TRUE(Client.RetrievePeek(1, &LMsg));
  ASSERT_EQ(LMsg.Body().Count(), LLines);
  EXPECT_EQ(LMsg.Body().Get(0), "." + std::string(70, 'x'));
  EXPECT_EQ(LMsg.Body().Get(LLines - 1), std::string(70, 'x'));
  TStringStream LRaw;
  ASSERT_TRUE(Client.RetrieveNoDecodeToStream(1, &LRaw));
  // Compared as a boolean so that a mismatch does not print two strings of 30 MB each.
  EXPECT_TRUE(LRaw.DataString() == LMessage);
}

TEST_F(ZnIMAP4RetrieveDovecot, HeadersOfFiveHundredMessages) {
  std::vector<std::string> LMessages;
  for (int I = 1; I <= 500; ++I) {
    // The number in the subject ties a message to its position, so a lost, doubled or swapped
    // header shows up by name.
    LMessages.push_back("From: a@example.com\r\nSubject: message " + std::to_string(I) +
                        "\r\nMessage-ID: <" + std::to_string(I) + "@example.com>\r\n\r\nbody\r\n");
  }
  Start(LMessages);
  TZnMessageCollection LList;
  ASSERT_TRUE(Client.RetrieveAllHeaders(&LList));
  ASSERT_EQ(LList.Count(), 500);
  std::vector<std::string> LSubjects;
  for (int I = 0; I < 500; ++I) LSubjects.push_back(LList.GetZnMessage(I)->Subject());
  // Dovecot numbers the messages of a fresh maildir in file name order.
  for (int I = 0; I < 500; ++I) EXPECT_EQ(LSubjects[static_cast<size_t>(I)], "message " + std::to_string(I + 1));
}

}  // namespace
}  // namespace ZnTest
