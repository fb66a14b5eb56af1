/*
 * Connects socket binding collections to a designer as editable text. Reading a property turns its
 * bindings into a list, and writing parses such a list back into them; the dialog works on the
 * same text, so its result takes the same path as a typed value. Register ties this editor to the
 * classes that have bindings.
 */
#include <Zarn/DesignTime/ZnCoreDsnRegister.h>

#include <Zarn/Core/ZnIPMCastClient.h>
#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnUDPServer.h>
#include <Zarn/DesignTime/ZnDsnBaseCmpEdt.h>
#include <Zarn/DesignTime/ZnDsnPropEdBindingVCL.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

namespace {
// Gives null for a null property or one of another class; the callers then show empty text or do
// nothing.
TZnSocketHandles* HandlesOf(TPersistent* AProperty) { return dynamic_cast<TZnSocketHandles*>(AProperty); }
}  // namespace

std::string TZnPropEdBinding::GetValue() const {
  TZnSocketHandles* LHandles = HandlesOf(Property());
  return LHandles ? GetListValues(*LHandles) : std::string();
}

void TZnPropEdBinding::SetValue(const std::string& AValue) {
  TZnSocketHandles* LHandles = HandlesOf(Property());
  if (!LHandles) return;
  LHandles->BeginUpdate();
  try {
    FillHandleList(AValue, *LHandles);
  } catch (...) {
    // A parse failure must still balance BeginUpdate, or the collection would stay in its updating
    // state.
    LHandles->EndUpdate();
    throw;
  }
  LHandles->EndUpdate();
}

void TZnPropEdBinding::Edit() {
  TZnSocketHandles* LHandles = HandlesOf(Property());
  if (!LHandles) return;
  TZnDsnPropEdBindingVCL LDialog;
  if (Component()) LDialog.SetCaption(Component()->Name());
  LDialog.SetDefaultPort(LHandles->DefaultPort());
  LDialog.SetHandles(*LHandles);
  if (LDialog.Execute()) SetValue(LDialog.GetList());
}

namespace ZnCoreDsnRegister {

void Register(TZnDesignRegistry& ARegistry) {
  const auto LEditor = TZnPropertyEditorClass::Of<TZnPropEdBinding>("TZnPropEdBinding");
  // Every TCP server keeps its bindings in the common base: protocol servers derive from it
  // as often as from TZnTCPServer.
  ARegistry.RegisterPropertyEditor("TZnSocketHandles", ZnMatchClass<TZnCustomTCPServer>("TZnCustomTCPServer"), "",
                                   LEditor);
  // The empty property name makes the editor serve every TZnSocketHandles property of the class,
  // whatever it is called.
  ARegistry.RegisterPropertyEditor("TZnSocketHandles", ZnMatchClass<TZnUDPServer>("TZnUDPServer"), "", LEditor);
  ARegistry.RegisterPropertyEditor("TZnSocketHandles", ZnMatchClass<TZnIPMCastClient>("TZnIPMCastClient"), "", LEditor);
  ARegistry.RegisterComponentEditor(ZnMatchClass<TZnBaseComponent>("TZnBaseComponent"),
                                    TZnComponentEditorClass::Of<TZnBaseComponentEditor>("TZnBaseComponentEditor"));
}

}  // namespace ZnCoreDsnRegister

}  // namespace Zarn
