// The bytes the message writer puts on a connection for each layout it knows, compared with
// the golden files under layouts/ (MANIFEST names them), and python3's reading of each.
// ZN_WRITE_LAYOUTS=1 rewrites the files from what the writer gives now.
#include <Zarn/Protocols/Mail/ZnMessageClient.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnAttachmentMemory.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnText.h>

#include "Protocols/Mail/ZnMailTestSupport.h"

using namespace Zarn;

namespace {

// File names are appended directly, so the trailing slash is needed. The path starts at the source
// tree, which makes the test independent of the working directory.
const std::string cLayoutDir = std::string(ZARN_SOURCE_DIR) + "/tests/Protocols/Mail/layouts/";

// Sets the same addresses and subject for each layout. The date is not set here, so it varies
// between runs and Normalised has to replace it.
void Head(TZnMessage& AMsg) {
  AMsg.SetSubject("Layout");
  AMsg.FromList().Add()->SetText("Sender <sender@example.com>");
  AMsg.Recipients().Add()->SetText("rcpt@example.com");
}

// Adds a text part. An empty type or transfer coding is not set at all, which leaves the part's
// own default in force. AParent is the index of the enclosing part in MessageParts, and -1 leaves
// the part at the top level.
TZnText* Text(TZnMessage& AMsg, const std::vector<std::string>& ALines, const std::string& AType = "",
              const std::string& ATransfer = "", int AParent = -1) {
  auto* LText = new TZnText(&AMsg.MessageParts());
  for (const auto& L : ALines) LText->Body().Add(L);
  if (!AType.empty()) LText->SetContentType(AType);
  if (!ATransfer.empty()) LText->SetContentTransfer(ATransfer);
  LText->SetParentPart(AParent);
  return LText;
}

// Adds an attachment held in memory; as in Text, an empty transfer coding leaves the default
// untouched.
void Attach(TZnMessage& AMsg, const std::string& AData, const std::string& AName, const std::string& ATransfer = "") {
  auto* LAtt = new TZnAttachmentMemory(&AMsg.MessageParts(), AData);
  LAtt->SetFileName(AName);
  if (!ATransfer.empty()) LAtt->SetContentTransfer(ATransfer);
}

// One row of the table: the golden file's name, the function that fills the message after Head,
// and the expected reading. Build is a plain function pointer, so the lambdas in the table cannot
// capture anything.
struct TLayout {
  const char* File;
  void (*Build)(TZnMessage&);
  // python3's reading: "type|file name|decoded bytes" of every part in walk order.
  std::vector<std::string> Parts;
};

// The length is explicit because the data starts with a zero byte, at which a plain C string would
// end: 4 bytes, 7 for " binary" and 2 for CRLF make 13. It must stay above cLayouts, whose
// initialisers copy it.
const std::string cData("\x00\x01\x90\xFF binary\r\n", 13);

const TLayout cLayouts[] = {
    {"plain.eml",
     [](TZnMessage& M) {
       M.Body().Add("Hello");
       M.Body().Add("second line");
     },
     {"text/plain||Hello\r\nsecond line\r\n\r\n"}},  // the writer ends a plain body with an empty line
    {"preamble-converted.eml",
     [](TZnMessage& M) {
       M.Body().Add("The body becomes the first part.");
       // The attachment makes the message multipart, so the body text has to move into a part of
       // its own to show up in the reading.
       Attach(M, cData, "data.bin");
     },
     {"multipart/mixed||", "text/plain||The body becomes the first part.\r\n",
      "application/octet-stream|data.bin|" + cData}},
    {"preamble-kept.eml",
     [](TZnMessage& M) {
       // With conversion off, the text stays in front of the first boundary. A walk over the parts
       // does not report a preamble, so the expected list has no text part.
       M.SetConvertPreamble(false);
       M.Body().Add("The body stays the preamble.");
       Attach(M, cData, "data.bin");
     },
     {"multipart/mixed||", "application/octet-stream|data.bin|" + cData}},
    {"attachment-alone.eml", [](TZnMessage& M) { Attach(M, cData, "only.bin"); },
     {"application/octet-stream|only.bin|" + cData}},
    {"alternative-in-mixed.eml",
     [](TZnMessage& M) {
       // This container has to be added first: it gets index 0, which the next two parts name as
       // their parent. The attachment names none and stays beside it in the outer multipart.
       Text(M, {}, "multipart/alternative");
       Text(M, {"plain text"}, "text/plain", "7bit", 0);
       Text(M, {"<p>html text</p>"}, "text/html", "quoted-printable", 0);
       Attach(M, cData, "data.bin");
     },
     {"multipart/mixed||", "multipart/alternative||", "text/plain||plain text\r\n",
      "text/html||<p>html text</p>\r\n", "application/octet-stream|data.bin|" + cData}},
    {"plain-with-text-and-uue-parts.eml",
     [](TZnMessage& M) {
       // In plain text encoding the parts are written into the body one after another, so python3
       // sees a single text part containing the markers and the UUE block.
       M.SetEncoding(mePlainText);
       M.Body().Add("Body text");
       Text(M, {"attached text"}, "text/plain", "7bit");
       // The data is 8 bytes long, hence the length character "(" (32 + 8 = 40) in the expected
       // block. Its "begin 660" shows the encoder's default permission code.
       Attach(M, "uue data", "data.txt");
     },
     {"text/plain||Body text\r\n\r\n\r\n------- Start of text attachment -------\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: UUE\r\n\r\nattached text\r\n"
      "------- End of text attachment -------\r\n\r\nbegin 660 data.txt\r\n(=75E(&1A=&$`\r\n`\r\nend\r\n\r\n"}},
    {"8bit-promotion.eml",
     [](TZnMessage& M) {
       // The last letter is two UTF-8 bytes above 127, which 7bit cannot carry, although 7bit is
       // what is asked for. The expected reading requires both bytes to arrive intact.
       Text(M, {"caf\xC3\xA9"}, "text/plain", "7bit");
       Attach(M, cData, "data.bin");
     },
     {"multipart/mixed||", "text/plain||caf\xC3\xA9\r\n", "application/octet-stream|data.bin|" + cData}},
    {"dot-lines.eml",
     [](TZnMessage& M) {
       M.SetEncoding(mePlainText);
       // Lines starting with a dot are doubled on the connection, since a lone dot would end the
       // message. The expected text has the single dots, as python3 sees it after the extra ones
       // are removed.
       M.Body().Add(".");
       M.Body().Add("..");
       M.Body().Add(".starts with a dot");
       Attach(M, "fourteen bytes", "dots.txt");  // a UUE line of 14 bytes starts with "."
     },
     {"text/plain||.\r\n..\r\n.starts with a dot\r\n\r\nbegin 660 dots.txt\r\n.9F]U<G1E96X@8GET97,`\r\n`\r\nend\r\n\r\n"}},
};

// The bytes with every boundary and the date replaced by fixed words.
std::string Normalised(std::string AText) {
  // The leading CRLF limits the match to the start of a line. It and "Date: " are 8 characters,
  // which is the offset used for the replacement.
  size_t LAt = AText.find("\r\nDate: ");
  if (LAt != std::string::npos) {
    // Starts two characters on, or the search would find the CRLF in front of "Date" and not the
    // one that ends the line.
    const size_t LEnd = AText.find("\r\n", LAt + 2);
    AText.replace(LAt + 8, LEnd - LAt - 8, "<date>");
  }
  int LIndex = 0;
  // Each declared boundary is replaced throughout the text, in its header and in its delimiter
  // lines. The numbers follow the order of the headers, so nested multiparts stay distinct in the
  // golden file.
  for (size_t LPos = AText.find("boundary=\""); LPos != std::string::npos; LPos = AText.find("boundary=\"", LPos + 1)) {
    // 10 is the length of the searched text, including the opening quote.
    const size_t LStart = LPos + 10;
    const std::string LBoundary = AText.substr(LStart, AText.find('"', LStart) - LStart);
    const std::string LWord = "<boundary " + std::to_string(++LIndex) + ">";
    // Continues behind the inserted word, so replaced text is not searched again.
    for (size_t P = AText.find(LBoundary); P != std::string::npos; P = AText.find(LBoundary, P + LWord.size()))
      AText.replace(P, LBoundary.size(), LWord);
  }
  return AText;
}

// A missing golden file reads as an empty string and so fails the comparison.
std::string FileText(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LBuf;
  LBuf << LIn.rdbuf();
  return LBuf.str();
}

// What python3 sees after the stuffing and the "." line are undone.
const char* const cPythonParts =
    "    import email, email.policy\n"
    "    if data.endswith(b'\\r\\n.\\r\\n'): data = data[:-3]\n"
    "    data = b'\\r\\n'.join(l[1:] if l.startswith(b'.') else l for l in data.split(b'\\r\\n'))\n"
    "    m = email.message_from_bytes(data, policy=email.policy.default)\n"
    "    out = []\n"
    "    for p in m.walk():\n"
    "        pl = b'' if p.is_multipart() else (p.get_payload(decode=True) or b'')\n"
    "        out.append(('%s|%s|' % (p.get_content_type(), p.get_filename() or '')).encode().hex() + pl.hex())\n"
    "    print(' '.join(out))\n";

}  // namespace

