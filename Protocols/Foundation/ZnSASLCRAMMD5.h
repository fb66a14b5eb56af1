#pragma once
// The CRAM-MD5 mechanism (RFC 2195): the response is the user name, a blank and the keyed
// MD5 digest (HMAC-MD5, RFC 2104) of the server's challenge with the password as the key.

#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>

namespace Zarn {

class TZnSASLCRAMMD5 : public TZnSASLUserPass {
public:
  explicit TZnSASLCRAMMD5(TComponent* AOwner = nullptr) : TZnSASLUserPass(AOwner) {}

  /// '' for an empty challenge; otherwise user + " " + BuildKeydMD5Auth(password, challenge).
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// "CRAM-MD5".
  TZnSASLServiceName ServiceName() const override;

  /// HMAC-MD5 of AChallenge keyed with APassword (a key longer than the 64-byte block is
  /// replaced by its MD5 digest), as 32 lower-case hexadecimal digits.
  static std::string BuildKeydMD5Auth(const std::string& APassword, const std::string& AChallenge);
  /// The same HMAC-MD5 as its 16 raw bytes (NTLMv2 computes its responses with it).
  static std::string KeydMD5(const std::string& AKey, const std::string& AData);
};

}  // namespace Zarn
