// The SMTP client against a real server: python3-aiosmtpd started by the test on loopback
// ports with a private handler. It stores every received message (envelope, raw bytes and
// what python3's email package makes of them) as a JSON file, refuses recipients whose
// local part is "refused", checks one test account, and speaks STARTTLS and implicit TLS
// with a certificate of the test CA.

#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>
#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnText.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Protocols/Mail/ZnMailTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;
using TLines = std::vector<std::string>;

namespace {

// argv: output folder, certificate, key. Prints "PORTS <plain> <implicit TLS>".
const char* const CSinkScript = R"PY(
import asyncio, email, hashlib, json, os, ssl, sys
import threading
# The test holds our standard input: when it goes (even by a crash), so do we.
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
from email import policy
from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

out, cert, key = sys.argv[1], sys.argv[2], sys.argv[3]
ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)

class Handler:
    count = 0
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        responses.insert(len(responses) - 1, '250-PIPELINING')
        if hostname == 'seven-bit.test':
            responses = [r for r in responses if '8BITMIME' not in r]
        return responses
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith('refused@'):
            return '550 5.1.1 refused here'
        envelope.rcpt_tos.append(address)
        return '250 2.1.5 OK'
    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        data = envelope.original_content
        msg = email.message_from_bytes(data, policy=policy.compat32)
        parts = []
        for p in msg.walk():
            if p.is_multipart():
                continue
            payload = p.get_payload(decode=True) or b''
            parts.append({'type': p.get_content_type(), 'name': p.get_filename() or '',
                          'sha1': hashlib.sha1(payload).hexdigest(), 'size': len(payload),
                          'hex': payload.hex() if len(payload) < 4096 else ''})
        # What a reader sees: the decoded header fields and the first part's text.
        seen = email.message_from_bytes(data, policy=policy.default)
        first = next(p for p in seen.walk() if not p.is_multipart())
        reader = {'subject': str(seen['Subject'] or ''), 'msgid': str(seen['Message-ID'] or ''),
                  'inreplyto': str(seen['In-Reply-To'] or ''), 'cte': first.get('Content-Transfer-Encoding', ''),
                  'charset': first.get_content_charset() or '',
                  'text': first.get_content() if first.get_content_maintype() == 'text' else ''}
        rec = {'from': envelope.mail_from, 'to': envelope.rcpt_tos, 'subject': msg['Subject'] or '',
               'options': ' '.join(envelope.mail_options),
               'reader': {k: v.encode('utf-8').hex() for k, v in reader.items()},
               'tls': server.transport.get_extra_info('ssl_object') is not None,
               'auth': bool(session.authenticated), 'helo': session.host_name,
               'size': len(data), 'parts': parts}
        tmp = os.path.join(out, 'tmp')
        with open(tmp, 'w') as f:
            json.dump(rec, f)
        os.rename(tmp, os.path.join(out, 'msg-%d.json' % Handler.count))
        return '250 2.0.0 stored'

def check(server, session, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == b'tester' and auth_data.password == b'secret pw'
    return AuthResult(success=ok, handled=False)

def factory():
    return SMTP(Handler(), hostname='sink.test', tls_context=ctx, authenticator=check,
                auth_require_tls=False, data_size_limit=64 * 1024 * 1024)

def implicit():
    return SMTP(Handler(), hostname='sink.test', authenticator=check, auth_require_tls=False,
                data_size_limit=64 * 1024 * 1024)

async def main():
    loop = asyncio.get_running_loop()
    plain = await loop.create_server(factory, '127.0.0.1', 0)
    tls = await loop.create_server(implicit, '127.0.0.1', 0, ssl=ctx)
    print('PORTS %d %d' % (plain.sockets[0].getsockname()[1], tls.sockets[0].getsockname()[1]), flush=True)
    await asyncio.Event().wait()

asyncio.run(main())
)PY";

/// A python3 one-liner reads the JSON record of message ANum and prints the asked fields.
std::string ReadRecordField(const std::string& ADir, int ANum, const std::string& AExpr) {
  // AExpr is pasted into the script as Python source, with r as the record, so it has to be a
  // valid expression. Results come back as Python prints them: a true flag is "True" and a number
  // is decimal text.
  std::string LOut;
  ZnTest::RunProgram({"/usr/bin/python3", "-c",
                      "import json,sys; r=json.load(open(sys.argv[1])); print(" + AExpr + ")",
                      ADir + "/msg-" + std::to_string(ANum) + ".json"},
                     LOut);
  while (!LOut.empty() && (LOut.back() == '\n' || LOut.back() == '\r')) LOut.pop_back();
  return LOut;
}

