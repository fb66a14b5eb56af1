#pragma once
// User managers: what servers (the FTP server) ask to authenticate a user name and a
// password, answering with a user handle and an access level. TZnUserManager holds a
// collection of accounts; TZnSimpleUserManager leaves the decision to an event.
//
// Passwords are held in clear. With Options empty (the default) user names and passwords
// are compared without case; umoCaseSensitivePassword (and umoCaseSensitiveUsername) is the
// stricter choice. A program that keeps hashed passwords checks them in
// OnBeforeAuthentication, or with a TZnSimpleUserManager whose OnAuthentication does it.
//
// No lock is taken: servers call the managers from their connection threads, so accounts
// must not change while servers authenticate.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// No user handle.
inline constexpr uint32_t ZnUserHandleNone = 4294967294u;
/// All users; declared for callers (the managers do not use it).
inline constexpr uint32_t ZnUserHandleBroadcast = 4294967295u;
/// The access level of a failed authentication (the lowest Integer).
inline constexpr int32_t ZnUserAccessDenied = std::numeric_limits<int32_t>::min();

enum TZnCustomUserManagerOption { umoCaseSensitiveUsername, umoCaseSensitivePassword };
/// Empty: user names and passwords compared without case.
using TZnCustomUserManagerOptions = TSet<TZnCustomUserManagerOption>;

/// May change the password, the handle and the access level.
using TZnUserManagerAuthenticationEvent = std::function<void(TObject* ASender, const std::string& AUsername,
                                                             std::string& VPassword, uint32_t& VUserHandle,
                                                             int32_t& VUserAccess)>;
using TZnUserManagerLogoffEvent = std::function<void(TObject* ASender, uint32_t& VUserHandle)>;

class TZnCustomUserManager : public TZnBaseComponent {
public:
  explicit TZnCustomUserManager(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  const std::string& Domain() const { return FDomain; }
  /// Stores AValue when it differs.
  virtual void SetDomain(const std::string& AValue);
  TZnCustomUserManagerOptions Options() const { return GetOptions(); }
  /// [] in the base.
  virtual TZnCustomUserManagerOptions GetOptions() const;
  /// No effect in the base.
  virtual void SetOptions(const TZnCustomUserManagerOptions& AValue);

  TZnUserManagerAuthenticationEvent OnBeforeAuthentication;
  TZnUserManagerAuthenticationEvent OnAfterAuthentication;
  TZnUserManagerLogoffEvent OnLogoffUser;

  /// VUserHandle := ZnUserHandleNone and the access ZnUserAccessDenied, then
  /// DoBeforeAuthentication, DoAuthentication and DoAfterAuthentication with a copy of the
  /// password; the access level. Never raises by itself (an unknown user or a wrong
  /// password is ZnUserAccessDenied); exceptions of handlers pass to the caller.
  int32_t AuthenticateUser(const std::string& AUsername, const std::string& APassword, uint32_t& VUserHandle);
  /// The form above, then LogoffUser of the handle; whether the user is registered.
  bool AuthenticateUser(const std::string& AUsername, const std::string& APassword);
  /// AUserAccess >= 0.
  static bool IsRegisteredUser(int32_t AUserAccess) { return AUserAccess >= 0; }

  /// VIsSafe := true; '' (no challenge).
  virtual std::string ChallengeUser(bool& VIsSafe, const std::string& AUserName);
  /// DoLogoffUser with a copy of AUserHandle.
  virtual void LogoffUser(uint32_t AUserHandle);
  /// Does nothing.
  virtual void UserDisconnected(const std::string& AUser);

protected:
  /// Fire OnBeforeAuthentication / OnAfterAuthentication when assigned.
  virtual void DoBeforeAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                                      int32_t& VUserAccess);
  virtual void DoAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                                int32_t& VUserAccess) = 0;
  virtual void DoAfterAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                                     int32_t& VUserAccess);
  /// Fires OnLogoffUser when assigned.
  virtual void DoLogoffUser(uint32_t& VUserHandle);

private:
  std::string FDomain;
};

class TZnUserAccounts;

/// One account. Its collection ID is its user handle.
class TZnUserAccount : public TCollectionItem {
public:
  explicit TZnUserAccount(TCollection* ACollection) : TCollectionItem(ACollection) {}

