// The client path: a pyftpdlib server (Debian's python3-pyftpdlib, run by /usr/bin/python3)
// whose handler answers LIST with the lines of a listing fixture over a real data
// connection; DirectoryListing must detect the fixture's format and give its rows.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

const char* const CServer = R"PY(
import os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, listings = sys.argv[1:3]

class Handler(FTPHandler):
    def ftp_LIST(self, path):
        with open(os.path.join(listings, os.path.basename(path)), 'rb') as f:
            data = f.read()
        self.push_dtp_data(data, isproducer=False, cmd='LIST')
        return path

auth = DummyAuthorizer()
auth.add_anonymous(root, perm='elr')
Handler.authorizer = auth
server = FTPServer(('127.0.0.1', 0), Handler)
print('PORT %d' % server.address[1], flush=True)
server.serve_forever()
)PY";

struct TFixture {
  std::string Ident;
  std::vector<std::string> Listing;
  std::vector<std::pair<std::string, std::string>> Rows;  // FileName, Size
};

TFixture ReadFixture(const std::string& ARelPath) {
  std::ifstream LIn(std::string(ZARN_SOURCE_DIR) + "/tests/Protocols/FileTransfer/listings/" + ARelPath);
  TFixture L;
  std::string LLine;
  int LSection = 0;
  while (std::getline(LIn, LLine)) {
    if (LLine == "--- listing") LSection = 1;
    else if (LLine == "--- items") LSection = 2;
    else if (LSection == 0 && LLine.rfind("ident: ", 0) == 0) L.Ident = LLine.substr(7);
    else if (LSection == 1) L.Listing.push_back(LLine);
    else if (LSection == 2 && !LLine.empty()) {
      std::vector<std::string> LFields;
      std::stringstream LSplit(LLine);
      for (std::string F; std::getline(LSplit, F, '\t');) LFields.push_back(F);
      L.Rows.emplace_back(LFields.at(0), LFields.at(3));
    }
  }
  return L;
}

}  // namespace

TEST(ZnFTPListParseClientTest, DirectoryListingOfServedFixtures) {
  ZnTest::TZnTempDir LDir;
  const std::string LRoot = LDir.File("root"), LListings = LDir.File("listings");
  mkdir(LRoot.c_str(), 0755);
  mkdir(LListings.c_str(), 0755);
  const char* const LFixtures[] = {"Unix/edge1-jan10.txt", "Novell_Netware/edge1-jan10.txt",
                                   "Windows_NT/edge1-dir-and-file.txt", "EPLF/edge3-utc.txt"};
  for (int I = 0; I < 4; ++I) {
    std::ofstream LOut(LListings + "/l" + std::to_string(I), std::ios::binary);
    for (const std::string& LLine : ReadFixture(LFixtures[I]).Listing) LOut << LLine << "\r\n";
  }
  std::ofstream(LDir.File("server.py")) << CServer;
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 (package python3) is not installed";
  ZnTest::TZnPeerProcess LServer({"/usr/bin/python3", LDir.File("server.py"), LRoot, LListings}, LDir.Path());
  if (!LServer.WaitForOutput("PORT ", 10000)) {
    if (LServer.Output().find("No module named 'pyftpdlib'") != std::string::npos)
      GTEST_SKIP() << "pyftpdlib (package python3-pyftpdlib) is not installed";
    FAIL() << "pyftpdlib did not start: " << LServer.Output();
  }
  const std::string LOut = LServer.Output();
  TZnFTP LFTP;
  LFTP.SetHost("127.0.0.1");
  LFTP.SetPort(std::stoi(LOut.substr(LOut.find("PORT ") + 5)));
  LFTP.SetUsername("anonymous");
  LFTP.SetPassword("zarn@example.org");
  LFTP.SetReadTimeout(10000);
  LFTP.SetPassive(true);
  LFTP.Connect();
  for (int I = 0; I < 4; ++I) {
    SCOPED_TRACE(LFixtures[I]);
    const TFixture LFix = ReadFixture(LFixtures[I]);
    LFTP.List("l" + std::to_string(I));
    TZnFTPListItems* LItems = LFTP.DirectoryListing();
    ASSERT_NE(LItems, nullptr);
    EXPECT_EQ(LFTP.DirFormat(), LFix.Ident);
    ASSERT_EQ(LItems->Count(), static_cast<int>(LFix.Rows.size()));
    for (int J = 0; J < LItems->Count(); ++J) {
      EXPECT_EQ(LItems->Items(J)->FileName(), LFix.Rows[static_cast<size_t>(J)].first);
      if (LFix.Rows[static_cast<size_t>(J)].second != "?") {
        EXPECT_EQ(std::to_string(LItems->Items(J)->Size), LFix.Rows[static_cast<size_t>(J)].second);
      }
    }
  }
  LFTP.Disconnect();
}