// One sink process serves the whole suite, while each test gets its own client and message. What
// belongs to the process, such as its ports, its folder and the count of its records, is therefore
// static.
class ZnSMTPInteropTest : public ::testing::Test {
protected:
  // Each missing requirement stores a reason in FSkip and returns, and SetUp then skips the tests
  // with that reason. The folder and the process are created only after the checks for Python,
  // aiosmtpd and TLS have passed.
  static void SetUpTestSuite() {
    if (::access("/usr/bin/python3", X_OK) != 0) {
      FSkip = "python3 is not installed";
      return;
    }
    std::string LOut;
    if (ZnTest::RunProgram({"/usr/bin/python3", "-c", "import aiosmtpd"}, LOut) != 0) {
      FSkip = "python3-aiosmtpd is not installed";
      return;
    }
    FSkip = ZnTest::TLSSkipReason();
    if (!FSkip.empty()) return;
    FDir = new ZnTest::TZnTempDir();
    {
      // The inner block closes the file, so the script is fully written before Python opens it.
      std::ofstream LFile(FDir->File("sink.py"));
      LFile << CSinkScript;
    }
    // The arguments after the script are read by position as sys.argv[1] to [3]: output folder,
    // certificate, key.
    FPeer = new ZnTest::TZnPeerProcess({"/usr/bin/python3", FDir->File("sink.py"), FDir->Path(),
                                        ZnTest::Pki("server.pem"), ZnTest::Pki("server.key")},
                                       FDir->Path());
    // The script prints this line only once both listeners are bound, so seeing it also means that
    // clients can connect.
    if (!FPeer->WaitForOutput("PORTS ", 20000)) {
      FSkip = "aiosmtpd did not start: " + FPeer->Output();
      return;
    }
    // The 6 is the length of "PORTS ". From "PORTS 40001 40002" the stream reads 40001 as the
    // plain port and 40002 as the implicit TLS port.
    std::istringstream LIn(FPeer->Output().substr(FPeer->Output().find("PORTS ") + 6));
    LIn >> FPlainPort >> FTLSPort;
  }
  static void TearDownTestSuite() {
    // The process goes first, because it works in the folder that is removed next. After a skipped
    // start the pointers may still be null, which delete accepts.
    delete FPeer;
    FPeer = nullptr;
    delete FDir;
    FDir = nullptr;
  }
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so the port, the handler and the message stay unset.
    // TearDown still runs and has to cope with that.
    if (!FSkip.empty()) GTEST_SKIP() << FSkip;
    SMTP.SetHost("127.0.0.1");
    SMTP.SetPort(FPlainPort);
    SMTP.SetHeloName("client.test");
    FHandler = ZnTest::TrustingHandler();
    SMTP.SetReadTimeout(20000);
    // Set on the handler as well as on the client, so that a silent server ends in a read timeout.
    FHandler->SetReadTimeout(20000);
    // The client gets a bare pointer; FHandler stays the owner.
    SMTP.SetIOHandler(FHandler.get());
    // Sender, recipient and subject that the tests start from; a test that needs others overwrites
    // them.
    Msg.From()->SetText("Sender <sender@client.test>");
    Msg.Recipients().SetEMailAddresses("one@sink.test");
    Msg.SetSubject("interop");
  }
  void TearDown() override {
    // A test may have failed in the middle of a session. An error while disconnecting is
    // swallowed, so that it doesn't hide the real failure and the handler is still detached.
    try {
      if (SMTP.Connected()) SMTP.Disconnect();
    } catch (const std::exception&) {
    }
    // FHandler is declared after SMTP and so is destroyed before it. Without this line the client
    // would be left with a pointer to a handler that is gone.
    SMTP.SetIOHandler(nullptr);
  }
  /// Sends Msg over a fresh connection; the number of the stored record.
  int SendOne() {
    SMTP.Connect();
    SMTP.Send(&Msg);
    SMTP.Disconnect();
    return WaitRecord();
  }
  /// Waits for the next record the sink writes.
  int WaitRecord() {
    // The count has to keep step with Handler.count in the script, which grows only when a message
    // reaches DATA. Call this once for each stored message and not after a refused send, or later
    // tests wait for the wrong file. The script writes to a temporary name and renames it, so a
    // file that exists is complete.
    const int LNum = ++FRecords;
    EXPECT_TRUE(ZnTest::WaitUntil([&] { return ::access((FDir->File("msg-" + std::to_string(LNum) + ".json")).c_str(), F_OK) == 0; },
                                  20000));
    // A timeout is only recorded as a failure; the number is returned all the same.
    return LNum;
  }
  std::string Field(int ANum, const std::string& AExpr) { return ReadRecordField(FDir->Path(), ANum, AExpr); }
  /// The first part's decoded bytes without the line ends at its end.
  std::string BodyText(int ANum) {
    // The script leaves the hex field empty for parts of 4096 bytes or more, so this suits short
    // bodies only.
    std::string LText = ZnMailTest::FromHex(Field(ANum, "r['parts'][0]['hex']"));
    while (!LText.empty() && (LText.back() == '\n' || LText.back() == '\r')) LText.pop_back();
    return LText;
  }

  static inline std::string FSkip;
  static inline ZnTest::TZnTempDir* FDir = nullptr;
  static inline ZnTest::TZnPeerProcess* FPeer = nullptr;
  static inline int FPlainPort = 0;
  static inline int FTLSPort = 0;
  // Static because the sink goes on numbering across tests.
  static inline int FRecords = 0;

  TZnSMTP SMTP;
  TZnMessage Msg;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> FHandler;
};

}  // namespace

