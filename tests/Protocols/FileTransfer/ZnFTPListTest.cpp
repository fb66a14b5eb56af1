// The listing model and the parser registry: entries and their local names, the entry
// bases, the attribute words, NLIST and MLST, detection, and detection in many threads
// while a parser is registered and unregistered.
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>

#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using TLines = std::vector<std::string>;

// A string list of the given lines.
class ListOf : public TStringList {
public:
  // Blank lines are added like any other, so a listing reaches the parsers with its gaps, which
  // the name list and header tests below depend on.
  explicit ListOf(const TLines& ALines) {
    for (const std::string& S : ALines) Add(S);
  }
};

TEST(ZnFTPListTest, FileNameAndLocalName) {
  TZnFTPListItems LItems;
  TZnFTPListItem* A = LItems.Add();
  EXPECT_TRUE(A->SizeKnown);
  EXPECT_TRUE(A->ModifiedKnown);
  EXPECT_EQ(A->ItemType, ditFile);
  // A file name wholly in capitals gets a local name in lower case, so README.TXT gives
  // readme.txt; the mixed ReadMe.txt keeps its spelling.
  A->SetFileName("README.TXT");
  EXPECT_EQ(A->LocalName(), "readme.txt");
  A->SetFileName("ReadMe.txt");
  EXPECT_EQ(A->LocalName(), "ReadMe.txt");
  // A local name set by hand is kept: the later SetFileName changes FileName and leaves x.bin
  // alone. A derived local name follows the file name instead.
  A->SetLocalName("x.bin");
  A->SetFileName("other");
  EXPECT_EQ(A->LocalName(), "x.bin");
  EXPECT_EQ(A->FileName(), "other");

  // A server's name never leaves the program's folder.
  const struct {
    // Slash, backslash and NUL become underscores in the local name, and a name that is empty, "."
    // or ".." becomes a single underscore. The NUL case passes its length of 3, because a plain
    // literal would end at the NUL and test just "a".
    std::string Name, Local;
  } LCases[] = {{"../../x", ".._.._x"}, {"a/b", "a_b"}, {".", "_"}, {"..", "_"}, {"", "_"},
                {std::string("a\0b", 3), "a_b"}, {"a\\b", "a_b"}};
  for (const auto& C : LCases) {
    TZnFTPListItem* L = LItems.Add();
    L->SetFileName(C.Name);
    // The server's spelling has to survive unchanged here; the replacement applies to the local
    // name alone.
    EXPECT_EQ(L->FileName(), C.Name);
    EXPECT_EQ(L->LocalName(), C.Local) << C.Name;
    L->SetFileName("next.txt");  // the safe form was not the program's choice
    EXPECT_EQ(L->LocalName(), "next.txt") << C.Name;
  }

  TZnFTPListItem* B = LItems.Add();
  A->Data = "line";
  A->Size = 42;
  // False differs from the true that a new item starts with, so the check on B below can tell
  // whether Assign carries the flag over.
  A->SizeKnown = false;
  B->Assign(A);
  EXPECT_EQ(B->Data, "line");
  EXPECT_EQ(B->Size, 42);
  EXPECT_TRUE(B->SizeKnown);  // not copied
  EXPECT_EQ(B->FileName(), "other");
  // Assign copies contents and not membership: B stays the last item of its own list.
  EXPECT_EQ(LItems.IndexOf(B), LItems.Count() - 1);

  // A changed directory name empties the list, so the item pointers taken above are not used past
  // this line. The comparison ignores case, which is why /PUB keeps the item added in between.
  LItems.SetDirectoryName("/pub");
  EXPECT_EQ(LItems.Count(), 0);
  LItems.Add();
  LItems.SetDirectoryName("/PUB");  // the same name
  EXPECT_EQ(LItems.Count(), 1);
}

