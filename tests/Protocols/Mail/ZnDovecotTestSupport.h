#pragma once
// A private Dovecot for the mail clients' interop tests: started on loopback ports with its
// own configuration, a passwd-file of one plaintext virtual user and a maildir the test
// fills, in a temporary directory; stopped (by its process id) when the object goes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Protocols/Foundation/ZnSSLTestSupport.h"

namespace ZnTest {

class TZnDovecot {
public:
  static constexpr const char* kProgram = "/usr/sbin/dovecot";

  /// '' when Dovecot with the login program of AProtocol ("pop3", "imap") can run here;
  /// otherwise why the test skips.
  static std::string SkipReason(const std::string& AProtocol) {
    const std::string LLogin = "/usr/lib/dovecot/" + AProtocol + "-login";
    if (access(kProgram, X_OK) != 0 || access(LLogin.c_str(), X_OK) != 0)
      return "dovecot-" + AProtocol + "d is not installed (" + LLogin + ")";
    if (geteuid() != 0) return "Dovecot's private instance needs root (it switches to its own users)";
    return TLSSkipReason();
  }

  /// AProtocol is the service ("pop3", "imap"); its plain listener is Port(), its TLS one
  /// TLSPort(). AExtraConfig is appended to the configuration.
  TZnDovecot(std::string AProtocol, std::string AUser, std::string APassword, std::string AExtraConfig = "")
      : FProtocol(std::move(AProtocol)),
        FUser(std::move(AUser)),
        FPassword(std::move(APassword)),
        FExtraConfig(std::move(AExtraConfig)) {}

  /// The maildir of the user ("" for the inbox, else a folder such as ".Sent").
  std::string Maildir(const std::string& AFolder = "") const { return FDir.File("home") + "/Maildir" + AFolder; }

  /// Starts Dovecot with AMessages in the inbox, in order; false (with the reason in
  /// VOutput) when it did not come up.
  bool Start(const std::vector<std::string>& AMessages, std::string& VOutput) {
    FPort = ClosedPort();
    FTLSPort = ClosedPort();
    std::ofstream(FDir.File("passwd")) << FUser << ":{PLAIN}" << FPassword << "::::::\n";
    const std::string LHome = FDir.File("home");
    for (const char* D : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"})
      mkdir((LHome + D).c_str(), 0700);
    for (size_t I = 0; I < AMessages.size(); ++I) {
      const std::string LName = LHome + "/Maildir/cur/" + std::to_string(1000000 + I) + ".M" + std::to_string(I) +
                                "P1.localhost:2,";
      std::ofstream(LName, std::ios::binary) << AMessages[I];
    }
    std::string LOut;
    RunProgram({"chown", "-R", "65534:65534", LHome}, LOut);
    std::ofstream(FDir.File("dovecot.conf"))
        << "protocols = " << FProtocol << "\n"
        << "listen = 127.0.0.1\n"
        << "base_dir = " << FDir.File("run") << "\n"
        << "state_dir = " << FDir.File("state") << "\n"
        << "instance_name = zn-" << FProtocol << "-" << getpid() << "\n"
        << "log_path = " << FDir.File("dovecot.log") << "\n"
        << "ssl = yes\n"
        << "ssl_cert = <" << Pki("server.pem") << "\n"
        << "ssl_key = <" << Pki("server.key") << "\n"
        << "disable_plaintext_auth = no\n"
        << "auth_mechanisms = plain apop cram-md5\n"
        << "auth_failure_delay = 0\n"
        << "hostname = localhost\n"
        << "mail_location = maildir:~/Maildir\n"
        << "passdb {\n  driver = passwd-file\n  args = " << FDir.File("passwd") << "\n}\n"
        << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << LHome << "\n}\n"
        << "service " << FProtocol << "-login {\n"
        << "  inet_listener " << FProtocol << " {\n    address = 127.0.0.1\n    port = " << FPort << "\n  }\n"
        << "  inet_listener " << FProtocol << "s {\n    address = 127.0.0.1\n    port = " << FTLSPort
        << "\n    ssl = yes\n  }\n"
        << "}\n"
        << FExtraConfig;
    FServer = std::make_unique<TZnPeerProcess>(
        std::vector<std::string>{kProgram, "-F", "-c", FDir.File("dovecot.conf")}, FDir.Path());
    const bool LUp = WaitUntil(
        [&] {
          const int LFd = ConnectTo(FPort);
          if (LFd >= 0) close(LFd);
          return LFd >= 0;
        },
        20000);
    if (!LUp) VOutput = FServer->Output() + Log();
    return LUp;
  }

  std::string Log() const {
    std::ifstream LIn(FDir.File("dovecot.log"), std::ios::binary);
    std::ostringstream LOut;
    LOut << LIn.rdbuf();
    return LOut.str();
  }
  int Port() const { return FPort; }
  int TLSPort() const { return FTLSPort; }
  const TZnTempDir& Dir() const { return FDir; }

private:
  std::string FProtocol;
  std::string FUser;
  std::string FPassword;
  std::string FExtraConfig;
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FServer;  // after FDir: stopped before the directory goes
  int FPort = 0;
  int FTLSPort = 0;
};

}  // namespace ZnTest
