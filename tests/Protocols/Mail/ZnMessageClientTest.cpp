#include <Zarn/Protocols/Mail/ZnMessageClient.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Mail/ZnAttachmentFile.h>
#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>
#include <Zarn/Protocols/Mail/ZnText.h>

#include "Protocols/Mail/ZnMailTestSupport.h"
#include "Protocols/Mail/ZnMessageIOTestSupport.h"

using namespace Zarn;
using ZnMailTest::AttachmentBytes;
using ZnMailTest::HaveProgram;
using ZnMailTest::Load;
using ZnMailTest::Pattern;
using ZnMailTest::Saved;

namespace {

void MakeMixed(TZnMessage& AMsg, const std::string& AData, const std::string& AFileName) {
  AMsg.SetSubject("Test");
  AMsg.FromList().Add()->SetText("Sender <sender@example.com>");
  AMsg.Recipients().Add()->SetText("rcpt@example.com");
  AMsg.Body().Add("Hello");
  AMsg.Body().Add(".dot line");
  AMsg.Body().Add(".");
  auto* LAtt = new TZnAttachmentMemory(&AMsg.MessageParts(), AData);
  LAtt->SetFileName(AFileName);
}

// The message as python3's email package sees it, after the transfer form is undone.
const char* const cPythonStructure =
    "    import email, email.policy\n"
    "    if data.endswith(b'\\r\\n.\\r\\n'): data = data[:-3]\n"
    "    data = b'\\r\\n'.join(l[1:] if l.startswith(b'.') else l for l in data.split(b'\\r\\n'))\n"
    "    m = email.message_from_bytes(data, policy=email.policy.default)\n"
    "    out = []\n"
    "    for p in m.walk():\n"
    "        pl = b'' if p.is_multipart() else (p.get_payload(decode=True) or b'')\n"
    "        out.append('%s|%s|%s' % (p.get_content_type(), p.get_filename() or '', pl.hex()))\n"
    "    print(' '.join(out))\n";

}  // namespace

// A text body and one attachment: the layout, and python3's reading of it.
TEST(ZnMessageClient, MixedMessageLayoutAndPythonReadsIt) {
  TZnMessage LMsg;
  const std::string LData = Pattern(200);
  MakeMixed(LMsg, LData, "dir/re\"port 1.bin");
  const std::string LOut = Saved(LMsg);
  const std::string B = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
  EXPECT_NE(LOut.find("\r\n\r\nThis is a multi-part message in MIME format\r\n\r\n--" + B + "\r\n"), std::string::npos)
      << LOut;
  EXPECT_NE(LOut.find("Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nHello\r\n..dot line\r\n..\r\n"),
            std::string::npos)
      << LOut;
  EXPECT_NE(LOut.find("        filename=\"re\\\"port 1.bin\"\r\n"), std::string::npos) << LOut;
  EXPECT_NE(LOut.find("\r\n--" + B + "--\r\n\r\n.\r\n"), std::string::npos);
  // base64 lines of 76 characters
  const size_t LAt = LOut.find("Content-Disposition: attachment;");
  ASSERT_NE(LAt, std::string::npos);
  const size_t LDataStart = LOut.find("\r\n\r\n", LAt) + 4;
  EXPECT_EQ(LOut.find("\r\n", LDataStart) - LDataStart, 76u);

  std::vector<std::string> LLines;
  if (!ZnMailTest::RunPythonCases(cPythonStructure, {LOut}, LLines)) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), 1u);
  EXPECT_EQ(LLines[0], "multipart/mixed|| text/plain||" + ZnMailTest::ToHex("Hello\r\n.dot line\r\n.\r\n") +
                           " application/octet-stream|re\"port 1.bin|" + ZnMailTest::ToHex(LData));
}

