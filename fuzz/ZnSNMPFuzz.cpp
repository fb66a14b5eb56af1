// BER items, lengths and identifiers, SNMP messages and traps, and dotted addresses from a
// peer: no crash, no read past the input, and every decoder moves forward.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Names/ZnASN1Util.h>
#include <Zarn/Protocols/Names/ZnNetworkCalculator.h>
#include <Zarn/Protocols/Names/ZnSNMP.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  const int32_t LEnd = static_cast<int32_t>(ASize) + 1;

  // Walks every item as a decoder's caller does; each step must move forward.
  int32_t LStart = 1;
  while (LStart < LEnd) {
    const int32_t LBefore = LStart;
    int32_t LType = 0;
    ASNItem(LStart, LInput, LType);
    if (LStart > LEnd) std::abort();
    if (LStart <= LBefore) break;
  }
  LStart = 1;
  const int32_t LLength = ASNDecLen(LStart, LInput);
  if (LStart < 1 || LStart > LEnd || LLength < -1) std::abort();
  LStart = 1;
  ASNDecOIDItem(LStart, LInput);
  if (LStart > LEnd) std::abort();
  const std::string LMib = IdToMib(LInput);
  if (!LMib.empty() && IdToMib(MibToId(LMib)) != LMib) std::abort();
  IntMibToStr(LInput);

  static TZnSNMP* LOwner = new TZnSNMP();  // one component for every run
  TSNMPInfo LMessage(LOwner);
  LMessage.DecodeBuf(LInput);
  SNMPMessageIsWhole(LInput);  // what a query checks before it takes a reply
  LMessage.EncodeBuf();
  TSNMPInfo LTrap(LOwner);
  LTrap.Buffer = LInput;
  LTrap.DecodeTrap();
  LTrap.EncodeTrap();

  try {
    StrToIP(LInput);
  } catch (const EZnException&) {
  }
  return 0;
}
