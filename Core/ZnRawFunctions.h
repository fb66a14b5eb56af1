#pragma once
// Packet builders: each fills a header record from its arguments, converting multi-byte
// values to network byte order, and writes the header and the payload into the caller's
// array, which is lengthened to hold the packet (never shortened). None computes a
// checksum: the stack's checksum operation or the receiver does that.
//
// ZnRawBuildIp writes a 20-byte header (version 4, header length 5 words) without the
// record's options word, and the payload right after it. A packet whose length field would
// pass 65535 bytes raises EZnException instead of writing a wrapped length.

#include <cstdint>

#include <Zarn/Core/ZnRawHeaders.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

inline constexpr const char* RSRawPacketTooLong = "Packet too long: %d bytes (at most 65535)";

void ZnRawBuildArp(uint16_t AHwAddressFormat, uint16_t AProtoAddressFormat, uint8_t AHwAddressLen,
                   uint8_t AProtoAddressLen, uint16_t AOpType, const TZnEtherAddr& ASenderHw,
                   const TZnInAddr& ASenderProto, const TZnEtherAddr& ATargetHw, const TZnInAddr& ATargetProto,
                   const TZnBytes& APayload, TZnBytes& VBuffer);

void ZnRawBuildDns(uint16_t AId, uint16_t AFlags, uint16_t ANumQuestions, uint16_t ANumAnswerRecs,
                   uint16_t ANumAuthRecs, uint16_t ANumAddRecs, const TZnBytes& APayload, TZnBytes& VBuffer);

void ZnRawBuildEthernet(const TZnEtherAddr& ADest, const TZnEtherAddr& ASource, uint16_t AType,
                        const TZnBytes& APayload, TZnBytes& VBuffer);

/// The IP header at AIndex with total length APayloadLength + 20, then APayload.
void ZnRawBuildIp(uint16_t ALen, uint8_t ATos, uint16_t AId, uint16_t AFrag, uint8_t ATtl, uint8_t AProto,
                  const TZnInAddr& ASource, const TZnInAddr& ADest, const TZnBytes& APayload, TZnBytes& VBuffer,
                  int32_t AIndex = 0);

void ZnRawBuildIcmpEcho(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, const TZnBytes& APayload,
                        TZnBytes& VBuffer);

void ZnRawBuildIcmpMask(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, uint32_t AMask,
                        const TZnBytes& APayload, TZnBytes& VBuffer);

void ZnRawBuildIcmpTimestamp(uint8_t AType, uint8_t ACode, uint16_t AId, uint16_t ASeq, uint32_t AOTime,
                             uint32_t ARTime, uint32_t ATTime, const TZnBytes& APayload, TZnBytes& VBuffer);

/// The ICMP error's 8 bytes, then the IP header of the datagram in error (payload length 0)
/// with the four bytes of AData (host order) after it. AOrigLen and ADummy are not used.
void ZnRawBuildIcmpUnreach(uint8_t AType, uint8_t ACode, uint16_t AOrigLen, uint8_t AOrigTos, uint16_t AOrigId,
                           uint16_t AOrigFrag, uint8_t AOrigTtl, uint8_t AOrigProto, const TZnInAddr& AOrigSource,
                           const TZnInAddr& AOrigDest, int32_t AData, int32_t ADummy, TZnBytes& VBuffer);

void ZnRawBuildIcmpTimeExceed(uint8_t AType, uint8_t ACode, uint16_t AOrigLen, uint8_t AOrigTos, uint16_t AOrigId,
                              uint16_t AOrigFrag, uint8_t AOrigTtl, uint8_t AOrigProto,
                              const TZnInAddr& AOrigSource, const TZnInAddr& AOrigDest, const TZnBytes& APayload,
                              TZnBytes& VBuffer);

void ZnRawBuildIcmpRedirect(uint8_t AType, uint8_t ACode, const TZnInAddr& AGateway, uint16_t AOrigLen,
                            uint8_t AOrigTos, uint16_t AOrigId, uint16_t AOrigFrag, uint8_t AOrigTtl,
                            uint8_t AOrigProto, const TZnInAddr& AOrigSource, const TZnInAddr& AOrigDest,
                            const TZnBytes& APayload, TZnBytes& VBuffer);

/// Type, code, checksum 0, the group at 4, the low 16 bits of ACode2 (host order) at 8.
void ZnRawBuildIgmp(uint8_t AType, uint8_t ACode, const TZnInAddr& AGroup, int32_t ACode2, int32_t ADummy,
                    TZnBytes& VBuffer);

void ZnRawBuildRip(uint8_t ACmd, uint8_t AVersion, uint16_t ARoutingDomain, uint16_t AAddressFamily,
                   uint16_t ARoutingTag, uint32_t AAddr, uint32_t AMask, uint32_t ANextHop, uint32_t AMetric,
                   const TZnBytes& APayload, TZnBytes& VBuffer);

void ZnRawBuildTcp(uint16_t ASourcePort, uint16_t ADestPort, uint32_t ASeq, uint32_t AAck, uint8_t AFlags,
                   uint16_t AWin, uint16_t AUrg, const TZnBytes& APayload, TZnBytes& VBuffer);

/// Ports, length APayload + 8, checksum 0, then the payload.
void ZnRawBuildUdp(uint16_t ASourcePort, uint16_t ADestPort, const TZnBytes& APayload, TZnBytes& VBuffer);

}  // namespace Zarn
