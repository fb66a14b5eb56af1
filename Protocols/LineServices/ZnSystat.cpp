/*
 * Presets the port and fills a string list with the server's whole answer.
 */
#include <Zarn/Protocols/LineServices/ZnSystat.h>

namespace Zarn {

TZnSystat::TZnSystat(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(11); }

void TZnSystat::GetStat(TStrings* AResults) { AResults->SetText(ConnectAndGetAll()); }

}  // namespace Zarn
