#pragma once
// The IPv4 multicast component base: the group (224.0.0.0 to 239.255.255.255) and the port
// its client and server components work with, and the Active rule they share.

#include <cstdint>
#include <string>

#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

class TZnSocketHandle;

ZN_EXCEPTION_CLASS(EZnMCastException, EZnException);
/// A multicast client with no bindings and no DefaultPort: "No bindings specified.".
ZN_EXCEPTION_CLASS(EZnMCastNoBindings, EZnMCastException);
/// A group outside 224.0.0.0 to 239.255.255.255.
ZN_EXCEPTION_CLASS(EZnMCastNotValidAddress, EZnMCastException);
ZN_EXCEPTION_CLASS(EZnMCastReceiveErrorZeroBytes, EZnMCastException);

/// The group every multicast component starts with.
inline constexpr const char* ZN_IPMCAST_DEFAULT_GROUP = "224.0.0.1";

class TZnIPMCastBase : public TZnComponent {
public:
  explicit TZnIPMCastBase(TComponent* AOwner = nullptr);

  /// Whether the component holds its socket(s) (at design time and while loading: the
  /// value given).
  bool Active() { return GetActive(); }
  /// True joins the group, False leaves it; at design time and while loading the value is
  /// only recorded, and Loaded applies it.
  virtual void SetActive(bool AValue);
  const std::string& MulticastGroup() const { return FMulticastGroup; }
  /// Deactivates the component before the change; an address outside the multicast range
  /// raises EZnMCastNotValidAddress and changes nothing.
  virtual void SetMulticastGroup(const std::string& AValue);
  int32_t Port() const { return FPort; }
  /// Deactivates the component before a change.
  virtual void SetPort(int32_t AValue);

  /// An IPv4 address whose first number is 224 to 239.
  bool IsValidMulticastGroup(const std::string& AValue) const;

protected:
  virtual void CloseBinding() = 0;
  virtual bool GetActive() { return FActive; }
  virtual TZnSocketHandle* GetBinding() = 0;
  /// Applies a recorded Active True.
  void Loaded() override;
  /// EZnMCastNotValidAddress unless AValue is a valid group.
  void CheckMulticastGroup(const std::string& AValue) const;

  bool FActive = false;
  std::string FMulticastGroup = ZN_IPMCAST_DEFAULT_GROUP;
  int32_t FPort = 0;
};

}  // namespace Zarn
