// The FTP client's data connections, transfers and file commands against a scripted peer
// (python3): passive replies that name another host or hold bad fields, EPRT refused,
// active mode with an intruding connection, REST, TYPE A around LIST, MODE Z both ways, the
// listing bound, the single-command table (PWD, SIZE, HELP, MDTM, CRC), the time-stamp
// rules, VerifyFile, and the refusal of arguments holding CR, LF or NUL.
#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnHashCRC.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>

#include "Protocols/FileTransfer/ZnFTPScriptedServer.h"

namespace Zarn {
namespace {

using ZnTest::TFTPScriptedServer;
using TRows = std::vector<std::pair<std::string, std::string>>;
using TLines = std::vector<std::string>;

// Checks the client's exact command sequence against a peer that answers from a table. A test
// hands Script its rows, usually through Welcoming, which adds the replies a login needs; then it
// connects, runs transfers or commands, disconnects, and compares Session() with the lines
// expected after the login. Replies beginning with "!" make the peer act, for instance send or
// receive data, which rows carry as hex. The peer is shared, so a test scripts it before
// connecting. Disconnect comes before the comparison because QUIT is among the expected lines.
TFTPScriptedServer& Server() {
  static TFTPScriptedServer LServer;
  return LServer;
}

std::string Hex(const std::string& AData) {
  static const char* CDigits = "0123456789abcdef";
  std::string L;
  // Going through unsigned char keeps bytes above 127 from becoming negative indexes: 0xff gives
  // 15 and 15, hence "ff".
  for (unsigned char C : AData) {
    L += CDigits[C >> 4];
    L += CDigits[C & 15];
  }
  return L;
}

// The test's own rows go in front of the defaults, so that they answer in their place. Line breaks
// inside a reply are written as a backslash and an n, two characters, which the peer turns into
// real line ends; further features are added to AFeatures in the same way, each after a space.
TRows Welcoming(TRows AExtra = {}, const std::string& AFeatures = " EPSV\\n EPRT") {
  TRows LRows = std::move(AExtra);
  const TRows LBase = {{"greeting", "220 Scripted FTP"},
                       {"USER", "331 Password required"},
                       {"PASS", "230 Logged in"},
                       {"FEAT", "211-Features:\\n" + AFeatures + "\\n211 End"},
                       {"SYST", "215 UNIX Type: L8"},
                       {"TYPE", "200 Type set"},
                       {"REST", "350 Restarting"},
                       {"PASV", "!PASVAT 127.0.0.1"},
                       {"EPSV", "!EPSV"},
                       {"PORT", "200 Port ok"},
                       {"EPRT", "200 Port ok"},
                       {"NOOP", "200 ok"},
                       {"ABOR", "226 Abort done"},
                       {"QUIT", "221 Bye"}};
  LRows.insert(LRows.end(), LBase.begin(), LBase.end());
  return LRows;
}

// The length is given because the text holds a NUL, at which a plain literal would end after 45 of
// the 51 bytes. The CR LF, the lone LF and the byte above 127 would show up any text conversion on
// the way.
const std::string CData("The quick brown fox\r\njumps over the lazy dog\n\0\xff end", 51);

class ZnFTPTransferTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!Server().Error().empty()) GTEST_SKIP() << Server().Error();
    FTP.SetHost("127.0.0.1");
    FTP.SetPort(Server().Port());
    FTP.SetUsername("user");
    FTP.SetPassword("pass");
    FTP.SetReadTimeout(5000);
    FTP.SetPassive(true);
  }
  void TearDown() override {
    try {
      if (FTP.Connected()) FTP.Disconnect();
    } catch (const std::exception&) {
    }
  }
  // The lines after the login.
  TLines Session() {
    TLines L = Server().Received();
    // SYST is the last command of the login proper, so everything up to it is dropped. Without a
    // SYST the list stays whole. The "#DATA " records of uploaded bytes are removed as well, since
    // they are not commands.
    const auto LAt = std::find(L.begin(), L.end(), "SYST");
    if (LAt != L.end()) L.erase(L.begin(), LAt + 1);
    L.erase(std::remove_if(L.begin(), L.end(), [](const std::string& A) { return A.rfind("#DATA ", 0) == 0; }), L.end());
    return L;
  }
  // Reads from the start wherever the transfer left the position, and leaves it at the end. Later
  // calls on the same stream therefore start from there.
  std::string Downloaded(TMemoryStream& AStream) {
    std::string L(static_cast<size_t>(AStream.Size()), '\0');
    AStream.SetPosition(0);
    if (!L.empty()) AStream.ReadBuffer(L.data(), AStream.Size());
    return L;
  }
  std::string DataLogged() {
    const std::string LLog = Server().Log();
    const size_t LAt = LLog.find("#DATA ");
    if (LAt == std::string::npos) return "<none>";
    const std::string LHex = LLog.substr(LAt + 6, LLog.find('\n', LAt) - LAt - 6);
    std::string L;
    for (size_t I = 0; I + 1 < LHex.size(); I += 2) L += static_cast<char>(std::stoi(LHex.substr(I, 2), nullptr, 16));
    return L;
  }

  TZnFTP FTP;
};

