// Sends a short text message through a mail server:
//   SMTPSend <host> <port> <from> <to> <subject> [user password]
// The body is read from standard input. With a user name the client requires STARTTLS
// before it logs in (the password never goes in plain text); the server's certificate is
// checked against the system's trusted authorities.
#include <iostream>
#include <iterator>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

int main(int argc, char** argv) {
  using namespace Zarn;
  if (argc != 6 && argc != 8) {
    std::cerr << "usage: SMTPSend <host> <port> <from> <to> <subject> [user password]\n";
    return 2;
  }
  const std::string LBody((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());

  TZnSMTP LSMTP;
  TZnSSLIOHandlerSocketOpenSSL LTLS;
  LTLS.SSLOptions()->SetVerifyMode({sslvrfPeer});
  LTLS.SSLOptions()->SetRootCertFile("/etc/ssl/certs/ca-certificates.crt");
  LSMTP.SetIOHandler(&LTLS);
  LSMTP.SetHost(argv[1]);
  LSMTP.SetPort(std::stoi(argv[2]));
  LSMTP.SetReadTimeout(30000);
  LSMTP.SetMailAgent("Zarn SMTPSend");
  if (argc == 8) {
    LSMTP.SetUseTLS(utUseRequireTLS);
    LSMTP.SetUsername(argv[6]);
    LSMTP.SetPassword(argv[7]);
  }

  TZnMessage LMsg;
  LMsg.From()->SetText(argv[3]);
  LMsg.Recipients().SetEMailAddresses(argv[4]);
  LMsg.SetSubject(argv[5]);
  LMsg.Body().SetText(LBody);
  try {
    LSMTP.Connect();
    LSMTP.Send(&LMsg);
    LSMTP.Disconnect();
  } catch (const EZnSMTPReplyError& E) {
    std::cerr << "refused: " << E.ErrorCode() << " " << E.EnhancedCode().ReplyAsStr() << " " << E.Message() << "\n";
    return 1;
  } catch (const Exception& E) {
    std::cerr << "failed: " << E.Message() << "\n";
    return 1;
  }
  std::cout << "sent\n";
  return 0;
}
