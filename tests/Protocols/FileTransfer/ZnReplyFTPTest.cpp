// The FTP reply: reading the code and the text of single and multi-line replies in both
// middle-line forms, writing them back, the end marker, and copying.
#include <Zarn/Protocols/FileTransfer/ZnReplyFTP.h>

#include <gtest/gtest.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using TLines = std::vector<std::string>;

// A string list of the given lines.
class ListOf : public TStringList {
public:
  explicit ListOf(const TLines& ALines) {
    for (const std::string& S : ALines) Add(S);
  }
};

TEST(ZnReplyFTPTest, ReadsAndWritesReplies) {
  // Text is what reading should yield, WrittenBack what writing makes of it, which need not match
  // Wire. Two blanks of indent come back as one, and a bare 200 reads as one empty line and is
  // written with a trailing blank. In the third case 221-x carries another code, so it stays whole
  // as text and is written behind its own 220- prefix.
  struct TCase {
    TLines Wire;
    int32_t Code;
    TLines Text;
    TZnReplyRFCFormat Format;
    TLines WrittenBack;
  } const LCases[] = {
      {{"220-Welcome", "  indented line", "220 Ready"}, 220, {"Welcome", "indented line", "Ready"}, rfIndentMidLines,
       {"220-Welcome", " indented line", "220 Ready"}},
      {{"200"}, 200, {""}, rfNormal, {"200 "}},
      {{"220-first", "220-more", "221-x", "220 last"}, 220, {"first", "more", "221-x", "last"}, rfNormal,
       {"220-first", "220-more", "220-221-x", "220 last"}},
      {{"211-Features:", " EPSV", "211 End"}, 211, {"Features:", "EPSV", "End"}, rfIndentMidLines,
       {"211-Features:", " EPSV", "211 End"}},
      {{"230 x"}, 230, {"x"}, rfNormal, {"230 x"}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Wire[0]);
    TZnReplyFTP LReply;
    LReply.SetFormattedReply(ListOf(C.Wire));
    EXPECT_EQ(LReply.NumericCode(), C.Code);
    EXPECT_EQ(ZnTest::Lines(LReply.Text()), C.Text);
    EXPECT_EQ(LReply.ReplyFormat(), C.Format);
    EXPECT_EQ(ZnTest::Lines(LReply.FormattedReply()), C.WrittenBack);
    // What was written reads back to the same code and lines.
    TZnReplyFTP LAgain;
    LAgain.SetFormattedReply(ListOf(ZnTest::Lines(LReply.FormattedReply())));
    EXPECT_EQ(LAgain.NumericCode(), C.Code);
    EXPECT_EQ(ZnTest::Lines(LAgain.Text()), C.Text);
  }
  // With no text line added the code is written bare, unlike the one empty line above, which gives
  // a trailing blank.
  TZnReplyFTP LNoText;
  LNoText.SetNumericCode(226);
  EXPECT_EQ(ZnTest::Lines(LNoText.FormattedReply()), (TLines{"226"}));
  TZnReplyFTP LNoCode;
  LNoCode.Text().Add("just text");
  EXPECT_EQ(ZnTest::Lines(LNoCode.FormattedReply()), (TLines{"just text"}));
}

TEST(ZnReplyFTPTest, EndMarker) {
  TZnReplyFTP R;
  // One or two digits alone also pass as an end marker, but an empty line does not.
  for (const char* L : {"123", "123 x", "1", "12"}) EXPECT_TRUE(R.IsEndMarker(L)) << L;
  for (const char* L : {"123-x", "12a ", "", "abc", " 123"}) EXPECT_FALSE(R.IsEndMarker(L)) << L;
  EXPECT_TRUE(TZnReplyFTP::IsFinalLine("220", "220 Ready"));
  EXPECT_TRUE(TZnReplyFTP::IsFinalLine("220", "220"));
  // A final line needs the reply's own code as well as the right form, so 230 x does not end a 220
  // reply.
  EXPECT_FALSE(TZnReplyFTP::IsFinalLine("220", "230 x"));
  EXPECT_FALSE(TZnReplyFTP::IsFinalLine("220", "220-more"));
}

TEST(ZnReplyFTPTest, AssignCopiesFormatCodeAndText) {
  TZnReplyFTP A;
  A.SetFormattedReply(ListOf(TLines{"220-a", " b", "220 c"}));
  TZnReplyFTP B;
  B.Assign(&A);
  EXPECT_EQ(B.ReplyFormat(), rfIndentMidLines);
  EXPECT_EQ(B.NumericCode(), 220);
  EXPECT_EQ(ZnTest::Lines(B.Text()), (TLines{"a", "b", "c"}));
  // The cast shows that the collection creates FTP replies and not just objects of a base type.
  TZnRepliesFTP LReplies(nullptr);
  EXPECT_NE(dynamic_cast<TZnReplyFTP*>(LReplies.Add(200, "ok")), nullptr);
}

}  // namespace
}  // namespace Zarn
