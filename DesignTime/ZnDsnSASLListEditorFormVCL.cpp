/*
 * Keeps a working list of SASL mechanisms and two views of it: the assigned entries in list order,
 * and the mechanisms in GlobalSASLList that are not yet assigned. SetList copies entries in, the
 * operations change FList, and GetList copies the result out. After a change UpdateList rebuilds
 * both views and drops both selections. The views hold raw pointers, so they must be rebuilt
 * whenever entries are removed from FList.
 */
#include <Zarn/DesignTime/ZnDsnSASLListEditorFormVCL.h>

#include <mutex>

#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/Protocols/Foundation/ZnSASL.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {

namespace {
std::mutex& HandlerLock() {
  static std::mutex LLock;
  return LLock;
}
std::string ItemText(const TZnSASL& AMechanism) { return AMechanism.Name() + ": " + AMechanism.ServiceName(); }
}  // namespace

TfrmSASLListEditorVCL::TExecuteHandler& TfrmSASLListEditorVCL::Handler() {
  static TExecuteHandler LHandler;
  return LHandler;
}

void TfrmSASLListEditorVCL::SetExecuteHandler(TExecuteHandler AHandler) {
  std::lock_guard<std::mutex> LGuard(HandlerLock());
  Handler() = std::move(AHandler);
}

TfrmSASLListEditorVCL::TfrmSASLListEditorVCL()
    : FCaption(RSADlgSLCaption), FList(std::make_unique<TZnSASLEntries>(nullptr)) {
  UpdateList();
}

// Uses up the %s of the caption, so it is meant to be called once per editor.
void TfrmSASLListEditorVCL::SetComponentName(const std::string& AName) { FCaption = Format(FCaption, AName); }

void TfrmSASLListEditorVCL::SetList(const TZnSASLEntries& AEntries) {
  FList->Clear();
  for (int i = 0; i < AEntries.Count(); ++i) FList->Add()->Assign(AEntries.Items(i));
  UpdateList();
}

void TfrmSASLListEditorVCL::GetList(TZnSASLEntries& AEntries) const {
  AEntries.Clear();
  for (int i = 0; i < FList->Count(); ++i) AEntries.Add()->Assign(FList->Items(i));
}

bool TfrmSASLListEditorVCL::Execute() {
  TExecuteHandler LHandler;
  {
    std::lock_guard<std::mutex> LGuard(HandlerLock());
    LHandler = Handler();
  }
  // Called outside the lock, so the handler can run for long or set another handler; without one
  // the result is false.
  return LHandler && LHandler(*this);
}

void TfrmSASLListEditorVCL::UpdateList() {
  FAssigned.clear();
  FAvailable.clear();
  FAssignedIndex = -1;
  FAvailableIndex = -1;
  for (int i = 0; i < FList->Count(); ++i) {
    TZnSASLListEntry* LEntry = FList->Items(i);
    // Entries without a mechanism stay in FList but are not shown, so view positions and list
    // indexes can differ: in [A, none, B], B is at view position 1 and list index 2.
    if (LEntry->SASL()) FAssigned.push_back(TAssignedItem{ItemText(*LEntry->SASL()), LEntry});
  }
  // The lock is held while the names are read, so the global list cannot change during the loop.
  TThreadList::TLocked LLive(GlobalSASLList());
  for (int i = 0; i < LLive->Count(); ++i) {
    auto* LMechanism = static_cast<TZnSASL*>(LLive->Items(i));
    if (LMechanism && FList->IndexOfComp(LMechanism) < 0)
      FAvailable.push_back(TAvailableItem{ItemText(*LMechanism), LMechanism});
  }
}

void TfrmSASLListEditorVCL::SelectAssigned(int AIndex) {
  FAssignedIndex = AIndex >= 0 && AIndex < static_cast<int>(FAssigned.size()) ? AIndex : -1;
}

void TfrmSASLListEditorVCL::SelectAvailable(int AIndex) {
  FAvailableIndex = AIndex >= 0 && AIndex < static_cast<int>(FAvailable.size()) ? AIndex : -1;
}

bool TfrmSASLListEditorVCL::AddEnabled() const { return !FAvailable.empty() && FAvailableIndex >= 0; }

bool TfrmSASLListEditorVCL::RemoveEnabled() const { return !FAssigned.empty() && FAssignedIndex >= 0; }

bool TfrmSASLListEditorVCL::MoveUpEnabled() const { return FAssigned.size() >= 2 && FAssignedIndex > 0; }

bool TfrmSASLListEditorVCL::MoveDownEnabled() const {
  return FAssigned.size() >= 2 && FAssignedIndex >= 0 && FAssignedIndex < static_cast<int>(FAssigned.size()) - 1;
}

void TfrmSASLListEditorVCL::Add() {
  if (FAvailableIndex < 0) return;
  TZnSASL* LMechanism = FAvailable[static_cast<size_t>(FAvailableIndex)].Mechanism;
  {
    // The mechanism may have been destroyed since the list was read.
    TThreadList::TLocked LLive(GlobalSASLList());
    // IndexOf compares pointers only, so a mechanism that is gone is never dereferenced. The lock
    // covers SetSASL too and is released before UpdateList takes it again.
    if (LLive->IndexOf(LMechanism) >= 0) FList->Add()->SetSASL(LMechanism);
  }
  UpdateList();
}

void TfrmSASLListEditorVCL::Remove() {
  // Deletes by the entry's own index, since the view position may be smaller.
  if (FAssignedIndex >= 0) FList->Delete(FAssigned[static_cast<size_t>(FAssignedIndex)].Entry->Index());
  UpdateList();
}

void TfrmSASLListEditorVCL::MoveUp() {
  const int LIndex = FAssignedIndex;
  if (LIndex < 1 || LIndex >= static_cast<int>(FAssigned.size())) return;
  const auto LPos = static_cast<size_t>(LIndex);
  // Takes the index of the shown neighbour, stepping over hidden entries: moving B up in [A, none,
  // B] gives [B, A, none].
  FAssigned[LPos].Entry->SetIndex(FAssigned[LPos - 1].Entry->Index());
  UpdateList();
  // UpdateList has reset the selection, so the saved position is used to follow the moved entry.
  SelectAssigned(LIndex - 1);
}

void TfrmSASLListEditorVCL::MoveDown() {
  const int LIndex = FAssignedIndex;
  if (LIndex < 0 || LIndex >= static_cast<int>(FAssigned.size()) - 1) return;
  const auto LPos = static_cast<size_t>(LIndex);
  // Moving A down in [A, none, B] sets its index to 2 and gives [none, B, A].
  FAssigned[LPos].Entry->SetIndex(FAssigned[LPos + 1].Entry->Index());
  UpdateList();
  SelectAssigned(LIndex + 1);
}

}  // namespace Zarn
