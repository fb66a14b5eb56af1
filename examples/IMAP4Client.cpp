// Looks into an IMAP4 mailbox: logs in (with STARTTLS, or TLS from the first byte on port
// 993), lists the folders, selects INBOX, searches the unseen messages and shows the
// sender and subject of the first of them, fetched with BODY.PEEK so that it stays unseen.
// Nothing is changed. Usage: IMAP4Client host user [tls|imaps|plain] [port]; the password is
// read from the environment variable IMAP4_PASSWORD, so that it never shows in the process
// list. "tls" (the default) requires STARTTLS; certificates are checked against the system's
// store.

#include <cstdlib>
#include <iostream>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnMessage.h>

using namespace Zarn;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " host user [tls|imaps|plain] [port]   (password in IMAP4_PASSWORD)\n";
    return 2;
  }
  const char* LPassword = std::getenv("IMAP4_PASSWORD");
  const std::string LMode = argc > 3 ? argv[3] : "tls";
  try {
    TZnSSLIOHandlerSocketOpenSSL LTLS;
    TZnIMAP4 LIMAP;
    LIMAP.SetHost(argv[1]);
    LIMAP.SetUsername(argv[2]);
    LIMAP.SetPassword(LPassword ? LPassword : "");
    if (LMode != "plain") {
      LIMAP.SetIOHandler(&LTLS);
      LIMAP.SetUseTLS(LMode == "imaps" ? utUseImplicitTLS : utUseRequireTLS);
    }
    if (argc > 4) LIMAP.SetPort(std::stoi(argv[4]));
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
  } catch (const std::exception& E) {
    std::cerr << "IMAP4 session failed: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