TEST_F(ZnFTPTransferTest, PassiveRepliesNamingAnotherHostAreNotFollowed) {
  // The server names 127.0.0.2 but listens on 127.0.0.1: only the control peer's address
  // works (nothing listens on 127.0.0.2 at that port).
  for (bool LExtended : {false, true}) {
    SCOPED_TRACE(LExtended);
    Server().Script(Welcoming({{"PASV", "!PASVAT 127.0.0.2"},
                               {"EPSV", "!EPSV"},
                               {"RETR", "!SEND " + Hex(CData) + "|150 Opening|226 Done"}}));
    FTP.SetUseExtensionDataPort(LExtended);
    FTP.Connect();
    TMemoryStream LDown;
    FTP.Get("file", &LDown);
    EXPECT_TRUE(Downloaded(LDown) == CData);
    FTP.Disconnect();
    // The RETR follows directly: no second attempt at a data connection was needed.
    EXPECT_EQ(Session(), (TLines{LExtended ? "EPSV" : "PASV", "RETR file", "QUIT"}));
  }
  // Trusting the reply's address reaches for 127.0.0.2, where nothing listens.
  Server().Script(Welcoming({{"PASV", "!PASVAT 127.0.0.2"}, {"RETR", "550 never"}}));
  // The loop ended with the extended commands on, and an EPSV reply names no host to trust, so
  // PASV has to be chosen again.
  FTP.SetUseExtensionDataPort(false);
  FTP.SetUsePassiveReplyAddress(true);
  FTP.Connect();
  TMemoryStream LDown;
  // Any exception will do, as how a connection to an address without a listener fails depends on
  // the system.
  EXPECT_ANY_THROW(FTP.Get("file", &LDown));
}

TEST_F(ZnFTPTransferTest, PassiveReplyReaders) {
  struct TCase {
    const char* Text;
    const char* Host;  // nullptr: raises EZnFTPServerSentInvalidPort; "conv": EConvertError
    int Port;
  };
  // The last two fields are the high and low byte of the port: 4 * 256 + 1 = 1025. Parentheses may
  // be missing, but a field above 255 or below 0, a port of 0, a missing field or a letter in the
  // host is an invalid port. A letter in the port fields fails earlier, in the number conversion.
  const TCase LCases[] = {
      {"Entering Passive Mode (127,0,0,1,4,1)", "127.0.0.1", 1025},
      {"Entering Passive Mode 10,1,2,3,4,1", "10.1.2.3", 1025},
      {"Entering (127,0,0,1,256,1)", nullptr, 0},
      {"Entering (127,0,0,1,4,-1)", nullptr, 0},
      {"Entering (127,0,0,1,0,0)", nullptr, 0},
      {"Entering (127,0,0,1,4)", nullptr, 0},
      {"Entering (127,0,0,x,4,1)", nullptr, 0},
      {"Entering (127,0,0,1,a,1)", "conv", 0},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Text);
    std::string LHost;
    int32_t LPort = 0;
    // Must come before the comparison with "conv", since a std::string cannot be made from a null
    // pointer.
    if (C.Host == nullptr) {
      EXPECT_THROW(FTPParsePASVReply(C.Text, LHost, LPort), EZnFTPServerSentInvalidPort);
    } else if (std::string(C.Host) == "conv") {
      EXPECT_THROW(FTPParsePASVReply(C.Text, LHost, LPort), EConvertError);
    } else {
      FTPParsePASVReply(C.Text, LHost, LPort);
      EXPECT_EQ(LHost, C.Host);
      EXPECT_EQ(LPort, C.Port);
    }
  }
  // Starts out non-empty so that the check below proves the reader clears it: the reply has no
  // host.
  std::string LHost = "x";
  int32_t LPort = 0;
  FTPParseEPSVReply("Entering Extended Passive Mode (|||6446|)", LHost, LPort);
  EXPECT_EQ(LHost, "");
  EXPECT_EQ(LPort, 6446);
  // In turn: port zero, not a number, above 65535, and two texts without the delimited field.
  for (const char* L : {"(|||0|)", "(|||x|)", "(|||70000|)", "no parentheses", "()"})
    EXPECT_THROW(FTPParseEPSVReply(L, LHost, LPort), EZnFTPServerSentInvalidPort) << L;
  try {
    FTPParseEPSVReply("(|||0|)", LHost, LPort);
  } catch (const EZnFTPServerSentInvalidPort& E) {
    EXPECT_STREQ(E.what(), "Server sent invalid port number (0)");
  }

  // Live: EPSV with port 0 raises, and ABOR goes to the server.
  Server().Script(Welcoming({{"EPSV", "229 Entering Extended Passive Mode (|||0|)"}}));
  FTP.SetUseExtensionDataPort(true);
  FTP.Connect();
  TMemoryStream LDown;
  EXPECT_THROW(FTP.Get("file", &LDown), EZnFTPServerSentInvalidPort);
  FTP.Noop();
  FTP.Disconnect();
  // No RETR was sent, and NOOP got its own reply, so the answer to ABOR had been read by then.
  EXPECT_EQ(Session(), (TLines{"EPSV", "ABOR", "NOOP", "QUIT"}));
}

