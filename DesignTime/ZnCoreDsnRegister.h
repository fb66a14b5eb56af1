#pragma once
// The bindings property editor and the registration of the core editors.

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn {

/// The editor of a TZnSocketHandles property: its line is the bindings text, and Edit
/// opens the bindings editor on a copy of the bindings (nothing is rewritten before the
/// editor opens, so Cancel leaves every binding as it was).
class TZnPropEdBinding : public TZnPropertyEditor {
public:
  TZnPropertyAttributes GetAttributes() const override { return TZnPropertyAttributes{paDialog}; }
  std::string GetValue() const override;
  /// Replaces the bindings by those the text describes, within BeginUpdate/EndUpdate.
  void SetValue(const std::string& AValue) override;
  /// With OK the bindings become the editor's.
  void Edit() override;
};

namespace ZnCoreDsnRegister {
void Register(TZnDesignRegistry& ARegistry);
}  // namespace ZnCoreDsnRegister

}  // namespace Zarn
