/*
 * Checks how a reply keeps its code, its number and its text in step, how it turns into wire lines
 * and back, and how a collection supplies default texts. Wire lines carry a dash after the code
 * while more follow and a space on the last one; the formatting, parsing and end-marker tests each
 * look at that rule from their own side. The collection tests add that a code may occur once, and
 * that a refused item leaves the collection as it was.
 */
#include <gtest/gtest.h>

#include <Zarn/Core/ZnReplyRFC.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::Lines;

// The tests dereference the result inside the call, which is valid because the temporary pointer
// lives until the end of that full expression.
std::unique_ptr<TStringList> MakeList(std::initializer_list<const char*> ALines) {
  auto LList = std::make_unique<TStringList>();
  for (const char* LLine : ALines) LList->Add(LLine);
  return LList;
}

TEST(ZnReplyRFC, SettingTheSameCodeKeepsTheTextAnotherEmptiesIt) {
  TZnReplyRFC LReply;
  LReply.SetReply(250, "done");
  LReply.SetCode("250");
  EXPECT_EQ(Lines(LReply.Text()), std::vector<std::string>{"done"});
  LReply.SetCode("251");
  EXPECT_TRUE(LReply.Text().Empty());
  EXPECT_EQ(LReply.NumericCode(), 251);
  // The number follows the code through every change of it.
  LReply.SetNumericCode(421);
  EXPECT_EQ(LReply.NumericCode(), 421);
  LReply.SetCode(" 0x1F5");  // a blank and hex: the facade's conversion
  // 0x1F5 is 256 + 240 + 5 = 501.
  EXPECT_EQ(LReply.NumericCode(), 501);
  LReply.SetCode("");
  EXPECT_EQ(LReply.NumericCode(), 0);
  LReply.SetReply(354, "go on");
  LReply.Clear();
  EXPECT_EQ(LReply.NumericCode(), 0);
  EXPECT_FALSE(LReply.ReplyExists());
}

TEST(ZnReplyRFC, FormatsWireLines) {
  struct TCase {
    const char* Code;
    std::string Text;
    std::vector<std::string> Wire;
  };
  const TCase LCases[] = {
      {"250", "", {"250"}},
      {"250", "a\r\nb", {"250-a", "250 b"}},
      {"", "plain", {"plain"}},
      {"", "", {}},
      // Longer than what the wire form is gathered in on the stack.
      {"214", std::string(300, 'x') + "\r\nend", {"214-" + std::string(300, 'x'), "214 end"}},
  };
  for (const TCase& LCase : LCases) {
    TZnReplyRFC LReply;
    LReply.SetReply(LCase.Code, LCase.Text);
    EXPECT_EQ(Lines(LReply.FormattedReply()), LCase.Wire) << LCase.Code << "/" << LCase.Text;
    // The bytes for the wire are the same lines, each with its CR LF, after what was there.
    std::string LExpected = ">";
    for (const std::string& LLine : LCase.Wire) LExpected += LLine + "\r\n";
    // The '>' stands for bytes already in the buffer. For code 250 with the text a, b the result
    // is ">250-a", CR LF, "250 b", CR LF; an overwritten buffer would lose the '>'.
    TZnBytes LBytes{uint8_t('>')};
    LReply.AppendFormattedReply(LBytes);
    EXPECT_EQ(std::string(LBytes.begin(), LBytes.end()), LExpected) << LCase.Code;
  }
}

TEST(ZnReplyRFC, ParsesWireLinesAndRejectsBadCodes) {
  TZnReplyRFC LReply;
  LReply.SetFormattedReply(*MakeList({"220-Welcome", "220 Ready"}));
  EXPECT_EQ(LReply.Code(), "220");
  EXPECT_EQ(Lines(LReply.Text()), (std::vector<std::string>{"Welcome", "Ready"}));

  // A continuation whose text has a space as 4th character, and a line of 4 characters.
  LReply.SetFormattedReply(*MakeList({"211-Features:", "211- ab cd", "211 "}));
  EXPECT_EQ(Lines(LReply.Text()), (std::vector<std::string>{"Features:", " ab cd", ""}));

  try {
    // The first three characters are taken as the code, hence "abc" in the message. FAIL() returns
    // from the test and throws nothing, so the catch below cannot hide it.
    LReply.SetFormattedReply(*MakeList({"abcd"}));
    FAIL() << "a code of letters was accepted";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Reply Code is not valid: abc");
  }
}

