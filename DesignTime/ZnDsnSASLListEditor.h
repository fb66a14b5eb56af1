#pragma once
// The editor of a SASL mechanism list property: its line is always empty, and Edit opens
// the SASL list editor on a copy of the list (Cancel leaves the list as it was).

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn {

class TZnPropEdSASL : public TZnPropertyEditor {
public:
  TZnPropertyAttributes GetAttributes() const override { return TZnPropertyAttributes{paDialog}; }
  std::string GetValue() const override { return std::string(); }
  /// The list cannot be changed by typing.
  void SetValue(const std::string& AValue) override { (void)AValue; }
  void Edit() override;
};

}  // namespace Zarn
