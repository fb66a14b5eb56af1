// The SNTP client: the time stamp conversions (with the 2036 era), the checks a reply must
// pass, the exchange against scripted replies, and against chronyd.

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnSNTP.h>
#include <Zarn/Rtl/SysUtils.h>

#include "Protocols/Names/ZnNamesTestSupport.h"
#include "Support/ZnPeerProcess.h"

using namespace Zarn;

namespace {

// A UTC date-time as the local time the conversions take and give.
TDateTime Local(TDateTime AUTC) { return AUTC - TimeZoneBias(); }

// TDateTime counts days from 1899-12-30, so day 2 is 1900-01-01, where NTP seconds begin.
constexpr TDateTime k1900 = 2.0;
// This is 2^32 seconds after k1900, the moment the 32-bit seconds counter returns to zero.
const TDateTime k2036 = EncodeDate(2036, 2, 7) + EncodeTime(6, 28, 16, 0);

TEST(SNTPConversion, Table) {
  struct Row {
    const char* Name;
    uint32_t Second, Fraction;
    TDateTime UTC;
  };
  // 2208988800 is the 25567 days from 1900 to 1970 times 86400. A count with its top bit set is
  // read from 1900, and one with it clear from 2036: 0x0754FD00 is 123010304 seconds, about
  // 1423.73 days after the wrap, which is 2040-01-01.
  const Row LRows[] = {
      {"1970", 2208988800u, 0, UNIXSTARTDATE},
      {"top bit set: this era", 0x80000000u, 0, k1900 + 2147483648.0 / SecsPerDay},
      {"half a second", 2208988800u, 0x80000000u, UNIXSTARTDATE + 0.5 / SecsPerDay},
      {"zero is the 2036 wrap", 0, 0, k2036},
      {"2040 in the next era", 0x0754FD00u, 0, EncodeDate(2040, 1, 1)},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Name);
    EXPECT_NEAR(TZnSNTP::NTPToDateTime(R.Second, R.Fraction), Local(R.UTC), 0.5 / MSecsPerDay);
    uint32_t LSecond = 1, LFraction = 1;
    TZnSNTP::DateTimeToNTP(Local(R.UTC), LSecond, LFraction);
    EXPECT_EQ(LSecond, R.Second);
    // A fraction is counted in 2^-32 seconds, so 1 << 22 allows 1/1024 of a second, about the one
    // millisecond that a conversion through TDateTime may lose.
    EXPECT_NEAR(static_cast<double>(LFraction), static_cast<double>(R.Fraction), 1 << 22);
  }
  uint32_t LSecond = 1, LFraction = 1;
  // 1900 stands outside the table because it does not make the round trip: it encodes as 0
  // seconds, and 0 decodes as 2036.
  TZnSNTP::DateTimeToNTP(Local(k1900), LSecond, LFraction);
  EXPECT_EQ(LSecond, 0u);
  EXPECT_LT(LFraction, 1u << 22);
  // The fraction survives to the millisecond only: 0.9999 s is 999 ms.
  const TDateTime LBase = TZnSNTP::NTPToDateTime(2208988800u, 0);
  EXPECT_NEAR((TZnSNTP::NTPToDateTime(2208988800u, 0xFFFFFFFFu) - LBase) * MSecsPerDay, 999.0, 1e-3);
  EXPECT_NEAR((TZnSNTP::NTPToDateTime(2208988800u, 0x80000000u) - LBase) * MSecsPerDay, 500.0, 1e-3);
}

