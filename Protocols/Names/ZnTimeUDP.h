#pragma once
// The time protocol client over UDP: an empty datagram asks, a 4-byte datagram answers.

#include <cstdint>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

class TZnCustomTimeUDP : public TZnUDPClient {
public:
  /// Port 37, base date 1900-01-01, ReceiveTimeout 5000 ms.
  explicit TZnCustomTimeUDP(TComponent* AOwner = nullptr);

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime AValue) { FBaseDate = AValue; }
  /// Half the time the last exchange took, in ms.
  uint32_t RoundTripDelay() const { return FRoundTripDelay; }

  /// One exchange: the seconds the server sent; 0 when no 4-byte answer came from it
  /// within ReceiveTimeout.
  uint32_t DateTimeCard() { return GetDateTimeCard(); }
  /// One exchange as a local time; 0 without an answer.
  TDateTime DateTime() { return GetDateTime(); }
  /// Sets the local clock (SetLocalTime) to the server's time; false when there is none.
  bool SyncTime();

protected:
  virtual uint32_t GetDateTimeCard();
  TDateTime GetDateTime();

  TDateTime FBaseDate = ZnTimeBaseDate;
  uint32_t FRoundTripDelay = 0;
};

class TZnTimeUDP : public TZnCustomTimeUDP {
public:
  explicit TZnTimeUDP(TComponent* AOwner = nullptr) : TZnCustomTimeUDP(AOwner) {}
};

}  // namespace Zarn
