// The FTP client against Debian's python3-pyftpdlib (run by /usr/bin/python3) with a handler
// written here: MLSD, MLST, MFMT, SIZE, MDTM, PWD of a directory named 'a"b', PRET, XCRC
// (eight digits), XMD5 and XSHA1 answered from zlib and hashlib for VerifyFile with and
// without a range, and a passive reply naming 127.0.0.2 that is not followed.
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <poll.h>

#include <fstream>
#include <memory>
#include <string>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::TZnPeerProcess;
using ZnTest::TZnTempDir;

// The arguments are the root, the extra feature lines, the address to announce ("-" for none) and
// the passive port ("0" for any). The server binds to port 0 and prints the port it got, flushed
// at once because the constructor below waits for that line. Adding a feature line also changes
// how a hash command reads its second number: as an inclusive end or as a count.
const char* const CServer = R"PY(
import hashlib, sys, zlib
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, proto_cmds
from pyftpdlib.servers import FTPServer
root, feats, masquerade, pasv_port = sys.argv[1:5]

cmds = dict(proto_cmds)
for name in ('XCRC', 'XMD5', 'XSHA1', 'PRET'):
    cmds[name] = dict(perm=None, auth=True, arg=True, help='Syntax: %s args' % name)

class Handler(FTPHandler):
    proto_cmds = cmds

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._extra_feats = list(self._extra_feats) + [f for f in feats.split(',') if f]

    def ftp_PRET(self, line):
        self.respond('200 Ready for ' + line)

    def hash_reply(self, line, make):
        name, _, rest = line.partition('" ')
        name = name.strip('"')
        nums = [int(x) for x in rest.split()] if rest else []
        with open(self.fs.ftp2fs(name), 'rb') as f:
            data = f.read()
        start = nums[0] if nums else 0
        if len(nums) > 1:
            # "start end" (inclusive) when the range feature line is listed, else "start count"
            ranged = any(x.endswith('filename;start;end') for x in self._extra_feats)
            stop = nums[1] + 1 if ranged else start + nums[1]
        else:
            stop = len(data)
        self.respond('250 ' + make(data[start:stop]))

    def ftp_XCRC(self, line):
        self.hash_reply(line, lambda d: '%08X' % (zlib.crc32(d) & 0xffffffff))

    def ftp_XMD5(self, line):
        self.hash_reply(line, lambda d: hashlib.md5(d).hexdigest())

    def ftp_XSHA1(self, line):
        self.hash_reply(line, lambda d: hashlib.sha1(d).hexdigest().upper())

auth = DummyAuthorizer()
auth.add_anonymous(root, perm='elradfmwMT')
Handler.authorizer = auth
if masquerade != '-':
    Handler.masquerade_address = masquerade
if pasv_port != '0':
    Handler.passive_ports = [int(pasv_port)]
server = FTPServer(('127.0.0.1', 0), Handler)
print('PORT %d' % server.address[1], flush=True)
server.serve_forever()
)PY";

// A pyftpdlib server over a fresh root.
class TPyftpd {
public:
  // A failed start is kept in FError instead of thrown, so that Start can turn it into a skipped
  // test.
  explicit TPyftpd(const std::string& AFeats = "", const std::string& AMasquerade = "-", int APasvPort = 0) {
    if (access("/usr/bin/python3", X_OK) != 0) {
      FError = "python3 (package python3) is not installed";
      return;
    }
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before python3 reads it.
    std::ofstream(FDir.File("server.py")) << CServer;
    // The served root is a folder inside the temporary one, which keeps server.py out of the
    // listings.
    mkdir(Root().c_str(), 0755);
    FProcess = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", FDir.File("server.py"), Root(), AFeats, AMasquerade,
                                 std::to_string(APasvPort)},
        FDir.Path());
    if (!FProcess->WaitForOutput("PORT ", 10000)) {
      const std::string LOut = FProcess->Output();
      // A missing package shows up as Python's import error in the output, and is told apart from
      // other failures to start.
      FError = LOut.find("No module named 'pyftpdlib'") != std::string::npos
                   ? "pyftpdlib (package python3-pyftpdlib) is not installed"
                   : "pyftpdlib did not start: " + LOut;
      return;
    }
    const std::string LOut = FProcess->Output();
    // The 5 skips "PORT ", and stoi stops at the end of the number.
    FPort = std::stoi(LOut.substr(LOut.find("PORT ") + 5));
  }
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  std::string Root() const { return FDir.File("root"); }