// Attachments of several sizes survive our writer and reader byte for byte, and a second
// save of the loaded message repeats the bytes of the first.
TEST(ZnMessageClient, RoundTripSizesAndStableResave) {
  for (size_t LSize : {size_t(0), size_t(1), size_t(45), size_t(57), size_t(100), size_t(1 << 20)}) {
    SCOPED_TRACE(LSize);
    TZnMessage LMsg;
    const std::string LData = Pattern(LSize);
    MakeMixed(LMsg, LData, "data.bin");
    const std::string LFirst = Saved(LMsg);
    TZnMessage LBack;
    Load(LBack, LFirst);
    ASSERT_EQ(LBack.MessageParts().Count(), 2);
    auto* LText = dynamic_cast<TZnText*>(LBack.MessageParts().Items(0));
    ASSERT_NE(LText, nullptr);
    EXPECT_EQ(ZnTest::Lines(LText->Body()), (std::vector<std::string>{"Hello", ".dot line", "."}));
    EXPECT_EQ(LBack.MessageParts().Items(1)->ParentPart(), -1);
    auto* LAtt = dynamic_cast<TZnAttachment*>(LBack.MessageParts().Items(1));
    ASSERT_NE(LAtt, nullptr);
    EXPECT_EQ(LAtt->FileName(), "data.bin");
    EXPECT_EQ(AttachmentBytes(LAtt), LData);
    EXPECT_EQ(LBack.MessageParts().Items(1)->Boundary(), ZnMIMEBoundaryStrings().ZarnMIMEBoundary());
    const std::string LSecond = Saved(LBack);
    TZnMessage LAgain;
    Load(LAgain, LSecond);
    EXPECT_EQ(Saved(LAgain), LSecond);
  }
}

// A corpus made by python3's email package is read part by part.
TEST(ZnMessageClient, ReadsPythonCorpus) {
  const char* LMake =
      "    import email.message, email.policy, sys\n"
      "    m = email.message.EmailMessage()\n"
      "    m['Subject'] = 'SUBJECT'\n"
      "    m['To'] = 'Gr\\u00fc\\u00dfe <b@example.com>'\n"
      "    m['From'] = 'a@example.com'\n"
      "    m.set_content('plain line\\n.dot\\n')\n"
      "    m.add_alternative('<p>caf\\u00e9</p>\\n', subtype='html', cte='quoted-printable')\n"
      "    m.add_attachment(bytes(range(256)) * 3, maintype='application', subtype='octet-stream',\n"
      "                     filename='../../.ssh/au\"th key')\n"
      "    m.add_attachment('caf\\u00e9\\n', filename='note.txt', cte='8bit')\n"
      "    m.add_attachment(b'jp', maintype='application', subtype='octet-stream',\n"
      "                     filename='\\u65e5\\u672c \"q\".txt')\n"
      "    m.add_attachment(b'latin', maintype='application', subtype='octet-stream', filename='LATINNAME')\n"
      "    out = m.as_bytes(policy=email.policy.SMTP)\n"
      "    # Words in other character sets, the way older mailers write them.\n"
      "    from email.header import Header\n"
      "    jp = Header('\\u65e5\\u672c\\u8a9e\\u306e\\u4ef6\\u540d', 'iso-2022-jp').encode().encode()\n"
      "    latin = Header('Caf\\u00e9 cr\\u00e8me', 'iso-8859-1').encode().encode()\n"
      "    out = out.replace(b'Subject: SUBJECT', b'Subject: ' + jp, 1)\n"
      "    out = out.replace(b'From: a@example.com', b'From: ' + latin + b' <a@example.com>', 1)\n"
      "    out = out.replace(b'filename=\"LATINNAME\"', b'filename=\"=?iso-8859-1?q?r=E9sum=E9.txt?=\"')\n"
      "    sys.stdout.write(out.hex() + '\\n')\n";
  std::vector<std::string> LLines;
  if (!ZnMailTest::RunPythonCases(LMake, {"x"}, LLines)) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), 1u);
  const std::string LRaw = ZnMailTest::FromHex(LLines[0]);
  TZnMessage LMsg;
  TStringStream LIn(LRaw);
  LMsg.LoadFromRawStream(LIn);
  // Decoded words keep their character set's bytes; ISO-2022-JP becomes Shift_JIS.
  EXPECT_EQ(LMsg.Subject(), "\x93\xFA\x96{\x8C\xEA\x82\xCC\x8C\x8F\x96\xBC");
  ASSERT_EQ(LMsg.FromList().Count(), 1);
  EXPECT_EQ(LMsg.FromList().Items(0)->Name(), "Caf\xE9 cr\xE8me");
  ASSERT_EQ(LMsg.Recipients().Count(), 1);
  EXPECT_EQ(LMsg.Recipients().Items(0)->Name(), "Gr\xC3\xBC\xC3\x9F" "e");
  TZnMessageParts& P = LMsg.MessageParts();
  ASSERT_EQ(P.Count(), 7);
  // mixed( alternative(plain, html), attachment, attachment )
  EXPECT_EQ(P.Items(0)->ContentType(), "multipart/alternative");
  EXPECT_EQ(P.Items(0)->ParentPart(), -1);
  EXPECT_EQ(P.Items(1)->ParentPart(), 0);
  EXPECT_EQ(P.Items(2)->ParentPart(), 0);
  EXPECT_EQ(ZnTest::Lines(dynamic_cast<TZnText*>(P.Items(1))->Body()), (std::vector<std::string>{"plain line", ".dot"}));
  EXPECT_EQ(ZnTest::Lines(dynamic_cast<TZnText*>(P.Items(2))->Body()),
            (std::vector<std::string>{"<p>caf\xC3\xA9</p>"}));
  std::string LAll;
  for (int I = 0; I < 3; ++I) LAll += std::string(256, '\0');
  for (int I = 0; I < 768; ++I) LAll[static_cast<size_t>(I)] = static_cast<char>(I % 256);
  EXPECT_EQ(AttachmentBytes(P.Items(3)), LAll);
  // Only the last path component survives; the name itself stays whole.
  EXPECT_EQ(dynamic_cast<TZnAttachment*>(P.Items(3))->FileName(), "au\"th key");
  EXPECT_EQ(P.Items(3)->ParentPart(), -1);
  EXPECT_EQ(dynamic_cast<TZnAttachment*>(P.Items(4))->FileName(), "note.txt");
  EXPECT_EQ(AttachmentBytes(P.Items(4)), "caf\xC3\xA9\r\n");
  // A non-ASCII name in the extended parameter form, and one in an encoded word: both are
  // read whole (the encoded word keeps its character set's bytes, as decoded words do).
  EXPECT_EQ(dynamic_cast<TZnAttachment*>(P.Items(5))->FileName(), "\xE6\x97\xA5\xE6\x9C\xAC \"q\".txt");
  EXPECT_EQ(AttachmentBytes(P.Items(5)), "jp");
  EXPECT_EQ(dynamic_cast<TZnAttachment*>(P.Items(6))->FileName(), "r\xE9sum\xE9.txt");
  EXPECT_EQ(AttachmentBytes(P.Items(6)), "latin");
}