TEST_F(ZnFTPTransferTest, ActiveModeTakesOnlyTheServersConnection) {
  // EPRT refused: PORT now and for the next transfer; an intruder from 127.0.0.2 that
  // connects first is closed.
  Server().Script(Welcoming({{"EPRT", "500 EPRT not understood"},
                             {"RETR", "!INTRUDESEND " + Hex(CData) + "|150 Opening|226 Done"},
                             {"RETR", "!SEND " + Hex("again") + "|150 Opening|226 Done"}}));
  FTP.SetPassive(false);
  FTP.SetUseExtensionDataPort(true);
  FTP.Connect();
  TMemoryStream LDown;
  FTP.Get("file", &LDown);
  EXPECT_TRUE(Downloaded(LDown) == CData);
  // The refusal is remembered for the connection, which is why the second Get below begins with
  // PORT.
  EXPECT_FALSE(FTP.ExtendedPortsActive());
  FTP.Get("file", &LDown);
  // Five bytes where 51 stood before: the second download replaced the stream's content.
  EXPECT_EQ(Downloaded(LDown), "again");
  FTP.Disconnect();
  const TLines LGot = Session();
  // The six lines are EPRT, PORT, RETR, PORT, RETR and QUIT. An ASSERT, because the indexes below
  // need them to exist.
  ASSERT_EQ(LGot.size(), 6u);
  // Only the beginning is compared, as the port after it is not fixed. rfind with position 0 tests
  // for a prefix.
  EXPECT_EQ(LGot[0].rfind("EPRT |1|127.0.0.1|", 0), 0u) << LGot[0];
  EXPECT_EQ(LGot[1].rfind("PORT 127,0,0,1,", 0), 0u) << LGot[1];
  EXPECT_EQ(LGot[3].rfind("PORT 127,0,0,1,", 0), 0u) << LGot[3];
  EXPECT_EQ(LGot[2], "RETR file");

  // A server that never connects: the wait ends with the read time-out.
  Server().Script(Welcoming({{"RETR", "150 Opening"}}));
  // Shorter than the fixture's 5000, as the test has to sit out the whole wait.
  FTP.SetReadTimeout(500);
  FTP.Connect();
  EXPECT_THROW(FTP.Get("file", &LDown), EZnReadTimeout);
}

