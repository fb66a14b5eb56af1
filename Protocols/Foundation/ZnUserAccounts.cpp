/*
 * Checks a user name and password and answers with an access value and a user handle. The
 * three-argument AuthenticateUser fixes the flow: starting from denied, it runs a before hook, the
 * manager's own DoAuthentication and an after hook, which all work on the same password copy,
 * handle and access value by reference. TZnUserManager decides from a collection of stored
 * accounts, TZnSimpleUserManager leaves the decision to an event handler. The collection holds the
 * case-sensitivity flags, and an account reads the password flag through it.
 */
#include <Zarn/Protocols/Foundation/ZnUserAccounts.h>

#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

// -- TZnCustomUserManager

void TZnCustomUserManager::SetDomain(const std::string& AValue) {
  if (AValue != FDomain) FDomain = AValue;
}

TZnCustomUserManagerOptions TZnCustomUserManager::GetOptions() const { return TZnCustomUserManagerOptions(); }

void TZnCustomUserManager::SetOptions(const TZnCustomUserManagerOptions& AValue) { (void)AValue; }

int32_t TZnCustomUserManager::AuthenticateUser(const std::string& AUsername, const std::string& APassword,
                                               uint32_t& VUserHandle) {
  VUserHandle = ZnUserHandleNone;
  int32_t LAccess = ZnUserAccessDenied;
  // A copy, since the hooks may change the password: a before handler can rewrite it for the check
  // while the caller's string stays as it was.
  std::string LPassword = APassword;
  DoBeforeAuthentication(AUsername, LPassword, VUserHandle, LAccess);
  DoAuthentication(AUsername, LPassword, VUserHandle, LAccess);
  // Runs after a denial too, and what its handler leaves in LAccess is the final answer.
  DoAfterAuthentication(AUsername, LPassword, VUserHandle, LAccess);
  return LAccess;
}

bool TZnCustomUserManager::AuthenticateUser(const std::string& AUsername, const std::string& APassword) {
  uint32_t LHandle = ZnUserHandleNone;
  const bool LResult = IsRegisteredUser(AuthenticateUser(AUsername, APassword, LHandle));
  // The handle served this one check, so it is released at once. This also happens after a denial,
  // so an OnLogoffUser handler must expect ZnUserHandleNone.
  LogoffUser(LHandle);
  return LResult;
}

std::string TZnCustomUserManager::ChallengeUser(bool& VIsSafe, const std::string& AUserName) {
  (void)AUserName;
  VIsSafe = true;
  return std::string();
}

void TZnCustomUserManager::LogoffUser(uint32_t AUserHandle) {
  // DoLogoffUser takes a reference; whatever a handler writes there is discarded.
  uint32_t LHandle = AUserHandle;
  DoLogoffUser(LHandle);
}

void TZnCustomUserManager::UserDisconnected(const std::string& AUser) { (void)AUser; }

void TZnCustomUserManager::DoBeforeAuthentication(const std::string& AUsername, std::string& VPassword,
                                                  uint32_t& VUserHandle, int32_t& VUserAccess) {
  if (OnBeforeAuthentication) OnBeforeAuthentication(this, AUsername, VPassword, VUserHandle, VUserAccess);
}

void TZnCustomUserManager::DoAfterAuthentication(const std::string& AUsername, std::string& VPassword,
                                                 uint32_t& VUserHandle, int32_t& VUserAccess) {
  if (OnAfterAuthentication) OnAfterAuthentication(this, AUsername, VPassword, VUserHandle, VUserAccess);
}

void TZnCustomUserManager::DoLogoffUser(uint32_t& VUserHandle) {
  if (OnLogoffUser) OnLogoffUser(this, VUserHandle);
}

// -- TZnUserAccount

void TZnUserAccount::SetPassword(const std::string& AValue) { FPassword = AValue; }

