// A compressed connection: an echo server and a client on loopback, both ends compressing
// with zlib from the first byte (each direction one stream, every block sync-flushed). The
// client sends a few lines and prints how many bytes crossed the wire for them.

#include <cstdint>
#include <iostream>
#include <string>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs&) {
  // The server gives each connection its own compression intercept.
  TZnServerCompressionIntercept LServerCompression;
  LServerCompression.SetCompressionLevel(6);

  TZnTCPServer LServer;
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(0);  // the OS picks a free port
  LServer.SetIntercept(&LServerCompression);
  LServer.OnExecute = [](TZnContext* AContext) {
    TZnIOHandler* LIO = AContext->Connection()->IOHandler();
    LIO->WriteLn(LIO->ReadLn());
  };
  LServer.SetActive(true);

  // The client's I/O handler carries the intercept; what it sends after compression is
  // what goes on the wire.
  TZnCompressionIntercept LCompression;
  LCompression.SetCompressionLevel(6);
  int64_t LWireBytes = 0;
  LCompression.OnSend = [&](TZnConnectionIntercept*, TZnBytes& ABlock) { LWireBytes += ABlock.size(); };
  TZnIOHandlerStack LIOHandler;
  LIOHandler.SetIntercept(&LCompression);
  TZnTCPClient LClient;
  LClient.SetIOHandler(&LIOHandler);
  LClient.Connect("127.0.0.1", LBinding->Port());

  int64_t LPlainBytes = 0;
  const std::string LLine = "the same words again and again, the same words again and again";
  for (int I = 0; I < 5; ++I) {
    LClient.IOHandler()->WriteLn(LLine);
    LPlainBytes += static_cast<int64_t>(LLine.size()) + 2;
    std::cout << "echo: " << LClient.IOHandler()->ReadLn() << '\n';
  }
  std::cout << LPlainBytes << " bytes of lines went out as " << LWireBytes << " bytes on the wire\n";
  LClient.Disconnect();
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"", 0, 0}, Main); }
