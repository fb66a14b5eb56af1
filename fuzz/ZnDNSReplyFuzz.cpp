// DNS replies as a server (or anyone on the path) sends them: the bytes are parsed as the
// DNS server parses a forwarded reply, without the ID check. Every failure must be the
// resolver's own exception, and no decoded name may exceed 255 octets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSResolver.h>

namespace {

void CheckName(const std::string& AName) {
  // A dotted name without its root holds at most 253 characters when it fits 255 octets.
  if (AName.size() > 253) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  TZnDNSResolver LResolver;
  try {
    LResolver.FillResultWithOutCheckId(std::string(reinterpret_cast<const char*>(AData), ASize));
  } catch (const EZnDnsResolverError&) {
    return 0;
  }
  const TQueryResult& LResult = *LResolver.QueryResult();
  CheckName(LResult.QuestionName());
  for (int32_t I = 0; I < LResult.Count(); ++I) {
    const TResultRecord* LItem = LResult.Items(I);
    CheckName(LItem->Name());
    if (LItem->RDataLength() != static_cast<int32_t>(LItem->RData().size())) std::abort();
    if (auto LMX = dynamic_cast<const TMXRecord*>(LItem)) CheckName(LMX->ExchangeServer());
    if (auto LName = dynamic_cast<const TNAMERecord*>(LItem)) CheckName(LName->HostName());
    if (auto LSOA = dynamic_cast<const TSOARecord*>(LItem)) {
      CheckName(LSOA->Primary());
      CheckName(LSOA->ResponsiblePerson());
    }
    if (auto LSRV = dynamic_cast<const TSRVRecord*>(LItem)) CheckName(LSRV->Target());
  }
  // A copy goes through every class's Assign.
  TQueryResult LCopy;
  LCopy.Assign(&LResult);
  if (LCopy.Count() != LResult.Count()) std::abort();
  return 0;
}
