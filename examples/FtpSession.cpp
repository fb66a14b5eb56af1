// An FTP session: connect, log in (with AUTH TLS when asked for), show what the server
// offers, and quit. Usage: FtpSession [--ca FILE] host [port [user [password [tls]]]]; "tls"
// requires TLS on the control connection, verified against the system's trust store (or the
// authorities in FILE).

#include <iostream>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTP.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const std::string LTLSMode = AArgs.Or(4, "plain");
  if (LTLSMode != "plain" && LTLSMode != "tls") throw ZnExample::EUsage("the last argument is \"tls\" or nothing");
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  if (!AArgs.CAFile.empty()) LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile);
  TZnFTP LFTP;
  LFTP.SetHost(AArgs[0]);
  LFTP.SetPort(ZnExample::Port(AArgs.Or(1, "21")));
  LFTP.SetUsername(AArgs.Or(2, "anonymous"));
  LFTP.SetPassword(AArgs.Or(3, "guest@example.org"));
  if (LTLSMode == "tls") {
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
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv, {"host [port [user [password [tls]]]]", 1, 5, true}, Main);
}
