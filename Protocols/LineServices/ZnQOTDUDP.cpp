/*
 * Asks for a quote with one datagram, then waits for the reply.
 */
#include <Zarn/Protocols/LineServices/ZnQOTDUDP.h>

namespace Zarn {

TZnQOTDUDP::TZnQOTDUDP(TComponent* AOwner) : TZnUDPClient(AOwner) { SetPort(17); }

std::string TZnQOTDUDP::GetQuote() {
  Send(" ");
  return ReceiveString();
}

}  // namespace Zarn