TEST_F(ZnSMTPInteropTest, EnvelopeDotLinesAnd8BitBody) {
  Msg.CCList().SetEMailAddresses("copy@sink.test");
  // The refused address stands between accepted ones, to show that the recipient after it is still
  // offered to the server.
  Msg.BccList().SetEMailAddresses("refused@sink.test, blind@sink.test");
  // The lone "." would end the message early and the other leading dots would lose one, unless the
  // client doubles them. The bytes after "8-bit:" are single ISO-8859-1 characters, and the last
  // line has no line end.
  const std::string LBody = ".\r\n..two\r\n.lead\r\nplain\r\n8-bit: caf\xe9 \xfc\xdf\r\nend.";
  Msg.Body().SetText(LBody);
  Msg.SetContentType("text/plain");
  Msg.SetCharSet("ISO-8859-1");
  TLines LRefused;
  // With this handler set the refusal is reported here instead of raised, and the send goes on
  // with the other recipients. The flag is left as it comes.
  SMTP.OnFailedRecipient = [&](TObject*, const std::string& A, const std::string& C, const std::string&, bool&) {
    LRefused.push_back(A + " " + C);
  };
  const int N = SendOne();  // batch: aiosmtpd announces PIPELINING here
  EXPECT_EQ(LRefused, TLines{"refused@sink.test 550"});
  EXPECT_EQ(Field(N, "r['from']"), "sender@client.test");
  // The envelope order is To, CC, then Bcc, without the refused address.
  EXPECT_EQ(Field(N, "','.join(r['to'])"), "one@sink.test,copy@sink.test,blind@sink.test");
  EXPECT_EQ(Field(N, "r['subject']"), "interop");
  EXPECT_EQ(Field(N, "r['helo']"), "client.test");
  // The decoded body is the text sent, line for line (line ends after the last line left
  // aside: the message client closes the body with one).
  EXPECT_EQ(BodyText(N), LBody);

  // The same without the batch.
  SMTP.SetPipeLine(false);
  // Sends the same message again on a new connection, now one command at a time, so dot doubling
  // is checked on both paths.
  const int M = SendOne();
  EXPECT_EQ(BodyText(M), LBody);
}

