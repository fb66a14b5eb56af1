/*
 * Answers a datagram with the handler's quote, once the base class's read has run and the sender's
 * port has passed a check.
 */
#include <Zarn/Protocols/LineServices/ZnQotdUDPServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Protocols/LineServices/ZnUDPServiceGuard.h>

namespace Zarn {

TZnQotdUDPServer::TZnQotdUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(17); }

TZnQotdUDPServer::~TZnQotdUDPServer() { ZnStopBeforeDestroy(*this); }

void TZnQotdUDPServer::DoOnCommandQUOTD(TZnSocketHandle* ABinding, std::string& AQuote) {
  if (OnCommandQOTD) OnCommandQOTD(ABinding, AQuote);
}

void TZnQotdUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  // Checked before the event, so the handler makes no quote for a refused port.
  if (!ZnUDPServiceAnswers(ABinding->PeerPort())) return;
  std::string LQuote;
  DoOnCommandQUOTD(ABinding, LQuote);
  // An unassigned handler leaves the quote empty too.
  if (!LQuote.empty()) ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), ToBytes(LQuote, enANSI), ABinding->IPVersion());
}

}  // namespace Zarn