  TStrings& Attributes() { return FAttributes; }
  const TStrings& Attributes() const { return FAttributes; }
  /// Copies AValue.
  void SetAttributes(const TStrings& AValue) { FAttributes.Assign(&AValue); }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& AValue) { FUserName = AValue; }
  /// Held in clear.
  const std::string& Password() const { return FPassword; }
  virtual void SetPassword(const std::string& AValue);
  const std::string& RealName() const { return FRealName; }
  void SetRealName(const std::string& AValue) { FRealName = AValue; }
  /// Default 0.
  int32_t Access() const { return FAccess; }
  void SetAccess(int32_t AValue) { FAccess = AValue; }

  /// Password equals APassword: exactly when the collection's passwords are case-sensitive
  /// (or the account belongs to no TZnUserAccounts), otherwise ignoring case.
  virtual bool CheckPassword(const std::string& APassword) const;

  /// From another account: its five properties; otherwise inherited.
  void Assign(const TPersistent* ASource) override;

private:
  TStringList FAttributes;
  std::string FUserName;
  std::string FPassword;
  std::string FRealName;
  int32_t FAccess = 0;
};

class TZnUserManager;

class TZnUserAccounts : public TCollection {
public:
  /// AOwner: the user manager whose accounts these are (may be nullptr).
  explicit TZnUserAccounts(TZnUserManager* AOwner);

  TZnUserAccount* Add();
  TZnUserAccount* Accounts(int AIndex) const { return ItemAs<TZnUserAccount>(AIndex); }
  TZnUserAccount* operator[](int AIndex) const { return Accounts(AIndex); }
  /// Copies AValue into the account at AIndex.
  void SetAccounts(int AIndex, const TZnUserAccount* AValue) { Accounts(AIndex)->Assign(AValue); }
  TPersistent* GetOwner() const override;

  bool CaseSensitiveUsernames() const { return FCaseSensitiveUsernames; }
  void SetCaseSensitiveUsernames(bool AValue) { FCaseSensitiveUsernames = AValue; }
  bool CaseSensitivePasswords() const { return FCaseSensitivePasswords; }
  void SetCaseSensitivePasswords(bool AValue) { FCaseSensitivePasswords = AValue; }

  /// The first account whose UserName equals AUserName (exactly with case-sensitive user
  /// names, otherwise ignoring case); nullptr when none.
  TZnUserAccount* GetByUsername(const std::string& AUserName) const;

private:
  TZnUserManager* FOwner;
  bool FCaseSensitiveUsernames = false;
  bool FCaseSensitivePasswords = false;
};

/// Authenticates against its Accounts.
class TZnUserManager : public TZnCustomUserManager {
public:
  explicit TZnUserManager(TComponent* AOwner = nullptr);

  TZnUserAccounts& Accounts() { return FAccounts; }
  const TZnUserAccounts& Accounts() const { return FAccounts; }
  /// Copies AValue's accounts.
  void SetAccounts(const TZnUserAccounts& AValue) { FAccounts.Assign(&AValue); }

  /// The two case-sensitivity flags of Accounts.
  TZnCustomUserManagerOptions GetOptions() const override;
  void SetOptions(const TZnCustomUserManagerOptions& AValue) override;

protected:
  /// Handle none and access denied; then, for the account of AUsername whose CheckPassword
  /// accepts VPassword, the account's ID and Access.
  void DoAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                        int32_t& VUserAccess) override;

private:
  TZnUserAccounts FAccounts;
};

/// Leaves the decision to OnAuthentication.
class TZnSimpleUserManager : public TZnCustomUserManager {
public:
  explicit TZnSimpleUserManager(TComponent* AOwner = nullptr) : TZnCustomUserManager(AOwner) {}

  TZnUserManagerAuthenticationEvent OnAuthentication;

  /// Stored for OnAuthentication to read; no effect by itself.
  TZnCustomUserManagerOptions GetOptions() const override { return FOptions; }
  void SetOptions(const TZnCustomUserManagerOptions& AValue) override { FOptions = AValue; }

protected:
  /// Fires OnAuthentication when assigned (otherwise what was set before stays).
  void DoAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                        int32_t& VUserAccess) override;

private:
  TZnCustomUserManagerOptions FOptions;
};

}  // namespace Zarn
