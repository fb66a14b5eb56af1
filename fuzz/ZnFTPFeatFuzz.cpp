// FEAT bodies as a server sends them: every line of the input is a feature line; the
// feature look-ups must neither crash nor read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  static TZnFTP* LFTP = new TZnFTP();  // one client for every input
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  LFTP->CapabilityList()->Clear();
  size_t LStart = 0;
  while (LStart <= LInput.size()) {
    size_t LEnd = LInput.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LInput.size();
    LFTP->CapabilityList()->Add(LInput.substr(LStart, LEnd - LStart));
    LStart = LEnd + 1;
  }
  TStringList LFacts;
  for (const char* LName : {"AUTH", "LANG", "SITE", "MLST", ""}) {
    LFTP->ExtractFeatFacts(LName, LFacts);
    (void)LFTP->IsExtSupported(LName);
  }
  const std::string LFirst = LFTP->CapabilityList()->Get(0);
  const int32_t LIndex = LFTP->IndexOfFeatLine(LFirst);
  if (LIndex < -1 || LIndex >= LFTP->CapabilityList()->Count()) abort();
  (void)LFTP->IndexOfFeatLine("MODE Z");
  (void)LFTP->SupportsTLS();
  (void)LFTP->IsSiteZONESupported();
  return 0;
}
