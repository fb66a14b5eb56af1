/*
 * Keeps an IPv4 address in several matching forms and works out subnet facts from an address and a
 * mask. Changes to an address funnel into SetAll, which rebuilds each form and then fires
 * OnChange. The calculator listens to its two address objects through that event: a new mask is
 * checked and its length recounted, a new address gets its class, and both drop the cached host
 * list. Size, first and last address and membership are computed on request, while the list is
 * rebuilt when it is next read.
 */
#include <Zarn/Protocols/Names/ZnNetworkCalculator.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

// Above this many addresses the host list holds a notice instead: the list is for showing,
// and a /8 would make 16.7 million lines.
constexpr uint32_t CMaxListedAddresses = 65536;

std::string DottedText(uint32_t AValue) {
  return Format("%d.%d.%d.%d", (AValue >> 24) & 0xFF, (AValue >> 16) & 0xFF, (AValue >> 8) & 0xFF, AValue & 0xFF);
}

// A decimal part of a dotted address: 0 to 255, digits only.
bool AddressPart(const std::string& AText, uint32_t& VValue) {
  const std::string LText = Trim(AText);
  // At most three characters keeps the sum at 999 or less, so it cannot overflow before the range
  // test. Leading zeros are accepted and read as decimal: "010" gives 10.
  if (LText.empty() || LText.size() > 3) return false;
  VValue = 0;
  for (char LChar : LText) {
    if (LChar < '0' || LChar > '9') return false;
    VValue = VValue * 10 + static_cast<uint32_t>(LChar - '0');
  }
  return VValue <= 255;
}

}  // namespace

uint32_t MakeLongWordIP(uint8_t AOne, uint8_t ATwo, uint8_t AThree, uint8_t AFour) {
  // Each byte is widened before its shift, because a uint8_t promotes to signed int and 192 << 24
  // does not fit there.
  return (uint32_t(AOne) << 24) | (uint32_t(ATwo) << 16) | (uint32_t(AThree) << 8) | uint32_t(AFour);
}

uint32_t StrToIP(const std::string& AValue) {
  std::string LRest = AValue;
  std::array<uint32_t, 4> LParts{};
  for (size_t I = 0; I < 4; ++I) {
    // The last part takes all the text that is left, so surplus parts are refused: "1.2.3.4.5"
    // leaves "4.5", whose dot is not a digit.
    const std::string LPart = I < 3 ? Fetch(LRest, ".") : LRest;
    if (!AddressPart(LPart, LParts[I])) throw EZnException(Format(RSInvalidIPAddress, AValue));
  }
  return MakeLongWordIP(static_cast<uint8_t>(LParts[0]), static_cast<uint8_t>(LParts[1]),
                        static_cast<uint8_t>(LParts[2]), static_cast<uint8_t>(LParts[3]));
}

// ---------------------------------------------------------------------------------------

void TIpProperty::SetAll(uint8_t AOne, uint8_t ATwo, uint8_t AThree, uint8_t AFour) {
  const uint32_t LOld = FDoubleWord;
  FBytes = {AOne, ATwo, AThree, AFour};
  FDoubleWord = MakeLongWordIP(AOne, ATwo, AThree, AFour);
  for (int I = 0; I < 32; ++I) FBinaryString[static_cast<size_t>(I)] = (FDoubleWord >> (31 - I)) & 1 ? '1' : '0';
  FString = DottedText(FDoubleWord);
  // Fires only after every form is updated, so a handler reads a consistent address and may set it
  // again from inside the event. If the handler throws, the new value stays unless the handler
  // restored the old one.
  if (LOld != FDoubleWord && OnChange) OnChange(this);
}

void TIpProperty::Assign(const TPersistent* ASource) {
  const auto* LSource = dynamic_cast<const TIpProperty*>(ASource);
  // A null source or one of another type goes to the base class.
  if (!LSource) {
    TPersistent::Assign(ASource);
    return;
  }
  SetAll(LSource->Byte1(), LSource->Byte2(), LSource->Byte3(), LSource->Byte4());
  // Assigning an equal address still notifies, although SetAll stays silent then.
  if (OnChange) OnChange(this);
}

bool TIpProperty::GetByteArray(int32_t AIndex) const {
  // Keeps the shift below within 0..31. SetByteArray relies on this check too, as it reads the bit
  // before changing it.
  if (AIndex < 0 || AIndex > 31) throw EZnException(Format("Bit index %d out of range 0..31", AIndex));
  return (FDoubleWord >> (31 - AIndex)) & 1;
}

