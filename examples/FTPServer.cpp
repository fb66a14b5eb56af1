// Serves one directory over FTP on 127.0.0.1: one user, whose password is read from the
// environment variable FTP_PASSWORD (so that it never shows in the process list), with
// downloads, uploads and listings in every data-connection mode, MODE Z, and the file
// commands (CWD, PWD, MKD, RMD, DELE, RNFR/RNTO, SIZE, MDTM, MFMT, checksums). With
// FTP_TLS_CERT and FTP_TLS_KEY naming a PEM certificate and key it offers explicit TLS
// (AUTH TLS, PROT P). No path leaves the directory: see FTPConfinedFileSystem.h.
// Usage: FTPServer directory user [port]; runs until Enter (or the end of its input).

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Rtl/SysUtils.h>

#include "ExampleMain.h"
#include "FTPConfinedFileSystem.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const char* LPassword = std::getenv("FTP_PASSWORD");
  if (LPassword == nullptr || *LPassword == '\0') throw ZnExample::EUsage("FTP_PASSWORD is not set");
  if (!DirectoryExists(AArgs[0])) throw ZnExample::EUsage("no such directory: " + AArgs[0]);
  const int LPort = ZnExample::Port(AArgs.Or(2, "2121"), true);
  TFTPConfinedFileSystem LFiles(AArgs[0]);
  TZnCompressorZLibEx LCompressor;
  TZnServerIOHandlerSSLOpenSSL LTLS;
  TZnFTPServer LServer;
  LServer.SetFTPFileSystem(&LFiles);
  LServer.SetCompressor(&LCompressor);
  const char* LCert = std::getenv("FTP_TLS_CERT");
  const char* LKey = std::getenv("FTP_TLS_KEY");
  if (LCert != nullptr && LKey != nullptr) {
    LTLS.SSLOptions()->SetCertFile(LCert);
    LTLS.SSLOptions()->SetKeyFile(LKey);
    LServer.SetIOHandler(&LTLS);
    LServer.SetUseTLS(utUseExplicitTLS);
  }
  const std::string LUser = AArgs[1];
  const std::string LSecret = LPassword;
  LServer.OnUserLogin = [LUser, LSecret](TZnFTPServerContext*, const std::string& AUsername,
                                         const std::string& APassword, bool& VAuthenticated) {
    VAuthenticated = AUsername == LUser && APassword == LSecret;
  };
  TZnSocketHandle* LBinding = LServer.Bindings()->Add();
  LBinding->SetIP("127.0.0.1");
  LBinding->SetPort(LPort);
  LServer.SetActive(true);
  std::cout << "serving " << AArgs[0] << " on 127.0.0.1:" << LBinding->Port() << "; Enter stops\n";
  std::string LLine;
  std::getline(std::cin, LLine);
  LServer.SetActive(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"directory user [port]", 2, 3, false,
                         "The password is read from FTP_PASSWORD; FTP_TLS_CERT and FTP_TLS_KEY (PEM files) turn on "
                         "explicit TLS."},
                        Main);
}
