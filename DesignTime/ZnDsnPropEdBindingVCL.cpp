/*
 * Converts a collection of socket bindings to one line of text and back, and keeps the state of a
 * bindings editor on top of that. Editor operations change the working bindings or the selection,
 * then refresh what the controls show through UpdateBindingList and UpdateEditControls. FSelected
 * points into FBindings, so code that replaces or deletes bindings must reset it before those two
 * run. The editor holds a usage of the socket stack from constructor to destructor.
 */
#include <Zarn/DesignTime/ZnDsnPropEdBindingVCL.h>

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include <Zarn/Core/ZnIPAddress.h>
#include <Zarn/DesignTime/ZnDsnCoreResourceStrings.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

namespace {

// A usage of the socket stack for the lifetime of the object.
class TStackUsage {
public:
  TStackUsage() { TZnStack::IncUsage(); }
  ~TStackUsage() { TZnStack::DecUsage(); }
  // A copy would call DecUsage a second time for a single IncUsage.
  TStackUsage(const TStackUsage&) = delete;
  TStackUsage& operator=(const TStackUsage&) = delete;
};

std::string BindingText(const TZnSocketHandle& AHandle) {
  switch (AHandle.IPVersion()) {
    case Zn_IPv4:
      return Format("%s:%d", AHandle.IP().empty() ? std::string("0.0.0.0") : AHandle.IP(), AHandle.Port());
    case Zn_IPv6:
      return Format("[%s]:%d", AHandle.IP().empty() ? std::string("::") : AHandle.IP(), AHandle.Port());
  }
  return std::string();
}

// An IPv4 binding takes a dotted quad only (the form it is written in, and the one a
// socket binds to); an IPv6 binding, in brackets, takes an IPv6 address only.
bool IsBindingAddress(const std::string& AAddress, TZnIPVersion AVersion) {
  // inet_pton returns 1 only for a complete dotted quad, so host names and short forms such as
  // "127.1" are refused.
  if (AVersion == Zn_IPv4) {
    in_addr LAddress{};
    return inet_pton(AF_INET, AAddress.c_str(), &LAddress) == 1;
  }
  const std::unique_ptr<TZnIPAddress> LAddress = TZnIPAddress::MakeAddressObject(AAddress);
  return LAddress && LAddress->AddrType() == Zn_IPv6;
}

std::mutex& HandlerLock() {
  static std::mutex LLock;
  return LLock;
}

}  // namespace

std::string GetListValues(const TZnSocketHandles& AHandles) {
  std::string LResult;
  for (int i = 0; i < AHandles.Count(); ++i) {
    if (i > 0) LResult += ',';
    LResult += BindingText(*AHandles.Items(i));
  }
  return LResult;
}

void FillHandleList(const std::string& AText, TZnSocketHandles& AHandles) {
  // The old bindings go first, so text without a valid item leaves the collection empty.
  AHandles.Clear();
  TStringList LItems;
  // A NUL ends the text, as it ends a string of the platform the text form comes from (the
  // comma-text reader does not step over a NUL outside quotes).
  LItems.SetCommaText(AText.substr(0, AText.find('\0')));
  for (int i = 0; i < LItems.Count(); ++i) {
    std::string LItem = LItems[i];
    if (LItem.empty()) continue;
    TZnIPVersion LVersion;
    std::string LAddress;
    if (LItem[0] == '[') {
      LVersion = Zn_IPv6;
      LItem.erase(0, 1);
      LAddress = Fetch(LItem, "]:");
    } else {
      LVersion = Zn_IPv4;
      LAddress = Fetch(LItem, ":");
    }
    // Text that is not a number becomes -1, which the range test below refuses.
    const int32_t LPort = StrToIntDef(LItem, -1);
    // The address test takes the empty text for 0.0.0.0 (an item without an address is still
    // no binding) and lets through some texts no address literal holds; an address with a
    // character that splits or quotes the text could not be read back, so it is refused.
    if (LAddress.empty() || LAddress.find_first_of(",\"[]") != std::string::npos ||
        std::any_of(LAddress.begin(), LAddress.end(), [](char C) { return static_cast<unsigned char>(C) <= ' '; }) ||
        LPort < 0 || LPort > 65535 || !IsBindingAddress(LAddress, LVersion))
      continue;
    TZnSocketHandle* LHandle = AHandles.Add();
    LHandle->SetIPVersion(LVersion);
    LHandle->SetIP(LAddress);
    LHandle->SetPort(LPort);
  }
}

