// Lists a POP3 mailbox: logs in (with STLS, or TLS from the first byte on port 995), shows
// the message count and size, then each message's sender and subject read with TOP. Nothing
// is deleted. Usage: POP3Fetch [--ca FILE] host user [tls|pop3s|plain] [port]; the password
// is read from the environment variable POP3_PASSWORD, so that it never shows in the process
// list. "tls" (the default) requires STLS; certificates are checked against the system's
// store (or the authorities in FILE).

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const char* LPassword = std::getenv("POP3_PASSWORD");
  const std::string LMode = AArgs.Or(2, "tls");
  if (LMode != "tls" && LMode != "pop3s" && LMode != "plain") throw ZnExample::EUsage("unknown mode " + LMode);
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  if (!AArgs.CAFile.empty()) LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile);
  TZnPOP3 LPOP3;
  LPOP3.SetHost(AArgs[0]);
  LPOP3.SetUsername(AArgs[1]);
  LPOP3.SetPassword(LPassword ? LPassword : "");
  if (LMode != "plain") {
    LPOP3.SetIOHandler(&LTLS);
    LPOP3.SetUseTLS(LMode == "pop3s" ? utUseImplicitTLS : utUseRequireTLS);
  }
  if (AArgs.Count() > 3) LPOP3.SetPort(ZnExample::Port(AArgs[3]));
  LPOP3.SetReadTimeout(30000);
  LPOP3.Connect();
  const int32_t LCount = LPOP3.CheckMessages();
  std::cout << LCount << " messages, " << LPOP3.RetrieveMailBoxSize() << " bytes\n";
  for (int32_t I = 1; I <= LCount; ++I) {
    TZnMessage LMsg;
    LPOP3.RetrieveHeader(I, &LMsg);
    std::cout << I << ": " << LMsg.From()->Text() << " | " << LMsg.Subject() << "\n";
  }
  LPOP3.Disconnect();
  LPOP3.SetIOHandler(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"host user [tls|pop3s|plain] [port]", 2, 4, true, "The password is read from POP3_PASSWORD."},
                        Main);
}
