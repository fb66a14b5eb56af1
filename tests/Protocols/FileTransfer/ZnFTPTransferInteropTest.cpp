// The FTP client's transfers against Debian's vsftpd on loopback with a private
// configuration: downloads and uploads of several sizes in PASV, EPSV, PORT and EPRT,
// resume, a listing of a tree, PROT P data connections (vsftpd refuses one that does not
// resume the control connection's TLS session), Abort from a second thread, and a
// site-to-site copy between two servers.
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "Protocols/Foundation/ZnSSLTestSupport.h"
#include "Support/ZnVsftpd.h"

namespace Zarn {
namespace {

// Runs a client against a real server process and compares what arrives with sample bytes that are
// the same in each run, since a file's size is also its random seed. The server is built on first
// use and shared by the tests, so its files last from one test to the next and uploads need names
// of their own. The fixture sets up a client and its TLS handler before each test, then
// disconnects and detaches them afterwards. Tests choose the mode and protection before Connect,
// and read uploads straight from the server's directory rather than through the client.
std::string RandomBytes(size_t ACount, unsigned ASeed) {
  std::mt19937 LGen(ASeed);
  std::string L(ACount, '\0');
  for (auto& C : L) C = static_cast<char>(LGen());
  return L;
}

// Makes each size once and hands out a reference to the cached copy. The reference stays valid
// while other sizes are added, because a std::map does not move its elements. Size 0 needs no
// filling: a new entry is already empty.
const std::string& Sample(int64_t ASize) {
  static std::map<int64_t, std::string> LSamples;
  auto& L = LSamples[ASize];
  if (static_cast<int64_t>(L.size()) != ASize) L = RandomBytes(static_cast<size_t>(ASize), static_cast<unsigned>(ASize));
  return L;
}

// The server publishes one file per entry, named "f" and the size, so 10 * 1024 * 1024 becomes
// "f10485760". Tests use such names literally, and one counts connections from the four entries,
// so a change here must be carried to them.
constexpr int64_t CSizes[] = {0, 1, 102400, 10 * 1024 * 1024};

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does.
std::string ReadFile(const std::string& APath) {
  std::ifstream LIn(APath, std::ios::binary);
  std::stringstream L;
  L << LIn.rdbuf();
  return L.str();
}

/// vsftpd with anonymous uploads into "up" and TLS offered (session reuse required).
class TTransferVsftpd : public ZnTest::TZnVsftpd {
public:
  TTransferVsftpd()
      : ZnTest::TZnVsftpd(
            "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\n"
            "require_ssl_reuse=YES\nssl_ciphers=HIGH\nwrite_enable=YES\nanon_upload_enable=YES\n"
            "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n",
            Files()) {
    // With no running server there is no root to fill; the tests look at Error() themselves and
    // skip.
    if (!Error().empty()) return;
    mkdir((Root() + "/up").c_str(), 0777);
    // The umask cuts the mode given to mkdir (0777 becomes 0755 under 022), but not the one given
    // to chmod, so this is what opens the directory to anonymous uploads.
    chmod((Root() + "/up").c_str(), 0777);
    mkdir((Root() + "/tree").c_str(), 0755);
    mkdir((Root() + "/tree/sub").c_str(), 0755);
    std::ofstream(Root() + "/tree/alpha.txt") << "alpha";
    std::ofstream(Root() + "/tree/beta.bin") << "beta!";
  }

private:
  // Static because it runs as an argument to the base constructor, before this object's own part
  // exists.
  static std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> L;
    for (int64_t LSize : CSizes) L["f" + std::to_string(LSize)] = Sample(LSize);
    return L;
  }
};

TTransferVsftpd& Vsftpd() {
  static TTransferVsftpd LServer;
  return LServer;
}

struct TMode {
  const char* Name;
  bool Passive;
  bool Extended;
};
// The order matters: the TLS test picks EPSV and PORT by index.
constexpr TMode CModes[] = {{"PASV", true, false}, {"EPSV", true, true}, {"PORT", false, false}, {"EPRT", false, true}};

class ZnFTPTransferInteropTest : public ::testing::Test {
protected:
  // The TLS check comes first so that no server is started when the tests cannot run anyway. A
  // skip here also keeps the test body from running.
  void SetUp() override {
    if (!ZnTest::TLSSkipReason().empty()) GTEST_SKIP() << ZnTest::TLSSkipReason();
    if (!Vsftpd().Error().empty()) GTEST_SKIP() << Vsftpd().Error();
    Prepare(FTP, FHandler, Vsftpd().Port());
  }
  // Static so that tests with further clients can set them up the same way. The caller's
  // unique_ptr keeps ownership of the handler and the client gets a bare pointer, so the client
  // must be detached before the handler goes.
  static void Prepare(TZnFTP& AFTP, std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL>& VHandler, int APort) {
    AFTP.SetHost("127.0.0.1");
    AFTP.SetPort(APort);
    AFTP.SetUsername("anonymous");
    AFTP.SetPassword("zarn@example.org");
    AFTP.SetReadTimeout(10000);
    VHandler = ZnTest::TrustingHandler();
    VHandler->SetReadTimeout(10000);
    AFTP.SetIOHandler(VHandler.get());
  }
  void TearDown() override {
    try {
      if (FTP.Connected()) FTP.Disconnect();
    } catch (const std::exception&) {
    }
    // FHandler is declared after FTP and so is destroyed before it; without this the client would
    // hold a dangling pointer. The catch above lets this line run even when Disconnect raises.
    FTP.SetIOHandler(nullptr);
  }
  void UseMode(const TMode& AMode) {
    FTP.SetPassive(AMode.Passive);
    FTP.SetUseExtensionDataPort(AMode.Extended);
  }
  void UsePrivateData() {
    FTP.SetUseTLS(utUseRequireTLS);
    FTP.SetDataPortProtection(ftpdpsPrivate);
  }
  // Each size down and up in the current mode.
  void RoundTrips(const std::string& AMode) {
    for (int64_t LSize : CSizes) {
      SCOPED_TRACE(AMode + " " + std::to_string(LSize));
      TMemoryStream LDown;
      // A failed ASSERT leaves only this helper, not the calling test, which goes on to its
      // Disconnect.
      ASSERT_NO_THROW(FTP.Get("f" + std::to_string(LSize), &LDown));
      ASSERT_EQ(LDown.Size(), LSize);
      LDown.SetPosition(0);
      std::string LGot(static_cast<size_t>(LSize), '\0');
      if (LSize > 0) LDown.ReadBuffer(LGot.data(), LSize);
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
      EXPECT_TRUE(LGot == Sample(LSize));
      // The mode is part of the name ("up/PASV102400", "up/tlsEPSV102400"), so a file left by
      // another mode cannot pass for this upload.
      const std::string LName = "up/" + AMode + std::to_string(LSize);
      LDown.SetPosition(LDown.Size());  // STOR sends the whole stream whatever its position
      ASSERT_NO_THROW(FTP.Put(&LDown, LName));
      EXPECT_TRUE(ReadFile(Vsftpd().Root() + "/" + LName) == Sample(LSize));
    }
  }

