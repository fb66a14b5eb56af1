#pragma once
// The SNTP client: asks an NTP server for the time with one 48-byte datagram, computes the
// clock offset and the delay of the exchange from the four time stamps, and can set the
// local clock (through SetLocalTime, so through the replaceable GSetSystemClock).
//
// The socket is connected to Host:Port for the exchange, so only that server's datagrams
// are read, and a reply counts only when it is a server's answer (mode 4, version 3 or 4)
// to this very request (its originate time stamp is the transmit time stamp sent).
//
// NTP seconds count from 1900-01-01 00:00 UTC modulo 2^32; a count with the top bit clear
// belongs to the era that starts on 2036-02-07 06:28:16 UTC.

#include <cstdint>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_SNTP = 123;
/// The wire size of an SNTP message without extensions.
inline constexpr int32_t ZnNTPGramSize = 48;

/// The fields of one SNTP message.
class TNTPGram : public TObject {
public:
  uint8_t LeapVersionMode = 0;
  uint8_t Stratum = 0;
  uint8_t Poll = 0;
  uint8_t Precision = 0;
  uint32_t RootDelay = 0;
  uint32_t RootDispersion = 0;
  uint32_t RefID = 0;
  uint32_t RefSeconds = 0;
  uint32_t RefFraction = 0;
  uint32_t OrgSeconds = 0;
  uint32_t OrgFraction = 0;
  uint32_t RcvSeconds = 0;
  uint32_t RcvFraction = 0;
  uint32_t XmitSeconds = 0;
  uint32_t XmitFraction = 0;

  /// The 48-byte wire form (network byte order).
  TZnBytes GetBytes() const;
  /// Fills the fields from a received message; each field only when ABytes reaches that far.
  void SetBytes(const TZnBytes& ABytes);
};

class TZnSNTP : public TZnUDPClient {
public:
  /// Port 123, CheckStratum true, ReceiveTimeout 5000 ms.
  explicit TZnSNTP(TComponent* AOwner = nullptr);

  /// The time stamps of the last exchange as local times: sent, received by the server,
  /// sent by the server, received back.
  TDateTime OriginateTimestamp() const { return FOriginateTimestamp; }
  TDateTime ReceiveTimestamp() const { return FReceiveTimestamp; }
  TDateTime TransmitTimestamp() const { return FTransmitTimestamp; }
  TDateTime DestinationTimestamp() const { return FDestinationTimestamp; }
  /// The delay of the last exchange and the offset of the local clock (add it to correct).
  TDateTime RoundTripDelay() const { return FRoundTripDelay; }
  TDateTime AdjustmentTime() const { return GetAdjustmentTime(); }
  bool CheckStratum() const { return FCheckStratum; }
  void SetCheckStratum(bool AValue) { FCheckStratum = AValue; }

  /// One exchange: the server's transmit time as local time, or 0 when no acceptable reply
  /// came within ReceiveTimeout. Socket errors raise.
  TDateTime DateTime() { return GetDateTime(); }

  /// A local time as NTP seconds (modulo 2^32) and fraction.
  static void DateTimeToNTP(TDateTime ADateTime, uint32_t& Second, uint32_t& Fraction);
  /// NTP seconds and fraction as a local time, to the millisecond.
  static TDateTime NTPToDateTime(uint32_t Second, uint32_t Fraction);

  /// True when NTPMessage is no usable answer to the last request: leap indicator 3, a zero
  /// transmit time stamp, a stratum of 0 or above 15 (with CheckStratum), a mode other than
  /// 4, a version other than 3 or 4, or an originate time stamp other than the one sent.
  bool Disregard(const TNTPGram& NTPMessage) const;

  /// One exchange; when it gives a time, sets the local clock to the corrected time and
  /// returns what SetLocalTime returns; false otherwise.
  bool SyncTime();

protected:
  TDateTime GetDateTime();
  TDateTime GetAdjustmentTime() const { return FAdjustmentTime; }

private:
  TDateTime FDestinationTimestamp = 0;
  TDateTime FAdjustmentTime = 0;
  TDateTime FOriginateTimestamp = 0;
  TDateTime FReceiveTimestamp = 0;
  TDateTime FRoundTripDelay = 0;
  TDateTime FTransmitTimestamp = 0;
  bool FCheckStratum = true;
  uint32_t FSentSeconds = 0;
  uint32_t FSentFraction = 0;
};

}  // namespace Zarn
