/*
 * Ignores the text of the prompts: the first call gives the user name and each later one the
 * password, so the server must ask in that order.
 */
#include <Zarn/Protocols/Foundation/ZnSASLLogin.h>

namespace Zarn {

TZnSASLLogin::TZnSASLLogin(TComponent* AOwner) : TZnSASLUserPass(AOwner) { FSecurityLevel = 200; }

std::string TZnSASLLogin::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  return GetUsername();
}

std::string TZnSASLLogin::ContinueAuthenticate(const std::string& ALastResponse) {
  (void)ALastResponse;
  return GetPassword();
}

TZnSASLServiceName TZnSASLLogin::ServiceName() const { return "LOGIN"; }

}  // namespace Zarn
