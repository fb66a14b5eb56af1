// The FTP server's transfers against real clients: curl in every data-connection mode
// (PASV, EPSV, PORT, EPRT, IPv6), resume, append, MLSD, FTPS (explicit, CCC, implicit),
// lftp listing and mirroring a tree over MLSD, and python3's ftplib for the abort exchange,
// TLS data connections, MLSD, STAT during a transfer, the bounded command queue and MODE Z
// both ways.
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Core/ZnServerFixture.h"
#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnFTPConfinedFileSystem.h"
#include "Support/ZnPeerProcess.h"

namespace ZnTest {
namespace {

using namespace Zarn;

constexpr int64_t CLargeSize = 64 * 1024 * 1024;

std::string Bytes(size_t ASize, uint32_t ASeed) {
  std::mt19937 LRandom(ASeed);
  std::string LResult(ASize, '\0');
  for (char& C : LResult) C = static_cast<char>(LRandom());
  return LResult;
}

void WriteFile(const std::string& APath, const std::string& AData) {
  std::ofstream(APath, std::ios::binary) << AData;
}

std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream LText;
  LText << LIn.rdbuf();
  return LText.str();
}

/// Our server over a confined temporary directory holding files of 0, 1, 102400, 250000
/// bytes and a large one; one user "u" with password "p".
class ZnFTPServerInteropTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    GFiles = new TZnTempDir();
    for (size_t LSize : {size_t(0), size_t(1), size_t(102400), size_t(250000)})
      WriteFile(GFiles->File("f" + std::to_string(LSize)), Bytes(LSize, static_cast<uint32_t>(LSize)));
    WriteFile(GFiles->File("large"), Bytes(CLargeSize, 7));
  }
  static void TearDownTestSuite() {
    delete GFiles;
    GFiles = nullptr;
  }

  void SetUp() override {
    if (FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is not installed";
    FServer.SetFTPFileSystem(&FFiles);
    FServer.SetCompressor(&FCompressor);
    FServer.OnUserLogin = [](TZnFTPServerContext*, const std::string& AUser, const std::string& APassword,
                             bool& VAuthenticated) { VAuthenticated = AUser == "u" && APassword == "p"; };
  }
  void TearDown() override { FServer.SetActive(false); }

  /// TLS with the test server's certificate; false (and the reason) when it cannot run.
  std::string UseTLS(TZnUseTLS AMode) {
    const std::string LReason = TLSSkipReason();
    if (!LReason.empty()) return LReason;
    FHandler.SSLOptions()->SetCertFile(Pki("server.pem"));
    FHandler.SSLOptions()->SetKeyFile(Pki("server.key"));
    FServer.SetIOHandler(&FHandler);
    FServer.SetUseTLS(AMode);
    return "";
  }
  void Start(bool AIPv6 = false) {
    AddLoopbackBinding(FServer);
    if (AIPv6) AddLoopbackBinding(FServer, "::1", Zn_IPv6);
    FServer.SetActive(true);
  }
  int Port(int AIndex = 0) const { return PortOf(FServer, AIndex); }
  std::string Url(const std::string& AFile, const char* AScheme = "ftp") const {
    return std::string(AScheme) + "://127.0.0.1:" + std::to_string(Port()) + "/" + AFile;
  }
  /// curl with the login and bounded times; its exit code (the output in VOutput).
  int Curl(std::vector<std::string> AArgs, std::string& VOutput) {
    std::vector<std::string> LArgs = {FindProgram("curl"), "-sS", "--connect-timeout", "20", "--max-time", "120",
                                      "-u", "u:p"};
    LArgs.insert(LArgs.end(), AArgs.begin(), AArgs.end());
    return RunProgram(LArgs, VOutput, ".", "", 150000);
  }
  /// A python3 script run in the served directory with the port, the test CA and AMode.
  std::string Python(const std::string& AScript, int& VExit, const std::string& AMode = "") {
    std::string LOutput;
    std::vector<std::string> LArgs = {"/usr/bin/python3", "-W", "ignore", "-c", AScript, std::to_string(Port()),
                                      TLSSkipReason().empty() ? Pki("ca.pem") : std::string("-")};
    if (!AMode.empty()) LArgs.push_back(AMode);
    VExit = RunProgram(LArgs, LOutput, GFiles->Path(), "", 150000);
    return LOutput;
  }

  static TZnTempDir* GFiles;
  TFTPConfinedFileSystem FFiles{GFiles->Path()};
  TZnCompressorZLibEx FCompressor;
  TZnServerIOHandlerSSLOpenSSL FHandler;
  TZnFTPServer FServer;
};

