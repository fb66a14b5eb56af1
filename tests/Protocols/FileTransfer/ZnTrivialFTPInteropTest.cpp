// Our client against the tftpd-hpa server, and our server against the tftp-hpa and atftp
// clients, all on loopback.

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>
#include "Protocols/FileTransfer/ZnTFTPTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using ZnTest::RandomBytes;
using ZnTest::ReadFile;
using ZnTest::TRawUDP;
using ZnTest::WriteFile;

constexpr const char* TftpdPath = "/usr/sbin/in.tftpd";

/// A port no one uses at the moment.
int FreeUDPPort() {
  // The system picks the port when the probe binds to port 0. The probe's destructor closes the
  // socket on return, which frees the port for the server to bind.
  TRawUDP LProbe;
  return LProbe.Port();
}

/// tftpd-hpa on a private root, started as the test's own user; AExtra are more options.
class TTftpd {
public:
  // The constructor just launches the process; call WaitReady before sending real requests. The
  // user name comes from the running uid, with root as the fallback when the uid has no passwd
  // entry.
  TTftpd(const std::string& ARoot, const std::vector<std::string>& AExtra, const std::string& ALogDir) {
    const passwd* LUser = ::getpwuid(::getuid());
    Port = FreeUDPPort();
    // -L keeps the server in the foreground, so that it stays the process started here, -s makes
    // ARoot its root folder, and -c lets clients create files, which the upload of new-file
    // depends on.
    std::vector<std::string> LArgs = {TftpdPath, "-L", "-a", "127.0.0.1:" + std::to_string(Port), "-s", ARoot, "-c",
                                      "-u", LUser ? LUser->pw_name : "root"};
    LArgs.insert(LArgs.end(), AExtra.begin(), AExtra.end());
    Process = std::make_unique<ZnTest::TZnPeerProcess>(LArgs, ALogDir);
  }
  /// Waits until the server answers a request (for a file that does not exist).
  bool WaitReady() {
    TRawUDP LProbe;
    // The request is sent anew in each round, because a datagram that arrives before the server
    // has bound its port is lost. With 100 ms per round, a silent server is given up after about
    // 10 seconds. A non-empty answer of whatever kind counts, and here an error packet is the
    // expected one.
    for (int I = 0; I < 100; ++I) {
      LProbe.SendTo(Port, ZnTest::Request(1, "no-such-probe", "octet"));
      int LFrom = 0;
      if (!LProbe.Receive(LFrom, 100).empty()) return true;
    }
    return false;
  }

  int Port = 0;
  std::unique_ptr<ZnTest::TZnPeerProcess> Process;
};

class ZnTrivialFTPTftpdTest : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so the tests need no checks of their own for
  // the server program.
  void SetUp() override {
    if (access(TftpdPath, X_OK) != 0) GTEST_SKIP() << "tftpd-hpa is not installed (" << TftpdPath << ")";
    if (geteuid() != 0) GTEST_SKIP() << "tftpd-hpa needs root to change into its root folder (-s)";
    // tftpd-hpa looks its address up with AI_ADDRCONFIG, which finds nothing on a machine
    // whose only IPv4 address is loopback's (a bare network namespace): it will not start.
    if (!HasNonLoopbackIPv4()) GTEST_SKIP() << "tftpd-hpa needs a non-loopback IPv4 address to start";
  }
  static bool HasNonLoopbackIPv4() {
    ifaddrs* LList = nullptr;
    if (getifaddrs(&LList) != 0) return false;
    bool LFound = false;
    // ifa_addr can be null for an interface without an address, so it is tested before the family
    // is read. The loop stops at the first match.
    for (ifaddrs* A = LList; A && !LFound; A = A->ifa_next) {
      LFound = A->ifa_addr && A->ifa_addr->sa_family == AF_INET && !(A->ifa_flags & IFF_LOOPBACK);
    }
    freeifaddrs(LList);
    return LFound;
  }
  // ASSERT_TRUE leaves this helper but not the calling test, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE; otherwise they would go on with a client that has no host or port
  // set.
  void StartServer(const std::vector<std::string>& AExtra = {}) {
    Server = std::make_unique<TTftpd>(Root.Path(), AExtra, Logs.Path());
    ASSERT_TRUE(Server->WaitReady()) << Server->Process->Output();
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server->Port);
  }

  // Both folders are declared before Server and are therefore destroyed after it, so they outlast
  // the process object that uses them.
  ZnTest::TZnTempDir Root;
  ZnTest::TZnTempDir Logs;
  std::unique_ptr<TTftpd> Server;
  TZnTrivialFTP Client;
};

