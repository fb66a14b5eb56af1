/*
 * Checks how SMTP reply lines become a numeric code, an enhanced code and text, and how those are
 * written back as lines. Wire lines go through MakeLines into SetFormattedReply; the tests then
 * read the parts and compare FormattedReply with the expected output. The enhanced code is state
 * of its own that outlives Clear, a new numeric code and a reply that brings none, so a test that
 * must not see an old one starts from a new reply object. The later tests cover the enhanced
 * code's own checks, copying, the exception raised from a reply and the collection that creates
 * replies.
 */
#include <Zarn/Protocols/Mail/ZnReplySMTP.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

/// Lines as a string list, for SetFormattedReply.
struct MakeLines : TStringList {
  explicit MakeLines(const std::vector<std::string>& ALines) {
    for (const auto& S : ALines) Add(S);
  }
};

struct TParseCase {
  const char* Name;
  std::vector<std::string> Lines;
  int32_t Code;
  std::vector<std::string> Text;
  std::string Enhanced;                   // '' = unavailable
  std::vector<std::string> Formatted;     // the lines formatting gives back
};

}  // namespace

TEST(ZnReplySMTPTest, ParsesAndFormatsReplies) {
  // In "only the last coded line decides", the last line sets 5.7.1 for the whole reply.
  // Formatting then writes it on every line, so "250-2.1.0 a" comes back as "250-5.7.1 a" and
  // "250-b" as "250-5.7.1 b".
  const std::vector<TParseCase> LCases = {
      {"two lines with codes", {"250-2.1.0 first", "250 2.1.0 last"}, 250, {"first", "last"}, "2.1.0",
       {"250-2.1.0 first", "250 2.1.0 last"}},
      {"code only", {"250"}, 250, {""}, "", {"250 "}},
      {"blank first word", {"250  Ok"}, 250, {"Ok"}, "", {"250 Ok"}},
      {"no enhanced code", {"220 mail.test ESMTP ready"}, 220, {"mail.test ESMTP ready"}, "",
       {"220 mail.test ESMTP ready"}},
      {"invalid enhanced code stays text", {"550 5.a.1 nope"}, 550, {"5.a.1 nope"}, "", {"550 5.a.1 nope"}},
      {"only the last coded line decides", {"250-2.1.0 a", "250-b", "250 5.7.1 c"}, 250, {"a", "b", "c"}, "5.7.1",
       {"250-5.7.1 a", "250-5.7.1 b", "250 5.7.1 c"}},
      {"dash after four characters", {"354-start", "354 go ahead"}, 354, {"start", "go ahead"}, "",
       {"354-start", "354 go ahead"}},
      {"enhanced code alone", {"250 2.0.0"}, 250, {""}, "2.0.0", {"250 2.0.0 "}},
  };
  for (const auto& C : LCases) {
    SCOPED_TRACE(C.Name);
    TZnReplySMTP R;
    R.SetFormattedReply(MakeLines(C.Lines));
    EXPECT_EQ(R.NumericCode(), C.Code);
    EXPECT_EQ(ZnTest::Lines(R.Text()), C.Text);
    EXPECT_EQ(R.EnhancedCode().Available(), !C.Enhanced.empty());
    EXPECT_EQ(R.EnhancedCode().ReplyAsStr(), C.Enhanced);
    // Formatting need not repeat the wire: "250" parses to one empty text line and comes back as
    // "250 " with a space, while the double space in "250  Ok" shrinks to one.
    EXPECT_EQ(ZnTest::Lines(R.FormattedReply()), C.Formatted);
  }
}

TEST(ZnReplySMTPTest, EnhancedCodeOutlivesClearAndCodeChange) {
  TZnReplySMTP R;
  R.SetFormattedReply(MakeLines({"550 5.1.1 no such user"}));
  R.SetFormattedReply(MakeLines({"250 Ok"}));
  EXPECT_EQ(R.EnhancedCode().ReplyAsStr(), "5.1.1");
  R.Clear();
  // After Clear there is no text line at all, so the output ends right after the enhanced code,
  // without the trailing space that an empty text line would bring.
  R.SetNumericCode(221);
  EXPECT_EQ(R.EnhancedCode().ReplyAsStr(), "5.1.1");
  EXPECT_EQ(ZnTest::Lines(R.FormattedReply()), std::vector<std::string>{"221 5.1.1"});
  // Making the enhanced code unavailable is what takes it out of the output.
  R.EnhancedCode().SetAvailable(false);
  EXPECT_EQ(ZnTest::Lines(R.FormattedReply()), std::vector<std::string>{"221"});
}

TEST(ZnReplySMTPTest, NoCodeFormatsBareText) {
  TZnReplySMTP R;
  // No numeric code has been set, so the lines get no prefix.
  R.Text().Add("one");
  R.Text().Add("two");
  EXPECT_EQ(ZnTest::Lines(R.FormattedReply()), (std::vector<std::string>{"one", "two"}));
}

TEST(ZnReplySMTPTest, InvalidNumericCodeRaisesAfterClearing) {
  TZnReplySMTP R;
  // Filled first, so that the zero code and the empty text below prove that the failing parse had
  // cleared the reply before it raised.
  R.SetEnhReply(250, "2.1.0", "ok");
  EXPECT_THROW(R.SetFormattedReply(MakeLines({"abc invalid"})), EZnException);
  EXPECT_EQ(R.NumericCode(), 0);
  EXPECT_EQ(R.Text().Count(), 0);
}

