// A TCP port mapper on 127.0.0.1: every client of the local port is relayed to one fixed
// target, and each direction's byte count is shown when the client leaves. The server runs
// until standard input ends (press Ctrl-D).
//
//   ./MappedPort 8080 example.org 80 &
//   curl -H 'Host: example.org' http://127.0.0.1:8080/

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  TZnMappedPortTCP LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(ZnExample::Port(AArgs[0], true));
  LServer.SetMappedHost(AArgs[1]);
  LServer.SetMappedPort(ZnExample::Port(AArgs[2]));
  // Counts per server; a real program would keep them per context.
  std::atomic<long long> LUp{0}, LDown{0};
  LServer.OnExecute = [&](TZnContext* AContext) {
    LUp += static_cast<TZnMappedPortContext*>(AContext)->RelayText().size();
  };
  LServer.OnOutboundData = [&](TZnContext* AContext) {
    LDown += static_cast<TZnMappedPortContext*>(AContext)->RelayText().size();
  };
  LServer.OnOutboundConnect = [](TZnContext*, const Exception* E) {
    if (E) std::cerr << "target refused: " << E->Message() << "\n";
  };
  LServer.OnDisconnect = [&](TZnContext*) {
    std::cout << "client left; so far " << LUp << " bytes up, " << LDown << " down\n";
  };
  LServer.SetActive(true);
  std::cout << "relaying 127.0.0.1:" << LBinding->Port() << " to " << AArgs[1] << ":" << AArgs[2] << "\n";
  std::string LLine;
  while (std::getline(std::cin, LLine)) {
  }
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"local-port target-host target-port", 3, 3}, Main);
}
