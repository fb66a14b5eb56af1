#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>

#include <Zarn/Protocols/Foundation/ZnHashBlock.h>

namespace Zarn {

using ZnHashDetail::LoadBE32;
using ZnHashDetail::Rol;

void TZnHashSHA1::Coder() {
  // The message schedule lives in a ring of 16 words, extended as the steps need it.
  uint32_t W[16];
  for (size_t I = 0; I < 16; ++I) W[I] = LoadBE32(&FCBuffer[4 * I]);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3], E = FState[4];
  auto Schedule = [&W](int AI) {
    if (AI < 16) return W[AI];
    const uint32_t LValue = Rol(W[(AI + 13) & 15] ^ W[(AI + 8) & 15] ^ W[(AI + 2) & 15] ^ W[AI & 15], 1);
    W[AI & 15] = LValue;
    return LValue;
  };
  auto Step = [&](uint32_t AF, uint32_t AK, int AI) {
    const uint32_t T = Rol(A, 5) + AF + E + AK + Schedule(AI);
    E = D;
    D = C;
    C = Rol(B, 30);
    B = A;
    A = T;
  };
  // Unrolled, the ring indexes of every step become constants.
#pragma GCC unroll 20
  for (int I = 0; I < 20; ++I) Step((B & C) | (~B & D), 0x5A827999u, I);
#pragma GCC unroll 20
  for (int I = 20; I < 40; ++I) Step(B ^ C ^ D, 0x6ED9EBA1u, I);
#pragma GCC unroll 20
  for (int I = 40; I < 60; ++I) Step((B & C) | (B & D) | (C & D), 0x8F1BBCDCu, I);
#pragma GCC unroll 20
  for (int I = 60; I < 80; ++I) Step(B ^ C ^ D, 0xCA62C1D6u, I);
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
  FState[4] += E;
}

TZnHash160Value TZnHashSHA1::HashCount(TStream& AStream, int64_t ACount) {
  FState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  ZnHashDetail::HashBlocks64(AStream, ACount, FCBuffer, true, [this] { Coder(); });
  uint8_t LBytes[20];
  for (size_t I = 0; I < 20; ++I) LBytes[I] = static_cast<uint8_t>(FState[I / 4] >> (24 - 8 * (I % 4)));
  TZnHash160Value LResult;
  std::memcpy(LResult.data(), LBytes, sizeof(LBytes));
  return LResult;
}

TZnHash160Value TZnHashSHA1::HashValue(TStream& AStream) { return HashCount(AStream, -1); }

TZnHash160Value TZnHashSHA1::HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  return HashCount(AStream, ZnHashDetail::SeekRange(AStream, AStartPos, AEndPos));
}

}  // namespace Zarn
