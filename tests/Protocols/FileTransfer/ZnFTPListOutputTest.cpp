// The FTP server's listing writer: single lines of each format, the tree, the styles and
// sort orders of the switches, recursion, and our output read back by our own parsers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseBase.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListTypes.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

using namespace Zarn;

namespace {

TDateTime At(uint16_t Y, uint16_t M, uint16_t D, uint16_t H = 0, uint16_t N = 0, uint16_t S = 0) {
  return EncodeDate(Y, M, D) + EncodeTime(H, N, S, 0);
}

std::vector<std::string> LinesOf(const TStrings& AList) {
  std::vector<std::string> R;
  for (int I = 0; I < AList.Count(); ++I) R.push_back(AList[I]);
  return R;
}

using TLines = std::vector<std::string>;

// Every test runs in UTC with "now" pinned at 2027-02-01 12:00, so that the six-month
// window and the zone are fixed; the zone and the clock hook are restored afterwards.
class ZnFTPListOutputTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* LOld = std::getenv("TZ");
    FHadTZ = LOld != nullptr;
    if (FHadTZ) FOldTZ = LOld;
    UseZone("UTC0");
    FSavedNow = GFTPNow;
    GFTPNow = [] { return EncodeDate(2027, 2, 1) + 0.5; };
  }
  void TearDown() override {
    GFTPNow = FSavedNow;
    if (FHadTZ)
      setenv("TZ", FOldTZ.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* AZone) {
    setenv("TZ", AZone, 1);
    tzset();
  }

  TZnFTPListOutputItem* Add(const std::string& AName, TZnDirItemType AType = ditFile, int64_t ASize = 0,
                            TDateTime ADate = 0) {
    TZnFTPListOutputItem* I = FOut.Add();
    I->SetFileName(AName);
    I->ItemType = AType;
    I->Size = ASize;
    I->ModifiedDate = ADate;
    return I;
  }
  TLines List(const std::string& ASwitches, bool ADetails = true) {
    FOut.SetSwitches(ASwitches);
    TStringList L;
    if (ADetails)
      FOut.LISTOutputDir(&L);
    else
      FOut.NLISTOutputDir(&L);
    return LinesOf(L);
  }

  TZnFTPListOutput FOut;

private:
  bool FHadTZ = false;
  std::string FOldTZ;
  TZnFTPNowFunc FSavedNow = nullptr;
};

