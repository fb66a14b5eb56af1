#pragma once
// The user name and password that the SASL mechanisms of TZnSASLUserPass send.

#include <string>

#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// Holds a user name and a password in memory, in clear, for the mechanisms that need them.
class TZnUserPassProvider : public TZnBaseComponent {
public:
  explicit TZnUserPassProvider(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }

private:
  std::string FUsername;
  std::string FPassword;
};

}  // namespace Zarn
