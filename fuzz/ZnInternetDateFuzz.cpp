// The Internet date readers take header text from peers: they must never raise, crash or
// give a value that is not a number.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  for (const TDateTime LValue :
       {StrInternetToDateTime(LText), GMTToLocalDateTime(LText), GmtOffsetStrToDateTime(LText)}) {
    if (!std::isfinite(LValue)) std::abort();
  }
  try {
    FTPMLSToGMTDateTime(LText);
  } catch (const EConvertError&) {
    // an impossible time stamp is reported, not read
  }
  return 0;
}
