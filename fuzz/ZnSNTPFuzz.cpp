// SNTP datagrams from a peer: SetBytes reads no further than the datagram, every whole field
// it holds survives a round trip, and Disregard and the conversions never fail.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <Zarn/Protocols/Names/ZnSNTP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const TZnBytes LInput(AData, AData + ASize);
  TNTPGram LGram;
  LGram.SetBytes(LInput);
  const TZnBytes LBack = LGram.GetBytes();
  if (LBack.size() != 48) std::abort();
  // The bytes of every whole field the datagram holds come back unchanged.
  const size_t LWhole = ASize < 4 ? ASize : std::min<size_t>(48, 4 + (ASize - 4) / 4 * 4);
  for (size_t I = 0; I < LWhole; ++I) {
    if (LBack[I] != LInput[I]) std::abort();
  }
  static TZnSNTP* LClient = new TZnSNTP();  // one component for every run
  for (const bool LCheck : {true, false}) {
    LClient->SetCheckStratum(LCheck);
    LClient->Disregard(LGram);
  }
  const TDateTime LTime = TZnSNTP::NTPToDateTime(LGram.XmitSeconds, LGram.XmitFraction);
  uint32_t LSecond = 0;
  uint32_t LFraction = 0;
  TZnSNTP::DateTimeToNTP(LTime, LSecond, LFraction);
  return 0;
}
