/*
 * Keeps what a designer can offer: pages of component classes, and editors matched to components
 * by a class test. Registrations are only ever appended, and lookups walk them from the newest
 * back, so a later one overrides an earlier one without removing it.
 */
#include <Zarn/DesignTime/ZnDesignRegistry.h>

#include <cstring>

namespace Zarn {

void TZnDesignRegistry::RegisterComponents(const std::string& APage, std::initializer_list<TZnComponentClass> AClasses) {
  TPage* LPage = nullptr;
  for (TPage& LCandidate : FPages)
    if (LCandidate.Name == APage) LPage = &LCandidate;
  if (!LPage) {
    FPages.push_back(TPage{APage, {}});
    // Taken after push_back, which may move the pages; none is added in the rest of the call, so
    // the pointer holds.
    LPage = &FPages.back();
  }
  for (const TZnComponentClass& LClass : AClasses) {
    bool LKnown = false;
    for (const TZnComponentClass& LHeld : LPage->Classes)
      if (std::strcmp(LHeld.ClassName(), LClass.ClassName()) == 0) LKnown = true;
    if (!LKnown) LPage->Classes.push_back(LClass);
  }
}

void TZnDesignRegistry::RegisterPropertyEditor(const std::string& APropertyType, TZnComponentMatch AClass,
                                               const std::string& APropertyName, TZnPropertyEditorClass AEditor) {
  FPropertyEditors.push_back(TPropertyRegistration{APropertyType, std::move(AClass), APropertyName, AEditor});
}

void TZnDesignRegistry::RegisterComponentEditor(TZnComponentMatch AClass, TZnComponentEditorClass AEditor) {
  FComponentEditors.push_back(TComponentRegistration{std::move(AClass), AEditor});
}

// The pointer refers into FPages, so registering a new page may invalidate it.
const TZnDesignRegistry::TPage* TZnDesignRegistry::FindPage(const std::string& AName) const {
  for (const TPage& LPage : FPages)
    if (LPage.Name == AName) return &LPage;
  return nullptr;
}

TZnPropertyEditorClass TZnDesignRegistry::PropertyEditorFor(const std::string& APropertyType,
                                                            const TComponent* AComponent,
                                                            const std::string& APropertyName) const {
  if (!AComponent) return {};
  // The order of registration decides, not how close the class is: with a descendant's editor
  // registered first and its base's second, the base's editor serves both.
  for (auto LIt = FPropertyEditors.rbegin(); LIt != FPropertyEditors.rend(); ++LIt)
    if (LIt->Type == APropertyType && (LIt->Name.empty() || LIt->Name == APropertyName) && LIt->Class.Matches(AComponent))
      return LIt->Editor;
  return {};
}

TZnComponentEditorClass TZnDesignRegistry::ComponentEditorFor(const TComponent* AComponent) const {
  if (!AComponent) return {};
  for (auto LIt = FComponentEditors.rbegin(); LIt != FComponentEditors.rend(); ++LIt)
    if (LIt->Class.Matches(AComponent)) return LIt->Editor;
  return {};
}

}  // namespace Zarn
