// The HTTP client's side of bench/ZnHTTPClientSpeed.sh: fetches every URL (given as
// arguments, or one a line in the file after --list) with one client, so that the connection
// is kept alive between them, into a stream that only counts the bytes. Prints the bytes and
// the seconds. --gzip asks for compressed bodies and decodes them. --put N URL sends N small
// PUTs (a 1 KiB body each) to URL on one connection instead.
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/HTTP/ZnHTTP.h>

namespace {

class TCountingStream : public Zarn::TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FCount += ACount;
    return ACount;
  }
  int64_t Seek(int64_t, Zarn::TSeekOrigin) override { return FCount; }
  int64_t FCount = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace Zarn;
  bool LGzip = false;
  int LPuts = 0;
  std::vector<std::string> LURLs;
  for (int I = 1; I < argc; ++I) {
    const std::string LArg = argv[I];
    if (LArg == "--gzip") {
      LGzip = true;
    } else if (LArg == "--put" && I + 1 < argc) {
      LPuts = std::atoi(argv[++I]);
    } else if (LArg == "--list" && I + 1 < argc) {
      std::ifstream LList(argv[++I]);
      for (std::string LLine; std::getline(LList, LLine);) {
        if (!LLine.empty()) LURLs.push_back(LLine);
      }
    } else {
      LURLs.push_back(LArg);
    }
  }
  TZnHTTP LHTTP;
  TZnCompressorZLibEx LCompressor;
  if (LGzip) LHTTP.SetCompressor(&LCompressor);
  TCountingStream LSink;
  const auto LStart = std::chrono::steady_clock::now();
  try {
    if (LPuts > 0) {
      TStringStream LBody(std::string(1024, 'p'));
      for (int I = 0; I < LPuts; ++I) LHTTP.Put(LURLs.at(0), &LBody, &LSink);
    } else {
      for (const std::string& LURL : LURLs) LHTTP.Get(LURL, &LSink);
    }
  } catch (const std::exception& E) {
    std::cerr << "error: " << E.what() << "\n";
    return 1;
  }
  const double LSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - LStart).count();
  std::printf("%lld %.6f\n", static_cast<long long>(LSink.FCount), LSeconds);
  return 0;
}