private:
  // Members are destroyed in reverse order, so FProcess goes before the folder that its process
  // works in.
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
  std::string FError;
  int FPort = 0;
};

std::string Data() {
  std::string L(5000, '\0');
  // The shifted term keeps the bytes from repeating every 256: byte 0 is 0 while byte 256 is 32. A
  // hash over the wrong range therefore meets different data.
  for (size_t I = 0; I < L.size(); ++I) L[I] = static_cast<char>((I * 31) ^ (I >> 3));
  return L;
}

class ZnFTPPyftpdlibTest : public ::testing::Test {
protected:
  void Start(TPyftpd& AServer) {
    // The skip leaves this function alone, not the test that called it, so the callers check
    // IsSkipped themselves.
    if (!AServer.Error().empty()) GTEST_SKIP() << AServer.Error();
    std::ofstream(AServer.Root() + "/data.bin", std::ios::binary) << Data();
    FTP.SetHost("127.0.0.1");
    FTP.SetPort(AServer.Port());
    FTP.SetUsername("anonymous");
    FTP.SetPassword("zarn@example.org");
    FTP.SetReadTimeout(5000);
    FTP.SetPassive(true);
    FTP.Connect();
  }
  void TearDown() override {
    // The server is a local of the test body and is gone by the time this runs, so a farewell that
    // fails must not fail the test.
    try {
      if (FTP.Connected()) FTP.Disconnect();
    } catch (const std::exception&) {
    }
  }
  TZnFTP FTP;
};

TEST_F(ZnFTPPyftpdlibTest, MachineListingsSizesAndTimeStamps) {
  TPyftpd LServer("PRET");
  FTP.SetUseMLIS(true);
  Start(LServer);
  // Without this return the test would go on with a client that was never connected.
  if (IsSkipped()) return;
  ASSERT_TRUE(FTP.MachineListsActive());
  FTP.MakeDir("a\"b");
  FTP.ChangeDir("a\"b");
  // In a PWD reply a quote within the path is doubled, so the client has to turn the pair back
  // into one.
  EXPECT_EQ(FTP.RetrieveCurrentDir(), "/a\"b");
  FTP.ChangeDirUp();
  EXPECT_EQ(FTP.Size("data.bin"), 5000);
  // A missing file gives -1 and not an exception.
  EXPECT_EQ(FTP.Size("missing.bin"), -1);

  // MFMT sets the time MDTM and MLSD report.
  const TDateTime LStamp = EncodeDate(2021, 3, 4) + EncodeTime(5, 6, 7, 0);
  FTP.SetModTimeGMT("data.bin", LStamp);
  // A TDateTime counts days, so 1.0 / 86400 allows a difference of one second.
  EXPECT_NEAR(FTP.FileDate("data.bin", true), LStamp, 1.0 / 86400);
  struct stat LStat {};
  ASSERT_EQ(stat((LServer.Root() + "/data.bin").c_str(), &LStat), 0);
  // This is 2021-03-04 05:06:07 UTC in Unix seconds, read from the disk so that the check does not
  // depend on the client's own time conversion.
  EXPECT_EQ(LStat.st_mtime, 1614834367);

  TStringList LLines;
  FTP.List(&LLines);  // MLSD
  EXPECT_TRUE(FTP.ListIsMLSD());
  TZnFTPListItems* LItems = FTP.DirectoryListing();
  int LFound = 0;
  for (int I = 0; I < LItems->Count(); ++I) {
    const TZnFTPListItem* L = (*LItems)[I];
    if (L->FileName() == "data.bin") {
      ++LFound;
      EXPECT_EQ(L->Size, 5000);
      EXPECT_EQ(L->ItemType, ditFile);
    } else if (L->FileName() == "a\"b") {
      ++LFound;
      EXPECT_EQ(L->ItemType, ditDirectory);
    }
  }
  // The loop looks names up without relying on their order; the count proves that both entries
  // were there, as a missing one would skip its checks silently.
  EXPECT_EQ(LFound, 2);
  TZnFTPListItems LOne;
  FTP.ExtListItem(LOne, "data.bin");
  ASSERT_EQ(LOne.Count(), 1);
  EXPECT_EQ(LOne[0]->Size, 5000);
  TMemoryStream LDown;
  FTP.Get("data.bin", &LDown);  // with PRET listed
  EXPECT_EQ(LDown.Size(), 5000);
}