  TZnFTP FTP;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> FHandler;
};

TEST_F(ZnFTPTransferInteropTest, GetAndPutInEveryDataPortMode) {
  for (const TMode& LMode : CModes) {
    UseMode(LMode);
    FTP.Connect();
    EXPECT_EQ(FTP.ExtendedPortsActive(), LMode.Extended);
    RoundTrips(LMode.Name);
    FTP.Disconnect();
  }
}

TEST_F(ZnFTPTransferInteropTest, ProtectedDataConnectionsResumeTheSession) {
  UsePrivateData();
  // Every data connection checks the control connection's host name and resumed its session.
  int LChecked = 0;
  FTP.OnDataChannelCreate = [&](TObject*, TZnTCPConnection* AChannel) {
    auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketOpenSSL*>(AChannel->IOHandler());
    ASSERT_NE(LTLS, nullptr);
    EXPECT_EQ(LTLS->URIToCheck(), "ftp://127.0.0.1/");
  };
  // Whether the session was resumed is known only after the handshake, so it is asked when the
  // channel is destroyed, not when it is created.
  FTP.OnDataChannelDestroy = [&](TObject*, TZnTCPConnection* AChannel) {
    auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketOpenSSL*>(AChannel->IOHandler());
    ASSERT_NE(LTLS, nullptr);
    EXPECT_TRUE(LTLS->SessionReused());
    ++LChecked;
  };
  // One passive and one active mode, so the data connection is opened once by the client's side
  // and once by the server's.
  for (const TMode& LMode : {CModes[1], CModes[2]}) {
    UseMode(LMode);
    FTP.Connect();
    ASSERT_TRUE(FTP.ControlTLSActive());
    RoundTrips(std::string("tls") + LMode.Name);
    FTP.Disconnect();
  }
  // Two modes, four sizes, one download and one upload each: 2 * 4 * 2 = 16. The empty file counts
  // too, as it also takes a data connection.
  EXPECT_EQ(LChecked, 16);
}

TEST_F(ZnFTPTransferInteropTest, ProgressCountsTheBytesMoved) {
  // OnWork gives the bytes moved so far: never less than before, and the size at the end.
  std::vector<int32_t> LCounts;
  FTP.OnWork = [&](TObject*, TWorkMode, int32_t ACount) { LCounts.push_back(ACount); };
  FTP.SetPassive(true);
  FTP.Connect();
  for (int64_t LSize : {int64_t(102400), int64_t(10 * 1024 * 1024)}) {
    SCOPED_TRACE(LSize);
    TMemoryStream LDown;
    // Without clearing, the counts of the previous transfer would stand before the new, smaller
    // ones and the sorted check would fail.
    LCounts.clear();
    FTP.Get("f" + std::to_string(LSize), &LDown);
    ASSERT_FALSE(LCounts.empty());
    EXPECT_TRUE(std::is_sorted(LCounts.begin(), LCounts.end()));
    EXPECT_EQ(LCounts.back(), LSize);
    LCounts.clear();
    FTP.Put(&LDown, "up/progress" + std::to_string(LSize));
    ASSERT_FALSE(LCounts.empty());
    EXPECT_TRUE(std::is_sorted(LCounts.begin(), LCounts.end()));
    EXPECT_EQ(LCounts.back(), LSize);
  }
}

TEST_F(ZnFTPTransferInteropTest, ResumeAndFiles) {
  FTP.SetPassive(true);
  FTP.Connect();
  const std::string& L10M = Sample(10 * 1024 * 1024);
  for (int64_t LAt : {int64_t(1000), int64_t(5 * 1024 * 1024)}) {
    TMemoryStream LPart;
    // Writing leaves the position at LAt, which is where the resumed Get goes on. For 1000 the
    // server has 10484760 bytes left to send; a restart from 0 would make the stream 1000 bytes
    // too long.
    LPart.WriteBuffer(L10M.data(), LAt);
    FTP.Get("f10485760", &LPart, true);
    ASSERT_EQ(LPart.Size(), static_cast<int64_t>(L10M.size()));
    std::string LGot(L10M.size(), '\0');
    LPart.SetPosition(0);
    LPart.ReadBuffer(LGot.data(), LPart.Size());
    EXPECT_TRUE(LGot == L10M) << LAt;
  }
  // Files: created when missing, refused when present, appended to on resume.
  ZnTest::TZnTempDir LDir;
  const std::string LFile = LDir.File("copy");
  FTP.Get("f102400", LFile);
  EXPECT_TRUE(ReadFile(LFile) == Sample(102400));
  EXPECT_THROW(FTP.Get("f102400", LFile), EZnFTPFileAlreadyExists);
  // Cuts the copy to its first 4000 bytes, so the resumed Get below has to append the other 98400.
  std::ofstream(LFile, std::ios::trunc | std::ios::binary) << Sample(102400).substr(0, 4000);
  FTP.Get("f102400", LFile, false, true);
  EXPECT_TRUE(ReadFile(LFile) == Sample(102400));
  // The third argument allows overwriting: the 102400 bytes are replaced by a single one.
  FTP.Get("f1", LFile, true);
  EXPECT_EQ(ReadFile(LFile), Sample(1));
  FTP.Put(LFile, "up/fromfile");
  EXPECT_EQ(ReadFile(Vsftpd().Root() + "/up/fromfile"), Sample(1));
  FTP.Put(LFile, "up/fromfile", true);
  EXPECT_EQ(ReadFile(Vsftpd().Root() + "/up/fromfile"), Sample(1) + Sample(1));
  EXPECT_EQ(FTP.Size("f102400"), 102400);
  EXPECT_EQ(FTP.Size("missing"), -1);
  FTP.Noop();
}

TEST_F(ZnFTPTransferInteropTest, ListingOfATree) {
  FTP.SetPassive(true);
  FTP.Connect();
  int LRetrieved = 0;
  FTP.OnRetrievedDir = [&](TObject*) { ++LRetrieved; };
  TStringList LLines;
  FTP.List(&LLines, "tree");
  EXPECT_EQ(LRetrieved, 1);
  EXPECT_EQ(LLines.Count(), 3);
  EXPECT_FALSE(FTP.ListIsMLSD());
  std::vector<std::string> LNames;
  // The name is what follows the last space, which holds because no name in the tree contains one.
  for (int I = 0; I < LLines.Count(); ++I) LNames.push_back(LLines[I].substr(LLines[I].rfind(' ') + 1));
  std::sort(LNames.begin(), LNames.end());
  EXPECT_EQ(LNames, (std::vector<std::string>{"alpha.txt", "beta.bin", "sub"}));
  // The entries are parsed on first read: OnDirParseStart twice, OnDirParseEnd once.
  int LStarts = 0, LEnds = 0;
  FTP.OnDirParseStart = [&](TObject*) { ++LStarts; };
  FTP.OnDirParseEnd = [&](TObject*) { ++LEnds; };
  // The handlers are set after List, so the counts show that parsing waits for this call. The
  // second call must find the entries ready and leave the counts at 2 and 1.
  ASSERT_NE(FTP.DirectoryListing(), nullptr);
  FTP.DirectoryListing();
  EXPECT_EQ(LStarts, 2);
  EXPECT_EQ(LEnds, 1);
  FTP.List(&LLines, "tree", false);
  // Still 3, not 6: the second listing replaces the lines of the first.
  EXPECT_EQ(LLines.Count(), 3);
  // The transfer type came back to binary: a download stays byte for byte.
  TMemoryStream LDown;
  FTP.Get("f102400", &LDown);
  EXPECT_EQ(LDown.Size(), 102400);
}

// A destination that calls Abort from a second thread once the download is under way.
class TAbortingStream : public TMemoryStream {
public:
  explicit TAbortingStream(TZnFTP& AFTP) : FFTP(AFTP) {}
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const int64_t L = TMemoryStream::Write(ABuffer, ACount);
    if (!FDone && Size() > 1024 * 1024) {
      FDone = true;
      // Joining here holds the transfer inside this write until Abort returns, so the download
      // cannot finish first. It also means that Abort must not wait for the transferring thread,
      // or both would hang.
      std::thread([this] { FFTP.Abort(); }).join();
    }
    return L;
  }

private:
  TZnFTP& FFTP;
  bool FDone = false;
};

