// Looks up the mail exchangers and addresses of a domain:
//   DnsLookup <domain> [server [port]]
// The server defaults to the first "nameserver" line of /etc/resolv.conf.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSResolver.h>

#include "ExampleMain.h"

namespace {

std::string SystemNameServer() {
  std::ifstream LIn("/etc/resolv.conf");
  std::string LLine;
  while (std::getline(LIn, LLine)) {
    std::istringstream LWords(LLine);
    std::string LKey, LValue;
    if (LWords >> LKey >> LValue && LKey == "nameserver") return LValue;
  }
  return "127.0.0.1";
}

int Main(const ZnExample::TArgs& AArgs) {
  using namespace Zarn;
  TZnDNSResolver LResolver;
  LResolver.SetHost(AArgs.Count() > 1 ? AArgs[1] : SystemNameServer());
  if (AArgs.Count() > 2) LResolver.SetPort(ZnExample::Port(AArgs[2]));
  LResolver.SetWaitingTime(3000);
  LResolver.SetQueryType({qtA, qtAAAA, qtMX});
  LResolver.Resolve(AArgs[0]);
  for (int I = 0; I < LResolver.QueryResult()->Count(); ++I) {
    const TResultRecord* LItem = LResolver.QueryResult()->Items(I);
    // Records from other sections, such as additional addresses for the mail hosts, are left out.
    if (LItem->Section() != rsAnswer) continue;
    // The record's class selects the format; other kinds, such as a CNAME, print nothing.
    if (auto LA = dynamic_cast<const TARecord*>(LItem))
      std::cout << LItem->Name() << "  A     " << LA->IPAddress() << "\n";
    else if (auto LAAAA = dynamic_cast<const TAAAARecord*>(LItem))
      std::cout << LItem->Name() << "  AAAA  " << LAAAA->IPAddress() << "\n";
    else if (auto LMX = dynamic_cast<const TMXRecord*>(LItem))
      std::cout << LItem->Name() << "  MX    " << LMX->Preference() << " " << LMX->ExchangeServer() << "\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"domain [server [port]]", 1, 3}, Main);
}
