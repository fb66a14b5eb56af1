#pragma once
// The NTLM scheme: type-1, then type-3 answering the server's type-2 challenge, on one
// kept-open connection. NTLMv2 by default; LM and NTLMv1 only with UseNTLMv1.

#include <cstdint>
#include <functional>
#include <string>

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>

namespace Zarn {

class TZnNTLMAuthentication : public TZnAuthentication {
public:
  TZnNTLMAuthentication();

  /// "DOMAIN\user" sets Domain to the text before the first "\" and User to the rest.
  void SetUserName(const std::string& AValue) override;
  const std::string& Host() const { return FHost; }
  const std::string& Domain() const { return FDomain; }
  const std::string& User() const { return FUser; }

  /// LM and NTLMv1 responses in place of NTLMv2 (needs the OpenSSL libraries). These give
  /// the password away to anyone who captures the exchange; off by default.
  bool UseNTLMv1() const { return FUseNTLMv1; }
  void SetUseNTLMv1(bool AValue) { FUseNTLMv1 = AValue; }

  /// Replace the random client challenge and the clock of the NTLMv2 response, for tests.
  void SetClientChallengeSource(std::function<std::string()> ASource) { FClientChallenge = std::move(ASource); }
  void SetTimestampSource(std::function<uint64_t()> ASource) { FTimestamp = std::move(ASource); }

  int32_t GetSteps() const override { return 3; }
  /// Step 0 and no challenge kept.
  void Reset() override;
  /// Step 1: "NTLM " and the type-1 message. Step 2: "NTLM " and the type-3 message that
  /// answers the type-2 challenge now in AuthParams (EZnException when there is none or it
  /// is malformed). Other steps: "".
  std::string Authentication() override;
  bool KeepAlive() const override { return true; }

protected:
  TZnAuthWhatsNext DoNext() override;

private:
  std::string FNTLMInfo;  // the type-2 challenge being answered (Base64)
  std::string FHost;
  std::string FDomain;
  std::string FUser;
  bool FUseNTLMv1 = false;
  std::function<std::string()> FClientChallenge;
  std::function<uint64_t()> FTimestamp;
};

}  // namespace Zarn
