// Header text from a peer decoded, and text encoded and decoded again: decoding never
// raises, and text without encoded-word syntax comes back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnCoderHeader.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize < 1) return 0;
  const uint8_t LMode = AData[0];
  const std::string LInput(reinterpret_cast<const char*>(AData) + 1, ASize - 1);
  (void)DecodeHeader(LInput);
  if (LInput.find("=?") != std::string::npos || LInput.find("?=") != std::string::npos ||
      LInput.find('\0') != std::string::npos)
    return 0;
  const char LEncoding = (LMode & 1) ? 'Q' : 'B';
  const char* LCharSet = (LMode & 2) ? "UTF-8" : "ISO-8859-1";
  const std::string LEncoded = EncodeHeader(LInput, (LMode & 4) ? "()<>,;:" : "", LEncoding, bit8, LCharSet);
  if (DecodeHeader(LEncoded) != LInput) std::abort();
  return 0;
}
