// The catalogue of listing parsers and how the parsers stand up to hostile listings.

#include <gtest/gtest.h>

#include <memory>

#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPCommon.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseHosts.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseNovell.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

using namespace Zarn;

namespace {

std::unique_ptr<TStringList> LinesOf(std::initializer_list<std::string> ALines) {
  auto L = std::make_unique<TStringList>();
  for (const std::string& S : ALines) L->Add(S);
  return L;
}
#define Lines(...) (*LinesOf(__VA_ARGS__))

}  // namespace

TEST(ZnFTPListParseTest, CatalogueNamesEveryRowAndRegistersInItsOrder) {
  const auto& LRows = FTPListCatalogue();
  ASSERT_EQ(LRows.size(), 53u);
  EXPECT_STREQ(LRows[0].Ident, "NLIST");
  EXPECT_STREQ(LRows[1].Ident, "MLST");
  EXPECT_STREQ(LRows[2].Ident, "Xercom Micro RTOS");
  EXPECT_STREQ(LRows[7].Ident, "VSE:  Library");
  EXPECT_STREQ(LRows[30].Ident, "Novell Netware Print Services for Unix:  DOS Namespace");
  EXPECT_STREQ(LRows[41].Ident, "MPE/iX:  LISTF");
  EXPECT_STREQ(LRows[52].Ident, "Unisys Clearpath");
  // A built row's parser answers to the row's identifier.
  std::vector<std::string> LBuilt;
  for (size_t I = 2; I < LRows.size(); ++I) {
    if (LRows[I].Parser == nullptr) continue;
    EXPECT_EQ(LRows[I].Parser()->GetIdent(), LRows[I].Ident);
    LBuilt.push_back(LRows[I].Ident);
  }
  // The registry holds them from its first use, in catalogue order, without NLIST and MLST.
  TStringList LEnum;
  EnumFTPListParsers(LEnum);
  ASSERT_EQ(LEnum.Count(), static_cast<int>(LBuilt.size()));
  for (int I = 0; I < LEnum.Count(); ++I) EXPECT_EQ(LEnum[I], LBuilt[static_cast<size_t>(I)]);
  EXPECT_NE(FTPListParsers().FindParserByIdent("Unix"), nullptr);
  EXPECT_EQ(FTPListParsers().FindParserByIdent("unix"), nullptr);  // identifiers keep their case
  EXPECT_EQ(FTPListParsers().FindParserByIdent("Novell Netware Print Services for Unix: DOS Namespace"), nullptr);
  // Every row is built: the 51 identifiers, in the table's order.
  EXPECT_EQ(LEnum.Count(), 51);
  const TZnFTPListBase* LListF = FTPListParsers().FindParserByIdent("MPE/iX:  LISTF");
  ASSERT_NE(LListF, nullptr);
  EXPECT_EQ(LListF, &FTPListParserOf<TZnFTPLPMPiX>());
  EXPECT_EQ(FTPListParsers().FindParserByIdent("MPE/iX: LISTF"), nullptr);
  EXPECT_EQ(LEnum[LEnum.Count() - 1], "Unisys Clearpath");
}

TEST(ZnFTPListParseTest, UnregisterAndRegisterAgainKeepsTheParsersWorking) {
  const TZnFTPListBase* LUnix = &FTPListParserOf<TZnFTPLPUnix>();
  const auto LListingOwner = LinesOf({"-rw-r--r-- 1 u g 5 Jan 5 2003 f"});
  const TStringList& LListing = *LListingOwner;
  EXPECT_EQ(CheckListing(LListing), "Unix");
  UnregisterFTPListParser(LUnix);
  EXPECT_EQ(CheckListing(LListing), "");
  RegisterFTPListParser(LUnix);  // now last, which detection still finds
  EXPECT_EQ(CheckListing(LListing), "Unix");
}