TEST(ZnMessageLayout, GoldenBytesAndPythonReading) {
  // The variable merely has to exist; even an empty value or "0" turns on rewriting.
  const bool LWrite = std::getenv("ZN_WRITE_LAYOUTS") != nullptr;
  std::vector<std::string> LOutputs;
  for (const TLayout& L : cLayouts) {
    SCOPED_TRACE(L.File);
    TZnMessage LMsg;
    Head(LMsg);
    L.Build(LMsg);
    TZnMessageClient LClient;
    TStringStream LSink;
    // Just the output side is given. LSink lives on the stack, so the handler must be told not to
    // free it.
    TZnIOHandlerStream LHandler(nullptr, nullptr, &LSink);
    LHandler.SetFreeStreams(false);
    LClient.SetIOHandler(&LHandler);
    LHandler.Open();
    LClient.SendMsg(&LMsg);
    // SendMsg does not write the final dot line, so it is added here. The python3 code looks for
    // it at the end and removes its three bytes, keeping the line end before it.
    LHandler.WriteLn(".");
    // LHandler was declared after LClient and is destroyed first, so the client must let go of it
    // here.
    LClient.SetIOHandler(nullptr);
    const std::string LOut = LSink.DataString();
    // Stored before the branch below, so python3 reads the output in rewriting mode too.
    LOutputs.push_back(LOut);
    if (LWrite) {
      std::ofstream(cLayoutDir + L.File, std::ios::binary) << Normalised(LOut);
      continue;
    }
    EXPECT_EQ(Normalised(LOut), FileText(cLayoutDir + L.File));
  }
  std::vector<std::string> LLines;
  // The golden files have already been compared by now, so a missing python3 skips just the second
  // half of the test.
  if (!ZnMailTest::RunPythonCases(cPythonParts, LOutputs, LLines)) GTEST_SKIP() << "python3 is not installed";
  // One line is expected for each layout; stopping here on a mismatch keeps the index into
  // cLayouts valid.
  ASSERT_EQ(LLines.size(), std::size(cLayouts));
  for (size_t I = 0; I < LLines.size(); ++I) {
    std::string LExpected;
    for (const std::string& P : cLayouts[I].Parts) {
      // Points just past the second bar: in "text/plain||Hello" the bars are at 10 and 11, so LBar
      // is 12 and the content starts there. Bars within the content do not matter.
      const size_t LBar = P.find('|', P.find('|') + 1) + 1;
      // Builds the form python3 prints: the hex of type and name directly followed by the hex of
      // the content, with one space between parts. Hex keeps zero bytes and line ends from
      // breaking up the output line.
      LExpected += (LExpected.empty() ? "" : " ") + ZnMailTest::ToHex(P.substr(0, LBar)) + ZnMailTest::ToHex(P.substr(LBar));
    }
    EXPECT_EQ(LLines[I], LExpected) << cLayouts[I].File;
  }
}

