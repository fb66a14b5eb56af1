// An echo server and a quote-of-the-day server on loopback, and their clients.
#include <cstdio>
#include <string>

#include <Zarn/Protocols/LineServices/ZnEcho.h>
#include <Zarn/Protocols/LineServices/ZnEchoServer.h>
#include <Zarn/Protocols/LineServices/ZnQOTD.h>
#include <Zarn/Protocols/LineServices/ZnQOTDServer.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs&) {
  TZnECHOServer LEchoServer;
  TZnSocketHandle* LEchoBinding = LEchoServer.Bindings()->Add();
  LEchoBinding->SetIP("127.0.0.1");
  LEchoBinding->SetPort(0);  // the OS picks a free port
  LEchoServer.SetActive(true);

  TZnQOTDServer LQuoteServer;
  TZnSocketHandle* LQuoteBinding = LQuoteServer.Bindings()->Add();
  LQuoteBinding->SetIP("127.0.0.1");
  LQuoteBinding->SetPort(0);
  LQuoteServer.OnCommandQOTD = [](TZnContext*, std::string& AQuote) {  // on the connection's thread
    AQuote = "Simplicity is prerequisite for reliability.\r\n";
  };
  LQuoteServer.SetActive(true);

  TZnEcho LEcho;
  LEcho.SetReadTimeout(5000);
  LEcho.Connect("127.0.0.1", LEchoBinding->Port());
  const std::string LAnswer = LEcho.Echo("Hello, echo!");
  std::printf("echo: %s (%u ms)\n", LAnswer.c_str(), LEcho.RoundTripTime());
  LEcho.Disconnect();

  TZnQOTD LQuote;
  LQuote.SetHost("127.0.0.1");
  LQuote.SetPort(LQuoteBinding->Port());
  std::printf("quote: %s", LQuote.GetQuote().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"", 0, 0}, Main); }
