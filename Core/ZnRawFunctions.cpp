/*
 * Builds ARP, DNS, Ethernet, IPv4, ICMP, IGMP, RIP, TCP and UDP packets in a caller's buffer,
 * header first and payload behind it. Layers are nested from the inside out: the buffer of one
 * builder becomes the payload of the next. The resizes here only lengthen VBuffer, so a longer
 * buffer that is reused keeps its old bytes after the packet. Checksum fields are left at zero.
 */
#include <Zarn/Core/ZnRawFunctions.h>

#include <arpa/inet.h>

#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

// Network order through the stack when one is live (it may be replaced), else the OS's.
uint16_t N16(uint16_t AValue) { return GStack ? GStack->HostToNetwork(AValue) : htons(AValue); }
// The value returned has the network's byte order in memory: 0x0A000001 is stored as the bytes 0A
// 00 00 01 whatever the host's own order.
uint32_t N32(uint32_t AValue) { return GStack ? GStack->HostToNetwork(AValue) : htonl(AValue); }

// Writes AHeader at 0 and the payload after it, lengthening VBuffer to at least the packet.
template <class THeader>
void WritePacket(THeader& AHeader, const TZnBytes& APayload, TZnBytes& VBuffer) {
  int32_t LIndex = 0;
  // WriteStruct moves LIndex past the header, which makes it the payload's offset below.
  AHeader.WriteStruct(VBuffer, LIndex);
  if (APayload.empty()) return;
  if (VBuffer.size() < LIndex + APayload.size()) VBuffer.resize(LIndex + APayload.size());
  std::copy(APayload.begin(), APayload.end(), VBuffer.begin() + LIndex);
}

// The limit is what a 16-bit length field can hold. Callers add the header size as size_t before
// the check: 65530 + 20 is refused as 65550, where a 16-bit sum would have wrapped to 14.
void CheckLength(size_t ALength) {
  EZnException::IfTrue(ALength > 65535, Format(RSRawPacketTooLong, static_cast<int64_t>(ALength)));
}

// The ICMP error's first 8 bytes: type, code, checksum 0, the second word as given.
void WriteIcmpErrorStart(uint8_t AType, uint8_t ACode, uint32_t ASecondWord, TZnBytes& VBuffer) {
  if (VBuffer.size() < 8) VBuffer.resize(8);
  VBuffer[0] = AType;
  VBuffer[1] = ACode;
  VBuffer[2] = 0;
  VBuffer[3] = 0;
  // Copied without a byte swap, so a caller's word must already have the order it needs in the
  // packet.
  std::memcpy(VBuffer.data() + 4, &ASecondWord, 4);
}

}  // namespace

// The two address lengths are only recorded in the header. The address fields themselves have the
// fixed sizes of TZnEtherAddr and TZnInAddr, so other lengths would not change the layout.
void ZnRawBuildArp(uint16_t AHwAddressFormat, uint16_t AProtoAddressFormat, uint8_t AHwAddressLen,
                   uint8_t AProtoAddressLen, uint16_t AOpType, const TZnEtherAddr& ASenderHw,
                   const TZnInAddr& ASenderProto, const TZnEtherAddr& ATargetHw, const TZnInAddr& ATargetProto,
                   const TZnBytes& APayload, TZnBytes& VBuffer) {
  TZnARPHdr LHdr;
  LHdr.Setarp_hrd(N16(AHwAddressFormat));
  LHdr.Setarp_pro(N16(AProtoAddressFormat));
  LHdr.Setarp_hln(AHwAddressLen);
  LHdr.Setarp_pln(AProtoAddressLen);
  LHdr.Setarp_op(N16(AOpType));
  LHdr.arp_sha().CopyFrom(ASenderHw);
  LHdr.arp_spa().CopyFrom(ASenderProto);
  LHdr.arp_tha().CopyFrom(ATargetHw);
  LHdr.arp_tpa().CopyFrom(ATargetProto);
  WritePacket(LHdr, APayload, VBuffer);
}

