/*
 * Converts between bytes and 4-character groups, each group carrying 24 bits as four 6-bit values
 * looked up in the tables that derived classes set. Encoding reads the source into memory and
 * hands it to EncodeZnBytes; decoding fills a buffer in InternalDecode and passes it to
 * WriteDecoded in one piece. InternalDecode runs a fast loop over complete groups, then a checked
 * loop for the group where a fill character or the byte limit cuts the output short.
 */
#include <Zarn/Protocols/Foundation/ZnCoder3to4.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

std::string TZnEncoder3to4::Encode(TStream& ASrc, int32_t ABytes) {
  const int64_t LCount = std::min<int64_t>(ABytes, ASrc.Size() - ASrc.Position());
  if (LCount <= 0) return std::string();
  TZnBytes LBytes(static_cast<size_t>(LCount));
  ASrc.ReadBuffer(LBytes.data(), LCount);
  return EncodeZnBytes(LBytes);
}

std::string TZnEncoder3to4::EncodeZnBytes(std::span<const uint8_t> ABytes) const {
  if (ABytes.empty()) return std::string();
  ZN_ASSERT(FCodingTable.size() == 64, "TZnEncoder3to4: the coding table must hold 64 characters");
  const size_t LExpected = 4 * ((ABytes.size() + 2) / 3);
  // Starting from fill characters means the last group needs only its real characters written: 4
  // bytes give 8 characters, the last 2 left untouched.
  std::string LResult(LExpected, FFillChar);
  const char* const T = FCodingTable.data();
  char* LOut = LResult.data();
  const uint8_t* LIn = ABytes.data();
  const uint8_t* const LEnd = LIn + ABytes.size();
  for (; LEnd - LIn >= 3; LIn += 3, LOut += 4) {
    // With the Base64 alphabet, "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const uint32_t V = uint32_t(LIn[0]) << 16 | uint32_t(LIn[1]) << 8 | LIn[2];
    LOut[0] = T[V >> 18];
    LOut[1] = T[(V >> 12) & 63];
    LOut[2] = T[(V >> 6) & 63];
    LOut[3] = T[V & 63];
  }
  if (LIn != LEnd) {
    // A last group of 1 or 2 bytes: the missing bytes count as 0 and the characters that
    // only they would fill stay fill characters.
    const uint8_t LSecond = (LEnd - LIn == 2) ? LIn[1] : 0;
    const uint32_t V = uint32_t(LIn[0]) << 16 | uint32_t(LSecond) << 8;
    LOut[0] = T[V >> 18];
    LOut[1] = T[(V >> 12) & 63];
    if (LEnd - LIn == 2) LOut[2] = T[(V >> 6) & 63];
    LOut += 4;
  }
  const auto LWritten = static_cast<size_t>(LOut - LResult.data());
  ZN_ASSERT(LWritten == LExpected,
            Format(LWritten > LExpected ? RSEncoder3to4LengthExceeded : RSEncoder3to4LengthNotMet,
                   static_cast<int64_t>(LExpected), static_cast<int64_t>(LWritten))
                .c_str());
  return LResult;
}

void TZnDecoder4to3::Decode(const std::string& AIn, int32_t AStartPos, int32_t ABytes) {
  if (AIn.empty()) return;
  TZnBytes LBytes;
  InternalDecode(AIn, AStartPos, LBytes, ABytes);
  WriteDecoded(LBytes.data(), LBytes.size());
}

void TZnDecoder4to3::InternalDecode(std::string_view AIn, int32_t AStartPos, TZnBytes& VOut, int32_t ABytes) const {
  VOut.clear();
  const size_t LStart = AStartPos > 1 ? static_cast<size_t>(AStartPos) - 1 : 0;
  if (LStart >= AIn.size() || ABytes == 0) return;
  const size_t LGroups = (AIn.size() - LStart) / 4;
  // Every write is bounded by the room the text and the count leave: a count that is a
  // multiple of 3 followed by more text stops exactly at the count.
  const size_t LLimit = ABytes < 0 ? 3 * LGroups : std::min<size_t>(static_cast<size_t>(ABytes), 3 * LGroups);
  VOut.resize(LLimit);
  // A byte count already says where the data ends, so fill characters then decode as plain values.
  // uuencode needs this, its fill character also being value 0.
  const bool LHonourFill = ABytes < 0;
  const auto* LIn = reinterpret_cast<const uint8_t*>(AIn.data()) + LStart;
  uint8_t* const LDest = VOut.data();
  size_t LOut = 0;
  size_t G = 0;
  // Whole groups before the first fill character and within the count need no checks.
  size_t LPlain = std::min(LGroups, LLimit / 3);
  if (LHonourFill) {
    const size_t LFill = AIn.find(FFillChar, LStart);
    // In "TWFuTWE=" the fill character is at index 7, so one group is plain and the second goes to
    // the checked loop.
    if (LFill != std::string_view::npos) LPlain = std::min(LPlain, (LFill - LStart) / 4);
  }
  for (; G < LPlain; ++G, LIn += 4, LOut += 3) {
    const uint32_t V = GroupValue(LIn, 4);
    LDest[LOut] = static_cast<uint8_t>(V >> 16);
    LDest[LOut + 1] = static_cast<uint8_t>(V >> 8);
    LDest[LOut + 2] = static_cast<uint8_t>(V);
  }
  for (; G < LGroups && LOut < LLimit; ++G, LIn += 4) {
    const uint32_t V = GroupValue(LIn, 4);
    const uint8_t LDecoded[3] = {static_cast<uint8_t>(V >> 16), static_cast<uint8_t>(V >> 8), static_cast<uint8_t>(V)};
    size_t LTake = 3;
    bool LLast = false;
    if (LHonourFill && static_cast<char>(LIn[2]) == FFillChar) {
      LTake = 1;
      LLast = true;
    } else if (LHonourFill && static_cast<char>(LIn[3]) == FFillChar) {
      LTake = 2;
      LLast = true;
    }
    // A count of 4 over 8 characters gives one plain group, then a single byte here.
    LTake = std::min(LTake, LLimit - LOut);
    for (size_t I = 0; I < LTake; ++I) LDest[LOut++] = LDecoded[I];
    if (LLast) break;
  }
  // LLimit assumed full groups, but a fill character leaves fewer bytes: "TWE=" reserves 3 and
  // yields 2.
  VOut.resize(LOut);
}

}  // namespace Zarn
