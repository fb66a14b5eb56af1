/*
 * Sends received bytes back unchanged over the same TCP connection, in a loop that a single
 * DoExecute call runs until the client is gone.
 */
#include <Zarn/Protocols/LineServices/ZnEchoServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnECHOServer::TZnECHOServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(7); }

TZnECHOServer::~TZnECHOServer() { ZnStopBeforeDestroy(*this); }

bool TZnECHOServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  while (LConnection->Connected()) {
    // Bytes already buffered are echoed without waiting. The wait may end with no data, and then
    // Connected is tested again.
    if (LIOHandler->InputBufferIsEmpty()) LIOHandler->CheckForDataOnSource(-1);
    if (LIOHandler->InputBufferIsEmpty()) continue;
    TZnBytes LData;
    LIOHandler->InputBuffer()->ExtractToBytes(LData);
    LIOHandler->Write(std::move(LData));
  }
  return false;
}

}  // namespace Zarn
