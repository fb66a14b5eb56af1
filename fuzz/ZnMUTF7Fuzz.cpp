// Modified UTF-7 mailbox names: decoding any text raises at most the codec's own error, and
// for valid UTF-8 the encoded form decodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnIMAP4.h>

namespace {

// Feeds the input to the codec twice, first as encoded text to decode, then as plain text to
// encode. This strict UTF-8 check gates the second pass, so only well-formed input must survive
// the round trip.
bool IsValidUtf8(const std::string& AText) {
  size_t I = 0;
  while (I < AText.size()) {
    const uint8_t C = static_cast<uint8_t>(AText[I]);
    int LLen;
    uint32_t LCode;
    if (C < 0x80) {
      ++I;
      continue;
    } else if (C >= 0xC2 && C <= 0xDF) {
      LLen = 2;
      LCode = C & 0x1F;
    } else if (C >= 0xE0 && C <= 0xEF) {
      LLen = 3;
      LCode = C & 0x0F;
    } else if (C >= 0xF0 && C <= 0xF4) {
      LLen = 4;
      LCode = C & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid; checking here keeps the loop below in
    // bounds.
    if (I + static_cast<size_t>(LLen) > AText.size()) return false;
    for (int J = 1; J < LLen; ++J) {
      const uint8_t N = static_cast<uint8_t>(AText[I + static_cast<size_t>(J)]);
      if ((N & 0xC0) != 0x80) return false;
      LCode = (LCode << 6) | (N & 0x3F);
    }
    // Rejects overlong forms, surrogates and values past U+10FFFF: E0 80 80 gives 0, below 0x800,
    // and ED A0 80 gives 0xD800.
    const uint32_t LMin = LLen == 2 ? 0x80 : LLen == 3 ? 0x800 : 0x10000;
    if (LCode < LMin || LCode > 0x10FFFF || (LCode >= 0xD800 && LCode <= 0xDFFF)) return false;
    I += static_cast<size_t>(LLen);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnMUTF7 LCodec;
  try {
    const std::string LDecoded = LCodec.Decode(LInput);
    if (LCodec.Decode(LCodec.Encode(LDecoded)) != LDecoded) abort();
  } catch (const EmUTF7Decode&) {
  }
  LCodec.Valid(LInput);
  // Outside the try, so a decode error on valid UTF-8 also ends the run.
  if (IsValidUtf8(LInput) && LCodec.Decode(LCodec.Encode(LInput)) != LInput) abort();
  return 0;
}
