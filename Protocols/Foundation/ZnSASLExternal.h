#pragma once
// The EXTERNAL mechanism (RFC 4422, appendix A): the client is known from outside the
// exchange (a TLS client certificate, a local socket); the only response is the
// authorization identity, '' to act as the identity already established.

#include <string>

#include <Zarn/Protocols/Foundation/ZnSASL.h>

namespace Zarn {

class TZnSASLExternal : public TZnSASL {
public:
  explicit TZnSASLExternal(TComponent* AOwner = nullptr) : TZnSASL(AOwner) {}

  const std::string& AuthorizationIdentity() const { return FAuthorizationIdentity; }
  void SetAuthorizationIdentity(const std::string& AValue) { FAuthorizationIdentity = AValue; }

  /// AuthorizationIdentity.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// "EXTERNAL".
  TZnSASLServiceName ServiceName() const override;

private:
  std::string FAuthorizationIdentity;
};

}  // namespace Zarn
