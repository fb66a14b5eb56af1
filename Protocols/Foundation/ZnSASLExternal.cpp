/*
 * Answers the first challenge with the configured identity and ignores what the server sent.
 */
#include <Zarn/Protocols/Foundation/ZnSASLExternal.h>

namespace Zarn {

std::string TZnSASLExternal::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  return FAuthorizationIdentity;
}

TZnSASLServiceName TZnSASLExternal::ServiceName() const { return "EXTERNAL"; }

}  // namespace Zarn
