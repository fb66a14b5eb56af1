#include <Zarn/Protocols/HTTP/ZnAuthentication.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// TZnAuthentication

TZnAuthentication::TZnAuthentication() = default;

TZnAuthentication::~TZnAuthentication() = default;

void TZnAuthentication::SetUserName(const std::string& AValue) { FParams.SetValue("Username", AValue); }

void TZnAuthentication::SetPassword(const std::string& AValue) { FParams.SetValue("Password", AValue); }

void TZnAuthentication::SetAuthParams(const TZnHeaderList& AValue) {
  if (!FAuthParams) FAuthParams = std::make_unique<TZnHeaderList>();
  FAuthParams->Assign(&AValue);
}

std::string TZnAuthentication::ReadAuthInfo(const std::string& AScheme) const {
  if (!FAuthParams) return std::string();
  for (int I = 0; I < FAuthParams->Count(); ++I) {
    const std::string LLine = FAuthParams->Get(I);
    if (LLine.compare(0, AScheme.size(), AScheme) == 0) return LLine;
  }
  return std::string();
}

// ---------------------------------------------------------------------------------------
// TZnBasicAuthentication

TZnAuthWhatsNext TZnBasicAuthentication::DoNext() {
  std::string LChallenge = ReadAuthInfo("Basic");
  const size_t LBlank = LChallenge.find(' ');
  LChallenge = LBlank == std::string::npos ? std::string() : LChallenge.substr(LBlank + 1);
  // Each "name=value" parameter becomes a line of Params; a quoted value keeps its quotes.
  size_t LStart = 0;
  while (LStart < LChallenge.size()) {
    const size_t LEnd = LChallenge.find(", ", LStart);
    std::string LPiece = LChallenge.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
    if (const size_t LEquals = LPiece.find('='); LEquals != std::string::npos) {
      LPiece.replace(LEquals, 1, FParams.NameSeparator());
    }
    if (!LPiece.empty()) FParams.Add(LPiece);
    if (LEnd == std::string::npos) break;
    LStart = LEnd + 2;
  }
  const std::string LRealm = FParams.GetValue("realm");
  FRealm = LRealm.size() >= 2 ? LRealm.substr(1, LRealm.size() - 2) : std::string();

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
  return "Basic " + LEncoder.Encode(Username() + ":" + Password());
}

// ---------------------------------------------------------------------------------------
// The registry

namespace {

struct TAuthRegistry {
  std::mutex FLock;
  std::vector<std::pair<std::string, TZnAuthenticationClass>> FMethods;

  TAuthRegistry() {
    FMethods.emplace_back("Basic", TZnAuthenticationClass::Of<TZnBasicAuthentication>("TZnBasicAuthentication"));
  }
  auto Find(const std::string& AName) {
    return std::find_if(FMethods.begin(), FMethods.end(), [&](const auto& AItem) { return SameText(AItem.first, AName); });
  }
};

// Made on first use, so that a scheme module registering itself at load finds it ready.
TAuthRegistry& Registry() {
  static TAuthRegistry SRegistry;
  return SRegistry;
}

}  // namespace

void RegisterAuthenticationMethod(const std::string& AMethodName, const TZnAuthenticationClass& AAuthClass) {
  TAuthRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  if (auto LIt = LRegistry.Find(AMethodName); LIt != LRegistry.FMethods.end()) {
    EZnAlreadyRegisteredAuthenticationMethod::Toss(Format(RSHTTPAuthAlreadyRegistered, LIt->second.ClassName()));
  }
  LRegistry.FMethods.emplace_back(AMethodName, AAuthClass);
}

void UnregisterAuthenticationMethod(const std::string& AMethodName) {
  TAuthRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  if (auto LIt = LRegistry.Find(AMethodName); LIt != LRegistry.FMethods.end()) LRegistry.FMethods.erase(LIt);
}

TZnAuthenticationClass FindAuthClass(const std::string& AAuthName) {
  TAuthRegistry& LRegistry = Registry();
  std::lock_guard LGuard(LRegistry.FLock);
  auto LIt = LRegistry.Find(AAuthName);
  return LIt == LRegistry.FMethods.end() ? TZnAuthenticationClass() : LIt->second;
}

}  // namespace Zarn