TEST_F(ZnFTPListOutputTest, UnixLongLines) {
  // The documented example: default owner, group and permissions, a recent date.
  TZnFTPListOutputItem* A = Add("sub/a.txt", ditFile, 1234, At(2027, 1, 5, 13, 45));
  EXPECT_EQ(FOut.UnixItem(A), "-rw-rw-r--   1 root     root         1234 Jan 05 13:45 a.txt");

  struct TCase {
    const char* Switches;
    TZnDirItemType Type;
    TDateTime Date;
    const char* Expected;
  };
  const TCase LCases[] = {
      {"l", ditDirectory, At(2027, 1, 5, 13, 45), "drw-rw-r--   1 root     root          512 Jan 05 13:45 a.txt"},
      {"lg", ditFile, At(2027, 1, 5, 13, 45), "-rw-rw-r--   1 root         1234 Jan 05 13:45 a.txt"},
      {"lo", ditFile, At(2027, 1, 5, 13, 45), "-rw-rw-r--   1 root         1234 Jan 05 13:45 a.txt"},
      {"lgo", ditFile, At(2027, 1, 5, 13, 45), "-rw-rw-r--   1     1234 Jan 05 13:45 a.txt"},
      {"lT", ditFile, At(2027, 1, 5, 13, 45, 7), "-rw-rw-r--   1 root     root         1234 Jan 05 13:45:07 2027 a.txt"},
      // Older than six months: the year in place of the time.
      {"l", ditFile, At(2026, 6, 30, 13, 45), "-rw-rw-r--   1 root     root         1234 Jun 30  2026 a.txt"},
      {"lQ", ditSymbolicLink, At(2027, 1, 5), "lrwxrwxr-x   1 root     root         1234 Jan 05 00:00 \"a.txt\" -> \"t\""},
      {"lF", ditSymbolicLinkDir, At(2027, 1, 5), "lrwxrwxr-x   1 root     root         1234 Jan 05 00:00 a.txt -> t/"},
      {"lp", ditDirectory, At(2027, 1, 5), "drw-rw-r--   1 root     root          512 Jan 05 00:00 a.txt/"},
      {"lis", ditFile, At(2027, 1, 5), "      4242    7 -rw-rw-r--   1 root     root         1234 Jan 05 00:00 a.txt"},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Switches);
    A->ItemType = C.Type;
    A->Size = 1234;
    A->ModifiedDate = C.Date;
    A->LinkTarget = "t";
    A->InodeNumber = -4242;
    A->NumberOfBlocks = 7;
    FOut.SetSwitches(C.Switches);
    EXPECT_EQ(FOut.UnixItem(A), C.Expected);
  }
  // A directory's size is 512 afterwards.
  A->ItemType = ditDirectory;
  A->Size = 99;
  FOut.SetSwitches("");
  FOut.UnixItem(A);
  EXPECT_EQ(A->Size, 512);

  // Owner, group, triplets, links; "F" marks an executable file; an inode is cut to 10.
  A->ItemType = ditFile;
  A->FileOwner = "alice";
  A->FileGroup = "staff";
  A->OwnerPermissions = "rwx";
  A->GroupPermissions = "r-x";
  A->OtherPermissions = "---";
  A->NumberOfLinks = 3;
  A->InodeNumber = 12345678901234;
  A->Size = 1234;
  FOut.SetSwitches("liF");
  EXPECT_EQ(FOut.UnixItem(A), "1234567890 -rwxr-x---   3 alice    staff        1234 Jan 05 00:00 a.txt*");
  EXPECT_EQ(FOut.UnixGetOutputGroup(A), "staff");
  A->FileGroup.clear();
  EXPECT_EQ(FOut.UnixGetOutputGroup(A), "alice");

  // Setting an item copies every field of the writer's own.
  TZnFTPListOutputItem* B = Add("other");
  FOut.SetItems(1, A);
  EXPECT_EQ(FOut.UnixItem(B), FOut.UnixItem(A));
  EXPECT_EQ(FOut.IndexOf(B), 1);
  TZnFTPListOutput LOther;
  EXPECT_EQ(FOut.IndexOf(LOther.Add()), -1);
}

TEST_F(ZnFTPListOutputTest, DosEplfAndNameLines) {
  TZnFTPListOutputItem* F = Add("d/x.bin", ditFile, 3, At(2027, 1, 5, 13, 45));
  EXPECT_EQ(FOut.Win32Item(F), "01-05-27  01:45PM " + std::string(19, ' ') + "3 x.bin");
  F->ItemType = ditDirectory;
  EXPECT_EQ(FOut.Win32Item(F), "01-05-27  01:45PM       <DIR>          x.bin");

  // EPLF: no date gives no m fact; UTC wins over local; "/" for anything but a file.
  TZnFTPListOutputItem* E = Add("e.txt", ditFile, 3);
  EXPECT_EQ(FOut.EPLFItem(E), "+r,s3,\te.txt");
  E->ModifiedDate = At(2001, 9, 9, 1, 46, 40);
  EXPECT_EQ(FOut.EPLFItem(E), "+m1000000000,r,s3,\te.txt");
  E->ModifiedDateGMT = At(2001, 9, 9, 1, 46, 41);
  E->ItemType = ditSymbolicLink;
  EXPECT_EQ(FOut.EPLFItem(E), "+m1000000001,/,s3,\te.txt");

  // Name lines: switches only under doUnix.
  struct TCase {
    const char* Switches;
    TZnDirItemType Type;
    const char* Expected;
  };
  const TCase LCases[] = {
      {"", ditFile, "n"},          {"Q", ditFile, "\"n\""},           {"F", ditDirectory, "n/"},
      {"p", ditSymbolicLink, "n@"}, {"F", ditSymbolicLinkDir, "n@"}, {"is", ditFile, "        12    2 n"},
  };
  TZnFTPListOutputItem* N = Add("a/b/n", ditFile);
  N->InodeNumber = 12;
  N->NumberOfBlocks = 2;
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Switches);
    N->ItemType = C.Type;
    FOut.SetSwitches(C.Switches);
    EXPECT_EQ(FOut.NListItem(N), C.Expected);
  }
  N->ItemType = ditFile;
  N->OwnerPermissions = "rwx";
  FOut.SetSwitches("F");
  EXPECT_EQ(FOut.NListItem(N), "n*");
  FOut.SetDirFormat(doWin32);
  FOut.SetSwitches("QFis");
  EXPECT_EQ(FOut.NListItem(N), "n");
}

