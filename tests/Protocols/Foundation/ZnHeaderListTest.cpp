/*
 * Checks that a header list folds long values when they are written and joins them again when they
 * are read. Each test fills its own list through SetValue, SetText or Add, then compares the raw
 * lines with what GetValue and its relatives return, so both the stored form and the read form are
 * pinned. Lines copies any string list into a vector for whole-list comparisons. SplitBlanks
 * reduces a value to its words where folding may have changed the blanks. No state passes between
 * tests, but inside a test later line indexes depend on the headers written earlier.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnHeaderList.h>

namespace Zarn {
namespace {

// The words of a value, a comma ending its word: what folding must keep (a fold after a
// comma adds the blank of the fold, one at a blank makes the blanks there one).
std::vector<std::string> SplitBlanks(const std::string& AText) {
  std::vector<std::string> LResult;
  std::string LWord;
  // The added blank flushes the last word, which would otherwise be lost when the text does not
  // end in a blank or comma.
  for (const char C : AText + " ") {
    if (C != ' ' && C != '\t') LWord += C;
    // A comma was already added to the word above, so it stays on the word it ends: "a,b" gives
    // "a," and "b", the same as "a, b".
    if (C == ' ' || C == '\t' || C == ',') {
      if (!LWord.empty()) LResult.push_back(LWord);
      LWord.clear();
    }
  }
  return LResult;
}

std::vector<std::string> Lines(const TStrings& AList) {
  std::vector<std::string> LResult;
  for (int I = 0; I < AList.Count(); ++I) LResult.push_back(AList[I]);
  return LResult;
}

TEST(ZnHeaderList, LongHeaderFoldsAtWidthAndReadsBackJoined) {
  std::string LValue;
  // The loop stops at 126 characters, after " word19". With "Subject: " in front that makes 135,
  // more than one line of 78 can hold.
  for (int I = 0; LValue.size() < 120; ++I) LValue += (I ? " word" : "w") + std::to_string(I);
  TZnHeaderList LHeaders;
  LHeaders.SetValue("Subject", LValue);

  ASSERT_GT(LHeaders.Count(), 1);
  EXPECT_LE(LHeaders[0].size(), 78u);
  // Calling rfind with position 0 tests only the start of the line, so this is a prefix check.
  EXPECT_EQ(LHeaders[0].rfind("Subject: w0", 0), 0u);
  for (int I = 1; I < LHeaders.Count(); ++I) {
    EXPECT_EQ(LHeaders[I][0], ' ') << LHeaders[I];
    EXPECT_NE(LHeaders[I][1], ' ') << "one blank starts a continuation line";
    EXPECT_LE(LHeaders[I].size(), 78u);
  }
  // The value has single blanks only, so joining each fold with one blank restores it exactly. The
  // lower-case name also shows that look-up ignores case.
  EXPECT_EQ(LHeaders.GetValue("subject"), LValue);
}

TEST(ZnHeaderList, FoldsAfterCommaButNeverInsideQuotes) {
  TZnHeaderList LHeaders;
  LHeaders.SetFoldWidth(30);
  LHeaders.SetValue("To", "\"Doe, John, Quite Long Display Name\" <john@example.com>, jane@example.com");
  const auto LLines = Lines(LHeaders);
  ASSERT_EQ(LLines.size(), 3u);
  // This line is 40 characters long although the width is 30, because the commas and blanks inside
  // the quotes are no fold points. The first usable one is the blank after the closing quote.
  EXPECT_EQ(LLines[0], "To: \"Doe, John, Quite Long Display Name\"");
  EXPECT_EQ(LLines[1], " <john@example.com>,");
  EXPECT_EQ(LLines[2], " jane@example.com");

  LHeaders.SetFoldWidth(4);
  LHeaders.SetValue("X-A,B", "c d");
  EXPECT_EQ(LHeaders[3], "X-A,B: c") << "neither the name nor the blank before the value is a fold point";
  EXPECT_EQ(LHeaders.GetValue("X-A,B"), "c d");
}

TEST(ZnHeaderList, FoldedLinesKeepToTheWidthWithOneLeadingBlank) {
  // The values mix blank runs, a tab, lone and doubled commas, and commas with no blank after
  // them, at widths where every one of them must fold.
  const struct {
    int FWidth;
    std::string FValue;
  } kCases[] = {
      {78, "alpha gamma, gamma, gamma, beta beta epsilon alpha gamma, gamma, delta"},
      {78, "alpha gamma, gamma, gamma, beta beta epsilon alpha gamma, gamma, delta alpha gamma, gamma, gamma, "
           "beta beta epsilon alpha gamma, gamma, delta beta,  beta   epsilon,, alpha, , gamma"},
      {20, "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,a,b,c,d,e,f"},
      {12, "one  two   three	four , five,six seven eight"},
  };
  for (const auto& LCase : kCases) {
    TZnHeaderList LHeaders;
    LHeaders.SetFoldWidth(LCase.FWidth);
    LHeaders.SetValue("Subject", LCase.FValue);
    const auto LLines = Lines(LHeaders);
    ASSERT_GT(LLines.size(), 1u) << LCase.FValue;
    std::string LJoined;
    for (size_t I = 0; I < LLines.size(); ++I) {
      EXPECT_LE(LLines[I].size(), static_cast<size_t>(LCase.FWidth)) << I << ": '" << LLines[I] << "'";
      if (I > 0) {
        EXPECT_EQ(LLines[I][0], ' ') << LLines[I];
        EXPECT_NE(LLines[I][1], ' ') << "one blank starts a continuation line: '" << LLines[I] << "'";
        EXPECT_NE(LLines[I][1], '\t') << LLines[I];
      }
    }
    // Every word comes back, in order; only the blanks at the folds are one blank.
    std::string LExpected;
    // Both sides go through SplitBlanks because an exact comparison would fail: a fold between
    // "a," and "b" reads back as "a, b", and a run of blanks at a fold shrinks to one.
    for (const std::string& LWord : SplitBlanks(LCase.FValue)) LExpected += (LExpected.empty() ? "" : " ") + LWord;
    std::string LGot;
    for (const std::string& LWord : SplitBlanks(LHeaders.GetValue("Subject"))) LGot += (LGot.empty() ? "" : " ") + LWord;
    EXPECT_EQ(LGot, LExpected);
  }
  // A word longer than the width runs past it, folded at the first point after it.
  TZnHeaderList LHeaders;
  LHeaders.SetFoldWidth(10);
  LHeaders.SetValue("X", "short " + std::string(30, 'y') + " z");
  // "X: short" takes 8 of the 10 columns. The 30-letter word then gets a line of its own, 31
  // characters with its blank, and the fold resumes right behind it.
  EXPECT_EQ(Lines(LHeaders), (std::vector<std::string>{"X: short", " " + std::string(30, 'y'), " z"}));
}

TEST(ZnHeaderList, ManyFoldLinesUnfoldAndReplaceInLinearTime) {
  // 200 000 continuation lines: joined in one pass and replaced without moving the rest of
  // the run on every deletion (a quadratic unfold of this block takes minutes).
  constexpr int kLines = 200000;
  TZnHeaderList LHeaders;
  LHeaders.Add("X-Many: first");
  for (int I = 0; I < kLines; ++I) LHeaders.Add(" w");
  LHeaders.Add("Last: 1");
  const std::string LValue = LHeaders.GetValue("X-Many");
  // "first" gives 5 characters and each continuation line adds a blank and a "w", so 400005 in
  // all.
  EXPECT_EQ(LValue.size(), 5u + 2u * kLines);
  EXPECT_EQ(LValue.substr(0, 9), "first w w");
  LHeaders.SetValue("X-Many", "new");
  EXPECT_EQ(Lines(LHeaders), (std::vector<std::string>{"X-Many: new", "Last: 1"}));
}

TEST(ZnHeaderList, ReceivedContinuationLinesUnfold) {
  TZnHeaderList LHeaders;
  LHeaders.SetText(
      "Received: from a.example\r\n"
      "\tby b.example;\r\n"
      "   Tue, 1 Jul 2003 10:52:37 +0200\r\n"
      "Content-Type:text/plain\r\n"
      "X-Empty:\r\n");
  // The tab and the three blanks that start the continuation lines each become a single blank.
  EXPECT_EQ(LHeaders.GetValue("RECEIVED"), "from a.example by b.example; Tue, 1 Jul 2003 10:52:37 +0200");
  // Names come back in upper case as long as names are not case sensitive; the last check of this
  // test shows the spelling kept once they are.
  EXPECT_EQ(LHeaders.GetNameFromLine(0), "RECEIVED");
  EXPECT_EQ(LHeaders.GetNameFromLine(1), "") << "a continuation line has no name";
  EXPECT_EQ(LHeaders.GetValue("content-type"), "text/plain");
  EXPECT_EQ(LHeaders.GetName(3), "") << "GetName needs the whole separator";
  EXPECT_EQ(LHeaders.GetValue("X-Empty"), "");
  EXPECT_EQ(LHeaders.GetValue("Missing"), "");
  // An index past the end yields an empty value instead of an exception.
  EXPECT_EQ(LHeaders.GetValueFromLine(99), "");

  LHeaders.SetJoinFoldedLines(false);
  EXPECT_EQ(LHeaders.GetValue("Received"), "from a.example");
  LHeaders.SetCaseSensitiveNames(true);
  EXPECT_EQ(LHeaders.GetNameFromLine(3), "Content-Type");
}

TEST(ZnHeaderList, SetValueReplacesInPlaceAndEmptyValueDeletes) {
  TZnHeaderList LHeaders;
  LHeaders.SetText("From: a@example\r\nSubject: old\r\n continued\r\nTo: b@example\r\n");
  LHeaders.SetValue("subject", "new");
  // The new line stands where the old one stood, takes the caller's spelling of the name, and the
  // old continuation line goes with it.
  EXPECT_EQ(Lines(LHeaders), (std::vector<std::string>{"From: a@example", "subject: new", "To: b@example"}));

  LHeaders.SetValue("Subject", "");
  // Deleting a name that is absent changes nothing and adds no empty header.
  LHeaders.SetValue("Missing", "");
  EXPECT_EQ(Lines(LHeaders), (std::vector<std::string>{"From: a@example", "To: b@example"}));

  LHeaders.SetFoldOnWrite(false);
  LHeaders.SetValue("X-Long", std::string(100, 'x') + " tail");
  EXPECT_EQ(LHeaders[2], "X-Long: " + std::string(100, 'x') + " tail");
}

TEST(ZnHeaderList, FoldedValueGivenByCallerStaysOneHeader) {
  for (bool LFold : {true, false}) {
    TZnHeaderList LHeaders;
    LHeaders.SetFoldOnWrite(LFold);
    LHeaders.SetValue("X-Folded", "first\r\n\tsecond\r\n \r\n third");
    // The caller's own folds survive with either setting, the tab included; only the line holding
    // nothing but a blank is dropped.
    EXPECT_EQ(Lines(LHeaders), (std::vector<std::string>{"X-Folded: first", "\tsecond", " third"}))
        << "a fold of blanks only would end the header block";
    EXPECT_EQ(LHeaders.GetValue("X-Folded"), "first second third");
  }
}

TEST(ZnHeaderList, RefusesWhatWouldBreakTheHeaderBlock) {
  const struct {
    const char* FName;
    // A std::string is needed here so that a value can carry a NUL; a plain C string would end at
    // it.
    std::string FValue;
  } kBad[] = {
      {"X", "a\rInjected: 1"},
      {"X", "a\nInjected: 1"},
      {"X", "a\r\nInjected: 1"},
      {"X", std::string("a\0b", 3)},
      {"X", "trailing\r\n"},
      {"X", "a\r\n\r\n body"},
      {"Bad Name", "v"},
      {"X:Y", "v"},
      {"", "v"},
      {"Ctl\x01", "v"},
      {"Tab\t", "v"},
      {"Hi\x9C", "v"},
  };
  for (const auto& LCase : kBad) {
    TZnHeaderList LHeaders;
    LHeaders.Add("Kept: 1");
    EXPECT_THROW(LHeaders.SetValue(LCase.FName, LCase.FValue), EZnHeaderListError)
        << LCase.FName << " " << LCase.FValue;
    // The earlier header must be the only line left, so a refused call may not leave a partly
    // written header behind.
    EXPECT_EQ(Lines(LHeaders), std::vector<std::string>{"Kept: 1"});
  }
}

// One pass for many fields gives each what GetValue gives: the first line of the name (case
// ignored), its folded lines joined, and "" for a name that is absent or only a prefix.
TEST(ZnHeaderList, GetValuesTakesWhatGetValueTakes) {
  TZnHeaderList L;
  L.SetText("content-type: text/plain\r\nX-Folded: a\r\n b\r\nContent-Type: second\r\nX-Empty:\r\nNoSeparator\r\n");
  const std::vector<std::string> LNames = {"Content-Type", "X-FOLDED", "X-Empty", "Content", "Absent", "Content-Type"};
  // Prefilling with "stale" proves that names without a value have their target overwritten with
  // an empty string, not left alone.
  std::vector<std::string> LValues(LNames.size(), "stale");
  L.GetValues({{LNames[0], &LValues[0]},
               {LNames[1], &LValues[1]},
               {LNames[2], &LValues[2]},
               {LNames[3], &LValues[3]},
               {LNames[4], &LValues[4]},
               {LNames[5], &LValues[5]}});
  for (size_t I = 0; I < LNames.size(); ++I) EXPECT_EQ(L.GetValue(LNames[I]), LValues[I]) << LNames[I];
  EXPECT_EQ("text/plain", LValues[0]);
  EXPECT_EQ("a b", LValues[1]);
}

TEST(ZnHeaderList, ExtractsRepeatedHeadersAndConvertsToStdValues) {
  TZnHeaderList LHeaders;
  LHeaders.SetText("Received: one\r\nX: y\r\nreceived: two\r\n more\r\n");
  TStringList LValues;
  LHeaders.Extract("Received", &LValues);
  // Each header with the name gives one entry, its folded lines already joined, in the order of
  // the list.
  EXPECT_EQ(Lines(LValues), (std::vector<std::string>{"one", "two more"}));
  // A null target has to be accepted without a crash.
  LHeaders.Extract("Received", nullptr);

  TStringList LStd;
  LHeaders.ConvertToStdValues(LStd);
  EXPECT_EQ(LStd[0], "Received=one");
  TZnHeaderList LBack;
  LBack.AddStdValues(LStd);
  EXPECT_EQ(LBack.GetValue("x"), "y");
  // With a repeated name the first value wins after the round trip through the Name=Value form.
  EXPECT_EQ(LBack.Values("received"), "one");
}

}  // namespace
}  // namespace Zarn
