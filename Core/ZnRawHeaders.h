#pragma once
// Byte-level views of network headers (IPv4 and its options, ICMP and its parts, ICMPv6, TCP
// and its options, UDP, IGMP, Ethernet, ARP, DNS, RIP). Each record is a fixed byte image
// that reads itself from, and writes itself into, a TZnBytes at a running index.
//
// Multi-byte values are kept exactly as they lie in the bytes (no byte-order conversion): a
// record read from a received packet holds network-order values, and a record that is to be
// written must be given network-order values. Only the builders (ZnRawFunctions) convert.
//
// Accessors follow the properties' shape: the getter is the field's name, the setter Set +
// the name. Records that hold other records (addresses, the ICMP unions) hold them by value
// and hand out references to them. Every check is an always-on assertion ("not enough
// bytes", "Out of range", "must never be 0 length"), so received packets are safely read
// through them.
//
// <netinet/icmp6.h> defines macros named like the ICMPv6 accessors (icmp6_data8, icmp6_seq,
// ...): a source that needs both includes this header first.

#include <array>
#include <cstdint>
#include <cstring>

#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStruct.h>

namespace Zarn {

inline constexpr const char* RSRawNotEnoughBytes = "not enough bytes";
inline constexpr const char* RSRawOutOfRange = "Out of range";
inline constexpr const char* RSRawZeroLength = "must never be 0 length";

/// A record of N bytes kept as one byte image; fields are read and written with memcpy at
/// their offsets, so nothing aliases or pads.
template <size_t N>
class TZnRawImage : public TZnStruct {
public:
  static constexpr int32_t ImageSize = static_cast<int32_t>(N);

  /// Fills the record from ABytes at VIndex and moves VIndex past it; the whole image must
  /// lie within ABytes ("not enough bytes").
  void ReadStruct(const TZnBytes& ABytes, int32_t& VIndex) override {
    TZnStruct::ReadStruct(ABytes, VIndex);
    ZN_ASSERT(VIndex >= 0 && ABytes.size() >= static_cast<size_t>(VIndex) + N, RSRawNotEnoughBytes);
    std::memcpy(FImage.data(), ABytes.data() + VIndex, N);
    ReadParts(ABytes, VIndex);
    VIndex += ImageSize;
  }
  /// Writes the image at VIndex, lengthening VBytes (with zeros) when it is shorter than
  /// VIndex + N, and moves VIndex past it. Bytes outside the image stay as they are.
  void WriteStruct(TZnBytes& VBytes, int32_t& VIndex) override {
    TZnStruct::WriteStruct(VBytes, VIndex);
    ZN_ASSERT(VIndex >= 0, RSRawOutOfRange);
    if (VBytes.size() < static_cast<size_t>(VIndex) + N) VBytes.resize(static_cast<size_t>(VIndex) + N);
    std::memcpy(VBytes.data() + VIndex, FImage.data(), N);
    WriteParts(VBytes, VIndex);
    VIndex += ImageSize;
  }

  /// The record's bytes as they would be written.
  TZnBytes Bytes() {
    TZnBytes LBytes;
    int32_t LIndex = 0;
    WriteStruct(LBytes, LIndex);
    return LBytes;
  }

protected:
  /// Records holding other records read and write those at their offsets from AIndex.
  virtual void ReadParts(const TZnBytes& /*ABytes*/, int32_t /*AIndex*/) {}
  virtual void WriteParts(TZnBytes& /*VBytes*/, int32_t /*AIndex*/) {}

  uint8_t Byte(size_t AOffset) const { return FImage[AOffset]; }
  void SetByte(size_t AOffset, uint8_t AValue) { FImage[AOffset] = AValue; }
  uint16_t Word(size_t AOffset) const {
    uint16_t LValue;
    std::memcpy(&LValue, FImage.data() + AOffset, 2);
    return LValue;
  }
  void SetWord(size_t AOffset, uint16_t AValue) { std::memcpy(FImage.data() + AOffset, &AValue, 2); }
  uint32_t Long(size_t AOffset) const {
    uint32_t LValue;
    std::memcpy(&LValue, FImage.data() + AOffset, 4);
    return LValue;
  }
  void SetLong(size_t AOffset, uint32_t AValue) { std::memcpy(FImage.data() + AOffset, &AValue, 4); }

