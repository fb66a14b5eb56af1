// One-time-password challenges as a server sends them, answered by the OTP and SKEY
// mechanisms: any count outside 0..MaxSequenceNumber must be refused before any hashing,
// so no input can make the mechanisms hash more than that many times.

#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLSKey.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LChallenge(reinterpret_cast<const char*>(AData), ASize);
  static TZnUserPassProvider* const LProvider = [] {
    auto LResult = new TZnUserPassProvider;
    LResult->SetUsername("tim");
    LResult->SetPassword("This is a test.");
    return LResult;
  }();
  TZnSASLOTP LOTP;
  LOTP.SetUserPassProvider(LProvider);
  TZnSASLSKey LSKey;
  LSKey.SetUserPassProvider(LProvider);
  try {
    const std::string LResponse = LOTP.ContinueAuthenticate(LChallenge);
    if (!LResponse.empty() && LResponse.rfind("word:", 0) != 0) __builtin_trap();
  } catch (const EConvertError&) {
    // A count that is not a number.
  } catch (const EZnOTPSASLException&) {
    // An unknown method or a count out of range.
  }
  try {
    if (LSKey.ContinueAuthenticate(LChallenge).empty()) __builtin_trap();
  } catch (const EZnOTPSASLException&) {
    // A count out of range.
  }
  return 0;
}