TZnIPAddressType TIpProperty::GetAddressType() const {
  const uint8_t B1 = FBytes[0];
  const uint8_t B2 = FBytes[1];
  const uint8_t B3 = FBytes[2];
  TZnIPAddressType LResult = IPInternetHost;
  switch (B1) {
    case 0:
      LResult = FDoubleWord == 0 ? IPLocalHost : IPLocalNetwork;
      break;
    case 10:
      LResult = IPPrivateNetwork;
      break;
    case 127:
      LResult = IPLoopback;
      break;
    case 128:
      LResult = B2 == 0 ? IPReserved : IPInternetHost;
      break;
    case 172:
      LResult = B2 >= 16 && B2 <= 31 ? IPPrivateNetwork : IPInternetHost;
      break;
    case 191:
    case 223:
      LResult = B2 == 255 && B3 == 255 ? IPReserved : IPInternetHost;
      break;
    case 192:
      LResult = B2 == 168 ? IPPrivateNetwork : (B2 == 0 && B3 == 0 ? IPReserved : IPInternetHost);
      break;
    case 255:
      LResult = FDoubleWord == 0xFFFFFFFFU ? IPGlobalBroadcast : IPFutureUse;
      break;
    default:
      break;
  }
  // These two ranges have no case in the switch, so they override nothing decided there; 255 was
  // already handled.
  if (B1 >= 224 && B1 <= 239) LResult = IPMulticast;
  if (B1 >= 240 && B1 <= 254) LResult = IPFutureUse;
  return LResult;
}

void TIpProperty::SetByte(int AIndex, uint8_t AValue) {
  // Callers pass an index from 0 to 3, 0 being the most significant byte. An unchanged value
  // returns without an event.
  if (FReadOnly || FBytes[static_cast<size_t>(AIndex)] == AValue) return;
  std::array<uint8_t, 4> LBytes = FBytes;
  LBytes[static_cast<size_t>(AIndex)] = AValue;
  SetAll(LBytes[0], LBytes[1], LBytes[2], LBytes[3]);
}

void TIpProperty::SetByte1(uint8_t AValue) { SetByte(0, AValue); }
void TIpProperty::SetByte2(uint8_t AValue) { SetByte(1, AValue); }
void TIpProperty::SetByte3(uint8_t AValue) { SetByte(2, AValue); }
void TIpProperty::SetByte4(uint8_t AValue) { SetByte(3, AValue); }

void TIpProperty::SetAsDoubleWord(uint32_t AValue) {
  if (FReadOnly) return;
  // The casts keep the low eight bits of each shift: 0xC0A80101 becomes 192, 168, 1, 1.
  SetAll(static_cast<uint8_t>(AValue >> 24), static_cast<uint8_t>(AValue >> 16), static_cast<uint8_t>(AValue >> 8),
         static_cast<uint8_t>(AValue));
}

void TIpProperty::SetAsString(const std::string& AValue) {
  if (FReadOnly) return;
  // Parsing comes before any change, so text that raises leaves the address as it was.
  const uint32_t LValue = StrToIP(AValue);
  SetAll(static_cast<uint8_t>(LValue >> 24), static_cast<uint8_t>(LValue >> 16), static_cast<uint8_t>(LValue >> 8),
         static_cast<uint8_t>(LValue));
}

void TIpProperty::SetAsBinaryString(const std::string& AValue) {
  if (FReadOnly) return;
  if (AValue.size() != 32) throw EZnException(RSInvalidBinaryLength);
  if (TextIsSame(AValue, FBinaryString)) return;
  uint32_t LValue = 0;
  for (char LChar : AValue) LValue = (LValue << 1) | (LChar == '0' ? 0U : 1U);
  SetAll(static_cast<uint8_t>(LValue >> 24), static_cast<uint8_t>(LValue >> 16), static_cast<uint8_t>(LValue >> 8),
         static_cast<uint8_t>(LValue));
}

void TIpProperty::SetByteArray(int32_t AIndex, bool AValue) {
  if (FReadOnly || GetByteArray(AIndex) == AValue) return;
  const uint32_t LBit = 1U << (31 - AIndex);
  const uint32_t LValue = AValue ? (FDoubleWord | LBit) : (FDoubleWord & ~LBit);
  SetAll(static_cast<uint8_t>(LValue >> 24), static_cast<uint8_t>(LValue >> 16), static_cast<uint8_t>(LValue >> 8),
         static_cast<uint8_t>(LValue));
}

void TIpProperty::SetOnChange(TNotifyEvent AValue) {
  if (FReadOnly) return;
  OnChange = std::move(AValue);
}

// ---------------------------------------------------------------------------------------

TZnNetworkCalculator::TZnNetworkCalculator(TComponent* AOwner)
    : TZnBaseComponent(AOwner),
      FListIP(std::make_unique<TStringList>()),
      FNetworkMask(std::make_unique<TIpProperty>()),
      FNetworkAddress(std::make_unique<TIpProperty>()) {
  // These handlers keep mask length, class and host list in step with the two objects. Code that
  // replaces OnChange on either object cuts that link; the calculator's own OnChange is the one
  // for outside listeners.
  FNetworkMask->OnChange = [this](TObject* ASender) { OnNetMaskChange(ASender); };
  FNetworkAddress->OnChange = [this](TObject* ASender) { OnNetAddressChange(ASender); };
  FNetworkClass = 0;
  SetNetworkMaskLength(32);
}

