#include <Zarn/Protocols/LineServices/ZnDiscardServer.h>

#include <Zarn/Protocols/LineServices/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnDISCARDServer::TZnDISCARDServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(9); }

TZnDISCARDServer::~TZnDISCARDServer() { ZnStopBeforeDestroy(*this); }

bool TZnDISCARDServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  if (LConnection->Connected()) {
    LIOHandler->CheckForDataOnSource(-1);
    LIOHandler->InputBuffer()->Clear();
  }
  return true;
}

}  // namespace Zarn
