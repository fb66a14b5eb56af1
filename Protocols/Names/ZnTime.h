#pragma once
// The time protocol client over TCP: the server sends the time as a 32-bit count of seconds
// since a base date (1900-01-01 UTC by default), in network byte order, and closes.
//
// Counts from 1900 wrap on 2036-02-07: with that base date a count with the top bit clear
// belongs to the era after the wrap. Other base dates (the Unix variant's 1970) count plainly.

#include <cstdint>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_TIME = 37;
inline constexpr int32_t ZN_PORT_UNIXTIME = 519;
/// 1900-01-01 00:00, the time protocol's base date.
inline constexpr TDateTime ZnTimeBaseDate = 2.0;

/// The local time of a received count ACard: whole days of ABaseDate + (ACard +
/// ARoundTripDelay div 1000, modulo 2^32) seconds, from UTC to local. 0 gives 0.
TDateTime ZnTimeCardToDateTime(TDateTime ABaseDate, uint32_t ACard, uint32_t ARoundTripDelay);

class TZnCustomTime : public TZnTCPClientCustom {
public:
  /// Port 37, base date 1900-01-01, Timeout 2500 ms.
  explicit TZnCustomTime(TComponent* AOwner = nullptr);

  TDateTime BaseDate() const { return FBaseDate; }
  void SetBaseDate(TDateTime AValue) { FBaseDate = AValue; }
  /// Half the time the last exchange took, in ms.
  uint32_t RoundTripDelay() const { return FRoundTripDelay; }
  /// The read time-out of an exchange, in ms.
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t AValue) { FTimeout = AValue; }

  /// One exchange: the seconds the server sent. A read time-out raises; the connection is
  /// closed in every case.
  uint32_t DateTimeCard() { return GetDateTimeCard(); }
  /// One exchange as a local time; 0 when the server sent 0.
  TDateTime DateTime() { return GetDateTime(); }
  /// Sets the local clock (SetLocalTime) to the server's time; false when there is none.
  bool SyncTime();

protected:
  virtual uint32_t GetDateTimeCard();
  TDateTime GetDateTime();

  TDateTime FBaseDate = ZnTimeBaseDate;
  uint32_t FRoundTripDelay = 0;
  int32_t FTimeout = 2500;
};

class TZnTime : public TZnCustomTime {
public:
  explicit TZnTime(TComponent* AOwner = nullptr) : TZnCustomTime(AOwner) {}
};

}  // namespace Zarn
