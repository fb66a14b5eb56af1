// Arbitrary text through the dictionary banner reader and the command-parameter parser
// that reads DEFINE and MATCH answer lines and the server's command lines. Oracle: no
// crash; re-quoting the parts and parsing them again gives the same parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Zarn/Protocols/LineServices/ZnDICT.h>
#include <Zarn/Protocols/LineServices/ZnDICTCommon.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  std::string LBanner, LMsgId;
  TStringList LCaps;
  TZnDICT::ParseBanner(LText, LBanner, LMsgId, LCaps);

  const std::vector<std::string> LParts = ZnDICTSplitParams(LText);
  std::string LJoined;
  for (const std::string& LPart : LParts) LJoined += (LJoined.empty() ? "" : " ") + ZnDICTQuote(LPart);
  if (ZnDICTSplitParams(LJoined) != LParts) __builtin_trap();
  return 0;
}
