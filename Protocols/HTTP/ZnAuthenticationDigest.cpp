#include <Zarn/Protocols/HTTP/ZnAuthenticationDigest.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

namespace {

// 32 lower-case hexadecimal digits of the MD5 digest of AText.
std::string DigestHex(const std::string& AText) {
  TZnHashMessageDigest5 LMD5;
  return LowerCase(TZnHash128::AsHex(LMD5.HashValue(AText)));
}

// 16 bytes from the kernel's generator as hexadecimal: 128 bits no peer can guess.
std::string RandomCNonce() {
  std::array<uint8_t, 16> LBytes{};
  size_t LFilled = 0;
  while (LFilled < LBytes.size()) {
    const ssize_t LGot = getrandom(LBytes.data() + LFilled, LBytes.size() - LFilled, 0);
    if (LGot <= 0) {
      if (LGot < 0 && errno == EINTR) continue;
      EZnException::Toss(RSHTTPRandomFailed);
    }
    LFilled += static_cast<size_t>(LGot);
  }
  static constexpr char LDigits[] = "0123456789abcdef";
  std::string LResult;
  for (const uint8_t B : LBytes) {
    LResult += LDigits[B >> 4];
    LResult += LDigits[B & 0x0F];
  }
  return LResult;
}

// A quoted-string: backslash before a quote or a backslash.
std::string Quoted(const std::string& AValue) {
  std::string LResult = "\"";
  for (const char C : AValue) {
    if (C == '"' || C == '\\') LResult += '\\';
    LResult += C;
  }
  return LResult + "\"";
}

std::vector<std::string> SplitAt(const std::string& AText, char ADelimiter) {
  std::vector<std::string> LResult;
  size_t LStart = 0;
  while (LStart <= AText.size()) {
    const size_t LEnd = AText.find(ADelimiter, LStart);
    LResult.push_back(AText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 1;
  }
  return LResult;
}

bool IsSupportedAlgorithm(const std::string& AAlgorithm) {
  return SameText(AAlgorithm, "MD5") || SameText(AAlgorithm, "MD5-sess");
}

}  // namespace

TZnDigestAuthentication::TZnDigestAuthentication() : FCNonceSource(RandomCNonce) {}

TZnDigestAuthentication::~TZnDigestAuthentication() = default;

void TZnDigestAuthentication::SetEntityBody(const std::string& ABody) { FEntityBodyHash = DigestHex(ABody); }

TZnAuthWhatsNext TZnDigestAuthentication::DoNext() {
  // Every call reads the challenge the client was just given: the scheme answers many
  // requests under one nonce, so a 401 after an answer says something about that answer.
  // Of every Digest challenge (servers may list several, SHA-256 first), the first whose
  // algorithm is one the library computes.
  const TZnAuthChallenge* LChosen = nullptr;
  std::vector<TZnAuthChallenge> LChallenges;
  if (FAuthParams) {
    for (int I = 0; I < FAuthParams->Count(); ++I) {
      for (TZnAuthChallenge& LChallenge : ReadAuthChallenges(FAuthParams->Get(I))) {
        if (SameText(LChallenge.Scheme, "Digest")) LChallenges.push_back(std::move(LChallenge));
      }
    }
  }
  for (const TZnAuthChallenge& LChallenge : LChallenges) {
    bool LHasAlgorithm = false;
    const std::string LAlgorithm = LChallenge.Param("algorithm", &LHasAlgorithm);
    if (!LHasAlgorithm || IsSupportedAlgorithm(LAlgorithm)) {
      LChosen = &LChallenge;
      break;
    }
  }
  if (!LChosen && !LChallenges.empty()) EZnInvalidAlgorithm::Toss(RSHTTPAuthInvalidHash);

  FDomain.Clear();
  FQopOptions.Clear();
  FOtherParams.Clear();
  static const TZnAuthChallenge LEmpty;
  const TZnAuthChallenge& LChallenge = LChosen ? *LChosen : LEmpty;
  for (const TZnAuthParam& LParam : LChallenge.Params) FOtherParams.Add(LParam.Name + FOtherParams.NameSeparator() + LParam.Value);

  FRealm = LChallenge.Param("realm");
  const std::string LNonce = LChallenge.Param("nonce");
  if (LNonce != FNonce || FNonceCount == 0) {
    FNonceCount = 1;
    FNonce = LNonce;
  }
  for (const std::string& LUri : SplitAt(LChallenge.Param("domain"), ' ')) {
    if (!LUri.empty()) FDomain.Add(LUri);
  }
  FOpaque = LChallenge.Param("opaque", &FHasOpaque);
  FStale = SameText(LChallenge.Param("stale"), "true");
  FAlgorithm = LChallenge.Param("algorithm");
  if (FAlgorithm.empty()) FAlgorithm = "MD5";
  for (const std::string& LQop : SplitAt(LChallenge.Param("qop"), ',')) {
    const std::string LTrimmed = Trim(LQop);
    if (!LTrimmed.empty()) FQopOptions.Add(LowerCase(LTrimmed));
  }

  const bool LAnswered = FAnswered;
  FAnswered = false;
  FCurrentStep = 1;
  // A stale nonce means the credentials were right: answer the new nonce without asking the
  // program. A nonce that is called stale again before it served a single request ends the
  // exchange (the server takes none of its own nonces).
  if (FStale && LAnswered) {
    if (FStaleRetried) return wnFail;
    FStaleRetried = true;
    return wnDoRequest;
  }
  FStaleRetried = false;
  return Username().empty() ? wnAskTheProgram : wnDoRequest;
}

void TZnDigestAuthentication::Reset() {
  FCurrentStep = 0;
  FAnswered = false;
  FStaleRetried = false;
}

std::string TZnDigestAuthentication::Authentication() {
  if (FCurrentStep != 1) return std::string();

  // RFC 2617 3.2.2: a client must use qop when the server offers it; "auth-int" only with
  // the real hash of a body.
  std::string LQop;
  if (FQopOptions.IndexOf("auth-int") >= 0 && !FEntityBodyHash.empty()) {
    LQop = "auth-int";
  } else if (FQopOptions.IndexOf("auth") >= 0) {
    LQop = "auth";
  }
  const std::string LCNonce = FCNonceSource();
  std::string LHA1 = DigestHex(Username() + ":" + FRealm + ":" + Password());
  if (SameText(FAlgorithm, "MD5-sess")) LHA1 = DigestHex(LHA1 + ":" + FNonce + ":" + LCNonce);
  const std::string LHA2 =
      DigestHex(LQop == "auth-int" ? FMethod + ":" + FUri + ":" + FEntityBodyHash : FMethod + ":" + FUri);
  const std::string LNC = LowerCase(IntToHex(FNonceCount, 8));
  const std::string LResponse =
      LQop.empty() ? DigestHex(LHA1 + ":" + FNonce + ":" + LHA2)
                   : DigestHex(LHA1 + ":" + FNonce + ":" + LNC + ":" + LCNonce + ":" + LQop + ":" + LHA2);

  std::string LValue = "Digest username=" + Quoted(Username()) + ", realm=" + Quoted(FRealm) +
                       ", nonce=" + Quoted(FNonce) + ", uri=" + Quoted(FUri) + ", algorithm=" + FAlgorithm;
  if (!LQop.empty()) LValue += ", qop=" + LQop + ", nc=" + LNC + ", cnonce=" + Quoted(LCNonce);
  LValue += ", response=" + Quoted(LResponse);
  if (FHasOpaque) LValue += ", opaque=" + Quoted(FOpaque);

  // The nonce served a request before this one: a stale challenge may be answered again.
  if (FNonceCount > 1) FStaleRetried = false;
  ++FNonceCount;
  FAnswered = true;
  return LValue;
}

}  // namespace Zarn
