// An FTP session: connect, log in (with AUTH TLS when asked for), show what the server
// offers, and quit. Usage: FtpSession host [port [user [password [tls]]]]; "tls" requires
// TLS on the control connection, verified against the system's trust store.

#include <iostream>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

using namespace Zarn;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " host [port [user [password [tls]]]]\n";
    return 2;
  }
  try {
    TZnSSLIOHandlerSocketOpenSSL LTLS;
    TZnFTP LFTP;
    LFTP.SetHost(argv[1]);
    if (argc > 2) LFTP.SetPort(std::stoi(argv[2]));
    LFTP.SetUsername(argc > 3 ? argv[3] : "anonymous");
    LFTP.SetPassword(argc > 4 ? argv[4] : "guest@example.org");
    if (argc > 5 && std::string(argv[5]) == "tls") {
      LFTP.SetIOHandler(&LTLS);
      LFTP.SetUseTLS(utUseRequireTLS);
    }
    LFTP.OnBannerBeforeLogin = [](TObject*, const std::string& AMsg) { std::cout << AMsg << "\n"; };
    LFTP.Connect();
    std::cout << "logged in: " << LFTP.LoginReply().DisplayName() << "\n"
              << "system: " << LFTP.ServerSystemText() << "\n"
              << "control connection encrypted: " << (LFTP.ControlTLSActive() ? "yes" : "no") << "\n"
              << "features:\n";
    for (int I = 0; I < LFTP.CapabilityList()->Count(); ++I) std::cout << "  " << (*LFTP.CapabilityList())[I] << "\n";
    LFTP.Quit();
    LFTP.SetIOHandler(nullptr);
  } catch (const std::exception& E) {
    std::cerr << "FTP session failed: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
