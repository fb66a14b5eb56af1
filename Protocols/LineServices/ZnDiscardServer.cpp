#include <Zarn/Protocols/LineServices/ZnDiscardServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnDISCARDServer::TZnDISCARDServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(9); }

TZnDISCARDServer::~TZnDISCARDServer() { ZnStopBeforeDestroy(*this); }

bool TZnDISCARDServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  // The wait ends with data or with the client's close; after a close the connection is
  // no longer Connected and the pass ends it, rather than coming back to a socket that
  // has nothing more to give.
  if (!LConnection->Connected()) return false;
  LIOHandler->CheckForDataOnSource(-1);
  LIOHandler->InputBuffer()->Clear();
  return LConnection->Connected();
}

}  // namespace Zarn
