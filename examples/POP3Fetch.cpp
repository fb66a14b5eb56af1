// Lists a POP3 mailbox: logs in (with STLS, or TLS from the first byte on port 995), shows
// the message count and size, then each message's sender and subject read with TOP. Nothing
// is deleted. Usage: POP3Fetch host user [tls|pop3s|plain] [port]; the password is read from
// the environment variable POP3_PASSWORD, so that it never shows in the process list.
// "tls" (the default) requires STLS; certificates are checked against the system's store.

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>

using namespace Zarn;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " host user [tls|pop3s|plain] [port]   (password in POP3_PASSWORD)\n";
    return 2;
  }
  const char* LPassword = std::getenv("POP3_PASSWORD");
  const std::string LMode = argc > 3 ? argv[3] : "tls";
  try {
    TZnSSLIOHandlerSocketOpenSSL LTLS;
    TZnPOP3 LPOP3;
    LPOP3.SetHost(argv[1]);
    LPOP3.SetUsername(argv[2]);
    LPOP3.SetPassword(LPassword ? LPassword : "");
    if (LMode != "plain") {
      LPOP3.SetIOHandler(&LTLS);
      LPOP3.SetUseTLS(LMode == "pop3s" ? utUseImplicitTLS : utUseRequireTLS);
    }
    if (argc > 4) LPOP3.SetPort(std::stoi(argv[4]));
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
  } catch (const std::exception& E) {
    std::cerr << "POP3 session failed: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
