/*
 * Returns a datagram to its sender if ZnUDPServiceAnswers accepts the sender's port.
 */
#include <Zarn/Protocols/LineServices/ZnEchoUDPServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>

namespace Zarn {

TZnEchoUDPServer::TZnEchoUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(7); }

TZnEchoUDPServer::~TZnEchoUDPServer() { ZnStopBeforeDestroy(*this); }

void TZnEchoUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  // Two services that answer everything could otherwise bounce one datagram between them forever.
  // OnUDPRead has already fired by this point.
  if (!ZnUDPServiceAnswers(ABinding->PeerPort())) return;
  ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), AData, ABinding->IPVersion());
}

}  // namespace Zarn
