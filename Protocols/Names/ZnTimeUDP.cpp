#include <Zarn/Protocols/Names/ZnTimeUDP.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnCustomTimeUDP::TZnCustomTimeUDP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  FPort = ZN_PORT_TIME;
  // A lost datagram must not block the caller for good.
  FReceiveTimeout = 5000;
}

uint32_t TZnCustomTimeUDP::GetDateTimeCard() {
  // The socket is connected to the server, so another sender's datagram is never the answer.
  TZnBytes LBuffer(16, 0);
  int32_t LCount = 0;
  Connect();
  try {
    SendBuffer(TZnBytes());
    const uint32_t LStart = Ticks();
    LCount = ReceiveBuffer(LBuffer, -1);
    FRoundTripDelay = GetTickDiff(LStart, Ticks()) / 2;
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  if (LCount != 4) return 0;
  return (uint32_t(LBuffer[0]) << 24) | (uint32_t(LBuffer[1]) << 16) | (uint32_t(LBuffer[2]) << 8) |
         uint32_t(LBuffer[3]);
}

TDateTime TZnCustomTimeUDP::GetDateTime() {
  const uint32_t LCard = GetDateTimeCard();
  return ZnTimeCardToDateTime(FBaseDate, LCard, FRoundTripDelay);
}

bool TZnCustomTimeUDP::SyncTime() {
  const TDateTime LTime = GetDateTime();
  return LTime != 0 && SetLocalTime(LTime);
}

}  // namespace Zarn
