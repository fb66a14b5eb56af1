// Arbitrary WWW-Authenticate lists through the challenge reader and the Basic and Digest
// schemes: every line is read without a crash or an endless loop, and a scheme either
// answers or raises its own error.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationDigest.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LText(reinterpret_cast<const char*>(AData), ASize);
  (void)ReadAuthChallenges(LText);

  TZnHeaderList LList;
  size_t LStart = 0;
  while (LStart <= LText.size()) {
    const size_t LEnd = LText.find('\n', LStart);
    LList.Add(LText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  TZnBasicAuthentication LBasic;
  LBasic.SetUserName("user");
  LBasic.SetAuthParams(LList);
  try {
    (void)LBasic.Next();
    (void)LBasic.Authentication();
  } catch (const EZnException&) {
  }
  TZnDigestAuthentication LDigest;
  LDigest.SetUserName("user");
  LDigest.SetPassword("password");
  LDigest.SetMethod("GET");
  LDigest.SetUri("/");
  LDigest.SetCNonceSource([] { return std::string("0123456789abcdef"); });
  LDigest.SetAuthParams(LList);
  for (int I = 0; I < 3; ++I) {
    try {
      (void)LDigest.Next();
      (void)LDigest.Authentication();
    } catch (const EZnInvalidAlgorithm&) {
      break;
    }
  }
  return 0;
}