TEST_F(ZnTrivialFTPTftpdTest, DownloadsAtEveryBlockSize) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // TFTP ends a transfer with a block shorter than the block size. At 512, a file of 511 bytes is
  // one short block, 512 bytes need a full block and then an empty one, and 513 a full block and
  // one byte. 3 MiB is an exact multiple of 8192 too (384 blocks), but not of 1428.
  const std::vector<size_t> LSizes = {0, 511, 512, 513, 1024, 3 * 1024 * 1024};
  for (int32_t LBlockSize : {512, 1428, 8192}) {
    Client.SetRequestedBlockSize(LBlockSize);
    for (size_t LSize : LSizes) {
      SCOPED_TRACE(std::to_string(LBlockSize) + " / " + std::to_string(LSize));
      // The size is also the seed, so the contents differ from size to size.
      const std::string LData = RandomBytes(LSize, static_cast<unsigned>(LSize));
      WriteFile(Root.File("f"), LData);
      TStringStream LGot;
      Client.Get("f", LGot);
      // Comparing to a bool keeps up to 3 MiB of random bytes out of the failure message.
      EXPECT_EQ(LGot.DataString() == LData, true);
    }
  }
}

TEST_F(ZnTrivialFTPTftpdTest, BlockNumbersWrapAfter65535) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // 65536 full blocks and a short one: block numbers go round once.
  const std::string LData = RandomBytes(65536u * 512u + 100u, 3);
  WriteFile(Root.File("big"), LData);
  // The count of blocks depends on this size: at 512 the data takes 65537 blocks, more than a
  // 16-bit number can count, while at 8192 it would take 4097 and nothing would wrap.
  Client.SetRequestedBlockSize(512);
  TStringStream LGot;
  Client.Get("big", LGot);
  EXPECT_EQ(LGot.DataString().size(), LData.size());
  EXPECT_TRUE(LGot.DataString() == LData);
}

TEST_F(ZnTrivialFTPTftpdTest, RefusedOptionPutAndMissingFile) {
  // -r makes the server ignore the named option, so the client asks for 1428 and has to fall back
  // to the default of 512.
  ASSERT_NO_FATAL_FAILURE(StartServer({"-r", "blksize"}));
  const std::string LData = RandomBytes(2000);
  WriteFile(Root.File("f"), LData);
  int32_t LLargest = 0;
  Client.OnWork = [&](TObject*, TWorkMode, int32_t ACount) { LLargest = std::max(LLargest, ACount); };
  Client.SetRequestedBlockSize(1428);
  TStringStream LGot;
  Client.Get("f", LGot);
  EXPECT_EQ(LGot.DataString(), LData);
  // 512 bytes of data and the 4-byte header of opcode and block number.
  EXPECT_EQ(Client.BufferSize(), 516);
  TStringStream LSource(LData);
  Client.Put(LSource, "new-file");
  EXPECT_EQ(ReadFile(Root.File("new-file")), LData);
  try {
    Client.Get("missing", LGot);
    ADD_FAILURE();
  } catch (const EZnTFTPFileNotFound& E) {
    EXPECT_STRNE(E.what(), "");
  }
}

// -- Our server, real clients

