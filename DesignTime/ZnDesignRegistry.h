#pragma once
// The component registry a designer (a GUI of the program's own, a configuration tool)
// reads: palette pages with their component classes in registration order, property
// editors by property type and component editors, each serving a component class and its
// descendants.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// A component class: its name and the maker of an instance (unassigned for a class the
/// library does not have yet).
using TZnComponentClass = TClassRef<TComponent, TComponent*>;

/// A component class as a registration names it: the name and a test of whether a
/// component is of that class or a descendant.
struct TZnComponentMatch {
  std::string Name;
  std::function<bool(const TComponent*)> Matches;
};

/// The match of T and its descendants.
template <class T>
TZnComponentMatch ZnMatchClass(const char* AName) {
  return TZnComponentMatch{AName, [](const TComponent* AComponent) { return dynamic_cast<const T*>(AComponent) != nullptr; }};
}

enum TZnPropertyAttribute : uint8_t { paDialog };
using TZnPropertyAttributes = TSet<TZnPropertyAttribute>;

/// A property editor: made for one use, then told the component and the property object
/// it edits.
class TZnPropertyEditor : public TObject {
public:
  void SetTarget(TComponent* AComponent, TPersistent* AProperty) {
    FComponent = AComponent;
    FProperty = AProperty;
  }
  TComponent* Component() const { return FComponent; }
  TPersistent* Property() const { return FProperty; }

  virtual TZnPropertyAttributes GetAttributes() const { return {}; }
  /// The property's one-line text.
  virtual std::string GetValue() const { return std::string(); }
  virtual void SetValue(const std::string& AValue) { (void)AValue; }
  /// The ellipsis button.
  virtual void Edit() {}

private:
  TComponent* FComponent = nullptr;
  TPersistent* FProperty = nullptr;
};
using TZnPropertyEditorClass = TClassRef<TZnPropertyEditor>;

/// A component editor: the verbs a designer shows on a component.
class TZnComponentEditor : public TObject {
public:
  explicit TZnComponentEditor(TComponent* AComponent) : FComponent(AComponent) {}
  TComponent* Component() const { return FComponent; }
  virtual int GetVerbCount() const { return 0; }
  virtual std::string GetVerb(int AIndex) const {
    (void)AIndex;
    return std::string();
  }
  virtual void ExecuteVerb(int AIndex) { (void)AIndex; }

private:
  TComponent* FComponent;
};
using TZnComponentEditorClass = TClassRef<TZnComponentEditor, TComponent*>;

class TZnDesignRegistry {
public:
  struct TPage {
    std::string Name;
    std::vector<TZnComponentClass> Classes;
  };

  /// Appends the classes to the page (made at its first use), in order; a class already on
  /// that page (by name) is ignored.
  void RegisterComponents(const std::string& APage, std::initializer_list<TZnComponentClass> AClasses);
  /// AEditor serves the properties of type APropertyType (all of them when APropertyName is
  /// empty) of AClass and its descendants.
  void RegisterPropertyEditor(const std::string& APropertyType, TZnComponentMatch AClass,
                              const std::string& APropertyName, TZnPropertyEditorClass AEditor);
  void RegisterComponentEditor(TZnComponentMatch AClass, TZnComponentEditorClass AEditor);

  const std::vector<TPage>& Pages() const { return FPages; }
  /// nullptr when the page is not registered.
  const TPage* FindPage(const std::string& AName) const;

  /// The editor for property APropertyName of type APropertyType of AComponent: the last
  /// registration that serves it; unassigned when none.
  TZnPropertyEditorClass PropertyEditorFor(const std::string& APropertyType, const TComponent* AComponent,
                                           const std::string& APropertyName = std::string()) const;
  /// The component editor of the last registration serving AComponent; unassigned when none.
  TZnComponentEditorClass ComponentEditorFor(const TComponent* AComponent) const;

private:
  struct TPropertyRegistration {
    std::string Type;
    TZnComponentMatch Class;
    std::string Name;
    TZnPropertyEditorClass Editor;
  };
  struct TComponentRegistration {
    TZnComponentMatch Class;
    TZnComponentEditorClass Editor;
  };
  std::vector<TPage> FPages;
  std::vector<TPropertyRegistration> FPropertyEditors;
  std::vector<TComponentRegistration> FComponentEditors;
};

/// A registration entry of the component class T.
template <class T>
TZnComponentClass ZnComponentClass(const char* AName) {
  return TZnComponentClass::Of<T>(AName);
}
/// A registration entry of a class the library does not have yet (no maker).
inline TZnComponentClass ZnPendingClass(const char* AName) { return TZnComponentClass(AName, nullptr); }

}  // namespace Zarn