TEST(SNTPGram, WireFormAndShortInput) {
  TNTPGram LGram;
  // 0x1B is 00 011 011 in bits: leap 0, version 3 and mode 3, a client's request.
  LGram.LeapVersionMode = 0x1B;
  LGram.Stratum = 2;
  LGram.RefID = 0x01020304;
  LGram.XmitFraction = 0xAABBCCDD;
  const TZnBytes LBytes = LGram.GetBytes();
  ASSERT_EQ(LBytes.size(), 48u);
  EXPECT_EQ(LBytes[0], 0x1B);
  // Fields go out with the high byte first: RefID fills bytes 12 to 15 and the transmit fraction
  // bytes 44 to 47, the last of the 48.
  EXPECT_EQ(LBytes[12], 1);
  EXPECT_EQ(LBytes[15], 4);
  EXPECT_EQ(LBytes[44], 0xAA);
  EXPECT_EQ(LBytes[47], 0xDD);
  TNTPGram LBack;
  LBack.SetBytes(LBytes);
  EXPECT_EQ(LBack.RefID, 0x01020304u);
  EXPECT_EQ(LBack.XmitFraction, 0xAABBCCDDu);
  // A message cut short fills only the fields it holds.
  TNTPGram LShort;
  LShort.XmitSeconds = 7;
  // The transmit seconds take bytes 40 to 43, so 43 bytes lack their last one. The field keeps the
  // 7 set before, and is not half overwritten.
  LShort.SetBytes(TZnBytes(LBytes.begin(), LBytes.begin() + 43));
  EXPECT_EQ(LShort.RefID, 0x01020304u);
  EXPECT_EQ(LShort.XmitSeconds, 7u);
}

// A reply to ARequest as a server in sync would send it.
std::vector<uint8_t> GoodReply(const std::vector<uint8_t>& ARequest) {
  TNTPGram LReply;
  LReply.LeapVersionMode = 0x1C;  // leap 0, version 3, mode 4
  LReply.Stratum = 2;
  TZnBytes LRequest(ARequest.begin(), ARequest.end());
  TNTPGram LAsked;
  LAsked.SetBytes(LRequest);
  // The server returns the client's transmit stamp as the originate stamp, which is how the client
  // ties a reply to its own request. A reply that changes it is refused in DisregardTable below.
  LReply.OrgSeconds = LAsked.XmitSeconds;
  LReply.OrgFraction = LAsked.XmitFraction;
  TZnSNTP::DateTimeToNTP(Now(), LReply.RcvSeconds, LReply.RcvFraction);
  // Receive and transmit stamps are equal, as if the server took no time to answer.
  LReply.XmitSeconds = LReply.RcvSeconds;
  LReply.XmitFraction = LReply.RcvFraction;
  return LReply.GetBytes();
}

TEST(SNTPExchange, RequestBytesAndGoodReply) {
  ZnTest::TUdpResponder LServer(&GoodReply);
  TZnSNTP LClient;
  EXPECT_EQ(LClient.Port(), 123);
  EXPECT_EQ(LClient.ReceiveTimeout(), 5000);
  EXPECT_TRUE(LClient.CheckStratum());
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  const TDateTime LTime = LClient.DateTime();
  // Join comes before Request is read, so the responder has finished with it.
  LServer.Join();
  ASSERT_EQ(LServer.Request.size(), 48u);
  EXPECT_EQ(LServer.Request[0], 0x1B);
  // Bytes 40 to 47 are left out of the loop because they hold the transmit stamp, the one field
  // besides the first byte that the client fills in.
  for (size_t I = 1; I < 40; ++I) EXPECT_EQ(LServer.Request[I], 0) << I;
  EXPECT_NEAR(LTime, Now(), 1.0 / SecsPerDay);
  EXPECT_LT(std::fabs(LClient.AdjustmentTime()), 1.0 / SecsPerDay);
  // The stamps are kept to the millisecond, so on loopback the computed delay may come out
  // slightly below zero. One millisecond is allowed for that.
  EXPECT_GE(LClient.RoundTripDelay(), -1.0 / MSecsPerDay);
}

