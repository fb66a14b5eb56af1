#pragma once
// A test public-key infrastructure made once per test program with the openssl tool in a
// private temporary folder: a test CA, a rogue CA, and leaf certificates (EC P-256, SHA-256):
//   server     CN=localhost, DNS:localhost, IP:127.0.0.1, valid 10000 days (past 2050)
//   other      CN=other.test, DNS:other.test
//   untrusted  CN=localhost, signed by the rogue CA
//   expired    CN=localhost, expired yesterday
//   client     CN=Zarn Client; client-enc.key is its key encrypted with KeyPassword
// Each as <name>.pem and <name>.key; the CAs as ca.pem and rogue.pem. No key is kept in the
// repository.

#include <string>
#include <vector>

#include "Support/ZnPeerProcess.h"

namespace ZnTest {

class TZnTestPki {
public:
  static constexpr const char* KeyPassword = "s3cret pass";

  /// Made on first use.
  static TZnTestPki& Get();
  /// False when the tool is missing or a step failed (Error says which).
  bool Ready() const { return FReady; }
  const std::string& Error() const { return FError; }
  /// The openssl tool's path.
  const std::string& Openssl() const { return FOpenssl; }
  std::string File(const std::string& AName) const { return FDir.File(AName); }
  const std::string& Dir() const { return FDir.Path(); }

private:
  TZnTestPki();
  bool Run(std::vector<std::string> AArgs);
  bool MakeCA(const std::string& AName, const std::string& ASubject);
  bool MakeLeaf(const std::string& AName, const std::string& ACA, const std::string& ASubject, const std::string& ASAN,
                const std::string& ADays);

  TZnTempDir FDir;
  std::string FOpenssl;
  std::string FError;
  bool FReady = false;
};

}  // namespace ZnTest
