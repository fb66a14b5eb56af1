/*
 * Passes each log line to OnLogString, dropping it when unassigned.
 */
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogEvent.h>

namespace Zarn {

void TZnServerInterceptLogEvent::DoLogWriteString(const std::string& AText) {
  if (OnLogString) OnLogString(this, AText);
}

}  // namespace Zarn
