// Certificate validity times come from peers' certificates: the UTCTime decoder and the
// conversion to local time must take any text, as either ASN.1 time type, without crashing
// or giving a value that is not a number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLOpenSSL.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static const bool LLoaded = Load();
  std::string LText(reinterpret_cast<const char*>(AData), ASize);
  for (const int LType : {V_ASN1_UTCTIME, V_ASN1_GENERALIZEDTIME}) {
    ASN1_STRING LTime{};
    LTime.length = static_cast<int>(LText.size());
    LTime.type = LType;
    LTime.data = reinterpret_cast<unsigned char*>(LText.data());
    uint16_t LYear = 0, LMonth = 0, LDay = 0, LHour = 0, LMin = 0, LSec = 0;
    int32_t LZoneHour = 0, LZoneMin = 0;
    const int32_t LResult =
        ZnSslUCTTimeDecode(&LTime, LYear, LMonth, LDay, LHour, LMin, LSec, LZoneHour, LZoneMin);
    if (LResult != 0 && LResult != 1) std::abort();
    if (LResult == 1 && (LMonth > 99 || LZoneHour < -99 || LZoneHour > 99 || LZoneMin < -99 || LZoneMin > 99))
      std::abort();
    if (LLoaded && !std::isfinite(CertTimeToDateTime(&LTime))) std::abort();
  }
  return 0;
}
