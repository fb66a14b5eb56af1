/*
 * Parses challenge header values, runs the Basic scheme and keeps the table of scheme classes. A
 * scheme object is given the server's lines through SetAuthParams; Next then has DoNext parse them
 * and decide what the client does, and Authentication builds the header value from the stored user
 * name and password. The registry is separate from these objects: its three functions share one
 * table under one lock.
 */
#include <Zarn/Protocols/HTTP/ZnAuthentication.h>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationDigest.h>
#include <Zarn/Protocols/HTTP/ZnAuthenticationNTLM.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// RFC 7235 challenges

namespace {

bool IsTChar(char C) {
  if ((C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

// "=" is left out because it may only pad the end of a token68; ReadAuthChallenges consumes it
// separately.
bool IsToken68Char(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') ||
         std::string_view("-._~+/").find(C) != std::string_view::npos;
}

void SkipBlanks(const std::string& AText, size_t& VPos) {
  while (VPos < AText.size() && (AText[VPos] == ' ' || AText[VPos] == '\t')) ++VPos;
}

// Returns "" and leaves VPos alone when no token character stands there; ReadAuthChallenges uses
// that to detect text that is neither a scheme nor a parameter name.
std::string ReadToken(const std::string& AText, size_t& VPos) {
  const size_t LStart = VPos;
  while (VPos < AText.size() && IsTChar(AText[VPos])) ++VPos;
  return AText.substr(LStart, VPos - LStart);
}

// A quoted string from the opening quote; an unterminated one runs to the end of the text.
std::string ReadQuoted(const std::string& AText, size_t& VPos) {
  std::string LResult;
  // Steps over the opening quote, which the caller has already checked for.
  ++VPos;
  while (VPos < AText.size()) {
    const char C = AText[VPos++];
    if (C == '"') break;
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // value. A backslash that is the last character of the text is kept as it is.
    if (C == '\\' && VPos < AText.size()) {
      LResult += AText[VPos++];
    } else {
      LResult += C;
    }
  }
  return LResult;
}

}  // namespace

// With duplicate names the first one wins. AFound separates a parameter that is present but empty
// from one that is absent.
std::string TZnAuthChallenge::Param(const std::string& AName, bool* AFound) const {
  for (const TZnAuthParam& LParam : Params) {
    if (SameText(LParam.Name, AName)) {
      if (AFound) *AFound = true;
      return LParam.Value;
    }
  }
  if (AFound) *AFound = false;
  return std::string();
}

// Each pass of the outer loop reads one scheme, then either its token68 or its parameters. A comma
// separates parameters as well as challenges, so what follows it decides: in "Digest nonce=x,
// Basic realm=y" the word "Basic" has no "=" after it, which ends the Digest challenge and leaves
// LPos on "Basic" for the next pass.
std::vector<TZnAuthChallenge> ReadAuthChallenges(const std::string& AValue) {
  std::vector<TZnAuthChallenge> LResult;
  size_t LPos = 0;
  while (LPos < AValue.size()) {
    while (LPos < AValue.size() && (AValue[LPos] == ' ' || AValue[LPos] == '\t' || AValue[LPos] == ',')) ++LPos;
    TZnAuthChallenge LChallenge;
    LChallenge.Scheme = ReadToken(AValue, LPos);
    if (LChallenge.Scheme.empty()) {
      // Not a challenge: skip to the next comma outside this piece.
      while (LPos < AValue.size() && AValue[LPos] != ',') ++LPos;
      // LPos is now on a comma or at the end, and the next pass skips the comma. Trailing commas
      // therefore add no empty challenge.
      continue;
    }
    SkipBlanks(AValue, LPos);
    // token68: a bare value after the scheme ("NTLM TlRMTVNT..."), ended by the end of the
    // text or a comma; "name=value" has text after its "=" and so is a parameter.
    {
      size_t LEnd = LPos;
      while (LEnd < AValue.size() && IsToken68Char(AValue[LEnd])) ++LEnd;
      const bool LHasBody = LEnd > LPos;
      while (LEnd < AValue.size() && AValue[LEnd] == '=') ++LEnd;
      size_t LAfter = LEnd;
      SkipBlanks(AValue, LAfter);
      // With realm="x" the scan stops at the quote after "=", so the text is left to the parameter
      // loop. A scheme standing alone has no body here and is stored below with neither token nor
      // parameters.
      if (LHasBody && (LAfter == AValue.size() || AValue[LAfter] == ',')) {
        LChallenge.Token68 = AValue.substr(LPos, LEnd - LPos);
        LPos = LAfter;
        LResult.push_back(std::move(LChallenge));
        continue;
      }
    }
    while (LPos < AValue.size()) {
      size_t LItem = LPos;
      while (LItem < AValue.size() && (AValue[LItem] == ' ' || AValue[LItem] == '\t' || AValue[LItem] == ',')) ++LItem;
      size_t LCursor = LItem;
      std::string LName = ReadToken(AValue, LCursor);
      SkipBlanks(AValue, LCursor);
      if (LName.empty() || LCursor >= AValue.size() || AValue[LCursor] != '=') {
        // The next challenge begins here (or the text is not a parameter).
        LPos = LName.empty() && LItem < AValue.size() ? LItem + 1 : LItem;
        // A stray character is stepped over, one at a time, and the same challenge goes on; a
        // token without "=", or the end of the text, closes it.
        if (LName.empty() && LItem < AValue.size()) continue;
        break;
      }
      ++LCursor;
      SkipBlanks(AValue, LCursor);
      TZnAuthParam LParam;
      // Lower case here lets later code compare names exactly, as Basic does with "realm".
      LParam.Name = LowerCase(LName);
      if (LCursor < AValue.size() && AValue[LCursor] == '"') {
        LParam.Quoted = true;
        LParam.Value = ReadQuoted(AValue, LCursor);
      } else {
        LParam.Value = ReadToken(AValue, LCursor);
      }
      LChallenge.Params.push_back(std::move(LParam));
      SkipBlanks(AValue, LCursor);
      // Anything else up to the next comma is not part of the grammar: skip it.
      while (LCursor < AValue.size() && AValue[LCursor] != ',') ++LCursor;
      // LPos rests on the comma or at the end; the next pass skips the separator.
      LPos = LCursor;
    }
    LResult.push_back(std::move(LChallenge));
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// TZnAuthentication

TZnAuthentication::TZnAuthentication() = default;

TZnAuthentication::~TZnAuthentication() = default;

void TZnAuthentication::SetUserName(const std::string& AValue) { FParams.SetValue("Username", AValue); }

void TZnAuthentication::SetPassword(const std::string& AValue) { FParams.SetValue("Password", AValue); }

void TZnAuthentication::SetAuthParams(const TZnHeaderList& AValue) {
  // The list is created once and then reused, so the pointer AuthParams returns stays the same
  // over later calls.
  if (!FAuthParams) FAuthParams = std::make_unique<TZnHeaderList>();
  FAuthParams->Assign(&AValue);
}

std::string TZnAuthentication::ReadAuthInfo(const std::string& AScheme) const {
  if (!FAuthParams) return std::string();
  for (int I = 0; I < FAuthParams->Count(); ++I) {
    const std::string LLine = FAuthParams->Get(I);
    // This tests only a prefix, so a longer scheme name that begins with AScheme matches too;
    // Basic's DoNext compares the parsed scheme again for that reason.
    if (LLine.compare(0, AScheme.size(), AScheme) == 0) return LLine;
  }
  return std::string();
}

// ---------------------------------------------------------------------------------------
// TZnBasicAuthentication

TZnAuthWhatsNext TZnBasicAuthentication::DoNext() {
  // Each parameter becomes a line of Params; a quoted value keeps its quotes there.
  const std::string LLine = ReadAuthInfo("Basic");
  // Without a Basic line the text is empty, the loop does nothing, and the decision below rests on
  // the step and user name alone.
  for (const TZnAuthChallenge& LChallenge : ReadAuthChallenges(LLine)) {
    if (!SameText(LChallenge.Scheme, "Basic")) continue;
    for (const TZnAuthParam& LParam : LChallenge.Params) {
      FParams.Add(LParam.Name + FParams.NameSeparator() + (LParam.Quoted ? "\"" + LParam.Value + "\"" : LParam.Value));
      if (LParam.Name == "realm") FRealm = LParam.Value;
    }
    // Only the first Basic challenge of the line counts.
    break;
  }

  // DoNext does not move FCurrentStep; the caller does, through SetCurrentStep. Step 0 asks for
  // credentials only when the user name is empty (an empty password is accepted), and step 1 gives
  // up instead of sending the same credentials again.
  switch (FCurrentStep) {
    case 0:
      return Username().empty() ? wnAskTheProgram : wnDoRequest;
    case 1:
      return wnFail;
    default:
      return wnDoRequest;
  }
}

std::string TZnBasicAuthentication::Authentication() {
  TZnEncoderMIME LEncoder;
  // The receiver splits at the first colon, so a user name must not contain one, while a password
  // may. User "a" with password "b" gives "a:b", sent as "Basic YTpi".
  return "Basic " + LEncoder.Encode(Username() + ":" + Password());
}

// ---------------------------------------------------------------------------------------
// The registry

namespace {

// FLock guards FMethods. The constructor needs no lock, because the table is not yet shared while
// it runs.
struct TAuthRegistry {
  std::mutex FLock;
  std::vector<std::pair<std::string, TZnAuthenticationClass>> FMethods;

  TAuthRegistry() {
    FMethods.emplace_back("Basic", TZnAuthenticationClass::Of<TZnBasicAuthentication>("TZnBasicAuthentication"));
    FMethods.emplace_back("Digest", TZnAuthenticationClass::Of<TZnDigestAuthentication>("TZnDigestAuthentication"));
    FMethods.emplace_back("NTLM", TZnAuthenticationClass::Of<TZnNTLMAuthentication>("TZnNTLMAuthentication"));
  }
  // Does not lock: the caller must hold FLock for the search and for as long as it uses the
  // iterator, since adding or erasing an entry can invalidate it.
  auto Find(const std::string& AName) {
    return std::find_if(FMethods.begin(), FMethods.end(), [&](const auto& AItem) { return SameText(AItem.first, AName); });
  }
};

// Made on first use, so that a scheme module registering itself at load finds it ready.
TAuthRegistry& Registry() {
  // The language runs this initialization once, even when several threads make the first call
  // together.
  static TAuthRegistry SRegistry;
  return SRegistry;
}

}  // namespace

void RegisterAuthenticationMethod(const std::string& AMethodName, const TZnAuthenticationClass& AAuthClass) {
  TAuthRegistry& LRegistry = Registry();
  // One lock covers both the search and the addition, so two threads cannot both add the same
  // name. When Toss raises, the guard releases the lock and the table is unchanged.
  std::lock_guard LGuard(LRegistry.FLock);
  if (auto LIt = LRegistry.Find(AMethodName); LIt != LRegistry.FMethods.end()) {
    EZnAlreadyRegisteredAuthenticationMethod::Toss(Format(RSHTTPAuthAlreadyRegistered, LIt->second.ClassName()));
  }
  LRegistry.FMethods.emplace_back(AMethodName, AAuthClass);
}

// The built-in schemes can be removed like any other, after which their names may be registered
// again with another class.
void UnregisterAuthenticationMethod(const std::string& AMethodName) {
  TAuthRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  if (auto LIt = LRegistry.Find(AMethodName); LIt != LRegistry.FMethods.end()) LRegistry.FMethods.erase(LIt);
}

// The reference is returned by value, so the caller does not depend on the table entry once the
// lock is released.
TZnAuthenticationClass FindAuthClass(const std::string& AAuthName) {
  TAuthRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  auto LIt = LRegistry.Find(AAuthName);
  return LIt == LRegistry.FMethods.end() ? TZnAuthenticationClass() : LIt->second;
}

}  // namespace Zarn