std::string PortDescription(int32_t APort) {
  if (APort == 0) return Format("%d: %s", 0, RSBindingAny);
  // This test must precede the cast to uint16_t, where 65616 would wrap to 80.
  if (APort < 0 || APort > 65535) return std::string();
  // Callers need no editor alive, so the function takes its own usage before it touches GBSDStack.
  TStackUsage LUsage;
  std::unique_ptr<TStrings> LNames = GBSDStack->WSGetServByPort(static_cast<uint16_t>(APort));
  if (!LNames || LNames->Count() == 0) return std::string();
  return Format("%d: %s", APort, LNames->CommaText());
}

// Lets an item of the port list serve as a port number: "80: http" gives "80", while "http" and
// empty text give "0".
std::string LeadingDigits(const std::string& AText) {
  size_t LLen = 0;
  while (LLen < AText.size() && AText[LLen] >= '0' && AText[LLen] <= '9') ++LLen;
  return LLen == 0 ? std::string("0") : AText.substr(0, LLen);
}

int PortIndex(const TStrings& AItems, int32_t APort) {
  // An empty item reads as port 0, and PortDescription returns one for a port without known names.
  // The first match wins, so "0: Any" has to stay at the front.
  for (int i = 0; i < AItems.Count(); ++i)
    if (StrToIntDef(LeadingDigits(AItems[i]), -1) == APort) return i;
  return -1;
}

// ---------------------------------------------------------------------------------------

TZnDsnPropEdBindingVCL::TExecuteHandler& TZnDsnPropEdBindingVCL::Handler() {
  static TExecuteHandler LHandler;
  return LHandler;
}

void TZnDsnPropEdBindingVCL::SetExecuteHandler(TExecuteHandler AHandler) {
  std::lock_guard<std::mutex> LGuard(HandlerLock());
  Handler() = std::move(AHandler);
}

TZnDsnPropEdBindingVCL::TZnDsnPropEdBindingVCL() : FCaption(RSBindingFormCaption) {
  // With null, only the fixed addresses are put in. The IPv6 list stays at "::" and "::1" until a
  // caller supplies more.
  SetIPv4Addresses(nullptr);
  SetIPv6Addresses(nullptr);
  TZnStack::IncUsage();
  try {
    SetIPv4Addresses(GStack->LocalAddresses());
    FPortItems.BeginUpdate();
    FPortItems.Add(PortDescription(0));
    const std::vector<int32_t>* LPorts = nullptr;
    try {
      LPorts = &ZnPorts();
    } catch (const std::exception&) {
      // No readable services file: the port box offers "0: Any" only.
    }
    if (LPorts)
      for (int32_t LPort : *LPorts) FPortItems.Add(PortDescription(LPort));
    FPortItems.EndUpdate();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the usage is given
    // back here.
    TZnStack::DecUsage();
    throw;
  }
  UpdateEditControls();
}

TZnDsnPropEdBindingVCL::~TZnDsnPropEdBindingVCL() {
  // As a member, FBindings would otherwise be destroyed after this body, when the stack usage is
  // already given up.
  FBindings.Clear();
  TZnStack::DecUsage();
}

void TZnDsnPropEdBindingVCL::SetList(const std::string& AText) {
  // Filling the list clears the collection FSelected points into, and UpdateBindingList would then
  // ask a removed handle for its index.
  FSelected = nullptr;
  FillHandleList(AText, FBindings);
  UpdateBindingList();
  UpdateEditControls();
}