TEST(ZnFTPListTest, AttributeWords) {
  TZnDOSAttributes A;
  // A false result does not mean that nothing happened: X is refused, yet the R before it has been
  // applied, as the next check shows.
  EXPECT_FALSE(A.AddAttribute("RX"));
  EXPECT_TRUE(A.Read_Only());
  EXPECT_TRUE(A.AddAttribute("ash-d"));
  // R is still set from the first call, and "ash-d" added to it in lower case with a dash that is
  // accepted. The letters have fixed places with blanks between them, and the D does not show in
  // this text.
  EXPECT_EQ(A.AsString(), "A  SHR");
  // W stands for writable: it clears the read-only attribute instead of setting one of its own.
  EXPECT_TRUE(A.AddAttribute("W"));
  EXPECT_FALSE(A.Read_Only());
  TZnWin32ea W;
  W.SetFileAttributes(0x4000 | 0x20 | 0x1);
  // The three bits set above come out as R, A and E in fixed columns. Unset ones leave blanks,
  // trailing ones included, so the comparison covers the full width.
  EXPECT_EQ(W.AsString(), "R  A E       ");
  TZnDOSAttributes C;
  C.Assign(&W);
  EXPECT_EQ(C.FileAttributes(), W.FileAttributes());
  // IsValidAttr judges the word as a whole: one unknown letter or an empty word makes it invalid.
  EXPECT_TRUE(FTPListParserOf<TZnFTPLPBaseDOS>().IsValidAttr("RA"));
  EXPECT_FALSE(FTPListParserOf<TZnFTPLPBaseDOS>().IsValidAttr("RX"));
  EXPECT_FALSE(FTPListParserOf<TZnFTPLPBaseDOS>().IsValidAttr(""));
  TZnFTPListItems LItems;
  // A minimal item starts with SizeKnown false, unlike the plain item in the first test, so a size
  // is not taken as given before a parser sets it.
  EXPECT_FALSE((new TZnMinimalFTPListItem(&LItems))->SizeKnown);
  EXPECT_NE(dynamic_cast<TZnOwnerFTPListItem*>(FTPListParserOf<TZnFTPLineOwnedList>().MakeNewItem(LItems)), nullptr);
}

TEST(ZnFTPListTest, MachineListFacts) {
  TZnFTPListItems LDir;
  // A line holds its facts, a blank, then the name. The first line has no closing semicolon and no
  // type, size or time, so its known flags for size and time must come back false.
  const ListOf LListing({"win32.ea=0x21 a.txt", "type=file;sizd=4096; b.txt", "type=dir; c",
                                       "type=file;size=10;modify=20060102030405;UNIX.mode=0755;unique=u1; d",
                                       "type=file;perm=rw;Size=7; e/../f"});
  ASSERT_TRUE(ParseListing(LListing, LDir, "MLST"));
  ASSERT_EQ(LDir.Count(), 5);
  auto* A = dynamic_cast<TZnMLSTFTPListItem*>(LDir[0]);
  ASSERT_NE(A, nullptr);
  EXPECT_TRUE(A->AttributesKnown);
  EXPECT_TRUE(A->Attributes().Read_Only());
  EXPECT_TRUE(A->Attributes().Archive());
  EXPECT_FALSE(A->SizeKnown);
  EXPECT_FALSE(A->ModifiedKnown);
  // The static casts from here on rest on the dynamic_cast of item 0, as one parser made the whole
  // list.
  auto* B = static_cast<TZnMLSTFTPListItem*>(LDir[1]);
  EXPECT_TRUE(B->SizeKnown);
  // The sizd fact fills Size just as size does.
  EXPECT_EQ(B->Size, 4096);
  // Fact names are looked up without regard to case; the line itself says "type".
  EXPECT_EQ(B->GetFact("TYPE"), "file");
  EXPECT_EQ(LDir[2]->ItemType, ditDirectory);
  auto* D = static_cast<TZnMLSTFTPListItem*>(LDir[3]);
  // The first character comes from the item type and the rest from the octal digits: 7 gives rwx
  // and 5 gives r-x, so 0755 on a file reads -rwxr-xr-x.
  EXPECT_EQ(D->PermissionText, "-rwxr-xr-x");
  EXPECT_EQ(D->UniqueID, "u1");
  EXPECT_TRUE(D->ModifiedKnown);
  // The stamp 20060102030405 is year, month, day, hour, minute and second run together, taken as
  // GMT.
  EXPECT_EQ(D->ModifiedDateGMT, EncodeDate(2006, 1, 2) + EncodeTime(3, 4, 5, 0));
  auto* E = static_cast<TZnMLSTFTPListItem*>(LDir[4]);
  EXPECT_EQ(E->PermFact, "rw");
  EXPECT_EQ(E->Size, 7);
  EXPECT_EQ(E->FileName(), "e/../f");
  EXPECT_EQ(E->LocalName(), "e_.._f");
}

