// The FSP client against a scripted server (no FSP server is packaged): a python3 script
// written from the packet layout, with names that make it misbehave on cue.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFSP.h>
#include "Core/ZnLoopbackPeer.h"
#include "Protocols/FileTransfer/ZnTFTPTestSupport.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

namespace Zarn {
namespace {

class ZnFSPTest : public ::testing::Test {
protected:
  // Starts the script, reads the port from its READY line and connects the client. AExtra follows
  // the script's path on the command line; options for the peer must be passed here, as the
  // process is already running when this returns.
  void StartPeer(const std::vector<std::string>& AExtra = {}) {
    std::vector<std::string> LArgs = {"/usr/bin/python3",
                                      std::string(ZARN_SOURCE_DIR) + "/tests/Protocols/FileTransfer/fsp/peer.py"};
    LArgs.insert(LArgs.end(), AExtra.begin(), AExtra.end());
    Peer = std::make_unique<ZnTest::TZnPeerProcess>(LArgs, Dir.Path());
    ASSERT_TRUE(Peer->WaitForOutput("READY ")) << Peer->Output();
    std::istringstream LIn(Peer->Output().substr(Peer->Output().find("READY ") + 6));
    int LPort = 0;
    LIn >> LPort;
    Client.SetHost("127.0.0.1");
    Client.SetPort(LPort);
    // The hooks log the command of what goes out and the sequence number of what comes in; tests
    // clear a log before the request they want to look at.
    Client.OnSend = [this](TObject*, const TZnFSPPacket& APacket) { Sent.push_back(APacket.Cmd); };
    Client.OnRecv = [this](TObject*, const TZnFSPPacket& APacket) { Received.push_back(APacket.Sequence); };
    Client.Connect();
  }
  /// The lines of the peer's output that begin with APrefix.
  std::vector<std::string> PeerLines(const std::string& APrefix) {
    std::vector<std::string> LResult;
    // Reads the whole output since the start, so requests of earlier steps are counted as well.
    std::istringstream LIn(Peer->Output());
    for (std::string L; std::getline(LIn, L);)
      if (L.rfind(APrefix, 0) == 0) LResult.push_back(L);
    return LResult;
  }