// Nested levels: each gets a boundary of its own, and python3 sees the structure.
TEST(ZnMessageClient, NestedLevelsHaveTheirOwnBoundary) {
  TZnMessage LMsg;
  LMsg.FromList().Add()->SetText("a@example.com");
  auto* LAlt = new TZnText(&LMsg.MessageParts());
  LAlt->SetContentType("multipart/alternative");
  auto* LPlain = new TZnText(&LMsg.MessageParts());
  LPlain->Body().Add("plain");
  LPlain->SetParentPart(0);
  auto* LHtml = new TZnText(&LMsg.MessageParts());
  LHtml->SetContentType("text/html");
  LHtml->Body().Add("<b>x</b>");
  LHtml->SetParentPart(0);
  auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("abc"));
  LAtt->SetFileName("a.bin");
  const std::string LOut = Saved(LMsg);
  const std::string B = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
  const size_t LAt = LOut.find("boundary=\"", LOut.find("multipart/alternative;"));
  ASSERT_NE(LAt, std::string::npos);
  const std::string LInner = LOut.substr(LAt + 10, 34);
  EXPECT_NE(LInner.substr(0, B.size()), B);
  EXPECT_NE(LOut.find("--" + LInner + "--\r\n\r\n--" + B + "\r\n"), std::string::npos) << LOut;

  std::vector<std::string> LLines;
  if (!ZnMailTest::RunPythonCases(cPythonStructure, {LOut}, LLines)) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), 1u);
  EXPECT_EQ(LLines[0], "multipart/mixed|| multipart/alternative|| text/plain||" + ZnMailTest::ToHex("plain\r\n") +
                           " text/html||" + ZnMailTest::ToHex("<b>x</b>\r\n") + " application/octet-stream|a.bin|" +
                           ZnMailTest::ToHex("abc"));
}