class ZnTrivialFTPServerClientsTest : public ::testing::Test {
protected:
  /// The server, with what ABeforeActivate sets (events) set before it runs.
  void Start(const std::function<void()>& ABeforeActivate = {}) {
    // The order matters: events are set before the server is activated, and the completion handler
    // is assigned after ABeforeActivate, so it replaces one set there.
    Server = ZnTest::MakeServer();
    if (ABeforeActivate) ABeforeActivate();
    Server->OnTransferComplete = [this](TObject*, const bool ASuccess, const TPeerInfo&, TStream*& AStream,
                                        const bool) {
      // The handler takes over the stream, frees it and clears the server's pointer through the
      // reference. This comes before the result is recorded, so a test that has waited for the
      // result reads the file after its stream is gone.
      delete AStream;
      AStream = nullptr;
      // The events run in the server's threads while the test thread polls Results.
      std::lock_guard LLock(Lock);
      Results.push_back(ASuccess);
    };
    // The server asks for port 0, so the real port is known only after activation.
    Port = ZnTest::Activate(*Server);
  }
  bool WaitResults(size_t ACount) {
    return ZnTest::WaitUntil(
        [&] {
          // The lock is taken for each look and released between looks, so the handler can add its
          // result in the meantime.
          std::lock_guard LLock(Lock);
          return Results.size() >= ACount;
        },
        30000);
  }
  // ARun gets the remote name, the local path and true for an upload, and returns the client's
  // exit code. 200000 bytes end in a short block at both sizes used: 390 full blocks and 320 bytes
  // at 512, 140 and 80 at 1428.
  void CheckGetAndPut(const std::function<int(const std::string&, const std::string&, bool)>& ARun) {
    const std::string LData = RandomBytes(200000, 11);
    WriteFile(Root.File("served"), LData);
    WriteFile(Work.File("local"), LData);
    EXPECT_EQ(ARun("served", Work.File("fetched"), false), 0);
    EXPECT_TRUE(ReadFile(Work.File("fetched")) == LData);
    EXPECT_EQ(ARun("uploaded", Work.File("local"), true), 0);
    // The client can exit before the server has reported the upload, so both results are awaited
    // before the file is read.
    ASSERT_TRUE(WaitResults(2));
    EXPECT_TRUE(ReadFile(Root.File("uploaded")) == LData);
    // Taken after WaitResults, which locks the same non-recursive mutex itself.
    std::lock_guard LLock(Lock);
    EXPECT_EQ(Results, std::vector<bool>({true, true}));
  }

  ZnTest::TZnTempDir Root;
  ZnTest::TZnTempDir Work;
  std::unique_ptr<TZnTrivialFTPServer> Server;
  int Port = 0;
  std::mutex Lock;
  std::vector<bool> Results;
};

TEST_F(ZnTrivialFTPServerClientsTest, TftpHpaGetsAndPuts) {
  const std::string LTftp = ZnTest::FindProgram("tftp");
  if (LTftp.empty()) GTEST_SKIP() << "tftp (tftp-hpa) is not installed";
  Start();
  Server->SetRootPath(Root.Path());
  CheckGetAndPut([&](const std::string& ARemote, const std::string& ALocal, bool APut) {
    std::string LOutput;
    // The operands swap with the direction: put takes the local name first, get the remote one.
    const int LCode = ZnTest::RunProgram({LTftp, "-m", "binary", "127.0.0.1", std::to_string(Port), "-c",
                                          APut ? "put" : "get", APut ? ALocal : ARemote, APut ? ARemote : ALocal},
                                         LOutput, Work.Path());
    EXPECT_EQ(LOutput.find("Error"), std::string::npos) << LOutput;
    return LCode;
  });
  // A refused name reaches the client as the server's error.
  std::string LOutput;
  // The exit code is ignored here; the check is that the server's own error text reaches the user.
  ZnTest::RunProgram({LTftp, "-m", "binary", "127.0.0.1", std::to_string(Port), "-c", "get", "../x", Work.File("x")},
                     LOutput, Work.Path());
  EXPECT_NE(LOutput.find("Access to ../x denied"), std::string::npos) << LOutput;
}

TEST_F(ZnTrivialFTPServerClientsTest, AtftpGetsAndPutsWithTheOptionAndStreamsFromEvents) {
  const std::string LAtftp = ZnTest::FindProgram("atftp");
  if (LAtftp.empty()) GTEST_SKIP() << "atftp is not installed";
  // No root: the events hand the streams.
  Start([this] {
    // The stream made here is handed over through AStream and freed by the completion handler that
    // Start installs.
    Server->OnReadFile = [this](TObject*, std::string& AName, const TPeerInfo&, bool&, TStream*& AStream, bool&) {
      AStream = new TFileStream(Root.File(AName), fmOpenRead);
    };
    Server->OnWriteFile = [this](TObject*, std::string& AName, const TPeerInfo&, bool&, TStream*& AStream, bool&) {
      AStream = new TFileStream(Root.File(AName), fmCreate);
    };
  });
  CheckGetAndPut([&](const std::string& ARemote, const std::string& ALocal, bool APut) {
    std::string LOutput;
    const int LCode = ZnTest::RunProgram({LAtftp, "--option", "blksize 1428", APut ? "-p" : "-g", "-r", ARemote, "-l",
                                          ALocal, "127.0.0.1", std::to_string(Port)},
                                         LOutput, Work.Path());
    // Without the first letter the search finds both Error and error.
    EXPECT_EQ(LOutput.find("rror"), std::string::npos) << LOutput;
    EXPECT_EQ(LOutput.find("abort"), std::string::npos) << LOutput;
    return LCode;
  });
}

