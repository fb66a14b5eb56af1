#pragma once
// An IPv4 subnet calculator, and the address object it is made of.
//
// TIpProperty keeps one IPv4 address in several forms that always agree: four bytes, a
// 32-bit word, dotted text, a 32-character bit string and 32 bit flags. TZnNetworkCalculator
// holds a network address and a mask and answers the class, the size, the first and last
// address, the list of host addresses, membership and whether the network is private.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// One * 2^24 + Two * 2^16 + Three * 2^8 + Four.
uint32_t MakeLongWordIP(uint8_t AOne, uint8_t ATwo, uint8_t AThree, uint8_t AFour);
/// The 32-bit value of a dotted IPv4 text; EZnException ("The string %s does not translate
/// into a valid IP.") for text that is not four numbers from 0 to 255.
uint32_t StrToIP(const std::string& AValue);

enum TZnIPAddressType {
  IPLocalHost,
  IPLocalNetwork,
  IPReserved,
  IPInternetHost,
  IPPrivateNetwork,
  IPLoopback,
  IPMulticast,
  IPFutureUse,
  IPGlobalBroadcast
};

class TIpProperty : public TPersistent {
public:
  TIpProperty() = default;

  /// Sets all four bytes (Byte1 the most significant); fires OnChange when the address
  /// changed. Does not look at ReadOnly.
  virtual void SetAll(uint8_t AOne, uint8_t ATwo, uint8_t AThree, uint8_t AFour);
  /// From another TIpProperty: its address, then OnChange (again, even if SetAll fired it).
  void Assign(const TPersistent* ASource) override;

  uint8_t Byte1() const { return FBytes[0]; }
  uint8_t Byte2() const { return FBytes[1]; }
  uint8_t Byte3() const { return FBytes[2]; }
  uint8_t Byte4() const { return FBytes[3]; }
  uint32_t AsDoubleWord() const { return FDoubleWord; }
  const std::string& AsString() const { return FString; }
  const std::string& AsBinaryString() const { return FBinaryString; }
  /// Bit AIndex of the address, 0 being the most significant.
  bool GetByteArray(int32_t AIndex) const;
  TZnIPAddressType GetAddressType() const;
  TZnIPAddressType AddressType() const { return GetAddressType(); }
  bool ReadOnly() const { return FReadOnly; }

  // Every setter does nothing while ReadOnly is set.
  void SetByte1(uint8_t AValue);
  void SetByte2(uint8_t AValue);
  void SetByte3(uint8_t AValue);
  void SetByte4(uint8_t AValue);
  void SetAsDoubleWord(uint32_t AValue);
  /// Dotted text (StrToIP).
  void SetAsString(const std::string& AValue);
  /// 32 characters, most significant first; every character but "0" is a 1 bit. Another
  /// length raises EZnException ("Invalid value length: Should be 32.").
  void SetAsBinaryString(const std::string& AValue);
  void SetByteArray(int32_t AIndex, bool AValue);
  void SetOnChange(TNotifyEvent AValue);
  void SetReadOnly(bool AValue) { FReadOnly = AValue; }

  TNotifyEvent OnChange;

private:
  void SetByte(int AIndex, uint8_t AValue);

  bool FReadOnly = false;
  std::array<uint8_t, 4> FBytes{};
  uint32_t FDoubleWord = 0;
  std::string FString = "0.0.0.0";
  std::string FBinaryString = std::string(32, '0');
};

class TZnNetworkCalculator : public TZnBaseComponent {
public:
  /// Class A, mask length 32 (255.255.255.255), address 0.0.0.0.
  explicit TZnNetworkCalculator(TComponent* AOwner = nullptr);
  ~TZnNetworkCalculator() override;

  TIpProperty& NetworkAddress() { return *FNetworkAddress; }
  TIpProperty& NetworkMask() { return *FNetworkMask; }
  void SetNetworkAddress(const TIpProperty& AValue) { FNetworkAddress->Assign(&AValue); }
  void SetNetworkMask(const TIpProperty& AValue) { FNetworkMask->Assign(&AValue); }
  uint32_t NetworkMaskLength() const { return FNetworkMaskLength; }
  /// 0 to 32; above 32 raises EZnException ("Invalid network mask.") and keeps the mask.
  void SetNetworkMaskLength(uint32_t AValue);
  /// 0 to 4 for the classes A to E, from the leading bits of the address.
  uint8_t NetworkClass() const { return FNetworkClass; }
  std::string GetNetworkClassAsString() const;
  std::string NetworkClassAsString() const { return GetNetworkClassAsString(); }
  /// True when the network address lies in one of the private ranges 10.0.0.0/8,
  /// 172.16.0.0/12 or 192.168.0.0/16.
  bool GetIsAddressRoutable() const;
  bool IsAddressRoutable() const { return GetIsAddressRoutable(); }

  /// 2^(32 - mask length) for lengths 1 to 32; 1 for a length of 0.
  uint32_t NumIP() const;
  /// The network address, and its last address, dotted.
  std::string StartIP() const;
  std::string EndIP() const;
  /// The host addresses (network + 1 to the last address of the range), built when first
  /// read after a change. A range of more than 65536 addresses holds one notice line instead.
  TStrings& GetListIP();
  TStrings& ListIP() { return GetListIP(); }
  bool IsAddressInNetwork(const std::string& AIPAddress) const;

  void SetOnChange(TNotifyEvent AValue) { OnChange = std::move(AValue); }
  void SetOnGenIPList(TNotifyEvent AValue) { OnGenIPList = std::move(AValue); }

  TNotifyEvent OnChange;
  /// Kept for programs that set it; the calculator never fires it.
  TNotifyEvent OnGenIPList;

protected:
  void FillIPList();
  void OnNetAddressChange(TObject* ASender);
  void OnNetMaskChange(TObject* ASender);

private:
  std::unique_ptr<TStringList> FListIP;
  uint32_t FNetworkMaskLength = 32;
  std::unique_ptr<TIpProperty> FNetworkMask;
  std::unique_ptr<TIpProperty> FNetworkAddress;
  uint8_t FNetworkClass = 0;
};

}  // namespace Zarn
