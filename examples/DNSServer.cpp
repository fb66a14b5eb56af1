// A small authoritative DNS server: serves one zone from text on a loopback port, and
// forwards other names for local clients to an upstream resolver, caching the answers.
//
//   DNSServer [port] [upstream]     e.g.  DNSServer 5353 127.0.0.1:53
//   dig @127.0.0.1 -p 5353 www.example.test
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <Zarn/Protocols/Names/ZnDNSServer.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {
volatile std::sig_atomic_t GStop = 0;
void OnSignal(int) { GStop = 1; }
int Main(const ZnExample::TArgs& AArgs) {
  const int LPort = ZnExample::Port(AArgs.Or(0, "5353"), true);
  TZnDNS_UDPServer LServer;
  TStringList LZone;
  LZone.SetText(
      "$ORIGIN example.test.\n"
      "$TTL 3600\n"
      "@    IN SOA ns1 hostmaster 2024010101 7200 900 1209600 300\n"
      "@    IN NS  ns1\n"
      "@    IN MX  10 mail\n"
      "ns1  IN A   127.0.0.1\n"
      "mail IN A   127.0.0.2\n"
      "www  IN CNAME ns1\n");
  if (!LServer.LoadZoneStrings(&LZone, "")) {
    std::fprintf(stderr, "zone text rejected\n");
    return 1;
  }
  LServer.RootDNS_NET()->Clear();
  if (AArgs.Count() > 1) LServer.RootDNS_NET()->Add(AArgs[1]);  // forwarding only with an upstream given
  LServer.SetCacheUnknowZone(true);
  LServer.OnAfterQuery = [](TZnSocketHandle* ABinding, TDNSHeader*, std::string&, const std::string& ACode,
                            const std::string&) {
    std::printf("%s:%d %s\n", ABinding->PeerIP().c_str(), ABinding->PeerPort(), ACode.c_str());
    std::fflush(stdout);
  };
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetActive(true);
  std::printf("serving example.test. on 127.0.0.1:%d (Ctrl-C stops)\n", LServer.Bindings()->Items(0)->Port());
  std::fflush(stdout);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!GStop) usleep(200 * 1000);  // any thread may take the signal
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"[port] [upstream]", 0, 2}, Main);
}
