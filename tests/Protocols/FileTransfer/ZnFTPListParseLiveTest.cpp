// Listings written by a real server: vsftpd serves a tree this test builds (names with inner
// and leading blanks, a UTF-8 name, links to a file and to a directory, a 5 GiB sparse file,
// a date older than six months); our client fetches LIST, detection must say "Unix", and the
// entries must be the tree's names, types, sizes and times.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListParseUnix.h>

#include "Support/ZnVsftpd.h"

using namespace Zarn;

namespace {

ZnTest::TZnVsftpd& Server() {
  static ZnTest::TZnVsftpd LServer("");
  return LServer;
}

// UTC calendar fields of a time stamp.
struct tm UTCOf(time_t A) {
  struct tm L;
  gmtime_r(&A, &L);
  return L;
}

}  // namespace

TEST(ZnFTPListParseLiveTest, VsftpdListingParsesToTheTree) {
  if (!Server().Error().empty()) GTEST_SKIP() << Server().Error();
  const std::string LTree = Server().Root() + "/tree";
  mkdir(LTree.c_str(), 0755);
  mkdir((LTree + "/sub").c_str(), 0755);
  std::ofstream(LTree + "/a b.txt") << "12345";
  std::ofstream(LTree + "/ lead.txt") << "1";
  std::ofstream(LTree + "/\xC3\xBC.txt") << "22";
  ASSERT_EQ(symlink("a b.txt", (LTree + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("sub", (LTree + "/to-dir").c_str()), 0);
  {
    std::ofstream(LTree + "/big");
    ASSERT_EQ(truncate((LTree + "/big").c_str(), 5LL << 30), 0);
  }
  std::ofstream(LTree + "/old.txt") << "old";
  ASSERT_EQ(system(("touch -h -d '2020-03-04 05:06:07 UTC' '" + LTree + "/old.txt'").c_str()), 0);

  // vsftpd writes UTC times (use_localtime=NO); the parser reads them as listed.
  const char* LZone = getenv("TZ");
  const std::string LSavedZone = LZone ? LZone : "";
  setenv("TZ", "UTC", 1);
  tzset();

  TZnFTP LFTP;
  LFTP.SetHost("127.0.0.1");
  LFTP.SetPort(Server().Port());
  LFTP.SetUsername("anonymous");
  LFTP.SetPassword("zarn@example.org");
  LFTP.SetReadTimeout(10000);
  LFTP.SetPassive(true);
  LFTP.Connect();
  TStringList LLines;
  LFTP.List(&LLines, "tree");
  TZnFTPListItems* LDir = LFTP.DirectoryListing();
  ASSERT_NE(LDir, nullptr);
  EXPECT_EQ(LFTP.DirFormat(), "Unix");
  std::map<std::string, const TZnUnixFTPListItem*> LByName;
  for (int I = 0; I < LDir->Count(); ++I) {
    const auto* LItem = dynamic_cast<const TZnUnixFTPListItem*>(LDir->Items(I));
    ASSERT_NE(LItem, nullptr);
    LByName[LItem->FileName()] = LItem;
  }
  ASSERT_EQ(LByName.size(), 8u) << LLines.Text();
  for (const char* LName : {"a b.txt", " lead.txt", "\xC3\xBC.txt", "to-file", "to-dir", "big", "old.txt", "sub"})
    ASSERT_EQ(LByName.count(LName), 1u) << "'" << LName << "' in\n" << LLines.Text();
  EXPECT_EQ(LByName["a b.txt"]->Size, 5);
  EXPECT_EQ(LByName["a b.txt"]->ItemType, ditFile);
  EXPECT_EQ(LByName[" lead.txt"]->Size, 1);
  EXPECT_EQ(LByName["\xC3\xBC.txt"]->Size, 2);
  EXPECT_EQ(LByName["big"]->Size, 5LL << 30);
  EXPECT_EQ(LByName["sub"]->ItemType, ditDirectory);
  EXPECT_EQ(LByName["to-file"]->ItemType, ditSymbolicLink);
  EXPECT_EQ(LByName["to-file"]->LinkTarget, "a b.txt");
  EXPECT_EQ(LByName["to-dir"]->LinkTarget, "sub");
  // Old dates are listed to the day, recent ones to the minute.
  uint16_t Y, M, D, H, Mi, S, Ms;
  DecodeDate(LByName["old.txt"]->ModifiedDate, Y, M, D);
  EXPECT_EQ(Y, 2020);
  EXPECT_EQ(M, 3);
  EXPECT_EQ(D, 4);
  struct stat LStat;
  ASSERT_EQ(stat((LTree + "/a b.txt").c_str(), &LStat), 0);
  const struct tm LNow = UTCOf(LStat.st_mtime);
  DecodeDate(LByName["a b.txt"]->ModifiedDate, Y, M, D);
  DecodeTime(LByName["a b.txt"]->ModifiedDate, H, Mi, S, Ms);
  EXPECT_EQ(Y, LNow.tm_year + 1900);
  EXPECT_EQ(M, LNow.tm_mon + 1);
  EXPECT_EQ(D, LNow.tm_mday);
  EXPECT_EQ(H, LNow.tm_hour);
  EXPECT_EQ(Mi, LNow.tm_min);
  LFTP.Disconnect();
  if (LZone) setenv("TZ", LSavedZone.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
