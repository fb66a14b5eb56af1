/*
 * Answers in two steps: the user name first, then a one-time password computed from the server's
 * count and seed.
 */
#include <Zarn/Protocols/Foundation/ZnSASLSKey.h>

#include <Zarn/Protocols/Foundation/ZnOTPCalculator.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnSASLSKey::TZnSASLSKey(TComponent* AOwner) : TZnSASLUserPass(AOwner) { FSecurityLevel = 900; }

std::string TZnSASLSKey::StartAuthenticate(const std::string& AChallenge) {
  (void)AChallenge;
  return GetUsername();
}

std::string TZnSASLSKey::ContinueAuthenticate(const std::string& ALastResponse) {
  std::string LRest = Trim(ALastResponse);
  // Fetch takes the word off LRest, so "98 ab1234" gives 98 here and leaves ab1234 as the seed.
  const int32_t LCount = StrToIntDef(Fetch(LRest), 0);
  LRest = TrimLeft(LRest);
  const std::string LSeed = Fetch(LRest);
  // Must precede the key computation, whose hashing rounds the server's count sets.
  CheckOTPSequenceNumber(LCount, FMaxSequenceNumber);
  return TZnOTPCalculator::ToSixWordFormat(TZnOTPCalculator::GenerateKeyMD4(LSeed, GetPassword(), LCount));
}

TZnSASLServiceName TZnSASLSKey::ServiceName() const { return "SKEY"; }

}  // namespace Zarn
