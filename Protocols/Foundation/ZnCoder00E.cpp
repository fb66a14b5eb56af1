/*
 * Puts a count character in front of each 3-to-4 encoded line and, when decoding, uses it to drop
 * the bytes that padding added.
 */
#include <Zarn/Protocols/Foundation/ZnCoder00E.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {
constexpr int64_t GMaxLineBytes = 63;
}

std::string TZnEncoder00E::Encode(TStream& ASrc, int32_t ABytes) {
  const int64_t LCount = std::max<int64_t>(0, std::min<int64_t>(ABytes, ASrc.Size() - ASrc.Position()));
  if (LCount > GMaxLineBytes) EZnException::Toss(Format(RSCoderLineTooLong, ClassName(), LCount));
  return FCodingTable.at(static_cast<size_t>(LCount)) + TZnEncoder3to4::Encode(ASrc, static_cast<int32_t>(LCount));
}

void TZnDecoder00E::Decode(const std::string& AIn, int32_t AStartPos, int32_t ABytes) {
  if (ABytes != -1 || AIn.empty()) {
    TZnDecoder4to3::Decode(AIn, AStartPos, ABytes);
    return;
  }
  const uint8_t LCount = FDecodeTable[static_cast<uint8_t>(AIn[0])];
  // Passing an explicit count makes the base class treat fill characters as ordinary values. A
  // first character outside the alphabet gives 255 and fails the test.
  if (LCount < 64) TZnDecoder4to3::Decode(AIn, 2, LCount);
}

}  // namespace Zarn
