#pragma once
// Helpers of the mail tests: python3's email package as an oracle, fed hex-encoded cases.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Support/ZnPeerProcess.h"

#include "Support/ZnTestSupport.h"

namespace ZnMailTest {

inline std::string ToHex(const std::string& AText) {
  static const char cHex[] = "0123456789abcdef";
  std::string LResult;
  for (unsigned char C : AText) {
    LResult += cHex[C >> 4];
    LResult += cHex[C & 15];
  }
  return LResult;
}

inline std::string FromHex(const std::string& AHex) { return ZnTest::FromHexPairs(AHex); }

/// Runs the python3 program ABody once: it reads one hex-encoded case per input line
/// (variable `data`, bytes) and prints one line per case. "" in VSkip when python3 is absent.
inline bool RunPythonCases(const std::string& ABody, const std::vector<std::string>& ACases,
                           std::vector<std::string>& VLines) {
  const std::string LPython = "/usr/bin/python3";
  if (::access(LPython.c_str(), X_OK) != 0) return false;
  std::string LScript = "import sys\nfor line in sys.stdin:\n    data = bytes.fromhex(line.strip())\n";
  LScript += ABody;
  std::string LInput;
  for (const auto& LCase : ACases) LInput += ToHex(LCase) + "\n";
  std::string LOutput;
  ZnTest::TZnTempDir LDir;
  const int LCode = ZnTest::RunProgram({LPython, "-c", LScript}, LOutput, LDir.Path(), LInput);
  EXPECT_EQ(LCode, 0) << LOutput;
  VLines.clear();
  size_t LStart = 0;
  while (LStart < LOutput.size()) {
    const size_t LEnd = LOutput.find('\n', LStart);
    VLines.push_back(LOutput.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  return true;
}

}  // namespace ZnMailTest
