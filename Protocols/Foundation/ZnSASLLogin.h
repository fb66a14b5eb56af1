#pragma once
// The LOGIN mechanism: the user name answers the first challenge, the password every later
// one (the server's prompts, "Username:" and "Password:" by custom, are not read).

#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>

namespace Zarn {

class TZnSASLLogin : public TZnSASLUserPass {
public:
  explicit TZnSASLLogin(TComponent* AOwner = nullptr);

  /// The user name.
  std::string StartAuthenticate(const std::string& AChallenge) override;
  /// The password.
  std::string ContinueAuthenticate(const std::string& ALastResponse) override;
  /// "LOGIN".
  TZnSASLServiceName ServiceName() const override;
};

}  // namespace Zarn
