/*
 * Answers the first challenge with the user name and each later one with a computed one-time
 * password. ContinueAuthenticate hands the challenge and password to GenerateOTP, which splits the
 * text into method, count and seed, picks the hash function and checks the count before computing.
 */
#include <Zarn/Protocols/Foundation/ZnSASLOTP.h>

#include <vector>

#include <Zarn/Protocols/Foundation/ZnOTPCalculator.h>

namespace Zarn {

namespace {

/// The blank-separated words of AText (runs of blanks separate one pair of words).
std::vector<std::string> Words(const std::string& AText) {
  std::vector<std::string> LResult;
  size_t LPos = 0;
  while (LPos < AText.size()) {
    const size_t LStart = AText.find_first_not_of(' ', LPos);
    if (LStart == std::string::npos) break;
    size_t LEnd = AText.find(' ', LStart);
    if (LEnd == std::string::npos) LEnd = AText.size();
    LResult.push_back(AText.substr(LStart, LEnd - LStart));
    LPos = LEnd;
  }
  return LResult;
}

}  // namespace

void CheckOTPSequenceNumber(int32_t ACount, int32_t AMaxSequenceNumber) {
  if (ACount < 0 || ACount > AMaxSequenceNumber) {
    EZnOTPSASLException::Toss(Format(RSOTPSequenceNumberOutOfRange, ACount, AMaxSequenceNumber));
  }
}

TZnSASLOTP::TZnSASLOTP(TComponent* AOwner) : TZnSASLUserPass(AOwner) { FSecurityLevel = 1000; }

std::string TZnSASLOTP::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  return GetUsername();
}

std::string TZnSASLOTP::ContinueAuthenticate(const std::string& ALastResponse) {
  return GenerateOTP(ALastResponse, GetPassword());
}

TZnSASLServiceName TZnSASLOTP::ServiceName() const { return "OTP"; }

std::string TZnSASLOTP::GenerateOTP(const std::string& AChallenge, const std::string& APassword) const {
  static constexpr char LMarker[] = "otp-";
  const size_t LMarkerPos = AChallenge.find(LMarker);
  if (LMarkerPos == std::string::npos) return std::string();
  // sizeof counts the terminating null, so 5 - 1 skips the four characters of the marker. "otp-md5
  // 499 ke1234 ext" gives md5, 499, ke1234 and ext, the last unused.
  const std::vector<std::string> LWords = Words(AChallenge.substr(LMarkerPos + sizeof LMarker - 1));
  const std::string LMethod = LWords.empty() ? std::string() : LWords[0];
  // A missing count reaches StrToInt as '' and is treated like a count that is not a number.
  const int32_t LCount = StrToInt(LWords.size() > 1 ? LWords[1] : std::string());
  const std::string LSeed = LWords.size() > 2 ? LWords[2] : std::string();
  uint64_t (*LGenerate)(const std::string&, const std::string&, int32_t) = nullptr;
  if (LMethod == "md5") {
    LGenerate = &TZnOTPCalculator::GenerateKeyMD5;
  } else if (LMethod == "md4") {
    LGenerate = &TZnOTPCalculator::GenerateKeyMD4;
  } else if (LMethod == "sha1") {
    LGenerate = &TZnOTPCalculator::GenerateKeySHA1;
  } else {
    // Thrown before the range check, so an unknown method is reported even when the count is out
    // of range.
    throw EZnOTPSASLUnknownOTPMethodException();
  }
  // Must come before the LGenerate call, whose work grows with the count the server chose.
  CheckOTPSequenceNumber(LCount, FMaxSequenceNumber);
  return "word:" + TZnOTPCalculator::ToSixWordFormat(LGenerate(LSeed, APassword, LCount));
}

}  // namespace Zarn
