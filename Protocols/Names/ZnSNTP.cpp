/*
 * Runs one SNTP exchange and turns its four time stamps into a clock offset and a delay.
 * GetDateTime packs a TNTPGram, sends it, unpacks the reply, fills the time stamp fields and lets
 * Disregard decide whether the result counts. The transmit stamp kept in FSentSeconds and
 * FSentFraction ties a reply to its request. SyncTime builds on the fields that GetDateTime leaves
 * behind.
 */
#include <Zarn/Protocols/Names/ZnSNTP.h>

#include <cmath>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>

namespace Zarn {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr TDateTime kNTPBase = 2.0;  // 1900-01-01 00:00

void PutCardinal(TZnBytes& ABytes, size_t AOffset, uint32_t AValue) {
  ABytes[AOffset] = static_cast<uint8_t>(AValue >> 24);
  ABytes[AOffset + 1] = static_cast<uint8_t>(AValue >> 16);
  ABytes[AOffset + 2] = static_cast<uint8_t>(AValue >> 8);
  ABytes[AOffset + 3] = static_cast<uint8_t>(AValue);
}

void GetCardinal(const TZnBytes& ABytes, size_t AOffset, uint32_t& VValue) {
  // A field that the data does not fully cover keeps its earlier value.
  if (ABytes.size() < AOffset + 4) return;
  VValue = (uint32_t(ABytes[AOffset]) << 24) | (uint32_t(ABytes[AOffset + 1]) << 16) |
           (uint32_t(ABytes[AOffset + 2]) << 8) | uint32_t(ABytes[AOffset + 3]);
}

}  // namespace

TZnBytes TNTPGram::GetBytes() const {
  TZnBytes LBytes(ZnNTPGramSize, 0);
  LBytes[0] = LeapVersionMode;
  LBytes[1] = Stratum;
  LBytes[2] = Poll;
  LBytes[3] = Precision;
  // The order is the wire order and must match the list in SetBytes. The eleven words fill offsets
  // 4 to 47.
  const uint32_t LWords[] = {RootDelay,   RootDispersion, RefID,      RefSeconds,  RefFraction, OrgSeconds,
                             OrgFraction, RcvSeconds,     RcvFraction, XmitSeconds, XmitFraction};
  for (size_t I = 0; I < std::size(LWords); ++I) PutCardinal(LBytes, 4 + 4 * I, LWords[I]);
  return LBytes;
}

void TNTPGram::SetBytes(const TZnBytes& ABytes) {
  if (ABytes.size() > 0) LeapVersionMode = ABytes[0];
  if (ABytes.size() > 1) Stratum = ABytes[1];
  if (ABytes.size() > 2) Poll = ABytes[2];
  if (ABytes.size() > 3) Precision = ABytes[3];
  uint32_t* const LWords[] = {&RootDelay,   &RootDispersion, &RefID,       &RefSeconds,  &RefFraction, &OrgSeconds,
                              &OrgFraction, &RcvSeconds,     &RcvFraction, &XmitSeconds, &XmitFraction};
  for (size_t I = 0; I < std::size(LWords); ++I) GetCardinal(ABytes, 4 + 4 * I, *LWords[I]);
}

TZnSNTP::TZnSNTP(TComponent* AOwner) : TZnUDPClient(AOwner) {
  FPort = ZN_PORT_SNTP;
  // A lost datagram must not block the caller for good.
  FReceiveTimeout = 5000;
}

void TZnSNTP::DateTimeToNTP(TDateTime ADateTime, uint32_t& Second, uint32_t& Fraction) {
  // Adding the bias turns local time into UTC. For 1970-01-01 UTC, day 25569, this gives 25567 *
  // 86400 = 2208988800.
  const double LValue = (ADateTime + TimeZoneBias() - kNTPBase) * SecsPerDay;
  // Floor, not truncation, keeps the remainder from 0 up to 1 for times before 1900 too; a
  // remainder of 0.5 becomes the fraction 2147483648.
  const double LWhole = std::floor(LValue);
  // The seconds wrap modulo 2^32 (a date from 2036-02-07 lands in the next era).
  Second = static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(LWhole)));
  Fraction = static_cast<uint32_t>((LValue - LWhole) * kTwoTo32);
}

