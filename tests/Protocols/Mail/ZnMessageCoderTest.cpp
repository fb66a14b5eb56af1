/*
 * Tests the registries that find mail block decoders and encoders by name or by start line, line
 * reading in the decoder base class, and the MIME boundary generator. Small local decoder and
 * encoder classes are put in the registries or driven directly, while the end-of-data test fetches
 * the library's own decoders by name. A decoder is used in a fixed order: CheckForStart creates
 * it, SetInputStream gives it data, then ReadHeader and ReadBody consume that data. The registries
 * and the boundary are reached through static or global access, so the tests in one process share
 * them.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <set>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Core/ZnTCPStream.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>

using namespace Zarn;

namespace {

// ReadBody consumes nothing and reports the end of the message, so the tests pull lines through
// ReadLn themselves.
class TLineDecoder : public TZnMessageDecoder {
public:
  using TZnMessageDecoder::TZnMessageDecoder;
  std::unique_ptr<TZnMessageDecoder> ReadBody(TStream&, bool& VMsgEnd) override {
    VMsgEnd = true;
    return nullptr;
  }
};

/// Recognises lines that start with its prefix.
class TPrefixInfo : public TZnMessageDecoderInfo {
public:
  explicit TPrefixInfo(std::string APrefix) : FPrefix(std::move(APrefix)) {}
  std::unique_ptr<TZnMessageDecoder> CheckForStart(TZnMessage* ASender, const std::string& ALine) override {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test that does not scan the rest of the line.
    if (ALine.rfind(FPrefix, 0) != 0) return nullptr;
    auto LDecoder = std::make_unique<TLineDecoder>(ASender);
    // The file name carries the prefix out, which lets a test tell which registered entry claimed
    // the line.
    LDecoder->SetFilename(FPrefix);
    return LDecoder;
  }

private:
  std::string FPrefix;
};

TEST(ZnMessageCoder, DecoderRegistry) {
  // The prefixes overlap on purpose: a line starting with "begin" fits both entries, while "bet"
  // fits just the second. The names are registered in mixed case and looked up in other cases.
  TZnMessageDecoderList::RegisterDecoder("TestFirst", std::make_unique<TPrefixInfo>("begin"));
  TZnMessageDecoderList::RegisterDecoder("TestSecond", std::make_unique<TPrefixInfo>("be"));
  EXPECT_NE(TZnMessageDecoderList::ByName("testfirst"), nullptr);
  EXPECT_NE(TZnMessageDecoderList::ByName("TESTSECOND"), TZnMessageDecoderList::ByName("testfirst"));
  try {
    // An unknown name raises an exception and does not give null. The try block is there to
    // compare the message text; FAIL leaves the test if nothing is thrown.
    TZnMessageDecoderList::ByName("nothing-like-it");
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Message decoder not found: nothing-like-it");
  }
  TZnMessage LMsg;
  // Asked in registration order: the first that recognises the line wins (a line that the
  // library's own UUE decoder, registered before these, does not claim).
  auto LDecoder = TZnMessageDecoderList::CheckForStart(&LMsg, "beginning of a line");
  ASSERT_NE(LDecoder, nullptr);
  EXPECT_EQ(LDecoder->Filename(), "begin");
  EXPECT_EQ(LDecoder->Owner(), &LMsg);
  auto LSecond = TZnMessageDecoderList::CheckForStart(&LMsg, "bet");
  ASSERT_NE(LSecond, nullptr);
  EXPECT_EQ(LSecond->Filename(), "be");
  EXPECT_EQ(TZnMessageDecoderList::CheckForStart(&LMsg, "an ordinary line"), nullptr);
}

TEST(ZnMessageCoder, EncoderRegistry) {
  TZnMessageEncoderList::RegisterEncoder("TestEnc", std::make_unique<TZnMessageEncoderInfo>());
  EXPECT_NE(TZnMessageEncoderList::ByName("testenc"), nullptr);
  try {
    TZnMessageEncoderList::ByName("none");
    FAIL() << "no exception";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Message encoder not found: none");
  }
}

class TCopyEncoder : public TZnMessageEncoder {
public:
  using TZnMessageEncoder::TZnMessageEncoder;
  // Copies from the current position to the end, not the whole stream. The override hides the base
  // class's other Encode overloads, so the using line below is needed for the call that takes a
  // file name.
  void Encode(TStream& ASrc, TStream& ADest) override { ADest.CopyFrom(ASrc, ASrc.Size() - ASrc.Position()); }
  using TZnMessageEncoder::Encode;
};

TEST(ZnMessageCoder, EncoderBase) {
  TCopyEncoder LEncoder;
  // The value is decimal 660, whose digits read as a file mode; it is not the octal constant 0660,
  // which would be 432.
  EXPECT_EQ(LEncoder.PermissionCode(), 660);
  char LName[] = "/tmp/ZnMessageCoderTestXXXXXX";
  // mkstemp writes the chosen name over the X characters, so LName has to be a writable array.
  const int LFd = ::mkstemp(LName);
  ASSERT_GE(LFd, 0);
  ASSERT_EQ(::write(LFd, "file data", 9), 9);
  ::close(LFd);
  TStringStream LOut;
  LEncoder.Encode(std::string(LName), LOut);
  ::unlink(LName);
  EXPECT_EQ(LOut.DataString(), "file data");
  // The file has been unlinked by now, so the same call must fail when it opens the name.
  EXPECT_THROW(LEncoder.Encode(std::string(LName), LOut), Exception);
}

TEST(ZnMessageCoder, ReadLnOverAStream) {
  TLineDecoder LDecoder;
  // One stream mixes CRLF, a lone LF, a lone CR and a last line without an ending; each must yield
  // exactly one line.
  LDecoder.SetInputStream(new TStringStream("one\r\ntwo\nthree\rfour"));
  EXPECT_EQ(LDecoder.ReadLn(), "one");
  EXPECT_EQ(LDecoder.ReadLn(), "two");
  EXPECT_EQ(LDecoder.ReadLn(), "three");
  EXPECT_EQ(LDecoder.ReadLn(), "four");
  // The end of the data is no empty line: a reader waiting for its end line would never stop.
  EXPECT_THROW(LDecoder.ReadLn(), EZnEndOfStream);
  TLineDecoder LLimited;
  // The limit counts the text without its line ending: ten characters plus CRLF pass a limit of
  // 10, fifty characters do not.
  LLimited.SetMaxLineLength(10);
  LLimited.SetInputStream(new TStringStream("0123456789\r\n" + std::string(50, 'x') + "\r\n"));
  EXPECT_EQ(LLimited.ReadLn(), "0123456789");
  EXPECT_THROW(LLimited.ReadLn(), EZnReadLnMaxLineLengthExceeded);
  // Without an input stream, ReadLn must raise an exception.
  TLineDecoder LNone;
  EXPECT_THROW(LNone.ReadLn(), EZnException);
}

// Every registered decoder read over a stream that ends before its end line stops with
// EZnEndOfStream (it once read empty lines for ever).
TEST(ZnMessageCoder, DecodersStopAtTheEndOfTheData) {
  // StartLine goes to CheckForStart and Body is what follows it. Each Body stops before the line
  // that would close its block: no "end", no "=yend", no closing boundary.
  const struct {
    const char* Kind;
    const char* StartLine;
    const char* Body;
  } cCases[] = {
      {"UUE", "begin 644 a", "#86)C\r\n"},
      {"UUE", "begin 644 a", "hEYcU\r\n"},  // XXE
      {"yEnc", "=ybegin line=128 size=3 name=a", "\x8b\x8c\x8d\r\n"},
      {"MIME", "--b", "Content-Transfer-Encoding: base64\r\n\r\nYWJj\r\n"},
      {"MIME", "--b", "Content-Type: text/plain\r\n\r\nline\r\n"},
      {"MIME", "--b", ""},
  };
  for (const auto& C : cCases) {
    SCOPED_TRACE(std::string(C.Kind) + " " + C.Body);
    TZnMessage LMsg;
    // Makes "--b" a boundary line of this message, which the MIME rows start with.
    LMsg.MIMEBoundary().Push("b", -1);
    std::unique_ptr<TZnMessageDecoder> LDecoder = TZnMessageDecoderList::ByName(C.Kind)->CheckForStart(&LMsg, C.StartLine);
    ASSERT_NE(LDecoder, nullptr);
    LDecoder->SetInputStream(new TStringStream(C.Body));
    TStringStream LOut;
    bool LEnd = false;
    // Both calls share one check because the data may run out in the header or in the body, as
    // with the empty last row.
    EXPECT_THROW(
        {
          LDecoder->ReadHeader();
          LDecoder->ReadBody(LOut, LEnd);
        },
        EZnEndOfStream);
  }
}

TEST(ZnMessageCoder, ReadLnOverAConnectionJoinsSplitReads) {
  const std::string LLong(100, 'y');
  TZnTCPConnection LConnection;
  auto* LHandler = new TZnIOHandlerStream(&LConnection, new TStringStream(LLong + "\r\nshort\r\n" + std::string(300, 'z') + "\r\n"),
                                          new TStringStream());
  // The handler frees both streams, so the test deletes just the handler.
  LHandler->SetFreeStreams(true);
  LHandler->SetMaxLineLength(16);  // the handler hands the lines over in pieces
  LConnection.SetIOHandler(LHandler);
  LHandler->Open();
  TLineDecoder LDecoder;
  LDecoder.SetInputStream(new TZnTCPStream(&LConnection));
  // This limit applies to the joined line, not to the pieces: 100 characters pass although the
  // handler's limit is 16, and 300 characters exceed 200.
  LDecoder.SetMaxLineLength(200);
  EXPECT_EQ(LDecoder.ReadLn(), LLong);
  EXPECT_EQ(LDecoder.ReadLn(), "short");
  EXPECT_THROW(LDecoder.ReadLn(), EZnReadLnMaxLineLengthExceeded);
  EXPECT_EQ(TLineDecoder().MaxLineLength(), 16 * 1024 * 1024);
  // Detach before deleting, or the connection would still point to a destroyed handler when it
  // goes out of scope.
  LConnection.SetIOHandler(nullptr);
  delete LHandler;
}

TEST(ZnMessageCoder, BoundaryIsOnePerProcess) {
  const std::string LBoundary = ZnMIMEBoundaryStrings().ZarnMIMEBoundary();
  // 34 characters are the two of "=_" plus 32 letters or digits. The pair "=_" cannot occur in
  // valid base64 or quoted-printable text, so encoded content cannot look like the boundary.
  EXPECT_EQ(LBoundary.size(), 34u);
  const size_t LMark = LBoundary.find("=_");
  ASSERT_NE(LMark, std::string::npos);
  EXPECT_EQ(LBoundary.find("=_", LMark + 1), std::string::npos);
  for (size_t I = 0; I < LBoundary.size(); ++I)
    if (I != LMark && I != LMark + 1) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(LBoundary[I]))) << LBoundary;
    }
  EXPECT_EQ(ZnMIMEBoundaryStrings().ZarnMIMEBoundary(), LBoundary);
  // A further call must leave the string alone; if it changed while a message was being written,
  // later delimiter lines would no longer match the header.
  ZnMIMEBoundaryStrings().GenerateStrings();
  EXPECT_EQ(ZnMIMEBoundaryStrings().ZarnMIMEBoundary(), LBoundary);
  std::set<char> LSeen;
  // 62 is 26 + 26 letters and 10 digits. With 5000 even draws the chance of missing one of them is
  // negligible, so a missing character means the generator cannot produce it.
  for (int I = 0; I < 5000; ++I) {
    const char C = TZnMIMEBoundaryStrings::GenerateRandomChar();
    ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(C)));
    LSeen.insert(C);
  }
  EXPECT_EQ(LSeen.size(), 62u);
}

}  // namespace