// Names from the listing become one safe path component in LocalName; FileName keeps them.
TEST(ZnFTPListParseTest, ListedNamesNeverLeaveTheDirectoryInLocalName) {
  struct TCase {
    const char* Ident;
    std::string Line;
    const char* FileName;
  };
  const TCase LCases[] = {
      {"Unix", "-rw-r--r-- 1 u g 5 Jan 5 2003 ../x", "../x"},
      {"Windows NT", "12-31-03  11:59PM                 12 ..\\..\\win.ini", "..\\..\\win.ini"},
      {"EPLF", "+s1,\t/etc/passwd", "/etc/passwd"},
      {"Novell Netware", "- [RWCEAFMS] admin 100 Jan 16 2003 ../../a", "../../a"},
      {"KA9Q", "../x 1 12:00 12/31/03", "../x"},
      {"Cisco IOS", "a/../../b", "a/../../b"},
      {"AS400", "OWNER 1 12/31/03 10:00:00 *STMF /a/../..", "/a/../.."},
      {"MVS", "VOL001 3390 2003/12/31 1 1 FB 80 800 PS '../../x'", "../../x"},
      {"VMS", "[-.-]X.DIR;1 1 1-JAN-2004 08:00 [A,B] (R,R,R,R)", "[-.-]X"},
      {"TOPS20", "<A>../..;P1;A,1,1-Jan-04 10:00:00,1-Jan-04 10:00:00", "<A>../.."},
      {"Stratus VOS", " w 1 seq 04-01-02 08:00:00 ../..", "../.."},
      {"Bull GCOS8", "- rw- r-- ---           1 12/31/03 10:15:33  smith         ../../x", "../../x"},
      {"Unisys Clearpath", "a/..  SEQDATA  1  12/31/03  10:15:33", "a/.."},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Line);
    TZnFTPListItems LDir;
    ParseListing(Lines({C.Line}), LDir, C.Ident);
    ASSERT_EQ(LDir.Count(), 1);
    EXPECT_EQ(LDir[0]->FileName(), C.FileName);
    const std::string LLocal = LDir[0]->LocalName();
    EXPECT_EQ(LLocal.find('/'), std::string::npos);
    EXPECT_EQ(LLocal.find('\\'), std::string::npos);
    EXPECT_NE(LLocal, "..");
    EXPECT_NE(LLocal, ".");
    EXPECT_FALSE(LLocal.empty());
  }
}

// Short lines read past their end as empty text, and a line of many fields is read once.
TEST(ZnFTPListParseTest, ShortAndHugeLinesAreReadSafely) {
  TStringList LIdents;
  EnumFTPListParsers(LIdents);
  const std::string LHuge = "-rw-r--r-- " + [] {
    std::string S;
    for (int I = 0; I < 200000; ++I) S += "1 ";
    return S;
  }();
  for (int I = 0; I < LIdents.Count(); ++I) {
    SCOPED_TRACE(LIdents[I]);
    for (const std::string& LLine : {std::string("d"), std::string("1"), std::string("+"), std::string("-"),
                                     std::string("12-31-03"), std::string("[]"), LHuge}) {
      TZnFTPListItems LDir;
      try {
        ParseListing(Lines({LLine, LLine}), LDir, LIdents[I]);
      } catch (const EConvertError&) {
        // an unreadable date ends the listing: allowed
      }
    }
  }
}

TEST(ZnFTPListParseTest, KA9QTakesAtMost64EntriesFromALine) {
  std::string LLine;
  for (int I = 0; I < 100000; ++I) LLine += "f" + std::to_string(I) + " 1 12:00 01/01/04 ";
  TZnFTPListItems LDir;
  ParseListing(Lines({LLine}), LDir, "KA9Q");
  ASSERT_EQ(LDir.Count(), TZnFTPLPKA9Q::MaxEntriesPerLine);
  EXPECT_EQ(LDir[0]->FileName(), "f0");
  EXPECT_EQ(LDir[62]->FileName(), "f62");
  // The rest of the line stays in the last entry's name.
  EXPECT_EQ(LDir[63]->FileName().compare(0, 8, "f63 f64 "), 0);
  EXPECT_EQ(LDir[63]->FileName().substr(LDir[63]->FileName().size() - 23), "f99999 1 12:00 01/01/04");
}