TZnNetworkCalculator::~TZnNetworkCalculator() = default;

void TZnNetworkCalculator::SetNetworkMaskLength(uint32_t AValue) {
  if (AValue > 32) throw EZnException(RSInvalidNetworkMask);
  // If the mask changes, OnNetMaskChange counts the same length again from its bits. An equal mask
  // fires nothing and keeps the host list.
  FNetworkMaskLength = AValue;
  // In 64 bits, so that a length of 0 shifts every bit out.
  FNetworkMask->SetAsDoubleWord(static_cast<uint32_t>((0xFFFFFFFFULL << (32 - AValue)) & 0xFFFFFFFFULL));
}

void TZnNetworkCalculator::OnNetMaskChange(TObject* /*ASender*/) {
  FListIP->Clear();
  const uint32_t LOldLength = FNetworkMaskLength;
  const std::string& LBits = FNetworkMask->AsBinaryString();
  const size_t LOnes = LBits.find_first_not_of('1');
  const size_t LLeading = LOnes == std::string::npos ? LBits.size() : LOnes;
  if (LBits.find('1', LLeading) != std::string::npos) {
    // FNetworkMaskLength still holds the last valid length here. Restoring it re-enters this
    // handler with a valid mask, so OnChange fires for the old mask before the exception leaves.
    SetNetworkMaskLength(LOldLength);  // puts the old mask back
    throw EZnException(RSInvalidNetworkMask);
  }
  FNetworkMaskLength = static_cast<uint32_t>(LLeading);
  if (OnChange) OnChange(this);
}

void TZnNetworkCalculator::OnNetAddressChange(TObject* /*ASender*/) {
  FListIP->Clear();
  const std::string& LBits = FNetworkAddress->AsBinaryString();
  // The class is the number of leading one bits, capped at 4: 192 is 11000000, so the third bit
  // decides and the class is 2.
  if (LBits[0] == '0') {
    FNetworkClass = 0;
  } else if (LBits[1] == '0') {
    FNetworkClass = 1;
  } else if (LBits[2] == '0') {
    FNetworkClass = 2;
  } else if (LBits[3] == '0') {
    FNetworkClass = 3;
  } else {
    FNetworkClass = 4;
  }
  if (OnChange) OnChange(this);
}

std::string TZnNetworkCalculator::GetNetworkClassAsString() const {
  static constexpr const char* CClasses[] = {"A", "B", "C", "D", "E"};
  return CClasses[FNetworkClass < 5 ? FNetworkClass : 4];
}

bool TZnNetworkCalculator::GetIsAddressRoutable() const {
  const uint8_t B1 = FNetworkAddress->Byte1();
  const uint8_t B2 = FNetworkAddress->Byte2();
  return B1 == 10 || (B1 == 172 && B2 >= 16 && B2 <= 31) || (B1 == 192 && B2 == 168);
}

uint32_t TZnNetworkCalculator::NumIP() const {
  // The remainder keeps the shift in 0..31, so the result fits 32 bits. Length 24 gives 1 << 8 =
  // 256.
  return static_cast<uint32_t>(1ULL << ((32 - FNetworkMaskLength) % 32));
}

std::string TZnNetworkCalculator::StartIP() const {
  return DottedText(FNetworkAddress->AsDoubleWord() & FNetworkMask->AsDoubleWord());
}

std::string TZnNetworkCalculator::EndIP() const {
  return DottedText((FNetworkAddress->AsDoubleWord() & FNetworkMask->AsDoubleWord()) + NumIP() - 1);
}

void TZnNetworkCalculator::FillIPList() {
  // A filled list is reused until a change of address or mask clears it.
  if (FListIP->Count() > 0) return;
  const uint32_t LCount = NumIP();
  if (LCount > CMaxListedAddresses) {
    FListIP->Add(Format(RSTooManyIPAddresses, LCount));
    return;
  }
  const uint32_t LNetwork = FNetworkAddress->AsDoubleWord() & FNetworkMask->AsDoubleWord();
  FListIP->BeginUpdate();
  // Starts at 1 to leave out the network address but keeps the last one: length 24 lists 255
  // lines, length 32 none.
  for (uint32_t I = 1; I < LCount; ++I) FListIP->Add(DottedText(LNetwork + I));
  FListIP->EndUpdate();
}

TStrings& TZnNetworkCalculator::GetListIP() {
  FillIPList();
  return *FListIP;
}

bool TZnNetworkCalculator::IsAddressInNetwork(const std::string& AIPAddress) const {
  const uint32_t LMask = FNetworkMask->AsDoubleWord();
  // Both sides are masked, so only network bits count. Text that is no address raises the
  // exception from StrToIP.
  return (FNetworkAddress->AsDoubleWord() & LMask) == (StrToIP(AIPAddress) & LMask);
}

}  // namespace Zarn