TEST(ZnReplySMTPTest, IsValidReplyCodeTable) {
  // The first word needs exactly three parts: a class of 2, 4 or 5, then two numbers of one to
  // three decimal digits. So "5.123.999" passes, "5.1234.1" and "3.1.1" fail, and signs or hex
  // forms are refused. Blank text is valid and means no code.
  const std::vector<std::pair<std::string, bool>> LCases = {
      {"", true},          {"   ", true},       {"5.1.1", true},     {"5.1.1 more words", true},
      {"2.0.0", true},     {"4.7.0", true},     {"5.123.999", true}, {"3.1.1", false},
      {"5.1", false},      {"5.a.1", false},    {"5.1.", false},     {".1.1", false},
      {"55.1.1", false},   {"5.-1.1", false},   {"5.1.+1", false},   {"5.1234.1", false},
      {"5.1.1.1", false},  {"5..1", false},     {"x", false},        {"5.1.$A", false},
  };
  for (const auto& [LText, LValid] : LCases) EXPECT_EQ(TZnSMTPEnhancedCode::IsValidReplyCode(LText), LValid) << LText;
}

TEST(ZnReplySMTPTest, EnhancedCodeWriters) {
  TZnSMTPEnhancedCode E;
  // A new object has class 2 but is unavailable, so it is written as an empty string.
  EXPECT_EQ(E.StatusClass(), 2u);
  EXPECT_FALSE(E.Available());
  EXPECT_EQ(E.ReplyAsStr(), "");
  E.SetReplyAsStr("5.7.1 denied");
  EXPECT_EQ(E.ReplyAsStr(), "5.7.1");
  // An invalid text changes nothing.
  try {
    E.SetReplyAsStr("3.1.1");
    FAIL() << "no exception";
  } catch (const EZnSMTPReplyInvalidReplyString& Ex) {
    EXPECT_STREQ(Ex.what(), "Invalid Reply String.");
  }
  EXPECT_EQ(E.ReplyAsStr(), "5.7.1");
  // '' makes it unavailable and keeps the numbers; available again starts from 2.0.0.
  E.SetReplyAsStr("");
  EXPECT_FALSE(E.Available());
  EXPECT_EQ(E.StatusClass(), 5u);
  EXPECT_EQ(E.Subject(), 7u);
  EXPECT_EQ(E.Details(), 1u);
  E.SetAvailable(true);
  EXPECT_EQ(E.ReplyAsStr(), "2.0.0");
  try {
    // The class is checked before it is stored, so it is still 2 after the exception.
    E.SetStatusClass(3);
    FAIL() << "no exception";
  } catch (const EZnSMTPReplyInvalidClass& Ex) {
    EXPECT_STREQ(Ex.what(), "Invalid Reply Class.");
  }
  EXPECT_EQ(E.StatusClass(), 2u);
  // Numbers set directly are written cut to three digits.
  E.SetSubject(1234);
  EXPECT_EQ(E.ReplyAsStr(), "2.123.0");
  TZnSMTPEnhancedCode F;
  F.Assign(&E);
  // Assign copies the stored number 1234, not the 123 that is written.
  EXPECT_EQ(F.Subject(), 1234u);
  EXPECT_TRUE(F.Available());
}

TEST(ZnReplySMTPTest, AssignAndRaise) {
  TZnReplySMTP A;
  A.SetEnhReply(550, "5.1.1", "no such user");
  // Added after SetEnhReply, to show that Assign and the exception text take in further lines.
  A.Text().Add("second line");
  TZnReplySMTP B;
  B.Assign(&A);
  EXPECT_EQ(B.NumericCode(), 550);
  EXPECT_EQ(B.EnhancedCode().ReplyAsStr(), "5.1.1");
  EXPECT_EQ(ZnTest::Lines(B.Text()), (std::vector<std::string>{"no such user", "second line"}));
  try {
    B.RaiseReplyError();
  } catch (const EZnSMTPReplyError& E) {
    EXPECT_EQ(E.ErrorCode(), 550);
    EXPECT_EQ(std::string(E.what()), "no such user\r\nsecond line");
    EXPECT_EQ(E.EnhancedCode().ReplyAsStr(), "5.1.1");
    // The exception owns its copy.
    B.EnhancedCode().SetReplyAsStr("4.0.0");
    EXPECT_EQ(E.EnhancedCode().ReplyAsStr(), "5.1.1");
  }
  TZnReplySMTP C;
  // Only a code and a text are given, so the exception carries an unavailable enhanced code.
  C.SetReply(421, "closing");
  try {
    C.RaiseReplyError();
  } catch (const EZnSMTPReplyError& E) {
    EXPECT_FALSE(E.EnhancedCode().Available());
  }
}

TEST(ZnReplySMTPTest, RepliesCollectionMakesSMTPReplies) {
  TZnRepliesSMTP L(nullptr);
  TZnReply* R = L.Add(250, "ok");
  // Add returns the base type; the cast shows that the collection created its own reply class.
  ASSERT_NE(dynamic_cast<TZnReplySMTP*>(R), nullptr);
  // The numeric code 250 is found by its text form, and the result is the same object, not a copy.
  EXPECT_EQ(L.Find("250"), R);
}
