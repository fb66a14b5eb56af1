#pragma once
// The SASL list editor without a window: the mechanisms assigned to a client's list (a
// working copy) and the live mechanisms not assigned yet, with the commands Add, Remove,
// Move Up and Move Down and their enable rules. A GUI of the program's own draws it and
// calls the commands; Execute hands it to that GUI.
//
// The assigned list is shown in list order under the caption "A&ssigned (tried in order
// listed)"; the clients try the LAST entry first (see TZnSASLEntries::LoginSASL), so the
// caption reads the list from the bottom.
//
// Each shown item carries what it shows (the working entry, or the mechanism), and the
// commands act on that, so an entry without a mechanism, which is not shown, never shifts
// a command onto the wrong entry. Mechanisms remove themselves from GlobalSASLList on any
// thread: Add checks under the list's lock that the chosen one is still alive.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>

namespace Zarn {

class TfrmSASLListEditorVCL {
public:
  struct TAssignedItem {
    std::string Text;
    TZnSASLListEntry* Entry;
  };
  struct TAvailableItem {
    std::string Text;
    TZnSASL* Mechanism;
  };

  /// Shows the editor modally; true when it was closed with OK. Set by a GUI; none by default.
  using TExecuteHandler = std::function<bool(TfrmSASLListEditorVCL&)>;
  static void SetExecuteHandler(TExecuteHandler AHandler);

  TfrmSASLListEditorVCL();
  virtual ~TfrmSASLListEditorVCL() = default;
  TfrmSASLListEditorVCL(const TfrmSASLListEditorVCL&) = delete;
  TfrmSASLListEditorVCL& operator=(const TfrmSASLListEditorVCL&) = delete;

  const std::string& Caption() const { return FCaption; }
  /// The caption "Editing SASL List for %s" filled with AName.
  void SetComponentName(const std::string& AName);
  /// The working list becomes a copy of AEntries; both lists are refilled.
  void SetList(const TZnSASLEntries& AEntries);
  /// AEntries becomes a copy of the working list.
  void GetList(TZnSASLEntries& AEntries) const;
  bool Execute();
  /// Refills both lists: the working entries with a mechanism, and the live mechanisms
  /// (GlobalSASLList, read under its lock) no working entry refers to.
  void UpdateList();

  const TZnSASLEntries& WorkingList() const { return *FList; }
  const std::vector<TAssignedItem>& Assigned() const { return FAssigned; }
  const std::vector<TAvailableItem>& Available() const { return FAvailable; }
  int AssignedIndex() const { return FAssignedIndex; }
  int AvailableIndex() const { return FAvailableIndex; }
  /// Selects an item (-1 or out of range: none).
  void SelectAssigned(int AIndex);
  void SelectAvailable(int AIndex);

  bool AddEnabled() const;
  bool RemoveEnabled() const;
  bool MoveUpEnabled() const;
  bool MoveDownEnabled() const;
  /// Appends the selected available mechanism (when still alive) to the working list.
  void Add();
  /// Deletes the selected assigned entry; refreshes the lists in every case.
  void Remove();
  /// Moves the selected assigned entry before the one shown above it, and keeps it selected.
  void MoveUp();
  /// Moves the selected assigned entry after the one shown below it, and keeps it selected.
  void MoveDown();

private:
  static TExecuteHandler& Handler();

  std::string FCaption;
  std::unique_ptr<TZnSASLEntries> FList;
  std::vector<TAssignedItem> FAssigned;
  std::vector<TAvailableItem> FAvailable;
  int FAssignedIndex = -1;
  int FAvailableIndex = -1;
};

}  // namespace Zarn
