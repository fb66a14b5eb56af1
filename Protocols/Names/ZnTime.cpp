/*
 * Fetches a 32-bit count of seconds over TCP and converts it to local time, advanced by the whole
 * seconds of half the measured wait.
 */
#include <Zarn/Protocols/Names/ZnTime.h>

#include <cmath>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TDateTime ZnTimeCardToDateTime(TDateTime ABaseDate, uint32_t ACard, uint32_t ARoundTripDelay) {
  if (ACard == 0) return 0;
  // A delay of 2600 ms adds 2 seconds. The sum wraps before the era test, so 0xFFFFFFFF plus 1
  // becomes 0 and lands in the next era.
  const uint32_t LSeconds = ACard + ARoundTripDelay / 1000;
  double LValue = static_cast<double>(LSeconds);
  const double LBaseDay = std::trunc(ABaseDate);
  // A count from 1900 with the top bit clear has wrapped past 2036-02-07.
  if (LBaseDay == ZnTimeBaseDate && (LSeconds & 0x80000000u) == 0) LValue += 4294967296.0;
  return LBaseDay + LValue / SecsPerDay - TimeZoneBias();
}

TZnCustomTime::TZnCustomTime(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(ZN_PORT_TIME); }

uint32_t TZnCustomTime::GetDateTimeCard() {
  Connect();
  uint32_t LResult = 0;
  try {
    IOHandler()->SetReadTimeout(FTimeout);
    // Timing starts after Connect, so connection setup is not counted.
    const uint32_t LStart = Ticks();
    LResult = IOHandler()->ReadCardinal();
    FRoundTripDelay = GetTickDiff(LStart, Ticks()) / 2;
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return LResult;
}

TDateTime TZnCustomTime::GetDateTime() {
  // The exchange must precede the conversion because it also sets FRoundTripDelay.
  const uint32_t LCard = GetDateTimeCard();
  return ZnTimeCardToDateTime(FBaseDate, LCard, FRoundTripDelay);
}

bool TZnCustomTime::SyncTime() {
  const TDateTime LTime = GetDateTime();
  return LTime != 0 && SetLocalTime(LTime);
}

}  // namespace Zarn