TEST_F(ZnFTPTransferInteropTest, AbortFromASecondThread) {
  for (bool LPassive : {true, false}) {
    SCOPED_TRACE(LPassive);
    FTP.SetPassive(LPassive);
    FTP.Connect();
    std::vector<std::string> LStatus;
    FTP.OnStatus = [&](TObject*, TZnStatus, const std::string& AText) { LStatus.push_back(AText); };
    // A failure leaves this scope by an exception: the handler must not outlive LStatus.
    std::unique_ptr<TZnFTP, void (*)(TZnFTP*)> LForget(&FTP, [](TZnFTP* AFTP) { AFTP->OnStatus = nullptr; });
    TAbortingStream LDown(FTP);
    // An aborted Get returns normally instead of raising.
    FTP.Get("f10485760", &LDown);
    EXPECT_LT(LDown.Size(), 10 * 1024 * 1024);
    ASSERT_FALSE(LStatus.empty());
    EXPECT_EQ(LStatus.back(), "Transfer aborted");
    EXPECT_EQ(FTP.DataChannel(), nullptr);
    FTP.Noop();  // the control connection is in step
    TMemoryStream LAgain;
    FTP.Get("f102400", &LAgain);
    EXPECT_EQ(LAgain.Size(), 102400);
    FTP.OnStatus = nullptr;
    FTP.Disconnect();
  }
}

