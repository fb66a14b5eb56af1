#pragma once
// The component editor of every component of the library: one verb, About.

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn {

class TZnBaseComponentEditor : public TZnComponentEditor {
public:
  explicit TZnBaseComponentEditor(TComponent* AComponent) : TZnComponentEditor(AComponent) {}
  int GetVerbCount() const override { return 1; }
  /// 0: "About &Velmora (Zarn) 10.1.5..."; any other index: empty.
  std::string GetVerb(int AIndex) const override;
  /// 0: shows the about box; any other index does nothing.
  void ExecuteVerb(int AIndex) override;
};

}  // namespace Zarn