TEST_F(ZnFTPTransferTest, ResumeListingTypeAndUploads) {
  Server().Script(Welcoming({{"RETR", "!SEND " + Hex("tail") + "|150 Opening|226 Done"},
                             {"LIST", "!SEND " + Hex("a\r\nb\r\n") + "|150 Here|226 Done"},
                             {"STOR", "!RECV 150 Send|226 Stored"},
                             {"APPE", "!RECV 150 Send|226 Stored"}}));
  FTP.Connect();
  TMemoryStream LDown;
  LDown.WriteBuffer("0123456789", 10);
  LDown.SetPosition(4);
  FTP.Get("file", &LDown, true);  // resumed at 4
  // The stream is cut where the new data ends: of the old ten bytes "0123" stay and "456789" are
  // gone.
  EXPECT_EQ(Downloaded(LDown), "0123tail");
  FTP.Get("file", &LDown, false);  // not resumed: from 0
  EXPECT_EQ(Downloaded(LDown), "tail");
  TStringList LList;
  FTP.List(&LList);
  EXPECT_EQ(ZnTest::Lines(LList), (TLines{"a", "b"}));
  TStringStream LUp(CData);
  LUp.SetPosition(5);
  FTP.Put(&LUp, "up");  // STOR: the whole stream
  EXPECT_TRUE(DataLogged() == CData);
  // Refused on the client's side: the expected list has nothing between "STOR up" and QUIT.
  EXPECT_THROW(FTP.Put(&LUp, ""), EZnFTPUploadFileNameCanNotBeEmpty);
  FTP.Disconnect();
  const TLines LGot = Session();
  // "REST 1" and "REST 0" are the client's test of whether the server can resume; the real offset
  // is sent after PASV, just before RETR. LIST is enclosed by the change to TYPE A and back to
  // TYPE I.
  const TLines LExpected = {"REST 1", "REST 0", "PASV", "REST 4", "RETR file", "PASV", "RETR file", "TYPE A", "PASV",
                            "LIST", "TYPE I", "PASV", "STOR up", "QUIT"};
  EXPECT_EQ(LGot, LExpected);
}

// An Abort that comes once the transfer's end is decided (here from the status event that
// announces it) has nothing left to stop: no ABOR goes out, so no reply is left behind for
// the next command.
TEST_F(ZnFTPTransferTest, AbortAfterTheTransferEndedSendsNothing) {
  Server().Script(Welcoming({{"RETR", "!SEND " + Hex("data") + "|150 Opening|226 Done"}, {"NOOP", "200 Fine"}}));
  FTP.Connect();
  bool LAborted = false;
  FTP.OnStatus = [&](TObject*, TZnStatus AStatus, const std::string&) {
    // The flag lets only the first such status call Abort, so later ones do not repeat it.
    if (AStatus == ftpReady && !LAborted) {
      LAborted = true;
      FTP.Abort();
    }
  };
  TMemoryStream LDown;
  FTP.Get("file", &LDown, false);
  EXPECT_TRUE(LAborted);
  EXPECT_EQ(Downloaded(LDown), "data");
  FTP.OnStatus = nullptr;
  // Had an ABOR gone out, its 226 would be waiting and be taken for the answer to NOOP, which
  // accepts only 200.
  EXPECT_EQ(FTP.SendCmd("NOOP", {200}), 200);
  FTP.Disconnect();
  const TLines LGot = Session();
  EXPECT_EQ(std::count(LGot.begin(), LGot.end(), "ABOR"), 0) << testing::PrintToString(LGot);
}

TEST_F(ZnFTPTransferTest, MachineListings) {
  const std::string LFacts = "type=file;size=5;modify=20240102030405; a.txt\r\ntype=dir;modify=20240102030405; sub\r\n";
  Server().Script(Welcoming({{"MLSD", "!SEND " + Hex(LFacts) + "|150 Here|226 Done"},
                             {"LIST", "!SEND " + Hex("x.txt\r\n") + "|150 Here|226 Done"},
                             {"PRET", "200 Ready"},
                             {"MLST", "250-Listing\\n type=file;size=7; b.txt\\n250 End"}},
                            " EPSV\\n MLSD\\n MLST\\n PRET"));
  FTP.SetUseMLIS(true);
  FTP.Connect();
  // Needs both the setting above and MLSD among the server's features.
  ASSERT_TRUE(FTP.MachineListsActive());
  TStringList LList;
  FTP.List(&LList, "sub");  // a directory name goes to MLSD
  EXPECT_TRUE(FTP.ListIsMLSD());
  TZnFTPListItems* LItems = FTP.DirectoryListing();
  ASSERT_EQ(LItems->Count(), 2);
  EXPECT_EQ((*LItems)[0]->FileName(), "a.txt");
  EXPECT_EQ((*LItems)[0]->Size, 5);
  EXPECT_EQ((*LItems)[1]->ItemType, ditDirectory);
  EXPECT_EQ(FTP.DirFormat(), "MLST");
  FTP.List(&LList, "*.txt");  // a mask does not: LIST
  EXPECT_FALSE(FTP.ListIsMLSD());
  TZnFTPListItems LOne;
  // Asks for a single entry with MLST, whose facts come in the reply itself, so the session shows
  // no PASV for it.
  FTP.ExtListItem(LOne, "b.txt");
  ASSERT_EQ(LOne.Count(), 1);
  EXPECT_EQ(LOne[0]->FileName(), "b.txt");
  FTP.Disconnect();
  // PRET announces the coming command and so precedes PASV. Only LIST is wrapped in TYPE A and
  // TYPE I; MLSD goes out in binary.
  EXPECT_EQ(Session(), (TLines{"PRET MLSD sub", "PASV", "MLSD sub", "TYPE A", "PRET LIST *.txt", "PASV", "LIST *.txt",
                               "TYPE I", "MLST b.txt", "QUIT"}));
}

