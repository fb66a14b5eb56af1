// Arbitrary type-2 messages (Base64 of the fuzzer's bytes) through the checked reader and
// step 2 of the NTLM scheme: every offset and length is checked before it is used.
#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationNTLM.h>
#include <Zarn/Protocols/HTTP/ZnNTLM.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LBytes(reinterpret_cast<const char*>(AData), ASize);
  TZnEncoderMIME LEncoder;
  const std::string LBase64 = LEncoder.Encode(LBytes);
  try {
    const TZnNTLMChallenge LChallenge = ReadType2Message(LBase64);
    (void)BuildType3MessageV2("DOMAIN", "HOST", "user", "password", LChallenge, std::string(8, 'c'), 0);
  } catch (const EZnException&) {
  }
  // The raw bytes as the text of the header too (not Base64 at all).
  for (const std::string* LText : {&LBase64, &LBytes}) {
    TZnNTLMAuthentication LNTLM;
    LNTLM.SetUserName("DOMAIN\\user");
    LNTLM.SetPassword("password");
    LNTLM.SetClientChallengeSource([] { return std::string(8, 'c'); });
    LNTLM.SetTimestampSource([] { return uint64_t{0}; });
    (void)LNTLM.Next();
    (void)LNTLM.Authentication();
    TZnHeaderList LList;
    LList.Add("NTLM " + *LText);
    LNTLM.SetAuthParams(LList);
    (void)LNTLM.Next();
    try {
      (void)LNTLM.Authentication();
    } catch (const EZnException&) {
    }
  }
  return 0;
}
