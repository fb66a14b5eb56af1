/*
 * Reads credentials from a linked provider at each request, so later changes there are seen. The
 * setter and destructor keep the free notification in step with the pointer, and Notification
 * drops it when the provider goes.
 */
#include <Zarn/Protocols/Foundation/ZnSASLUserPass.h>

namespace Zarn {

// Unlinks first, so the provider keeps no reference to a destroyed mechanism.
TZnSASLUserPass::~TZnSASLUserPass() { SetUserPassProvider(nullptr); }

void TZnSASLUserPass::SetUserPassProvider(TZnUserPassProvider* AValue) {
  if (AValue == FUserPassProvider) return;
  if (FUserPassProvider) FUserPassProvider->RemoveFreeNotification(this);
  FUserPassProvider = AValue;
  if (FUserPassProvider) FUserPassProvider->FreeNotification(this);
}

std::string TZnSASLUserPass::GetUsername() const {
  EZnUserPassProviderUnassigned::IfNotAssigned(FUserPassProvider, RSUnassignedUserPassProv);
  return FUserPassProvider->Username();
}

std::string TZnSASLUserPass::GetPassword() const {
  EZnUserPassProviderUnassigned::IfNotAssigned(FUserPassProvider, RSUnassignedUserPassProv);
  return FUserPassProvider->Password();
}

void TZnSASLUserPass::Notification(TComponent* AComponent, TOperation AOperation) {
  // Clears the field directly, because the setter would call back into the component being
  // removed.
  if (AOperation == opRemove && AComponent == FUserPassProvider) FUserPassProvider = nullptr;
  TZnSASL::Notification(AComponent, AOperation);
}

}  // namespace Zarn
