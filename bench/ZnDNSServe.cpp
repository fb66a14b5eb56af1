// The DNS server for bench/ZnDNSServerSpeed.sh: serves the zone text of one file over UDP and
// TCP on 127.0.0.1, without upstreams and without per-query output, until its input ends.
//
//   ZnDNSServe zone-file port
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSServer.h>

using namespace Zarn;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ZnDNSServe zone-file port\n");
    return 2;
  }
  std::ifstream LIn(argv[1], std::ios::binary);
  std::stringstream LText;
  LText << LIn.rdbuf();
  TStringList LZone;
  LZone.SetText(LText.str());
  TZnDNSServer LServer;
  if (!LServer.UDPTunnel()->LoadZoneStrings(&LZone, "")) {
    std::fprintf(stderr, "zone text rejected: %s\n", LServer.UDPTunnel()->ZoneLoadError().c_str());
    return 1;
  }
  LServer.UDPTunnel()->RootDNS_NET()->Clear();
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(std::atoi(argv[2]));
  LServer.SetActive(true);
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string LLine; std::getline(std::cin, LLine);) {
  }
  LServer.SetActive(false);
  return 0;
}
