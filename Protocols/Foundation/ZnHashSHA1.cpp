#include "Protocols/Foundation/ZnHashSHA1.h"

#include "Protocols/Foundation/ZnHashBlock.h"

namespace Zarn {

using ZnHashDetail::LoadBE32;
using ZnHashDetail::Rol;

void TZnHashSHA1::Coder() {
  uint32_t W[80];
  for (size_t I = 0; I < 16; ++I) W[I] = LoadBE32(&FCBuffer[4 * I]);
  for (size_t I = 16; I < 80; ++I) W[I] = Rol(W[I - 3] ^ W[I - 8] ^ W[I - 14] ^ W[I - 16], 1);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3], E = FState[4];
  for (size_t I = 0; I < 80; ++I) {
    uint32_t LF, LK;
    if (I < 20) {
      LF = (B & C) | (~B & D);
      LK = 0x5A827999u;
    } else if (I < 40) {
      LF = B ^ C ^ D;
      LK = 0x6ED9EBA1u;
    } else if (I < 60) {
      LF = (B & C) | (B & D) | (C & D);
      LK = 0x8F1BBCDCu;
    } else {
      LF = B ^ C ^ D;
      LK = 0xCA62C1D6u;
    }
    const uint32_t T = Rol(A, 5) + LF + E + LK + W[I];
    E = D;
    D = C;
    C = Rol(B, 30);
    B = A;
    A = T;
  }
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
