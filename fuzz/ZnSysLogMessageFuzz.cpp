// A received syslog datagram (either form): parsing and the text part's views never raise,
// the priority stays 0 to 191, structured data is whole elements, and a re-encoded message (when it fits the 1024-character cut) parses back
// to the same priority and text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/LineServices/ZnSysLogMessage.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  TZnSysLogMessage LMessage;
  try {
    LMessage.ReadFromBytes(TZnBytes(AData, AData + ASize), "10.0.0.9");
    (void)LMessage.Msg()->Process();
    (void)LMessage.Msg()->PID();
    (void)LMessage.Msg()->Content();
  } catch (...) {
    abort();  // a datagram of any content yields a message
  }
  if (LMessage.Pri() > 191 || LMessage.Version() < 0 || LMessage.Version() > 999) abort();
  // Structured data is kept only as whole elements.
  const std::string& LData = LMessage.StructuredData();
  if (!LData.empty() && (LData.front() != '[' || LData.back() != ']')) abort();
  const std::string LEncoded = LMessage.EncodeMessage();
  if (LEncoded.size() < size_t(TZnSysLogMessage::MaxMessageLength)) {
    TZnSysLogMessage LAgain;
    LAgain.ReadFromBytes(TZnBytes(LEncoded.begin(), LEncoded.end()), "10.0.0.9");
    if (LAgain.Pri() != LMessage.Pri() || LAgain.Msg()->Text() != LMessage.Msg()->Text()) abort();
  }
  return 0;
}
