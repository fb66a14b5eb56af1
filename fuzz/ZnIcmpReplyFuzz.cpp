// ICMP replies from the network: the IPv4 (with and without IP header) and IPv6 decoders read
// nothing past the received bytes and fail only with EZnIcmpException; a record chosen by the
// first byte reads itself from the rest at an index from the second byte, or fails its
// "not enough bytes" assertion.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <Zarn/Core/ZnIcmpClient.h>
#include <Zarn/Core/ZnRawHeaders.h>

namespace {

using namespace Zarn;

std::unique_ptr<TZnStruct> MakeRecord(uint8_t AKind) {
  switch (AKind % 22) {
    case 0: return std::make_unique<TZnSunB>();
    case 1: return std::make_unique<TZnSunW>();
    case 2: return std::make_unique<TZnInAddr>();
    case 3: return std::make_unique<TZnICMPEcho>();
    case 4: return std::make_unique<TZnICMPFrag>();
    case 5: return std::make_unique<TZnICMPTs>();
    case 6: return std::make_unique<TZnicmp_hun>();
    case 7: return std::make_unique<TZnicmp_dun>();
    case 8: return std::make_unique<TZnICMPHdr>();
    case 9: return std::make_unique<TZnicmp6_un>();
    case 10: return std::make_unique<TZnicmp6_hdr>();
    case 11: return std::make_unique<TZnIPOptions>();
    case 12: return std::make_unique<TZnIPHdr>();
    case 13: return std::make_unique<TZnTCPOptions>();
    case 14: return std::make_unique<TZnTCPHdr>();
    case 15: return std::make_unique<TZnUDPHdr>();
    case 16: return std::make_unique<TZnIGMPHdr>();
    case 17: return std::make_unique<TZnEtherAddr>();
    case 18: return std::make_unique<TZnEthernetHdr>();
    case 19: return std::make_unique<TZnARPHdr>();
    case 20: return std::make_unique<TZnDNSHdr>();
    default: return std::make_unique<TZnRIPHdr>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Exactly the received bytes, so that a read past them is caught.
  const TZnBytes LPacket(AData, AData + ASize);
  TZnIcmpExpected LExpected;
  LExpected.Identifier = 0x1234;
  LExpected.Sequence = 3489;
  LExpected.Target = "10.0.0.9";
  TZnPacketInfo LPkt;
  LPkt.SourceIP = "10.0.0.9";
  const int32_t LLength = static_cast<int32_t>(ASize);
  for (int LRun = 0; LRun < 3; ++LRun) {
    TReplyStatus LStatus;
    std::string LText;
    try {
      bool LMatch;
      if (LRun < 2) {
        LMatch = ZnIcmpDecodeIPv4(LPacket, LLength, LRun == 0, LPkt, LExpected, LStatus, LText);
      } else {
        LExpected.Target = LPkt.SourceIP = "FD00:0:0:0:0:0:0:9";
        LMatch = ZnIcmpDecodeIPv6(LPacket, LLength, LPkt, LExpected, LStatus, LText);
      }
      if (LMatch && (LStatus.ReceivedBytes != LLength || LText.size() > ASize)) std::abort();
    } catch (const EZnIcmpException&) {
    }
  }

  if (ASize >= 2) {
    const std::unique_ptr<TZnStruct> LRecord = MakeRecord(AData[0]);
    const TZnBytes LRest(AData + 2, AData + ASize);
    int32_t LIndex = AData[1] % 64;
    const int32_t LStart = LIndex;
    try {
      LRecord->ReadStruct(LRest, LIndex);
      TZnBytes LOut;
      int32_t LOutIndex = 0;
      LRecord->WriteStruct(LOut, LOutIndex);
      if (LOutIndex != LIndex - LStart || LOut.size() != static_cast<size_t>(LOutIndex)) std::abort();
    } catch (const EAssertionFailed&) {
    }
  }
  return 0;
}