TEST_F(ZnFTPTransferTest, ModeZBothWays) {
  TZnCompressorZLibEx LZip;
  FTP.SetCompressor(&LZip);
  const std::string LBig = std::string(200000, 'z') + CData;
  Server().Script(Welcoming({{"MODE", "200 Mode Z ok"},
                             {"RETR", "!SENDZ " + Hex(LBig) + "|150 Opening|226 Done"},
                             {"STOR", "!RECVZ 150 Send|226 Stored"}},
                            " EPSV\\n MODE Z"));
  FTP.Connect();
  // Called after Connect because it sends the MODE command over the control connection.
  FTP.TransferMode(dmDeflate);
  ASSERT_EQ(FTP.ActiveTransferMode(), dmDeflate);
  TMemoryStream LDown;
  FTP.Get("file", &LDown);
  EXPECT_TRUE(Downloaded(LDown) == LBig);
  FTP.Put(&LDown, "up");
  // The peer logs the data after inflating it, so it is compared with the plain 200051 bytes.
  EXPECT_TRUE(DataLogged() == LBig);
  FTP.Disconnect();
  // LZip is local and goes before the fixture's client does, so the client must not keep its
  // pointer.
  FTP.SetCompressor(nullptr);
}

TEST_F(ZnFTPTransferTest, AListingPastItsBoundIsDropped) {
  Server().Script(Welcoming({{"LIST", "!FLOODDATA 150 Here|426 Connection closed"}}));
  // One MiB. The peer sends without an end of its own, so it is this bound that stops the listing.
  FTP.SetMaxListingSize(1 << 20);
  FTP.Connect();
  EXPECT_THROW(FTP.List(), EZnFTPException);
  FTP.Noop();  // the 426 and the ABOR's 226 were read
  FTP.Disconnect();
  EXPECT_EQ(Session(), (TLines{"TYPE A", "PASV", "LIST", "ABOR", "TYPE I", "NOOP", "QUIT"}));
}

TEST_F(ZnFTPTransferTest, FileCommands) {
  // Two rows with the same key answer in turn. In the first, the doubled quote stands for one
  // quote inside the name, giving a"b; the second has no quoted name and gives an empty string.
  Server().Script(Welcoming({{"PWD", "257 \"a\"\"b\" is current"},
                             {"PWD", "257 no quotes here"},
                             {"SIZE big", "213 123456789012"},
                             {"SIZE", "550 No such file"},
                             {"HELP", "214-Help\\n LIST\\n214 End"},
                             {"MDTM", "213 20240102030405"},
                             {"XCRC", "250 00000012"},
                             {"MKD", "257 made"},
                             {"RNFR", "350 ok"},
                             {"RNTO", "250 ok"},
                             {"STAT", "500 no"}},
                            " EPSV\\n XCRC"));
  FTP.Connect();
  EXPECT_EQ(FTP.RetrieveCurrentDir(), "a\"b");
  EXPECT_EQ(FTP.RetrieveCurrentDir(), "");
  // Larger than 32 bits can hold, so a narrower type anywhere on the way would spoil it.
  EXPECT_EQ(FTP.Size("big"), 123456789012);
  EXPECT_EQ(FTP.Size("small"), -1);
  TStringList LHelp;
  FTP.Help(LHelp);
  EXPECT_EQ(ZnTest::Lines(LHelp), (TLines{"Help", "LIST", "End"}));
  EXPECT_DOUBLE_EQ(FTP.FileDate("f", true), EncodeDate(2024, 1, 2) + EncodeTime(3, 4, 5, 0));
  // The reply is read as hex: "00000012" is 18.
  EXPECT_EQ(FTP.CRC("f", 10, 20), 0x12);
  FTP.MakeDir("d");
  FTP.Rename("old", "new");
  TStringList LStat;
  FTP.Status(LStat);
  // The 500 to STAT does not raise; the list just stays empty.
  EXPECT_EQ(LStat.Count(), 0);
  FTP.Disconnect();
  // With no topic, HELP still goes out with its trailing space.
  EXPECT_EQ(Session(), (TLines{"PWD", "PWD", "SIZE big", "SIZE small", "HELP ", "MDTM f", "XCRC \"f\" 10 20",
                               "MKD d", "RNFR old", "RNTO new", "STAT", "QUIT"}));
}

