// The time (RFC 868) and daytime (RFC 867) clients and servers, over TCP and UDP: our
// servers at a fixed "now", our clients against them and against xinetd's built-in
// services, and rdate against our time servers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnDayTime.h>
#include <Zarn/Protocols/Names/ZnDayTimeServer.h>
#include <Zarn/Protocols/Names/ZnDayTimeUDP.h>
#include <Zarn/Protocols/Names/ZnDayTimeUDPServer.h>
#include <Zarn/Protocols/Names/ZnTime.h>
#include <Zarn/Protocols/Names/ZnTimeServer.h>
#include <Zarn/Protocols/Names/ZnTimeUDP.h>
#include <Zarn/Protocols/Names/ZnTimeUDPServer.h>
#include <Zarn/Protocols/Names/ZnUnixTime.h>
#include <Zarn/Protocols/Names/ZnUnixTimeServer.h>
#include <Zarn/Protocols/Names/ZnUnixTimeUDP.h>
#include <Zarn/Protocols/Names/ZnUnixTimeUDPServer.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Protocols/Names/ZnNamesTestSupport.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// 1970-01-01 00:00 UTC as the local time the servers read; 2026-05-04 03:02:01 as another.
TDateTime Epoch() { return UNIXSTARTDATE - TimeZoneBias(); }
// The day and all three time parts are single digits, so a text that does not pad them shows up as
// a mismatch.
TDateTime Fixed() { return EncodeDate(2026, 5, 4) + EncodeTime(3, 2, 1, 0); }

// Puts a server clock in place for one test.
class TServerClock {
public:
  // Both server families read the time through a global function pointer, so one object switches
  // them together and the destructor puts Now back. The tests declare it ahead of their servers,
  // so it is destroyed after them and no server sees the clock change back while it exists.
  explicit TServerClock(TDateTime (*ANow)()) {
    GTimeServerNow = ANow;
    GDayTimeServerNow = ANow;
  }
  ~TServerClock() {
    GTimeServerNow = &Now;
    GDayTimeServerNow = &Now;
  }
};

TEST(TimeDefaults, PortsBaseDatesAndTimeouts) {
  TZnTime LTime;
  TZnUnixTime LUnix;
  TZnTimeUDP LTimeUDP;
  TZnUnixTimeUDP LUnixUDP;
  TZnTimeServer LServer;
  TZnUnixTimeServer LUnixServer;
  TZnTimeUDPServer LUDPServer;
  TZnUnixTimeUDPServer LUnixUDPServer;
  EXPECT_EQ(LTime.Port(), 37);
  // Day 2 of TDateTime is 1900-01-01, the start of the RFC 868 count. The Unix variants differ in
  // their base date and in their port, 519 in place of 37.
  EXPECT_EQ(LTime.BaseDate(), 2.0);
  EXPECT_EQ(LTime.Timeout(), 2500);
  EXPECT_EQ(LUnix.Port(), 519);
  EXPECT_EQ(LUnix.BaseDate(), UNIXSTARTDATE);
  EXPECT_EQ(LTimeUDP.Port(), 37);
  EXPECT_EQ(LTimeUDP.ReceiveTimeout(), 5000);
  EXPECT_EQ(LUnixUDP.Port(), 519);
  EXPECT_EQ(LUnixUDP.BaseDate(), UNIXSTARTDATE);
  EXPECT_EQ(LServer.DefaultPort(), 37);
  EXPECT_EQ(LServer.BaseDate(), 2.0);
  EXPECT_EQ(LUnixServer.DefaultPort(), 519);
  EXPECT_EQ(LUDPServer.DefaultPort(), 37);
  EXPECT_EQ(LUnixUDPServer.DefaultPort(), 519);
  EXPECT_EQ(LUnixUDPServer.BaseDate(), UNIXSTARTDATE);
  TZnDayTime LDayTime;
  TZnDayTimeUDP LDayTimeUDP;
  TZnDayTimeServer LDayServer;
  TZnDayTimeUDPServer LDayUDPServer;
  EXPECT_EQ(LDayTime.Port(), 13);
  EXPECT_EQ(LDayTime.ReadTimeout(), 30000);
  EXPECT_EQ(LDayTimeUDP.Port(), 13);
  EXPECT_EQ(LDayTimeUDP.ReceiveTimeout(), 5000);
  EXPECT_EQ(LDayServer.DefaultPort(), 13);
  EXPECT_EQ(LDayServer.TimeZone(), "EST");
  EXPECT_EQ(LDayUDPServer.TimeZone(), "EST");
}

