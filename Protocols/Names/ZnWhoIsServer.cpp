/*
 * Serves one whois lookup per connection, from reading the query line in DoExecute through the
 * handler to the disconnect.
 */
#include <Zarn/Protocols/Names/ZnWhoIsServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Names/ZnWhois.h>

namespace Zarn {

TZnWhoIsServer::TZnWhoIsServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(ZN_PORT_WHOIS); }

TZnWhoIsServer::~TZnWhoIsServer() {
  try {
    // Members are destroyed after this body, so OnCommandLookup still exists while the server
    // stops.
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

bool TZnWhoIsServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  const std::string LLookup = LConnection->IOHandler()->ReadLn();
  if (OnCommandLookup) {
    std::string LResponse;
    OnCommandLookup(AContext, LLookup, LResponse);
    LConnection->IOHandler()->Write(LResponse);
  }
  // Closing marks the end of the answer for a client that reads until then.
  LConnection->Disconnect();
  return true;
}

}  // namespace Zarn
