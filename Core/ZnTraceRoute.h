#pragma once
// Trace route by echo requests with a growing time to live: hop 1 to 30, one ping each,
// until the target answers or an error other than "time exceeded" ends it. Each hop fires
// OnReply with ReplyStatus.HopNumber set (and FromHostName when ResolveHostNames is on).
// Always a raw socket (CAP_NET_RAW): the datagram socket delivers no ICMP errors.

#include <string>

#include <Zarn/Core/ZnIcmpClient.h>

namespace Zarn {

inline constexpr int32_t Zn_TRACEROUTE_MAX_HOPS = 30;

class TZnTraceRoute : public TZnCustomIcmpClient {
public:
  explicit TZnTraceRoute(TComponent* AOwner = nullptr);

  /// Whether each replying address is looked up for ReplyStatus.FromHostName.
  bool ResolveHostNames() const { return FResolveHostNames; }
  void SetResolveHostNames(bool AValue) { FResolveHostNames = AValue; }

  /// Traces the route to Host (resolved for IPVersion).
  void Trace();

protected:
  void DoReply(TReplyStatus& AReplyStatus) override;

private:
  bool FResolveHostNames = false;
  std::string FResolvedAddress;  // of the current trace
};

}  // namespace Zarn
