/*
 * Computes a 28-bit hash, either of a whole stream or byte by byte, through one shared step.
 */
#include <Zarn/Protocols/Foundation/ZnHashElf.h>

namespace Zarn {

namespace {
inline void ElfStep(uint32_t& VHash, uint8_t AByte) {
  VHash = (VHash << 4) + AByte;
  const uint32_t LTop = VHash & 0xF0000000u;
  // The top nibble folds into bits 4 to 7 before it is cleared, keeping the result below 2^28.
  if (LTop != 0) VHash ^= LTop >> 24;
  VHash &= ~LTop;
}
}  // namespace

void TZnHashElf::HashByte(uint32_t& VRunningHash, uint8_t AByte) { ElfStep(VRunningHash, AByte); }

uint32_t TZnHashElf::HashValue(TStream& AStream) {
  uint32_t LHash = 0;
  ZnHashDetail::ReadBlocks(AStream, -1, [&LHash](const uint8_t* ABytes, size_t ACount) {
    for (size_t I = 0; I < ACount; ++I) ElfStep(LHash, ABytes[I]);
  });
  return LHash;
}

}  // namespace Zarn
