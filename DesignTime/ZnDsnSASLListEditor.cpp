/*
 * Edits the SASL mechanism list of a component by loading a copy into a dialog and writing it back
 * only when Execute returns true.
 */
#include <Zarn/DesignTime/ZnDsnSASLListEditor.h>

#include <Zarn/DesignTime/ZnDsnSASLListEditorForm.h>
#include <Zarn/Protocols/LineServices/ZnDICT.h>
#include <Zarn/Protocols/Mail/ZnIMAP4.h>
#include <Zarn/Protocols/Mail/ZnPOP3.h>
#include <Zarn/Protocols/Mail/ZnSMTP.h>

namespace Zarn {

namespace {
// Returns the address of the component's own list, which the caller must not delete, or null for
// other classes.
TZnSASLEntries* ListOf(TComponent* AComponent) {
  if (auto* LSMTP = dynamic_cast<TZnSMTP*>(AComponent)) return &LSMTP->SASLMechanisms();
  if (auto* LIMAP4 = dynamic_cast<TZnIMAP4*>(AComponent)) return &LIMAP4->SASLMechanisms();
  if (auto* LPOP3 = dynamic_cast<TZnPOP3*>(AComponent)) return &LPOP3->SASLMechanisms();
  if (auto* LDICT = dynamic_cast<TZnDICT*>(AComponent)) return &LDICT->SASLMechanisms();
  return nullptr;
}
}  // namespace

void TZnPropEdSASL::Edit() {
  if (!Component()) return;
  TfrmSASLListEditor LDialog;
  LDialog.SetComponentName(Component()->Name());
  TZnSASLEntries* LList = ListOf(Component());
  if (!LList) return;
  LDialog.SetList(*LList);
  // GetList clears the component's list before refilling it, so it must not run after a cancel.
  if (LDialog.Execute()) LDialog.GetList(*LList);
}

}  // namespace Zarn
