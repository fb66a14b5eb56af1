// Fetches a URL and writes the body to standard output:
//   HttpGet http://127.0.0.1:8080/index.html
//   HttpGet https://example.org/ [ca-file]
// gzip and deflate bodies are asked for and decoded; an https server is verified against the
// system's trust store (or the CA file given) and its name checked.
#include <cstdio>
#include <iostream>
#include <memory>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnSSLIOHandlerOpenSSL.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

int main(int argc, char** argv) {
  using namespace Zarn;
  if (argc < 2) {
    std::cerr << "usage: HttpGet URL [ca-file]\n";
    return 2;
  }
  TZnHTTP LHTTP;
  TZnSSLIOHandlerSocketOpenSSL LTLS;  // plain http goes through it untouched
  if (argc > 2) LTLS.SSLOptions()->SetRootCertFile(argv[2]);
  LHTTP.SetIOHandler(&LTLS);
  LHTTP.SetReadTimeout(30000);
  TZnCompressorZLibEx LCompressor;
  LCompressor.SetMaxDecompressedSize(int64_t{1} << 30);
  LHTTP.SetCompressor(&LCompressor);
  try {
    const std::string LBody = LHTTP.Get(argv[1]);
    std::fwrite(LBody.data(), 1, LBody.size(), stdout);
    std::cerr << LHTTP.ResponseText() << " (" << LBody.size() << " bytes)\n";
  } catch (const EZnHTTPProtocolException& E) {
    std::cerr << E.what() << "\n" << E.ErrorMessage().substr(0, 2000) << "\n";
    return 1;
  } catch (const std::exception& E) {
    std::cerr << "error: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
