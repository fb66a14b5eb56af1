#pragma once
// One-time passwords of RFC 2289 (and S/KEY, its MD4 form): keys for MD4, MD5 and SHA-1,
// printed as hexadecimal or as six words of the standard dictionary.

#include <cstdint>
#include <string>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// Class operations only; safe to call from any thread.
class TZnOTPCalculator : public TObject {
public:
  TZnOTPCalculator() = delete;

  /// The key of ASeed (lower-cased) and APassPhrase after ACount hash steps; a count of 0
  /// or less gives the first fold. The most significant byte is the first folded byte.
  static uint64_t GenerateKeyMD4(const std::string& ASeed, const std::string& APassPhrase, int32_t ACount);
  static uint64_t GenerateKeyMD5(const std::string& ASeed, const std::string& APassPhrase, int32_t ACount);
  static uint64_t GenerateKeySHA1(const std::string& ASeed, const std::string& APassPhrase, int32_t ACount);

  /// 16 upper-case hexadecimal digits.
  static std::string ToHex(uint64_t AKey);
  /// Six dictionary words joined by single blanks.
  static std::string ToSixWordFormat(uint64_t AKey);
};

}  // namespace Zarn
