#include <Zarn/Protocols/Mail/ZnMessageCoderMIME.h>

#include <chrono>
#include <random>

namespace Zarn {

namespace {

std::mutex GRandomLock;

/// A uniform value in [0, 1) from one generator seeded from the clock once per process.
double RandomValue() {
  static std::mt19937_64 GGenerator(static_cast<uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count() ^ std::random_device{}()));
  std::lock_guard<std::mutex> LGuard(GRandomLock);
  return std::uniform_real_distribution<double>(0.0, 1.0)(GGenerator);
}

}  // namespace

char TZnMIMEBoundaryStrings::GenerateRandomChar() {
  // 1 to 62, mapped onto "0".."9", "A".."Z", "a".."z".
  const int N = static_cast<int>(RandomValue() * 61 + 1.5);
  if (N <= 10) return static_cast<char>('0' + N - 1);
  if (N <= 36) return static_cast<char>('A' + N - 11);
  return static_cast<char>('a' + N - 37);
}

void TZnMIMEBoundaryStrings::GenerateStrings() {
  std::call_once(FOnce, [this] {
    std::string LBoundary;
    for (int I = 0; I < 34; ++I) LBoundary += GenerateRandomChar();
    const int P = static_cast<int>(32 * RandomValue() + 1.5);  // 1 to 33
    LBoundary[P - 1] = '=';
    LBoundary[P] = '_';
    FBoundary = LBoundary;
  });
}

std::string TZnMIMEBoundaryStrings::ZarnMIMEBoundary() {
  GenerateStrings();
  return FBoundary;
}

TZnMIMEBoundaryStrings& ZnMIMEBoundaryStrings() {
  static TZnMIMEBoundaryStrings GHolder;
  return GHolder;
}

}  // namespace Zarn
