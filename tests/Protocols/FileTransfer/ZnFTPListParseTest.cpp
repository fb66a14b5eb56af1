// The catalogue of listing parsers and how the parsers stand up to hostile listings.

#include <gtest/gtest.h>

#include <memory>

#include <Zarn/Protocols/FileTransfer/ZnAllFTPListParsers.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseDOS.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseEmbedded.h>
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
      {"Unix", "-rw-r--r-- 1 u g 5 Jan 5 2003 ..", ".."},
      {"Windows NT", "12-31-03  11:59PM                 12 ..\\..\\win.ini", "..\\..\\win.ini"},
      {"EPLF", "+s1,\t/etc/passwd", "/etc/passwd"},
      {"Novell Netware", "- [RWCEAFMS] admin 100 Jan 16 2003 ../../a", "../../a"},
      {"KA9Q", "../x 1 12:00 12/31/03", "../x"},
      {"Cisco IOS", "a/../../b", "a/../../b"},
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

// A failing date ends the parse; the entries made so far, the failing one too, stay.
TEST(ZnFTPListParseTest, InvalidDateEndsTheListingAndKeepsEarlierEntries) {
  TZnFTPListItems LDir;
  std::string LFormat;
  EXPECT_THROW(CheckListParse(Lines({"-rw-r--r-- 1 u g 5 Jan 5 2003 a", "-rw-r--r-- 1 u g 5 Jan 45 2003 b",
                                     "-rw-r--r-- 1 u g 5 Jan 5 2003 c"}),
                              LDir, LFormat),
               EConvertError);
  EXPECT_EQ(LFormat, "Unix");
  ASSERT_EQ(LDir.Count(), 2);
  EXPECT_EQ(LDir[0]->FileName(), "a");
}
