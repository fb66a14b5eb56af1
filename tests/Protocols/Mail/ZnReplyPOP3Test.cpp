// The POP3 reply: reading status lines (with response codes, continuations and garbage),
// writing them back, the end marker, the enhanced-code setter, copying and the APOP digest.
#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

#include <gtest/gtest.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using TLines = std::vector<std::string>;

// Copies the list into a vector so that a whole reply can be compared in one EXPECT_EQ.
TLines LinesOf(const TStrings& AStrings) {
  TLines LResult;
  for (int I = 0; I < AStrings.Count(); ++I) LResult.push_back(AStrings.Get(I));
  return LResult;
}

// Lets a test write wire lines as a braced list right in the call to SetFormattedReply.
class ListOf : public TStringList {
public:
  explicit ListOf(const TLines& ALines) {
    for (const std::string& S : ALines) Add(S);
  }
};

// A bracketed word is taken as the enhanced code only after "-ERR" and only when it is a known
// one; otherwise it stays in the text, as in "+OK [IN-USE] x". An unknown first word makes the
// reply "-ERR" and is dropped up to its delimiter, so "gar-bage" leaves "bage".
TEST(ZnReplyPOP3Test, ReadsStatusLines) {
  struct TCase {
    TLines Wire;
    std::string Code;
    std::string Enhanced;  // after parsing, starting from an empty enhanced code
    TLines Text;
  } const LCases[] = {
      {{"-ERR [IN-USE] mailbox locked"}, "-ERR", "[IN-USE]", {"mailbox locked"}},
      {{"+OK [IN-USE] x"}, "+OK", "", {"[IN-USE] x"}},
      {{"+OK"}, "+OK", "", {""}},
      {{"+ok 2 messages"}, "+OK", "", {"2 messages"}},
      {{"+ dGVzdA=="}, "+", "", {"dGVzdA=="}},
      {{"garbage in here"}, "-ERR", "", {"in here"}},
      {{"gar-bage"}, "-ERR", "", {"bage"}},
      {{"-ERR [SYS/TEMP/EXTRA] later"}, "-ERR", "[SYS/TEMP/EXTRA]", {"later"}},
      {{"-ERR [auth] no"}, "-ERR", "[auth]", {"no"}},
      {{"-ERR [FOO] no"}, "-ERR", "", {"[FOO] no"}},
      {{"+OK-first", "+OK second"}, "+OK", "", {"first", "second"}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Wire[0]);
    // A new reply for each case, because an enhanced code left by an earlier case could still be
    // there.
    TZnReplyPOP3 LReply;
    LReply.SetFormattedReply(ListOf(C.Wire));
    EXPECT_EQ(LReply.Code(), C.Code);
    EXPECT_EQ(LReply.EnhancedCode(), C.Enhanced);
    EXPECT_EQ(LinesOf(LReply.Text()), C.Text);
  }
}

TEST(ZnReplyPOP3Test, WritesStatusLines) {
  TZnReplyPOP3 LReply;
  LReply.SetFormattedReply(ListOf({"-ERR [IN-USE] mailbox locked"}));
  EXPECT_EQ(LinesOf(LReply.FormattedReply()), TLines{"-ERR [IN-USE] mailbox locked"});

  // Empty text gives the code alone, with no trailing space.
  LReply.SetReply("+OK", "");
  EXPECT_EQ(LinesOf(LReply.FormattedReply()), TLines{"+OK"});
  LReply.SetReply("+OK", "first\nsecond");
  // The enhanced code belongs to error lines only.
  EXPECT_EQ(LinesOf(LReply.FormattedReply()), (TLines{"+OK-first", "+OK second"}));

  // Without a code there is no prefix to write, so the text lines come out as they are.
  LReply.SetCode("");
  LReply.Text().SetText("raw line");
  EXPECT_EQ(LinesOf(LReply.FormattedReply()), TLines{"raw line"});

  // Setting a code drops the old text: "raw line" no longer shows up.
  LReply.SetCode("-ERR");
  EXPECT_EQ(LinesOf(LReply.FormattedReply()), TLines{"-ERR"});
}

TEST(ZnReplyPOP3Test, DelimiterAndEndMarker) {
  EXPECT_EQ(TZnReplyPOP3::FindCodeTextDelin("+OK 2 messages"), 4);
  EXPECT_EQ(TZnReplyPOP3::FindCodeTextDelin("-ERR [IN-USE] locked"), 5);
  EXPECT_EQ(TZnReplyPOP3::FindCodeTextDelin("+OK-more"), 4);
  EXPECT_EQ(TZnReplyPOP3::FindCodeTextDelin("-ERR"), 5);
  EXPECT_EQ(TZnReplyPOP3::FindCodeTextDelin(""), 1);
  // Gives the index of the status word, ignoring case. The whole word has to match: "+OKAY" gives
  // -1 although it starts with "+OK".
  EXPECT_EQ(TZnReplyPOP3::ExtractTextPosArray("-err x"), 1);
  EXPECT_EQ(TZnReplyPOP3::ExtractTextPosArray("+"), 2);
  EXPECT_EQ(TZnReplyPOP3::ExtractTextPosArray("+OKAY"), -1);

  TZnReplyPOP3 LReply;
  struct TCase {
    const char* Line;
    bool End;
  } const LCases[] = {{"+OK-more", false}, {"-ERR", true},   {"+OK done", true}, {"+OK", true},
                      {"-ERR-x", false},   {"", true},       {"+ abc", true},    {"-ERR a-b", true}};
  // Only a dash directly after the status word announces more lines. The dash in "-ERR a-b"
  // belongs to the text, so that line ends the reply, and so does an empty line.
  for (const TCase& C : LCases) EXPECT_EQ(LReply.IsEndMarker(C.Line), C.End) << C.Line;
}

