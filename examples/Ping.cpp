// Sends echo requests to a host, or traces the route to it:
//   Ping [-6] [-c count] [-t] <host>
// Pinging falls back to the unprivileged ICMP socket without CAP_NET_RAW (where
// net.ipv4.ping_group_range admits the user); a trace route (-t) needs CAP_NET_RAW.
#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Core/ZnIcmpClient.h>
#include <Zarn/Core/ZnTraceRoute.h>

#include "ExampleMain.h"

namespace {

void Show(const Zarn::TReplyStatus& AStatus) {
  using namespace Zarn;
  if (AStatus.HopNumber > 0) std::cout << AStatus.HopNumber << "  ";
  if (AStatus.StatusType == rsTimeOut) {
    std::cout << "*  " << AStatus.StatusText << "\n";
    return;
  }
  std::cout << AStatus.ReceivedBytes << " bytes from " << AStatus.FromAddress;
  if (!AStatus.FromHostName.empty() && AStatus.FromHostName != AStatus.FromAddress)
    std::cout << " (" << AStatus.FromHostName << ")";
  std::cout << ": seq=" << AStatus.SequenceNumber << " ttl=" << static_cast<int>(AStatus.ReplyTtl)
            << " time=" << AStatus.RoundTripMs << " ms  " << AStatus.StatusText << "\n";
}

int Main(const ZnExample::TArgs& AArgs) {
  using namespace Zarn;
  bool LIPv6 = false, LTrace = false;
  int LCount = 4;
  std::string LHost;
  for (size_t I = 0; I < AArgs.Count(); ++I) {
    const std::string& LArg = AArgs[I];
    if (LArg == "-6") {
      LIPv6 = true;
    } else if (LArg == "-t") {
      LTrace = true;
    } else if (LArg == "-c" && I + 1 < AArgs.Count()) {
      LCount = static_cast<int>(ZnExample::Number(AArgs[++I], 1, 100000, "the count"));
    } else if (LHost.empty() && LArg[0] != '-') {
      LHost = LArg;
    } else {
      throw ZnExample::EUsage("unexpected argument " + LArg);
    }
  }
  if (LHost.empty()) throw ZnExample::EUsage("no host given");
  if (LTrace) {
    TZnTraceRoute LTraceRoute;
    LTraceRoute.SetHost(LHost);
    LTraceRoute.SetIPVersion(LIPv6 ? Zn_IPv6 : Zn_IPv4);
    LTraceRoute.SetReceiveTimeout(2000);
    LTraceRoute.SetResolveHostNames(true);
    LTraceRoute.OnReply = [](TComponent*, const TReplyStatus& AStatus) { Show(AStatus); };
    LTraceRoute.Trace();
    return 0;
  }
  TZnIcmpClient LPing;
  LPing.SetHost(LHost);
  LPing.SetIPVersion(LIPv6 ? Zn_IPv6 : Zn_IPv4);
  LPing.SetPacketSize(64);
  LPing.OnReply = [](TComponent*, const TReplyStatus& AStatus) { Show(AStatus); };
  int LAnswered = 0;
  for (int I = 0; I < LCount; ++I) {
    LPing.Ping("Zarn ping");
    if (LPing.ReplyStatus().StatusType == rsEcho) ++LAnswered;
  }
  std::cout << LCount << " sent, " << LAnswered << " answered\n";
  return LAnswered > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"[-6] [-c count] [-t] host", 1, 5}, Main); }