TEST_F(ZnFTPListOutputTest, FactLines) {
  TZnFTPListOutputItem* A = Add("dir/a.txt", ditFile, 1234);
  A->ModifiedDateGMT = At(2007, 1, 5, 13, 45);
  EXPECT_EQ(FOut.MListItem(A, {Size, ItemType, Modify}), "type=file;size=1234;modify=20070105134500; dir/a.txt");
  EXPECT_EQ(FOut.MListItem(A, {}), "dir/a.txt");

  // Every type gets a value; a link's fact names its target, not itself.
  struct TCase {
    const char* Name;
    TZnDirItemType Type;
    const char* Fact;
  };
  const TCase LTypes[] = {
      {"x/..", ditDirectory, "type=pdir; x/.."},
      {".", ditDirectory, "type=cdir; ."},
      {"d", ditDirectory, "type=dir; d"},
      {"l", ditSymbolicLink, "type=OS.unix=slink:/etc/target; l"},
      {"ld", ditSymbolicLinkDir, "type=OS.unix=slink:/etc/target; ld"},
      {"b", ditBlockDev, "type=OS.unix=blkdev; b"},
      {"c", ditCharDev, "type=OS.unix=chrdev; c"},
      {"f", ditFIFO, "type=OS.unix=fifo; f"},
      {"s", ditSocket, "type=OS.unix=socket; s"},
  };
  for (const TCase& C : LTypes) {
    TZnFTPListOutputItem* I = Add(C.Name, C.Type);
    I->LinkTarget = "/etc/target";
    EXPECT_EQ(FOut.MListItem(I, {ItemType}), C.Fact);
  }

  // The other facts, in their order; local dates turned into UTC; milliseconds kept.
  TZnFTPListOutputItem* B = Add("b");
  B->PermFact = "adfrw";
  B->CreationDate = At(2020, 3, 4, 5, 6, 7) + 0.25 / 86400;
  B->ModifiedDate = At(2021, 1, 2, 3, 4, 5);
  B->OwnerPermissions = "rwx";
  B->GroupPermissions = "r-x";
  B->OtherPermissions = "r-x";
  B->FileOwner = "ann";
  B->UniqueID = "801U2";
  B->WinAttribs = 0x20;
  const TZnFTPFactOutputs LAll{ItemType, Modify, Size, Perm, CreateTime, UnixMODE, UnixOwner,
                               UnixGroup, Unique, LastAccessTime, WinAttribs};
  EXPECT_EQ(FOut.MListItem(B, LAll),
            "type=file;size=0;perm=adfrw;create=20200304050607.250;modify=20210102030405;UNIX.mode=0755;"
            "UNIX.owner=ann;UNIX.group=ann;unique=801U2;windows.lastaccesstime=20210102030405;"
            "win32.ea=0x00000020; b");
  // Without dates and unique id those facts are left out rather than left empty.
  B->CreationDate = B->ModifiedDate = 0;
  B->UniqueID.clear();
  EXPECT_EQ(FOut.MListItem(B, {CreateTime, Modify, Unique, LastAccessTime, Size}), "size=0; b");

  // MLISTOutputDir clears the output and keeps the collection's order, unsorted.
  TStringList L;
  L.Add("stale");
  FOut.MLISTOutputDir(&L, {});
  ASSERT_EQ(L.Count(), FOut.Count());
  EXPECT_EQ(L[0], "dir/a.txt");
  EXPECT_EQ(L[1], "x/..");
}