TEST(TimeConversion, CardToDateTime) {
  const TDateTime LBias = TimeZoneBias();
  struct Row {
    const char* Name;
    TDateTime Base;
    uint32_t Card, Delay;
    TDateTime UTC;
  };
  // A delay of 1500 ms adds one whole second, the remaining half being dropped. With the 1900
  // base, a count whose top bit is clear is taken to have wrapped in 2036, so 0x0754FD00 gives
  // 2040. With the Unix base a count of 1 is simply one second after 1970. A base of 2.75 works
  // like 2.0, as its time of day is cut off.
  const Row LRows[] = {
      {"1970 from 1900", 2.0, 2208988800u, 0, UNIXSTARTDATE},
      {"3000 ms exchange adds a second", 2.0, 2208988800u, 1500, UNIXSTARTDATE + 1 / SecsPerDay},
      {"top bit clear: after 2036", 2.0, 0x0754FD00u, 0, EncodeDate(2040, 1, 1)},
      {"unix base counts plainly", UNIXSTARTDATE, 1, 0, UNIXSTARTDATE + 1 / SecsPerDay},
      {"base date time of day is ignored", 2.75, 2208988800u, 0, UNIXSTARTDATE},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Name);
    // The result is local time, so the bias is taken off the UTC value of the row.
    EXPECT_NEAR(ZnTimeCardToDateTime(R.Base, R.Card, R.Delay), R.UTC - LBias, 1e-9);
  }
  // A count of 0 gives 0.0, the value for "no time", and not the base date or the 2036 wrap.
  EXPECT_EQ(ZnTimeCardToDateTime(2.0, 0, 0), 0.0);
}

TEST(TimeServer, AnswersAtTheEpochOverTCPAndUDP) {
  // At 1970 the two protocols give their most telling counts: 25567 days of 86400 seconds from the
  // 1900 base, and exactly zero from the Unix base.
  TServerClock LClock(&Epoch);
  TZnTimeServer LServer;
  TZnUnixTimeServer LUnixServer;
  TZnTimeUDPServer LUDPServer;
  TZnUnixTimeUDPServer LUnixUDPServer;
  TZnTime LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LServer));
  EXPECT_EQ(LClient.DateTimeCard(), 2208988800u);  // 0x83AA7E80
  TZnUnixTime LUnixClient;
  LUnixClient.SetHost("127.0.0.1");
  LUnixClient.SetPort(ZnTest::StartOnLoopback(LUnixServer));
  // 0 reads as "no time", so the raw count is what tells.
  EXPECT_EQ(LUnixClient.DateTimeCard(), 0u);
  // The server did answer, but its count of 0 cannot be told from a missing answer once it is a
  // date. The test above it therefore looks at DateTimeCard.
  EXPECT_EQ(LUnixClient.DateTime(), 0.0);
  TZnTimeUDP LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(ZnTest::StartOnLoopback(LUDPServer));
  EXPECT_EQ(LUDPClient.DateTimeCard(), 2208988800u);
  EXPECT_NEAR(LUDPClient.DateTime(), Epoch(), 1.0 / SecsPerDay);
  TZnUnixTimeUDP LUnixUDPClient;
  LUnixUDPClient.SetHost("127.0.0.1");
  LUnixUDPClient.SetPort(ZnTest::StartOnLoopback(LUnixUDPServer));
  EXPECT_EQ(LUnixUDPClient.DateTimeCard(), 0u);
}

TEST(TimeServer, ClientsReadNowAndSyncThroughTheHook) {
  TZnTimeServer LServer;
  TZnTimeUDPServer LUDPServer;
  TZnTime LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LServer));
  // The protocol sends whole seconds, so the time read may lag by almost one, and the second may
  // turn during the exchange. Two seconds cover both.
  EXPECT_NEAR(LClient.DateTime(), Now(), 2.0 / SecsPerDay);
  EXPECT_LT(LClient.RoundTripDelay(), 2500u);
  const size_t LBefore = ZnTest::TClockRecorder::Get().Count();
  EXPECT_TRUE(LClient.SyncTime());
  TZnTimeUDP LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(ZnTest::StartOnLoopback(LUDPServer));
  EXPECT_TRUE(LUDPClient.SyncTime());
  // One more call for the TCP client and one for the UDP client: both set the clock through the
  // same hook, and the recorder standing in for it leaves the system's clock alone.
  ASSERT_EQ(ZnTest::TClockRecorder::Get().Count(), LBefore + 2);
  EXPECT_NE(GSetSystemClock, ZnTest::GRealSetSystemClock);
  timespec LNow;
  clock_gettime(CLOCK_REALTIME, &LNow);
  EXPECT_LE(std::llabs(static_cast<long long>(ZnTest::TClockRecorder::Get().Last().tv_sec - LNow.tv_sec)), 2);
}

