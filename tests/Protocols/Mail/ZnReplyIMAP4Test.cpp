// The IMAP4 reply: one response split into status, expected data lines and the rest; tags;
// every parse error with its text.

#include <Zarn/Protocols/Mail/ZnReplyIMAP4.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Support/ZnTestSupport.h"

using namespace Zarn;
using ZnTest::Lines;
using TLines = std::vector<std::string>;

namespace {

// Wraps the lines in the string list that SetFormattedReply takes. A parse error passes straight
// through to the calling test, which relies on that to check its text.
void Parse(TZnReplyIMAP4& AReply, const TLines& ALines) {
  TStringList L;
  for (const std::string& S : ALines) L.Add(S);
  AReply.SetFormattedReply(L);
}

TEST(ZnReplyIMAP4, SplitsAResponseAndRemovesUnsolicitedLines) {
  TZnReplyIMAP4 R;
  Parse(R, {"* 3 EXISTS", "* 0 RECENT", "C7 OK SELECT completed"});
  EXPECT_EQ(R.Code(), "OK");
  EXPECT_EQ(R.SequenceNumber(), "C7");
  // The "* " prefix is cut from the data lines. The last line is split differently: its tag goes
  // to SequenceNumber, "OK" to Code, and the words after them to Extra.
  EXPECT_EQ(Lines(R.Text()), (TLines{"3 EXISTS", "0 RECENT"}));
  EXPECT_EQ(Lines(R.Extra()), (TLines{"SELECT completed"}));
  // Lines without an expected word are moved, not lost: "0 RECENT" leaves Text and lands behind
  // the line already in Extra.
  R.RemoveUnsolicitedResponses({"EXISTS"});
  EXPECT_EQ(Lines(R.Text()), (TLines{"3 EXISTS"}));
  EXPECT_EQ(Lines(R.Extra()), (TLines{"SELECT completed", "0 RECENT"}));

  // R still holds tag "C7" from the response above, so the empty tag below also shows that parsing
  // resets it.
  Parse(R, {"+ go ahead"});
  EXPECT_EQ(R.Code(), "+");
  EXPECT_EQ(Lines(R.Text()), (TLines{"go ahead"}));
  EXPECT_EQ(R.SequenceNumber(), "");

  // A leading blank line is skipped. An untagged greeting has "*" in the place of the tag, and its
  // words go to Text, leaving Extra empty.
  Parse(R, {"", "* OK IMAP4rev1 ready"});
  EXPECT_EQ(R.Code(), "OK");
  EXPECT_EQ(R.SequenceNumber(), "*");
  EXPECT_EQ(Lines(R.Text()), (TLines{"IMAP4rev1 ready"}));
  EXPECT_EQ(R.Extra().Count(), 0);
  R.Clear();
  EXPECT_EQ(R.Code(), "");
  EXPECT_EQ(R.SequenceNumber(), "");
}

TEST(ZnReplyIMAP4, MalformedResponsesRaiseWithTheirTexts) {
  struct TCase {
    TLines Lines;
    std::string Message;
  } const LCases[] = {
      {{}, RSIMAP4ReplyEmptyList},
      {{"*", "C1 OK x"}, std::string(RSIMAP4ReplyDataLineOneWord) + ", offending line: *"},
      {{"3 EXISTS", "C1 OK x"}, std::string(RSIMAP4ReplyDataLineNoStar) + ", offending line: 3 EXISTS"},
      {{"* 3 EXISTS", ""}, RSIMAP4ReplyLastLineEmpty},
      {{"*"}, RSIMAP4ReplyOnlyStar},
      {{"* OK"}, RSIMAP4ReplyOnlyStar2},
      {{"* HELLO there"}, std::string(RSIMAP4ReplyStarNotValid) + ", offending line: * HELLO there"},
      {{"c1 OK done"}, std::string(RSIMAP4ReplyNoCommandReference) + ", offending line: c1 OK done"},
      {{"C5"}, std::string(RSIMAP4ReplyTagOnly) + ", offending line: C5"},
      {{"C5 OK"}, std::string(RSIMAP4ReplyTagLogicError) + ", offending line: C5 OK"},
      {{"C5 FINE thanks"}, std::string(RSIMAP4ReplyTagNotValid) + ", offending line: C5 FINE thanks"},
  };
  // When the message names a line, the expected text is the constant, then ", offending line: "
  // and the line as it was received.
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Message);
    TZnReplyIMAP4 R;
    try {
      Parse(R, C.Lines);
      ADD_FAILURE() << "no error";
    } catch (const EZnReplyIMAP4Error& E) {
      EXPECT_EQ(std::string(E.what()), C.Message);
    }
  }
  // What was parsed before the failure stays.
  TZnReplyIMAP4 R;
  // The data line and the tag are stored before the missing text after "OK" raises, so both can
  // still be read afterwards.
  EXPECT_THROW(Parse(R, {"* 1 EXISTS", "C1 OK"}), EZnReplyIMAP4Error);
  EXPECT_EQ(Lines(R.Text()), (TLines{"1 EXISTS"}));
  EXPECT_EQ(R.SequenceNumber(), "C1");
  try {
    R.RaiseReplyError();
  } catch (const EZnReplyIMAP4Error& E) {
    EXPECT_STREQ(E.what(), "Default RaiseReply error");
  }
}