// The four counts are written as given and not compared with APayload, which must already hold the
// encoded questions and records.
void ZnRawBuildDns(uint16_t AId, uint16_t AFlags, uint16_t ANumQuestions, uint16_t ANumAnswerRecs,
                   uint16_t ANumAuthRecs, uint16_t ANumAddRecs, const TZnBytes& APayload, TZnBytes& VBuffer) {
  TZnDNSHdr LHdr;
  LHdr.Setdns_id(N16(AId));
  LHdr.Setdns_flags(N16(AFlags));
  LHdr.Setdns_num_q(N16(ANumQuestions));
  LHdr.Setdns_num_answ_rr(N16(ANumAnswerRecs));
  LHdr.Setdns_num_auth_rr(N16(ANumAuthRecs));
  LHdr.Setdns_num_addi_rr(N16(ANumAddRecs));
  WritePacket(LHdr, APayload, VBuffer);
}

void ZnRawBuildEthernet(const TZnEtherAddr& ADest, const TZnEtherAddr& ASource, uint16_t AType,
                        const TZnBytes& APayload, TZnBytes& VBuffer) {
  TZnEthernetHdr LHdr;
  LHdr.ether_dhost().CopyFrom(ADest);
  LHdr.ether_shost().CopyFrom(ASource);
  LHdr.Setether_type(N16(AType));
  WritePacket(LHdr, APayload, VBuffer);
}

// ALen counts what follows the IP header, not the whole packet: 8 is written as a total length of
// 28. It is independent of APayload, whose own size decides how many bytes are copied.
void ZnRawBuildIp(uint16_t ALen, uint8_t ATos, uint16_t AId, uint16_t AFrag, uint8_t ATtl, uint8_t AProto,
                  const TZnInAddr& ASource, const TZnInAddr& ADest, const TZnBytes& APayload, TZnBytes& VBuffer,
                  int32_t AIndex) {
  constexpr int32_t CHeaderSize = 20;
  CheckLength(static_cast<size_t>(ALen) + CHeaderSize);
  ZN_ASSERT(AIndex >= 0, RSRawOutOfRange);
  TZnIPHdr LHdr;
  // The low four bits count 4-byte words, so 5 stands for the 20 bytes of CHeaderSize; the two
  // must change together.
  LHdr.Setip_verlen(0x45);  // version 4, 5 words
  LHdr.Setip_tos(ATos);
  LHdr.Setip_len(N16(static_cast<uint16_t>(ALen + CHeaderSize)));
  LHdr.Setip_id(N16(AId));
  // AFrag carries the flags in its top three bits and the fragment offset, in units of 8 bytes,
  // below them: 0x4000 is "don't fragment" at offset 0.
  LHdr.Setip_off(N16(AFrag));
  LHdr.Setip_ttl(ATtl);
  LHdr.Setip_p(AProto);
  LHdr.Setip_sum(0);
  LHdr.ip_src().CopyFrom(ASource);
  LHdr.ip_dst().CopyFrom(ADest);
  // The record's image holds the options word too; only the 20 declared bytes are written.
  const TZnBytes LImage = LHdr.Bytes();
  // Bytes before AIndex stay untouched, which lets the ICMP error builders put their own start
  // there. With AIndex 8 and 4 bytes of payload the buffer must reach 8 + 20 + 4 = 32.
  const size_t LEnd = static_cast<size_t>(AIndex) + CHeaderSize + APayload.size();
  if (VBuffer.size() < LEnd) VBuffer.resize(LEnd);
  std::copy(LImage.begin(), LImage.begin() + CHeaderSize, VBuffer.begin() + AIndex);
  std::copy(APayload.begin(), APayload.end(), VBuffer.begin() + AIndex + CHeaderSize);
}

void ZnRawBuildIcmpEcho(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, const TZnBytes& APayload,
                        TZnBytes& VBuffer) {
  // Starting from zeros clears the checksum at offsets 2 and 3 even when VBuffer is reused and
  // holds an older packet.
  TZnBytes LHeader(8, 0);
  LHeader[0] = AType;
  LHeader[1] = ACode;
  CopyTZnWord(N16(AId), LHeader, 4);
  CopyTZnWord(N16(ASeq), LHeader, 6);
  if (VBuffer.size() < 8 + APayload.size()) VBuffer.resize(8 + APayload.size());
  std::copy(LHeader.begin(), LHeader.end(), VBuffer.begin());
  std::copy(APayload.begin(), APayload.end(), VBuffer.begin() + 8);
}