TZnTempDir* ZnFTPServerInteropTest::GFiles = nullptr;

TEST_F(ZnFTPServerInteropTest, CurlDownloadsInEveryModeAndSize) {
  Start();
  struct TMode {
    const char* Name;
    std::vector<std::string> Args;
  } const LModes[] = {{"PASV", {"--ftp-pasv", "--disable-epsv"}},
                      {"EPSV", {"--ftp-pasv"}},
                      {"PORT", {"-P", "127.0.0.1", "--disable-eprt"}},
                      {"EPRT", {"-P", "127.0.0.1"}}};
  TZnTempDir LOut;
  for (const TMode& M : LModes) {
    for (const char* LFile : {"f0", "f1", "f102400", "f250000"}) {
      std::vector<std::string> LArgs = M.Args;
      LArgs.insert(LArgs.end(), {"-o", LOut.File(LFile), Url(LFile)});
      std::string LOutput;
      ASSERT_EQ(Curl(LArgs, LOutput), 0) << M.Name << " " << LFile << ": " << LOutput;
      EXPECT_TRUE(ReadFile(LOut.File(LFile)) == ReadFile(GFiles->File(LFile))) << M.Name << " " << LFile;
    }
  }
  // The large file once, compared whole.
  std::string LOutput;
  ASSERT_EQ(Curl({"-o", LOut.File("large"), Url("large")}, LOutput), 0) << LOutput;
  EXPECT_TRUE(ReadFile(LOut.File("large")) == ReadFile(GFiles->File("large")));
}