// Faults of the writer: a parent on no level, unsafe part header values, line ends of
// unencoded data, a Body line holding a line break.
TEST(ZnMessageClient, WriterFaults) {
  {
    TZnMessage LMsg;
    for (int I = 0; I < 3; ++I) {
      auto* LText = new TZnText(&LMsg.MessageParts());
      LText->Body().Add("t" + std::to_string(I));
      LText->SetParentPart(7);
    }
    const std::string LOut = Saved(LMsg);  // ends (no endless loop)
    TZnMessage LBack;
    Load(LBack, LOut);
    EXPECT_EQ(LBack.MessageParts().Count(), 3);
  }
  {
    TZnMessage LMsg;
    auto* LText = new TZnText(&LMsg.MessageParts());
    LText->Body().Add("x");
    auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("x"));
    LAtt->SetFileName("f\r\nBcc: victim@example.com");
    EXPECT_THROW(Saved(LMsg), EZnException);
  }
  {
    TZnMessage LMsg;
    LMsg.Body().Add("body");
    auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("a\nb\rc\r\n.d"));
    LAtt->SetFileName("t.txt");
    LAtt->SetContentTransfer("7bit");
    LAtt->SetContentType("text/plain");
    const std::string LOut = Saved(LMsg);
    EXPECT_NE(LOut.find("\r\n\r\na\r\nb\r\nc\r\n..d\r\n"), std::string::npos) << LOut;
  }
  {
    TZnMessage LMsg;
    LMsg.Body().Add("one\ntwo\r.three");
    const std::string LOut = Saved(LMsg);
    EXPECT_NE(LOut.find("\r\n\r\none\r\ntwo\r\n..three\r\n"), std::string::npos) << LOut;
  }
}

// Reading: a plain dot-stuffed body, single-part MIME bodies, a message without its "."
// line, and a header that ends the message.
TEST(ZnMessageClient, ReaderCases) {
  {
    TZnMessage LMsg;
    Load(LMsg, "Subject: x\r\n\r\nline 1\r\n..\r\nline 3\r\n.\r\nnot read\r\n");
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"line 1", ".", "line 3"}));
  }
  {
    TZnMessage LMsg;
    Load(LMsg,
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 =\r\nsoft\r\n..dot\r\n");
    EXPECT_TRUE(LMsg.IsMsgSinglePartMime());
    EXPECT_EQ(LMsg.MessageParts().Count(), 0);
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"caf\xC3\xA9 soft", ".dot"}));
  }
  {
    TZnMessage LMsg;
    Load(LMsg,
         "MIME-Version: 1.0\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\nLjQ\r\n");
    ASSERT_EQ(LMsg.MessageParts().Count(), 1);
    EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), "%PDF-1.4");
    EXPECT_EQ(dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(0))->FileName(), "a.pdf");
    EXPECT_EQ(LMsg.Body().Count(), 0);
  }
  {
    // NoDecode: the body lines as they are, unstuffed, nothing decoded.
    TZnMessage LMsg;
    LMsg.SetNoDecode(true);
    Load(LMsg, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n..x\r\n--b--\r\n.\r\n");
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"--b", ".x", "--b--"}));
    EXPECT_EQ(LMsg.MessageParts().Count(), 0);
    // NoEncode writes it back as it came.
    LMsg.SetNoEncode(true);
    EXPECT_EQ(Saved(LMsg), "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n..x\r\n--b--\r\n.\r\n");
  }
  {
    TZnMessage LMsg;
    Load(LMsg, "Subject: only a header\r\n.\r\nBody: no\r\n");
    EXPECT_EQ(LMsg.Subject(), "only a header");
    EXPECT_EQ(LMsg.Body().Count(), 0);
  }
  {
    // A part whose header has "." ends the message inside the header.
    TZnMessage LMsg;
    EXPECT_THROW(Load(LMsg, "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                            "Content-Type: text/plain\r\n.\r\n"),
                 EZnException);
  }
  {
    // Case-insensitive boundary, a folded part header, a name with a path.
    TZnMessage LMsg;
    Load(LMsg,
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"abc\"\r\n\r\npreamble\r\n--ABC\r\n"
         "Content-Type: application/octet-stream;\r\n\tname=\"C:\\\\dir\\\\my file.txt\"\r\n"
         "Content-Transfer-Encoding: base64\r\nX-Extra: kept\r\n\r\nYWJj\r\n--abc--\r\nepilogue\r\n");
    EXPECT_EQ(ZnTest::Lines(LMsg.Body()), (std::vector<std::string>{"preamble", "epilogue"}));
    ASSERT_EQ(LMsg.MessageParts().Count(), 1);
    auto* LAtt = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(0));
    EXPECT_EQ(LAtt->FileName(), "my file.txt");
    EXPECT_EQ(AttachmentBytes(LAtt), "abc");
    EXPECT_EQ(LAtt->ExtraHeaders().GetValue("X-Extra"), "kept");
  }
}