TEST(ZnReplyPOP3Test, EnhancedCodeSetterAndCheck) {
  TZnReplyPOP3 LReply;
  // The setter adds missing brackets and turns the code to upper case before it stores it.
  LReply.SetEnhancedCode("sys/temp");
  EXPECT_EQ(LReply.EnhancedCode(), "[SYS/TEMP]");
  try {
    // An unknown code raises before anything is stored, so the earlier value survives.
    LReply.SetEnhancedCode("[FOO]");
    FAIL() << "an unknown code was taken";
  } catch (const EZnPOP3ReplyInvalidEnhancedCode& E) {
    EXPECT_STREQ(E.what(), "Invalid Enhanced Code: [FOO]");
  }
  EXPECT_EQ(LReply.EnhancedCode(), "[SYS/TEMP]");
  // Neither a new code nor clearing the reply touches it.
  LReply.SetCode("-ERR");
  LReply.Clear();
  EXPECT_EQ(LReply.EnhancedCode(), "[SYS/TEMP]");
  // An explicit empty string is what removes the code.
  LReply.SetEnhancedCode("");
  EXPECT_EQ(LReply.EnhancedCode(), "");

  // The second argument makes the check case-sensitive. Blank text is valid as no code, but a code
  // needs its brackets and a known word between them.
  EXPECT_TRUE(TZnReplyPOP3::IsValidEnhancedCode("  ", true));
  EXPECT_TRUE(TZnReplyPOP3::IsValidEnhancedCode("[LOGIN-DELAY]", true));
  EXPECT_FALSE(TZnReplyPOP3::IsValidEnhancedCode("[login-delay]", true));
  EXPECT_TRUE(TZnReplyPOP3::IsValidEnhancedCode("[login-delay]", false));
  EXPECT_FALSE(TZnReplyPOP3::IsValidEnhancedCode("[", false));
  EXPECT_FALSE(TZnReplyPOP3::IsValidEnhancedCode("[]", false));
  EXPECT_FALSE(TZnReplyPOP3::IsValidEnhancedCode("IN-USE", false));
}

TEST(ZnReplyPOP3Test, CodesErrorsAndCopies) {
  TZnRepliesPOP3 LTexts(nullptr);
  // A reply bound to a collection that has no "+OK" yet starts with that code; a reply on its own
  // starts empty.
  TZnReplyPOP3 LFresh(nullptr, &LTexts);
  EXPECT_EQ(LFresh.Code(), "+OK");
  EXPECT_EQ(TZnReplyPOP3().Code(), "");

  TZnReplyPOP3 LReply;
  LReply.SetCode("+ok");
  // Blank is accepted as no code, whereas a code outside the POP3 status words, such as "250",
  // raises.
  LReply.SetCode(" ");
  EXPECT_THROW(LReply.SetCode("250"), EZnException);

  LReply.SetFormattedReply(ListOf({"-ERR-[IN-USE] one", "-ERR two"}));
  try {
    LReply.RaiseReplyError();
  } catch (const EZnReplyPOP3Error& E) {
    EXPECT_EQ(E.ErrorCode(), "-ERR");
    EXPECT_EQ(E.EnhancedCode(), "");
    // The text lines are joined with CR LF between them and none after the last.
    EXPECT_STREQ(E.what(), "one\r\ntwo");
  }

  TZnReplyPOP3 LCopy;
  // Assign carries over the code, the enhanced code and all text lines.
  LCopy.Assign(&LReply);
  EXPECT_EQ(LCopy.Code(), "-ERR");
  EXPECT_EQ(LCopy.EnhancedCode(), "[IN-USE]");
  EXPECT_EQ(LinesOf(LCopy.Text()), (TLines{"one", "two"}));

  // Two "+OK" items in one collection: the second starts without a code.
  LTexts.Add("+OK", "fine");
  EXPECT_EQ(LTexts.Add()->Code(), "");
}

TEST(ZnReplyPOP3Test, APOPDigestIsLowerCaseRFC1939) {
  // The example of RFC 1939 7.
  EXPECT_EQ(ZnAPOPDigest("<1896.697170952@dbc.mtview.ca.us>", "tanstaaf"), "c4c9334bac560ecc979e58001b3e22fb");
}

}  // namespace
}  // namespace Zarn