void ZnRawBuildIcmpMask(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, uint32_t AMask,
                        const TZnBytes& APayload, TZnBytes& VBuffer) {
  // The payload is left out of this call because it would land at offset 8, where the mask
  // belongs; it follows from offset 12 instead.
  ZnRawBuildIcmpEcho(AType, ACode, AId, ASeq, TZnBytes(), VBuffer);
  if (VBuffer.size() < 12 + APayload.size()) VBuffer.resize(12 + APayload.size());
  CopyTZnLongWord(N32(AMask), VBuffer, 8);
  std::copy(APayload.begin(), APayload.end(), VBuffer.begin() + 12);
}

void ZnRawBuildIcmpTimestamp(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, uint32_t AOTime,
                             uint32_t ARTime, uint32_t ATTime, const TZnBytes& APayload, TZnBytes& VBuffer) {
  // As with the mask, the echo builder supplies only the first 8 bytes. The three times take
  // offsets 8, 12 and 16, and the payload starts at 20.
  ZnRawBuildIcmpEcho(AType, ACode, AId, ASeq, TZnBytes(), VBuffer);
  if (VBuffer.size() < 20 + APayload.size()) VBuffer.resize(20 + APayload.size());
  CopyTZnLongWord(N32(AOTime), VBuffer, 8);
  CopyTZnLongWord(N32(ARTime), VBuffer, 12);
  CopyTZnLongWord(N32(ATTime), VBuffer, 16);
  std::copy(APayload.begin(), APayload.end(), VBuffer.begin() + 20);
}

void ZnRawBuildIcmpUnreach(uint8_t AType, uint8_t ACode, uint16_t /*AOrigLen*/, uint8_t AOrigTos, uint16_t AOrigId,
                           uint16_t AOrigFrag, uint8_t AOrigTtl, uint8_t AOrigProto, const TZnInAddr& AOrigSource,
                           const TZnInAddr& AOrigDest, int32_t AData, int32_t /*ADummy*/, TZnBytes& VBuffer) {
  WriteIcmpErrorStart(AType, ACode, 0, VBuffer);
  // AData is quoted as the first 4 bytes behind the original IP header, in the order the host
  // holds them in memory.
  TZnBytes LData(4);
  std::memcpy(LData.data(), &AData, 4);
  ZnRawBuildIp(0, AOrigTos, AOrigId, AOrigFrag, AOrigTtl, AOrigProto, AOrigSource, AOrigDest, LData, VBuffer, 8);
}

void ZnRawBuildIcmpTimeExceed(uint8_t AType, uint8_t ACode, uint16_t /*AOrigLen*/, uint8_t AOrigTos, uint16_t AOrigId,
                              uint16_t AOrigFrag, uint8_t AOrigTtl, uint8_t AOrigProto,
                              const TZnInAddr& AOrigSource, const TZnInAddr& AOrigDest, const TZnBytes& APayload,
                              TZnBytes& VBuffer) {
  WriteIcmpErrorStart(AType, ACode, 0, VBuffer);
  // Index 8 places the quoted IP header right behind the ICMP start, so the message takes 28 bytes
  // plus APayload.
  ZnRawBuildIp(0, AOrigTos, AOrigId, AOrigFrag, AOrigTtl, AOrigProto, AOrigSource, AOrigDest, APayload, VBuffer, 8);
}

void ZnRawBuildIcmpRedirect(uint8_t AType, uint8_t ACode, const TZnInAddr& AGateway, uint16_t /*AOrigLen*/,
                            uint8_t AOrigTos, uint16_t AOrigId, uint16_t AOrigFrag, uint8_t AOrigTtl,
                            uint8_t AOrigProto, const TZnInAddr& AOrigSource, const TZnInAddr& AOrigDest,
                            const TZnBytes& APayload, TZnBytes& VBuffer) {
  // A redirect carries the gateway in the second word, which the other two error builders leave at
  // zero.
  WriteIcmpErrorStart(AType, ACode, AGateway.s_l(), VBuffer);
  ZnRawBuildIp(0, AOrigTos, AOrigId, AOrigFrag, AOrigTtl, AOrigProto, AOrigSource, AOrigDest, APayload, VBuffer, 8);
}

