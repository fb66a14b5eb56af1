// Arbitrary parameter text through the IRC parameter split. Oracle: the middle parameters
// joined by blanks, then " :" and the trailing parameter, give back the text up to runs of
// blanks (and the colon a trailing parameter may omit after fourteen middle ones).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/LineServices/ZnIRC.h>

namespace {

// The text with leading blanks dropped and every run of blanks before the trailing part
// made one blank.
std::string Normalized(const std::string& AText, bool& VColon) {
  std::string LResult;
  size_t I = 0;
  int LMiddles = 0;
  VColon = false;
  for (;;) {
    while (I < AText.size() && AText[I] == ' ') ++I;
    if (I >= AText.size()) break;
    if (!LResult.empty()) LResult += ' ';
    if (AText[I] == ':' || LMiddles == 14) {
      VColon = AText[I] == ':';
      LResult += AText.substr(VColon ? I + 1 : I);
      break;
    }
    const size_t LEnd = std::min(AText.find(' ', I), AText.size());
    LResult += AText.substr(I, LEnd - I);
    ++LMiddles;
    I = LEnd;
  }
  return LResult;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  const Zarn::TZnIRCParams P = Zarn::ZnIRCSplitParams(LText);
  std::string LJoined;
  for (size_t I = 0; I < P.Params.size(); ++I) {
    const bool LLast = I + 1 == P.Params.size();
    if (!LLast || !P.HasTrailing) {
      // A middle parameter is never empty, holds no blank and does not start with a colon.
      if (P.Params[I].empty() || P.Params[I].find(' ') != std::string::npos || P.Params[I][0] == ':') abort();
    }
    if (I > 0) LJoined += ' ';
    LJoined += P.Params[I];
  }
  if (P.Params.size() > 15) abort();
  bool LColon = false;
  if (LJoined != Normalized(LText, LColon)) abort();
  if (P.HasTrailing != (P.Params.size() == 15 || LColon)) abort();
  return 0;
}
