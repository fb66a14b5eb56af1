#pragma once
// The SKEY mechanism (S/KEY, the MD4 form of RFC 2289's one-time passwords): the user name
// answers the first challenge; the server then sends "<count> <seed>" and the response is
// the six-word one-time password for them.
//
// The count comes from the server and sets how many times the pass phrase is hashed, so a
// count above MaxSequenceNumber (9999 by default) or below 0 is refused with
// EZnOTPSASLException rather than computed.

#include <cstdint>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>
#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>

namespace Zarn {

class TZnSASLSKey : public TZnSASLUserPass {
public:
  explicit TZnSASLSKey(TComponent* AOwner = nullptr);

  /// The largest count accepted from a server (9999 by default).
  int32_t MaxSequenceNumber() const { return FMaxSequenceNumber; }
  void SetMaxSequenceNumber(int32_t AValue) { FMaxSequenceNumber = AValue; }

  /// The user name.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// The challenge's first word is the count (0 when it is not a number), the next the
  /// seed; the six-word MD4 one-time password of the provider's password for them.
  std::string ContinueAuthenticate(const std::string& ALastResponse) override;
  /// "SKEY".
  TZnSASLServiceName ServiceName() const override;

private:
  int32_t FMaxSequenceNumber = ZnOTPDefaultMaxSequenceNumber;
};

}  // namespace Zarn