  std::array<uint8_t, N> FImage{};
};

/// Four bytes seen as bytes.
class TZnSunB : public TZnRawImage<4> {
public:
  uint8_t s_b1() const { return Byte(0); }
  void Sets_b1(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t s_b2() const { return Byte(1); }
  void Sets_b2(uint8_t AValue) { SetByte(1, AValue); }
  uint8_t s_b3() const { return Byte(2); }
  void Sets_b3(uint8_t AValue) { SetByte(2, AValue); }
  uint8_t s_b4() const { return Byte(3); }
  void Sets_b4(uint8_t AValue) { SetByte(3, AValue); }
};

/// Four bytes seen as two Words.
class TZnSunW : public TZnRawImage<4> {
public:
  uint16_t s_w1() const { return Word(0); }
  void Sets_w1(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t s_w2() const { return Word(2); }
  void Sets_w2(uint16_t AValue) { SetWord(2, AValue); }
};

/// An IPv4 address: the four-byte union with its byte, word and LongWord views.
class TZnInAddr : public TZnLongWord {
public:
  uint32_t s_l() const { return Get_l(); }
  void Sets_l(uint32_t AValue) { Set_l(AValue); }
  void CopyFrom(const TZnInAddr& ASource) { FBuffer = ASource.FBuffer; }
};

class TZnICMPEcho : public TZnRawImage<4> {
public:
  uint16_t id() const { return Word(0); }
  void Setid(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t seq() const { return Word(2); }
  void Setseq(uint16_t AValue) { SetWord(2, AValue); }
};

class TZnICMPFrag : public TZnRawImage<4> {
public:
  uint16_t pad() const { return Word(0); }
  void Setpad(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t mtu() const { return Word(2); }
  void Setmtu(uint16_t AValue) { SetWord(2, AValue); }
};

class TZnICMPTs : public TZnRawImage<12> {
public:
  uint32_t otime() const { return Long(0); }
  void Setotime(uint32_t AValue) { SetLong(0, AValue); }
  uint32_t rtime() const { return Long(4); }
  void Setrtime(uint32_t AValue) { SetLong(4, AValue); }
  uint32_t ttime() const { return Long(8); }
  void Setttime(uint32_t AValue) { SetLong(8, AValue); }
};

/// The second word of an ICMP header: echo identifier and sequence, a gateway address, or
/// the fragmentation pad and MTU, all over the same four bytes.
class TZnicmp_hun : public TZnRawImage<4> {
public:
  uint16_t echo_id() const { return Word(0); }
  void Setecho_id(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t echo_seq() const { return Word(2); }
  void Setecho_seq(uint16_t AValue) { SetWord(2, AValue); }
  uint16_t gateway_s_w1() const { return Word(0); }
  void Setgateway_s_w1(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t gateway_s_w2() const { return Word(2); }
  void Setgateway_s_w2(uint16_t AValue) { SetWord(2, AValue); }
  uint8_t gateway_s_b1() const { return Byte(0); }
  void Setgateway_s_b1(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t gateway_s_b2() const { return Byte(1); }
  void Setgateway_s_b2(uint8_t AValue) { SetByte(1, AValue); }
  uint8_t gateway_s_b3() const { return Byte(2); }
  void Setgateway_s_b3(uint8_t AValue) { SetByte(2, AValue); }
  uint8_t gateway_s_b4() const { return Byte(3); }
  void Setgateway_s_b4(uint8_t AValue) { SetByte(3, AValue); }
  uint32_t gateway_s_l() const { return Long(0); }
  void Setgateway_s_l(uint32_t AValue) { SetLong(0, AValue); }
  uint16_t frag_pad() const { return Word(0); }
  void Setfrag_pad(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t frag_mtu() const { return Word(2); }
  void Setfrag_mtu(uint16_t AValue) { SetWord(2, AValue); }
};

/// The data of an ICMP header: the three time stamps, or the address mask, or the first
/// data byte, over the same twelve bytes.
class TZnicmp_dun : public TZnRawImage<12> {
public:
  uint32_t ts_otime() const { return Long(0); }
  void Setts_otime(uint32_t AValue) { SetLong(0, AValue); }
  uint32_t ts_rtime() const { return Long(4); }
  void Setts_rtime(uint32_t AValue) { SetLong(4, AValue); }
  uint32_t ts_ttime() const { return Long(8); }
  void Setts_ttime(uint32_t AValue) { SetLong(8, AValue); }
  uint32_t mask() const { return Long(0); }
  void Setmask(uint32_t AValue) { SetLong(0, AValue); }
  uint8_t data() const { return Byte(0); }
  void Setdata(uint8_t AValue) { SetByte(0, AValue); }
};

class TZnICMPHdr : public TZnRawImage<20> {
public:
  uint8_t icmp_type() const { return Byte(0); }
  void Seticmp_type(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t icmp_code() const { return Byte(1); }
  void Seticmp_code(uint8_t AValue) { SetByte(1, AValue); }
  uint16_t icmp_sum() const { return Word(2); }
  void Seticmp_sum(uint16_t AValue) { SetWord(2, AValue); }
  TZnicmp_hun& icmp_hun() { return Ficmp_hun; }
  const TZnicmp_hun& icmp_hun() const { return Ficmp_hun; }
  TZnicmp_dun& icmp_dun() { return Ficmp_dun; }
  const TZnicmp_dun& icmp_dun() const { return Ficmp_dun; }

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnicmp_hun Ficmp_hun;
  TZnicmp_dun Ficmp_dun;
};

/// The second word of an ICMPv6 header as one LongWord, two Words or four bytes.
class TZnicmp6_un : public TZnRawImage<4> {
public:
  uint32_t icmp6_un_data32() const { return Long(0); }
  void Seticmp6_un_data32(uint32_t AValue) { SetLong(0, AValue); }
  /// Index 0 and 1 are the two halves; any other index reads 0 and is ignored when written.
  uint16_t icmp6_un_data16(int32_t AIndex) const { return (AIndex == 0 || AIndex == 1) ? Word(2 * AIndex) : 0; }
  void Seticmp6_un_data16(int32_t AIndex, uint16_t AValue) {
    if (AIndex == 0 || AIndex == 1) SetWord(2 * AIndex, AValue);
  }
  /// Index 0 to 3; any other fails "Out of range".
  uint8_t icmp6_un_data8(int32_t AIndex) const {
    ZN_ASSERT(AIndex >= 0 && AIndex <= 3, RSRawOutOfRange);
    return Byte(AIndex);
  }
  void Seticmp6_un_data8(int32_t AIndex, uint8_t AValue) {
    ZN_ASSERT(AIndex >= 0 && AIndex <= 3, RSRawOutOfRange);
    SetByte(AIndex, AValue);
  }
  uint8_t icmp6_data8() const { return Byte(0); }
  void Seticmp6_data8(uint8_t AValue) { SetByte(0, AValue); }
  uint16_t icmp6_data16() const { return Word(0); }
  void Seticmp6_data16(uint16_t AValue) { SetWord(0, AValue); }
  /// The echo sequence: icmp6_un_data16[1].
  uint16_t icmp6_seq() const { return Word(2); }
  void Seticmp6_seq(uint16_t AValue) { SetWord(2, AValue); }
};

class TZnicmp6_hdr : public TZnRawImage<8> {
public:
  uint8_t icmp6_type() const { return Byte(0); }
  void Seticmp6_type(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t icmp6_code() const { return Byte(1); }
  void Seticmp6_code(uint8_t AValue) { SetByte(1, AValue); }
  uint16_t icmp6_cksum() const { return Word(2); }
  void Seticmp6_cksum(uint16_t AValue) { SetWord(2, AValue); }
  TZnicmp6_un& data() { return Fdata; }
  const TZnicmp6_un& data() const { return Fdata; }

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnicmp6_un Fdata;
};

/// Forty option bytes; an index above 39 fails "Out of range".
template <size_t N>
class TZnRawOptionList : public TZnRawImage<N> {
protected:
  uint8_t Item(int32_t AIndex) const {
    ZN_ASSERT(AIndex >= 0 && AIndex < static_cast<int32_t>(N), RSRawOutOfRange);
    return this->FImage[static_cast<size_t>(AIndex)];
  }
  void SetItem(int32_t AIndex, uint8_t AValue) {
    ZN_ASSERT(AIndex >= 0 && AIndex < static_cast<int32_t>(N), RSRawOutOfRange);
    this->FImage[static_cast<size_t>(AIndex)] = AValue;
  }
};

class TZnIPOptions : public TZnRawOptionList<40> {
public:
  uint8_t ipopt_list(int32_t AIndex) const { return Item(AIndex); }
  void Setipopt_list(int32_t AIndex, uint8_t AValue) { SetItem(AIndex, AValue); }
};

/// The IPv4 header with one options word (24 bytes); the builders write its first 20 bytes.
class TZnIPHdr : public TZnRawImage<24> {
public:
  uint8_t ip_verlen() const { return Byte(0); }
  void Setip_verlen(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t ip_tos() const { return Byte(1); }
  void Setip_tos(uint8_t AValue) { SetByte(1, AValue); }
  uint16_t ip_len() const { return Word(2); }
  void Setip_len(uint16_t AValue) { SetWord(2, AValue); }
  uint16_t ip_id() const { return Word(4); }
  void Setip_id(uint16_t AValue) { SetWord(4, AValue); }
  uint16_t ip_off() const { return Word(6); }
  void Setip_off(uint16_t AValue) { SetWord(6, AValue); }
  uint8_t ip_ttl() const { return Byte(8); }
  void Setip_ttl(uint8_t AValue) { SetByte(8, AValue); }
  uint8_t ip_p() const { return Byte(9); }
  void Setip_p(uint8_t AValue) { SetByte(9, AValue); }
  uint16_t ip_sum() const { return Word(10); }
  void Setip_sum(uint16_t AValue) { SetWord(10, AValue); }
  TZnInAddr& ip_src() { return Fip_src; }
  const TZnInAddr& ip_src() const { return Fip_src; }
  TZnInAddr& ip_dst() { return Fip_dst; }
  const TZnInAddr& ip_dst() const { return Fip_dst; }
  uint32_t ip_options() const { return Long(20); }
  void Setip_options(uint32_t AValue) { SetLong(20, AValue); }
  void CopyFrom(const TZnIPHdr& ASource);

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnInAddr Fip_src;
  TZnInAddr Fip_dst;
};

class TZnTCPOptions : public TZnRawOptionList<40> {
public:
  uint8_t tcpopt_list(int32_t AIndex) const { return Item(AIndex); }
  void Settcpopt_list(int32_t AIndex, uint8_t AValue) { SetItem(AIndex, AValue); }
};

class TZnTCPHdr : public TZnRawImage<20> {
public:
  uint16_t tcp_sport() const { return Word(0); }
  void Settcp_sport(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t tcp_dport() const { return Word(2); }
  void Settcp_dport(uint16_t AValue) { SetWord(2, AValue); }
  uint32_t tcp_seq() const { return Long(4); }
  void Settcp_seq(uint32_t AValue) { SetLong(4, AValue); }
  uint32_t tcp_ack() const { return Long(8); }
  void Settcp_ack(uint32_t AValue) { SetLong(8, AValue); }
  uint8_t tcp_x2off() const { return Byte(12); }
  void Settcp_x2off(uint8_t AValue) { SetByte(12, AValue); }
  uint8_t tcp_flags() const { return Byte(13); }
  void Settcp_flags(uint8_t AValue) { SetByte(13, AValue); }
  uint16_t tcp_win() const { return Word(14); }
  void Settcp_win(uint16_t AValue) { SetWord(14, AValue); }
  uint16_t tcp_sum() const { return Word(16); }
  void Settcp_sum(uint16_t AValue) { SetWord(16, AValue); }
  uint16_t tcp_urp() const { return Word(18); }
  void Settcp_urp(uint16_t AValue) { SetWord(18, AValue); }
};

class TZnUDPHdr : public TZnRawImage<8> {
public:
  uint16_t udp_sport() const { return Word(0); }
  void Setudp_sport(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t udp_dport() const { return Word(2); }
  void Setudp_dport(uint16_t AValue) { SetWord(2, AValue); }
  uint16_t udp_ulen() const { return Word(4); }
  void Setudp_ulen(uint16_t AValue) { SetWord(4, AValue); }
  uint16_t udp_sum() const { return Word(6); }
  void Setudp_sum(uint16_t AValue) { SetWord(6, AValue); }
};

class TZnIGMPHdr : public TZnRawImage<8> {
public:
  uint8_t igmp_type() const { return Byte(0); }
  void Setigmp_type(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t igmp_code() const { return Byte(1); }
  void Setigmp_code(uint8_t AValue) { SetByte(1, AValue); }
  uint16_t igmp_sum() const { return Word(2); }
  void Setigmp_sum(uint16_t AValue) { SetWord(2, AValue); }
  TZnInAddr& igmp_group() { return Figmp_group; }
  const TZnInAddr& igmp_group() const { return Figmp_group; }

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnInAddr Figmp_group;
};

/// A hardware address of 1 to 6 bytes (6 unless SetData gave fewer).
class TZnEtherAddr : public TZnRawImage<6> {
public:
  /// Index 0 to 5 and below the address's length; otherwise "Out of range".
  uint8_t ether_addr_octet(int32_t AIndex) const {
    ZN_ASSERT(AIndex >= 0 && AIndex < FLength, RSRawOutOfRange);
    return Byte(static_cast<size_t>(AIndex));
  }
  void Setether_addr_octet(int32_t AIndex, uint8_t AValue) {
    ZN_ASSERT(AIndex >= 0 && AIndex < FLength, RSRawOutOfRange);
    SetByte(static_cast<size_t>(AIndex), AValue);
  }
  /// The address's bytes.
  TZnBytes Data() const { return TZnBytes(FImage.begin(), FImage.begin() + FLength); }
  /// 1 to 6 bytes become the address (the rest of the image zero); none fails "must never
  /// be 0 length", more than 6 "Out of range".
  void SetData(const TZnBytes& AValue);
  int32_t Length() const { return FLength; }
  void CopyFrom(const TZnEtherAddr& ASource) {
    FImage = ASource.FImage;
    FLength = ASource.FLength;
  }
  void ReadStruct(const TZnBytes& ABytes, int32_t& VIndex) override {
    TZnRawImage<6>::ReadStruct(ABytes, VIndex);
    FLength = 6;
  }

private:
  int32_t FLength = 6;
};

class TZnEthernetHdr : public TZnRawImage<14> {
public:
  TZnEtherAddr& ether_dhost() { return Fether_dhost; }
  const TZnEtherAddr& ether_dhost() const { return Fether_dhost; }
  TZnEtherAddr& ether_shost() { return Fether_shost; }
  const TZnEtherAddr& ether_shost() const { return Fether_shost; }
  uint16_t ether_type() const { return Word(12); }
  void Setether_type(uint16_t AValue) { SetWord(12, AValue); }
  /// Both addresses' contents and the type.
  void CopyFrom(const TZnEthernetHdr& ASource);

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnEtherAddr Fether_dhost;
  TZnEtherAddr Fether_shost;
};

class TZnARPHdr : public TZnRawImage<28> {
public:
  uint16_t arp_hrd() const { return Word(0); }
  void Setarp_hrd(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t arp_pro() const { return Word(2); }
  void Setarp_pro(uint16_t AValue) { SetWord(2, AValue); }
  uint8_t arp_hln() const { return Byte(4); }
  void Setarp_hln(uint8_t AValue) { SetByte(4, AValue); }
  uint8_t arp_pln() const { return Byte(5); }
  void Setarp_pln(uint8_t AValue) { SetByte(5, AValue); }
  uint16_t arp_op() const { return Word(6); }
  void Setarp_op(uint16_t AValue) { SetWord(6, AValue); }
  TZnEtherAddr& arp_sha() { return Farp_sha; }
  const TZnEtherAddr& arp_sha() const { return Farp_sha; }
  TZnInAddr& arp_spa() { return Farp_spa; }
  const TZnInAddr& arp_spa() const { return Farp_spa; }
  TZnEtherAddr& arp_tha() { return Farp_tha; }
  const TZnEtherAddr& arp_tha() const { return Farp_tha; }
  TZnInAddr& arp_tpa() { return Farp_tpa; }
  const TZnInAddr& arp_tpa() const { return Farp_tpa; }

protected:
  void ReadParts(const TZnBytes& ABytes, int32_t AIndex) override;
  void WriteParts(TZnBytes& VBytes, int32_t AIndex) override;

private:
  TZnEtherAddr Farp_sha;
  TZnInAddr Farp_spa;
  TZnEtherAddr Farp_tha;
  TZnInAddr Farp_tpa;
};

class TZnDNSHdr : public TZnRawImage<12> {
public:
  uint16_t dns_id() const { return Word(0); }
  void Setdns_id(uint16_t AValue) { SetWord(0, AValue); }
  uint16_t dns_flags() const { return Word(2); }
  void Setdns_flags(uint16_t AValue) { SetWord(2, AValue); }
  uint16_t dns_num_q() const { return Word(4); }
  void Setdns_num_q(uint16_t AValue) { SetWord(4, AValue); }
  uint16_t dns_num_answ_rr() const { return Word(6); }
  void Setdns_num_answ_rr(uint16_t AValue) { SetWord(6, AValue); }
  uint16_t dns_num_auth_rr() const { return Word(8); }
  void Setdns_num_auth_rr(uint16_t AValue) { SetWord(8, AValue); }
  uint16_t dns_num_addi_rr() const { return Word(10); }
  void Setdns_num_addi_rr(uint16_t AValue) { SetWord(10, AValue); }
};

class TZnRIPHdr : public TZnRawImage<24> {
public:
  uint8_t rip_cmd() const { return Byte(0); }
  void Setrip_cmd(uint8_t AValue) { SetByte(0, AValue); }
  uint8_t rip_ver() const { return Byte(1); }
  void Setrip_ver(uint8_t AValue) { SetByte(1, AValue); }
  uint16_t rip_rd() const { return Word(2); }
  void Setrip_rd(uint16_t AValue) { SetWord(2, AValue); }
  uint16_t rip_af() const { return Word(4); }
  void Setrip_af(uint16_t AValue) { SetWord(4, AValue); }
  uint16_t rip_rt() const { return Word(6); }
  void Setrip_rt(uint16_t AValue) { SetWord(6, AValue); }
  uint32_t rip_addr() const { return Long(8); }
  void Setrip_addr(uint32_t AValue) { SetLong(8, AValue); }
  uint32_t rip_mask() const { return Long(12); }
  void Setrip_mask(uint32_t AValue) { SetLong(12, AValue); }
  uint32_t rip_next_hop() const { return Long(16); }
  void Setrip_next_hop(uint32_t AValue) { SetLong(16, AValue); }
  uint32_t rip_metric() const { return Long(20); }
  void Setrip_metric(uint32_t AValue) { SetLong(20, AValue); }
};

}  // namespace Zarn
