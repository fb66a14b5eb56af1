#pragma once
// Helpers shared by the test programs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/Threads.h>

namespace ZnTest {

/// Polls ACondition for up to AMSec ms, running the main thread's queued calls meanwhile
/// (so that a condition waiting on a synchronized call can come true); its last result.
inline bool WaitUntil(const std::function<bool()>& ACondition, int AMSec = 5000) {
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() >= LDeadline) return false;
    Zarn::CheckSynchronize(1);
  }
  return true;
}

/// The threads of this process now.
inline int ThreadCount() {
  int LCount = 0;
  for ([[maybe_unused]] const auto& LEntry : std::filesystem::directory_iterator("/proc/self/task")) ++LCount;
  return LCount;
}

/// The threads of this process once the count has held for AQuietMSec, or after AMaxMSec.
/// A thread that has just been joined can stay listed under /proc for a moment, so a count
/// taken right after a join may still include it.
inline int SettledThreadCount(int AQuietMSec = 50, int AMaxMSec = 2000) {
  const auto LDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMaxMSec);
  int LCount = ThreadCount();
  auto LSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < LDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int LNow = ThreadCount();
    if (LNow != LCount) {
      LCount = LNow;
      LSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - LSince >= std::chrono::milliseconds(AQuietMSec)) {
      break;
    }
  }
  return LCount;
}

/// Bytes from hexadecimal text, blanks between the pairs ignored: "81 C8".
inline std::string FromHexPairs(const std::string& AText) {
  std::string LResult;
  for (size_t I = 0; I + 1 < AText.size();) {
    if (AText[I] == ' ') {
      ++I;
      continue;
    }
    LResult += static_cast<char>(std::stoi(AText.substr(I, 2), nullptr, 16));
    I += 2;
  }
  return LResult;
}

/// The lines of AStrings, for comparing with a list of expected lines.
inline std::vector<std::string> Lines(const Zarn::TStrings& AStrings) {
  std::vector<std::string> LResult;
  for (int I = 0; I < AStrings.Count(); ++I) LResult.push_back(AStrings.Get(I));
  return LResult;
}

/// A stream that claims AClaimedSize bytes whatever it holds (a source that ends early) and
/// gives at most AMaxRead bytes a read.
class TShortStream : public Zarn::TStream {
public:
  TShortStream(std::string AData, int64_t AClaimedSize, int64_t AMaxRead = INT64_MAX)
      : FData(std::move(AData)), FClaimed(AClaimedSize), FMaxRead(AMaxRead) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t LCount = std::min({ACount, FMaxRead, static_cast<int64_t>(FData.size()) - FPosition});
    if (LCount <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<size_t>(LCount));
    FPosition += LCount;
    return LCount;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t AOffset, Zarn::TSeekOrigin AOrigin) override {
    FPosition = AOrigin == Zarn::soBeginning ? AOffset : AOrigin == Zarn::soCurrent ? FPosition + AOffset : FClaimed + AOffset;
    return FPosition;
  }
  int64_t Size() override { return FClaimed; }

private:
  std::string FData;
  int64_t FClaimed;
  int64_t FMaxRead;
  int64_t FPosition = 0;
};

}  // namespace ZnTest