TEST_F(ZnFTPServerInteropTest, CurlUploadsResumesAppendsAndListsOverIPv4AndIPv6) {
  Start(true);
  TZnTempDir LOut;
  const std::string LData = Bytes(250000, 11);
  WriteFile(LOut.File("up"), LData);
  std::string LOutput;
  for (const std::vector<std::string>& LMode :
       {std::vector<std::string>{"--ftp-pasv"}, std::vector<std::string>{"-P", "127.0.0.1"}}) {
    std::vector<std::string> LArgs = LMode;
    LArgs.insert(LArgs.end(), {"-T", LOut.File("up"), Url("stored")});
    ASSERT_EQ(Curl(LArgs, LOutput), 0) << LOutput;
    EXPECT_TRUE(ReadFile(GFiles->File("stored")) == LData);
  }
  // Append: the stored file grows by the upload.
  ASSERT_EQ(Curl({"--append", "-T", LOut.File("up"), Url("stored")}, LOutput), 0) << LOutput;
  EXPECT_TRUE(ReadFile(GFiles->File("stored")) == LData + LData);
  // Resume: a partial download completed from where it stopped.
  WriteFile(LOut.File("part"), ReadFile(GFiles->File("f250000")).substr(0, 100000));
  ASSERT_EQ(Curl({"-C", "-", "-o", LOut.File("part"), Url("f250000")}, LOutput), 0) << LOutput;
  EXPECT_TRUE(ReadFile(LOut.File("part")) == ReadFile(GFiles->File("f250000")));
  // MLSD names every file with its size.
  ASSERT_EQ(Curl({"-X", "MLSD", Url("")}, LOutput), 0) << LOutput;
  EXPECT_NE(LOutput.find("size=250000;"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("; f250000"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("type=file;"), std::string::npos) << LOutput;
  // IPv6: EPSV and EPRT over ::1.
  if (TZnSocketHandle* L6 = FServer.Bindings()->Items(1); L6 != nullptr && L6->Port() > 0) {
    const std::string LUrl = "ftp://[::1]:" + std::to_string(PortOf(FServer, 1)) + "/f102400";
    for (const std::vector<std::string>& LMode :
         {std::vector<std::string>{"--ftp-pasv"}, std::vector<std::string>{"-P", "::1"}}) {
      std::vector<std::string> LArgs = LMode;
      LArgs.insert(LArgs.end(), {"-g", "-o", LOut.File("v6"), LUrl});
      ASSERT_EQ(Curl(LArgs, LOutput), 0) << LOutput;
      EXPECT_TRUE(ReadFile(LOut.File("v6")) == ReadFile(GFiles->File("f102400")));
    }
    // PASV has no room for an IPv6 address: 522 sends the client to EPSV.
    int LExit = 0;
    const std::string LPasv = Python(
        "import ftplib, sys\nf = ftplib.FTP()\nf.connect('::1', int(sys.argv[3]), timeout=30)\nf.login('u', 'p')\n"
        "for c in ('PASV', 'P@SW'):\n    try: print(f.sendcmd(c))\n    except ftplib.all_errors as e: print(e)\n",
        LExit, std::to_string(PortOf(FServer, 1)));
    EXPECT_EQ(LPasv, "522 Network protocol not supported, use (2)\n522 Network protocol not supported, use (2)\n");
  }
}

TEST_F(ZnFTPServerInteropTest, CurlOverFTPSExplicitClearCommandChannelAndImplicit) {
  const std::string LReason = UseTLS(utUseExplicitTLS);
  if (!LReason.empty()) GTEST_SKIP() << LReason;
  FServer.FTPSecurityOptions().SetPermitCCC(true);
  Start();
  TZnTempDir LOut;
  std::string LOutput;
  // --ssl-reqd: AUTH TLS, PBSZ 0, PROT P, then TLS data connections both ways.
  ASSERT_EQ(Curl({"--ssl-reqd", "--cacert", Pki("ca.pem"), "-o", LOut.File("a"), Url("f250000")}, LOutput), 0)
      << LOutput;
  EXPECT_TRUE(ReadFile(LOut.File("a")) == ReadFile(GFiles->File("f250000")));
  ASSERT_EQ(Curl({"--ssl-reqd", "--cacert", Pki("ca.pem"), "-T", GFiles->File("f102400"), Url("tls-up")}, LOutput), 0)
      << LOutput;
  EXPECT_TRUE(ReadFile(GFiles->File("tls-up")) == ReadFile(GFiles->File("f102400")));
  // CCC after the login: the control connection goes back to plain text.
  ASSERT_EQ(Curl({"--ssl-reqd", "--ftp-ssl-ccc", "--cacert", Pki("ca.pem"), "-o", LOut.File("b"), Url("f1")}, LOutput),
            0)
      << LOutput;
  EXPECT_TRUE(ReadFile(LOut.File("b")) == ReadFile(GFiles->File("f1")));
  FServer.SetActive(false);
  // Implicit TLS: TLS from the first byte on its own server.
  TZnFTPServer LImplicit;
  LImplicit.SetFTPFileSystem(&FFiles);
  LImplicit.SetIOHandler(&FHandler);
  LImplicit.SetUseTLS(utUseImplicitTLS);
  LImplicit.OnUserLogin = FServer.OnUserLogin;
  AddLoopbackBinding(LImplicit);
  LImplicit.SetActive(true);
  const std::string LUrl = "ftps://127.0.0.1:" + std::to_string(PortOf(LImplicit)) + "/f250000";
  ASSERT_EQ(Curl({"--cacert", Pki("ca.pem"), "-o", LOut.File("c"), LUrl}, LOutput), 0) << LOutput;
  EXPECT_TRUE(ReadFile(LOut.File("c")) == ReadFile(GFiles->File("f250000")));
  LImplicit.SetActive(false);
}

// The abort exchange as ftplib makes it: abort() from retrbinary's callback sends ABOR with
// its last byte urgent; abort() reads the 426, retrbinary the 226, and the connection goes on.
constexpr const char* kAbortScript = R"PY(
import ftplib, sys
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)
f.login('u', 'p')
state = {}
def cb(data):
    if 'abort' not in state:
        state['abort'] = f.abort()
try:
    print('retr', f.retrbinary('RETR large', cb))
except ftplib.all_errors as e:
    print('retr-error', e)
print('abort', state.get('abort'))
print('noop', f.sendcmd('NOOP'))
f.quit()
)PY";

