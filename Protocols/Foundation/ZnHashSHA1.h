#pragma once
// SHA-1 (FIPS 180-1).

#include <Zarn/Protocols/Foundation/ZnHash.h>

namespace Zarn {

class TZnHashSHA1 : public TZnHash160 {
public:
  using TZnHash160::HashValue;
  /// SHA-1 of the bytes from the stream's position to its end. The value holds the
  /// digest's bytes in their printed order (the big-endian state words byte-swapped).
  TZnHash160Value HashValue(TStream& AStream) override;
  /// SHA-1 of the bytes from AStartPos to AEndPos (0 or past the end: the stream's end).
  TZnHash160Value HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos);

private:
  TZnHash160Value HashCount(TStream& AStream, int64_t ACount);
  void Coder();

  std::array<uint32_t, 5> FState{};
  std::array<uint8_t, 64> FCBuffer{};
};

}  // namespace Zarn
