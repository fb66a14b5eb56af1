/*
 * Builds the TCP quote client with its port preset to 17.
 */
#include <Zarn/Protocols/LineServices/ZnQOTD.h>

namespace Zarn {

TZnQOTD::TZnQOTD(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(17); }

}  // namespace Zarn