void ZnRawBuildIgmp(uint8_t AType, uint8_t ACode, const TZnInAddr& AGroup, int32_t ACode2, int32_t /*ADummy*/,
                    TZnBytes& VBuffer) {
  TZnIGMPHdr LHdr;
  LHdr.Setigmp_type(AType);
  LHdr.Setigmp_code(ACode);
  LHdr.Setigmp_sum(0);
  LHdr.igmp_group().CopyFrom(AGroup);
  int32_t LIndex = 0;
  LHdr.WriteStruct(VBuffer, LIndex);
  if (VBuffer.size() < 10) VBuffer.resize(10);
  // Goes right behind the 8-byte header, which makes the packet 10 bytes long. Only the low 16
  // bits are kept: 0x12345 is stored as 0x2345.
  CopyTZnWord(static_cast<uint16_t>(ACode2 & 0xFFFF), VBuffer, 8);
}

void ZnRawBuildRip(uint8_t ACmd, uint8_t AVersion, uint16_t ARoutingDomain, uint16_t AAddressFamily,
                   uint16_t ARoutingTag, uint32_t AAddr, uint32_t AMask, uint32_t ANextHop, uint32_t AMetric,
                   const TZnBytes& APayload, TZnBytes& VBuffer) {
  TZnRIPHdr LHdr;
  LHdr.Setrip_cmd(ACmd);
  LHdr.Setrip_ver(AVersion);
  LHdr.Setrip_rd(N16(ARoutingDomain));
  LHdr.Setrip_af(N16(AAddressFamily));
  LHdr.Setrip_rt(N16(ARoutingTag));
  LHdr.Setrip_addr(N32(AAddr));
  LHdr.Setrip_mask(N32(AMask));
  LHdr.Setrip_next_hop(N32(ANextHop));
  LHdr.Setrip_metric(N32(AMetric));
  WritePacket(LHdr, APayload, VBuffer);
}

void ZnRawBuildTcp(uint16_t ASourcePort, uint16_t ADestPort, uint32_t ASeq, uint32_t AAck, uint8_t AFlags,
                   uint16_t AWin, uint16_t AUrg, const TZnBytes& APayload, TZnBytes& VBuffer) {
  TZnTCPHdr LHdr;
  LHdr.Settcp_sport(N16(ASourcePort));
  LHdr.Settcp_dport(N16(ADestPort));
  LHdr.Settcp_seq(N32(ASeq));
  LHdr.Settcp_ack(N32(AAck));
  // The header length sits in the upper four bits: 5 shifted left by 4 is 80, and 5 words are 20
  // bytes. Options put in APayload would therefore be read as data.
  LHdr.Settcp_x2off(80);  // 5 words, no options
  LHdr.Settcp_flags(AFlags);
  LHdr.Settcp_win(N16(AWin));
  // The TCP checksum also covers the IP addresses, which this builder is not given, so it can only
  // be computed once they are known.
  LHdr.Settcp_sum(0);
  LHdr.Settcp_urp(N16(AUrg));
  WritePacket(LHdr, APayload, VBuffer);
}

void ZnRawBuildUdp(uint16_t ASourcePort, uint16_t ADestPort, const TZnBytes& APayload, TZnBytes& VBuffer) {
  // The UDP length includes its own 8-byte header: a payload of 100 bytes is declared as 108, and
  // the largest one accepted is 65527.
  CheckLength(APayload.size() + 8);
  TZnUDPHdr LHdr;
  LHdr.Setudp_sport(N16(ASourcePort));
  LHdr.Setudp_dport(N16(ADestPort));
  LHdr.Setudp_ulen(N16(static_cast<uint16_t>(APayload.size() + 8)));
  // Over IPv4 a zero here tells the receiver that no checksum was computed.
  LHdr.Setudp_sum(0);
  WritePacket(LHdr, APayload, VBuffer);
}

}  // namespace Zarn