TEST_F(ZnFTPListOutputTest, LocalTimeUsesTheOffsetOfTheInstant) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  TZnFTPListOutputItem* I = Add("a");
  I->ModifiedDate = At(2000, 1, 1);
  EXPECT_DOUBLE_EQ(FOut.GetLocalModTime(I), At(2000, 1, 1));  // no UTC time: the local one
  // It is winter "now"; a summer instant is still two hours east, a winter one one hour.
  I->ModifiedDateGMT = At(2026, 7, 1, 12);
  EXPECT_NEAR(FOut.GetLocalModTime(I), At(2026, 7, 1, 14), 1e-9);
  I->ModifiedDateGMT = At(2026, 1, 15, 12);
  EXPECT_NEAR(FOut.GetLocalModTime(I), At(2026, 1, 15, 13), 1e-9);
}

TEST_F(ZnFTPListOutputTest, DatesOutsideTheCalendarCountAsUnset) {
  // A caller's or a file system's absurd time stamp must not stop the listing.
  for (TDateTime D : {1e300, -1e300, std::nan(""), HUGE_VAL, 3e6, -7e5}) {
    SCOPED_TRACE(D);
    FOut.Clear();
    TZnFTPListOutputItem* I = Add("x", ditFile, 1, D);
    I->ModifiedDateGMT = D;
    I->CreationDateUTC = D;
    EXPECT_EQ(FOut.GetLocalModTime(I), 0);
    EXPECT_EQ(FOut.UnixItem(I), "-rw-rw-r--   1 root     root            1 Dec 30  1899 x");
    EXPECT_EQ(FOut.EPLFItem(I), "+r,s1,\tx");
    EXPECT_EQ(FOut.MListItem(I, {Modify, CreateTime, LastAccessTime}), " x");
    Add("y", ditFile, 2, At(2027, 1, 1));
    EXPECT_EQ(List("1t"), (TLines{"y", "x"}));
  }
}

TEST_F(ZnFTPListOutputTest, EmptyCollectionAndDots) {
  for (const char* S : {"", "l", "1", "C", "x", "m", "f", "R", "lR"}) {
    SCOPED_TRACE(S);
    EXPECT_EQ(List(S), TLines{});
  }
  // Recursion heads even an empty listing, except the long style's top.
  EXPECT_EQ(List("1R"), TLines{".:"});
  FOut.SetExportTotalLine(true);
  EXPECT_EQ(List("l"), TLines{"total 0"});
  FOut.SetDirFormat(doWin32);
  EXPECT_EQ(List("l"), TLines{});
  FOut.SetDirFormat(doUnix);
  FOut.SetExportTotalLine(false);

  Add("zeta");
  Add("..", ditDirectory);
  Add(".profile");
  Add(".", ditDirectory);
  Add("Alpha");
  Add("beta", ditBlockDev);  // never listed
  Add("missing/child");      // its directory is not in the listing
  EXPECT_EQ(List("1"), (TLines{".profile", "Alpha", "zeta"}));
  EXPECT_EQ(List("1a"), (TLines{".", "..", ".profile", "Alpha", "zeta"}));
  EXPECT_EQ(List("1aA"), (TLines{".profile", "Alpha", "zeta"}));
  EXPECT_EQ(List("1ar"), (TLines{"zeta", "Alpha", ".profile", "..", "."}));
  // Dots need doUnix.
  FOut.SetDirFormat(doEPLF);
  EXPECT_EQ(List("a", false), (TLines{".profile", "Alpha", "zeta"}));
}