TEST(TimeClient, SilenceTimesOutOrGivesZero) {
  // A TCP peer that accepts and never writes: the read time-out raises, the client closes.
  TZnTime LClient;
  LClient.SetHost("127.0.0.1");
  // Kept far below the default of 2500 ms, because this time-out is waited for in full.
  LClient.SetTimeout(200);
  TZnCustomTCPServer LSilent;
  // The handler waits a little for input and returns without writing, so the client has a
  // connection but never gets its four bytes.
  LSilent.OnExecute = [](TZnContext* AContext) {
    AContext->Connection()->IOHandler()->CheckForDataOnSource(50);
  };
  LClient.SetPort(ZnTest::StartOnLoopback(LSilent));
  EXPECT_THROW(LClient.DateTimeCard(), EZnReadTimeout);
  // The exception must not leave the connection open, or the next call would start on a
  // half-finished exchange.
  EXPECT_FALSE(LClient.Connected());
  // UDP: nothing comes back, or a datagram of the wrong size.
  ZnTest::TUdpSocket LQuiet;
  TZnTimeUDP LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(LQuiet.Port());
  LUDPClient.SetReceiveTimeout(200);
  // Over UDP silence is no exception: the date is 0.0, and SyncTime turns that into false.
  EXPECT_EQ(LUDPClient.DateTime(), 0.0);
  EXPECT_FALSE(LUDPClient.SyncTime());
  // The count is four bytes long. Five are refused as a whole, so the result is 0 and not the
  // number made by the first four.
  ZnTest::TUdpResponder LFive([](const std::vector<uint8_t>&) { return std::vector<uint8_t>{1, 2, 3, 4, 5}; });
  LUDPClient.SetPort(LFive.Port());
  EXPECT_EQ(LUDPClient.DateTimeCard(), 0u);
}

TEST(DayTimeServer, TextsOverTCPAndUDP) {
  TServerClock LClock(&Fixed);
  TZnDayTimeServer LServer;
  TZnDayTimeUDPServer LUDPServer;
  TZnDayTime LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(ZnTest::StartOnLoopback(LServer));
  EXPECT_EQ(LClient.DayTimeStr(), "Monday, May 04, 2026 03:02:01-EST");
  TZnDayTimeUDP LUDPClient;
  LUDPClient.SetHost("127.0.0.1");
  LUDPClient.SetPort(ZnTest::StartOnLoopback(LUDPServer));
  // The UDP text has a space before the dash and the TCP text has none, so the two expectations
  // differ on purpose.
  EXPECT_EQ(LUDPClient.DayTimeStr(), "Monday, May 04, 2026 03:02:01 -EST");
  LUDPServer.SetTimeZone("UTC");
  // The zone is a label and nothing more: changing it to UTC leaves the hour at 03. It takes
  // effect on the running server.
  EXPECT_EQ(LUDPClient.DayTimeStr(), "Monday, May 04, 2026 03:02:01 -UTC");
}

// xinetd with its built-in time and daytime services on private loopback ports.
class XinetdTest : public ::testing::Test {
protected:
  // Writes a configuration for four services, starts xinetd with it and returns when its log says
  // that all four are up. A skip here also keeps the test body from running.
  void SetUp() override {
    const std::string LXinetd = ZnTest::FindProgram("xinetd");
    if (LXinetd.empty()) GTEST_SKIP() << "xinetd is not installed (package xinetd)";
    // Each port is used by a stream and a datagram service alike. TCP and UDP have separate port
    // spaces, so the two do not collide.
    FTimePort = FreePort();
    FDayTimePort = FreePort();
    std::string LConf = "defaults\n{\n  bind = 127.0.0.1\n}\n";
    // Each row holds the service name, an id and the socket type. The id is needed because each
    // name appears twice, and xinetd tells such entries apart by it.
    const char* LIds[][3] = {{"time", "time-stream", "stream"},
                             {"time", "time-dgram", "dgram"},
                             {"daytime", "daytime-stream", "stream"},
                             {"daytime", "daytime-dgram", "dgram"}};
    for (const auto& LId : LIds) {
      const bool LStream = std::string(LId[2]) == "stream";
      // UNLISTED lets a service run on a port that the system's services list does not give for
      // it. "wait" is "no" for streams, where xinetd goes on accepting connections, and "yes" for
      // datagrams, where one socket serves all senders.
      LConf += std::string("service ") + LId[0] + "\n{\n  type = INTERNAL UNLISTED\n  id = " + LId[1] +
               "\n  socket_type = " + LId[2] + "\n  protocol = " + (LStream ? "tcp" : "udp") +
               "\n  wait = " + (LStream ? "no" : "yes") + "\n  port = " +
               std::to_string(std::string(LId[0]) == "time" ? FTimePort : FDayTimePort) + "\n}\n";
    }
    FILE* LFile = fopen(FDir.File("xinetd.conf").c_str(), "w");
    ASSERT_NE(LFile, nullptr);
    fputs(LConf.c_str(), LFile);
    fclose(LFile);
    // -dontfork keeps xinetd as the process started here, so that FPeer holds the daemon itself
    // and not a parent that has already ended.
    FPeer = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{LXinetd, "-dontfork", "-stayalive", "-f", FDir.File("xinetd.conf"), "-pidfile",
                                 FDir.File("xinetd.pid"), "-filelog", FDir.File("xinetd.log")},
        FDir.Path());
    std::string LLog;
    ASSERT_TRUE(ZnTest::WaitUntil(
        [&] {
          // LLog is emptied before each try so that it holds a single copy of the log, which is
          // also what a failure prints.
          LLog.clear();
          ZnTest::RunProgram({"cat", FDir.File("xinetd.log")}, LLog);
          // The number matters: if xinetd refused one of the four entries it would report fewer,
          // and the wait would run out after 10 seconds.
          return LLog.find("Started working: 4 available services") != std::string::npos;
        },
        10000))
        << LLog << FPeer->Output();
  }
  static int FreePort() { return ZnTest::FreeTcpPort(); }
  // Declared before FPeer and so destroyed after it: the process object is gone before the
  // directory with its files is removed.
  ZnTest::TZnTempDir FDir;
  std::unique_ptr<ZnTest::TZnPeerProcess> FPeer;
  int FTimePort = 0;
  int FDayTimePort = 0;
};

