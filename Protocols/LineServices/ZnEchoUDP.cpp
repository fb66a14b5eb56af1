/*
 * Sends a text as one datagram and times the wait for an answer, which is returned without being
 * compared to the text.
 */
#include <Zarn/Protocols/LineServices/ZnEchoUDP.h>

#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnEchoUDP::TZnEchoUDP(TComponent* AOwner) : TZnUDPClient(AOwner) { SetPort(7); }

std::string TZnEchoUDP::Echo(const std::string& AText) {
  const uint32_t LStarted = Ticks();
  Send(AText);
  std::string LResult = ReceiveString();
  FRoundTripTime = GetTickDiff(LStarted, Ticks());
  return LResult;
}

}  // namespace Zarn