TEST(ZnReplyIMAP4, TagsCodesAndResponseWords) {
  struct TTag {
    const char* Text;
    bool Valid;
  } const LTags[] = {{"C", false}, {"C0", true}, {"C42", true}, {"c4", false}, {"C4a", false}, {"", false}};
  // A tag is a capital C followed by at least one digit and nothing else: "C0" passes, while "C"
  // and "C4a" fail.
  for (const TTag& T : LTags) EXPECT_EQ(TZnReplyIMAP4::IsItAValidSequenceNumber(T.Text), T.Valid) << T.Text;
  // An empty string counts as a number, so a caller that needs a digit has to check for emptiness
  // itself.
  EXPECT_TRUE(TZnReplyIMAP4::IsItANumber(""));
  EXPECT_FALSE(TZnReplyIMAP4::IsItANumber("1a"));

  TZnReplyIMAP4 R;
  // Status words match in any case, and a blank or empty code is accepted as no code.
  for (const char* C : {"ok", "PREAUTH", "+", "   ", ""}) EXPECT_TRUE(R.CheckIfCodeIsValid(C)) << C;
  for (const char* C : {"OKAY", "250", "*"}) EXPECT_FALSE(R.CheckIfCodeIsValid(C)) << C;
  EXPECT_THROW(R.SetCode("DONE"), EZnException);

  EXPECT_TRUE(R.ParseRequest("C12 SELECT INBOX"));
  EXPECT_EQ(R.SequenceNumber(), "C12");
  EXPECT_FALSE(R.ParseRequest("A1 NOOP"));

  // The expected word may follow a number, as in "5 EXISTS", or stand first, as in "SEARCH". Case
  // matters, and an empty list of words matches nothing.
  EXPECT_TRUE(R.DoesLineHaveExpectedResponse("5 EXISTS", {"EXISTS"}));
  EXPECT_TRUE(R.DoesLineHaveExpectedResponse("12 FETCH (FLAGS ())", {"FETCH"}));
  EXPECT_TRUE(R.DoesLineHaveExpectedResponse("SEARCH", {"SEARCH"}));
  EXPECT_FALSE(R.DoesLineHaveExpectedResponse("5 exists", {"EXISTS"}));
  EXPECT_FALSE(R.DoesLineHaveExpectedResponse("5 EXISTS", {}));
  EXPECT_EQ(R.GetFormattedReply().Count(), 0);
}

}  // namespace