TEST_F(ZnFTPServerInteropTest, FtplibAbortGets426Then226) {
  Start();
  int LExit = 0;
  const std::string LOutput = Python(kAbortScript, LExit);
  ASSERT_EQ(LExit, 0) << LOutput;
  EXPECT_NE(LOutput.find("abort 426 Data connection closed abnormally."), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("retr 226 Closing data connection."), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("noop 200 NOOP Command successful."), std::string::npos) << LOutput;
}

// STAT during a transfer is answered while the data still flow; NOOP only after the 226. The
// callback keeps reading the data meanwhile, as a client that waits for a reply must.
constexpr const char* kStatScript = R"PY(
import ftplib, select, sys
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)
f.login('u', 'p')
mode = sys.argv[3] if len(sys.argv) > 3 else 'stat'
state = {'sent': False, 'during': []}
def cb(data):
    if not state['sent']:
        state['sent'] = True
        if mode == 'stat':
            f.sock.sendall(b'STAT\r\nNOOP\r\n')
        else:
            f.sock.sendall(b'NOOP\r\n' * 65)
    elif mode == 'stat' and not state['during'] and select.select([f.sock], [], [], 0)[0]:
        state['during'].append(f.getmultiline())
try:
    print('retr', f.retrbinary('RETR large', cb))
except ftplib.all_errors as e:
    print('retr-error', e)
print('during', state['during'])
if mode == 'stat':
    print('after', f.getresp())
)PY";

TEST_F(ZnFTPServerInteropTest, FtplibStatDuringATransferAndTheBoundedQueue) {
  Start();
  int LExit = 0;
  std::string LOutput = Python(kStatScript, LExit, "stat");
  ASSERT_EQ(LExit, 0) << LOutput;
  EXPECT_NE(LOutput.find("during ['211 End of Status']"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("retr 226 Closing data connection."), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("after 200 NOOP Command successful."), std::string::npos) << LOutput;
  // 65 lines during one transfer: the 65th closes the connection with 421.
  LOutput = Python(kStatScript, LExit, "flood");
  ASSERT_EQ(LExit, 0) << LOutput;
  EXPECT_NE(LOutput.find("retr-error 421 Service not available, closing control connection."), std::string::npos)
      << LOutput;
}

// FTP_TLS with prot_p: a TLS download, a TLS upload and MLSD over a TLS data connection.
constexpr const char* kTLSScript = R"PY(
import ftplib, hashlib, io, ssl, sys
ctx = ssl.create_default_context(cafile=sys.argv[2])
f = ftplib.FTP_TLS(context=ctx)
f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)
f.login('u', 'p')
print('prot', f.prot_p())
out = io.BytesIO()
f.retrbinary('RETR f250000', out.write)
print('same', out.getvalue() == open('f250000', 'rb').read())
print('stor', f.storbinary('STOR tls-stored', io.BytesIO(b'x' * 300000)))
print('stored', open('tls-stored', 'rb').read() == b'x' * 300000)
names = dict(f.mlsd())
print('mlsd', names['f102400']['size'], names['f102400']['type'])
f.quit()
)PY";

