/*
 * Checks the network calculator and its address property against fixed expectations, then against
 * the ipcalc tool on pseudo-random networks. An address and a mask go in, either through the two
 * properties or as a mask length, and the range, host list, network class and address type are
 * read back. A refused mask has to leave the earlier one standing, so several checks depend on the
 * state the previous step left in the same calculator.
 */
#include <Zarn/Protocols/Names/ZnNetworkCalculator.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestSupport.h"

using namespace Zarn;

namespace {

TEST(ZnNetworkCalculator, ClassCNetwork) {
  TZnNetworkCalculator LCalc;
  // A new calculator covers a single address: all 32 mask bits are set.
  EXPECT_EQ(LCalc.NetworkMaskLength(), 32U);
  EXPECT_EQ(LCalc.NetworkMask().AsString(), "255.255.255.255");
  EXPECT_EQ(LCalc.NetworkAddress().AsString(), "0.0.0.0");
  LCalc.NetworkAddress().SetAsString("192.168.1.77");
  LCalc.SetNetworkMaskLength(24);
  EXPECT_EQ(LCalc.NetworkClassAsString(), "C");
  EXPECT_EQ(LCalc.NumIP(), 256U);
  EXPECT_EQ(LCalc.StartIP(), "192.168.1.0");
  EXPECT_EQ(LCalc.EndIP(), "192.168.1.255");
  // The list holds one entry fewer than NumIP. It leaves out the network address .0 but includes
  // the broadcast address .255.
  ASSERT_EQ(LCalc.ListIP().Count(), 255);
  EXPECT_EQ(LCalc.ListIP()[0], "192.168.1.1");
  EXPECT_EQ(LCalc.ListIP()[254], "192.168.1.255");
  EXPECT_TRUE(LCalc.IsAddressRoutable());
  EXPECT_TRUE(LCalc.IsAddressInNetwork("192.168.1.200"));
  EXPECT_FALSE(LCalc.IsAddressInNetwork("192.168.2.1"));
  // Text that is no valid address raises an exception, so a false result means a well-formed
  // address outside the network.
  EXPECT_THROW(LCalc.IsAddressInNetwork("192.168.1.256"), EZnException);
  // A change of the address rebuilds the list.
  LCalc.NetworkAddress().SetAsString("10.0.0.1");
  EXPECT_EQ(LCalc.ListIP()[0], "10.0.0.1");
  EXPECT_EQ(LCalc.NetworkClassAsString(), "A");
}

TEST(ZnNetworkCalculator, MaskLengthsAndInvalidMasks) {
  TZnNetworkCalculator LCalc;
  int LChanges = 0;
  LCalc.OnChange = [&](TObject*) { ++LChanges; };
  // Setting the mask as text also updates the mask length, and the two together count as one
  // change.
  LCalc.NetworkMask().SetAsString("255.255.255.0");
  EXPECT_EQ(LCalc.NetworkMaskLength(), 24U);
  EXPECT_EQ(LChanges, 1);
  try {
    // The set bits of a mask must be contiguous from the left; here the third octet is a gap
    // before the fourth.
    LCalc.NetworkMask().SetAsString("255.255.0.255");
    FAIL() << "a mask with a hole was taken";
  } catch (const EZnException& E) {
    EXPECT_STREQ(E.what(), "Invalid network mask.");
  }
  EXPECT_EQ(LCalc.NetworkMask().AsString(), "255.255.255.0");
  EXPECT_EQ(LCalc.NetworkMaskLength(), 24U);
  // Above 32 is refused and the mask stays (it used to wrap to /1).
  EXPECT_THROW(LCalc.SetNetworkMaskLength(33), EZnException);
  EXPECT_EQ(LCalc.NetworkMask().AsString(), "255.255.255.0");
  LCalc.SetNetworkMaskLength(0);
  EXPECT_EQ(LCalc.NetworkMask().AsString(), "0.0.0.0");
  EXPECT_EQ(LCalc.NumIP(), 1U);
  LCalc.SetNetworkMaskLength(32);
  EXPECT_EQ(LCalc.NumIP(), 1U);
  // A /32 range is the network address alone, which the list leaves out, so nothing remains.
  EXPECT_EQ(LCalc.ListIP().Count(), 0);
  // A range too big to list holds one notice line.
  LCalc.NetworkAddress().SetAsString("10.0.0.0");
  LCalc.SetNetworkMaskLength(8);
  ASSERT_EQ(LCalc.ListIP().Count(), 1);
  EXPECT_EQ(LCalc.ListIP()[0],
            "There is too many IP addresses in the specified range (16777216) to be displayed at design time.");
  // 65536 addresses are still listed in full, less the network address, and they replace the
  // notice line.
  LCalc.SetNetworkMaskLength(16);
  EXPECT_EQ(LCalc.ListIP().Count(), 65535);
}

TEST(ZnNetworkCalculator, AddressForms) {
  TIpProperty LIP;
  int LChanges = 0;
  LIP.OnChange = [&](TObject*) { ++LChanges; };
  // Bit 0 is the leftmost bit of the address, worth 128 in the first octet, and bit 31 is the
  // last.
  LIP.SetByteArray(0, true);
  EXPECT_EQ(LIP.AsString(), "128.0.0.0");
  EXPECT_TRUE(LIP.GetByteArray(0));
  LIP.SetAsString("10.0.0.1");
  // The setters above have already raised notifications, so the counter restarts to measure
  // SetByte2 alone.
  LChanges = 0;
  LIP.SetByte2(5);
  EXPECT_EQ(LChanges, 1);
  EXPECT_EQ(LIP.AsString(), "10.5.0.1");
  EXPECT_EQ(LIP.AsBinaryString(), "00001010000001010000000000000001");
  EXPECT_EQ(LIP.AsDoubleWord(), 0x0A050001U);
  // Read in groups of eight, the text gives 192, 168 and 1, and the closing x makes the last octet
  // 1.
  LIP.SetAsBinaryString("1100000010101000000000010000000x");  // any character but 0 is a 1 bit
  EXPECT_EQ(LIP.AsString(), "192.168.1.1");
  EXPECT_THROW(LIP.SetAsBinaryString("101"), EZnException);
  // A read-only property ignores its setters without raising anything. Each call below would alter
  // the address if it took effect; the last would clear bit 31 and give 192.168.1.0.
  LIP.SetReadOnly(true);
  LIP.SetByte1(1);
  LIP.SetByte3(1);
  LIP.SetAsString("1.2.3.4");
  LIP.SetAsDoubleWord(0);
  LIP.SetByteArray(31, false);
  EXPECT_EQ(LIP.AsString(), "192.168.1.1");
  EXPECT_THROW(StrToIP("1.2.3"), EZnException);
  EXPECT_THROW(StrToIP("1.2.3.x"), EZnException);
  EXPECT_EQ(StrToIP("1.2.3.4"), MakeLongWordIP(1, 2, 3, 4));

  struct TRow {
    const char* Address;
    TZnIPAddressType Type;
  } LRows[] = {
      {"0.0.0.0", IPLocalHost},          {"0.1.2.3", IPLocalNetwork},      {"172.20.0.1", IPPrivateNetwork},
      {"192.168.0.1", IPPrivateNetwork}, {"192.0.0.5", IPReserved},        {"224.0.0.1", IPMulticast},
      {"250.1.1.1", IPFutureUse},        {"255.255.255.255", IPGlobalBroadcast}, {"8.8.4.4", IPInternetHost},
      {"127.0.0.1", IPLoopback},         {"128.0.1.1", IPReserved},        {"191.255.255.1", IPReserved},
  };
  TIpProperty LTyped;
  for (const TRow& LRow : LRows) {
    LTyped.SetAsString(LRow.Address);
    EXPECT_EQ(LTyped.AddressType(), LRow.Type) << LRow.Address;
  }
}

// The calculator against the ipcalc tool on random networks: network, broadcast, host count
// and class. ipcalc takes the class of the network address (and calls class E "invalid"),
// the calculator that of the address: they agree once the mask keeps the four class bits.
TEST(ZnNetworkCalculator, AgreesWithIpcalc) {
  const std::string LIpcalc = ZnTest::FindProgram("ipcalc");
  if (LIpcalc.empty()) GTEST_SKIP() << "ipcalc is not installed (package ipcalc)";
  // The fixed seed gives the same 200 networks on each run, so a failure can be repeated.
  std::mt19937 LRandom(20261226);
  TZnNetworkCalculator LCalc;
  for (int I = 0; I < 200; ++I) {
    const uint32_t LAddress = LRandom();
    const uint32_t LLength = 1 + LRandom() % 30;  // ipcalc treats /31 and /32 apart
    const std::string LText = Format("%d.%d.%d.%d", LAddress >> 24, (LAddress >> 16) & 255, (LAddress >> 8) & 255,
                                     LAddress & 255);
    LCalc.NetworkAddress().SetAsString(LText);
    LCalc.SetNetworkMaskLength(LLength);
    std::string LOutput;
    ASSERT_EQ(ZnTest::RunProgram({LIpcalc, "-n", "-b", LText + "/" + std::to_string(LLength)}, LOutput), 0);
    auto Field = [&](const std::string& AName) {
      const size_t LPos = LOutput.find(AName + ":");
      if (LPos == std::string::npos) return std::string();
      std::string LRest = LOutput.substr(LPos + AName.size() + 1);
      LRest = LRest.substr(LRest.find_first_not_of(' '));
      return LRest.substr(0, LRest.find_first_of(" /\n"));
    };
    const std::string LWhere = LText + "/" + std::to_string(LLength);
    EXPECT_EQ(Field("Network"), LCalc.StartIP()) << LWhere;
    EXPECT_EQ(Field("Broadcast"), LCalc.EndIP()) << LWhere;
    // NumIP counts the network and broadcast addresses, which the tool leaves out: a /24 has 256
    // against 254.
    EXPECT_EQ(Field("Hosts/Net"), std::to_string(LCalc.NumIP() - 2)) << LWhere;
    const size_t LClass = LOutput.find("Class ");
    ASSERT_NE(LClass, std::string::npos) << LOutput;
    const std::string LTheirs = LOutput.compare(LClass + 6, 7, "invalid") == 0 ? "E" : LOutput.substr(LClass + 6, 1);
    if (LLength >= 4) {
      EXPECT_EQ(LTheirs, LCalc.NetworkClassAsString()) << LWhere;
    }
  }
}

}  // namespace
