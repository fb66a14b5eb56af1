// A peer's bytes through the HL7 frame reader, with a small frame limit (the handler's line
// limit set alike): no crash, and no frame longer than the limit is delivered.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Protocols/LineServices/ZnHL7.h>

namespace {

using namespace Zarn;

class TFrameReader : public TZnHL7 {
public:
  using TZnHL7::ReadFrame;

private:
  TFrameReader() : TZnHL7(TWorking{}) {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 1) return 0;
  const int32_t LLimit = 16 + AData[0];
  TStringStream LIn(std::string(reinterpret_cast<const char*>(AData) + 1, ASize - 1));
  TStringStream LOut("");
  TZnIOHandlerStream LHandler(nullptr, &LIn, &LOut);
  LHandler.SetFreeStreams(false);
  LHandler.SetMaxLineLength(LLimit);
  LHandler.Open();
  try {
    for (;;) {
      const std::string LFrame = TFrameReader::ReadFrame(LHandler, LLimit);
      if (static_cast<int32_t>(LFrame.size()) > LLimit) std::abort();
    }
  } catch (const Exception&) {
  }
  return 0;
}
