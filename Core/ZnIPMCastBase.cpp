/*
 * Holds the group, port and activation rule shared by multicast components, while derived classes
 * open and close the sockets through GetBinding and CloseBinding. Changing the group or port
 * closes the binding first, so the next activation uses the new value.
 */
#include <Zarn/Core/ZnIPMCastBase.h>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

TZnIPMCastBase::TZnIPMCastBase(TComponent* AOwner) : TZnComponent(AOwner) {}

bool TZnIPMCastBase::IsValidMulticastGroup(const std::string& AValue) const {
  if (!TZnStack::IsIP(AValue)) return false;
  const int32_t LFirst = StrToIntDef(Trim(AValue.substr(0, AValue.find('.'))), 0);
  return LFirst >= 224 && LFirst <= 239;
}

void TZnIPMCastBase::CheckMulticastGroup(const std::string& AValue) const {
  EZnMCastNotValidAddress::IfFalse(IsValidMulticastGroup(AValue), RSIPMCastInvalidMulticastAddress);
}

void TZnIPMCastBase::SetMulticastGroup(const std::string& AValue) {
  if (AValue == FMulticastGroup) return;
  CheckMulticastGroup(AValue);
  // Must come before the assignment: closing leaves the group named by FMulticastGroup, which has
  // to be the one joined.
  SetActive(false);
  FMulticastGroup = AValue;
}

void TZnIPMCastBase::SetPort(int32_t AValue) {
  if (AValue == FPort) return;
  SetActive(false);
  FPort = AValue;
}

void TZnIPMCastBase::SetActive(bool AValue) {
  if (AValue == Active()) return;
  if (IsDesigning() || IsLoading()) {
    FActive = AValue;
  } else if (AValue) {
    GetBinding();
  } else {
    CloseBinding();
  }
}

void TZnIPMCastBase::Loaded() {
  TZnComponent::Loaded();
  const bool LActive = FActive;
  // Cleared first, or SetActive would find the component already active and return without opening
  // anything.
  FActive = false;
  SetActive(LActive);
}

}  // namespace Zarn