TEST_F(ZnFTPTransferInteropTest, SiteToSiteBetweenTwoServers) {
  TTransferVsftpd LOther;
  if (!LOther.Error().empty()) GTEST_SKIP() << LOther.Error();
  TZnFTP LDest;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> LDestHandler;
  Prepare(LDest, LDestHandler, LOther.Port());
  FTP.Connect();
  LDest.Connect();
  EXPECT_TRUE(FTP.SiteToSiteUpload(&LDest, "f102400", "up/copied"));
  EXPECT_TRUE(ReadFile(LOther.Root() + "/up/copied") == Sample(102400));
  // Called on the receiving client this time, so the data flows the same way as above, from the
  // shared server to LOther.
  EXPECT_TRUE(LDest.SiteToSiteDownload(&FTP, "f1", "up/back"));
  EXPECT_EQ(ReadFile(LOther.Root() + "/up/back"), Sample(1));
  FTP.Noop();
  LDest.Noop();

  // One site encrypted, the other not: refused before any command.
  TZnFTP LTLS;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> LTLSHandler;
  Prepare(LTLS, LTLSHandler, LOther.Port());
  LTLS.SetUseTLS(utUseRequireTLS);
  LTLS.Connect();
  EXPECT_THROW(FTP.SiteToSiteUpload(&LTLS, "f1"), EZnFTPSToSNoDataProtection);
  // Both sites still answer, so the refusal left no stray reply on either control connection.
  LTLS.Noop();
  FTP.Noop();
  // Both encrypted, and neither server offers SSCN or CPSV (vsftpd does not).
  TZnFTP LTLS2;
  std::unique_ptr<TZnSSLIOHandlerSocketOpenSSL> LTLS2Handler;
  Prepare(LTLS2, LTLS2Handler, Vsftpd().Port());
  LTLS2.SetUseTLS(utUseRequireTLS);
  LTLS2.Connect();
  EXPECT_THROW(LTLS2.SiteToSiteUpload(&LTLS, "f1"), EZnFTPSToSBothMostSupportSSCN);
  LTLS2.Noop();
  LTLS2.Disconnect();
  LTLS2.SetIOHandler(nullptr);
  LTLS.Disconnect();
  LDest.Disconnect();
  // The handlers were declared after their clients and are destroyed first, so each client lets go
  // of its handler here.
  LTLS.SetIOHandler(nullptr);
  LDest.SetIOHandler(nullptr);
}

}  // namespace
}  // namespace Zarn