TEST(ZnReplyRFC, EndMarkerAndCodeValidity) {
  TZnReplyRFC LReply;
  // A line ends the reply when it has no fourth character or a space there, so a bare code and an
  // empty line count as ends too.
  for (const char* LLine : {"250", "250 done", "", "250 "}) EXPECT_TRUE(LReply.IsEndMarker(LLine)) << LLine;
  for (const char* LLine : {"250-more", "250x"}) EXPECT_FALSE(LReply.IsEndMarker(LLine)) << LLine;
  // 100 and 999 are the bounds; a blank or empty code also passes, as a reply may have none.
  for (const char* LCode : {"100", "999", "   ", ""}) EXPECT_TRUE(LReply.CheckIfCodeIsValid(LCode)) << LCode;
  for (const char* LCode : {"99", "1000", "abc", "0"}) EXPECT_FALSE(LReply.CheckIfCodeIsValid(LCode)) << LCode;
}

TEST(ZnReplyRFC, RaisesItsErrorWithCodeAndText) {
  TZnReplyRFC LReply;
  LReply.SetReply(550, "no such\r\nmailbox");
  try {
    LReply.RaiseReplyError();
  } catch (const EZnReplyRFCError& E) {
    EXPECT_EQ(E.ErrorCode(), 550);
    // The text lines are joined by CR LF, with none after the last.
    EXPECT_EQ(E.Message(), "no such\r\nmailbox");
  }
}

TEST(ZnReplyRFC, CopiesCodeThenTextAlsoWhenEmpty) {
  TZnReplyRFC LSource;
  LSource.SetReply(421, "bye");
  TZnReplyRFC LDest;
  LDest.SetReply(200, "old");
  // The old code and text are replaced, not added to: "old" must be gone afterwards.
  LDest.Assign(&LSource);
  EXPECT_EQ(LDest.Code(), "421");
  EXPECT_EQ(Lines(LDest.Text()), std::vector<std::string>{"bye"});

  TZnReplyRFC LEmpty;
  LDest.Assign(&LEmpty);
  EXPECT_FALSE(LDest.ReplyExists());
  EXPECT_EQ(LDest.DisplayName(), "");

  // A code not written as its number is copied as the number; a copy into a collection
  // is still refused a code another item has.
  LSource.SetCode("0421");
  LDest.Assign(&LSource);
  EXPECT_EQ(LDest.Code(), "421");
  EXPECT_EQ(LDest.NumericCode(), 421);
  TZnRepliesRFC LReplies(nullptr);
  LReplies.Add(421, "taken");
  TZnReply* LItem = LReplies.Add(500, "other");
  LSource.SetReply(421, "bye");
  EXPECT_THROW(LItem->Assign(&LSource), EZnException);
  // The refused copy must leave the item with its own code, so the collection still holds 421 and
  // 500.
  EXPECT_EQ(LItem->Code(), "500");
}

TEST(ZnRepliesRFC, DefaultTextsFromCodeClassAndBuiltIns) {
  TZnRepliesRFC LReplies(nullptr);
  LReplies.Add(400, "try later");
  TZnReplyRFC LReply(nullptr, &LReplies);
  struct TCase {
    int32_t Code;
    std::vector<std::string> Text;
  };
  // A code without an item of its own falls back to its class: 421 goes to 400 and takes "try
  // later". 250 and 550 have neither here and get the built-in texts; 600 finds nothing and stays
  // empty.
  const TCase LCases[] = {{421, {"try later"}}, {400, {"try later"}}, {250, {"Ok"}}, {550, {"Unknown Internal Error"}}, {600, {}}};
  for (const TCase& LCase : LCases) {
    LReply.SetNumericCode(LCase.Code);
    LReply.UpdateText();
    EXPECT_EQ(Lines(LReply.Text()), LCase.Text) << LCase.Code;
  }
}

TEST(ZnRepliesRFC, RefusesDuplicateCodesAndFreesTheFailedItem) {
  TZnRepliesRFC LReplies(nullptr);
  LReplies.Add(500, "first");
  try {
    LReplies.Add(500, "second");
    FAIL() << "a duplicate code was accepted";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Reply already exists for 500");
  }
  EXPECT_THROW(LReplies.Add("12", "bad"), EZnException);
  // Both refused adds, the duplicate and the two-digit code, must have taken their half-made item
  // out again, or the count would be above 1.
  EXPECT_EQ(LReplies.Count(), 1);
  EXPECT_EQ(LReplies.Find("500")->DisplayName(), "500 first");
  EXPECT_EQ(LReplies.Find(""), nullptr);
}

}  // namespace
}  // namespace Zarn
