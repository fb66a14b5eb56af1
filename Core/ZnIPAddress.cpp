/*
 * Turns address text into a value object holding either a 32-bit IPv4 number or eight 16-bit IPv6
 * groups, and turns that value back into text or wire bytes. MakeAddressObject parses the text and
 * fixes the version tag, which then decides the field that comparison, byte output and text output
 * read. Parsing rests on the shared stack routines; IPv6 text is first brought into canonical form
 * and only then split into groups. Bad input is reported by an error flag, a null pointer or an
 * empty string.
 */
#include <Zarn/Core/ZnIPAddress.h>

namespace Zarn {

namespace {

// The hex digits of a group.
uint64_t PartValue(const std::string& ADigits, int ABase) {
  uint64_t LResult = 0;
  for (char C : ADigits) {
    // Digits are not checked here, since the caller passes groups of an already canonical address.
    // "1F" in base 16 gives 1, then 1 * 16 + 15 = 31.
    const unsigned LDigit = IsNumeric(C) ? unsigned(C - '0') : unsigned(UpCase(C) - 'A' + 10);
    LResult = LResult * unsigned(ABase) + LDigit;
  }
  return LResult;
}

template <class T>
int32_t CompareValues(const T& A, const T& B) {
  return A < B ? -1 : (A > B ? 1 : 0);
}

}  // namespace

std::unique_ptr<TZnIPAddress> TZnIPAddress::MakeAddressObject(const std::string& AIP) {
  bool LErr = false;
  TZnIPv6Address LIPv6 = IPv6ToZnIPv6Address(AIP, LErr);
  if (!LErr) {
    auto LResult = std::make_unique<TZnIPAddress>();
    LResult->FAddrType = Zn_IPv6;
    LResult->FIPv6 = LIPv6;
    return LResult;
  }
  const uint32_t LIPv4 = IPv4ToCardinal(AIP, LErr);
  if (LErr) return nullptr;
  auto LResult = std::make_unique<TZnIPAddress>();
  LResult->FIPv4 = LIPv4;
  return LResult;
}

uint32_t TZnIPAddress::IPv4ToCardinal(const std::string& AIP, bool& VErr) { return IPv4ToDWord(AIP, VErr); }

TZnIPv6Address TZnIPAddress::IPv6ToZnIPv6Address(const std::string& AIP, bool& VErr) {
  TZnIPv6Address LResult{};
  std::string LRest = MakeCanonicalIPv6Address(AIP);
  VErr = LRest.empty();
  if (VErr) return LResult;
  // Fetch takes the text before the next colon off the front of LRest, so the groups fill from the
  // most significant one down.
  for (uint16_t& LGroup : LResult) LGroup = static_cast<uint16_t>(PartValue(Fetch(LRest, ":"), 16));
  return LResult;
}

// Excess high bytes are dropped silently rather than reported: 0x12345 with power 2 gives 0x2345.
uint32_t TZnIPAddress::IPv4MakeCardInRange(int64_t AInt, int32_t A256Power) {
  const uint64_t LValue = static_cast<uint64_t>(AInt);
  switch (A256Power) {
    case 4: return static_cast<uint32_t>(LValue & 0xFFFFFFFFu);
    case 3: return static_cast<uint32_t>(LValue & 0xFFFFFFu);
    case 2: return static_cast<uint32_t>(LValue & 0xFFFFu);
    default: return static_cast<uint32_t>(LValue & 0xFFu);
  }
}

std::string TZnIPAddress::MakeCanonicalIPv4Address(const std::string& AAddr) {
  return Zarn::MakeCanonicalIPv4Address(AAddr);
}

std::string TZnIPAddress::MakeCanonicalIPv6Address(const std::string& AAddr) {
  return Zarn::MakeCanonicalIPv6Address(AAddr);
}

int32_t TZnIPAddress::CompareAddress(const std::string& AIP, bool& VErr) const {
  std::unique_ptr<TZnIPAddress> LOther = MakeAddressObject(AIP);
  VErr = !LOther || LOther->FAddrType != FAddrType;
  if (VErr) return 0;
  return FAddrType == Zn_IPv6 ? CompareValues(FIPv6, LOther->FIPv6) : CompareValues(FIPv4, LOther->FIPv4);
}

TZnBytes TZnIPAddress::GetHToNBytes() const {
  TZnBytes LResult;
  if (FAddrType == Zn_IPv6) {
    LResult.reserve(16);
    for (uint16_t LGroup : FIPv6) {
      LResult.push_back(static_cast<uint8_t>(LGroup >> 8));
      LResult.push_back(static_cast<uint8_t>(LGroup));
    }
  } else {
    // The top byte goes first whatever the host's byte order: 0x0A000001 gives 10, 0, 0, 1.
    for (int LShift = 24; LShift >= 0; LShift -= 8) LResult.push_back(static_cast<uint8_t>(FIPv4 >> LShift));
  }
  return LResult;
}

std::string TZnIPAddress::GetIPv4AsString() const {
  return FAddrType == Zn_IPv4 ? MakeDWordIntoIPv4Address(FIPv4) : std::string();
}

std::string TZnIPAddress::GetIPv6AsString() const {
  return FAddrType == Zn_IPv6 ? IPv6AddressToStr(FIPv6) : std::string();
}

std::string TZnIPAddress::GetIPAddress() const {
  return FAddrType == Zn_IPv6 ? GetIPv6AsString() : GetIPv4AsString();
}

}  // namespace Zarn
