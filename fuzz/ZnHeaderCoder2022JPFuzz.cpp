// ISO-2022-JP text from a peer turned into Shift_JIS, and Shift_JIS text turned into
// ISO-2022-JP and back: no crash, and well-formed Shift_JIS without half-width katakana or
// user-defined codes comes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnCoderHeader.h>

namespace {

bool IsPlainShiftJIS(const std::string& AText) {
  for (size_t I = 0; I < AText.size(); ++I) {
    const auto B = static_cast<uint8_t>(AText[I]);
    if (B < 0x80) {
      if (B == 0x1B) return false;
      continue;
    }
    if (!((B >= 0x81 && B <= 0x9F) || (B >= 0xE0 && B <= 0xEF)) || I + 1 >= AText.size()) return false;
    const auto T = static_cast<uint8_t>(AText[++I]);
    if (T < 0x40 || T == 0x7F || T > 0xFC) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  (void)Decode2022JP(LInput);
  const std::string LJIS = Encode2022JP(LInput);
  (void)Decode2022JP(LJIS);
  if (IsPlainShiftJIS(LInput) && Decode2022JP(LJIS) != LInput) std::abort();
  return 0;
}
