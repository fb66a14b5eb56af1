// The ISO 8601 and Internet-date readers of the date-time stamp on arbitrary text: no
// crash, and the fields stay in their ranges.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnDateTimeStamp.h>

using namespace Zarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  TZnDateTimeStamp LStamp;
  for (int LForm = 0; LForm < 2; ++LForm) {
    if (LForm == 0) {
      LStamp.SetFromISO8601(LText);
    } else {
      LStamp.SetFromRFC822(LText);
    }
    if (LStamp.Year() == 0 || LStamp.Day() < 1 || LStamp.Day() > LStamp.GetDaysInYear() || LStamp.Second() < 0 ||
        LStamp.Second() > 86399 || LStamp.Millisecond() < 0 || LStamp.Millisecond() > 999)
      std::abort();
    (void)LStamp.GetAsRFC822();
    (void)LStamp.GetAsISO8601Week();
  }
  return 0;
}