std::string TZnDsnPropEdBindingVCL::GetList() const { return GetListValues(FBindings); }

void TZnDsnPropEdBindingVCL::SetHandles(const TZnSocketHandles& AHandles) {
  FSelected = nullptr;
  FBindings.Assign(&AHandles);
  UpdateBindingList();
  UpdateEditControls();
}

void TZnDsnPropEdBindingVCL::Apply(TZnSocketHandles& ATarget) const {
  ATarget.BeginUpdate();
  try {
    // Going through the text filters the bindings: one with port 65536 is written out but dropped
    // on reading. The catch keeps BeginUpdate and EndUpdate paired if this throws.
    FillHandleList(GetList(), ATarget);
  } catch (...) {
    ATarget.EndUpdate();
    throw;
  }
  ATarget.EndUpdate();
}

bool TZnDsnPropEdBindingVCL::Execute() {
  TExecuteHandler LHandler;
  {
    // The handler is copied under the lock and called after its release, so a long modal session
    // does not block SetExecuteHandler, and the handler may call it itself.
    std::lock_guard<std::mutex> LGuard(HandlerLock());
    LHandler = Handler();
  }
  return LHandler && LHandler(*this);
}

void TZnDsnPropEdBindingVCL::SetIPv4Addresses(const TStrings* AList) {
  if (AList) FIPv4Addresses.Assign(AList);
  if (FIPv4Addresses.IndexOf("127.0.0.1") < 0) FIPv4Addresses.Insert(0, "127.0.0.1");
  if (FIPv4Addresses.IndexOf("0.0.0.0") < 0) FIPv4Addresses.Insert(0, "0.0.0.0");
}

void TZnDsnPropEdBindingVCL::SetIPv6Addresses(const TStrings* AList) {
  if (AList) FIPv6Addresses.Assign(AList);
  if (FIPv6Addresses.IndexOf("::1") < 0) FIPv6Addresses.Insert(0, "::1");
  if (FIPv6Addresses.IndexOf("::") < 0) FIPv6Addresses.Insert(0, "::");
}

void TZnDsnPropEdBindingVCL::UpdateBindingList() {
  const int LRemembered = FItemIndex;
  FItems.BeginUpdate();
  // With an unchanged count only the items whose text differs are rewritten, so a port edit
  // touches one line instead of rebuilding the list.
  if (FItems.Count() == FBindings.Count()) {
    for (int i = 0; i < FBindings.Count(); ++i) {
      const std::string LText = BindingText(*FBindings.Items(i));
      if (FItems[i] != LText) FItems.Put(i, LText);
    }
  } else {
    FItems.Clear();
    for (int i = 0; i < FBindings.Count(); ++i) FItems.Add(BindingText(*FBindings.Items(i)));
  }
  FItems.EndUpdate();
  // Without a selected handle the old index is kept but capped at the last item: 2 becomes 1 when
  // two items remain, and an empty list gives -1.
  if (FSelected)
    FItemIndex = FSelected->Index();
  else
    FItemIndex = std::min(FItems.Count() - 1, LRemembered);
}

void TZnDsnPropEdBindingVCL::LoadAddressItems(TZnIPVersion AVersion) {
  FAddressItems.Assign(AVersion == Zn_IPv6 ? &FIPv6Addresses : &FIPv4Addresses);
}

void TZnDsnPropEdBindingVCL::UpdateEditControls() {
  if (FSelected) {
    // A listed port shows its description; one not in the list shows its bare number, with item
    // index -1.
    FPortItemIndex = PortIndex(FPortItems, FSelected->Port());
    FPortText = FPortItemIndex < 0 ? std::to_string(FSelected->Port()) : FPortItems[FPortItemIndex];
    FIPVersionIndex = FSelected->IPVersion() == Zn_IPv6 ? 1 : 0;
    LoadAddressItems(FSelected->IPVersion());
    FAddressIndex = FAddressItems.IndexOf(FSelected->IP());
  } else {
    FAddressIndex = -1;
    FPortText.clear();
    FPortItemIndex = -1;
    FIPVersionIndex = -1;
  }
}

