/*
 * A UDP server on port 9 that adds no answer of its own to incoming datagrams.
 */
#include <Zarn/Protocols/LineServices/ZnDiscardUDPServer.h>

#include <Zarn/Core/ZnServerStop.h>

namespace Zarn {

TZnDiscardUDPServer::TZnDiscardUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(9); }

TZnDiscardUDPServer::~TZnDiscardUDPServer() { ZnStopBeforeDestroy(*this); }

}  // namespace Zarn
