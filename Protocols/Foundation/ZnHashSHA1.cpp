#include <Zarn/Protocols/Foundation/ZnHashSHA1.h>

#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <Zarn/Protocols/Foundation/ZnHashBlock.h>

namespace Zarn {

using ZnHashDetail::LoadBE32;
using ZnHashDetail::Rol;

// The portable block function: the 80 steps unrolled, so that the ring indexes of the
// message schedule become constants.
void ZnHashDetail::SHA1BlockPortable(std::array<uint32_t, 5>& VState, const uint8_t* ABlock) {
  uint32_t W[16];
  for (size_t I = 0; I < 16; ++I) W[I] = LoadBE32(&ABlock[4 * I]);
  uint32_t A = VState[0], B = VState[1], C = VState[2], D = VState[3], E = VState[4];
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
#pragma GCC unroll 20
  for (int I = 0; I < 20; ++I) Step((B & C) | (~B & D), 0x5A827999u, I);
#pragma GCC unroll 20
  for (int I = 20; I < 40; ++I) Step(B ^ C ^ D, 0x6ED9EBA1u, I);
#pragma GCC unroll 20
  for (int I = 40; I < 60; ++I) Step((B & C) | (B & D) | (C & D), 0x8F1BBCDCu, I);
#pragma GCC unroll 20
  for (int I = 60; I < 80; ++I) Step(B ^ C ^ D, 0xCA62C1D6u, I);
  VState[0] += A;
  VState[1] += B;
  VState[2] += C;
  VState[3] += D;
  VState[4] += E;
}

namespace {

#if defined(__x86_64__)
// The block function on the processor's SHA instructions: each group of four steps is one
// four-round instruction; the schedule is extended four words at a time, three message
// registers ahead of the rounds that use them.
template <int G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void Group(__m128i& VABCD, __m128i& VE0, __m128i& VE1,
                                                                       __m128i (&VM)[4], const uint8_t* ABlock) {
  const __m128i LByteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  if constexpr (G < 4) {
    VM[G] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ABlock + 16 * G)), LByteSwap);
  }
  // The groups alternate their two E registers: one carries this group's E, the other
  // keeps A of the group before for the next one.
  __m128i& LE = G % 2 == 0 ? VE0 : VE1;
  __m128i& LNext = G % 2 == 0 ? VE1 : VE0;
  if constexpr (G == 0) {
    LE = _mm_add_epi32(LE, VM[0]);
  } else {
    LE = _mm_sha1nexte_epu32(LE, VM[G % 4]);
  }
  LNext = VABCD;
  if constexpr (G >= 3 && G <= 18) VM[(G + 1) % 4] = _mm_sha1msg2_epu32(VM[(G + 1) % 4], VM[G % 4]);
  VABCD = _mm_sha1rnds4_epu32(VABCD, LE, G / 5);
  if constexpr (G >= 1 && G <= 16) VM[(G + 3) % 4] = _mm_sha1msg1_epu32(VM[(G + 3) % 4], VM[G % 4]);
  if constexpr (G >= 2 && G <= 17) VM[(G + 2) % 4] = _mm_xor_si128(VM[(G + 2) % 4], VM[G % 4]);
}

template <int... G>
__attribute__((target("sha,sse4.1"), always_inline)) inline void Groups(std::integer_sequence<int, G...>,
                                                                        __m128i& VABCD, __m128i& VE0, __m128i& VE1,
                                                                        __m128i (&VM)[4], const uint8_t* ABlock) {
  (Group<G>(VABCD, VE0, VE1, VM, ABlock), ...);
}

__attribute__((target("sha,sse4.1"))) void CodeBlockInstructions(std::array<uint32_t, 5>& VState, const uint8_t* ABlock) {
  // A B C D in one register, A in the highest lane; E in the highest lane of another.
  __m128i LABCD = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(VState.data())), 0x1B);
  __m128i LE0 = _mm_set_epi32(static_cast<int>(VState[4]), 0, 0, 0);
  const __m128i LSavedABCD = LABCD;
  const __m128i LSavedE = LE0;
  __m128i LE1;
  __m128i LM[4];
  Groups(std::make_integer_sequence<int, 20>(), LABCD, LE0, LE1, LM, ABlock);
  LE0 = _mm_sha1nexte_epu32(LE0, LSavedE);
  LABCD = _mm_add_epi32(LABCD, LSavedABCD);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(VState.data()), _mm_shuffle_epi32(LABCD, 0x1B));
  VState[4] = static_cast<uint32_t>(_mm_extract_epi32(LE0, 3));
}

// CPUID leaf 1: SSSE3 (ECX bit 9) and SSE4.1 (ECX bit 19); leaf 7: SHA (EBX bit 29).
const bool GHasSHAInstructions = [] {
  unsigned LA = 0, LB = 0, LC = 0, LD = 0;
  if (__get_cpuid(1, &LA, &LB, &LC, &LD) == 0 || (LC & (1u << 9)) == 0 || (LC & (1u << 19)) == 0) return false;
  if (__get_cpuid_count(7, 0, &LA, &LB, &LC, &LD) == 0) return false;
  return (LB & (1u << 29)) != 0;
}();
#endif

}  // namespace

bool ZnHashDetail::SHA1BlockInstructions(std::array<uint32_t, 5>& VState, const uint8_t* ABlock) {
#if defined(__x86_64__)
  if (GHasSHAInstructions) {
    CodeBlockInstructions(VState, ABlock);
    return true;
  }
#else
  (void)VState;
  (void)ABlock;
#endif
  return false;
}

void TZnHashSHA1::Coder() {
  if (!ZnHashDetail::SHA1BlockInstructions(FState, FCBuffer.data())) ZnHashDetail::SHA1BlockPortable(FState, FCBuffer.data());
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