TEST_F(ZnFTPListOutputTest, StylesAndTheThirteenNameLayout) {
  for (int I = 1; I <= 12; ++I) Add(Format("f%.2d", I));
  Add("f13-longest");
  const TLines LDown{"f01          f04          f07          f10          f13-longest",
                     "f02          f05          f08          f11", "f03          f06          f09          f12"};
  const TLines LAcross{"f01          f02          f03          f04          f05          f06",
                       "f07          f08          f09          f10          f11          f12", "f13-longest"};
  EXPECT_EQ(List("C"), LDown);
  EXPECT_EQ(List("x"), LAcross);
  // The last style letter wins: "lC" columns, "Cl" long.
  EXPECT_EQ(List("lC"), LDown);
  EXPECT_EQ(List("Cl").size(), 13u);
  EXPECT_EQ(List("Cl")[0].substr(0, 10), "-rw-rw-r--");
  EXPECT_EQ(List("C1", true).size(), 13u);
  // NLST defaults to names, LIST to long lines.
  EXPECT_EQ(List("", false)[12], "f13-longest");
  EXPECT_EQ(List("", true)[12].substr(0, 1), "-");
  // A list of names folded at 79 columns, continuation lines starting with a blank.
  const TLines LComma = List("m");
  ASSERT_EQ(LComma.size(), 1u);
  EXPECT_EQ(LComma[0], "f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13-longest");
  for (int I = 0; I < 10; ++I) Add(Format("extra-name-%.2d", I));
  const TLines LComma2 = List("m");
  ASSERT_GE(LComma2.size(), 2u);
  for (const std::string& S : LComma2) EXPECT_LE(S.size(), 80u) << S;
  EXPECT_EQ(LComma2[1][0], ' ');

  // A name of 40 characters or more: one per line even with C or x.
  Add(std::string(40, 'w'));
  EXPECT_EQ(List("C").size(), static_cast<size_t>(FOut.Count()));
  EXPECT_EQ(List("x").size(), static_cast<size_t>(FOut.Count()));
  // Only directories for "f".
  Add("dir2", ditDirectory);
  Add("dir1", ditDirectory);
  Add("ldir", ditSymbolicLinkDir);
  EXPECT_EQ(List("f"), (TLines{"dir1", "dir2"}));
}

TEST_F(ZnFTPListOutputTest, SortOrdersAreStable) {
  // Names that sort equal by the key keep the order they were added in.
  Add("b.txt", ditFile, 10, At(2027, 1, 3));
  Add("a.c", ditFile, 30, At(2027, 1, 1));
  Add("c.txt", ditFile, 10, At(2027, 1, 3));
  Add("d", ditDirectory, 5, At(2027, 1, 2));
  Add("e.a", ditFile, 600, At(2027, 1, 1));
  struct TCase {
    const char* Switches;
    TLines Expected;
  };
  const TCase LCases[] = {
      {"1", {"a.c", "b.txt", "c.txt", "d", "e.a"}},
      {"1r", {"e.a", "d", "c.txt", "b.txt", "a.c"}},
      {"1t", {"b.txt", "c.txt", "d", "a.c", "e.a"}},
      {"1u", {"b.txt", "c.txt", "d", "a.c", "e.a"}},
      {"1tr", {"e.a", "a.c", "d", "c.txt", "b.txt"}},
      {"1S", {"e.a", "d", "a.c", "b.txt", "c.txt"}},  // a directory counts as 512
      {"1Sr", {"c.txt", "b.txt", "a.c", "d", "e.a"}},
      {"1X", {"d", "e.a", "a.c", "b.txt", "c.txt"}},
      {"1Xr", {"c.txt", "b.txt", "a.c", "e.a", "d"}},
      {"1tS", {"b.txt", "c.txt", "d", "a.c", "e.a"}},  // time before size
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Switches);
    EXPECT_EQ(List(C.Switches), C.Expected);
  }
  // Outside doUnix a directory sorts by its own size.
  FOut.SetDirFormat(doEPLF);
  EXPECT_EQ(List("S", false), (TLines{"e.a", "a.c", "b.txt", "c.txt", "d"}));
}

TEST_F(ZnFTPListOutputTest, RepeatedPathsAndUnsafeNames) {
  // Names differing only in case are two files on Linux; under DOS paths they are one.
  Add("README");
  Add("readme");
  Add("README");
  EXPECT_EQ(List("1"), (TLines{"README", "readme"}));
  FOut.SetPathProcessing(ftppDOS);
  EXPECT_EQ(List("1"), (TLines{"README"}));
  FOut.SetPathProcessing(ftppUnix);

  // CR and LF never start a new line, in any format.
  TZnFTPListOutputItem* I = Add("evil\r\n226 done", ditSymbolicLink);
  I->LinkTarget = "t\n";
  I->FileOwner = "o\r";
  for (TZnDirOutputFormat F : {doUnix, doWin32, doEPLF}) {
    FOut.SetDirFormat(F);
    for (const char* S : {"l", "1", "C", "m"})
      for (const std::string& L : List(S)) EXPECT_EQ(L.find_first_of("\r\n"), std::string::npos) << L;
  }
  FOut.SetDirFormat(doUnix);
  EXPECT_EQ(FOut.NListItem(I), "evil??226 done");
  EXPECT_EQ(FOut.MListItem(I, {ItemType}), "type=OS.unix=slink:t?; evil??226 done");
}

