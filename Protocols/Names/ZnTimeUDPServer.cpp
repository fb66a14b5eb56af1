#include <Zarn/Protocols/Names/ZnTimeUDPServer.h>

#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

TZnCustomTimeUDPServer::TZnCustomTimeUDPServer(TComponent* AOwner) : TZnUDPServer(AOwner), FBaseDate(ZnTimeBaseDate) {
  SetDefaultPort(ZN_PORT_TIME);
  // Answered in the listener thread: the main thread need not be pumping.
  SetThreadedEvent(true);
}

TZnCustomTimeUDPServer::~TZnCustomTimeUDPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

void TZnCustomTimeUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  const uint32_t LValue = ZnTimeServerValue(FBaseDate);
  const TZnBytes LReply = {static_cast<uint8_t>(LValue >> 24), static_cast<uint8_t>(LValue >> 16),
                           static_cast<uint8_t>(LValue >> 8), static_cast<uint8_t>(LValue)};
  ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), LReply, ABinding->IPVersion());
}

TZnTimeUDPServer::~TZnTimeUDPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor stops what is left.
  }
}

}  // namespace Zarn
