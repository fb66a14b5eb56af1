// The UUE/XXE part decoder alone: the input's first line follows "begin 644 " (the name), the
// rest are the data lines, whose length characters choose between UUE and XXE.
#include "ZnMessagePartFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  std::string LName, LBody;
  ZnFuzz::SplitFirstLine(AData, ASize, LName, LBody);
  Zarn::TZnMessage LMsg;
  ZnFuzz::ReadPart(LMsg, "UUE", "begin 644 " + LName, LBody, 1);
  return 0;
}
