// Zone text as a caller hands it to the DNS server: loading is all or nothing, ends, and a
// zone that loaded dumps to text that loads again to the same records.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <Zarn/Protocols/Names/ZnDNSServer.h>

namespace {

using namespace Zarn;

/// Owner, type and wire data (without the TTL) of every record below ANode.
void Collect(TZnDNTreeNode* ANode, std::vector<std::string>& AOut) {
  for (int32_t I = 0; I < ANode->RRs()->Count(); ++I) {
    TZnTextModeResourceRecord* R = ANode->RRs()->Items(I);
    R->ClearAnswer();
    const TZnBytes LWire = R->BinQueryRecord(ANode->GetFullName());
    size_t LName = 0;
    while (LName < LWire.size() && LWire[LName] != 0) LName += 1 + LWire[LName];
    std::string LText(LWire.begin(), LWire.begin() + static_cast<std::ptrdiff_t>(std::min(LName + 5, LWire.size())));
    if (LName + 9 < LWire.size()) LText.append(LWire.begin() + static_cast<std::ptrdiff_t>(LName + 9), LWire.end());
    AOut.push_back(LText);
  }
  for (int32_t I = 0; I < ANode->ChildCount(); ++I) Collect(ANode->GetNode(I), AOut);
}

std::vector<std::string> Records(TZnDNTreeNode* ARoot) {
  std::vector<std::string> LResult;
  Collect(ARoot, LResult);
  std::sort(LResult.begin(), LResult.end());
  return LResult;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  TStringList LLines;
  LLines.SetText(std::string(reinterpret_cast<const char*>(AData), ASize));
  TZnDNS_UDPServer LServer;
  if (!LServer.LoadZoneStrings(&LLines, "")) {
    // All or nothing: a rejected text leaves no record and no zone.
    if (LServer.HandedRoot()->ChildCount() != 0 || LServer.HandedRoot()->RRs()->Count() != 0 ||
        LServer.Handed_DomainList()->Count() != 0)
      std::abort();
    return 0;
  }
  TStringList LDump;
  LDump.SetText(LServer.HandedRoot()->ConvertToDNString());
  TZnDNS_UDPServer LAgain;
  if (!LAgain.LoadZoneStrings(&LDump, "")) std::abort();
  if (Records(LAgain.HandedRoot()) != Records(LServer.HandedRoot())) std::abort();
  return 0;
}
