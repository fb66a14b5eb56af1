#include <Zarn/Protocols/Names/ZnUnixTimeServer.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

TZnUnixTimeServer::TZnUnixTimeServer(TComponent* AOwner) : TZnCustomTimeServer(AOwner) {
  SetDefaultPort(ZN_PORT_UNIXTIME);
  FBaseDate = UNIXSTARTDATE;
}

TZnUnixTimeServer::~TZnUnixTimeServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor stops what is left.
  }
}

}  // namespace Zarn