TEST(SNTPExchange, DisregardTable) {
  struct Row {
    const char* Name;
    bool CheckStratum;
    std::function<void(TNTPGram&)> Change;
    bool FromOtherPort;
    bool Accepted;
  };
  // The first byte packs leap, version and mode: 0xDC is 11 011 100, leap 3 with version 3 and
  // mode 4, while 0x14 and 0x24 keep leap 0 and mode 4 with versions 2 and 4. Turning the stratum
  // check off lets stratum 0 through but not leap 3.
  const Row LRows[] = {
      {"good", true, [](TNTPGram&) {}, false, true},
      {"leap 3", true, [](TNTPGram& G) { G.LeapVersionMode = 0xDC; }, false, false},
      {"leap 3 without stratum check", false, [](TNTPGram& G) { G.LeapVersionMode = 0xDC; }, false, false},
      {"stratum 0", true, [](TNTPGram& G) { G.Stratum = 0; }, false, false},
      {"stratum 0 unchecked", false, [](TNTPGram& G) { G.Stratum = 0; }, false, true},
      {"stratum 16", true, [](TNTPGram& G) { G.Stratum = 16; }, false, false},
      {"transmit 0", true, [](TNTPGram& G) { G.XmitSeconds = G.XmitFraction = 0; }, false, false},
      {"mode 3", true, [](TNTPGram& G) { G.LeapVersionMode = 0x1B; }, false, false},
      {"version 2", true, [](TNTPGram& G) { G.LeapVersionMode = 0x14; }, false, false},
      {"version 4", true, [](TNTPGram& G) { G.LeapVersionMode = 0x24; }, false, true},
      {"forged originate", true, [](TNTPGram& G) { G.OrgFraction ^= 1; }, false, false},
      {"originate 0", true, [](TNTPGram& G) { G.OrgSeconds = G.OrgFraction = 0; }, false, false},
      {"from another port", true, [](TNTPGram&) {}, true, false},
  };
  for (const Row& R : LRows) {
    SCOPED_TRACE(R.Name);
    ZnTest::TUdpResponder LServer(
        [&R](const std::vector<uint8_t>& ARequest) {
          // Each row starts from a reply that would be accepted and changes it in one respect, so
          // a refusal can be put down to that change.
          const std::vector<uint8_t> LGood = GoodReply(ARequest);
          TNTPGram LGram;
          LGram.SetBytes(TZnBytes(LGood.begin(), LGood.end()));
          R.Change(LGram);
          const TZnBytes LBytes = LGram.GetBytes();
          return std::vector<uint8_t>(LBytes.begin(), LBytes.end());
        },
        R.FromOtherPort);
    TZnSNTP LClient;
    LClient.SetHost("127.0.0.1");
    LClient.SetPort(LServer.Port());
    // A reply from the wrong port does not count as an answer, so that row waits for the full
    // time-out, and a short one keeps the test quick.
    LClient.SetReceiveTimeout(R.FromOtherPort ? 300 : 5000);
    LClient.SetCheckStratum(R.CheckStratum);
    const size_t LClockCalls = ZnTest::TClockRecorder::Get().Count();
    EXPECT_EQ(LClient.SyncTime(), R.Accepted);
    // Counts are compared as differences because the recorder is shared by the tests of the
    // program. A refused reply must leave the count as it was: the clock is not touched at all.
    EXPECT_EQ(ZnTest::TClockRecorder::Get().Count(), LClockCalls + (R.Accepted ? 1 : 0));
  }
}

TEST(SNTPExchange, ShortReplyAndSilenceGiveZero) {
  ZnTest::TUdpResponder LShort([](const std::vector<uint8_t>& ARequest) {
    std::vector<uint8_t> LReply = GoodReply(ARequest);
    // One byte less than the 48 of a whole message.
    LReply.resize(47);
    return LReply;
  });
  TZnSNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LShort.Port());
  EXPECT_EQ(LClient.DateTime(), 0.0);
  LShort.Join();
  // Nobody answers: the default time-out ends the wait.
  ZnTest::TUdpSocket LSilent;
  LClient.SetPort(LSilent.Port());
  LClient.SetReceiveTimeout(200);
  EXPECT_EQ(LClient.DateTime(), 0.0);
  EXPECT_FALSE(LClient.SyncTime());
}

