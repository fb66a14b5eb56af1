#pragma once
// The OTP mechanism (RFC 2444 over the one-time passwords of RFC 2289): the user name
// answers the first challenge; the server then sends "otp-<method> <count> <seed> ..." and
// the response is "word:" and the six-word one-time password for it.
//
// The count comes from the server and sets how many times the pass phrase is hashed, so a
// count above MaxSequenceNumber (9999 by default, the largest count RFC 2289 lets a
// sequence start at) or below 0 is refused with EZnOTPSASLException rather than computed.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// A one-time-password challenge that cannot be answered (a count out of range).
ZN_EXCEPTION_CLASS(EZnOTPSASLException, EZnException);

/// The challenge names a hash other than md4, md5 and sha1: "Unknown OTP method".
class EZnOTPSASLUnknownOTPMethodException : public EZnOTPSASLException {
public:
  explicit EZnOTPSASLUnknownOTPMethodException(const std::string& AMsg = RSOTPUnknownMethod)
      : EZnOTPSASLException(AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnOTPSASLUnknownOTPMethodException)
};

/// The count a one-time-password mechanism accepts from a server by default.
inline constexpr int32_t ZnOTPDefaultMaxSequenceNumber = 9999;

/// Raises EZnOTPSASLException when ACount is below 0 or above AMaxSequenceNumber.
void CheckOTPSequenceNumber(int32_t ACount, int32_t AMaxSequenceNumber);

class TZnSASLOTP : public TZnSASLUserPass {
public:
  explicit TZnSASLOTP(TComponent* AOwner = nullptr);

  /// The largest count accepted from a server (9999 by default).
  int32_t MaxSequenceNumber() const { return FMaxSequenceNumber; }
  void SetMaxSequenceNumber(int32_t AValue) { FMaxSequenceNumber = AValue; }

  /// The user name.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// GenerateOTP(the challenge, the provider's password).
  std::string ContinueAuthenticate(const std::string& ALastResponse) override;
  /// "OTP".
  TZnSASLServiceName ServiceName() const override;

  /// '' when AChallenge holds no "otp-"; otherwise the words after it are the method
  /// ("md4", "md5" or "sha1", lower case), the count and the seed, and the result is
  /// "word:" + the six-word one-time password of APassword for them. A count that is not a
  /// number raises EConvertError; one outside 0..MaxSequenceNumber EZnOTPSASLException; any
  /// other method EZnOTPSASLUnknownOTPMethodException.
  std::string GenerateOTP(const std::string& AChallenge, const std::string& APassword) const;

private:
  int32_t FMaxSequenceNumber = ZnOTPDefaultMaxSequenceNumber;
};

}  // namespace Zarn
