/*
 * Gives a component's design-time menu one verb at index 0, whose text and about box both carry
 * the version from TZnBaseComponent::GetVersion; other indexes yield nothing.
 */
#include <Zarn/DesignTime/ZnDsnBaseCmpEdt.h>

#include <Zarn/DesignTime/ZnAbout.h>
#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

std::string TZnBaseComponentEditor::GetVerb(int AIndex) const {
  if (AIndex == 0) return Format(RSAAboutMenuItemName, TZnBaseComponent::GetVersion());
  return std::string();
}

void TZnBaseComponentEditor::ExecuteVerb(int AIndex) {
  if (AIndex == 0) ZnAbout::ShowAboutBox(RSAAboutBoxCompName, TZnBaseComponent::GetVersion());
}

}  // namespace Zarn
