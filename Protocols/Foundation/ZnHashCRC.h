#pragma once
// CRC-16/ARC and CRC-32 (IEEE 802.3, as zlib computes it).

#include <Zarn/Protocols/Foundation/ZnHash.h>

namespace Zarn {

/// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
class TZnHashCRC16 : public TZnHash16 {
public:
  using TZnHash16::HashValue;
  uint16_t HashValue(TStream& AStream) override;
  void HashStart(uint16_t& VRunningHash) override { VRunningHash = 0; }
  void HashByte(uint16_t& VRunningHash, uint8_t AByte) override;
};

/// CRC-32: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, result inverted.
class TZnHashCRC32 : public TZnHash32 {
public:
  using TZnHash32::HashValue;
  uint32_t HashValue(TStream& AStream) override;
  /// The CRC of the bytes from AStartPos to AEndPos (0 or past the end: the stream's end);
  /// stops early when the stream ends.
  uint32_t HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos);
  void HashStart(uint32_t& VRunningHash) override { VRunningHash = 0xFFFFFFFFu; }
  /// Updates without inverting: the caller inverts the final value.
  void HashByte(uint32_t& VRunningHash, uint8_t AByte) override;

private:
  uint32_t HashCount(TStream& AStream, int64_t ACount);
};

}  // namespace Zarn
