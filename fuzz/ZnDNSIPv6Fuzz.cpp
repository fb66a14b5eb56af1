// IPv6 address texts: whatever IsValidIPv6 accepts must be an address the C library reads
// too, and IPv6AAAAToDNSStr must give exactly the 16 bytes inet_pton gives.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSCommon.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  const TZnBytes LBytes = IPv6AAAAToDNSStr(LText);
  if (LBytes.size() != 16) std::abort();
  (void)ConvertToCanonical6IP(LText);
  if (!IsValidIPv6(LText)) return 0;
  if (LText.find('\0') != std::string::npos) std::abort();
  unsigned char LExpected[16];
  if (inet_pton(AF_INET6, LText.c_str(), LExpected) != 1) std::abort();
  if (std::memcmp(LExpected, LBytes.data(), 16) != 0) std::abort();
  return 0;
}