// MLSD as proftpd and pure-ftpd write it: the directory itself and its parent are left out,
// symbolic links come back as links, with their target when given.
TEST(ZnFTPListTest, MachineListOfAServerDirectory) {
  TZnFTPListItems LDir;
  const ListOf LListing({
      "modify=20261227175301;perm=flcdmpe;type=cdir;unique=803U2;UNIX.group=1000;UNIX.mode=0755; .",
      "modify=20261201100000;perm=flcdmpe;type=pdir;unique=803U1;UNIX.group=1000;UNIX.mode=0755; ..",
      "type=Cdir;sizd=4096;modify=20261227175301; /home/u",
      "modify=20261227175301;perm=adfr;size=5;type=file;unique=803U3;UNIX.mode=0644; a.txt",
      "modify=20261227175301;perm=flcdmpe;type=dir;unique=803U4;UNIX.mode=0755; sub",
      "modify=20261227175301;size=5;type=OS.unix=slink:a.txt;UNIX.mode=0777; link",
      "type=OS.unix=symlink;size=9;modify=20261227175301; other",
  });
  ASSERT_TRUE(ParseListing(LListing, LDir, "MLST"));
  // Seven lines leave four items. The cdir and pdir lines go by their type and not by their name,
  // as the third line shows: it is named /home/u and spells its type Cdir.
  ASSERT_EQ(LDir.Count(), 4);
  EXPECT_EQ(LDir[0]->FileName(), "a.txt");
  EXPECT_EQ(LDir[0]->ItemType, ditFile);
  EXPECT_EQ(LDir[1]->FileName(), "sub");
  EXPECT_EQ(LDir[1]->ItemType, ditDirectory);
  auto* LLink = static_cast<TZnMLSTFTPListItem*>(LDir[2]);
  EXPECT_EQ(LLink->FileName(), "link");
  EXPECT_EQ(LLink->ItemType, ditSymbolicLink);
  // The target is the text after the colon of "OS.unix=slink:a.txt". The symlink form of the last
  // line has no colon, so it is still a link but its target stays empty.
  EXPECT_EQ(LLink->LinkTarget, "a.txt");
  EXPECT_EQ(LLink->PermissionText, "lrwxrwxrwx");
  auto* LOther = static_cast<TZnMLSTFTPListItem*>(LDir[3]);
  EXPECT_EQ(LOther->ItemType, ditSymbolicLink);
  EXPECT_EQ(LOther->LinkTarget, "");
}

TEST(ZnFTPListTest, Detection) {
  const ListOf LOdd({"no known format here"});
  TZnFTPListItems LDir;
  // The format and the class below start with values that are not empty, so the checks can see
  // that a failed detection resets both.
  std::string LFormat = "x";
  const TZnFTPListBase* LClass = &FTPListParserOf<TZnFTPLPNList>();
  EXPECT_EQ(CheckListing(LOdd, "", true), "");
  EXPECT_FALSE(CheckListParse(LOdd, LDir, LFormat, "", true));
  EXPECT_FALSE(CheckListParseCapa(LOdd, LDir, LFormat, LClass, "", true));
  EXPECT_EQ(LClass, nullptr);
  EXPECT_EQ(LFormat, "");
  EXPECT_EQ(LDir.Count(), 0);
  // ParseListing returns true for an unknown format name as well and adds nothing, so its result
  // alone does not tell that a parser was found.
  EXPECT_TRUE(ParseListing(LOdd, LDir, "NOSUCH"));
  EXPECT_EQ(LDir.Count(), 0);

  // Without details every listing is a name list.
  const ListOf LNames({"a.txt", "", "B.TXT"});
  EXPECT_TRUE(CheckListParse(LNames, LDir, LFormat, "", false));
  EXPECT_EQ(LFormat, "NLIST");
  // Three lines give two items because the empty one is skipped, which makes B.TXT item 1.
  ASSERT_EQ(LDir.Count(), 2);
  EXPECT_EQ(LDir[1]->LocalName(), "b.txt");
  EXPECT_TRUE(CheckListParseCapa(LNames, LDir, LFormat, LClass, "", false));
  // The addresses can be compared because FTPListParserOf hands out the same instance for a type
  // at every call.
  EXPECT_EQ(LClass, &FTPListParserOf<TZnFTPLPNList>());

  TStringList LIdents;
  EnumFTPListParsers(LIdents);
  // These two formats are reached through the details flag or by name, so they must not appear
  // among the enumerated parsers.
  for (int I = 0; I < LIdents.Count(); ++I) {
    EXPECT_NE(LIdents[I], "NLIST");
    EXPECT_NE(LIdents[I], "MLST");
  }
}

