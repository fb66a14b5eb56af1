// Looks into an IMAP4 mailbox: logs in (with STARTTLS, or TLS from the first byte on port
// 993), lists the folders, selects INBOX, searches the unseen messages and shows the
// sender and subject of the first of them, fetched with BODY.PEEK so that it stays unseen.
// Nothing is changed. Usage: IMAP4Client [--ca FILE] host user [tls|imaps|plain] [port]; the
// password is read from the environment variable IMAP4_PASSWORD, so that it never shows in
// the process list. "tls" (the default) requires STARTTLS; certificates are checked against
// the system's store (or the authorities in FILE).

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  const char* LPassword = std::getenv("IMAP4_PASSWORD");
  const std::string LMode = AArgs.Or(2, "tls");
  if (LMode != "tls" && LMode != "imaps" && LMode != "plain") throw ZnExample::EUsage("unknown mode " + LMode);
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  if (!AArgs.CAFile.empty()) LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile);
  TZnIMAP4 LIMAP;
  LIMAP.SetHost(AArgs[0]);
  LIMAP.SetUsername(AArgs[1]);
  LIMAP.SetPassword(LPassword ? LPassword : "");
  if (LMode != "plain") {
    LIMAP.SetIOHandler(&LTLS);
    LIMAP.SetUseTLS(LMode == "imaps" ? utUseImplicitTLS : utUseRequireTLS);
  }
  if (AArgs.Count() > 3) LIMAP.SetPort(ZnExample::Port(AArgs[3]));
  LIMAP.SetReadTimeout(30000);
  if (!LIMAP.Connect(true)) {
    std::cerr << "login refused\n";
    return 1;
  }
  TStringList LFolders;
  if (LIMAP.ListMailBoxes(&LFolders)) {
    for (int I = 0; I < LFolders.Count(); ++I) std::cout << "folder: " << LFolders.Get(I) << "\n";
  }
  if (!LIMAP.SelectMailBox("INBOX")) {
    std::cerr << "INBOX cannot be selected\n";
    return 1;
  }
  std::cout << "INBOX: " << LIMAP.MailBox().TotalMsgs() << " messages\n";
  TZnIMAP4SearchRec LUnseen;
  LUnseen.SearchKey = skUnseen;
  if (LIMAP.SearchMailBox({LUnseen})) {
    const TLongIntArray& LFound = LIMAP.MailBox().SearchResult();
    std::cout << LFound.size() << " unseen\n";
    TZnMessage LMsg;
    if (!LFound.empty() && LIMAP.RetrievePeek(LFound.front(), &LMsg)) {
      std::cout << LFound.front() << ": " << LMsg.From()->Text() << " | " << LMsg.Subject() << "\n";
    }
  }
  LIMAP.Disconnect();
  LIMAP.SetIOHandler(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"host user [tls|imaps|plain] [port]", 2, 4, true, "The password is read from IMAP4_PASSWORD."},
                        Main);
}
