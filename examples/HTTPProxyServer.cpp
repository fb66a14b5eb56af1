// A small HTTP proxy on 127.0.0.1 for this machine's own browsers: GET and POST are relayed,
// https goes through CONNECT tunnels to port 443. Each relayed document's path and size is
// printed. The port is the first argument (8080 when none). Only this machine's clients are
// served (AllowedClients keeps its loopback default). The proxy runs until standard input
// ends (Ctrl-D).
//
//   ./HTTPProxyServer 8080 &
//   curl -x http://127.0.0.1:8080 http://example.org/
//   curl -p -x http://127.0.0.1:8080 https://example.org/

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include <Zarn/Protocols/HTTP/ZnHTTPProxyServer.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  std::mutex LOutput;  // outlives the proxy, whose threads use it
  TZnHTTPProxyServer LProxy;
  TZnSocketHandle* LBinding = LProxy.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(ZnExample::Port(AArgs.Or(0, std::to_string(TZnHTTPProxyServer::DefaultProxyPort)), true));
  // Assigning the event makes the proxy buffer each document (up to MaxDocumentSize) for it;
  // without it bodies are streamed through.
  LProxy.OnHTTPDocument = [&](TZnHTTPProxyServer*, const std::string& ADocument, TStream*& VStream,
                              const TZnHeaderList& AHeaders) {
    std::lock_guard<std::mutex> LLock(LOutput);
    std::cout << AHeaders[0] << "  " << ADocument << "  " << VStream->Size() << " bytes\n";
  };
  LProxy.OnException = [&](TZnContext*, const Exception& E) {
    std::lock_guard<std::mutex> LLock(LOutput);
    std::cerr << "client ended: " << E.Message() << "\n";
  };
  LProxy.SetActive(true);
  std::cout << "HTTP proxy on 127.0.0.1:" << LBinding->Port() << "\n";
  std::string LLine;
  while (std::getline(std::cin, LLine)) {
  }
  LProxy.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"[port]", 0, 1}, Main);
}
