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

// Both tests write this script to a file and run it with the root and listings directories as
// arguments. ftp_LIST keeps only the base name of the requested path, so "l0" is looked up in the
// listings directory and its bytes go out unchanged. Port 0 lets the system choose a free port;
// the script prints it as "PORT n" and flushes at once, because the tests wait for that line
// before connecting.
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

    def ftp_SYST(self, line):
        # A test may name the system the server claims to be in the file "syst".
        syst = os.path.join(listings, 'syst')
        if os.path.exists(syst):
            with open(syst) as f:
                self.respond('215 ' + f.read().strip())
        else:
            FTPHandler.ftp_SYST(self, line)

auth = DummyAuthorizer()
auth.add_anonymous(root, perm='elr')
Handler.authorizer = auth
server = FTPServer(('127.0.0.1', 0), Handler)
print('PORT %d' % server.address[1], flush=True)
server.serve_forever()
)PY";

// Only what the client test compares is kept: the expected format name, the raw listing lines and
// two columns of each item line.
struct TFixture {
  std::string Ident;
  std::vector<std::string> Listing;
  std::vector<std::pair<std::string, std::string>> Rows;  // FileName, Size
};

// Reads the file line by line; the two "---" markers switch LSection from header (0) to listing
// (1) to items (2). Markers are tested first, so they never land in Listing or Rows.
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
      // Name and size are the first and fourth TAB-separated fields: "a.txt", "a.txt", "ditFile",
      // "1234" gives the pair ("a.txt", "1234"). at() throws on a row with fewer than four fields
      // instead of reading past the end.
      L.Rows.emplace_back(LFields.at(0), LFields.at(3));
    }
  }
  return L;
}

// LIST of AName must be detected as the fixture's format and give its rows.
void ExpectListing(TZnFTP& AFTP, const std::string& AName, const TFixture& AFix) {
  AFTP.List(AName);
  TZnFTPListItems* LItems = AFTP.DirectoryListing();
  // A failed ASSERT leaves only this function; the calling test goes on with its next listing.
  ASSERT_NE(LItems, nullptr);
  EXPECT_EQ(AFTP.DirFormat(), AFix.Ident);
  // The counts must agree before the loop, which uses the same index for the items and for Rows.
  ASSERT_EQ(LItems->Count(), static_cast<int>(AFix.Rows.size()));
  for (int J = 0; J < LItems->Count(); ++J) {
    EXPECT_EQ(LItems->Items(J)->FileName(), AFix.Rows[static_cast<size_t>(J)].first);
    // "?" marks a size that the fixture's source does not state, so there is nothing to compare.
    if (AFix.Rows[static_cast<size_t>(J)].second != "?") {
      EXPECT_EQ(std::to_string(LItems->Items(J)->Size), AFix.Rows[static_cast<size_t>(J)].second);
    }
  }
}

// Starts the server over ARoot and AListings; false (with the reason) when it cannot run.
bool StartServer(ZnTest::TZnTempDir& ADir, std::unique_ptr<ZnTest::TZnPeerProcess>& VServer, int& VPort,
                 std::string& VSkip) {
  const std::string LRoot = ADir.File("root"), LListings = ADir.File("listings");
  mkdir(LRoot.c_str(), 0755);
  mkdir(LListings.c_str(), 0755);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(ADir.File("server.py")) << CServer;
  if (access("/usr/bin/python3", X_OK) != 0) {
    VSkip = "python3 (package python3) is not installed";
    return false;
  }
  VServer = std::make_unique<ZnTest::TZnPeerProcess>(
      std::vector<std::string>{"/usr/bin/python3", ADir.File("server.py"), LRoot, LListings}, ADir.Path());
  if (!VServer->WaitForOutput("PORT ", 10000)) {
    // A missing module gets its own text, since the caller tells a skip from a failure by the
    // words "did not start" in VSkip. Keep that phrase out of the two "not installed" reasons.
    if (VServer->Output().find("No module named 'pyftpdlib'") != std::string::npos) {
      VSkip = "pyftpdlib (package python3-pyftpdlib) is not installed";
      return false;
    }
    VSkip = "pyftpdlib did not start: " + VServer->Output();
    return false;
  }
  const std::string LOut = VServer->Output();
  // The number starts five characters after the start of "PORT ", and stoi stops at the line end:
  // "PORT 40123" gives 40123.
  VPort = std::stoi(LOut.substr(LOut.find("PORT ") + 5));
  return true;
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
    // getline removed the line ends, so CRLF is put back here; binary mode keeps those two bytes
    // as they are.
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
  // One connection serves all four listings, so the format and the items must be renewed by each
  // List and not kept from the one before.
  for (int I = 0; I < 4; ++I) {
    SCOPED_TRACE(LFixtures[I]);
    const TFixture LFix = ReadFixture(LFixtures[I]);
    ExpectListing(LFTP, "l" + std::to_string(I), LFix);
  }
  LFTP.Disconnect();
}

// Host formats whose server also names its system: the system text reaches detection.
TEST(ZnFTPListParseClientTest, HostListingsWithTheirSystemText) {
  ZnTest::TZnTempDir LDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> LServer;
  int LPort = 0;
  std::string LSkip;
  if (!StartServer(LDir, LServer, LPort, LSkip)) {
    // A server that is installed but does not come up is a failure; a missing package only skips
    // the test.
    if (LSkip.find("did not start") != std::string::npos) FAIL() << LSkip;
    GTEST_SKIP() << LSkip;
  }
  const struct {
    const char* Fixture;
    const char* System;
  } LCases[] = {{"VMS/edge1-header-entry-footer.txt", "VMS OpenVMS V7.3 on node ALPHA"},
                {"MVS/row38-detect.txt", "MVS is the operating system of this server. FTP Server is running on z/OS."}};
  for (const auto& C : LCases) {
    SCOPED_TRACE(C.Fixture);
    const TFixture LFix = ReadFixture(C.Fixture);
    {
      // The inner block closes both files before the client connects. The server opens "syst" when
      // SYST arrives and "host" when LIST arrives, so both must be complete by then. Each case
      // overwrites the files of the previous one.
      std::ofstream LOut(LDir.File("listings") + "/host", std::ios::binary);
      for (const std::string& LLine : LFix.Listing) LOut << LLine << "\r\n";
      std::ofstream(LDir.File("listings") + "/syst") << C.System << "\n";
    }
    TZnFTP LFTP;
    LFTP.SetHost("127.0.0.1");
    LFTP.SetPort(LPort);
    LFTP.SetUsername("anonymous");
    LFTP.SetPassword("zarn@example.org");
    LFTP.SetReadTimeout(10000);
    LFTP.SetPassive(true);
    LFTP.Connect();
    // The expected text has neither the reply code 215 nor the newline written to the file, which
    // the script strips.
    EXPECT_EQ(LFTP.ServerSystemText(), C.System);
    ExpectListing(LFTP, "host", LFix);
    LFTP.Disconnect();
  }
}
