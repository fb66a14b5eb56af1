// The yEnc part decoder alone: the input's first line is the rest of the "=ybegin " line (its
// parameters), the rest the lines after it ("=ypart", escapes, "=yend" and its CRCs).
#include "ZnMessagePartFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::string LParameters, LBody;
  ZnFuzz::SplitFirstLine(AData, ASize, LParameters, LBody);
  Zarn::TZnMessage LMsg;
  ZnFuzz::ReadPart(LMsg, "yEnc", "=ybegin " + LParameters, LBody, 1);
  return 0;
}