namespace {

// A stream whose reads fail once APos bytes have been read.
class TFailingStream : public TStringStream {
public:
  TFailingStream(std::string AData, int64_t APos) : TStringStream(std::move(AData)), FFailAt(APos) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (Position() + ACount > FFailAt) throw EZnException("disk read failed");
    return TStringStream::Read(ABuffer, ACount);
  }

private:
  int64_t FFailAt;
};

}  // namespace

// An error of the source inside an attachment passes to the caller (it is no format error).
TEST(ZnMessageClient, SourceErrorInsideAttachmentPasses) {
  TZnMessage LMsg;
  MakeMixed(LMsg, Pattern(200000), "big.bin");
  const std::string LOut = Saved(LMsg);
  TZnMessage LBack;
  TFailingStream LIn(LOut, static_cast<int64_t>(LOut.size() / 2));
  EXPECT_THROW(LBack.LoadFromStream(LIn), EZnException);
}

// Debian's mpack: munpack extracts our attachment, and we read what mpack writes.
TEST(ZnMessageClient, AcrossMpack) {
  if (!HaveProgram("/usr/bin/mpack") || !HaveProgram("/usr/bin/munpack"))
    GTEST_SKIP() << "mpack is not installed (package mpack)";
  const std::string LData = Pattern(70000);
  {
    ZnTest::TZnTempDir LDir;
    TZnMessage LMsg;
    MakeMixed(LMsg, LData, "ours.bin");
    TStringStream LRaw;
    LMsg.SaveToRawStream(LRaw);
    const std::string LPath = LDir.Path() + "/msg.eml";
    {
      std::ofstream LOut(LPath, std::ios::binary);
      LOut << LRaw.DataString();
    }
    std::string LOutput;
    ZnTest::RunProgram({"/usr/bin/munpack", "-q", "-C", LDir.Path(), LPath}, LOutput, LDir.Path(), "");
    std::ifstream LIn(LDir.Path() + "/ours.bin", std::ios::binary);
    std::stringstream LBuf;
    LBuf << LIn.rdbuf();
    EXPECT_EQ(LBuf.str(), LData) << LOutput;
  }
  {
    ZnTest::TZnTempDir LDir;
    {
      std::ofstream LOut(LDir.Path() + "/theirs.bin", std::ios::binary);
      LOut << LData;
    }
    std::string LOutput;
    ZnTest::RunProgram({"/usr/bin/mpack", "-s", "subject", "-o", LDir.Path() + "/out.eml", LDir.Path() + "/theirs.bin"},
                       LOutput, LDir.Path(), "");
    std::ifstream LIn(LDir.Path() + "/out.eml", std::ios::binary);
    std::stringstream LBuf;
    LBuf << LIn.rdbuf();
    TZnMessage LMsg;
    TStringStream LRaw(LBuf.str());
    LMsg.LoadFromRawStream(LRaw);
    ASSERT_GE(LMsg.MessageParts().Count(), 1) << LOutput;
    auto* LAtt = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(LMsg.MessageParts().Count() - 1));
    ASSERT_NE(LAtt, nullptr);
    EXPECT_EQ(LAtt->FileName(), "theirs.bin");
    EXPECT_EQ(AttachmentBytes(LAtt), LData);
  }
}

