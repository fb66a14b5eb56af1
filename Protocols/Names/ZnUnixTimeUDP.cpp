/*
 * Configures the inherited UDP time client by writing its port and base date fields directly.
 */
#include <Zarn/Protocols/Names/ZnUnixTimeUDP.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {

TZnUnixTimeUDP::TZnUnixTimeUDP(TComponent* AOwner) : TZnCustomTimeUDP(AOwner) {
  FPort = ZN_PORT_UNIXTIME;
  FBaseDate = UNIXSTARTDATE;
}

}  // namespace Zarn