TEST_F(ZnFTPPyftpdlibTest, VerifyFileWithEachMethod) {
  // Every round starts its own server and announces one hash command, with or without the range
  // form, so each is tried on its own.
  for (const char* LFeats : {"XCRC", "XMD5", "XMD5,XMD5 filename;start;end", "XSHA1", "XSHA1,XSHA1 filename;start;end"}) {
    SCOPED_TRACE(LFeats);
    TPyftpd LServer(LFeats);
    Start(LServer);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(FTP.SupportsVerification());
    TStringStream LLocal(Data());
    EXPECT_TRUE(FTP.VerifyFile(&LLocal, "data.bin"));
    // Start 100 and count 50 cover bytes 100 to 149. A server with the range line must be sent the
    // end 149, and one without it the count 50, or the two hashes differ.
    EXPECT_TRUE(FTP.VerifyFile(&LLocal, "data.bin", 100, 50));
    // Without a count the check runs to the end, here the last 1000 bytes.
    EXPECT_TRUE(FTP.VerifyFile(&LLocal, "data.bin", 4000));
    std::string LChanged = Data();
    // Byte 120 lies inside the range 100 to 149 and outside 200 to 249, so the same changed stream
    // must fail the first check below and pass the second.
    LChanged[120] ^= 1;
    TStringStream LOther(LChanged);
    EXPECT_FALSE(FTP.VerifyFile(&LOther, "data.bin", 100, 50));
    EXPECT_TRUE(FTP.VerifyFile(&LOther, "data.bin", 200, 50));
    // The client is shared by the rounds, so it disconnects while this round's server still runs
    // and can connect afresh to the next.
    FTP.Disconnect();
  }
}

TEST_F(ZnFTPPyftpdlibTest, APassiveReplyNamingAnotherHostIsNotFollowed) {
  // A trap on 127.0.0.2 at the very port the server announces.
  const int LTrap = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.2", &LAddr.sin_addr);
  socklen_t LLen = sizeof LAddr;
  ASSERT_EQ(bind(LTrap, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr), 0);
  ASSERT_EQ(listen(LTrap, 4), 0);
  // The address was bound with port 0; this call fills in the port the system chose.
  getsockname(LTrap, reinterpret_cast<sockaddr*>(&LAddr), &LLen);
  TPyftpd LServer("", "127.0.0.2", ntohs(LAddr.sin_port));
  Start(LServer);
  if (IsSkipped()) {
    close(LTrap);
    return;
  }
  TMemoryStream LDown;
  FTP.Get("data.bin", &LDown);
  EXPECT_EQ(LDown.Size(), 5000);
  pollfd LPoll{LTrap, POLLIN, 0};
  // A listener becomes readable when a connection is waiting, so the trap notices one without
  // accepting it.
  EXPECT_EQ(poll(&LPoll, 1, 100), 0) << "the trap on 127.0.0.2 saw a connection";
  close(LTrap);
}

}  // namespace
}  // namespace Zarn
