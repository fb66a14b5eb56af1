/*
 * Gives the checksums and digests their string forms by wrapping the text in a TStringStream for
 * the descendant's stream form, and holds helpers for hexadecimal output and range positioning.
 */
#include <Zarn/Protocols/Foundation/ZnHash.h>

#include <algorithm>

namespace Zarn {

uint16_t TZnHash16::HashValue(const std::string& ASrc) {
  TStringStream LStream(ASrc);
  return HashValue(LStream);
}

uint32_t TZnHash32::HashValue(const std::string& ASrc) {
  TStringStream LStream(ASrc);
  return HashValue(LStream);
}

TZnHash128Value TZnHash128::HashValue(const std::string& ASrc) {
  TStringStream LStream(ASrc);
  return HashValue(LStream);
}

TZnHash160Value TZnHash160::HashValue(const std::string& ASrc) {
  TStringStream LStream(ASrc);
  return HashValue(LStream);
}

std::string TZnHash128::AsHex(const TZnHash128Value& AValue) {
  return ZnHashDetail::BytesAsHex(AValue.data(), sizeof(AValue));
}

std::string TZnHash160::AsHex(const TZnHash160Value& AValue) {
  return ZnHashDetail::BytesAsHex(AValue.data(), sizeof(AValue));
}

namespace ZnHashDetail {

std::string BytesAsHex(const void* ABytes, size_t ACount) {
  static constexpr char LDigits[] = "0123456789ABCDEF";
  const auto* LBytes = static_cast<const uint8_t*>(ABytes);
  std::string LResult(ACount * 2, '0');
  // The high half of a byte comes first, so 0x3A gives "3A".
  for (size_t I = 0; I < ACount; ++I) {
    LResult[2 * I] = LDigits[LBytes[I] >> 4];
    LResult[2 * I + 1] = LDigits[LBytes[I] & 0x0F];
  }
  return LResult;
}

int64_t SeekRange(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  const int64_t LSize = AStream.Size();
  const int64_t LStart = std::clamp<int64_t>(AStartPos, 0, LSize);
  AStream.SetPosition(LStart);
  // AEndPos is exclusive, and 0 or less means the stream's end: in 100 bytes, 10 to 30 gives 20,
  // 10 to 0 gives 90.
  const int64_t LEnd = (AEndPos > 0 && AEndPos < LSize) ? AEndPos : LSize;
  // An end before the start must give 0, since ReadBlocks takes a negative count as "read to the
  // end".
  return std::max<int64_t>(LEnd - LStart, 0);
}

}  // namespace ZnHashDetail

}  // namespace Zarn