// A line whose date is not read here gives an entry with its date unknown, and every other
// line its entry; the directory itself and its parent (ls -la) are no entries.
TEST(ZnFTPListParseTest, OddLinesNeverCostTheListing) {
  struct TCase {
    const char* Line;
    bool Known;
    TDateTime Date;
  };
  const TCase LCases[] = {
      {"-rw-r--r-- 1 u g 5 27 d\xc3\xa9""c.  17:53 odd", false, 0},
      {"-rw-r--r-- 1 u g 5 Jan 45 2003 odd", false, 0},
      {"-rw-r--r-- 1 u g 5 2026-12-27 17:53:01.160479182 +0000 odd", true,
       EncodeDate(2026, 12, 27) + EncodeTime(17, 53, 1, 160)},
      {"-rw-r--r-- 1 u g 5 2026-12-27 17:53:01.160479182 -0500 odd", true,
       EncodeDate(2026, 12, 27) + EncodeTime(17, 53, 1, 160)},
  };
  for (const TCase& LCase : LCases) {
    SCOPED_TRACE(LCase.Line);
    TZnFTPListItems LDir;
    std::string LFormat;
    ASSERT_NO_THROW(CheckListParse(Lines({"total 12", "drwxr-xr-x 2 u g 4096 Jan 5 2003 .",
                                          "drwxr-xr-x 9 u g 4096 Jan 5 2003 ..", "-rw-r--r-- 1 u g 5 Jan 5 2003 a",
                                          LCase.Line, "-rw-r--r-- 1 u g 5 Jan 5 2003 c"}),
                                   LDir, LFormat));
    EXPECT_EQ(LFormat, "Unix");
    ASSERT_EQ(LDir.Count(), 3);
    EXPECT_EQ(LDir[0]->FileName(), "a");
    EXPECT_EQ(LDir[1]->FileName(), "odd");
    EXPECT_EQ(LDir[1]->Size, 5);
    EXPECT_EQ(LDir[1]->ModifiedKnown, LCase.Known);
    EXPECT_NEAR(LDir[1]->ModifiedDate, LCase.Date, 1e-9);
    EXPECT_EQ(LDir[2]->FileName(), "c");
  }
}

TEST(ZnFTPListParseTest, TSXPlusTakesAtMost64EntriesFromALine) {
  std::string LLine;
  for (int I = 0; I < 10000; ++I) LLine += "F" + std::to_string(I) + ".TXT 1 ";
  TZnFTPListItems LDir;
  ParseListing(Lines({LLine}), LDir, "TSX+");
  ASSERT_EQ(LDir.Count(), TZnFTPLPTSXPlus::MaxEntriesPerLine);
  EXPECT_EQ(LDir[62]->FileName(), "F62.TXT");
  EXPECT_EQ(LDir[63]->FileName().compare(0, 16, "F63.TXT F64.TXT "), 0);
  EXPECT_EQ(LDir[63]->Data, LLine);  // every entry keeps the whole line
}

// Continued lines are joined to the same text the shared unfolding gives, blank-only and
// TAB-started continuations too.
TEST(ZnFTPListParseTest, VMSJoinsContinuedLinesAsUnfoldingDoes) {
  const std::vector<std::vector<std::string>> LCases = {
      {"LONG_NAME.TXT;1", "      4  1-JAN-2004 08:00:00  [A,B]  (R,R,R,R)"},
      {"LONG_NAME.TXT;1  ", "   ", "\t 4  1-JAN-2004 08:00:00"},
      {"LONG_NAME.TXT;1", "  4", "   ", "  1-JAN-2004 08:00:00", "   "},
  };
  for (const auto& LLines : LCases) {
    TStringList LListing;
    for (const std::string& L : LLines) LListing.Add(L);
    TZnFTPListItems LDir;
    ParseListing(LListing, LDir, "VMS");
    ASSERT_GE(LDir.Count(), 1);
    EXPECT_EQ(LDir[0]->Data, UnfoldLines(LLines[0], 0, LListing));
    EXPECT_EQ(LDir[0]->FileName(), "LONG_NAME.TXT;1");
  }
  // A blank-started line with a version is an entry of its own, not a continuation.
  {
    TZnFTPListItems LDir;
    ParseListing(Lines({"A.TXT;1 1 1-JAN-2004 08:00:00", " B.TXT;1 2 1-JAN-2004 08:00:00"}), LDir, "VMS");
    ASSERT_EQ(LDir.Count(), 2);
    EXPECT_EQ(LDir[0]->Data, "A.TXT;1 1 1-JAN-2004 08:00:00");
    EXPECT_EQ(LDir[1]->Size, 1024);
  }
  // A name continued over many lines is joined in one pass.
  TStringList LMany;
  LMany.Add("MANY.TXT;1");
  for (int I = 0; I < 200000; ++I) LMany.Add(" x");
  TZnFTPListItems LDir;
  ParseListing(LMany, LDir, "VMS");
  ASSERT_EQ(LDir.Count(), 1);
  EXPECT_EQ(LDir[0]->Data.size(), std::string("MANY.TXT;1").size() + 200000 * 2);
}
