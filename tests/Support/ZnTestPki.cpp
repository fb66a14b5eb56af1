/*
 * Builds the test certificates by running openssl commands in one temporary directory, so the
 * steps pass files to each other by plain relative names. Each step goes through Run, which keeps
 * a failing command's output in FError. The files last as long as the single object that Get
 * returns.
 */
#include "Support/ZnTestPki.h"

#include <fstream>

namespace ZnTest {

TZnTestPki& TZnTestPki::Get() {
  static TZnTestPki LPki;
  return LPki;
}

TZnTestPki::TZnTestPki() {
  FOpenssl = FindProgram("openssl");
  if (FOpenssl.empty()) {
    FError = "the openssl tool (package openssl) is not installed";
    return;
  }
  // The order matters: a leaf needs its CA's files, and the last step reads client.key. The first
  // failure skips the rest, so FError describes that step. A lifetime of "-1" days puts the end
  // date in the past.
  FReady = MakeCA("ca", "/C=XX/O=Zarn Test/CN=Zarn Test CA") && MakeCA("rogue", "/CN=Rogue CA") &&
           MakeLeaf("server", "ca", "/CN=localhost", "DNS:localhost,IP:127.0.0.1", "10000") &&
           MakeLeaf("other", "ca", "/O=Other/CN=other.test", "DNS:other.test", "30") &&
           MakeLeaf("untrusted", "rogue", "/CN=localhost", "DNS:localhost", "30") &&
           MakeLeaf("expired", "ca", "/CN=localhost", "DNS:localhost", "-1") &&
           MakeLeaf("client", "ca", "/CN=Zarn Client", "DNS:client.test", "30") &&
           Run({"pkey", "-in", "client.key", "-aes256", "-passout", std::string("pass:") + KeyPassword, "-out",
                "client-enc.key"});
}

bool TZnTestPki::Run(std::vector<std::string> AArgs) {
  AArgs.insert(AArgs.begin(), FOpenssl);
  std::string LOutput;
  if (RunProgram(AArgs, LOutput, FDir.Path()) == 0) return true;
  // AArgs[0] is now the tool's path, so AArgs[1] is the subcommand, as in "openssl req failed: ".
  FError = "openssl " + AArgs[1] + " failed: " + LOutput;
  return false;
}

bool TZnTestPki::MakeCA(const std::string& AName, const std::string& ASubject) {
  return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              AName + ".key", "-out", AName + ".pem", "-days", "30", "-sha256", "-subj", ASubject, "-addext",
              "basicConstraints=critical,CA:true"});
}

bool TZnTestPki::MakeLeaf(const std::string& AName, const std::string& ACA, const std::string& ASubject,
                          const std::string& ASAN, const std::string& ADays) {
  {
    // The temporary stream closes at the end of this statement, so the extension file is complete
    // before openssl reads it.
    std::ofstream(FDir.File(AName + ".ext")) << "subjectAltName=" << ASAN << "\n";
  }
  return Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", AName + ".key",
              "-out", AName + ".csr", "-subj", ASubject}) &&
         Run({"x509", "-req", "-in", AName + ".csr", "-CA", ACA + ".pem", "-CAkey", ACA + ".key", "-CAcreateserial",
              "-days", ADays, "-sha256", "-extfile", AName + ".ext", "-out", AName + ".pem"});
}

}  // namespace ZnTest