TEST(SNTPClock, TheRealSetterIsNeverReached) {
  // Every test program of these services starts with the recording fake in place.
  ASSERT_NE(ZnTest::GRealSetSystemClock, nullptr);
  EXPECT_NE(GSetSystemClock, ZnTest::GRealSetSystemClock);
  EXPECT_EQ(GSetSystemClock, &ZnTest::TClockRecorder::Record);
  ZnTest::TUdpResponder LServer(&GoodReply);
  TZnSNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LServer.Port());
  const size_t LBefore = ZnTest::TClockRecorder::Get().Count();
  ASSERT_TRUE(LClient.SyncTime());
  ASSERT_EQ(ZnTest::TClockRecorder::Get().Count(), LBefore + 1);
  timespec LNow;
  clock_gettime(CLOCK_REALTIME, &LNow);
  // One second is allowed, as the clock may pass into the next second between the call and this
  // reading.
  EXPECT_LE(std::llabs(static_cast<long long>(ZnTest::TClockRecorder::Get().Last().tv_sec - LNow.tv_sec)), 1);
}

// chronyd serving its own clock on a private port; -x leaves the system clock alone.
TEST(SNTPInterop, Chronyd) {
  const std::string LChronyd = ZnTest::FindProgram("chronyd");
  if (LChronyd.empty()) GTEST_SKIP() << "chronyd is not installed (package chrony)";
  if (!ZnTest::RunningAsRoot()) GTEST_SKIP() << "chronyd needs to start as root";
  ZnTest::TZnTempDir LDir;
  // A port free a moment ago may be taken by a test running beside this one before chronyd
  // binds it: then chronyd ends, and it is started again on another port.
  int LPort = 0;
  std::unique_ptr<ZnTest::TZnPeerProcess> LPeerProcess;
  std::string LLastOutput;
  for (int LAttempt = 0; LAttempt < 3 && !LPeerProcess; ++LAttempt) {
    // The probe socket is closed when the lambda returns, which frees its port for chronyd.
    LPort = [] {
      ZnTest::TUdpSocket LProbe;
      return LProbe.Port();
    }();
    // "local stratum 8" lets chronyd serve its own clock without being synchronised to a source,
    // at a stratum the client accepts. "cmdport 0" opens no command port.
    std::string LConf = "port " + std::to_string(LPort) +
                        "\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\ncmdport 0\npidfile " +
                        LDir.File("chronyd.pid") + "\n";
    FILE* LFile = fopen(LDir.File("chrony.conf").c_str(), "w");
    ASSERT_NE(LFile, nullptr);
    fputs(LConf.c_str(), LFile);
    fclose(LFile);
    LPeerProcess = std::make_unique<ZnTest::TZnPeerProcess>(
        std::vector<std::string>{LChronyd, "-x", "-d", "-f", LDir.File("chrony.conf")}, LDir.Path());
    if (!LPeerProcess->WaitForOutput("Disabled control of system clock")) {
      // The output is saved before reset() destroys the process object, as the assertion after the
      // loop reports it. The empty pointer is also what makes the loop try again.
      LLastOutput = LPeerProcess->Output();
      LPeerProcess.reset();
    }
  }
  ASSERT_NE(LPeerProcess, nullptr) << LLastOutput;
  ZnTest::TZnPeerProcess& LPeer = *LPeerProcess;

  TZnSNTP LClient;
  LClient.SetHost("127.0.0.1");
  LClient.SetPort(LPort);
  LClient.SetReceiveTimeout(500);
  TDateTime LTime = 0;
  // A result of 0 means no usable reply, which may happen while chronyd is still starting. Ten
  // tries of 500 ms give it about five seconds.
  for (int I = 0; I < 10 && LTime == 0; ++I) LTime = LClient.DateTime();
  ASSERT_NE(LTime, 0.0) << LPeer.Output();
  EXPECT_NEAR(LTime, Now(), 1.0 / SecsPerDay);

  const size_t LBefore = ZnTest::TClockRecorder::Get().Count();
  ASSERT_TRUE(LClient.SyncTime());
  ASSERT_EQ(ZnTest::TClockRecorder::Get().Count(), LBefore + 1);
  timespec LNow;
  clock_gettime(CLOCK_REALTIME, &LNow);
  EXPECT_LE(std::llabs(static_cast<long long>(ZnTest::TClockRecorder::Get().Last().tv_sec - LNow.tv_sec)), 1);
}

}  // namespace
