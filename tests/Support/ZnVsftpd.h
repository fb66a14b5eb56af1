#pragma once
// Debian's vsftpd as a test peer: a private configuration in a fresh temporary folder,
// listening on a free port of 127.0.0.1, anonymous logins into a root of the test's files,
// TLS with the test CA's server certificate. The test adds its own settings; the process
// it started is stopped when the object goes.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnPeerProcess.h"
#include "Support/ZnTestPki.h"
#include "Support/ZnTestSupport.h"

namespace ZnTest {

class TZnVsftpd {
public:
  /// AFiles go into the anonymous root (name to content); ASettings are further lines of
  /// vsftpd.conf ("name=value\n" each).
  explicit TZnVsftpd(const std::string& ASettings, const std::map<std::string, std::string>& AFiles = {}) {
    const std::string LProgram = FindProgram("vsftpd");
    if (LProgram.empty()) {
      FError = "vsftpd (package vsftpd) is not installed";
      return;
    }
    if (getpwnam("ftp") == nullptr) {
      FError = "vsftpd's anonymous user \"ftp\" does not exist";
      return;
    }
    // vsftpd insists on an empty, root-owned, not writable directory for its secure chroot,
    // and on an anonymous root the anonymous user cannot write.
    const std::string LEmpty = FDir.File("empty");
    const std::string LRoot = FDir.File("root");
    mkdir(LEmpty.c_str(), 0555);
    mkdir(LRoot.c_str(), 0755);
    for (const auto& [LName, LContent] : AFiles) std::ofstream(LRoot + "/" + LName) << LContent;
    for (int LTry = 0; LTry < 5 && !FProcess; ++LTry) {
      FPort = ClosedPort();
      const int LPasv = ClosedPort();
      std::ofstream LConfig(FDir.File("vsftpd.conf"));
      LConfig << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << FPort << "\n"
              << "background=NO\nanonymous_enable=YES\nanon_root=" << LRoot << "\nlocal_enable=NO\n"
              << "write_enable=NO\nsecure_chroot_dir=" << LEmpty << "\n"
              << "rsa_cert_file=" << TZnTestPki::Get().File("server.pem")
              << "\nrsa_private_key_file=" << TZnTestPki::Get().File("server.key") << "\n"
              << "pasv_enable=YES\npasv_address=127.0.0.1\npasv_min_port=" << LPasv << "\npasv_max_port=" << LPasv + 4
              << "\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nuse_localtime=NO\n"
              << "xferlog_enable=NO\nvsftpd_log_file=" << FDir.File("vsftpd.log") << "\n"
              << ASettings;
      LConfig.close();
      auto LProcess = std::make_unique<TZnPeerProcess>(std::vector<std::string>{LProgram, FDir.File("vsftpd.conf")},
                                                       FDir.Path());
      const bool LUp = WaitUntil([&] {
        const int LFd = ConnectTo(FPort);
        if (LFd < 0) return false;
        close(LFd);
        return true;
      }, 5000);
      if (LUp) FProcess = std::move(LProcess);
    }
    if (!FProcess) FError = "vsftpd did not start";
  }
  /// Why it cannot serve; '' when it runs.
  const std::string& Error() const { return FError; }
  int Port() const { return FPort; }
  /// The anonymous root (the files the server offers).
  std::string Root() const { return FDir.File("root"); }
  std::string Output() const { return FProcess ? FProcess->Output() : ""; }

private:
  TZnTempDir FDir;
  std::unique_ptr<TZnPeerProcess> FProcess;
  std::string FError;
  int FPort = 0;
};

}  // namespace ZnTest
