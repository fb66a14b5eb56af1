#pragma once
// Internal to the digests: feeding a stream through a fixed block (MD2, MD4, MD5, SHA-1)
// and the length padding shared by MD4, MD5 and SHA-1; the SHA-1 block functions.

#include <algorithm>
#include <cstring>

#include <Zarn/Protocols/Foundation/ZnHash.h>

namespace Zarn::ZnHashDetail {

struct TFedBlocks {
  size_t Fill;     // bytes left in the block, not yet coded
  uint64_t Total;  // bytes read from the stream
};

/// Feeds ACount bytes of the stream (up to its end when ACount < 0) through VBlock, calling
/// ACoder() for every full block.
template <size_t N, class TCoder>
TFedBlocks FeedBlocks(TStream& AStream, int64_t ACount, std::array<uint8_t, N>& VBlock, TCoder&& ACoder) {
  uint64_t LTotal = 0;
  size_t LFill = 0;
  ReadBlocks(AStream, ACount, [&](const uint8_t* ABytes, size_t ALength) {
    LTotal += ALength;
    while (ALength > 0) {
      const size_t LTake = std::min(N - LFill, ALength);
      std::memcpy(VBlock.data() + LFill, ABytes, LTake);
      LFill += LTake;
      ABytes += LTake;
      ALength -= LTake;
      if (LFill == N) {
        ACoder();
        LFill = 0;
      }
    }
  });
  return {LFill, LTotal};
}

/// FeedBlocks, then pads the tail with 0x80, zeros and the message's bit count in 64 bits
/// (little- or big-endian) and codes the last block(s).
template <class TCoder>
void HashBlocks64(TStream& AStream, int64_t ACount, std::array<uint8_t, 64>& VBlock, bool ABigEndianLength,
                  TCoder&& ACoder) {
  const auto [LFed, LTotal] = FeedBlocks(AStream, ACount, VBlock, ACoder);
  size_t LFill = LFed;
  VBlock[LFill++] = 0x80;
  if (LFill > 56) {
    std::fill(VBlock.begin() + static_cast<ptrdiff_t>(LFill), VBlock.end(), uint8_t(0));
    ACoder();
    LFill = 0;
  }
  std::fill(VBlock.begin() + static_cast<ptrdiff_t>(LFill), VBlock.begin() + 56, uint8_t(0));
  const uint64_t LBits = LTotal * 8;
  for (int I = 0; I < 8; ++I) {
    const int LShift = ABigEndianLength ? 56 - 8 * I : 8 * I;
    VBlock[static_cast<size_t>(56 + I)] = static_cast<uint8_t>(LBits >> LShift);
  }
  ACoder();
}

inline uint32_t LoadLE32(const uint8_t* P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}
inline uint32_t LoadBE32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | uint32_t(P[3]);
}
inline uint32_t Rol(uint32_t AValue, int AShift) { return (AValue << AShift) | (AValue >> (32 - AShift)); }

/// The SHA-1 block function on one 64-byte block, in portable code.
void SHA1BlockPortable(std::array<uint32_t, 5>& VState, const uint8_t* ABlock);
/// The same on the processor's SHA instructions; False, and the state untouched, where the
/// processor has none.
bool SHA1BlockInstructions(std::array<uint32_t, 5>& VState, const uint8_t* ABlock);

}  // namespace Zarn::ZnHashDetail
