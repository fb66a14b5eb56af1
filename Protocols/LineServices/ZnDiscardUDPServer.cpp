#include <Zarn/Protocols/LineServices/ZnDiscardUDPServer.h>

#include <Zarn/Protocols/LineServices/ZnServerStop.h>

namespace Zarn {

TZnDiscardUDPServer::TZnDiscardUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(9); }

TZnDiscardUDPServer::~TZnDiscardUDPServer() { ZnStopBeforeDestroy(*this); }

}  // namespace Zarn