  ZnTest::TZnTempDir Dir;
  std::unique_ptr<ZnTest::TZnPeerProcess> Peer;
  TZnFSP Client;
  std::vector<uint8_t> Sent;
  std::vector<uint16_t> Received;
};

TEST(ZnFSPPacketTest, ChecksumsAndBounds) {
  TZnFSPPacket LPacket;
  LPacket.Cmd = CC_GET_FILE;
  LPacket.Key = 0x1234;
  LPacket.Sequence = 7;
  LPacket.FilePosition = 0x01020304;
  LPacket.Data = {'a', 0};
  LPacket.ExtraData = {0x03, 0xF4};
  TZnBytes LBytes = LPacket.WritePacket();
  ASSERT_EQ(LBytes.size(), 16u);
  // A request's sum starts from the packet length, here 12 header bytes, 2 of data and 2 of extra
  // data, and leaves out byte 1, the checksum itself. The carry is then folded in: a sum of 0x234
  // gives 0x34 + 2 = 0x36.
  uint32_t LSum = 16;
  for (size_t I = 0; I < LBytes.size(); ++I) LSum += I == 1 ? 0 : LBytes[I];
  EXPECT_EQ(LBytes[1], (LSum + (LSum >> 8)) & 0xFF);
  // A reply is summed without the length: re-sum and read it back.
  LSum -= 16;
  LBytes[1] = static_cast<uint8_t>((LSum + (LSum >> 8)) & 0xFF);
  TZnFSPPacket LRead;
  ASSERT_TRUE(LRead.ReadPacket(LBytes, static_cast<int32_t>(LBytes.size())));
  EXPECT_EQ(LRead.Key, 0x1234);
  EXPECT_EQ(LRead.Sequence, 7);
  EXPECT_EQ(LRead.FilePosition, 0x01020304u);
  EXPECT_EQ(LRead.Data, LPacket.Data);
  EXPECT_EQ(LRead.ExtraData, LPacket.ExtraData);
  // A wrong checksum, a short datagram, a data length past the end.
  TZnBytes LBad = LBytes;
  LBad[1] ^= 1;
  EXPECT_FALSE(LRead.ReadPacket(LBad, static_cast<int32_t>(LBad.size())));
  // 11 bytes is one short of the 12-byte header.
  EXPECT_FALSE(LRead.ReadPacket(LBytes, 11));
  TZnBytes LLong = LBytes;
  LLong[7] = 200;
  EXPECT_FALSE(LRead.ReadPacket(LLong, static_cast<int32_t>(LLong.size())));
}

TEST(ZnFSPPacketTest, DirectoryEntries) {
  // One entry is 4 bytes of time and 4 of size, high byte first, and a type byte, then the name, a
  // zero and more zeros up to a multiple of four: "file" takes 9 + 4 + 1 = 14, padded to 16.
  // Without APad the name stays unterminated.
  auto LEntry = [](uint32_t ATime, uint32_t ASize, uint8_t AType, const std::string& AName, bool APad = true) {
    TZnBytes L = {uint8_t(ATime >> 24), uint8_t(ATime >> 16), uint8_t(ATime >> 8), uint8_t(ATime),
                  uint8_t(ASize >> 24), uint8_t(ASize >> 16), uint8_t(ASize >> 8), uint8_t(ASize), AType};
    for (char C : AName) L.push_back(static_cast<uint8_t>(C));
    if (APad) {
      L.push_back(0);
      while (L.size() % 4) L.push_back(0);
    }
    return L;
  };
  TZnBytes LData;
  // A file, a skip entry of 9 bytes brought to 12 by three zeros, a directory, and a name that
  // ends with the block before its zero. The directory is found only if the skip entry's padding
  // is passed over too.
  for (const TZnBytes& L : {LEntry(86400, 5, RDTYPE_FILE, "file"), LEntry(0, 0, RDTYPE_SKIP, "", false),
                            TZnBytes(3, 0), LEntry(0, 0, RDTYPE_DIR, "dir"), LEntry(0, 9, RDTYPE_FILE, "cut", false)})
    LData.insert(LData.end(), L.begin(), L.end());
  TZnFSPListItems LItems;
  LItems.ParseEntries(LData);
  ASSERT_EQ(LItems.Count(), 2);
  EXPECT_EQ(LItems.Items(0)->FileName, "file");
  EXPECT_EQ(LItems.Items(0)->Size, 5);
  EXPECT_DOUBLE_EQ(LItems.Items(0)->ModifiedDateGMT, UnixToDateTime(86400));
  EXPECT_EQ(LItems.Items(1)->ItemType, ditDirectory);
  EXPECT_EQ(LItems.IndexOf("dir"), 1);
  EXPECT_EQ(LItems.IndexOf("cut"), -1);
  // An end entry stops the block.
  TZnBytes LEnded = LEntry(0, 0, RDTYPE_END, "", false);
  const TZnBytes LAfter = LEntry(0, 1, RDTYPE_FILE, "after");
  LEnded.insert(LEnded.end(), 3, 0);
  LEnded.insert(LEnded.end(), LAfter.begin(), LAfter.end());
  LItems.Clear();
  LItems.ParseEntries(LEnded);
  EXPECT_EQ(LItems.Count(), 0);
}

// The steps share one peer and its files, so their order matters: /a.txt is looked up before it is
// renamed to /b.txt, and the second delete of /b.txt fails because the first one worked.
TEST_F(ZnFSPTest, VersionListAndFiles) {
  StartPeer();
  Client.Version();
  EXPECT_EQ(Client.ServerVersion(), "FSP test 1.0");
  EXPECT_TRUE(Client.ServerFlags().ThruputLimit);
  EXPECT_TRUE(Client.ServerFlags().Logging);
  EXPECT_FALSE(Client.ServerFlags().ReadOnly);
  EXPECT_EQ(Client.ServerMaxThruput(), 5000u);
  EXPECT_EQ(Client.ServerMaxPacketSize(), 1500);

  Client.List("/");
  ASSERT_EQ(Client.DirectoryListing().Count(), 5);
  const int LSub = Client.DirectoryListing().IndexOf("sub");
  ASSERT_GE(LSub, 0);
  EXPECT_EQ(Client.DirectoryListing().Items(LSub)->ItemType, ditDirectory);
  // Several blocks, each closed by a skip entry, the last by an end entry.
  Client.List("/many");
  EXPECT_EQ(Client.DirectoryListing().Count(), 60);
  EXPECT_GT(PeerLines("REQ A").size(), 3u);
  // The entry whose name runs past the reply is not taken.
  Client.List("/trunc");
  ASSERT_EQ(Client.DirectoryListing().Count(), 1);
  EXPECT_EQ(Client.DirectoryListing().Items(0)->FileName, "whole");

  TStringStream LBig;
  Client.Get("/big", LBig);
  std::string LExpected;
  // 20 * 256 = 5120 bytes: more than one 1500-byte packet holds, and with each byte value in it,
  // so a transfer that stops at a zero or alters bytes shows.
  for (int I = 0; I < 20; ++I)
    for (int C = 0; C < 256; ++C) LExpected.push_back(static_cast<char>(C));
  EXPECT_EQ(LBig.DataString(), LExpected);
  // A reply for another position is a late one: ignored.
  TStringStream LPositioned;
  Client.Get("wrongpos", LPositioned);
  std::string LDigits;
  for (int I = 0; I < 150; ++I) LDigits += "0123456789";
  EXPECT_EQ(LPositioned.DataString(), LDigits);

  Client.GetStatInfo("/a.txt");
  EXPECT_EQ(Client.StatInfo().Size, 3);
  EXPECT_EQ(Client.StatInfo().ItemType, ditFile);
  EXPECT_DOUBLE_EQ(Client.StatInfo().ModifiedDateGMT, UnixToDateTime(1000000000));
  EXPECT_THROW(Client.GetStatInfo("/nothing"), EZnFSPFileNotFound);
  Client.GetDirInfo("/sub");
  EXPECT_EQ(Client.DirInfo().ReadMe, "read me");
  EXPECT_TRUE(Client.DirInfo().OwnerOfDir);
  EXPECT_FALSE(Client.DirInfo().CanDeleteFiles);
  EXPECT_TRUE(Client.DirInfo().CanAddFiles);
  EXPECT_TRUE(Client.DirInfo().CanBeListed);
  Client.MakeDir("/new");
  // MakeDir's reply refills DirInfo: CanBeListed was true for /sub and is false here.
  EXPECT_TRUE(Client.DirInfo().CanMakeDir);
  EXPECT_FALSE(Client.DirInfo().CanBeListed);
  Client.Rename("/a.txt", "/b.txt");
  EXPECT_EQ(PeerLines("RENAMED").at(0), "RENAMED /a.txt /b.txt");
  Client.Delete("/b.txt");
  Client.RemoveDir("/new");
  try {
    Client.Delete("/b.txt");
    ADD_FAILURE();
  } catch (const EZnFSPProtException& E) {
    EXPECT_STREQ(E.what(), "no such file");
  }
  // The key of every reply went back with the next request (the peer refuses others).
  EXPECT_TRUE(PeerLines("REQ").size() > 10u);
  Client.Disconnect();
  EXPECT_TRUE(Peer->WaitForOutput("BYE"));
  EXPECT_FALSE(Client.Active());
}

TEST_F(ZnFSPTest, UploadInPreferredBlocksAndPacketSizes) {
  StartPeer();
  // 512 is the smallest size taken; a refused value leaves the setting as it was.
  EXPECT_THROW(Client.SetClientMaxPacketSize(511), EZnFSPPacketTooSmall);
  EXPECT_EQ(Client.ClientMaxPacketSize(), 1024);
  Client.SetClientMaxPacketSize(512);
  TStringStream LSource(std::string(1000, 'u'));
  Sent.clear();
  // A 512-byte packet less the 12-byte header leaves 500 for data, so 1000 bytes go in two blocks,
  // at 0 and 500. CC_INSTALL then gives them their name and time on the server.
  Client.Put(LSource, "/up", UnixToDateTime(1700000000));
  EXPECT_EQ(Sent, std::vector<uint8_t>({CC_UP_LOAD, CC_UP_LOAD, CC_INSTALL}));
  EXPECT_EQ(PeerLines("UPLOAD"), std::vector<std::string>({"UPLOAD 0 500", "UPLOAD 500 500"}));
  ASSERT_TRUE(Peer->WaitForOutput("INSTALL"));
  EXPECT_EQ(PeerLines("INSTALL").at(0), "INSTALL /up 1000 1700000000");
  TStringStream LBack;
  Client.Get("/up", LBack);
  EXPECT_EQ(LBack.DataString(), std::string(1000, 'u'));
  // Into a file: refused over an existing one unless exactly one of overwrite and resume.
  ZnTest::WriteFile(Dir.File("local"), "xx");
  EXPECT_THROW(Client.Get("/up", Dir.File("local")), EZnFSPFileAlreadyExists);
  EXPECT_THROW(Client.Get("/up", Dir.File("local"), true, true), EZnFSPFileAlreadyExists);
  Client.Get("/up", Dir.File("local"), true, false);
  EXPECT_EQ(ZnTest::ReadFile(Dir.File("local")), std::string(1000, 'u'));
  // 600 of the 1000 bytes are there, so resuming has to add the last 400; appending the file from
  // its start would leave 1600.
  ZnTest::WriteFile(Dir.File("local"), std::string(600, 'u'));
  Client.Get("/up", Dir.File("local"), false, true);
  EXPECT_EQ(ZnTest::ReadFile(Dir.File("local")), std::string(1000, 'u'));
}

TEST_F(ZnFSPTest, SmallServerPacketSizeIsIgnored) {
  // 300 is below the 512 that the client demands of its own size, so 1024 stays in force and the
  // transfer works as usual.
  StartPeer({"--version-packet", "300"});
  Client.Version();
  EXPECT_EQ(Client.ServerMaxPacketSize(), 1024);
  TStringStream LBig;
  Client.Get("/big", LBig);
  EXPECT_EQ(LBig.DataString().size(), 5120u);
}

TEST_F(ZnFSPTest, BadRepliesAreIgnoredAndTheWaitGrows) {
  StartPeer();
  // Another port, an older sequence: neither ends the request.
  Client.GetStatInfo("otherport");
  EXPECT_EQ(Client.StatInfo().Size, 42);
  // OnRecv fires even for a reply whose sequence is then refused, so the old reply is logged along
  // with the valid one.
  Received.clear();
  Client.GetStatInfo("oldseq");
  EXPECT_EQ(Client.StatInfo().Size, 42);
  EXPECT_EQ(Received.size(), 2u);  // both reported
  // Three answers with a wrong checksum: the request goes out again after 1340, 2010 and
  // 3015 ms.
  Client.GetStatInfo("badsum3");
  std::vector<int> LTimes;
  for (const std::string& L : PeerLines("REQ M")) {
    std::istringstream LIn(L);
    std::string LReq, LCmd;
    int LSeq = 0, LMs = 0;
    LIn >> LReq >> LCmd >> LSeq >> LMs;
    LTimes.push_back(LMs);
  }
  ASSERT_GE(LTimes.size(), 4u);
  // Each wait is one and a half times the one before: 1340 * 1.5 = 2010, 2010 * 1.5 = 3015.
  const std::vector<int> LWaits = {1340, 2010, 3015};
  for (size_t I = 0; I < 3; ++I) {
    // Counted from the end, as the two earlier requests left lines too: the last four are the
    // first sending and its three repeats, so I = 0 compares the first repeat with the sending.
    const int LGap = LTimes[LTimes.size() - 3 + I] - LTimes[LTimes.size() - 4 + I];
    EXPECT_GE(LGap, LWaits[I]) << I;
    EXPECT_LE(LGap, LWaits[I] + 1500) << I;
  }
}

TEST_F(ZnFSPTest, AbortFromAnotherThread) {
  StartPeer();
  Client.AbortCmd();  // nothing in progress: returns at once
  // The request blocks its caller until it ends, so it runs in its own thread and hands back the
  // error text as a value.
  auto LResult = std::async(std::launch::async, [this] {
    try {
      Client.GetStatInfo("silent");
      return std::string("no error");
    } catch (const EZnFSPException& E) {
      return std::string(E.what());
    }
  });
  // Aborting before the request is under way would find nothing in progress and leave it running,
  // so the peer must have seen it first.
  ASSERT_TRUE(Peer->WaitForOutput("REQ M"));
  Client.AbortCmd();
  ASSERT_EQ(LResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(LResult.get(), "Operation aborted");
  // The session goes on.
  Client.GetStatInfo("/a.txt");
  EXPECT_EQ(Client.StatInfo().Size, 3);
}

TEST_F(ZnFSPTest, RequestWithoutValidReplyTimesOut) {
  // Only garbled answers, then no answer at all (nothing listens on the port): each
  // request ends with the time-out, and the session goes on.
  StartPeer();
  // 2500 ms lies between the first repeat, after 1340 ms, and the second, after 1340 + 2010 = 3350
  // ms.
  Client.SetRequestTimeout(2500);
  for (const char* LName : {"badsum", "silent"}) {
    const auto LStart = std::chrono::steady_clock::now();
    EXPECT_THROW(Client.GetStatInfo(LName), EZnFSPTimeout) << LName;
    EXPECT_LT(std::chrono::steady_clock::now() - LStart, std::chrono::seconds(20)) << LName;
  }
  Client.GetStatInfo("/a.txt");
  EXPECT_EQ(Client.StatInfo().Size, 3);

  TZnFSP LNobody;
  LNobody.SetHost("127.0.0.1");
  LNobody.SetPort(ZnTest::ClosedPort());
  LNobody.SetRequestTimeout(1500);
  // Connect succeeds with nobody listening, since UDP has no handshake; the missing server shows
  // only when Get waits for a reply.
  LNobody.Connect();
  TStringStream LData;
  try {
    LNobody.Get("/a.txt", LData);
    FAIL() << "no exception";
  } catch (const EZnFSPTimeout& E) {
    EXPECT_NE(std::string(E.what()).find("1500 ms"), std::string::npos) << E.what();
  }
}

}  // namespace
}  // namespace Zarn
