#include <Zarn/Protocols/Names/ZnDayTimeUDP.h>

namespace Zarn {

TZnDayTimeUDP::TZnDayTimeUDP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  FPort = ZN_PORT_DAYTIME;
  // A lost datagram must not block the caller for good.
  FReceiveTimeout = 5000;
}

std::string TZnDayTimeUDP::GetDayTimeStr() {
  // The socket is connected to the server, so another sender's datagram is never the answer.
  std::string LResult;
  Connect();
  try {
    Send(" ");
    LResult = ReceiveString(-1);
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return LResult;
}

}  // namespace Zarn
