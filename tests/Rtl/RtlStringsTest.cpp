// String lists with the platform semantics the protocols lean on.
#include <gtest/gtest.h>

#include <Zarn/Rtl/Classes.h>
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::Lines;

TEST(RtlStrings, TextSplitsAtEveryLineEndAndJoinsWithCRLF) {
  TStringList LList;
  // CRLF is one break, and a lone LF or CR is one each. The two CRLFs in a row give a single empty
  // line, and the last line counts without a break after it.
  LList.SetText("a\r\nb\nc\rd\r\n\r\ne");
  EXPECT_EQ(Lines(LList), (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
  // Each line gets a CRLF, the last one included, so the text read back can be longer than the
  // text set.
  EXPECT_EQ(LList.Text(), "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n");
  // A break at the very end closes the line before it and does not open an empty one.
  LList.SetText("one\r\n");
  EXPECT_EQ(Lines(LList), std::vector<std::string>{"one"});
  // Empty text means no lines, not one empty line.
  LList.SetText("");
  EXPECT_EQ(LList.Count(), 0);
}

TEST(RtlStrings, NameValueLines) {
  TStringList LList;
  // The lines get the indexes 0 to 4 in this order, and the checks below use them.
  LList.SetText("Host=example.org\r\ncontent-type=text/plain\r\nflag\r\nempty=\r\nurl=a=b");
  EXPECT_EQ(LList.Names(0), "Host");
  // A line without a separator has no name, so "flag" cannot be found by IndexOfName either.
  EXPECT_EQ(LList.Names(2), "");
  EXPECT_EQ(LList.Values("HOST"), "example.org");
  EXPECT_EQ(LList.Values("Content-Type"), "text/plain");
  // The first separator divides the line, and later ones belong to the value.
  EXPECT_EQ(LList.Values("url"), "a=b");
  // An absent name and a name with an empty value both read as "". IndexOfName tells them apart:
  // -1 for the first, the line's index for the second.
  EXPECT_EQ(LList.Values("missing"), "");
  EXPECT_EQ(LList.ValueFromIndex(4), "a=b");
  EXPECT_EQ(LList.IndexOfName("EMPTY"), 3);
  EXPECT_EQ(LList.IndexOfName("flag"), -1);

  LList.SetValues("host", "other.org");  // replaces the line, keeping its place
  // The name takes the spelling of the call, "host", although the old line was found as "Host".
  EXPECT_EQ(LList[0], "host=other.org");
  // A name that is not there yet is appended at the end.
  LList.SetValues("New", "1");
  EXPECT_EQ(LList[LList.Count() - 1], "New=1");
  LList.SetValues("content-type", "");  // an empty value deletes the line
  EXPECT_EQ(LList.IndexOfName("content-type"), -1);
  LList.SetValueFromIndex(0, "x");
  EXPECT_EQ(LList[0], "host=x");

  // The separator applies to names and values read from now on. The blank after the colon is kept
  // as part of the value.
  LList.SetNameValueSeparator(':');
  LList.SetText("Key: v");
  EXPECT_EQ(LList.Names(0), "Key");
  EXPECT_EQ(LList.Values("key"), " v");
}

TEST(RtlStrings, CommaTextRoundTrips) {
  // The hard cases are the empty ones. A list holding one empty line needs a text that is not
  // itself empty, since empty text parses to no lines. In {"a", ""} the last separator has to
  // bring back a final empty line.
  const std::vector<std::vector<std::string>> LCases = {
      {"a", "b c", "", "q\"uote", "x,y"},
      {"plain"},
      {" lead", "trail ", "tab\there"},
      {"\"", "\"\""},
      {""},
      {"a", ""},
  };
  for (const auto& LItems : LCases) {
    TStringList LList;
    for (const auto& LItem : LItems) LList.Add(LItem);
    TStringList LBack;
    LBack.SetCommaText(LList.CommaText());
    EXPECT_EQ(Lines(LBack), LItems) << LList.CommaText();
  }
  TStringList LList;
  for (const char* LItem : {"a", "b c", "", "q\"uote", "x,y"}) LList.Add(LItem);
  // Lines with a blank, a quote or a comma are quoted, and a quote inside is doubled. The empty
  // line in the middle needs no quotes, because the two commas around it already mark it.
  EXPECT_EQ(LList.CommaText(), "a,\"b c\",,\"q\"\"uote\",\"x,y\"");
}

TEST(RtlStrings, CommaTextParsesBlanksAsSeparators) {
  struct TCase {
    const char* FText;
    std::vector<std::string> FItems;
  };
  // Blanks separate items when they stand alone, but those next to a comma are absorbed: "a, b ,"
  // gives a and b with no empty item. Two commas in a row do give one.
  const TCase LCases[] = {
      {"a, b ,\"c d\"", {"a", "b", "c d"}},
      {"a b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
      {"\"x\"\"y\",z", {"x\"y", "z"}},
      {"", {}},
  };
  for (const TCase& C : LCases) {
    TStringList LList;
    LList.SetCommaText(C.FText);
    EXPECT_EQ(Lines(LList), C.FItems) << C.FText;
  }
  // Without a strict delimiter the text ends at a NUL (it was read for ever before).
  TStringList LNul;
  // The length 7 carries the NUL and the "c,d" behind it into the call. The literal alone would
  // end at the NUL and prove nothing.
  LNul.SetCommaText(std::string("a,b\0c,d", 7));
  EXPECT_EQ(Lines(LNul), (std::vector<std::string>{"a", "b"}));
  LNul.SetCommaText(std::string(1, '\0'));
  EXPECT_TRUE(Lines(LNul).empty());
  TStringList LStrict;
  // Both settings have to be in place before the text is parsed. In strict mode only the semicolon
  // separates, so the blank in "a b" stays inside its item.
  LStrict.SetDelimiter(';');
  LStrict.SetStrictDelimiter(true);
  LStrict.SetDelimitedText("a b;c");
  EXPECT_EQ(Lines(LStrict), (std::vector<std::string>{"a b", "c"}));
  // This line contains the delimiter, so it survives the round trip only if DelimitedText protects
  // it.
  LStrict.Add("d;e");
  TStringList LBack;
  LBack.SetDelimiter(';');
  LBack.SetStrictDelimiter(true);
  LBack.SetDelimitedText(LStrict.DelimitedText());
  EXPECT_EQ(Lines(LBack), (std::vector<std::string>{"a b", "c", "d;e"})) << LStrict.DelimitedText();
}

TEST(RtlStrings, LookupsIgnoreCaseUnlessAsked) {
  TStringList LList;
  LList.Add("Alpha");
  LList.Add("beta");
  EXPECT_EQ(LList.IndexOf("ALPHA"), 0);
  EXPECT_EQ(LList.IndexOf("Beta"), 1);
  EXPECT_EQ(LList.IndexOf("gamma"), -1);
  // Changes how later lookups compare and leaves the stored lines as they are.
  LList.SetCaseSensitive(true);
  EXPECT_EQ(LList.IndexOf("ALPHA"), -1);
  EXPECT_EQ(LList.IndexOf("Alpha"), 0);
}

TEST(RtlStrings, SortedListsKeepOrderAndDuplicates) {
  TStringList LList;
  LList.SetSorted(true);
  // Five lines go in and four stay: "ALPHA" equals "Alpha" when case is ignored, and the first
  // spelling is kept.
  for (const char* S : {"delta", "Alpha", "charlie", "bravo", "ALPHA"}) LList.Add(S);
  EXPECT_EQ(Lines(LList), (std::vector<std::string>{"Alpha", "bravo", "charlie", "delta"}));  // dupIgnore
  int LIndex = -1;
  EXPECT_TRUE(LList.Find("CHARLIE", LIndex));
  EXPECT_EQ(LIndex, 2);
  // A miss still sets the index: "c" sorts after "bravo" at 1 and before "charlie", giving 2.
  EXPECT_FALSE(LList.Find("c", LIndex));
  EXPECT_EQ(LIndex, 2);  // where it would go
  EXPECT_EQ(LList.IndexOf("DELTA"), 3);

  // The duplicate rule is applied when a line is added, so it can be changed on a filled list.
  LList.SetDuplicates(dupError);
  EXPECT_THROW(LList.Add("bravo"), EStringListError);
  LList.SetDuplicates(dupAccept);
  LList.Add("bravo");
  EXPECT_EQ(LList.Count(), 5);
  EXPECT_THROW(LList.Insert(0, "zulu"), EStringListError);  // a sorted list decides the place

  TStringList LUnsorted;
  for (const char* S : {"b", "C", "a"}) LUnsorted.Add(S);
  // Turning sorting on orders the lines that are already there.
  LUnsorted.SetSorted(true);
  EXPECT_EQ(Lines(LUnsorted), (std::vector<std::string>{"a", "b", "C"}));
  // Changing the case rule sorts again. By character code C (67) comes before a (97), so the
  // upper-case line moves to the front.
  LUnsorted.SetCaseSensitive(true);
  EXPECT_EQ(Lines(LUnsorted), (std::vector<std::string>{"C", "a", "b"}));
}

// A string handed over is stored as it is by a plain list, placed as AddObject places it;
// a list class that overrides AddObject still sees every line.
TEST(RtlStrings, AddMovedPlacesLikeAddObjectAndReachesAnOverride) {
  // Changes each line on its way in, so upper case in the list proves that the call went through
  // the override.
  struct TUpperList : public TStringList {
    int AddObject(const std::string& AValue, TObject* AObject) override {
      return TStringList::AddObject(UpperCase(AValue), AObject);
    }
  };
  TUpperList LUpper;
  LUpper.AddMoved(std::string("moved"));
  LUpper.Add("added");
  EXPECT_EQ(Lines(LUpper), (std::vector<std::string>{"MOVED", "ADDED"}));

  TStringList LPlain;
  LPlain.SetSorted(true);
  // The number 7 serves as a recognisable pointer. It is compared and must not be dereferenced, so
  // the list holding it must not own its objects.
  TObject* const LTag = reinterpret_cast<TObject*>(intptr_t(7));
  EXPECT_EQ(LPlain.AddMoved(std::string(100, 'b')), 0);
  // "a" sorts before the line of b's and takes index 0, which moves the long line to 1.
  EXPECT_EQ(LPlain.AddMoved(std::string("a"), LTag), 0);
  EXPECT_EQ(LPlain.AddMoved(std::string("A")), 0) << "dupIgnore answers the index of the line kept";
  EXPECT_EQ(Lines(LPlain), (std::vector<std::string>{"a", std::string(100, 'b')}));
  // The dropped "A" came without an object and must not have cleared the tag of the line that was
  // kept.
  EXPECT_EQ(LPlain.Objects(0), LTag);
  LPlain.SetDuplicates(dupError);
  EXPECT_THROW(LPlain.AddMoved(std::string("a")), EStringListError);
}

TEST(RtlStrings, AddStringsAppendsLinesWithTheirObjects) {
  // These live on the stack and the lists only refer to them, so none of the lists may own its
  // objects.
  TObject LFirst, LSecond;
  TStringList LSource;
  LSource.AddObject("b", &LFirst);
  LSource.AddObject("a", &LSecond);
  TStringList LList;
  LList.Add("z");
  int LChanged = 0;
  LList.OnChange = [&](TObject*) { ++LChanged; };
  LList.AddStrings(LSource);
  EXPECT_EQ(Lines(LList), (std::vector<std::string>{"z", "b", "a"}));
  EXPECT_EQ(LList.Objects(1), &LFirst);
  EXPECT_EQ(LList.Objects(2), &LSecond);
  EXPECT_EQ(LChanged, 1) << "one change for the whole append";
  // The number of lines has to be taken before appending starts. A loop that asked for the count
  // each time would chase the lines it adds.
  LList.AddStrings(LList);  // onto itself: the lines it had, once more
  EXPECT_EQ(Lines(LList), (std::vector<std::string>{"z", "b", "a", "z", "b", "a"}));
  EXPECT_EQ(LList.Objects(4), &LFirst);

  TStringList LSorted;  // a sorted list places and drops lines as Add does
  LSorted.SetSorted(true);
  LSorted.Add("b");
  LSorted.AddStrings(LList);
  EXPECT_EQ(Lines(LSorted), (std::vector<std::string>{"a", "b", "z"}));
}

TEST(RtlStrings, EditingAndObjects) {
  // Counts living instances through a reference to the test's counter, which shows when the list
  // frees an object.
  struct TTracked : TObject {
    explicit TTracked(int& ACount) : FCount(ACount) { ++FCount; }
    ~TTracked() override { --FCount; }
    int& FCount;
  };
  int LAlive = 0;
  {
    // The argument true makes the list the owner of its objects.
    TStringList LOwning(true);
    LOwning.AddObject("one", new TTracked(LAlive));
    LOwning.AddObject("two", new TTracked(LAlive));
    LOwning.Insert(0, "zero");
    // The lines are zero, one, two at this point. The exchange moves each object along with its
    // line, so index 0 then holds an object and "zero" still has none.
    LOwning.Exchange(0, 2);
    EXPECT_EQ(Lines(LOwning), (std::vector<std::string>{"two", "one", "zero"}));
    EXPECT_NE(LOwning.Objects(0), nullptr);
    // Deleting a line frees its object, which takes the count from 2 to 1. The end of the block
    // frees the other one.
    LOwning.Delete(0);
    EXPECT_EQ(LAlive, 1);
    EXPECT_THROW(LOwning.Delete(5), EStringListError);
    EXPECT_THROW(LOwning.Get(-1), EStringListError);
  }
  EXPECT_EQ(LAlive, 0);

  int LChanges = 0;
  TStringList LList;
  LList.OnChange = [&](TObject*) { ++LChanges; };
  // Notifications are held back until the matching EndUpdate, so the two lines added in between
  // are reported as one change.
  LList.BeginUpdate();
  LList.Add("a");
  LList.Add("b");
  LList.EndUpdate();
  EXPECT_EQ(LChanges, 1);
  LList.Add("c");
  EXPECT_EQ(LChanges, 2);

  TStringList LCopy;
  LCopy.Assign(&LList);
  EXPECT_TRUE(LCopy.Equals(LList));
  TStringStream LStream;
  LList.SaveToStream(LStream);
  EXPECT_EQ(LStream.DataString(), "a\r\nb\r\nc\r\n");
  // Rewinds the stream so that loading starts at the first byte and not where saving stopped.
  LStream.SetPosition(0);
  TStringList LLoaded;
  LLoaded.LoadFromStream(LStream);
  EXPECT_EQ(Lines(LLoaded), Lines(LList));
}

// SetText, Assign and Clear change a list no one watches in place; a list with a listener,
// or of a class that overrides the notifications, still hears each of them once.
TEST(RtlStrings, BulkChangesNotifyWhoListens) {
  struct TCounting : TStringList {
    int FChanged = 0;
    void Changed() override {
      // The call can also come while an update is still open, so it counts only once the update
      // count is back at 0.
      if (UpdateCount() == 0) ++FChanged;
      TStringList::Changed();
    }
  };
  TStringList LSource;
  LSource.SetText("x\r\ny");
  TStringList LQuiet;
  TStringList LHeard;
  int LHeardChanges = 0;
  LHeard.OnChange = [&](TObject*) { ++LHeardChanges; };
  TCounting LDerived;
  TStrings* const LLists[] = {&LQuiet, &LHeard, &LDerived};
  for (TStrings* LList : LLists) {
    // LF followed by CR is two breaks, not one, which gives the empty line after b. The CR at the
    // end only closes c.
    LList->SetText("a\r\nb\n\rc\r");
    EXPECT_EQ(Lines(*LList), (std::vector<std::string>{"a", "b", "", "c"}));
    LList->Assign(&LSource);
    EXPECT_EQ(Lines(*LList), (std::vector<std::string>{"x", "y"}));
    LList->Clear();
    EXPECT_EQ(LList->Count(), 0);
  }
  // SetText, Assign and Clear each count once, however many lines they touch.
  EXPECT_EQ(LHeardChanges, 3);
  EXPECT_EQ(LDerived.FChanged, 3);
}

}  // namespace
}  // namespace Zarn
