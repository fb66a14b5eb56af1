// A small SOCKS 5 proxy on 127.0.0.1: clients log in with the user name and password given
// in ZARN_SOCKS_USER and ZARN_SOCKS_PASSWORD and may CONNECT to ports 80 and 443 of any
// host that is not on this machine's loopback. BIND stays refused (no OnBeforeBind).
// The port is the first argument (1080 when none); the server runs until standard input
// ends (press Ctrl-D).
//
//   ZARN_SOCKS_USER=me ZARN_SOCKS_PASSWORD=secret ./SocksServer 1080 &
//   curl -x socks5h://me:secret@127.0.0.1:1080 http://example.org/

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/LineServices/ZnSocksServer.h>
#include <Zarn/System/ZnStack.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const char* LUser = std::getenv("ZARN_SOCKS_USER");
  const char* LPassword = std::getenv("ZARN_SOCKS_PASSWORD");
  if (!LUser || !LPassword) throw ZnExample::EUsage("set ZARN_SOCKS_USER and ZARN_SOCKS_PASSWORD");
  const int LPort = ZnExample::Port(AArgs.Or(0, std::to_string(TZnCustomSocksServer::DefaultSocksPort)), true);
  TZnSocksServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetSocks5NeedsAuthentication(true);  // also turns SOCKS 4 away
  LServer.OnAuthenticate = [&](TZnSocksServerContext*, const std::string& AUser, const std::string& APassword,
                               bool& AAuthenticated) { AAuthenticated = AUser == LUser && APassword == LPassword; };
  LServer.OnBeforeConnect = [](TZnSocksServerContext*, const std::string&, std::string& AHost, int32_t& APort,
                               bool& AAllowed) {
    // Decide on the address, and connect to the very address that was checked.
    try {
      AHost = GStack->ResolveHost(AHost, Zn_IPv4);
    } catch (const Exception&) {
      AAllowed = false;
      return;
    }
    AAllowed = (APort == 80 || APort == 443) && AHost.rfind("127.", 0) != 0;
  };
  LServer.OnException = [](TZnContext*, const Exception& E) {
    std::cerr << "client ended: " << ZnExample::OneLine(E.Message()) << "\n";
  };
  LServer.SetActive(true);
  std::cout << "SOCKS 5 proxy on 127.0.0.1:" << LBinding->Port() << "\n";
  std::string LLine;
  while (std::getline(std::cin, LLine)) {
  }
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"[port]", 0, 1, false, "Logins: ZARN_SOCKS_USER and ZARN_SOCKS_PASSWORD. Ctrl-D stops."},
                        Main);
}
