/*
 * Answers the first challenge with the stored trace text and ignores whatever the server sent.
 */
#include <Zarn/Protocols/Foundation/ZnSASLAnonymous.h>

namespace Zarn {

std::string TZnSASLAnonymous::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  return FTraceInfo;
}

TZnSASLServiceName TZnSASLAnonymous::ServiceName() const { return "ANONYMOUS"; }

}  // namespace Zarn