bool TZnUserAccount::CheckPassword(const std::string& APassword) const {
  const auto LAccounts = dynamic_cast<const TZnUserAccounts*>(Collection());
  // An account outside a TZnUserAccounts collection has no flag to consult and is compared
  // exactly.
  if (!LAccounts || LAccounts->CaseSensitivePasswords()) return FPassword == APassword;
  return TextIsSame(FPassword, APassword);
}

void TZnUserAccount::Assign(const TPersistent* ASource) {
  if (auto LSource = dynamic_cast<const TZnUserAccount*>(ASource)) {
    // The item's ID is not copied, so the target keeps its own login handle.
    FAttributes.Assign(&LSource->FAttributes);
    FUserName = LSource->FUserName;
    SetPassword(LSource->FPassword);
    FRealName = LSource->FRealName;
    FAccess = LSource->FAccess;
    return;
  }
  TCollectionItem::Assign(ASource);
}

// -- TZnUserAccounts

TZnUserAccounts::TZnUserAccounts(TZnUserManager* AOwner)
    : TCollection(CollectionItemMaker<TZnUserAccount>()), FOwner(AOwner) {}

TZnUserAccount* TZnUserAccounts::Add() { return static_cast<TZnUserAccount*>(TCollection::Add()); }

TPersistent* TZnUserAccounts::GetOwner() const { return FOwner; }

TZnUserAccount* TZnUserAccounts::GetByUsername(const std::string& AUserName) const {
  for (int I = 0; I < Count(); ++I) {
    TZnUserAccount* LAccount = Accounts(I);
    // The first match wins: with case ignored, "Bob" at index 0 hides "bob" at index 1.
    if (FCaseSensitiveUsernames ? LAccount->UserName() == AUserName : TextIsSame(LAccount->UserName(), AUserName)) {
      return LAccount;
    }
  }
  return nullptr;
}

// -- TZnUserManager

TZnUserManager::TZnUserManager(TComponent* AOwner) : TZnCustomUserManager(AOwner), FAccounts(this) {}

TZnCustomUserManagerOptions TZnUserManager::GetOptions() const {
  TZnCustomUserManagerOptions LResult;
  if (FAccounts.CaseSensitiveUsernames()) LResult.Include(umoCaseSensitiveUsername);
  if (FAccounts.CaseSensitivePasswords()) LResult.Include(umoCaseSensitivePassword);
  return LResult;
}

void TZnUserManager::SetOptions(const TZnCustomUserManagerOptions& AValue) {
  // The set replaces both flags as a whole, so an option left out is switched off.
  FAccounts.SetCaseSensitiveUsernames(AValue.Contains(umoCaseSensitiveUsername));
  FAccounts.SetCaseSensitivePasswords(AValue.Contains(umoCaseSensitivePassword));
}

void TZnUserManager::DoAuthentication(const std::string& AUsername, std::string& VPassword, uint32_t& VUserHandle,
                                      int32_t& VUserAccess) {
  // Discards any handle or access value set by the before hook; just its password change carries
  // over.
  VUserHandle = ZnUserHandleNone;
  VUserAccess = ZnUserAccessDenied;
  TZnUserAccount* LAccount = FAccounts.GetByUsername(AUsername);
  if (LAccount && LAccount->CheckPassword(VPassword)) {
    // The handle is the account's collection ID. An unknown name and a wrong password both skip
    // this and give the same denied result.
    VUserHandle = static_cast<uint32_t>(LAccount->ID());
    VUserAccess = LAccount->Access();
  }
}

// -- TZnSimpleUserManager

void TZnSimpleUserManager::DoAuthentication(const std::string& AUsername, std::string& VPassword,
                                            uint32_t& VUserHandle, int32_t& VUserAccess) {
  // Without a handler the values stay as the before hook left them, which is denied unless that
  // hook changed it.
  if (OnAuthentication) OnAuthentication(this, AUsername, VPassword, VUserHandle, VUserAccess);
}

}  // namespace Zarn