TEST_F(XinetdTest, OurClientsReadItsServices) {
  TZnTime LTime;
  LTime.SetHost("127.0.0.1");
  LTime.SetPort(FTimePort);
  EXPECT_NEAR(LTime.DateTime(), Now(), 2.0 / SecsPerDay);
  TZnTimeUDP LTimeUDP;
  LTimeUDP.SetHost("127.0.0.1");
  LTimeUDP.SetPort(FTimePort);
  EXPECT_NEAR(LTimeUDP.DateTime(), Now(), 2.0 / SecsPerDay);
  // Its daytime text has a format of its own: the clients hand it back unparsed.
  TZnDayTime LDayTime;
  LDayTime.SetHost("127.0.0.1");
  LDayTime.SetPort(FDayTimePort);
  const std::string LYear = FormatDateTime("yyyy", Now());
  const std::string LText = LDayTime.DayTimeStr();
  // The year is the one part looked for, since the rest of the text depends on xinetd's format.
  EXPECT_NE(LText.find(LYear), std::string::npos) << LText;
  // The text equals its own trimmed form, so the client has taken off the line end that came with
  // it.
  EXPECT_EQ(LText, Trim(LText));
  TZnDayTimeUDP LDayTimeUDP;
  LDayTimeUDP.SetHost("127.0.0.1");
  LDayTimeUDP.SetPort(FDayTimePort);
  const std::string LUDPText = LDayTimeUDP.DayTimeStr();
  EXPECT_NE(LUDPText.find(LYear), std::string::npos) << LUDPText;
}

TEST(TimeInterop, RdatePrintsOurServersTime) {
  const std::string LRdate = ZnTest::FindProgram("rdate");
  if (LRdate.empty()) GTEST_SKIP() << "rdate is not installed (package rdate)";
  TServerClock LClock(&Fixed);
  TZnTimeServer LServer;
  TZnTimeUDPServer LUDPServer;
  const std::string LTCPPort = std::to_string(ZnTest::StartOnLoopback(LServer));
  const std::string LUDPPort = std::to_string(ZnTest::StartOnLoopback(LUDPServer));
  // rdate -p only prints the time, as local time in ctime's form with the zone's name.
  const auto LShowsFixed = [](const std::string& AOutput) {
    // ctime pads the day to two columns, hence the two spaces in "May  4". The year is searched
    // for separately because the zone's name may stand between it and the time.
    return AOutput.find("May  4 03:02:01") != std::string::npos && AOutput.find("2026") != std::string::npos;
  };
  std::string LOutput;
  // -o names the port, as the server is not on the standard 37. The exit code is checked before
  // the text, so a failed exchange shows rdate's own message.
  ASSERT_EQ(ZnTest::RunProgram({LRdate, "-p", "-o", LTCPPort, "127.0.0.1"}, LOutput, ".", "", 10000), 0) << LOutput;
  EXPECT_TRUE(LShowsFixed(LOutput)) << LOutput;
  LOutput.clear();
  // -u makes rdate ask over UDP. LOutput was cleared above so that the TCP answer cannot satisfy
  // the check that follows.
  ASSERT_EQ(ZnTest::RunProgram({LRdate, "-p", "-u", "-o", LUDPPort, "127.0.0.1"}, LOutput, ".", "", 10000), 0)
      << LOutput;
  EXPECT_TRUE(LShowsFixed(LOutput)) << LOutput;
}

}  // namespace
