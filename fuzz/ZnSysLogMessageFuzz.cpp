// A received syslog datagram: parsing and the text part's views never raise, the priority
// stays 0 to 191, and a re-encoded message (when it fits the 1024-character cut) parses back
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
  if (LMessage.Pri() > 191) abort();
  const std::string LEncoded = LMessage.EncodeMessage();
  if (LEncoded.size() < size_t(TZnSysLogMessage::MaxMessageLength)) {
    TZnSysLogMessage LAgain;
    LAgain.ReadFromBytes(TZnBytes(LEncoded.begin(), LEncoded.end()), "10.0.0.9");
    if (LAgain.Pri() != LMessage.Pri() || LAgain.Msg()->Text() != LMessage.Msg()->Text()) abort();
  }
  return 0;
}
