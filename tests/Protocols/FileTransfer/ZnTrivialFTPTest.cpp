/*
 * Runs the TFTP client and server over loopback UDP: against each other, each alone against
 * hand-made packets, and through a relay that drops, doubles or injects packets. Expected
 * datagrams are built from Word, Request and ErrorPacket and compared whole, so a wrong opcode,
 * code, text or closing zero byte shows up at once. A server has its root path, events and limits
 * set before it is activated, and the port that activation returns is where requests go. The
 * server finishes a transfer on its own time, so tests wait for OnTransferComplete before they
 * judge stored files, and join a scripted server before they read what it recorded.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnTrivialFTP.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPBase.h>
#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>
#include "Protocols/FileTransfer/ZnTFTPTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

using namespace std::string_literals;

using ZnTest::Activate;
using ZnTest::MakeServer;
using ZnTest::RandomBytes;
using ZnTest::ReadFile;
using ZnTest::Request;
using ZnTest::TRawUDP;
using ZnTest::Word;
using ZnTest::WriteFile;

// Copies by range, so zero bytes inside a packet survive and the result compares byte for byte
// with the expected strings.
std::string Str(const TZnBytes& ABytes) { return std::string(ABytes.begin(), ABytes.end()); }

// The zero byte is added as a char, because a C string "\0" would append nothing. ErrorPacket(1,
// "m") is 6 bytes: 2 for the opcode, 2 for the code, the letter and the zero.
std::string ErrorPacket(uint16_t ACode, const std::string& AText) { return Word(5) + Word(ACode) + AText + '\0'; }

// -- Packets and error codes

TEST(ZnTrivialFTPBaseTest, PacketsAndErrorCodesBothWays) {
  // The option is split into two literals because "\01428" would read as the octal escape \014
  // followed by "28". The s suffix keeps the embedded zero bytes.
  EXPECT_EQ(Str(MakeRequestPacket(TFTP_RRQ, "a.txt", tfOctet, 1428)), Request(1, "a.txt", "octet", "blksize\0" "1428\0"s));
  // A block size of 0 leaves the option out of the request altogether.
  EXPECT_EQ(Str(MakeRequestPacket(TFTP_WRQ, "b", tfNetAscii, 0)), Request(2, "b", "netascii"));
  EXPECT_EQ(Str(MakeOptionAckPacket(512)), Word(6) + "blksize\0" "512\0"s);
  // 65535 is the highest block number that fits the two-byte field.
  EXPECT_EQ(Str(MakeAckPacket(65535)), Word(4) + Word(65535));
  EXPECT_EQ(Str(MakeDataPacket(2, reinterpret_cast<const uint8_t*>("xy"), 2)), Word(3) + Word(2) + "xy");

  struct TCode {
    uint16_t Code;
    // Throws instead of holding an exception object, so the catch below sees the real dynamic type
    // through a std::exception reference, which is what MakeErrorPacket has to tell apart.
    std::function<void()> Raise;
  };
  // The last two rows share code 0: the TFTP base class and an exception from outside TFTP both
  // travel as an undefined error that only its text explains.
  const std::vector<TCode> LCodes = {
      {1, [] { throw EZnTFTPFileNotFound("m"); }},       {2, [] { throw EZnTFTPAccessViolation("m"); }},
      {3, [] { throw EZnTFTPAllocationExceeded("m"); }}, {4, [] { throw EZnTFTPIllegalOperation("m"); }},
      {5, [] { throw EZnTFTPUnknownTransferID("m"); }},  {6, [] { throw EZnTFTPFileAlreadyExists("m"); }},
      {7, [] { throw EZnTFTPNoSuchUser("m"); }},         {8, [] { throw EZnTFTPOptionNegotiationFailed("m"); }},
      {0, [] { throw EZnTFTPException("m"); }},          {0, [] { throw EZnException("m"); }},
  };
  for (const TCode& LCode : LCodes) {
    try {
      LCode.Raise();
    } catch (const std::exception& E) {
      EXPECT_EQ(Str(MakeErrorPacket(E)), ErrorPacket(LCode.Code, "m"));
      const TZnBytes LPacket = MakeErrorPacket(E);
      try {
        // The way back: the packet just made from the exception must raise one with the same code
        // and text.
        ZnRaiseTFTPErrorPacket(LPacket, static_cast<int32_t>(LPacket.size()));
      } catch (const EZnTFTPException& R) {
        EXPECT_EQ(ZnTFTPErrorCodeOf(R), LCode.Code);
        EXPECT_STREQ(R.what(), "m");
        if (LCode.Code == 0) {
          // The catch would also accept a derived class, so typeid is needed to show that code 0
          // comes back as exactly the base class.
          EXPECT_EQ(typeid(R), typeid(EZnTFTPException));
        }
      }
    }
  }
  // Unknown codes are the base class; a text without its zero byte ends with the packet.
  const std::string LOdd = Word(5) + Word(42) + "odd";
  const TZnBytes LOddBytes(LOdd.begin(), LOdd.end());
  try {
    ZnRaiseTFTPErrorPacket(LOddBytes, static_cast<int32_t>(LOddBytes.size()));
    FAIL();
  } catch (const EZnTFTPException& E) {
    EXPECT_EQ(typeid(E), typeid(EZnTFTPException));
    EXPECT_STREQ(E.what(), "odd");
  }
}

// -- Client and server together

class ZnTrivialFTPPairTest : public ::testing::Test {
protected:
  void SetUp() override {
    Server = MakeServer();
    Server->SetRootPath(Root.Path());
    // The handler takes the stream over: it deletes it and nulls the server's pointer. This
    // happens before the result is recorded, so a test that has seen the result can read the
    // finished file.
    Server->OnTransferComplete = [this](TObject*, const bool ASuccess, const TPeerInfo&, TStream*& AStream, const bool) {
      delete AStream;
      AStream = nullptr;
      std::lock_guard LLock(Lock);
      Results.push_back(ASuccess);
    };
    Port = Activate(*Server);
    Client.SetHost("127.0.0.1");
    Client.SetPort(Port);
  }
  // Polls under the lock for at least ACount finished transfers, for up to 30 seconds. Uploads and
  // downloads both count.
  bool WaitResults(size_t ACount) {
    return ZnTest::WaitUntil(
        [&] {
          std::lock_guard LLock(Lock);
          return Results.size() >= ACount;
        },
        30000);
  }
  // False as well when nothing has finished yet, so call it after WaitResults.
  bool LastResult() {
    std::lock_guard LLock(Lock);
    return !Results.empty() && Results.back();
  }

  // Declared before the server and therefore destroyed after it, so the directory is still there
  // while the server shuts down.
  ZnTest::TZnTempDir Root;
  std::unique_ptr<TZnTrivialFTPServer> Server;
  TZnTrivialFTP Client;
  int Port = 0;
  // Guards Results, which the completion handler fills while the test is polling it.
  std::mutex Lock;
  std::vector<bool> Results;
};

TEST_F(ZnTrivialFTPPairTest, GetAndPutAtEveryBlockSize) {
  // The sizes sit around the default block of 512: 0 is a single empty block, 511 a single short
  // one, 512 a full block and an empty one, 513 a full block and one byte. 70000 needs 137 blocks
  // of 512, but only 9 of 8192.
  const std::vector<size_t> LSizes = {0, 511, 512, 513, 70000};
  // 0 asks for no option, so those rounds run with plain blocks of 512 bytes.
  const std::vector<int32_t> LBlockSizes = {0, 1428, 8192};
  size_t LPuts = 0;
  for (int32_t LBlockSize : LBlockSizes) {
    Client.SetRequestedBlockSize(LBlockSize);
    for (size_t LSize : LSizes) {
      SCOPED_TRACE(std::to_string(LBlockSize) + " / " + std::to_string(LSize));
      // The sum of size and block size differs in every round, so each round has its own seed and
      // a mix-up between non-empty files would show.
      const std::string LData = RandomBytes(LSize, static_cast<unsigned>(LSize + LBlockSize));
      const std::string LName = "f" + std::to_string(LSize) + "_" + std::to_string(LBlockSize);
      WriteFile(Root.File(LName), LData);
      TStringStream LGot;
      Client.Get(LName, LGot);
      EXPECT_EQ(LGot.DataString(), LData);
      TStringStream LSource(LData);
      // Stored under a name of its own, so the file that was served stays as the reference for the
      // comparison at the end.
      Client.Put(LSource, LName + ".up");
      ++LPuts;
    }
  }
  // The server ends a receive only after a pause in which the last block is not repeated.
  ASSERT_TRUE(WaitResults(2 * LPuts));
  // Three block sizes by five data sizes make 15 rounds, each with one Get and one Put, hence 30
  // results. Comparing the whole vector catches a single failure as well as a surplus result.
  EXPECT_EQ(Results, std::vector<bool>(2 * LPuts, true));
  for (int32_t LBlockSize : LBlockSizes) {
    for (size_t LSize : LSizes) {
      const std::string LName = "f" + std::to_string(LSize) + "_" + std::to_string(LBlockSize);
      EXPECT_EQ(ReadFile(Root.File(LName + ".up")), ReadFile(Root.File(LName))) << LName;
    }
  }
}

TEST_F(ZnTrivialFTPPairTest, FileFormsAndWorkEvents) {
  const std::string LData = RandomBytes(3000);
  WriteFile(Root.File("src"), LData);
  int64_t LRead = 0;
  int32_t LBegins = 0;
  Client.OnWorkBegin = [&](TObject*, TWorkMode, int32_t) { ++LBegins; };
  // Keeps only the latest count, so after the Get it has to stand at the full size.
  Client.OnWork = [&](TObject*, TWorkMode, int32_t ACount) { LRead = ACount; };
  Client.Get("src", Root.File("copy"));
  EXPECT_EQ(ReadFile(Root.File("copy")), LData);
  // Has to be checked before the Put below, whose OnWork calls go to the same variable.
  EXPECT_EQ(LRead, 3000);
  Client.Put(Root.File("copy"), "again");
  // One result for the Get and one for the Put; the stored file is complete only after the second.
  ASSERT_TRUE(WaitResults(2));
  EXPECT_EQ(ReadFile(Root.File("again")), LData);
  // OnWorkBegin fires once per transfer, not per block. The check comes before the failing Get, so
  // that one does not enter the count.
  EXPECT_EQ(LBegins, 2);
  // A missing file is the server's error 1, raised with its text; the binding is closed.
  EXPECT_THROW(Client.Get("missing", Root.File("never")), EZnTFTPFileNotFound);
  EXPECT_FALSE(Client.Active());
}

// -- The server as outside input sees it

class ZnTrivialFTPServerRawTest : public ::testing::Test {
protected:
  /// The first packet a request gets, and the port it came from.
  std::string Ask(const std::string& ARequest, int& VFrom) {
    Peer.SendTo(Port, ARequest);
    // VFrom matters for a test that goes on with the transfer: further packets must go to the port
    // that answered, not to the listening port.
    return Peer.Receive(VFrom);
  }
  std::string Ask(const std::string& ARequest) {
    int LFrom = 0;
    return Ask(ARequest, LFrom);
  }
  // Kept out of a SetUp so that a test can set the root, events and limits first.
  void Start() { Port = Activate(*Server); }

  ZnTest::TZnTempDir Root;
  std::unique_ptr<TZnTrivialFTPServer> Server = MakeServer();
  TRawUDP Peer;
  int Port = 0;
};

TEST_F(ZnTrivialFTPServerRawTest, NamesOutsideTheRootAreRefused) {
  ZnTest::TZnTempDir LOutside;
  // The text lets the last check of this test see whether a refused write got through to the
  // outside file.
  WriteFile(LOutside.File("x"), "secret");
  ::mkdir(Root.File("a").c_str(), 0755);
  ASSERT_EQ(::symlink("/etc", Root.File("etc").c_str()), 0);
  ASSERT_EQ(::symlink(LOutside.File("x").c_str(), Root.File("xlink").c_str()), 0);
  // The root is one level below the temporary directory, so "../etc/passwd" meets the link made
  // above and would reach the real file if ".." were followed.
  Server->SetRootPath(Root.File("a"));
  Start();
  // One name for each way out: a parent step, an absolute path, a climb hidden behind a valid
  // first part, and a parent step through a link. The empty name and the one with a backslash are
  // refused too.
  for (const std::string LName : {"../x", "/etc/passwd", "a/../../x", "../etc/passwd", "", "a\\b"}) {
    EXPECT_EQ(Ask(Request(1, LName, "octet")), ErrorPacket(1, "Access to " + LName + " denied")) << LName;
  }
  // With the parent as root both names look harmless and contain no "..", so only following the
  // links reveals that they lead outside. The new root applies to the running server's next
  // request.
  Server->SetRootPath(Root.Path());
  for (const std::string LName : {"etc/passwd", "xlink"}) {
    EXPECT_EQ(Ask(Request(1, LName, "octet")), ErrorPacket(1, "Access to " + LName + " denied")) << LName;
  }
  // Writes are refused with code 3 and leave the outside alone.
  EXPECT_EQ(Ask(Request(2, "../x", "octet")), ErrorPacket(3, "Access to ../x denied"));
  // The link points at an existing outside file, so opening it for writing would already destroy
  // its content.
  EXPECT_EQ(Ask(Request(2, "xlink", "octet")), ErrorPacket(3, "Access to xlink denied"));
  EXPECT_EQ(ReadFile(LOutside.File("x")), "secret");
}

TEST_F(ZnTrivialFTPServerRawTest, NothingIsServedWithoutRootOrStream) {
  WriteFile(Root.File("f"), "data");
  Start();
  // The file exists, but no root was set, so there is nothing the name may be resolved against.
  EXPECT_EQ(Ask(Request(1, "f", "octet")), ErrorPacket(1, "Access to f denied"));
  EXPECT_EQ(Ask(Request(2, "f", "octet")), ErrorPacket(3, "Access to f denied"));
  // An event that grants but hands no stream changes nothing.
  Server->SetActive(false);
  Server->OnReadFile = [](TObject*, std::string&, const TPeerInfo&, bool& AGrant, TStream*&, bool&) { AGrant = true; };
  // Both events have the same signature, so one handler serves reads and writes.
  Server->OnWriteFile = Server->OnReadFile;
  Start();
  // Asks by full path for a file that does exist, so a server that opened the name as it stands
  // would be caught.
  EXPECT_EQ(Ask(Request(1, Root.File("f"), "octet")), ErrorPacket(1, "Access to " + Root.File("f") + " denied"));
  EXPECT_EQ(Ask(Request(2, "f", "octet")), ErrorPacket(3, "Access to f denied"));
  // A refusal from the event.
  Server->SetActive(false);
  Server->OnReadFile = [](TObject*, std::string&, const TPeerInfo&, bool& AGrant, TStream*&, bool&) { AGrant = false; };
  Start();
  EXPECT_EQ(Ask(Request(1, "f", "octet")), ErrorPacket(1, "Access to f denied"));
}

TEST_F(ZnTrivialFTPServerRawTest, ModesOptionsAndOtherOpcodes) {
  // 602 bytes: one full block of 512 and a last one of 90, which holds the line end.
  WriteFile(Root.File("f"), std::string(600, 'a') + "\r\n");
  Server->SetRootPath(Root.Path());
  Start();
  EXPECT_EQ(Ask(Request(1, "f", "mail")), ErrorPacket(4, "Unsupported transfer mode: \"mail\""));
  // An acknowledgement sent to the listening port belongs to no transfer; the answer names the
  // sender's address and port.
  EXPECT_EQ(Ask(Word(4) + Word(1)), ErrorPacket(4, "Unexpected operation from 127.0.0.1:" + std::to_string(Peer.Port())));
  // An ERROR is never answered.
  Peer.SendTo(Port, ErrorPacket(0, "x"));
  int LFrom = 0;
  // 300 ms of silence. Answering errors with errors could keep two ends busy with each other for
  // good.
  EXPECT_EQ(Peer.Receive(LFrom, 300), "");
  struct TOption {
    std::string Options;
    std::string Expected;
  };
  // Option names match in any case, a size below 512 is raised to 512 and one above 65464 is
  // lowered to it. The unsupported tsize is left out of the answer without spoiling the blksize
  // beside it.
  const std::vector<TOption> LOptions = {
      {"blksize\0" "1428\0"s, Word(6) + "blksize\0" "1428\0"s},
      {"BLKSIZE\0" "8\0"s, Word(6) + "blksize\0" "512\0"s},
      {"blksize\0" "100000\0"s, Word(6) + "blksize\0" "65464\0"s},
      {"tsize\0" "0\0blksize\0" "600\0"s, Word(6) + "blksize\0" "600\0"s},
  };
  for (const TOption& LOption : LOptions) {
    // A fresh socket for each case, since a second request from the same port would count as a
    // repeat for the running transfer.
    TRawUDP LPeer;
    LPeer.SendTo(Port, Request(1, "f", "binary", LOption.Options));
    EXPECT_EQ(LPeer.Receive(LFrom), LOption.Expected);
    // Each transfer answers from a port of its own, which leaves the listening port free for
    // requests.
    EXPECT_NE(LFrom, Port);
    LPeer.SendTo(LFrom, ErrorPacket(8, "enough"));
  }
  // netascii passes the bytes unchanged.
  TRawUDP LPeer;
  LPeer.SendTo(Port, Request(1, "f", "NetAscii"));
  std::string LData = LPeer.Receive(LFrom);
  // 2 bytes of opcode, 2 of block number and 512 of data.
  ASSERT_EQ(LData.size(), 516u);
  LPeer.SendTo(LFrom, Word(4) + Word(1));
  LData = LPeer.Receive(LFrom);
  // 600 - 512 leaves 88 letters, and with CR LF the block has 90 bytes. Being shorter than 512, it
  // is the last one.
  EXPECT_EQ(LData, Word(3) + Word(2) + std::string(88, 'a') + "\r\n");
  LPeer.SendTo(LFrom, Word(4) + Word(2));
}

TEST_F(ZnTrivialFTPServerRawTest, ReceiveAcceptsOnlyItsRequesterAndTheExpectedBlock) {
  Server->SetRootPath(Root.Path());
  std::atomic<int> LDone{0};
  std::atomic<bool> LSuccess{false};
  Server->OnTransferComplete = [&](TObject*, const bool ASuccess, const TPeerInfo&, TStream*&, const bool) {
    // Stored before the counter goes up, so whoever sees LDone at 1 also reads the final LSuccess.
    LSuccess = ASuccess;
    ++LDone;
  };
  Start();
  int LFrom = 0;
  // A write request without options is granted with an acknowledgement of block 0.
  ASSERT_EQ(Ask(Request(2, "up", "octet"), LFrom), Word(4) + Word(0));
  const std::string LBlock1 = RandomBytes(512);
  Peer.SendTo(LFrom, Word(3) + Word(1) + LBlock1);
  int LAckFrom = 0;
  EXPECT_EQ(Peer.Receive(LAckFrom), Word(4) + Word(1));
  // The request again from the same port belongs to the running transfer: not answered
  // (no second transfer of the same file); DATA 1 again is acknowledged again, once.
  Peer.SendTo(Port, Request(2, "up", "octet"));
  Peer.SendTo(LFrom, Word(3) + Word(1) + LBlock1);
  EXPECT_EQ(Peer.Receive(LAckFrom), Word(4) + Word(1));
  EXPECT_EQ(LAckFrom, LFrom);
  // The silence covers both packets: the repeated request got no answer, and the repeated block
  // got no second acknowledgement.
  EXPECT_EQ(Peer.Receive(LAckFrom, 300), "");
  // A stranger's DATA is answered with ERROR 5 and not written.
  TRawUDP LStranger;
  // Block 2 is the one the server expects, and it is short enough to end the transfer, so only the
  // sender's port gives the stranger away.
  LStranger.SendTo(LFrom, Word(3) + Word(2) + "EVIL");
  int LErrorFrom = 0;
  EXPECT_EQ(LStranger.Receive(LErrorFrom), ErrorPacket(5, "Unknown transfer ID"));
  // A short block out of order does not end the transfer.
  Peer.SendTo(LFrom, Word(3) + Word(3) + "late");
  // Block 3 came while block 2 was due, so it is neither acknowledged nor stored.
  EXPECT_EQ(Peer.Receive(LAckFrom, 300), "");
  EXPECT_EQ(LDone.load(), 0);
  // The right block from the right port. Its 3 bytes are fewer than 512 and end the transfer.
  Peer.SendTo(LFrom, Word(3) + Word(2) + "end");
  EXPECT_EQ(Peer.Receive(LAckFrom), Word(4) + Word(2));
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LDone.load() == 1; }, 30000));
  EXPECT_TRUE(LSuccess.load());
  // 515 bytes in all: block 1 is stored once although it arrived twice, and neither "EVIL" nor
  // "late" is in the file.
  EXPECT_EQ(ReadFile(Root.File("up")), LBlock1 + "end");
}

TEST_F(ZnTrivialFTPServerRawTest, SendsAgainWithGrowingWaitsThenTimeoutAndTransferLimit) {
  WriteFile(Root.File("f"), "data");
  Server->SetRootPath(Root.Path());
  Server->SetMaxTransfers(1);
  // Sends at 0, 100, 300 and 700 ms, then "Timeout" at 1000.
  Server->SetResendTimeout(100);
  // The wait doubles after each send: 100, 200 and 400 ms put the sends at 0, 100, 300 and 700.
  // The next would be due at 1500, past the limit of 1000.
  Server->SetTransferTimeout(1000);
  Start();
  int LFrom = 0;
  EXPECT_EQ(Ask(Request(1, "f", "octet"), LFrom), Word(3) + Word(1) + "data");
  EXPECT_EQ(Server->ActiveThreads(), 1);
  TRawUDP LSecond;
  LSecond.SendTo(Port, Request(1, "f", "octet"));
  int LSecondFrom = 0;
  // The first transfer still holds the only slot, so the second peer is turned away with an error
  // instead of being left to wait.
  EXPECT_EQ(LSecond.Receive(LSecondFrom), ErrorPacket(0, "Too many transfers"));
  // Unanswered: the same block again until the transfer time-out, then "Timeout".
  int LPort = 0;
  int LAgain = 0;
  std::string LPacket;
  while ((LPacket = Peer.Receive(LPort)) == Word(3) + Word(1) + "data") ++LAgain;
  EXPECT_EQ(LPacket, ErrorPacket(4, "Timeout"));
  EXPECT_EQ(LPort, LFrom);
  // Ask already took the first send, which leaves three repeats by the schedule. Two are enough,
  // to allow for a slow machine.
  EXPECT_GE(LAgain, 2);
  EXPECT_LE(LAgain, 3);
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return Server->ActiveThreads() == 0; }, 30000));
}

TEST_F(ZnTrivialFTPServerRawTest, StreamsFromTheEventsWithoutRoot) {
  // Stays in the test's hands because the write event sets AFree to false; the completion handler
  // below deletes it.
  auto* LUpload = new TMemoryStream;
  // AName arrives as the client sent it. Handing over a stream is enough to grant the request,
  // with no root set and the grant flag untouched.
  Server->OnReadFile = [](TObject*, std::string& AName, const TPeerInfo& APeer, bool&, TStream*& AStream, bool&) {
    AStream = new TStringStream("content of " + AName + " for " + APeer.PeerIP);
  };
  Server->OnWriteFile = [LUpload](TObject*, std::string&, const TPeerInfo&, bool&, TStream*& AStream, bool& AFree) {
    AStream = LUpload;
    AFree = false;
  };
  std::promise<std::string> LUploaded;
  Server->OnTransferComplete = [&](TObject*, const bool ASuccess, const TPeerInfo&, TStream*& AStream,
                                   const bool AWrite) {
    // The download finishes through this handler too. Without the check it would set the promise
    // first, and the second set_value would throw.
    if (!AWrite) return;
    auto* LStream = static_cast<TMemoryStream*>(AStream);
    // Copies the bytes out before the stream is deleted two lines below.
    LUploaded.set_value(ASuccess ? std::string(LStream->Memory(), LStream->Memory() + LStream->Size()) : "failed");
    delete AStream;
    AStream = nullptr;
  };
  Start();
  TZnTrivialFTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(Port);
  TStringStream LGot;
  LClient.Get("/any/name", LGot);
  EXPECT_EQ(LGot.DataString(), "content of /any/name for 127.0.0.1");
  TStringStream LSource(RandomBytes(5000));
  // The name only reaches the event. The bytes turning up in LUpload show that no file of that
  // name was opened instead.
  LClient.Put(LSource, "/dev/null");
  auto LFuture = LUploaded.get_future();
  ASSERT_EQ(LFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // RandomBytes without a seed gives the same bytes on each call, so the source can simply be made
  // again.
  EXPECT_EQ(LFuture.get(), RandomBytes(5000));
}

TEST_F(ZnTrivialFTPServerRawTest, DestroyingTheServerStopsItsTransfers) {
  WriteFile(Root.File("f"), RandomBytes(100000));
  Server->SetRootPath(Root.Path());
  std::atomic<int> LFailed{0};
  Server->OnTransferComplete = [&](TObject*, const bool ASuccess, const TPeerInfo&, TStream*&, const bool) {
    if (!ASuccess) ++LFailed;
  };
  Start();
  std::vector<std::unique_ptr<TRawUDP>> LPeers;
  for (int I = 0; I < 4; ++I) {
    LPeers.push_back(std::make_unique<TRawUDP>());
    // Two readers of one file, two writers of files of their own; none answers.
    LPeers.back()->SendTo(Port, I % 2 ? Request(2, "w" + std::to_string(I), "octet") : Request(1, "f", "octet"));
    int LFrom = 0;
    // Waiting for each first answer ensures that all four transfers are running before they are
    // counted.
    EXPECT_FALSE(LPeers.back()->Receive(LFrom).empty());
  }
  EXPECT_EQ(Server->ActiveThreads(), 4);
  Server.reset();
  // Read without waiting: the destructor may return only after each of the four transfers has
  // reported its failure.
  EXPECT_EQ(LFailed.load(), 4);
}

// -- A client facing a scripted server

/// Answers the first request of the client with AScript(peer, request) on a thread.
class TScriptedServer {
public:
  explicit TScriptedServer(std::function<void(TRawUDP& ASocket, int APeer, const std::string& ARequest)> AScript)
      : FThread([this, AScript] {
          int LPeer = 0;
          // An empty result means that no request came within 30 seconds; the script is then
          // skipped, and a Join does not hang.
          const std::string LRequest = FSocket.Receive(LPeer, 30000);
          if (!LRequest.empty()) AScript(FSocket, LPeer, LRequest);
        }) {}
  // Destroying a thread that is still joinable would terminate the program. Joining also keeps the
  // variables captured by the script alive for as long as it runs, provided they were declared
  // before the server.
  ~TScriptedServer() { Join(); }
  /// Waits for the script's end.
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FSocket.Port(); }

private:
  // Must stay above FThread: members are built in this order, and the thread uses the socket as
  // soon as it starts.
  TRawUDP FSocket;
  std::thread FThread;
};

TEST(ZnTrivialFTPClientTest, ServerErrorAndRefusedOptionAck) {
  {
    TScriptedServer LServer([](TRawUDP& ASocket, int APeer, const std::string&) {
      ASocket.SendTo(APeer, ErrorPacket(1, "missing"));
    });
    TZnTrivialFTP LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    TStringStream LGot;
    try {
      LClient.Get("x", LGot);
      ADD_FAILURE();
    } catch (const EZnTFTPFileNotFound& E) {
      EXPECT_STREQ(E.what(), "missing");
    }
  }
  // 7 is below the smallest size the option allows, which is 8, and "abc" is no number.
  for (const std::string LValue : {"1501", "7", "abc"}) {
    std::string LAnswer;
    TScriptedServer LServer([&](TRawUDP& ASocket, int APeer, const std::string&) {
      // The value is only known at run time, so the zero bytes are added one by one as chars.
      ASocket.SendTo(APeer, Word(6) + "blksize" + '\0' + LValue + '\0');
      int LFrom = 0;
      LAnswer = ASocket.Receive(LFrom);
    });
    TZnTrivialFTP LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    TStringStream LGot;
    EXPECT_THROW(LClient.Get("x", LGot), EZnTFTPOptionNegotiationFailed) << LValue;
    // The script's thread writes LAnswer, so it must have ended before the string is read.
    LServer.Join();
    // Only the opcode and code 8 are compared; the wording of the error is left open.
    EXPECT_EQ(LAnswer.substr(0, 4), Word(5) + Word(8)) << LValue;
  }
}

TEST(ZnTrivialFTPClientTest, PlainBlocksRepeatsAndStrangers) {
  // A server that ignores the option: DATA 1 at once with 512 bytes, a repeat of it, a
  // stranger's block, then the short last block.
  const std::string LBlock1 = RandomBytes(512);
  std::vector<std::string> LAcks;
  TScriptedServer LServer([&](TRawUDP& ASocket, int APeer, const std::string&) {
    TRawUDP LTransfer;  // the transfer's own port
    int LFrom = 0;
    LTransfer.SendTo(APeer, Word(3) + Word(1) + LBlock1);
    LAcks.push_back(LTransfer.Receive(LFrom));
    LTransfer.SendTo(APeer, Word(3) + Word(1) + LBlock1);
    LAcks.push_back(LTransfer.Receive(LFrom));
    // The packet comes from the very port the request went to, yet it is a stranger's: the first
    // DATA bound the client to the port of LTransfer.
    ASocket.SendTo(APeer, Word(3) + Word(2) + "EVIL");
    LAcks.push_back(ASocket.Receive(LFrom));
    LTransfer.SendTo(APeer, Word(3) + Word(2) + "tail");
    LAcks.push_back(LTransfer.Receive(LFrom));
  });
  TZnTrivialFTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  TStringStream LGot;
  LClient.Get("x", LGot);
  LServer.Join();
  EXPECT_EQ(LGot.DataString(), LBlock1 + "tail");
  ASSERT_EQ(LAcks.size(), 4u);
  EXPECT_EQ(LAcks[0], Word(4) + Word(1));
  // The repeated block is acknowledged again, in case the first acknowledgement was lost, but the
  // data above shows that it was written only once.
  EXPECT_EQ(LAcks[1], Word(4) + Word(1));
  EXPECT_EQ(LAcks[2], ErrorPacket(5, "Unknown transfer ID"));
  EXPECT_EQ(LAcks[3], Word(4) + Word(2));
}

TEST(ZnTrivialFTPClientTest, UploadOf1024BytesEndsWithAnEmptyBlock) {
  std::vector<std::string> LData;
  TScriptedServer LServer([&](TRawUDP& ASocket, int APeer, const std::string& ARequest) {
    EXPECT_EQ(ARequest, Request(2, "up", "octet"));
    int LFrom = 0;
    ASocket.SendTo(APeer, Word(4) + Word(0));
    // 1024 bytes fill exactly two blocks of 512, so a third, empty one has to follow to mark the
    // end.
    for (uint16_t LBlock = 1; LBlock <= 3; ++LBlock) {
      LData.push_back(ASocket.Receive(LFrom));
      // The first acknowledgement twice: the client must not answer the repeat.
      ASocket.SendTo(APeer, Word(4) + Word(LBlock));
      if (LBlock == 1) ASocket.SendTo(APeer, Word(4) + Word(LBlock));
    }
    // Listens 500 ms longer. Answering the repeated acknowledgement would have doubled DATA 2 and
    // brought one packet too many.
    LData.push_back(ASocket.Receive(LFrom, 500));
  });
  TZnTrivialFTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  LClient.SetRequestedBlockSize(0);
  TStringStream LSource(std::string(1024, 'z'));
  LClient.Put(LSource, "up");
  LServer.Join();
  ASSERT_EQ(LData.size(), 4u);
  EXPECT_EQ(LData[0], Word(3) + Word(1) + std::string(512, 'z'));
  EXPECT_EQ(LData[1], Word(3) + Word(2) + std::string(512, 'z'));
  EXPECT_EQ(LData[2], Word(3) + Word(3));
  EXPECT_EQ(LData[3], "");  // nothing more: no second DATA 2 for the repeated ACK 1
}

// -- Lost and repeated packets between the two ends

class ZnTrivialFTPRelayTest : public ZnTrivialFTPPairTest {
protected:
  /// A relay towards the server with ARules; its port.
  int StartRelay(const std::vector<std::string>& ARules) {
    // Needs the server's port, so it can run only after SetUp. The client must then be pointed at
    // the relay's port, or it would bypass the rules.
    Relay = std::make_unique<ZnTest::TTFTPRelay>(Port, ARules);
    return Relay->Port();
  }
  int Count(const std::string& ALine) { return Relay->Count(ALine); }

  std::unique_ptr<ZnTest::TTFTPRelay> Relay;
};

TEST_F(ZnTrivialFTPRelayTest, LostPacketsAreSentAgainOnTimeOut) {
  Client.SetReceiveTimeout(600);
  const std::string LData = RandomBytes(5000);
  WriteFile(Root.File("f"), LData);
  // Lost: the request, an acknowledgement of the client, a DATA of the server.
  const int LRelay = StartRelay({"drop-c2s=1", "drop-c2s=4", "drop-s2c=5"});
  ASSERT_NE(LRelay, 0);
  Client.SetPort(LRelay);
  // Asking for a size makes the server answer with an option acknowledgement first, so the
  // client's packets count as request, request again, ACK 0, ACK 1. The fourth is the one the rule
  // drops.
  Client.SetRequestedBlockSize(512);
  TStringStream LGot;
  Client.Get("f", LGot);
  EXPECT_EQ(LGot.DataString(), LData);
  ASSERT_TRUE(WaitResults(1));
  EXPECT_TRUE(LastResult());
}

TEST_F(ZnTrivialFTPRelayTest, UploadSurvivesLossAndRepeatedAcksSendNothing) {
  Client.SetReceiveTimeout(600);
  const std::string LData = RandomBytes(4000);
  // Lost: the write request and DATA 3; repeated: the server's acknowledgements 1 and 4.
  const int LRelay = StartRelay({"drop-c2s=1", "drop-c2s=5", "dup-s2c=3", "dup-s2c=6"});
  ASSERT_NE(LRelay, 0);
  Client.SetPort(LRelay);
  Client.SetRequestedBlockSize(512);
  TStringStream LSource(LData);
  Client.Put(LSource, "up");
  ASSERT_TRUE(WaitResults(1));
  EXPECT_TRUE(LastResult());
  EXPECT_EQ(ReadFile(Root.File("up")), LData);
  // Each DATA went once, but for the one lost (sent again on the time-out).
  for (int LBlock = 1; LBlock <= 8; ++LBlock) {
    // A counted line names the direction, the opcode and the block number. Dropped packets are
    // logged under another word, so even block 3 counts once here.
    EXPECT_EQ(Count("c2s 3 " + std::to_string(LBlock)), 1) << LBlock;
  }
  EXPECT_EQ(Count("c2s-dropped 3 3"), 1);
}

// The server sends its acknowledgement again with growing waits for longer than the
// client takes to send a lost DATA again (here 1.5 s against a first wait of 200 ms).
TEST_F(ZnTrivialFTPRelayTest, UploadWaitsOutTheClientsRetransmit) {
  Server->SetResendTimeout(200);
  Client.SetReceiveTimeout(1500);
  const std::string LData = RandomBytes(2000);
  const int LRelay = StartRelay({"drop-c2s=3"});  // DATA 2
  ASSERT_NE(LRelay, 0);
  Client.SetPort(LRelay);
  // No option, so the client's packets are the request, DATA 1 and DATA 2, and the third is the
  // one lost.
  Client.SetRequestedBlockSize(0);
  TStringStream LSource(LData);
  Client.Put(LSource, "up");
  ASSERT_TRUE(WaitResults(1));
  EXPECT_TRUE(LastResult());
  EXPECT_EQ(ReadFile(Root.File("up")), LData);
  EXPECT_EQ(Count("c2s-dropped 3 2"), 1);
  // With doubling waits the acknowledgement goes out at about 0, 200, 600 and 1400 ms before the
  // client repeats its block at 1500. Three of these four are required.
  EXPECT_GE(Count("s2c 4 1"), 3);  // ACK 1 sent again while DATA 2 was missing
}

TEST_F(ZnTrivialFTPRelayTest, RepeatedAcksToTheServerSendNothingAndStrangersAreRefused) {
  const std::string LData = RandomBytes(4000);
  WriteFile(Root.File("f"), LData);
  // Repeated: the client's acknowledgements of blocks 0 (the option), 2 and 5; a forged
  // DATA reaches the client from a third socket after the server's block 3.
  const int LRelay = StartRelay({"dup-c2s=2", "dup-c2s=4", "dup-c2s=7", "inject-s2c=4"});
  ASSERT_NE(LRelay, 0);
  Client.SetPort(LRelay);
  Client.SetRequestedBlockSize(512);
  TStringStream LGot;
  Client.Get("f", LGot);
  EXPECT_EQ(LGot.DataString(), LData);
  ASSERT_TRUE(WaitResults(1));
  // Answering a repeated acknowledgement would send the next block twice, and its count would be
  // 2.
  for (int LBlock = 1; LBlock <= 8; ++LBlock) EXPECT_EQ(Count("s2c 3 " + std::to_string(LBlock)), 1) << LBlock;
  // The third socket got opcode 5 with code 5, the client's refusal of the forged block. The relay
  // is a process of its own, so its output has to be waited for.
  ASSERT_TRUE(Relay->Process().WaitForOutput("third 5 5"));
}

}  // namespace
}  // namespace Zarn
