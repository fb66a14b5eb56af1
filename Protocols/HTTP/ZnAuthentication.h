#pragma once
// HTTP authentication schemes: the base that turns a server's challenge and a user's
// credentials into the value of an "Authorization" (or "Proxy-Authorization") header step
// by step, the Basic scheme, and the process-wide registry that finds a scheme by name.
//
// This module does not know the header objects, so they and the client can both use it.

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// What the client does after a step: ask the program for credentials, send the request
/// with the current authorization, or give up.
enum TZnAuthWhatsNext { wnAskTheProgram, wnDoRequest, wnFail };

/// Declared for programs; the library itself does not use them.
enum TZnAuthenticationSchemes { asBasic, asDigest, asNTLM, asUnknown };
using TZnAuthSchemeSet = TSet<TZnAuthenticationSchemes>;

/// A scheme name registered a second time.
ZN_EXCEPTION_CLASS(EZnAlreadyRegisteredAuthenticationMethod, EZnException);

/// One challenge parameter as RFC 7235 reads it: the name in lower case, the value with the
/// quotes and backslash escapes of a quoted string removed.
struct TZnAuthParam {
  std::string Name;
  std::string Value;
  bool Quoted = false;
};

/// One challenge of a WWW-Authenticate or Proxy-Authenticate value: the scheme and its
/// parameters (Token68 holds a bare token, as NTLM sends).
struct TZnAuthChallenge {
  std::string Scheme;
  std::string Token68;
  std::vector<TZnAuthParam> Params;
  /// The value of parameter AName (lower case), "" when absent; AFound tells which.
  std::string Param(const std::string& AName, bool* AFound = nullptr) const;
};

/// The challenges of one header value (several may share a line, separated by commas):
/// tokens without case, quoted strings that hold commas and escaped quotes.
std::vector<TZnAuthChallenge> ReadAuthChallenges(const std::string& AValue);

class TZnAuthentication : public TPersistent {
public:
  TZnAuthentication();
  ~TZnAuthentication() override;

  /// Where the scheme is in its exchange (0 at creation).
  int32_t CurrentStep() const { return FCurrentStep; }
  void SetCurrentStep(int32_t AValue) { FCurrentStep = AValue; }
  /// The scheme's own name/value lines ("Username", "Password", "realm", ...).
  TZnHeaderList& Params() { return FParams; }
  const TZnHeaderList& Params() const { return FParams; }
  /// A copy of the server's challenge lines; nullptr until SetAuthParams.
  TZnHeaderList* AuthParams() const { return FAuthParams.get(); }

  std::string Username() const { return FParams.GetValue("username"); }
  virtual void SetUserName(const std::string& AValue);
  std::string Password() const { return FParams.GetValue("password"); }
  virtual void SetPassword(const std::string& AValue);

  /// The next step of the exchange.
  TZnAuthWhatsNext Next() { return DoNext(); }
  /// Copies the server's challenge lines into AuthParams.
  void SetAuthParams(const TZnHeaderList& AValue);
  /// The first AuthParams line that begins with AScheme (case-sensitive); "" when none.
  std::string ReadAuthInfo(const std::string& AScheme) const;

  /// The steps of a complete exchange.
  virtual int32_t GetSteps() const { return 0; }
  virtual void Reset() {}
  /// The header value for the current step.
  virtual std::string Authentication() = 0;
  /// Whether the exchange needs the connection kept open.
  virtual bool KeepAlive() const = 0;

protected:
  virtual TZnAuthWhatsNext DoNext() = 0;

  int32_t FCurrentStep = 0;
  TZnHeaderList FParams;
  std::unique_ptr<TZnHeaderList> FAuthParams;
};

/// The scheme classes the registry hands out.
using TZnAuthenticationClass = TClassRef<TZnAuthentication>;

/// RFC 7617: the user name and password in Base64, one step.
class TZnBasicAuthentication : public TZnAuthentication {
public:
  TZnBasicAuthentication() = default;

  const std::string& Realm() const { return FRealm; }
  void SetRealm(const std::string& AValue) { FRealm = AValue; }

  int32_t GetSteps() const override { return 1; }
  void Reset() override { FCurrentStep = 0; }
  /// "Basic " and the Base64 form of Username ":" Password.
  std::string Authentication() override;
  bool KeepAlive() const override { return false; }

protected:
  TZnAuthWhatsNext DoNext() override;

private:
  std::string FRealm;
};

/// Adds a scheme; a name already registered (case ignored) raises
/// EZnAlreadyRegisteredAuthenticationMethod naming the class registered for it.
void RegisterAuthenticationMethod(const std::string& AMethodName, const TZnAuthenticationClass& AAuthClass);
/// Removes a scheme; a name that is not registered is ignored.
void UnregisterAuthenticationMethod(const std::string& AMethodName);
/// The class of a scheme (name without case), or an unassigned reference.
TZnAuthenticationClass FindAuthClass(const std::string& AAuthName);

}  // namespace Zarn
