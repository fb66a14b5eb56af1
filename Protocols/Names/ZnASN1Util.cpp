/*
 * Turns tag-length-value bytes into values and text, and back. ASNItem is the reading entry: it
 * takes a tag, lets ASNDecLen take the length, then converts the content by tag, with DecodeOID
 * walking object identifiers through DecodeOIDItem. For writing, ASNObject puts a tag and a length
 * from ASNEncLen before content made by routines such as ASNEncInt or MibToId. Nothing is kept
 * between calls: the caller's position variable is the only state, and items are read in order by
 * passing it from call to call.
 */
#include <Zarn/Protocols/Names/ZnASN1Util.h>

#include <charconv>

namespace Zarn {

namespace {

// Position 1 is index 0. Nothing is checked here, so callers compare APos with the end first.
uint8_t ByteAt(const std::string& ABuffer, int32_t APos) { return static_cast<uint8_t>(ABuffer[static_cast<size_t>(APos - 1)]); }

// The exclusive end in 1-based terms: five bytes give 6, an empty buffer gives 1.
int32_t PastEnd(const std::string& ABuffer) { return static_cast<int32_t>(ABuffer.size()) + 1; }

// One sub-identifier from Start, reading no byte at or after AEnd (a 1-based position).
// False for an unterminated one or one above 32 bits.
bool DecodeOIDItem(int32_t& VStart, const std::string& ABuffer, int32_t AEnd, uint32_t& VValue) {
  uint64_t LValue = 0;
  while (VStart < AEnd) {
    const uint8_t LByte = ByteAt(ABuffer, VStart++);
    LValue = (LValue << 7) | (LByte & 0x7F);
    // Tested after each group, so LValue stays below 2^39 and cannot wrap however many
    // continuation bytes follow.
    if (LValue > 0xFFFFFFFFULL) return false;
    if ((LByte & 0x80) == 0) {
      VValue = static_cast<uint32_t>(LValue);
      return true;
    }
  }
  return false;
}

void AppendNumber(std::string& VText, uint32_t AValue) {
  // The largest 32-bit value, 4294967295, has ten digits, so to_chars cannot run out of room.
  char LDigits[10];
  const auto LEnd = std::to_chars(LDigits, LDigits + sizeof(LDigits), AValue).ptr;
  VText.append(LDigits, LEnd);
}

// The dotted text of the sub-identifiers in ABuffer from AStart up to AEnd (1-based,
// exclusive), read in place.
bool DecodeOID(const std::string& ABuffer, int32_t AStart, int32_t AEnd, std::string& VMib) {
  VMib.clear();
  // Only a size guess; the text may still grow. AEnd must not be below AStart, or the difference
  // would turn into a huge size.
  VMib.reserve(static_cast<size_t>(AEnd - AStart) * 3 + 4);
  bool LFirst = true;
  while (AStart < AEnd) {
    uint32_t LValue = 0;
    // VMib may already hold earlier components here, which is why both callers drop it on false.
    if (!DecodeOIDItem(AStart, ABuffer, AEnd, LValue)) return false;
    if (LFirst) {
      // The first sub-identifier holds the first two components.
      const uint32_t LTop = LValue < 40 ? 0 : LValue < 80 ? 1 : 2;
      // The top component is at most 2, so everything from 80 up belongs to it: 43 gives 1.3 and
      // 1079 gives 2.999.
      AppendNumber(VMib, LTop);
      VMib += '.';
      AppendNumber(VMib, LValue - LTop * 40);
      LFirst = false;
    } else {
      VMib += '.';
      AppendNumber(VMib, LValue);
    }
  }
  return true;
}

// A component of a dotted identifier: its digits as an unsigned 32-bit number; 0 for text
// that is not one.
uint32_t ComponentValue(const std::string& AText) {
  if (AText.empty() || AText.size() > 10) return 0;
  uint64_t LValue = 0;
  for (char LChar : AText) {
    if (LChar < '0' || LChar > '9') return 0;
    LValue = LValue * 10 + static_cast<uint64_t>(LChar - '0');
  }
  return LValue > 0xFFFFFFFFULL ? 0 : static_cast<uint32_t>(LValue);
}

// The minimal big-endian bytes of AValue (at least one).
std::string MinimalBytes(uint32_t AValue) {
  std::string LResult;
  // The test comes last so that 0 still gives one byte.
  do {
    LResult.insert(LResult.begin(), static_cast<char>(AValue & 0xFF));
    AValue >>= 8;
  } while (AValue != 0);
  return LResult;
}

}  // namespace

std::string ASNEncOIDItem(uint32_t AValue) {
  // Built from the last group backwards: 1000 is 7 * 128 + 104, so 68 is written first and 87 is
  // then put before it.
  std::string LResult(1, static_cast<char>(AValue & 0x7F));
  AValue >>= 7;
  while (AValue != 0) {
    LResult.insert(LResult.begin(), static_cast<char>(0x80 | (AValue & 0x7F)));
    AValue >>= 7;
  }
  return LResult;
}

uint32_t ASNDecOIDItem(int32_t& VStart, const std::string& ABuffer) {
  uint32_t LValue = 0;
  if (VStart < 1) VStart = 1;
  if (!DecodeOIDItem(VStart, ABuffer, PastEnd(ABuffer), LValue)) {
    // Moving to the end makes a loop over the remaining positions stop after a bad sub-identifier.
    VStart = PastEnd(ABuffer);
    return 0;
  }
  return LValue;
}

std::string ASNEncLen(int32_t ALen) {
  if (ALen >= 0 && ALen < 0x80) return std::string(1, static_cast<char>(ALen));
  const std::string LBytes = MinimalBytes(static_cast<uint32_t>(ALen));
  return static_cast<char>(0x80 | LBytes.size()) + LBytes;
}

int32_t ASNDecLen(int32_t& VStart, const std::string& ABuffer) {
  const int32_t LEnd = PastEnd(ABuffer);
  if (VStart < 1 || VStart >= LEnd) {
    VStart = LEnd;
    return -1;
  }
  const uint8_t LFirst = ByteAt(ABuffer, VStart++);
  if (LFirst < 0x80) return LFirst;
  const int32_t LCount = LFirst & 0x7F;
  // Four bytes hold every length a datagram or a stream message can have.
  if (LCount == 0 || LCount > 4 || LCount > LEnd - VStart) {
    VStart = LEnd;
    return -1;
  }
  uint32_t LValue = 0;
  for (int32_t I = 0; I < LCount; ++I) LValue = (LValue << 8) | ByteAt(ABuffer, VStart++);
  // Four bytes can exceed the signed result: 84 80 00 00 00 is 2^31 and would come out negative.
  if (LValue > 0x7FFFFFFFU) {
    VStart = LEnd;
    return -1;
  }
  return static_cast<int32_t>(LValue);
}

std::string ASNEncInt(int32_t AValue) {
  if (AValue < 0) {
    const uint32_t LValue = static_cast<uint32_t>(AValue);
    std::string LResult(4, '\0');
    for (int I = 0; I < 4; ++I) LResult[static_cast<size_t>(I)] = static_cast<char>((LValue >> (24 - 8 * I)) & 0xFF);
    return LResult;
  }
  std::string LResult = MinimalBytes(static_cast<uint32_t>(AValue));
  // Without the zero byte, 200 would go out as C8 and ASNItem would read it as -56.
  if (static_cast<uint8_t>(LResult[0]) >= 0x80) LResult.insert(LResult.begin(), '\0');
  return LResult;
}

std::string ASNEncUInt(uint32_t AValue) {
  std::string LResult = MinimalBytes(AValue);
  if (static_cast<uint8_t>(LResult[0]) >= 0x80) LResult.insert(LResult.begin(), '\0');
  return LResult;
}

// Nested items are built from the inside out, because the length needs the finished content:
// content 05 with tag 2 gives 02 01 05.
std::string ASNObject(const std::string& AData, int32_t AASNType) {
  return static_cast<char>(AASNType & 0xFF) + ASNEncLen(static_cast<int32_t>(AData.size())) + AData;
}

std::string ASNItem(int32_t& VStart, const std::string& ABuffer, int32_t& VValueType) {
  VValueType = ASN1_NULL;
  const int32_t LEnd = PastEnd(ABuffer);
  if (VStart < 1 || LEnd - VStart < 2) return {};
  VValueType = ByteAt(ABuffer, VStart++);
  const int32_t LLen = ASNDecLen(VStart, ABuffer);
  // Comparing with the bytes left avoids the overflow that VStart + LLen could have for a length
  // near 2^31.
  if (LLen < 0 || LLen > LEnd - VStart) return {};
  if (VValueType & ASN1_CONSTRUCTED) {
    static constexpr char CHex[] = "0123456789ABCDEF";
    return {'$', CHex[(VValueType >> 4) & 0xF], CHex[VValueType & 0xF]};
  }
  const int32_t LContent = VStart;
  // Moved before the content is converted, so an undecodable object identifier still leaves the
  // caller at the next item.
  VStart += LLen;
  std::string LResult;
  switch (VValueType) {
    case ASN1_INT: {
      // Signed big-endian, held in 32 bits.
      uint32_t LValue = (LLen > 0 && ByteAt(ABuffer, LContent) >= 0x80) ? 0xFFFFFFFFU : 0;
      // Starting from all ones extends the sign: a lone FE gives -2 rather than 254.
      for (int32_t I = 0; I < LLen; ++I) LValue = (LValue << 8) | ByteAt(ABuffer, LContent + I);
      LResult = std::to_string(static_cast<int32_t>(LValue));
      break;
    }
    case ASN1_OCTSTR:
    case ASN1_OPAQUE:
      // Every byte is kept: binary values such as hardware addresses hold zero bytes.
      LResult = ABuffer.substr(static_cast<size_t>(LContent - 1), static_cast<size_t>(LLen));
      break;
    case ASN1_OBJID:
      if (!DecodeOID(ABuffer, LContent, LContent + LLen, LResult)) LResult.clear();
      break;
    case ASN1_IPADDR:
      for (int32_t I = 0; I < LLen; ++I) {
        if (I > 0) LResult += '.';
        LResult += std::to_string(ByteAt(ABuffer, LContent + I));
      }
      break;
    case ASN1_COUNTER:
    case ASN1_GAUGE:
    case ASN1_TIMETICKS: {
      // Read without a sign, so C8 and 00 C8 both give 200.
      uint64_t LValue = 0;
      for (int32_t I = 0; I < LLen; ++I) LValue = (LValue << 8) | ByteAt(ABuffer, LContent + I);
      LResult = std::to_string(LValue);
      break;
    }
    default:
      break;
  }
  return LResult;
}

std::string MibToId(const std::string& AMib) {
  std::string LResult;
  size_t LPos = 0;
  int LIndex = 0;
  uint32_t LFirst = 0;
  while (true) {
    const size_t LDot = AMib.find('.', LPos);
    const uint32_t LValue = ComponentValue(AMib.substr(LPos, LDot == std::string::npos ? std::string::npos : LDot - LPos));
    // The first component is held back because it shares a sub-identifier with the second:
    // "2.999.3" makes 1079 and 3, encoded as 88 37 03.
    if (LIndex == 0) {
      LFirst = LValue;
    } else if (LIndex == 1) {
      LResult += ASNEncOIDItem(LFirst * 40 + LValue);
    } else {
      LResult += ASNEncOIDItem(LValue);
    }
    ++LIndex;
    if (LDot == std::string::npos) break;
    LPos = LDot + 1;
  }
  if (LIndex == 1) LResult += ASNEncOIDItem(LFirst * 40);  // a missing second component counts 0
  return LResult;
}

std::string IdToMib(const std::string& AId) {
  std::string LResult;
  // An empty AId decodes successfully to empty text, so an empty result alone does not prove an
  // error.
  if (!DecodeOID(AId, 1, PastEnd(AId), LResult)) return {};
  return LResult;
}

std::string IntMibToStr(const std::string& AValue) {
  uint32_t LValue = 0;
  // No sign extension here, unlike ASNItem: FF gives 255, and only four bytes such as FF FF FF FF
  // give -1.
  for (char LChar : AValue) LValue = (LValue << 8) | static_cast<uint8_t>(LChar);
  return std::to_string(static_cast<int32_t>(LValue));
}

}  // namespace Zarn
