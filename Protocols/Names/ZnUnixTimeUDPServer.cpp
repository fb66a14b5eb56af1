#include <Zarn/Protocols/Names/ZnUnixTimeUDPServer.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

TZnUnixTimeUDPServer::TZnUnixTimeUDPServer(TComponent* AOwner) : TZnCustomTimeUDPServer(AOwner) {
  SetDefaultPort(ZN_PORT_UNIXTIME);
  FBaseDate = UNIXSTARTDATE;
}

TZnUnixTimeUDPServer::~TZnUnixTimeUDPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor stops what is left.
  }
}

}  // namespace Zarn
