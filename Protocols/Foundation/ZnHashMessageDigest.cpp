/*
 * Computes 128-bit MD2, MD4 and MD5 digests of stream data. Each HashValue turns its range into a
 * byte count; HashCount then resets the state, has the input fed through FCBuffer in blocks of 16
 * bytes (MD2) or 64 bytes (MD4 and MD5), and MDCoder mixes each block into the state. MD5 replaces
 * only the virtual MDCoder and runs under MD4's HashCount. Buffers and state are members, so one
 * object cannot compute two digests at the same time.
 */
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>

#include <Zarn/Protocols/Foundation/ZnHashBlock.h>

namespace Zarn {

using ZnHashDetail::LoadLE32;
using ZnHashDetail::Rol;

namespace {

// The MD2 substitution, a permutation of 0..255 built from the digits of pi.
constexpr uint8_t GMD2S[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20};

TZnHash128Value StoreLE(const std::array<uint32_t, 4>& AState) {
  uint8_t LBytes[16];
  // Shifting takes each word's low byte first whatever the host's byte order: 0x67452301 is stored
  // as 01 23 45 67.
  for (size_t I = 0; I < 16; ++I) LBytes[I] = static_cast<uint8_t>(AState[I / 4] >> (8 * (I % 4)));
  TZnHash128Value LResult;
  std::memcpy(LResult.data(), LBytes, sizeof(LBytes));
  return LResult;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// MD2

void TZnHashMessageDigest2::MDCoder() {
  // The checksum chains across blocks: the first lookup uses the last checksum byte of the block
  // before, and each later one the byte just updated.
  uint8_t LLast = FCheckSum[15];
  for (size_t J = 0; J < 16; ++J) {
    FX[16 + J] = FCBuffer[J];
    // The first 16 bytes of FX carry the digest state from block to block; the other two thirds
    // are rebuilt here from the input and from input XOR state.
    FX[32 + J] = static_cast<uint8_t>(FX[16 + J] ^ FX[J]);
    FCheckSum[J] ^= GMD2S[FCBuffer[J] ^ LLast];
    LLast = FCheckSum[J];
  }
  uint8_t LT = 0;
  for (unsigned LRound = 0; LRound < 18; ++LRound) {
    // Each byte is XORed with the table entry picked by the byte just produced, so a change
    // spreads through all 48 bytes and, through LT, into the next round.
    for (uint8_t& LByte : FX) LT = LByte ^= GMD2S[LT];
    LT = static_cast<uint8_t>(LT + LRound);
  }
}

TZnHash128Value TZnHashMessageDigest2::HashCount(TStream& AStream, int64_t ACount) {
  // Both arrays still hold the previous digest's values, so a reused object must clear them first.
  FX.fill(0);
  FCheckSum.fill(0);
  const size_t LFill = ZnHashDetail::FeedBlocks(AStream, ACount, FCBuffer, [this] { MDCoder(); }).Fill;
  // Padding is always added, and each pad byte holds the pad length: 13 leftover bytes get three
  // bytes of 3, and an LFill of 0 gives a full block of sixteen 16s.
  const auto LPad = static_cast<uint8_t>(16 - LFill);
  std::fill(FCBuffer.begin() + static_cast<ptrdiff_t>(LFill), FCBuffer.end(), LPad);
  MDCoder();
  // The checksum block is coded like data (the checksum it updates is no longer read).
  const auto LCheckSum = FCheckSum;
  FCBuffer = LCheckSum;
  MDCoder();
  TZnHash128Value LResult;
  // Only the first 16 of the 48 work bytes are the digest.
  std::memcpy(LResult.data(), FX.data(), sizeof(LResult));
  return LResult;
}

TZnHash128Value TZnHashMessageDigest2::HashValue(TStream& AStream) {
  return HashCount(AStream, AStream.Size() - AStream.Position());
}

TZnHash128Value TZnHashMessageDigest2::HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  return HashCount(AStream, ZnHashDetail::SeekRange(AStream, AStartPos, AEndPos));
}

// ---------------------------------------------------------------------------------------
// MD4 and MD5

TZnHash128Value TZnHashMessageDigest4::HashCount(TStream& AStream, int64_t ACount) {
  // MD5 inherits this method, so it starts from the same four words.
  FState = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
  // The lambda calls MDCoder virtually, which is how an MD5 object gets its own compression here.
  ZnHashDetail::HashBlocks64(AStream, ACount, FCBuffer, false, [this] { MDCoder(); });
  return StoreLE(FState);
}

TZnHash128Value TZnHashMessageDigest4::HashValue(TStream& AStream) {
  return HashCount(AStream, AStream.Size() - AStream.Position());
}

TZnHash128Value TZnHashMessageDigest4::HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  return HashCount(AStream, ZnHashDetail::SeekRange(AStream, AStartPos, AEndPos));
}

void TZnHashMessageDigest4::MDCoder() {
  uint32_t X[16];
  for (size_t I = 0; I < 16; ++I) X[I] = LoadLE32(&FCBuffer[4 * I]);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
  // F takes V's bit where U is 1 and W's where it is 0, G is the majority of the three bits, and H
  // is their parity.
  auto F = [](uint32_t U, uint32_t V, uint32_t W) { return (U & V) | (~U & W); };
  auto G = [](uint32_t U, uint32_t V, uint32_t W) { return (U & V) | (U & W) | (V & W); };
  auto H = [](uint32_t U, uint32_t V, uint32_t W) { return U ^ V ^ W; };
  static constexpr int R1[4] = {3, 7, 11, 19}, R2[4] = {3, 5, 9, 13}, R3[4] = {3, 9, 11, 15};
  // Round two reads the message as columns of a 4 by 4 grid; round three uses the step number with
  // its four bits reversed, so step 1 (0001) takes word 8 (1000).
  static constexpr int K2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int K3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int I = 0; I < 16; ++I) {
    // T needs all four old values, so it is computed before the variables move along one place.
    // After 16 steps each variable is back in its starting role, ready for the next round.
    const uint32_t T = Rol(A + F(B, C, D) + X[I], R1[I % 4]);
    A = D; D = C; C = B; B = T;
  }
  for (int I = 0; I < 16; ++I) {
    const uint32_t T = Rol(A + G(B, C, D) + X[K2[I]] + 0x5A827999u, R2[I % 4]);
    A = D; D = C; C = B; B = T;
  }
  for (int I = 0; I < 16; ++I) {
    const uint32_t T = Rol(A + H(B, C, D) + X[K3[I]] + 0x6ED9EBA1u, R3[I % 4]);
    A = D; D = C; C = B; B = T;
  }
  // The block's result is added to the state it started from, modulo 2^32, which chains the blocks
  // together.
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
}

