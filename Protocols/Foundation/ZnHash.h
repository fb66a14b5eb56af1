#pragma once
// The checksum and digest family: a common root, the running-value bases of the 16- and
// 32-bit checksums, and the 128- and 160-bit digest bases with their value types.
//
// Every stream form hashes from the stream's current position; the range forms of the
// digests seek to their start position first. Instances hold only their running state:
// reuse one per thread, never share one between threads.

#include <array>
#include <cstdint>
#include <string>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// A 128-bit digest: the digest's 16 bytes in memory order (MD2, MD4, MD5).
using TZnHash128Value = std::array<uint32_t, 4>;
/// A 160-bit digest: the digest's 20 bytes in memory order (SHA-1).
using TZnHash160Value = std::array<uint32_t, 5>;

/// The common root of checksums and digests.
class TZnHash : public TObject {};

/// A 16-bit checksum computed byte by byte from a running value.
class TZnHash16 : public TZnHash {
public:
  /// The checksum of the string's bytes (one per character).
  uint16_t HashValue(const std::string& ASrc);
  /// The checksum of the bytes from the stream's position to its end.
  virtual uint16_t HashValue(TStream& AStream) = 0;
  virtual void HashStart(uint16_t& VRunningHash) = 0;
  virtual void HashByte(uint16_t& VRunningHash, uint8_t AByte) = 0;
};

/// A 32-bit checksum computed byte by byte from a running value.
class TZnHash32 : public TZnHash {
public:
  uint32_t HashValue(const std::string& ASrc);
  virtual uint32_t HashValue(TStream& AStream) = 0;
  virtual void HashStart(uint32_t& VRunningHash) = 0;
  virtual void HashByte(uint32_t& VRunningHash, uint8_t AByte) = 0;
};

/// A 128-bit message digest.
class TZnHash128 : public TZnHash {
public:
  TZnHash128Value HashValue(const std::string& ASrc);
  virtual TZnHash128Value HashValue(TStream& AStream) = 0;
  /// 32 upper-case hexadecimal digits of the value's bytes in memory order.
  static std::string AsHex(const TZnHash128Value& AValue);
};

/// A 160-bit message digest.
class TZnHash160 : public TZnHash {
public:
  TZnHash160Value HashValue(const std::string& ASrc);
  virtual TZnHash160Value HashValue(TStream& AStream) = 0;
  /// 40 upper-case hexadecimal digits of the value's bytes in memory order.
  static std::string AsHex(const TZnHash160Value& AValue);
};

namespace ZnHashDetail {
/// Upper-case hexadecimal digits of ACount bytes.
std::string BytesAsHex(const void* ABytes, size_t ACount);
/// The count of bytes a range form hashes: the stream is positioned at AStartPos and the
/// range ends at AEndPos when 0 < AEndPos < size, else at the stream's end.
int64_t SeekRange(TStream& AStream, int64_t AStartPos, int64_t AEndPos);

/// Reads ACount bytes (or up to the end when ACount < 0) forward from the stream's
/// position and hands them to AOnBlock(const uint8_t*, size_t) in blocks; stops early when
/// the stream ends.
template <class TOnBlock>
void ReadBlocks(TStream& AStream, int64_t ACount, TOnBlock&& AOnBlock) {
  uint8_t LBuffer[4096];
  while (ACount != 0) {
    const int64_t LWant = (ACount < 0 || ACount > int64_t(sizeof(LBuffer))) ? int64_t(sizeof(LBuffer)) : ACount;
    const int64_t LRead = AStream.Read(LBuffer, LWant);
    if (LRead <= 0) break;
    AOnBlock(LBuffer, static_cast<size_t>(LRead));
    if (ACount > 0) ACount -= LRead;
  }
}
}  // namespace ZnHashDetail

}  // namespace Zarn
