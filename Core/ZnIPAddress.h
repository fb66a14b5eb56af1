#pragma once
// A small value object for an IPv4 or IPv6 address, with the parsers and the network-order
// bytes that the SOCKS code puts on the wire.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

class TZnIPAddress : public TObject {
public:
  /// A new object of the version AIP is written in (IPv6 tried first), or nullptr when it is
  /// neither. An empty text is IPv4 0.0.0.0.
  static std::unique_ptr<TZnIPAddress> MakeAddressObject(const std::string& AIP);
  /// IPv4 text as IPv4ToDWord reads it: one to four parts, each decimal, octal ("0" first)
  /// or hex ("0x" first), the last filling the remaining bytes (10.1 is 10.0.0.1). VErr when
  /// a part is empty, no number or over its range, or there are more than four parts.
  static uint32_t IPv4ToCardinal(const std::string& AIP, bool& VErr);
  /// The eight groups of AIP's canonical form; VErr when AIP is no IPv6 address.
  static TZnIPv6Address IPv6ToZnIPv6Address(const std::string& AIP, bool& VErr);
  /// AInt limited to A256Power bytes (1 to 4; any other power keeps one byte).
  static uint32_t IPv4MakeCardInRange(int64_t AInt, int32_t A256Power);
  /// The dotted form, '' when AAddr is no IPv4 address.
  static std::string MakeCanonicalIPv4Address(const std::string& AAddr);
  /// The canonical IPv6 form, '' when AAddr is no IPv6 address.
  static std::string MakeCanonicalIPv6Address(const std::string& AAddr);

  uint32_t IPv4() const { return FIPv4; }
  void SetIPv4(uint32_t AValue) { FIPv4 = AValue; }
  const TZnIPv6Address& IPv6() const { return FIPv6; }
  void SetIPv6(const TZnIPv6Address& AValue) { FIPv6 = AValue; }
  TZnIPVersion AddrType() const { return FAddrType; }
  void SetAddrType(TZnIPVersion AValue) { FAddrType = AValue; }

  /// -1, 0 or 1 as this address is below, equal to or above AIP; VErr when AIP is no
  /// address or of the other version.
  int32_t CompareAddress(const std::string& AIP, bool& VErr) const;
  /// 4 or 16 bytes in network order.
  TZnBytes GetHToNBytes() const;
  /// Dotted decimal; '' for an IPv6 object.
  std::string GetIPv4AsString() const;
  /// Eight groups of four upper-case hex digits, uncompressed; '' for an IPv4 object.
  std::string GetIPv6AsString() const;
  /// The text of the object's own version.
  std::string GetIPAddress() const;

private:
  uint32_t FIPv4 = 0;
  TZnIPv6Address FIPv6{};
  TZnIPVersion FAddrType = Zn_IPv4;
};

}  // namespace Zarn
