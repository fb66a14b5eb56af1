// Serves one directory over FTP on 127.0.0.1: one user, whose password is read from the
// environment variable FTP_PASSWORD (so that it never shows in the process list), working
// on the files with the commands that need no data connection (CWD, PWD, MKD, RMD, DELE,
// RNFR/RNTO, SIZE, MDTM, MFMT, checksums). No path leaves the directory: see
// FTPConfinedFileSystem.h. Usage: FTPServer directory user [port]; runs until Enter.

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include "FTPConfinedFileSystem.h"

using namespace Zarn;

int main(int argc, char** argv) {
  const char* LPassword = std::getenv("FTP_PASSWORD");
  if (argc < 3 || LPassword == nullptr || *LPassword == '\0') {
    std::cerr << "usage: " << argv[0] << " directory user [port]   (password in FTP_PASSWORD)\n";
    return 2;
  }
  try {
    TFTPConfinedFileSystem LFiles(argv[1]);
    TZnFTPServer LServer;
    LServer.SetFTPFileSystem(&LFiles);
    const std::string LUser = argv[2];
    const std::string LSecret = LPassword;
    LServer.OnUserLogin = [LUser, LSecret](TZnFTPServerContext*, const std::string& AUsername,
                                           const std::string& APassword, bool& VAuthenticated) {
      VAuthenticated = AUsername == LUser && APassword == LSecret;
    };
    TZnSocketHandle* LBinding = LServer.Bindings()->Add();
    LBinding->SetIP("127.0.0.1");
    LBinding->SetPort(argc > 3 ? std::atoi(argv[3]) : 2121);
    LServer.SetActive(true);
    std::cout << "serving " << argv[1] << " on 127.0.0.1:" << LBinding->Port() << "; Enter stops\n";
    std::string LLine;
    std::getline(std::cin, LLine);
    LServer.SetActive(false);
  } catch (const std::exception& E) {
    std::cerr << "error: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
