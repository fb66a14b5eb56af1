#pragma once
// A private Dovecot (dovecot-imapd) for the IMAP4 benchmarks: one user with a Maildir in a
// temporary directory, plain-text login, listening on 127.0.0.1 on a port the OS picked.
// Needs root (Dovecot switches to its own users); without it, or without Dovecot, Up() is
// false and Error() says why.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>

#include "ZnBenchSockets.h"

namespace ZnBench {

/// What one benchmark's Dovecot is made of.
struct TDovecotSetup {
  std::string Name;  // prefix of the temporary directory ("/tmp/<Name>-XXXXXX") and the instance name
  std::string User;
  std::string Password;
  bool PlainMechanism = false;  // offer only the PLAIN mechanism ("auth_mechanisms = plain")
  // Writes the messages under AHome + "/Maildir" (whose new, cur and tmp exist already),
  // adding any folders it needs; the tree is handed to Dovecot's user afterwards.
  std::function<void(const std::string& AHome)> FillMaildir;
};

/// Dovecot started in its own temporary directory by the constructor, stopped and removed
/// by the destructor.
class TDovecot {
public:
  explicit TDovecot(const TDovecotSetup& ASetup) {
    if (access("/usr/sbin/dovecot", X_OK) != 0 || access("/usr/lib/dovecot/imap-login", X_OK) != 0) {
      FError = "dovecot-imapd is not installed";
      return;
    }
    if (geteuid() != 0) {
      FError = "Dovecot's private instance needs root";
      return;
    }
    std::string LTemplate = "/tmp/" + ASetup.Name + "-XXXXXX";
    if (mkdtemp(LTemplate.data()) == nullptr) {
      FError = "no temporary directory";
      return;
    }
    FDir = LTemplate;
    chmod(FDir.c_str(), 0755);
    const std::string LHome = FDir + "/home";
    for (const char* D : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"}) {
      mkdir((LHome + D).c_str(), 0700);
    }
    if (ASetup.FillMaildir) ASetup.FillMaildir(LHome);
    std::system(("chown -R 65534:65534 '" + LHome + "'").c_str());
    std::ofstream(FDir + "/passwd") << ASetup.User << ":{PLAIN}" << ASetup.Password << "::::::\n";
    int LProbe = 0;
    close(Listener(LProbe));
    FPort = LProbe;
    std::ofstream(FDir + "/dovecot.conf")
        << "protocols = imap\nlisten = 127.0.0.1\nbase_dir = " << FDir << "/run\nstate_dir = " << FDir
        << "/state\ninstance_name = " << ASetup.Name << "-" << getpid() << "\nlog_path = " << FDir
        << "/dovecot.log\nssl = no\ndisable_plaintext_auth = no\n"
        << (ASetup.PlainMechanism ? "auth_mechanisms = plain\n" : "") << "mail_location = maildir:~/Maildir\n"
        << "passdb {\n  driver = passwd-file\n  args = " << FDir << "/passwd\n}\n"
        << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << LHome << "\n}\n"
        << "service imap-login {\n  inet_listener imap {\n    address = 127.0.0.1\n    port = " << FPort
        << "\n  }\n  inet_listener imaps {\n    port = 0\n  }\n}\n";
    FPid = fork();
    if (FPid == 0) {
      const std::string LConf = FDir + "/dovecot.conf";
      execl("/usr/sbin/dovecot", "dovecot", "-F", "-c", LConf.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up to 20 s for the listener to accept.
    for (int I = 0; I < 200; ++I) {
      const int LFd = ConnectTo(FPort);
      if (LFd >= 0) {
        close(LFd);
        return;
      }
      usleep(100000);
    }
    FError = "Dovecot did not come up (see " + FDir + "/dovecot.log)";
    FPort = 0;
  }

  ~TDovecot() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    std::error_code E;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, E);
  }

  TDovecot(const TDovecot&) = delete;
  TDovecot& operator=(const TDovecot&) = delete;

  bool Up() const { return FPid > 0 && FPort > 0; }
  int Port() const { return FPort; }
  const std::string& Error() const { return FError; }

private:
  std::string FDir;
  std::string FError;
  pid_t FPid = 0;
  int FPort = 0;
};

}  // namespace ZnBench
