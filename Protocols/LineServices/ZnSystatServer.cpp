/*
 * Answers a TCP connection once: the lines the handler collects are joined into one text, each
 * ended by CR LF, and written before the disconnect.
 */
#include <Zarn/Protocols/LineServices/ZnSystatServer.h>

#include <Zarn/Core/ZnServerStop.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnSystatServer::TZnSystatServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(11); }

// Must run in this body: OnSystat and the DoExecute override are gone after it.
TZnSystatServer::~TZnSystatServer() { ZnStopBeforeDestroy(*this); }

bool TZnSystatServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  if (OnSystat) {
    TStringList LResults;
    OnSystat(AContext, &LResults);
    std::string LText;
    for (int I = 0; I < LResults.Count(); ++I) LText += LResults[I] + "\r\n";
    LConnection->IOHandler()->Write(ToBytes(LText, enANSI));
  }
  LConnection->Disconnect(true);
  return false;
}

}  // namespace Zarn
