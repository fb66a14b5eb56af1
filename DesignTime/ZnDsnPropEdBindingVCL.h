#pragma once
// The bindings text and the bindings editor's logic.
//
// The bindings text is one line: the bindings joined by "," in collection order, an IPv4
// binding as "address:port" (0.0.0.0:80), an IPv6 one as "[address]:port" ([::]:80). A
// binding with no address is written with the any address of its version (0.0.0.0 or ::),
// so that reading the text back keeps it. Reading splits the text into comma-text items
// (TStrings::SetCommaText); an item that starts with "[" is IPv6, any other IPv4, whatever
// address it holds; an item without a valid address literal or a port from 0 to 65535 is
// dropped without a message.
//
// TZnDsnPropEdBindingVCL is the editor without a window: it holds a working copy of the
// bindings, the selection, the default port of a new binding and the address lists
// offered, and has the operations of the editor's controls with their enable rules. A GUI
// of the program's own draws it and calls the operations; Execute hands it to that GUI.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// The bindings text of AHandles.
std::string GetListValues(const TZnSocketHandles& AHandles);
/// Replaces AHandles' bindings by those AText describes.
void FillHandleList(const std::string& AText, TZnSocketHandles& AHandles);
/// "0: Any" for 0; otherwise "port: names" with the comma text of the service names the
/// stack knows for the port (official name first), or empty when it knows none.
std::string PortDescription(int32_t APort);
/// The run of decimal digits AText starts with; "0" when it starts with none.
std::string LeadingDigits(const std::string& AText);
/// The first of AItems whose leading digits equal APort; -1 when none.
int PortIndex(const TStrings& AItems, int32_t APort);

class TZnDsnPropEdBindingVCL {
public:
  /// Shows the editor modally; true when it was closed with OK. Set by a GUI; none by default.
  using TExecuteHandler = std::function<bool(TZnDsnPropEdBindingVCL&)>;
  static void SetExecuteHandler(TExecuteHandler AHandler);

  /// Holds a usage of the socket stack while it lives (for the local addresses and the
  /// service names).
  TZnDsnPropEdBindingVCL();
  ~TZnDsnPropEdBindingVCL();
  TZnDsnPropEdBindingVCL(const TZnDsnPropEdBindingVCL&) = delete;
  TZnDsnPropEdBindingVCL& operator=(const TZnDsnPropEdBindingVCL&) = delete;

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& AValue) { FCaption = AValue; }
  int32_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int32_t AValue) { FDefaultPort = AValue; }

  /// Clears the selection and loads the bindings AText describes.
  void SetList(const std::string& AText);
  /// The bindings text of the working bindings.
  std::string GetList() const;
  /// Loads a copy of AHandles (every binding, also those the text could not carry).
  void SetHandles(const TZnSocketHandles& AHandles);
  /// Writes the working bindings into ATarget through the text (within its
  /// BeginUpdate/EndUpdate).
  void Apply(TZnSocketHandles& ATarget) const;
  /// True when the handler closed the editor with OK; false without a handler.
  bool Execute();

  /// A copy of AList (when given), with "0.0.0.0" and "127.0.0.1" at the front unless in it.
  void SetIPv4Addresses(const TStrings* AList);
  /// A copy of AList (when given), with "::" and "::1" at the front unless in it.
  void SetIPv6Addresses(const TStrings* AList);
  const TStrings& IPv4Addresses() const { return FIPv4Addresses; }
  const TStrings& IPv6Addresses() const { return FIPv6Addresses; }

  // -- What the controls show
  const TZnSocketHandles& Bindings() const { return FBindings; }
  /// One item per working binding, in bindings-text form.
  const TStrings& BindingItems() const { return FItems; }
  int ItemIndex() const { return FItemIndex; }
  TZnSocketHandle* Selected() const { return FSelected; }
  /// The address list of the selected binding's version.
  const TStrings& AddressItems() const { return FAddressItems; }
  int AddressIndex() const { return FAddressIndex; }
  /// "0: Any", then one description per service port.
  const TStrings& PortItems() const { return FPortItems; }
  const std::string& PortText() const { return FPortText; }
  int PortItemIndex() const { return FPortItemIndex; }
  /// 0 for IPv4, 1 for IPv6, -1 without a selection.
  int IPVersionIndex() const { return FIPVersionIndex; }
  /// The address, port and version controls: enabled exactly with a selection.
  bool EditControlsEnabled() const { return FSelected != nullptr; }
  bool DeleteEnabled() const { return FItemIndex >= 0; }

  // -- Operations of the controls
  /// A new binding on 0.0.0.0 and the default port, selected.
  void New();
  /// Deletes the selected binding; the item now at its place (or the last) is selected.
  void Delete();
  /// Selects the binding at AIndex (-1 or out of range: none).
  void Select(int AIndex);
  /// Chooses the address at AIndex of AddressItems for the selected binding.
  void SelectAddress(int AIndex);
  /// The port text changed: the selected binding's port becomes its leading digits.
  void SetPortText(const std::string& AText);
  /// Chooses the item AIndex of PortItems.
  void SelectPortItem(int AIndex);
  /// A key typed into the port box: a character from 32 to 127 that is not a digit is
  /// discarded (false); any other is taken (backspace removes the last character).
  bool PortKeyPress(char AKey);
  /// 0: IPv4 on 0.0.0.0, 1: IPv6 on :: (no change when the version already matches).
  void SetIPVersionIndex(int AIndex);

private:
  void UpdateBindingList();
  void UpdateEditControls();
  void LoadAddressItems(TZnIPVersion AVersion);

  static TExecuteHandler& Handler();

  std::string FCaption;
  TZnSocketHandles FBindings{nullptr};
  TStringList FIPv4Addresses;
  TStringList FIPv6Addresses;
  TStringList FItems;
  TStringList FAddressItems;
  TStringList FPortItems;
  int32_t FDefaultPort = 0;
  TZnSocketHandle* FSelected = nullptr;
  int FItemIndex = -1;
  int FAddressIndex = -1;
  int FPortItemIndex = -1;
  int FIPVersionIndex = -1;
  std::string FPortText;
};

}  // namespace Zarn