namespace {

// A peer that sends its bytes and then stalls: reads past them time out.
class TStallingHandler : public TZnIOHandlerStream {
public:
  explicit TStallingHandler(const std::string& AData) : TZnIOHandlerStream(nullptr, new TStringStream(AData), nullptr) {}
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t ATimeout, bool ARaiseExceptionOnTimeout) override {
    if (ReceiveStream()->Position() < ReceiveStream()->Size())
      return TZnIOHandlerStream::ReadFromSource(ARaiseExceptionIfDisconnected, ATimeout, ARaiseExceptionOnTimeout);
    if (ARaiseExceptionOnTimeout) EZnReadTimeout::Toss("Read Timeout");
    return -1;
  }
  bool Readable(int32_t AMSec) override {
    (void)AMSec;
    return false;
  }
};

}  // namespace

// A stalled peer under ReadTimeout raises EZnReadTimeout: it neither ends the header early
// nor adds empty lines to a body or a part.
TEST(ZnMessageClient, StalledPeerTimesOut) {
  const std::string LMime = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nYWJj\r\n";
  for (const std::string& LData : {std::string("Subject: x\r\n"), std::string("Subject: x\r\n\r\nline\r\n"), LMime}) {
    SCOPED_TRACE(LData);
    TZnMessageClient LClient;
    TStallingHandler LHandler(LData);
    LHandler.SetReadTimeout(20);
    LClient.SetIOHandler(&LHandler);
    LHandler.Open();
    TZnMessage LMsg;
    EXPECT_THROW(LClient.ProcessMessage(&LMsg), EZnReadTimeout);
    LClient.SetIOHandler(nullptr);
  }
}

// The text part writer promotes 7bit to 8bit for bytes of 128 or more; WriteFoldedLine folds
// at blanks with the prefix.
TEST(ZnMessageClient, TextPartPromotionAndFolding) {
  TZnMessage LMsg;
  LMsg.Body().Add("body");
  auto* LText = new TZnText(&LMsg.MessageParts());
  LText->Body().Add("caf\xE9");
  LText->SetContentTransfer("7bit");
  auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("x"));
  LAtt->SetFileName("x");
  const std::string LOut = Saved(LMsg);
  EXPECT_NE(LOut.find("Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xE9\r\n"), std::string::npos) << LOut;

  TZnMessageClient LClient;
  TStringStream LSink;
  TZnIOHandlerStream LHandler(nullptr, nullptr, &LSink);
  LHandler.SetFreeStreams(false);
  LClient.SetIOHandler(&LHandler);
  LHandler.Open();
  EXPECT_EQ(LClient.LineFoldWidth(), 79);
  EXPECT_EQ(LClient.LineFoldPrefix(), "\t");
  LClient.SetLineFoldWidth(5);
  LClient.WriteFoldedLine("aaa bbb ccc");
  LClient.WriteFoldedLine("abcdefghij");
  LClient.SetIOHandler(nullptr);
  EXPECT_EQ(LSink.DataString(), "aaa\r\n\tbbb\r\n\tccc\r\nabcdefghij\r\n");
}

