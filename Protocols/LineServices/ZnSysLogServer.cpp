#include <Zarn/Protocols/LineServices/ZnSysLogServer.h>

#include <memory>

namespace Zarn {

TZnSyslogServer::TZnSyslogServer(TComponent* AOwner) : TZnUDPServer(AOwner) {
  SetDefaultPort(TZnSysLogMessage::DefaultSyslogPort);
}

TZnSyslogServer::~TZnSyslogServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
}

void TZnSyslogServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  // Owned here (not by the server's component list): freed when the event returns or raises.
  auto LMessage = std::make_unique<TZnSysLogMessage>();
  LMessage->ReadFromBytes(AData, ABinding ? ABinding->PeerIP() : std::string());
  DoSyslogEvent(LMessage.get(), ABinding);
}

void TZnSyslogServer::DoSyslogEvent(TZnSysLogMessage* AMessage, TZnSocketHandle* ABinding) {
  if (OnSyslog && AMessage) OnSyslog(this, AMessage, ABinding);
}

}  // namespace Zarn