TEST_F(ZnFTPTransferTest, ModificationTimeRules) {
  // Under a zone with daylight saving, in summer.
  const char* LOldTZ = getenv("TZ");
  // Copied, because the pointer from getenv may not survive the setenv below.
  const std::string LSaved = LOldTZ ? LOldTZ : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // The 250 milliseconds show which form keeps them: MFMT sends ".250", while MDTM drops them.
  const TDateTime LGMT = EncodeDate(2024, 7, 1) + EncodeTime(10, 0, 0, 250);
  // Berlin is two hours ahead of GMT in July, so this is 12:00 for the same moment.
  const TDateTime LLocal = LGMT + 2.0 / 24;
  struct TCase {
    const char* Name;
    std::string Features;
    std::string Greeting;
    TLines Expected;  // SetModTime, then SetModTimeGMT
  };
  // Rules 3 to 5 shift by the offsets in force now, as the server cannot tell otherwise.
  const TDateTime LNowOffset = TZnSys::OffsetFromUTC();
  TDateTime LServerOffset = 0;  // as the client read it from SITE ZONE
  const auto LMDTM = [](TDateTime ATime, bool AOffset) { return "MDTM " + FTPDateTimeToMDTMD(ATime, false, AOffset) + " f"; };
  const TCase LCases[] = {
      {"MFMT", " MFMT", "220 Scripted FTP", {"MFMT 20240701100000.250 f", "MFMT 20240701100000.250 f"}},
      {"MDTM;", " MDTM YYYYMMDDHHMMSS[+-TZ];filename", "220 Scripted FTP",
       {"MDTM 20240701100000 f", "MDTM 20240701100000 f"}},
      {"MDTM blank", " MDTM YYYYMMDDHHMMSS[+-TZ] filename", "220 Scripted FTP",
       {LMDTM(LLocal, true), LMDTM(LGMT + LNowOffset, true)}},
      {"old Serv-U", " EPSV", "220 Serv-U FTP Server v2.5 ready", {LMDTM(LLocal, true), LMDTM(LGMT + LNowOffset, true)}},
      {"server zone", " SITE ZONE", "220 Scripted FTP", {}},
      {"plain", " EPSV", "220 Scripted FTP", {LMDTM(LLocal, false), LMDTM(LGMT + LNowOffset, false)}},
  };
  for (const TCase& C : LCases) {
    SCOPED_TRACE(C.Name);
    Server().Script(Welcoming(
        {{"greeting", C.Greeting}, {"MFMT", "213 ok"}, {"MDTM", "253 ok"}, {"SITE ZONE", "210 UTC+060"}}, C.Features));
    FTP.Connect();
    TLines LExpected = C.Expected;
    // An empty list marks the server-zone case, whose values can be worked out only once Connect
    // has read the offset.
    if (LExpected.empty()) {
      ASSERT_TRUE(FTP.TZInfo().GMTOffsetAvailable);
      LServerOffset = FTP.TZInfo().GMTOffset;
      EXPECT_NE(LServerOffset, 0);
      // The local time is first taken back to GMT by the present offset and then moved to the
      // server's zone; the GMT time needs only the second step.
      LExpected = {LMDTM(LLocal - LNowOffset + LServerOffset, false), LMDTM(LGMT + LServerOffset, false)};
    }
    FTP.SetModTime("f", LLocal);
    FTP.SetModTimeGMT("f", LGMT);
    FTP.Disconnect();
    TLines LGot = Session();
    // The zone query comes after SYST, so Session() keeps it although it belongs to the login.
    if (!LGot.empty() && LGot[0] == "SITE ZONE") LGot.erase(LGot.begin());
    LExpected.push_back("QUIT");
    EXPECT_EQ(LGot, LExpected);
  }
  // The zone belongs to the whole process, so later tests need the old one back. A variable that
  // was not set is removed rather than set to an empty text.
  if (LOldTZ) setenv("TZ", LSaved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(ZnFTPTransferTest, VerifyFile) {
  std::string LData(300, '\0');
  for (size_t I = 0; I < LData.size(); ++I) LData[I] = static_cast<char>(I * 7);
  // The expected sums are computed here from bytes 100 to 149 alone, apart from the client's own
  // reading of the range.
  TStringStream LRange(LData.substr(100, 50));
  TZnHashCRC32 LCRC;
  char LHex[16];
  snprintf(LHex, sizeof LHex, "%08x", LCRC.HashValue(LRange));  // eight digits, lower case
  // The first hash has moved the position, so the second would otherwise not see the same 50
  // bytes.
  LRange.SetPosition(0);
  TZnHashMessageDigest5 LMD5;
  const std::string LMD5Hex = TZnHash128::AsHex(LMD5.HashValue(LRange));
  // In lower case, so that the match must not hang on the case of the hex digits.
  std::string LLower = LMD5Hex;
  for (char& C : LLower) C = static_cast<char>(tolower(C));

  Server().Script(Welcoming({{"XCRC", std::string("250 ") + LHex}}, " XCRC"));
  FTP.Connect();
  EXPECT_TRUE(FTP.SupportsVerification());
  TStringStream LLocal(LData);
  EXPECT_TRUE(FTP.VerifyFile(&LLocal, "f", 100, 50));
  FTP.Disconnect();
  EXPECT_EQ(Session(), (TLines{"XCRC \"f\" 100 50", "QUIT"}));

  // This feature line asks for an end instead of a length, and the end is the last byte itself:
  // 100 + 50 - 1 = 149. XCRC above takes start and length as they are.
  Server().Script(Welcoming({{"XMD5", "250 " + LLower}}, " XMD5\\n XMD5 filename;start;end"));
  FTP.Connect();
  EXPECT_TRUE(FTP.VerifyFile(&LLocal, "f", 100, 50));
  FTP.Disconnect();
  EXPECT_EQ(Session(), (TLines{"XMD5 \"f\" 100 149", "QUIT"}));

  Server().Script(Welcoming({{"XMD5", "250 " + LMD5Hex}}, " XMD5"));
  FTP.Connect();
  // The same stream is used without rewinding, as VerifyFile sets the position itself. Here it
  // hashes all 300 bytes, while the reply is the sum of 50.
  EXPECT_FALSE(FTP.VerifyFile(&LLocal, "f"));  // the whole stream differs from the range
  FTP.Disconnect();
}

TEST_F(ZnFTPTransferTest, UnsafeArgumentsAreRefusedBeforeSending) {
  Server().Script(Welcoming());
  FTP.Connect();
  TMemoryStream LStream;
  // A CR or LF would end the command early and make "DELE x" a second one. The NUL case needs its
  // length, or the string would stop at "a" and be a valid name.
  for (const std::string& LBad : {std::string("a\rDELE x"), std::string("a\nDELE x"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(LBad);
    EXPECT_THROW(FTP.Get(LBad, &LStream), EZnFTPException);
    EXPECT_THROW(FTP.Put(&LStream, LBad), EZnFTPException);
    EXPECT_THROW(FTP.Delete(LBad), EZnFTPException);
    EXPECT_THROW(FTP.Rename("ok", LBad), EZnFTPException);
    // The old name must be checked as well as the new one, and both before RNFR leaves.
    EXPECT_THROW(FTP.Rename(LBad, "ok"), EZnFTPException);
    EXPECT_THROW(FTP.MakeDir(LBad), EZnFTPException);
    EXPECT_THROW(FTP.Site(LBad), EZnFTPException);
    EXPECT_THROW(FTP.VerifyFile(&LStream, LBad), EZnFTPException);
    EXPECT_THROW(FTP.List(LBad), EZnFTPException);
  }
  FTP.Disconnect();
  // Nothing but QUIT: the arguments are checked before preparatory commands such as TYPE A or PASV
  // go out.
  EXPECT_EQ(Session(), (TLines{"QUIT"}));
}

}  // namespace
}  // namespace Zarn