TEST_F(ZnFTPListOutputTest, RecursiveListings) {
  // Added deepest first: a subdirectory met before its parent is still placed.
  Add("sub/deep", ditDirectory);
  Add("sub/deep/x");
  Add("sub", ditDirectory);
  Add("top.txt");
  Add("sub/y");
  Add("locked", ditDirectory)->DirError = true;
  Add("locked/hidden");
  EXPECT_EQ(List("1R"), (TLines{".:", "locked", "sub", "top.txt", "", "/bin/ls: locked: Permission denied", "",
                                "./sub:", "deep", "y", "", "./sub/deep:", "x"}));
  FOut.SetExportTotalLine(true);
  TLines L = List("lR");
  ASSERT_EQ(L.size(), 15u);
  EXPECT_EQ(L[0], "total 0");
  EXPECT_EQ(L[4], "");
  EXPECT_EQ(L[5], "/bin/ls: locked: Permission denied");
  EXPECT_EQ(L[7], "sub:");
  EXPECT_EQ(L[12], "sub/deep:");
  // With r or t the long style gets "./" headers, the top one too.
  L = List("lRt");
  EXPECT_EQ(L[0], ".:");
  // DOS layout: backslash headers, and no denied line in the long style.
  FOut.SetDirFormat(doWin32);
  L = List("lRr");
  EXPECT_EQ(L[0], ".\\:");
  EXPECT_EQ(L[5], ".\\sub:");
  EXPECT_EQ(L[9], ".\\sub\\deep:");
  EXPECT_EQ(std::count(L.begin(), L.end(), std::string("/bin/ls: locked: Permission denied")), 0);
  // Without R the subtree stays out.
  FOut.SetDirFormat(doUnix);
  EXPECT_EQ(List("1"), (TLines{"locked", "sub", "top.txt"}));
  // Column widths of a recursive listing come from the whole subtree.
  Add("sub/deep/" + std::string(45, 'n'));
  EXPECT_EQ(List("CR")[1], "locked");
}

TEST_F(ZnFTPListOutputTest, ChildDirectoriesSortByTheirOwnKeys) {
  Add("b", ditDirectory, 0, At(2027, 1, 1));
  Add("a", ditDirectory, 0, At(2027, 1, 3));
  Add("c", ditDirectory, 0, At(2027, 1, 2));
  auto Headers = [&](const std::string& S) {
    TLines R;
    for (const std::string& L : List(S))
      if (L.size() > 1 && L.back() == ':') R.push_back(L);
    return R;
  };
  EXPECT_EQ(Headers("1R"), (TLines{".:", "./a:", "./b:", "./c:"}));
  EXPECT_EQ(Headers("1Rr"), (TLines{".:", "./c:", "./b:", "./a:"}));
  EXPECT_EQ(Headers("1Rt"), (TLines{".:", "./b:", "./c:", "./a:"}));   // oldest first
  EXPECT_EQ(Headers("1Rtr"), (TLines{".:", "./a:", "./c:", "./b:"}));  // newest first
  EXPECT_EQ(Headers("1RXr"), (TLines{".:", "./a:", "./b:", "./c:"}));
  EXPECT_EQ(Headers("1RS"), (TLines{".:", "./b:", "./c:", "./a:"}));
  EXPECT_EQ(Headers("1RSr"), (TLines{".:", "./c:", "./b:", "./a:"}));
}

