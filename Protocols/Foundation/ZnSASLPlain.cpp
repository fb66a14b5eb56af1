/*
 * Builds the whole PLAIN response in one step from FLoginAs and the provider's credentials,
 * ignoring the challenge.
 */
#include <Zarn/Protocols/Foundation/ZnSASLPlain.h>

namespace Zarn {

std::string TZnSASLPlain::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  std::string LUser = GetUsername();
  if (LUser.empty()) LUser = FLoginAs;
  std::string LResult = FLoginAs;
  // Appended as a char, since the string literal "\0" would add nothing.
  LResult += '\0';
  LResult += LUser;
  LResult += '\0';
  LResult += GetPassword();
  return LResult;
}

TZnSASLServiceName TZnSASLPlain::ServiceName() const { return "PLAIN"; }

}  // namespace Zarn
