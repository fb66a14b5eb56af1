// Asks an SNMP agent for its description and uptime, and works out a subnet.
//   SnmpQuery [host [community]]   (defaults: 127.0.0.1, public)
#include <cstdio>
#include <string>

#include <Zarn/Protocols/Names/ZnNetworkCalculator.h>
#include <Zarn/Protocols/Names/ZnSNMP.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const std::string LHost = AArgs.Or(0, "127.0.0.1");
  const std::string LCommunity = AArgs.Or(1, "public");

  TZnSNMP LSNMP;
  LSNMP.SetReceiveTimeout(2000);
  std::string LDescription;
  int LResult = 0;
  if (LSNMP.QuickSend("1.3.6.1.2.1.1.1.0", LCommunity, LHost, LDescription)) {
    std::printf("sysDescr: %s\n", LDescription.c_str());
    std::string LTicks;
    if (LSNMP.QuickSend("1.3.6.1.2.1.1.3.0", LCommunity, LHost, LTicks)) {
      std::printf("sysUpTime: %s hundredths of a second\n", LTicks.c_str());
    }
  } else {
    std::fprintf(stderr, "no answer from %s (error status %d)\n", LHost.c_str(), LSNMP.Reply().ErrorStatus);
    LResult = 1;
  }

  TZnNetworkCalculator LCalc;
  LCalc.NetworkAddress().SetAsString("192.168.1.77");
  LCalc.SetNetworkMaskLength(26);
  std::printf("192.168.1.77/26: class %s, %u addresses, %s to %s\n", LCalc.NetworkClassAsString().c_str(),
              LCalc.NumIP(), LCalc.StartIP().c_str(), LCalc.EndIP().c_str());
  return LResult;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"[host [community]]", 0, 2}, Main); }
