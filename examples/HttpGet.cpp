// Fetches a URL and writes the body to standard output:
//   HttpGet http://127.0.0.1:8080/index.html
//   HttpGet [--ca FILE] https://example.org/
// gzip and deflate bodies are asked for and decoded; an https server is verified against the
// system's trust store (or the authorities in FILE) and its name checked.
#include <cstdio>
#include <iostream>
#include <memory>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

#include "ExampleMain.h"

using namespace Zarn;

namespace {

int Main(const ZnExample::TArgs& AArgs) {
  TZnHTTP LHTTP;
  TZnSSLIOHandlerSocketOpenSSL LTLS;  // plain http goes through it untouched
  if (!AArgs.CAFile.empty()) LTLS.SSLOptions()->SetRootCertFile(AArgs.CAFile);
  LHTTP.SetIOHandler(&LTLS);
  LHTTP.SetReadTimeout(30000);
  TZnCompressorZLibEx LCompressor;
  LCompressor.SetMaxDecompressedSize(int64_t{1} << 30);
  LHTTP.SetCompressor(&LCompressor);
  try {
    const std::string LBody = LHTTP.Get(AArgs[0]);
    std::fwrite(LBody.data(), 1, LBody.size(), stdout);
    std::cerr << LHTTP.ResponseText() << " (" << LBody.size() << " bytes)\n";
  } catch (const EZnHTTPProtocolException& E) {
    // The server's error page follows its status line.
    std::cerr << E.what() << "\n" << E.ErrorMessage().substr(0, 2000) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return ZnExample::Run(argc, argv, {"URL", 1, 1, true}, Main); }