TEST_F(ZnFTPServerInteropTest, FtplibTLSDataConnectionsAndMlsd) {
  const std::string LReason = UseTLS(utUseExplicitTLS);
  if (!LReason.empty()) GTEST_SKIP() << LReason;
  Start();
  int LExit = 0;
  const std::string LOutput = Python(kTLSScript, LExit);
  ASSERT_EQ(LExit, 0) << LOutput;
  EXPECT_NE(LOutput.find("prot 200 PROT Command OK. Using Private data connection"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("same True"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("stored True"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("mlsd 102400 file"), std::string::npos) << LOutput;
}

// MODE Z both ways, the compressed streams made and read by zlib itself.
constexpr const char* kModeZScript = R"PY(
import ftplib, sys, zlib
f = ftplib.FTP()
f.connect('127.0.0.1', int(sys.argv[1]), timeout=30)
f.login('u', 'p')
f.voidcmd('TYPE I')
print('mode', f.sendcmd('MODE Z'))
for level in ('1', '7'):
    print('opts', f.sendcmd('OPTS MODE Z LEVEL ' + level).split('\n')[1])
    conn = f.transfercmd('RETR large')
    d = zlib.decompressobj()
    parts = []
    while True:
        b = conn.recv(65536)
        if not b: break
        parts.append(d.decompress(b))
    parts.append(d.flush())
    conn.close()
    f.voidresp()
    print('down', level, b''.join(parts) == open('large', 'rb').read())
data = open('f250000', 'rb').read() * 3
conn = f.transfercmd('STOR zstored')
conn.sendall(zlib.compress(data, 6))
conn.close()
print('up', f.voidresp())
print('stored', open('zstored', 'rb').read() == data)
f.quit()
)PY";

TEST_F(ZnFTPServerInteropTest, ModeZBothWaysWithZlib) {
  Start();
  int LExit = 0;
  const std::string LOutput = Python(kModeZScript, LExit);
  ASSERT_EQ(LExit, 0) << LOutput;
  EXPECT_NE(LOutput.find("mode 200 Mode set to Z."), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("down 1 True"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("down 7 True"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("up 226 Closing data connection."), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("stored True"), std::string::npos) << LOutput;
}

// lftp reads our MLSD (it takes a line that does not start with the type for no entry):
// cls -l lists the tree and mirror copies it whole; the LIST lines show the modes the files
// have.
TEST_F(ZnFTPServerInteropTest, LftpListsAndMirrorsATree) {
  const std::string LLftp = FindProgram("lftp");
  if (LLftp.empty()) GTEST_SKIP() << "lftp is not installed";
  const std::string LTree = GFiles->File("tree");
  mkdir(LTree.c_str(), 0755);
  mkdir((LTree + "/sub").c_str(), 0755);
  chmod((LTree + "/sub").c_str(), 0755);
  WriteFile(LTree + "/a.txt", "alpha\n");
  chmod((LTree + "/a.txt").c_str(), 0644);
  WriteFile(LTree + "/sub/b.bin", Bytes(70000, 3));
  Start();
  TZnTempDir LOut;
  const std::string LScript = "set cmd:interactive no; set net:max-retries 1; set net:timeout 20; "
                              "set ftp:ssl-allow no; set ftp:use-mlsd yes; open -u u,p ftp://127.0.0.1:" +
                              std::to_string(Port()) + "; cls -l tree; mirror tree " + LOut.File("tree") +
                              "; set ftp:use-mlsd no; cache flush; cls -l tree";
  std::string LOutput;
  ASSERT_EQ(RunProgram({LLftp, "-c", LScript}, LOutput, ".", "", 60000), 0) << LOutput;
  EXPECT_NE(LOutput.find("-rw-r--r--"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("drwxr-xr-x"), std::string::npos) << LOutput;
  EXPECT_NE(LOutput.find("a.txt"), std::string::npos) << LOutput;
  EXPECT_EQ(ReadFile(LOut.File("tree/a.txt")), "alpha\n");
  EXPECT_TRUE(ReadFile(LOut.File("tree/sub/b.bin")) == Bytes(70000, 3));
}

}  // namespace
}  // namespace ZnTest
