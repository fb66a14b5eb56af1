/*
 * Configures the inherited time client with its own port and epoch; adds no behaviour.
 */
#include <Zarn/Protocols/Names/ZnUnixTime.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {

TZnUnixTime::TZnUnixTime(TComponent* AOwner) : TZnCustomTime(AOwner) {
  SetPort(ZN_PORT_UNIXTIME);
  FBaseDate = UNIXSTARTDATE;
}

}  // namespace Zarn