// A header format: a title and a ruler, then entries, then a footer.
class TTitledList : public TZnFTPListBaseHeader {
public:
  std::string GetIdent() const override { return "Titled"; }
  // (Not "Name Size": member listings of partitioned data sets have that title.)
  bool IsHeader(const std::string& ALine) const override { return ALine == "Entry Bytes"; }
  // Searching backwards from position 0 can match at the start of the line alone, so this is a
  // test for a prefix.
  bool IsFooter(const std::string& ALine) const override { return ALine.rfind("Total", 0) == 0; }
  bool ParseLine(TZnFTPListItem* AItem, const std::string&) const override {
    // This relies on Data holding the raw line before ParseLine is called. The name ends at the
    // first blank, "a 1" giving "a"; without a blank the whole line is the name.
    AItem->SetFileName(AItem->Data.substr(0, AItem->Data.find(' ')));
    return true;
  }
};

TEST(ZnFTPListTest, HeaderFormatsAndRegistration) {
  const TTitledList& LParser = FTPListParserOf<TTitledList>();
  // The blank lines and the ruler must be passed over and "Total 2" taken as the footer; any of
  // them treated as an entry would push the count above 2.
  const ListOf LListing({"", "Entry Bytes", "----- -----", "a 1", "  ", "b 2", "Total 2"});
  TZnFTPListItems LDir;
  std::string LFormat;
  // Obtaining the parser does not register it, so detection still fails here.
  EXPECT_FALSE(CheckListParse(LListing, LDir, LFormat, "", true));
  RegisterFTPListParser(&LParser);
  EXPECT_TRUE(CheckListParse(LListing, LDir, LFormat, "", true));
  EXPECT_EQ(LFormat, "Titled");
  ASSERT_EQ(LDir.Count(), 2);
  EXPECT_EQ(LDir[0]->FileName(), "a");
  EXPECT_EQ(LDir[1]->FileName(), "b");
  TStringList LIdents;
  EnumFTPListParsers(LIdents);
  // A newly registered parser goes to the end of the list.
  EXPECT_EQ(LIdents.IndexOf("Titled"), LIdents.Count() - 1);
  // The registry is shared by the whole process, so the parser is taken out again to leave other
  // tests the formats they expect.
  UnregisterFTPListParser(&LParser);
  EXPECT_EQ(CheckListing(LListing, "", true), "");
  TStringList LEmpty;
  EXPECT_TRUE(LParser.ParseListing(LEmpty, LDir));
}

TEST(ZnFTPListTest, DetectionWhileAParserComesAndGoes) {
  const TTitledList& LParser = FTPListParserOf<TTitledList>();
  const ListOf LListing({"Entry Bytes", "a 1"});
  std::atomic<bool> LStop{false};
  // The threads share these counters, the constant listing and the registry. The items and the
  // format name are made anew in each round, so detection itself is what runs concurrently.
  std::atomic<int> LFound{0}, LRounds{0};
  std::vector<std::thread> LThreads;
  for (int T = 0; T < 8; ++T) {
    LThreads.emplace_back([&] {
      while (!LStop) {
        TZnFTPListItems LDir;
        std::string LFormat;
        // A failed detection is no error here, since the parser may be out of the registry at that
        // moment.
        if (CheckListParse(LListing, LDir, LFormat, "", true)) {
          if (LFormat == "Titled" && LDir.Count() == 1) ++LFound;
        }
        ++LRounds;
      }
    });
  }
  for (int I = 0; I < 2000; ++I) {
    RegisterFTPListParser(&LParser);
    UnregisterFTPListParser(&LParser);
  }
  // With the parser left in, the threads can still find it even if none did during the 2000 quick
  // rounds, so the wait below does not hang on timing.
  RegisterFTPListParser(&LParser);
  ZnTest::WaitUntil([&] { return LFound > 0 && LRounds > 100; }, 10000);
  LStop = true;
  // The threads use this function's locals by reference and must be joined before it returns, so
  // no ASSERT that could leave early stands between their start and this line.
  for (std::thread& T : LThreads) T.join();
  UnregisterFTPListParser(&LParser);
  EXPECT_GT(LFound.load(), 0);
}

}  // namespace
}  // namespace Zarn