// A BinHex attachment that is no BinHex file (colon missing, too short for its header, or
// for its fork) is a format error: only that part is dropped, the part after it is read.
TEST(ZnMessageClient, BrokenBinHexDropsOnlyItsPart) {
  TZnEncoderBinHex4 LEncoder;
  TStringStream LSource(std::string("fork bytes"));
  TStringStream LFile;
  LEncoder.EncodeFile("mac.bin", LSource, LFile);
  const std::string LGood = LFile.DataString();
  const size_t LOpen = LGood.find(':');
  const std::string LNoEnd = LGood.substr(0, LGood.rfind(':'));
  const std::string LShortFork = LGood.substr(0, LOpen + 30) + ":";  // the header, part of the fork
  for (const std::string& LBinHex : {std::string("no colons"), LNoEnd, std::string(":!!!:"), LShortFork, LGood}) {
    SCOPED_TRACE(LBinHex.substr(0, 80));
    TZnMessage LMsg;
    Load(LMsg,
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
         "Content-Type: application/mac-binhex40; name=\"mac.bin\"\r\n\r\n" + LBinHex +
             "\r\n--b\r\nContent-Type: application/octet-stream; name=\"next.bin\"\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n--b--\r\n");
    const bool LValid = LBinHex == LGood;
    ASSERT_EQ(LMsg.MessageParts().Count(), LValid ? 2 : 1);
    if (LValid) {
      EXPECT_EQ(AttachmentBytes(LMsg.MessageParts().Items(0)), "fork bytes");
    }
    auto* LNext = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(LMsg.MessageParts().Count() - 1));
    ASSERT_NE(LNext, nullptr);
    EXPECT_EQ(LNext->FileName(), "next.bin");
    EXPECT_EQ(AttachmentBytes(LNext), "abc");
    // The same file as a whole single-part message.
    TZnMessage LSingle;
    Load(LSingle, "MIME-Version: 1.0\r\nContent-Type: application/mac-binhex40; name=\"mac.bin\"\r\n\r\n" + LBinHex +
                      "\r\n.\r\n");
    ASSERT_EQ(LSingle.MessageParts().Count(), LValid ? 1 : 0);
    if (LValid) {
      EXPECT_EQ(AttachmentBytes(LSingle.MessageParts().Items(0)), "fork bytes");
    }
  }
}

// A long subject of encoded words with commas and quotes in them: the header folder never
// splits a word across lines, so the subject reads back as it was.
TEST(ZnMessageClient, LongEncodedSubjectSurvivesFolding) {
  std::string LSubject = "Re:";
  for (int I = 0; I < 12; ++I) LSubject += " caf\xE9,cr\xE8me,\"br\xFBl\xE9\x65\"," + std::to_string(I);
  TZnMessage LMsg;
  LMsg.SetSubject(LSubject);
  LMsg.Body().Add("x");
  const std::string LOut = Saved(LMsg);
  TZnMessage LBack;
  Load(LBack, LOut);
  EXPECT_EQ(LBack.Subject(), LSubject) << LOut;
}

// A single-part message (one text part or one attachment) reads back as it was written (the
// empty line the writer ends the body with is not data, a leading dot is no QP data), and
// its header lines are written once: save, load, save gives the same bytes again.
TEST(ZnMessageClient, SinglePartMessagesAreStable) {
  for (const char* LTransfer : {"7bit", "quoted-printable", "base64"}) {
    for (bool LText : {true, false}) {
      SCOPED_TRACE(std::string(LTransfer) + (LText ? " text" : " attachment"));
      TZnMessage LMsg;
      LMsg.SetEncoding(meMIME);
      if (LText) {
        auto* LPart = new TZnText(&LMsg.MessageParts());
        LPart->Body().Add("line one");
        LPart->Body().Add(".line two");
        LPart->SetContentTransfer(LTransfer);
      } else {
        auto* LAtt = new TZnAttachmentMemory(&LMsg.MessageParts(), std::string("data\r\n\r\nend\r\n"));
        LAtt->SetFileName("a.txt");
        LAtt->SetContentType("text/plain");
        LAtt->SetContentTransfer(LTransfer);
      }
      const std::string LFirst = Saved(LMsg);
      TZnMessage LBack;
      Load(LBack, LFirst);
      if (LText) {
        EXPECT_EQ(ZnTest::Lines(LBack.Body()), (std::vector<std::string>{"line one", ".line two"}));
      } else {
        ASSERT_EQ(LBack.MessageParts().Count(), 1);
        EXPECT_EQ(AttachmentBytes(LBack.MessageParts().Items(0)), "data\r\n\r\nend\r\n");
      }
      const std::string LSecond = Saved(LBack);
      EXPECT_EQ(LSecond.find("Content-Type"), LSecond.rfind("Content-Type")) << LSecond;
      TZnMessage LAgain;
      Load(LAgain, LSecond);
      EXPECT_EQ(Saved(LAgain), LSecond);
    }
  }
}

