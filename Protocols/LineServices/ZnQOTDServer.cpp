#include <Zarn/Protocols/LineServices/ZnQOTDServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnQOTDServer::TZnQOTDServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(17); }

TZnQOTDServer::~TZnQOTDServer() { ZnStopBeforeDestroy(*this); }

bool TZnQOTDServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  // Written whatever the client's sending side does: clients that close it first (with
  // nothing to send) still read the quote. Connected is not asked, since it would take the
  // client's end of stream as the end of the connection.
  if (OnCommandQOTD) {
    std::string LQuote;
    OnCommandQOTD(AContext, LQuote);
    LConnection->IOHandler()->Write(ToBytes(LQuote, enANSI));
  }
  LConnection->Disconnect(true);
  return false;
}

}  // namespace Zarn
