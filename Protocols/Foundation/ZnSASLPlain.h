#pragma once
// The PLAIN mechanism (RFC 4616): one response, authorization identity NUL authentication
// identity NUL password.

#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>

namespace Zarn {

class TZnSASLPlain : public TZnSASLUserPass {
public:
  explicit TZnSASLPlain(TComponent* AOwner = nullptr) : TZnSASLUserPass(AOwner) {}

  /// The authorization identity (the user to act as); '' to act as the provider's user.
  const std::string& LoginAs() const { return FLoginAs; }
  void SetLoginAs(const std::string& AValue) { FLoginAs = AValue; }

  /// LoginAs NUL user NUL password, where user is the provider's user name, or LoginAs when
  /// that is empty.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// "PLAIN".
  TZnSASLServiceName ServiceName() const override;

private:
  std::string FLoginAs;
};

}  // namespace Zarn