// Attachment names as mailers write them (RFC 2231 and encoded words, made by python3) are
// read whole; only a path, control bytes and a leading ".." are taken out.
TEST(ZnMessageClient, AttachmentNamesAreKeptWhole) {
  const std::string LMake =
      "    import email.message, email.policy\n"
      "    m = email.message.EmailMessage()\n"
      "    m['Subject'] = 'names'\n"
      "    for name in data.decode('utf-8').split('|'):\n"
      "        m.add_attachment(b'x', maintype='application', subtype='octet-stream', filename=name)\n"
      "    sys.stdout.write(m.as_bytes(policy=email.policy.SMTP).hex() + '\\n')\n";
  struct TCase {
    const char* Sent;
    const char* Read;
  } const LCases[] = {
      {"Pr\xC3\xA4sentation.pdf", "Pr\xC3\xA4sentation.pdf"},
      {"Bild \xC3\xA4 \xE2\x9C\x93.png", "Bild \xC3\xA4 \xE2\x9C\x93.png"},
      {"../../etc/passwd", "passwd"},
      {"..hidden..txt", "hidden..txt"},
      {"tab\there.txt", "tabhere.txt"},
      {"..", "_"},
  };
  std::string LNames;
  for (const TCase& C : LCases) LNames += (LNames.empty() ? "" : "|") + std::string(C.Sent);
  std::vector<std::string> LLines;
  if (!ZnMailTest::RunPythonCases(LMake, {LNames}, LLines)) GTEST_SKIP() << "python3 is not installed";
  ASSERT_EQ(LLines.size(), 1u);
  TZnMessage LMsg;
  TStringStream LIn(ZnMailTest::FromHex(LLines[0]));
  LMsg.LoadFromRawStream(LIn);
  ASSERT_EQ(LMsg.MessageParts().Count(), static_cast<int>(std::size(LCases)));
  for (size_t I = 0; I < std::size(LCases); ++I) {
    auto* LAtt = dynamic_cast<TZnAttachment*>(LMsg.MessageParts().Items(static_cast<int>(I)));
    ASSERT_NE(LAtt, nullptr);
    EXPECT_EQ(LAtt->FileName(), LCases[I].Read) << LCases[I].Sent;
  }
  // Our own writer's form of such names reads back the same.
  TZnMessage LOut;
  LOut.Body().Add("files");
  new TZnAttachmentMemory(&LOut.MessageParts(), std::string("x"));
  dynamic_cast<TZnAttachment*>(LOut.MessageParts().Items(0))->SetFileName(LCases[1].Sent);
  TZnMessage LBack;
  Load(LBack, ZnMailTest::Saved(LOut));
  ASSERT_EQ(LBack.MessageParts().Count(), 2);  // the body went as a text part before it
  EXPECT_EQ(dynamic_cast<TZnAttachment*>(LBack.MessageParts().Items(1))->FileName(), LCases[1].Sent);
}

// A part without a Content-Type is text/plain, and message/rfc822 inside a digest (RFC 2046).
TEST(ZnMessageClient, PartWithoutTypeGetsTheDefault) {
  TZnMessage LMsg;
  Load(LMsg,
       "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"
       "--out\r\n\r\nplain words\r\n"
       "--out\r\nContent-Type: multipart/digest; boundary=\"dig\"\r\n\r\n"
       "--dig\r\n\r\nFrom: a@example.com\r\nSubject: inner\r\n\r\ninner body\r\n"
       "--dig--\r\n--out--\r\n");
  TZnMessageParts& P = LMsg.MessageParts();
  ASSERT_EQ(P.Count(), 3);
  auto* LText = dynamic_cast<TZnText*>(P.Items(0));
  ASSERT_NE(LText, nullptr);
  EXPECT_EQ(LText->ContentType(), "text/plain");
  EXPECT_EQ(ZnTest::Lines(LText->Body()), (std::vector<std::string>{"plain words"}));
  EXPECT_EQ(P.Items(1)->ContentType(), "multipart/digest");
  EXPECT_EQ(P.Items(2)->ContentType(), "message/rfc822");
  EXPECT_EQ(P.Items(2)->ParentPart(), 1);
  const std::string LInner = AttachmentBytes(P.Items(2));
  EXPECT_NE(LInner.find("Subject: inner"), std::string::npos) << LInner;
}
