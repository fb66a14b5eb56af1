#include <Zarn/Core/ZnTraceRoute.h>

namespace Zarn {

TZnTraceRoute::TZnTraceRoute(TComponent* AOwner) : TZnCustomIcmpClient(AOwner) {}

void TZnTraceRoute::Trace() {
  FResolvedAddress = GStack->ResolveHost(FHost, FIPVersion);
  // The sequence values 1, 2, 4 ... 32768 mark the first hops; after them the low 16 bits
  // are 0, so the running counter goes on.
  uint32_t LSequence = 1;
  SetTTL(1);
  for (int32_t LHop = 1; LHop <= Zn_TRACEROUTE_MAX_HOPS; ++LHop) {
    FReplyStatus.HopNumber = LHop;
    InternalPing(FResolvedAddress, std::string(), static_cast<uint16_t>(LSequence & 0xFFFF));
    if (FReplyStatus.StatusType != rsTimeOut && FReplyStatus.StatusType != rsErrorTTLExceeded) break;
    SetTTL(TTL() + 1);  // the next ping's socket takes it
    LSequence <<= 1;
  }
}

void TZnTraceRoute::DoReply(TReplyStatus& AReplyStatus) {
  AReplyStatus.FromHostName.clear();
  if (FResolveHostNames && AReplyStatus.FromAddress != "0.0.0.0" && AReplyStatus.FromAddress != "::0") {
    try {
      AReplyStatus.FromHostName = GStack->HostByAddress(AReplyStatus.FromAddress, FIPVersion);
    } catch (const EZnSocketError&) {
      AReplyStatus.FromHostName = AReplyStatus.FromAddress;
    }
  }
  TZnCustomIcmpClient::DoReply(AReplyStatus);
}

}  // namespace Zarn