// Uploads through a relay that repeats the write request and some DATA packets, and for
// tftp-hpa also loses one DATA (sent again after its 1 s retransmit, while the server's own
// first wait is 200 ms): every upload completes, each repeated DATA is acknowledged again.
TEST_F(ZnTrivialFTPServerClientsTest, UploadsSurviveRepeatedAndLostPackets) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string LTftp = ZnTest::FindProgram("tftp");
  const std::string LAtftp = ZnTest::FindProgram("atftp");
  if (LTftp.empty() && LAtftp.empty()) GTEST_SKIP() << "neither tftp (tftp-hpa) nor atftp is installed";
  Start();
  Server->SetRootPath(Root.Path());
  Server->SetResendTimeout(200);
  const std::string LData = RandomBytes(20000, 5);
  WriteFile(Work.File("local"), LData);
  size_t LUploads = 0;
  if (!LTftp.empty()) {
    SCOPED_TRACE("tftp-hpa");
    // The relay counts the write request as packet 1, so DATA 1 is packet 2 and dup-c2s=3 repeats
    // DATA 2, whose two acknowledgements are counted below.
    ZnTest::TTFTPRelay LRelay(Port, {"dup-c2s=1", "dup-c2s=3", "drop-c2s=5", "dup-c2s=8", "dup-s2c=6"});
    ASSERT_NE(LRelay.Port(), 0);
    std::string LOutput;
    // The commands go in through standard input so that rexmt can set the client's retransmit time
    // to one second before the put.
    EXPECT_EQ(ZnTest::RunProgram({LTftp, "127.0.0.1", std::to_string(LRelay.Port())}, LOutput, Work.Path(),
                                 "mode binary\nrexmt 1\nput local up-hpa\nquit\n"),
              0);
    EXPECT_EQ(LOutput.find("rror"), std::string::npos) << LOutput;
    // The expected count grows with each client that ran, so the second wait cannot be satisfied
    // by the first client's result.
    ASSERT_TRUE(WaitResults(++LUploads));
    EXPECT_TRUE(ReadFile(Root.File("up-hpa")) == LData);
    EXPECT_EQ(LRelay.Count("s2c 4 2"), 2);  // DATA 2 came twice: acknowledged twice
  }
  if (!LAtftp.empty()) {
    SCOPED_TRACE("atftp");
    ZnTest::TTFTPRelay LRelay(Port, {"dup-c2s=1", "dup-c2s=2", "dup-c2s=3", "dup-c2s=6", "dup-c2s=7"});
    ASSERT_NE(LRelay.Port(), 0);
    std::string LOutput;
    EXPECT_EQ(ZnTest::RunProgram({LAtftp, "-p", "-r", "up-atftp", "-l", Work.File("local"), "127.0.0.1",
                                  std::to_string(LRelay.Port())},
                                 LOutput, Work.Path()),
              0);
    EXPECT_EQ(LOutput.find("rror"), std::string::npos) << LOutput;
    EXPECT_EQ(LOutput.find("abort"), std::string::npos) << LOutput;
    ASSERT_TRUE(WaitResults(++LUploads));
    EXPECT_TRUE(ReadFile(Root.File("up-atftp")) == LData);
  }
  std::lock_guard LLock(Lock);
  // The comparison covers the number of results too: a repeated write request that had been
  // reported as an upload of its own would make the list longer.
  EXPECT_EQ(Results, std::vector<bool>(LUploads, true));
}

}  // namespace
}  // namespace Zarn
