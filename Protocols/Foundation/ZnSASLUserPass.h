#pragma once
// The base of the mechanisms that authenticate with a user name and a password, which they
// take from a TZnUserPassProvider at the time of the exchange.

#include <string>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSASL.h>
#include <Zarn/Protocols/Foundation/ZnUserPassProvider.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// A mechanism asked for a user name or password without a provider:
/// "Unassigned UserPassProvider!".
class EZnUserPassProviderUnassigned : public EZnException {
public:
  explicit EZnUserPassProviderUnassigned(const std::string& AMsg = RSUnassignedUserPassProv) : EZnException(AMsg) {}
  ZN_EXCEPTION_RAISERS(EZnUserPassProviderUnassigned)
};

class TZnSASLUserPass : public TZnSASL {
public:
  explicit TZnSASLUserPass(TComponent* AOwner = nullptr) : TZnSASL(AOwner) {}
  ~TZnSASLUserPass() override;

  /// Not owned; forgotten when the provider is destroyed.
  TZnUserPassProvider* UserPassProvider() const { return FUserPassProvider; }
  void SetUserPassProvider(TZnUserPassProvider* AValue);

  /// The provider's Username and Password; without a provider both raise
  /// EZnUserPassProviderUnassigned.
  std::string GetUsername() const;
  std::string GetPassword() const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TZnUserPassProvider* FUserPassProvider = nullptr;
};

}  // namespace Zarn