void TZnDsnPropEdBindingVCL::New() {
  TZnSocketHandle* LHandle = FBindings.Add();
  LHandle->SetIP("0.0.0.0");
  LHandle->SetPort(FDefaultPort);
  // Set before UpdateBindingList, which takes the item index from the selected handle.
  FSelected = LHandle;
  UpdateBindingList();
  LoadAddressItems(Zn_IPv4);
  UpdateEditControls();
}

void TZnDsnPropEdBindingVCL::Delete() {
  if (FItemIndex >= 0 && FItemIndex < FBindings.Count()) {
    // The handle is gone after this, so FSelected is cleared before the refresh. That caps
    // FItemIndex, and Select then turns the index into a handle again, or into no selection when
    // the list is empty.
    FBindings.Delete(FItemIndex);
    FSelected = nullptr;
    UpdateBindingList();
  }
  Select(FItemIndex);
}

void TZnDsnPropEdBindingVCL::Select(int AIndex) {
  if (AIndex < 0 || AIndex >= FBindings.Count()) {
    FItemIndex = -1;
    FSelected = nullptr;
  } else {
    FItemIndex = AIndex;
    FSelected = FBindings.Items(AIndex);
  }
  UpdateEditControls();
}

void TZnDsnPropEdBindingVCL::SelectAddress(int AIndex) {
  if (!FSelected || AIndex < 0 || AIndex >= FAddressItems.Count()) return;
  FAddressIndex = AIndex;
  FSelected->SetIP(FAddressItems[AIndex]);
  UpdateBindingList();
}

void TZnDsnPropEdBindingVCL::SetPortText(const std::string& AText) {
  // The text stays as typed. UpdateEditControls is not called, as it would replace a typed "80" by
  // the list's description of that port.
  FPortText = AText;
  if (FSelected) {
    // Digits beyond an int give a port the text drops when it is read back.
    FSelected->SetPort(StrToIntDef(LeadingDigits(AText), 65536));
  }
  UpdateBindingList();
}

void TZnDsnPropEdBindingVCL::SelectPortItem(int AIndex) {
  if (AIndex < 0 || AIndex >= FPortItems.Count()) return;
  FPortItemIndex = AIndex;
  // The whole description is passed on; SetPortText takes the port from its leading digits.
  SetPortText(FPortItems[AIndex]);
}

bool TZnDsnPropEdBindingVCL::PortKeyPress(char AKey) {
  // Where char is signed, bytes above 127 would be negative and miss the comparisons below.
  // Control keys other than backspace are accepted without changing the text.
  const unsigned char LKey = static_cast<unsigned char>(AKey);
  if (LKey >= 32 && LKey <= 127 && !(LKey >= '0' && LKey <= '9')) return false;
  std::string LText = FPortText;
  if (LKey == 8) {
    if (!LText.empty()) LText.pop_back();
  } else if (LKey >= 32) {
    LText += AKey;
  } else {
    return true;
  }
  SetPortText(LText);
  return true;
}

void TZnDsnPropEdBindingVCL::SetIPVersionIndex(int AIndex) {
  if (!FSelected) return;
  // Choosing the version already set keeps the address. On a real change the address is replaced
  // too, because an IPv4 address written in brackets would be dropped when the text is read.
  if (AIndex == 0 && FSelected->IPVersion() != Zn_IPv4) {
    FSelected->SetIPVersion(Zn_IPv4);
    LoadAddressItems(Zn_IPv4);
    FSelected->SetIP("0.0.0.0");
  } else if (AIndex == 1 && FSelected->IPVersion() != Zn_IPv6) {
    FSelected->SetIPVersion(Zn_IPv6);
    LoadAddressItems(Zn_IPv6);
    FSelected->SetIP("::");
  }
  UpdateEditControls();
  UpdateBindingList();
}

}  // namespace Zarn
