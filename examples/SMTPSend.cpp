// Sends a short text message through a mail server:
//   SMTPSend [--ca FILE] <host> <port> <from> <to> <subject> [user password]
// The body is read from standard input. With a user name the client requires STARTTLS
// before it logs in (the password never goes in plain text); the server's certificate is
// checked against the system's trusted authorities (or those in FILE).
#include <iostream>
#include <iterator>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  if (AArgs.Count() == 6) throw ZnExample::EUsage("a user name needs a password");
  const int LPort = ZnExample::Port(AArgs[1]);
  const std::string LBody((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  TZnSMTP LSMTP;
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  LTLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
  LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile.empty() ? "/etc/ssl/certs/ca-certificates.crt" : AArgs.CAFile);
  LSMTP.SetIOHandler(&LTLS);
  LSMTP.SetHost(AArgs[0]);
  LSMTP.SetPort(LPort);
  LSMTP.SetReadTimeout(30000);
  LSMTP.SetMailAgent("Zarn SMTPSend");
  if (AArgs.Count() == 7) {
    LSMTP.SetUseTLS(utUseRequireTLS);
    LSMTP.SetUsername(AArgs[5]);
    LSMTP.SetPassword(AArgs[6]);
  }

  TZnMessage LMsg;
  LMsg.From()->SetText(AArgs[2]);
  LMsg.Recipients().SetEMailAddresses(AArgs[3]);
  LMsg.SetSubject(AArgs[4]);
  LMsg.Body().SetText(LBody);
  try {
    LSMTP.Connect();
    LSMTP.Send(&LMsg);
    LSMTP.Disconnect();
  } catch (const EZnSMTPReplyError& E) {
    std::cerr << "refused: " << E.ErrorCode() << " " << E.EnhancedCode().ReplyAsStr() << " "
              << ZnExample::OneLine(E.Message()) << "\n";
    return 1;
  }
  std::cout << "sent\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return ZnExample::Run(argc, argv,
                        {"host port from to subject [user password]", 5, 7, true,
                         "The message's text is read from standard input."},
                        Main);
}
