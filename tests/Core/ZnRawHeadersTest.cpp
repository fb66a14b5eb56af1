// The packet header records and builders, against packets made by scapy
// (tools/MakeRawPacketVectors.py writes ZnRawPacketVectors.inc).
#include <arpa/inet.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <Zarn/Core/ZnRawFunctions.h>
#include <Zarn/Core/ZnRawHeaders.h>

#include "Support/ZnTestSupport.h"

namespace {

using namespace Zarn;

#include "ZnRawPacketVectors.inc"

// FromHexPairs gives the raw bytes in a string; they are copied into a TZnBytes so that a vector
// compares directly with what a builder wrote or a record returns.
TZnBytes Hex(const std::string& AHex) {
  const std::string LRaw = ZnTest::FromHexPairs(AHex);
  return TZnBytes(LRaw.begin(), LRaw.end());
}

// Looks the vector up by name, one after another. A name that is not there records a failure but
// does not stop the test: the caller gets an empty array, on which a ReadStruct then fails its
// length assertion.
TZnBytes Vector(const std::string& AName) {
  for (const auto& [LName, LHex] : CBuilderVectors)
    if (LName == AName) return Hex(LHex);
  ADD_FAILURE() << "no vector " << AName;
  return {};
}

// An address record from its text (network order, as the records keep addresses).
struct Addr : TZnInAddr {
  // inet_addr already returns network order, so the value goes in without an htonl; converting it
  // again would swap the octets on a little-endian host.
  explicit Addr(const char* AText) { Sets_l(inet_addr(AText)); }
};

struct Ether : TZnEtherAddr {
  explicit Ether(const TZnBytes& AData) { SetData(AData); }
};

// The message of the assertion AAction fails, or '' when it does not fail.
template <class TAction>
std::string AssertionText(TAction AAction) {
  // EAssertionFailed is the one exception caught here; another type leaves the function and fails
  // the test. When nothing is raised the result is empty, find() gives npos and the EXPECT_NE
  // around the call fails, so a missing check is noticed as well.
  try {
    AAction();
  } catch (const EAssertionFailed& E) {
    return E.Message();
  }
  return std::string();
}

TEST(ZnRawBuilders, WriteWhatScapyWrites) {
  const TZnBytes LPayload = {1, 2, 3, 4};
  const Addr LMe("10.0.0.1"), LTarget("10.0.0.9"), LRouter("10.0.0.254");
  // Keyed by vector name. LBuilt["..."] creates an empty array in the call itself, so each builder
  // here starts from nothing and has to grow its buffer to the full packet.
  std::map<std::string, TZnBytes> LBuilt;
  ZnRawBuildUdp(1024, 53, LPayload, LBuilt["udp"]);
  // The payload twice, 8 bytes, to match the length of 8 given to the IP builder. Its first four
  // bytes, 1 2 3 4, are what ReadReceivedHeaders later sees as the options word.
  TZnBytes LEight = LPayload;
  LEight.insert(LEight.end(), LPayload.begin(), LPayload.end());
  ZnRawBuildIp(8, 0, 7, 0, 64, 17, LMe, LTarget, LEight, LBuilt["ip"]);
  ZnRawBuildIcmpEcho(8, 0, 0x0102, 0x0304, LPayload, LBuilt["echo"]);
  ZnRawBuildIcmpMask(17, 0, 5, 6, 0xFFFFFF00, LPayload, LBuilt["mask"]);
  ZnRawBuildIcmpTimestamp(13, 0, 5, 6, 1, 2, 3, LPayload, LBuilt["timestamp"]);
  ZnRawBuildIcmpUnreach(3, 1, 999, 0x10, 0x4242, 0, 3, 1, LMe, LTarget, 0x11223344, 0, LBuilt["unreach"]);
  ZnRawBuildIcmpTimeExceed(11, 0, 999, 0x10, 0x4242, 0, 3, 1, LMe, LTarget, LPayload, LBuilt["timeexceed"]);
  ZnRawBuildIcmpRedirect(5, 1, LRouter, 999, 0x10, 0x4242, 0, 3, 1, LMe, LTarget, LPayload, LBuilt["redirect"]);
  ZnRawBuildIgmp(0x16, 0, Addr("224.1.2.3"), 0x70A0B, 0, LBuilt["igmp"]);
  ZnRawBuildRip(2, 2, 0x0102, 2, 7, 0x0A000000, 0xFF000000, 0x0A0000FE, 1, LPayload, LBuilt["rip"]);
  ZnRawBuildTcp(1025, 80, 0x01020304, 0x05060708, 0x12, 8192, 9, LPayload, LBuilt["tcp"]);
  ZnRawBuildArp(1, 0x0800, 6, 4, 1, Ether({2, 0, 0, 0, 0, 1}), LMe, Ether({0, 0, 0, 0, 0, 0}), LTarget, LPayload,
                LBuilt["arp"]);
  ZnRawBuildEthernet(Ether({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), Ether({2, 0, 0, 0, 0, 1}), 0x0800, LPayload,
                     LBuilt["ethernet"]);
  ZnRawBuildDns(0xBEEF, 0x0100, 1, 0, 0, 0, LPayload, LBuilt["dns"]);
  // Checked before the loop, because LBuilt[LName] would insert a missing name. A packet without a
  // vector, or a vector without a packet, stops here; a name spelled differently on the two sides
  // compares an empty array with the vector and fails below.
  ASSERT_EQ(LBuilt.size(), CBuilderVectors.size());
  for (const auto& [LName, LHex] : CBuilderVectors) EXPECT_EQ(LBuilt[LName], Hex(LHex)) << LName;

  // The record fields hold network order: on this host the UDP length reads swapped.
  TZnUDPHdr LUdp;
  int32_t LIndex = 0;
  LUdp.ReadStruct(LBuilt["udp"], LIndex);
  // 8 header bytes and 4 payload bytes make 12.
  EXPECT_EQ(ntohs(LUdp.udp_ulen()), 12);
  EXPECT_EQ(ntohs(LUdp.udp_sport()), 1024);
}

TEST(ZnRawBuilders, GrowOnlyAndKeepWhatFollows) {
  // The echo builder writes its 8 bytes and the payload; the rest of a longer array stays.
  TZnBytes LBuffer(20, 0xAA);
  ZnRawBuildIcmpEcho(8, 0, 1, 2, {1, 2, 3, 4}, LBuffer);
  // 8 header bytes, 4 of payload and 8 untouched ones: the array neither grew nor was cut to the
  // 12 bytes written.
  ASSERT_EQ(LBuffer.size(), 20u);
  EXPECT_EQ(TZnBytes(LBuffer.begin() + 8, LBuffer.begin() + 12), (TZnBytes{1, 2, 3, 4}));
  EXPECT_EQ(TZnBytes(LBuffer.begin() + 12, LBuffer.end()), TZnBytes(8, 0xAA));
  // The IP header at an index: 20 bytes, version 4 and 5 words, total length N(8 + 20).
  TZnBytes LIp(4, 0xEE);
  ZnRawBuildIp(8, 0, 0, 0, 64, 1, Addr("1.2.3.4"), Addr("5.6.7.8"), {9, 9}, LIp, 4);
  // 4 bytes before the index, 20 of header and 2 of payload.
  ASSERT_EQ(LIp.size(), 26u);
  EXPECT_EQ(LIp[0], 0xEE);
  EXPECT_EQ(LIp[4], 0x45);
  // The total length sits at offset 2 of the header, so at 4 + 2 = 6 here, high byte first: 28 is
  // 0x001C. It comes from the length argument 8, not from the 2 payload bytes.
  EXPECT_EQ(LIp[6], 0x00);
  EXPECT_EQ(LIp[7], 0x1C);
  EXPECT_EQ(LIp[24], 9);
  // IGMP always fills 10 bytes.
  TZnBytes LIgmp;
  ZnRawBuildIgmp(0x11, 0, Addr("0.0.0.0"), 0, 0, LIgmp);
  EXPECT_EQ(LIgmp.size(), 10u);
}

TEST(ZnRawBuilders, LengthFieldsNeverWrap) {
  TZnBytes LBuffer;
  // 65527 + 8 header bytes = 65535, the most a 16-bit length can hold; bytes 4 and 5 of the header
  // are that length, 0xFFFF.
  EXPECT_NO_THROW(ZnRawBuildUdp(1, 2, TZnBytes(65527), LBuffer));
  EXPECT_EQ(LBuffer[4], 0xFF);
  EXPECT_EQ(LBuffer[5], 0xFF);
  // One byte more makes 65536, which would be stored as 0 in 16 bits, so the builder has to raise.
  EXPECT_THROW(ZnRawBuildUdp(1, 2, TZnBytes(65528), LBuffer), EZnException);
  // The same limit for IP: 65515 + 20 = 65535 passes and 65516 raises. The payload is empty in
  // both calls, so it is the length argument that is checked.
  EXPECT_NO_THROW(ZnRawBuildIp(65515, 0, 0, 0, 1, 1, Addr("1.1.1.1"), Addr("2.2.2.2"), {}, LBuffer));
  EXPECT_THROW(ZnRawBuildIp(65516, 0, 0, 0, 1, 1, Addr("1.1.1.1"), Addr("2.2.2.2"), {}, LBuffer), EZnException);
}

TEST(ZnRawHeaders, WriteGrowsReadChecksTheImage) {
  TZnUDPHdr LUdp;
  LUdp.Setudp_sport(1);
  LUdp.Setudp_dport(2);
  LUdp.Setudp_ulen(3);
  LUdp.Setudp_sum(4);
  TZnBytes LBytes = {7, 7, 7, 7};
  int32_t LIndex = 10;
  // The record is 8 bytes long: written at index 10 it needs 18, so the array grows from 4 to 18
  // and the index moves behind the record, ready for a next one.
  LUdp.WriteStruct(LBytes, LIndex);
  EXPECT_EQ(LIndex, 18);
  ASSERT_EQ(LBytes.size(), 18u);
  EXPECT_EQ(LBytes[0], 7);
  TZnUDPHdr LBack;
  LIndex = 10;
  LBack.ReadStruct(LBytes, LIndex);
  EXPECT_EQ(LIndex, 18);
  // Values set without htons come back unchanged, so the accessors do no conversion of their own;
  // byte order is left to the caller.
  EXPECT_EQ(LBack.udp_sport(), 1);
  EXPECT_EQ(LBack.udp_dport(), 2);
  EXPECT_EQ(LBack.udp_ulen(), 3);
  EXPECT_EQ(LBack.udp_sum(), 4);
  // Exactly the image left reads; one byte fewer (or a bad index) fails the assertion.
  const TZnBytes LEight(8), LSeven(7);
  LIndex = 0;
  EXPECT_NO_THROW(LBack.ReadStruct(LEight, LIndex));
  EXPECT_NE(AssertionText([&] { int32_t I = 0; LBack.ReadStruct(LSeven, I); }).find("not enough bytes"),
            std::string::npos);
  EXPECT_NE(AssertionText([&] { int32_t I = -1; LBack.ReadStruct(LEight, I); }).find("not enough bytes"),
            std::string::npos);
  // From index 1 an array of 8 has 7 bytes left: the check counts from the index, not from the
  // start of the array.
  EXPECT_NE(AssertionText([&] { int32_t I = 1; LBack.ReadStruct(LEight, I); }).find("not enough bytes"),
            std::string::npos);
  // Records holding records check their whole image too.
  TZnIPHdr LIp;
  // This record is 24 bytes, the 20 of the fixed header and a 4-byte options word, so 23 is one
  // too few.
  EXPECT_NE(AssertionText([&] { int32_t I = 0; LIp.ReadStruct(TZnBytes(23), I); }).find("not enough bytes"),
            std::string::npos);
}

TEST(ZnRawHeaders, ReadReceivedHeaders) {
  // The IP vector with an options word after it, read as the 24-byte record.
  TZnBytes LPacket = Vector("ip");
  TZnIPHdr LIp;
  int32_t LIndex = 0;
  LIp.ReadStruct(LPacket, LIndex);
  EXPECT_EQ(LIndex, 24);
  EXPECT_EQ(LIp.ip_verlen(), 0x45);
  EXPECT_EQ(ntohs(LIp.ip_len()), 28);
  EXPECT_EQ(ntohs(LIp.ip_id()), 7);
  EXPECT_EQ(LIp.ip_ttl(), 64);
  EXPECT_EQ(LIp.ip_p(), 17);
  EXPECT_EQ(LIp.ip_src().Gets_b1(), 10);
  EXPECT_EQ(LIp.ip_src().Gets_b4(), 1);
  EXPECT_EQ(LIp.ip_dst().s_l(), inet_addr("10.0.0.9"));
  // The packet has no options of its own: this word is the start of the payload, bytes 1 2 3 4,
  // and reads 0x01020304 once converted to host order.
  EXPECT_EQ(ntohl(LIp.ip_options()), 0x01020304u);
  TZnIPHdr LCopy;
  LCopy.CopyFrom(LIp);
  EXPECT_EQ(LCopy.Bytes(), LIp.Bytes());

  // The timestamp message through the ICMP header and its unions.
  TZnICMPHdr LIcmp;
  const TZnBytes LTimestamp = Vector("timestamp");
  LIndex = 0;
  LIcmp.ReadStruct(LTimestamp, LIndex);
  EXPECT_EQ(LIcmp.icmp_type(), 13);
  EXPECT_EQ(ntohs(LIcmp.icmp_hun().echo_id()), 5);
  EXPECT_EQ(ntohs(LIcmp.icmp_hun().echo_seq()), 6);
  EXPECT_EQ(ntohl(LIcmp.icmp_dun().ts_otime()), 1u);
  EXPECT_EQ(ntohl(LIcmp.icmp_dun().ts_rtime()), 2u);
  EXPECT_EQ(ntohl(LIcmp.icmp_dun().ts_ttime()), 3u);
  // The image is 20 bytes: type, code and checksum take 4, the id and sequence 4, the three
  // timestamps 12. The payload behind them in the vector is not part of the record.
  EXPECT_EQ(LIcmp.Bytes(), TZnBytes(LTimestamp.begin(), LTimestamp.begin() + 20));

  // ARP and Ethernet: the addresses held by value, read at their offsets.
  TZnARPHdr LArp;
  LIndex = 0;
  LArp.ReadStruct(Vector("arp"), LIndex);
  EXPECT_EQ(LArp.arp_sha().Data(), (TZnBytes{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(LArp.arp_tpa().s_l(), inet_addr("10.0.0.9"));
  EXPECT_EQ(ntohs(LArp.arp_op()), 1);
  TZnEthernetHdr LEther, LEtherCopy;
  LIndex = 0;
  LEther.ReadStruct(Vector("ethernet"), LIndex);
  // Checked on the copy, so these lines cover the reading and CopyFrom at once.
  LEtherCopy.CopyFrom(LEther);
  EXPECT_EQ(LEtherCopy.ether_shost().ether_addr_octet(5), 1);
  EXPECT_EQ(LEtherCopy.ether_dhost().ether_addr_octet(0), 0xFF);
  EXPECT_EQ(ntohs(LEtherCopy.ether_type()), 0x0800);
}

TEST(ZnRawHeaders, UnionViewsShareTheirBytes) {
  // Two 16-bit halves of one 4-byte union. The second half is set first, so writing the id must
  // leave the sequence alone; frag_pad then shows the first half and gateway_s_w2 the second.
  TZnicmp_hun LHun;
  LHun.Setecho_seq(0x2222);
  LHun.Setecho_id(0x1111);
  EXPECT_EQ(LHun.echo_seq(), 0x2222);
  EXPECT_EQ(LHun.echo_id(), 0x1111);
  EXPECT_EQ(LHun.frag_pad(), 0x1111);
  EXPECT_EQ(LHun.gateway_s_w2(), 0x2222);
  LHun.Setgateway_s_b1(0xAB);
  EXPECT_EQ(LHun.Bytes()[0], 0xAB);
  // This view spans all four bytes, so frag_mtu, which lies in the half that held 0x2222, turns 0
  // with it.
  LHun.Setgateway_s_l(0);
  EXPECT_EQ(LHun.frag_mtu(), 0);

  TZnicmp_dun LDun;
  LDun.Setmask(0x01020304);
  EXPECT_EQ(LDun.ts_otime(), 0x01020304u);
  EXPECT_EQ(LDun.data(), LDun.Bytes()[0]);

  TZnicmp6_un LUn;
  LUn.Seticmp6_un_data16(1, 0x3344);
  LUn.Seticmp6_un_data16(0, 0x1122);
  EXPECT_EQ(LUn.icmp6_seq(), 0x3344);
  EXPECT_EQ(LUn.icmp6_data16(), 0x1122);
  EXPECT_EQ(LUn.icmp6_data8(), LUn.icmp6_un_data8(0));
  LUn.Seticmp6_un_data16(2, 0xFFFF);  // ignored
  // The 16-bit view has indexes 0 and 1. Outside them a read gives 0 and a write does nothing,
  // while the 8-bit view below raises an assertion for indexes outside 0 to 3.
  EXPECT_EQ(LUn.icmp6_un_data16(2), 0);
  EXPECT_EQ(LUn.icmp6_un_data16(-1), 0);
  EXPECT_EQ(LUn.icmp6_seq(), 0x3344);
  const TZnBytes LImage = LUn.Bytes();
  uint32_t LWhole;
  // Copied in host order, as the record's 32-bit view reads it, so the comparison holds on either
  // endianness.
  std::memcpy(&LWhole, LImage.data(), 4);
  EXPECT_EQ(LUn.icmp6_un_data32(), LWhole);
  EXPECT_NE(AssertionText([&] { LUn.icmp6_un_data8(4); }).find("Out of range"), std::string::npos);
  EXPECT_NE(AssertionText([&] { LUn.Seticmp6_un_data8(-1, 0); }).find("Out of range"), std::string::npos);
}

TEST(ZnRawHeaders, IndexedFieldsAndHardwareAddresses) {
  TZnIPOptions LIpOpt;
  // 39 is the last of 40 option bytes; 40 is the first index refused, for reading and for writing.
  LIpOpt.Setipopt_list(39, 7);
  EXPECT_EQ(LIpOpt.ipopt_list(39), 7);
  EXPECT_NE(AssertionText([&] { LIpOpt.ipopt_list(40); }).find("Out of range"), std::string::npos);
  TZnTCPOptions LTcpOpt;
  EXPECT_NE(AssertionText([&] { LTcpOpt.Settcpopt_list(40, 1); }).find("Out of range"), std::string::npos);

  TZnEtherAddr LAddr;
  // A hardware address holds 1 to 6 octets. Too long and empty are refused with different
  // messages.
  EXPECT_NE(AssertionText([&] { LAddr.SetData(TZnBytes(7, 1)); }).find("Out of range"), std::string::npos);
  EXPECT_NE(AssertionText([&] { LAddr.SetData({}); }).find("must never be 0 length"), std::string::npos);
  LAddr.SetData({1, 2, 3});
  EXPECT_EQ(LAddr.Length(), 3);
  EXPECT_EQ(LAddr.ether_addr_octet(2), 3);
  // Octets are checked against the length held, not against the 6 an address may have: with three
  // octets, index 3 already fails.
  EXPECT_NE(AssertionText([&] { LAddr.ether_addr_octet(3); }).find("Out of range"), std::string::npos);
  EXPECT_NE(AssertionText([&] { LAddr.ether_addr_octet(6); }).find("Out of range"), std::string::npos);
  TZnEtherAddr LCopy;
  LCopy.CopyFrom(LAddr);
  EXPECT_EQ(LCopy.Data(), (TZnBytes{1, 2, 3}));
}

}  // namespace
