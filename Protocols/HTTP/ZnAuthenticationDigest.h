#pragma once
// HTTP Digest authentication (RFC 2617, with RFC 7616's rules for MD5): MD5 and MD5-sess,
// qop "auth" and "auth-int", the nonce count and a random client nonce.

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Protocols/HTTP/ZnAuthentication.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// A Digest challenge whose algorithm the library cannot compute.
ZN_EXCEPTION_CLASS(EZnInvalidAlgorithm, EZnException);

/// Makes the client nonce of one answer (the text sent as "cnonce").
using TZnDigestCNonceSource = std::function<std::string()>;

class TZnDigestAuthentication : public TZnAuthentication {
public:
  TZnDigestAuthentication();
  ~TZnDigestAuthentication() override;

  const std::string& Realm() const { return FRealm; }
  bool Stale() const { return FStale; }
  const std::string& Opaque() const { return FOpaque; }
  /// The protection space the challenge named ("domain", cut at blanks).
  TStringList& Domain() { return FDomain; }
  const std::string& Nonce() const { return FNonce; }
  int32_t NonceCount() const { return FNonceCount; }
  const std::string& Algorithm() const { return FAlgorithm; }
  /// The qop values the challenge offered.
  TStringList& QopOptions() { return FQopOptions; }
  /// The challenge's other parameters, as name=value lines.
  TZnHeaderList& OtherParams() { return FOtherParams; }

  /// The request method and target the hashes cover; the client fills them per request.
  const std::string& Method() const { return FMethod; }
  void SetMethod(const std::string& AValue) { FMethod = AValue; }
  const std::string& Uri() const { return FUri; }
  void SetUri(const std::string& AValue) { FUri = AValue; }
  /// The request body for qop "auth-int" (its MD5 is kept, not the body); without one the
  /// answer uses "auth".
  void SetEntityBody(const std::string& ABody);
  void ClearEntityBody() { FEntityBodyHash.clear(); }

  /// Replaces the random client nonce (16 bytes from getrandom, as hexadecimal), for tests.
  void SetCNonceSource(TZnDigestCNonceSource ASource) { FCNonceSource = std::move(ASource); }

  /// The header value once a challenge was read (step 1); "" before one. The scheme stays at
  /// step 1: every later request (to the same origin, as the client keeps it) is answered at
  /// once under the same nonce, each with the next nonce count and a new client nonce, until
  /// a 401 brings another nonce (one marked stale is taken without asking the program).
  std::string Authentication() override;
  /// Back to step 0 (nothing is answered until the next challenge); the nonce and its count
  /// are kept, so a server that offers the same nonce again gets the next count.
  void Reset() override;
  bool KeepAlive() const override { return false; }

protected:
  TZnAuthWhatsNext DoNext() override;

private:
  std::string FRealm;
  bool FStale = false;
  std::string FOpaque;
  bool FHasOpaque = false;
  TStringList FDomain;
  std::string FNonce;
  int32_t FNonceCount = 0;
  std::string FAlgorithm;
  std::string FMethod;
  std::string FUri;
  std::string FEntityBodyHash;
  TStringList FQopOptions;
  TZnHeaderList FOtherParams;
  TZnDigestCNonceSource FCNonceSource;
  bool FAnswered = false;       // an answer went out for the last challenge
  bool FStaleRetried = false;   // a stale challenge was answered without asking
};

}  // namespace Zarn