void TZnHashMessageDigest5::MDCoder() {
  // The sine table of RFC 1321: K[i] = floor(abs(sin(i + 1)) * 2^32).
  static constexpr uint32_t K[64] = {
      0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
      0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
      0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
      0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
      0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
      0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
      0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
      0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};
  // One row per round; the shift repeats every four steps.
  static constexpr int S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t X[16];
  for (size_t I = 0; I < 16; ++I) X[I] = LoadLE32(&FCBuffer[4 * I]);
  uint32_t A = FState[0], B = FState[1], C = FState[2], D = FState[3];
  // One step: the roles of A..D rotate after every step, the round function F and the
  // message word order change every 16 steps.
  auto Step = [&](uint32_t AF, int AI, int AK, int AShift) {
    const uint32_t T = D;
    D = C;
    C = B;
    // The B on the right is still the old value, and A is overwritten only afterwards. AF was
    // evaluated by the caller before any variable moved, so it too uses the old B, C and D.
    B = B + Rol(A + AF + K[AI] + X[AK], AShift);
    A = T;
  };
  // Unrolled, the shifts and message indexes of every step become constants.
#pragma GCC unroll 16
  for (int I = 0; I < 16; ++I) Step((B & C) | (~B & D), I, I, S[0][I % 4]);
#pragma GCC unroll 16
  // The multipliers 5, 3 and 7 are odd, so each round uses every message word once. Here step 16
  // takes word 81 % 16 = 1 and step 17 word 86 % 16 = 6.
  for (int I = 16; I < 32; ++I) Step((D & B) | (~D & C), I, (5 * I + 1) % 16, S[1][I % 4]);
#pragma GCC unroll 16
  for (int I = 32; I < 48; ++I) Step(B ^ C ^ D, I, (3 * I + 5) % 16, S[2][I % 4]);
#pragma GCC unroll 16
  // This round starts at word 336 % 16 = 0, then takes word 343 % 16 = 7.
  for (int I = 48; I < 64; ++I) Step(C ^ (B | ~D), I, (7 * I) % 16, S[3][I % 4]);
  FState[0] += A;
  FState[1] += B;
  FState[2] += C;
  FState[3] += D;
}

}  // namespace Zarn