// UTF-8 text with no charset set: the header words and the body are labelled UTF-8, the
// body goes as 8bit with BODY=8BITMIME where the server offers 8BITMIME, else as
// quoted-printable; the id set is written and no In-Reply-To is made up.
TEST_F(ZnSMTPInteropTest, EightBitTextIsLabelledForTheReader) {
  // The literal is split after \x9F because the "e" that follows is a hex digit and would be read
  // as part of the escape.
  Msg.SetSubject("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
  // Set without angle brackets; the reader below sees the id with them.
  Msg.SetMsgId("own-id@client.test");
  Msg.Body().SetText("Hallo J\xC3\xBCrgen\r\nzweite Zeile");
  struct TCase {
    const char* Helo;
    const char* Transfer;
    const char* Options;
  } const LCases[] = {{"client.test", "8bit", "BODY=8BITMIME"}, {"seven-bit.test", "quoted-printable", ""}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Helo);
    // The EHLO name is the switch: for "seven-bit.test" the script removes 8BITMIME from its
    // offer, which forces the quoted-printable path.
    SMTP.SetHeloName(C.Helo);
    const int N = SendOne();
    // The script stores these fields as hex of their UTF-8 bytes, so that printing them can't
    // damage characters outside ASCII; they are turned back here.
    auto LSeen = [&](const char* AField) {
      return ZnMailTest::FromHex(Field(N, std::string("r['reader']['") + AField + "']"));
    };
    // These are the parameters of the MAIL command; an empty value means that no BODY was sent.
    EXPECT_EQ(Field(N, "r['options']"), C.Options);
    EXPECT_EQ(LSeen("cte"), C.Transfer);
    EXPECT_EQ(LSeen("charset"), "utf-8");
    EXPECT_EQ(LSeen("subject"), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln");
    std::string LText = LSeen("text");
    while (!LText.empty() && (LText.back() == '\n' || LText.back() == '\r')) LText.pop_back();
    EXPECT_EQ(LText, "Hallo J\xC3\xBCrgen\r\nzweite Zeile");
    EXPECT_EQ(LSeen("msgid"), "<own-id@client.test>");
    EXPECT_EQ(LSeen("inreplyto"), "");
  }
}

// Attachment names that are not ASCII reach the reader whole.
TEST_F(ZnSMTPInteropTest, AttachmentNamesReachTheReader) {
  Msg.Body().SetText("see the files");
  // The names cover two-byte and three-byte UTF-8 characters, and plain ASCII with quotes that
  // have to be escaped inside a quoted header value.
  const std::vector<std::string> LNames = {"Pr\xC3\xA4sentation.pdf", "Bild \xC3\xA4 \xE2\x9C\x93.png",
                                           "plain \"q\".txt"};
  for (const std::string& LName : LNames) {
    // The constructor adds the part to the message's collection, so the pointer is not deleted
    // here.
    auto* LPart = new TZnAttachmentMemory(&Msg.MessageParts(), std::string("data"));
    LPart->SetFileName(LName);
  }
  const int N = SendOne();
  std::vector<std::string> LRead;
  for (size_t I = 0; I < LNames.size(); ++I)
    LRead.push_back(ZnMailTest::FromHex(Field(N, "r['parts'][" + std::to_string(I + 1) + "]['name'].encode().hex()")));
  EXPECT_EQ(LRead, LNames);
}

TEST_F(ZnSMTPInteropTest, RefusedRecipientReachesTheCaller) {
  // Replaces the default recipient, so no address is accepted and the send has to fail.
  Msg.Recipients().SetEMailAddresses("refused@sink.test");
  SMTP.Connect();
  // Both modes run on one connection. In the batch the server also answers the commands sent after
  // the refused one, and those replies have to be read before the next send.
  for (bool LBatch : {true, false}) {
    SCOPED_TRACE(LBatch ? "batch" : "plain");
    SMTP.SetPipeLine(LBatch);
    try {
      SMTP.Send(&Msg);
      ADD_FAILURE() << "no exception";
    } catch (const EZnSMTPReplyError& E) {
      EXPECT_EQ(E.ErrorCode(), 550);
      EXPECT_EQ(E.EnhancedCode().ReplyAsStr(), "5.1.1");
      EXPECT_EQ(std::string(E.what()), "refused here");
    }
    EXPECT_TRUE(SMTP.Connected());
  }
  // The connection is still good for the next message.
  Msg.Recipients().SetEMailAddresses("one@sink.test");
  SMTP.Send(&Msg);
  SMTP.Disconnect();
  // The two refused sends stored nothing, so the next record is the accepted message. SendOne is
  // not used because the connection was already open.
  EXPECT_EQ(Field(WaitRecord(), "r['to'][0]"), "one@sink.test");
}

TEST_F(ZnSMTPInteropTest, LoginWithAuthLoginAndSASLPlain) {
  Msg.Body().SetText("authenticated");
  SMTP.SetUsername("tester");
  SMTP.SetPassword("secret pw");
  int N = SendOne();
  // The flag comes from the server's session, so it shows that the server accepted the login, not
  // just that the client sent one.
  EXPECT_EQ(Field(N, "r['auth']"), "True");

  TZnUserPassProvider LProvider;
  LProvider.SetUsername("tester");
  LProvider.SetPassword("secret pw");
  TZnSASLPlain LPlain;
  LPlain.SetUserPassProvider(&LProvider);
  SMTP.SASLMechanisms().Add()->SetSASL(&LPlain);
  // Switches from the client's own user name and password to the list of mechanisms, where the
  // provider supplies the credentials.
  SMTP.SetAuthType(TZnSMTPAuthenticationType::atSASL);
  N = SendOne();
  EXPECT_EQ(Field(N, "r['auth']"), "True");

  // A wrong password stops the send.
  LProvider.SetPassword("wrong");
  // Connect is outside the check because logging in is part of Send. The failure comes before any
  // message is stored, so the record count is left alone.
  SMTP.Connect();
  EXPECT_THROW(SMTP.Send(&Msg), EZnSMTPReplyError);
  SMTP.Disconnect();
}

TEST_F(ZnSMTPInteropTest, StartTLSAndImplicitTLS) {
  Msg.Body().SetText("over TLS");
  // The session starts in the clear on the plain port and is upgraded with STARTTLS. The script
  // takes the 'tls' value from its own transport.
  SMTP.SetUseTLS(utUseRequireTLS);
  SMTP.SetUsername("tester");
  SMTP.SetPassword("secret pw");
  int N = SendOne();
  EXPECT_EQ(Field(N, "r['tls']"), "True");
  EXPECT_EQ(Field(N, "r['auth']"), "True");

  SMTP.SetUseTLS(utUseImplicitTLS);
  // Implicit TLS starts with the handshake, which the plain port would not understand, so the port
  // has to change together with the mode.
  SMTP.SetPort(FTLSPort);
  N = SendOne();
  EXPECT_EQ(Field(N, "r['tls']"), "True");
  EXPECT_EQ(Field(N, "r['auth']"), "True");
}

TEST_F(ZnSMTPInteropTest, TenMegabyteAttachment) {
  // That is 10485760 bytes. Even when base64 makes it about a third longer, it stays well below
  // the 64 MiB limit set in the script.
  std::string LData(10 * 1024 * 1024, '\0');
  uint32_t LSeed = 12345;
  for (char& C : LData) {
    // A fixed seed gives the same data on each run, and unsigned arithmetic wraps at 32 bits by
    // definition. The first step turns 12345 into 3554416254, whose top byte is 211. The top byte
    // is used because the low bits of such a generator repeat quickly.
    LSeed = LSeed * 1103515245u + 12345u;
    C = static_cast<char>(LSeed >> 24);
  }
  // Created before the attachment so that it becomes part 0, which the next line fetches by index.
  new TZnText(&Msg.MessageParts(), nullptr);
  static_cast<TZnText*>(Msg.MessageParts().Items(0))->Body().SetText("see the attachment");
  auto* LAttachment = new TZnAttachmentMemory(&Msg.MessageParts(), LData);
  LAttachment->SetFileName("data.bin");
  const int N = SendOne();
  EXPECT_EQ(Field(N, "len(r['parts'])"), "2");
  EXPECT_EQ(Field(N, "r['parts'][1]['name']"), "data.bin");
  EXPECT_EQ(Field(N, "r['parts'][1]['size']"), std::to_string(LData.size()));
  TZnHashSHA1 LHash;
  // The size and hash stand in for comparing the bytes, since the script gives no hex for a part
  // this large. Python's hexdigest is lower case, so the local hash is lowered to match.
  EXPECT_EQ(Field(N, "r['parts'][1]['sha1']"), LowerCase(TZnHash160::AsHex(LHash.HashValue(LData))));
}
