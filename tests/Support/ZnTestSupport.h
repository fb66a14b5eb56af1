#pragma once
// Helpers shared by the test programs.

#include <chrono>
#include <functional>
#include <string>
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

}  // namespace ZnTest
