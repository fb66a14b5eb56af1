#pragma once
// A small coder for the ASN.1 Basic Encoding Rules as SNMP version 1 uses them: tag-length-
// value items, lengths, integers and object identifiers, with their text forms.
//
// Every string here is a byte string (one byte per character). Positions (Start) count from
// 1, the first byte of the buffer being position 1; a decoder moves Start past what it read.
// Decoders never read past the end of their buffer: a length or an object identifier that
// runs past it, or one that cannot be held in 32 bits, is refused (see each routine).

#include <cstdint>
#include <string>

namespace Zarn {

/// Tags of the items SNMP version 1 carries.
inline constexpr int32_t ASN1_INT = 0x02;
inline constexpr int32_t ASN1_OCTSTR = 0x04;
inline constexpr int32_t ASN1_NULL = 0x05;
inline constexpr int32_t ASN1_OBJID = 0x06;
inline constexpr int32_t ASN1_SEQ = 0x30;
inline constexpr int32_t ASN1_IPADDR = 0x40;
inline constexpr int32_t ASN1_COUNTER = 0x41;
inline constexpr int32_t ASN1_GAUGE = 0x42;
inline constexpr int32_t ASN1_TIMETICKS = 0x43;
inline constexpr int32_t ASN1_OPAQUE = 0x44;
/// A tag with this bit set is constructed: its content is a sequence of items.
inline constexpr int32_t ASN1_CONSTRUCTED = 0x20;

/// One object-identifier sub-identifier in base 128, most significant group first, every
/// byte but the last with bit 7 set (0 gives 00, 128 gives 81 00, 300 gives 82 2C).
std::string ASNEncOIDItem(uint32_t AValue);
/// Reads one sub-identifier at Start, moving Start past it. A sub-identifier that has no
/// last byte before the end of ABuffer, or that does not fit in 32 bits, gives 0 with Start
/// past the end of ABuffer.
uint32_t ASNDecOIDItem(int32_t& VStart, const std::string& ABuffer);

/// A length: below 128 one byte; otherwise 0x80 plus the count of the minimal big-endian
/// bytes that follow (200 gives 81 C8, 300 gives 82 01 2C).
std::string ASNEncLen(int32_t ALen);
/// Reads a length at Start, moving Start past it. A long form of more than four bytes, one
/// whose bytes run past the end of ABuffer, or a value above 2^31 - 1 gives -1 with Start
/// past the end of ABuffer.
int32_t ASNDecLen(int32_t& VStart, const std::string& ABuffer);

/// A non-negative value as its minimal big-endian bytes, with a leading 00 when the first
/// byte has its top bit set (128 gives 00 80); a negative value as all four bytes of its
/// two's complement (-1 gives FF FF FF FF).
std::string ASNEncInt(int32_t AValue);
/// AValue as an unsigned 32-bit number: its minimal big-endian bytes, with a leading 00
/// when the first byte has its top bit set, so that decoders read it as positive (200 gives
/// 00 C8, 2^32 - 1 gives 00 FF FF FF FF).
std::string ASNEncUInt(uint32_t AValue);

/// The tag byte, the length of AData, AData.
std::string ASNObject(const std::string& AData, int32_t AASNType);

/// Decodes the item at Start. VValueType gets its tag (5 when fewer than two bytes remain).
/// The result, by tag: INTEGER in signed decimal (32 bits); OCTET STRING and Opaque the
/// content bytes; OBJECT IDENTIFIER dotted text; IpAddress dotted decimal; Counter, Gauge and
/// TimeTicks unsigned decimal; a constructed tag "$" and the tag in two hexadecimal digits
/// ("$30", "$A2") with Start left at its content, so that the caller walks into it; any
/// other tag empty. Start ends after the content, except for a constructed tag. An item whose
/// content runs past the end of ABuffer, or an object identifier that cannot be decoded,
/// gives an empty result (Start stays after the length, or past the end of ABuffer when the
/// length itself could not be read).
std::string ASNItem(int32_t& VStart, const std::string& ABuffer, int32_t& VValueType);

/// The encoded sub-identifiers of a dotted object identifier ("1.3.6.1" gives 2B 06 01):
/// the first two components X and Y make X * 40 + Y; components that are not numbers count 0.
std::string MibToId(const std::string& AMib);
/// The dotted text of encoded sub-identifiers (88 37 gives 2.999); empty when they cannot be
/// decoded (the last is unterminated or one does not fit in 32 bits).
std::string IdToMib(const std::string& AId);
/// Every byte of AValue, big-endian, into a 32-bit integer (only the last four count), in
/// signed decimal; an empty value gives 0.
std::string IntMibToStr(const std::string& AValue);

}  // namespace Zarn