// Our output read back by our own parsers gives the entries we wrote.
class ZnFTPListOutputRoundTrip : public ZnFTPListOutputTest {
protected:
  void SetUp() override {
    ZnFTPListOutputTest::SetUp();
    Add("notes.txt", ditFile, 1234, At(2027, 1, 5, 13, 45));
    Add("archive.tar.gz", ditFile, 5000000000, At(2025, 3, 9));
    Add("docs", ditDirectory, 0, At(2026, 12, 24, 8, 30));
    Add("with blank.txt", ditFile, 7, At(2027, 1, 31, 23, 59));
  }
  struct TEntry {
    std::string Name;
    TZnDirItemType Type;
    int64_t Size;
  };
  void Expect(const TZnFTPListItems& ADir, bool ASizes) {
    ASSERT_EQ(ADir.Count(), FOut.Count());
    for (int I = 0; I < ADir.Count(); ++I) {
      const TZnFTPListItem* P = ADir[I];
      const TZnFTPListOutputItem* W = nullptr;
      for (int J = 0; J < FOut.Count(); ++J)
        if (FOut[J]->FileName() == P->FileName()) W = FOut[J];
      ASSERT_NE(W, nullptr) << P->FileName();
      EXPECT_EQ(P->ItemType, W->ItemType) << P->FileName();
      if (ASizes && W->ItemType == ditFile) {
        EXPECT_EQ(P->Size, W->Size) << P->FileName();
      }
    }
  }
  TZnFTPListItem* Find(const TZnFTPListItems& ADir, const std::string& AName) {
    for (int I = 0; I < ADir.Count(); ++I)
      if (ADir[I]->FileName() == AName) return ADir[I];
    return nullptr;
  }
};

TEST_F(ZnFTPListOutputRoundTrip, UnixDosEplfMlsdAndNlst) {
  struct TCase {
    TZnDirOutputFormat Format;
    const char* Switches;
    const char* Ident;  // "" = detected
    bool Sizes;
  };
  const TCase LCases[] = {
      {doUnix, "l", "Unix", true}, {doWin32, "l", "Windows NT", true}, {doEPLF, "l", "EPLF", true}};
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Ident);
    FOut.SetDirFormat(C.Format);
    FOut.SetExportTotalLine(C.Format == doUnix);
    FOut.SetSwitches(C.Switches);
    TStringList L;
    FOut.LISTOutputDir(&L);
    TZnFTPListItems LDir;
    std::string LFormat;
    ASSERT_TRUE(CheckListParse(L, LDir, LFormat));
    EXPECT_EQ(LFormat, C.Ident);
    Expect(LDir, C.Sizes);
    // Times: the minute where the line shows one, the day for the older file.
    const TZnFTPListItem* N = Find(LDir, "notes.txt");
    ASSERT_NE(N, nullptr);
    EXPECT_NEAR(N->ModifiedDate, At(2027, 1, 5, 13, 45), 1.0 / 86400);
    const TZnFTPListItem* A = Find(LDir, "archive.tar.gz");
    ASSERT_NE(A, nullptr);
    EXPECT_NEAR(A->ModifiedDate, At(2025, 3, 9), 1.0 / 86400);
    const TZnFTPListItem* W = Find(LDir, "with blank.txt");
    ASSERT_NE(W, nullptr);
    EXPECT_NEAR(W->ModifiedDate, At(2027, 1, 31, 23, 59), 1.0 / 86400);
  }

  // MLSD, with UTC times to the second.
  for (int I = 0; I < FOut.Count(); ++I) FOut[I]->ModifiedDateGMT = FOut[I]->ModifiedDate + 7.0 / 86400;
  TStringList L;
  FOut.MLISTOutputDir(&L, {ItemType, Size, Modify});
  TZnFTPListItems LDir;
  ASSERT_TRUE(ParseListing(L, LDir, "MLST"));
  Expect(LDir, true);
  for (int I = 0; I < LDir.Count(); ++I) {
    const TZnFTPListItem* P = LDir[I];
    bool LFound = false;
    for (int J = 0; J < FOut.Count(); ++J) {
      if (FOut[J]->FileName() != P->FileName()) continue;
      EXPECT_NEAR(P->ModifiedDateGMT, FOut[J]->ModifiedDateGMT, 0.5 / 86400) << P->FileName();
      LFound = true;
    }
    EXPECT_TRUE(LFound);
  }

  // NLST: the names.
  FOut.SetDirFormat(doUnix);
  FOut.SetSwitches("");
  TStringList LNames;
  FOut.NLISTOutputDir(&LNames);
  TZnFTPListItems LNDir;
  ASSERT_TRUE(ParseListing(LNames, LNDir, "NLIST"));
  ASSERT_EQ(LNDir.Count(), FOut.Count());
  for (int I = 0; I < FOut.Count(); ++I) EXPECT_NE(Find(LNDir, FOut[I]->FileName()), nullptr);
}

}  // namespace
