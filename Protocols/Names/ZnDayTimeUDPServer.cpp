#include <Zarn/Protocols/Names/ZnDayTimeUDPServer.h>

#include <Zarn/Protocols/Names/ZnDayTime.h>

namespace Zarn {

TZnDayTimeUDPServer::TZnDayTimeUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner) {
  SetDefaultPort(ZN_PORT_DAYTIME);
  // Answered in the listener thread: the main thread need not be pumping.
  SetThreadedEvent(true);
}

TZnDayTimeUDPServer::~TZnDayTimeUDPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

void TZnDayTimeUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  const std::string LText = ZnDayTimeText(" -", FTimeZone);
  ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), TZnBytes(LText.begin(), LText.end()),
                   ABinding->IPVersion());
}

}  // namespace Zarn