TDateTime TZnSNTP::NTPToDateTime(uint32_t Second, uint32_t Fraction) {
  // Seconds with the top bit clear belong to the era from 2036-02-07 06:28:16 UTC.
  double LSeconds = static_cast<double>(Second);
  // The readable range therefore starts at 1968-01-20; an earlier date passed through
  // DateTimeToNTP comes back one era, 2^32 seconds, later.
  if ((Second & 0x80000000u) == 0) LSeconds += kTwoTo32;
  const double LMilliseconds = std::trunc(static_cast<double>(Fraction) / kTwoTo32 * 1000.0);
  // Whole milliseconds of the day, so that the fraction survives exactly to the millisecond.
  const double LTotalMs = LSeconds * 1000.0 + LMilliseconds;
  return LTotalMs / MSecsPerDay - TimeZoneBias() + kNTPBase;
}

bool TZnSNTP::Disregard(const TNTPGram& NTPMessage) const {
  // The first byte holds leap in 2 bits, version in 3 and mode in 3: 0x1C is leap 0, version 3,
  // mode 4 and passes, while 0xDC has leap 3 and is refused.
  const uint8_t LLeap = NTPMessage.LeapVersionMode >> 6;
  const uint8_t LVersion = (NTPMessage.LeapVersionMode >> 3) & 7;
  const uint8_t LMode = NTPMessage.LeapVersionMode & 7;
  if (LLeap == 3) return true;
  if (NTPMessage.XmitSeconds == 0 && NTPMessage.XmitFraction == 0) return true;
  if (FCheckStratum && (NTPMessage.Stratum == 0 || NTPMessage.Stratum > 15)) return true;
  if (LMode != 4 || (LVersion != 3 && LVersion != 4)) return true;
  return NTPMessage.OrgSeconds != FSentSeconds || NTPMessage.OrgFraction != FSentFraction;
}

TDateTime TZnSNTP::GetDateTime() {
  TNTPGram LRequest;
  LRequest.LeapVersionMode = 0x1B;  // leap 0, version 3, mode 3 (client)
  // Kept in members because Disregard compares the raw words, which a conversion to milliseconds
  // and back would not preserve.
  DateTimeToNTP(Now(), FSentSeconds, FSentFraction);
  LRequest.XmitSeconds = FSentSeconds;
  LRequest.XmitFraction = FSentFraction;

  TZnBytes LReply(1024, 0);
  int32_t LCount = 0;
  Connect();
  try {
    SendBuffer(LRequest.GetBytes());
    LCount = ReceiveBuffer(LReply, -1);
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();

  // A short or absent reply leaves the time stamps and results of the previous exchange in place.
  if (LCount < ZnNTPGramSize) return 0;
  LReply.resize(static_cast<size_t>(LCount));
  FDestinationTimestamp = Now();
  TNTPGram LGram;
  LGram.SetBytes(LReply);
  FOriginateTimestamp = NTPToDateTime(LGram.OrgSeconds, LGram.OrgFraction);
  FReceiveTimestamp = NTPToDateTime(LGram.RcvSeconds, LGram.RcvFraction);
  FTransmitTimestamp = NTPToDateTime(LGram.XmitSeconds, LGram.XmitFraction);
  // Sent at 100, received by the server at 111, answered at 112, back at 103: the delay is 3 - 1 =
  // 2 and the offset (11 + 9) / 2 = 10.
  FRoundTripDelay = (FDestinationTimestamp - FOriginateTimestamp) - (FTransmitTimestamp - FReceiveTimestamp);
  FAdjustmentTime =
      ((FReceiveTimestamp - FOriginateTimestamp) + (FTransmitTimestamp - FDestinationTimestamp)) / 2;
  // Checked last, so a refused reply has already replaced the public time stamps, delay and
  // offset.
  if (Disregard(LGram)) return 0;
  return FTransmitTimestamp;
}

bool TZnSNTP::SyncTime() {
  // This call must come first, since it fills the fields used below; a result of 0 leaves the
  // clock alone.
  if (GetDateTime() == 0) return false;
  return SetLocalTime(FOriginateTimestamp + FAdjustmentTime + FRoundTripDelay);
}

}  // namespace Zarn
