// Datagrams as any client sends them to the DNS server, answered in process from a preloaded
// zone with the cache on and no upstream: every reply must parse with the resolver's checked
// parser and keep the query's ID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSServer.h>

namespace {

using namespace Zarn;

TZnDNS_UDPServer& Server() {
  static TZnDNS_UDPServer* LServer = [] {
    auto* S = new TZnDNS_UDPServer();
    TStringList LLines;
    LLines.SetText(
        "$ORIGIN zone.test.\n$TTL 3600\n@ IN SOA ns1 hostmaster 1 7200 900 1209600 300\n@ IN NS ns1\n"
        "@ IN MX 10 mail\nns1 IN A 127.0.0.1\nhost IN A 10.0.0.1\nhost IN A 10.0.0.2\nwww IN CNAME host\n"
        "loop IN CNAME loop2\nloop2 IN CNAME loop\nmail IN A 10.0.0.3\nmail IN AAAA 2001:db8::3\n"
        "* IN A 10.0.0.99\na.b IN A 10.0.0.4\ntxt IN TXT \"Hello World\" second\nhi IN HINFO cpu os\n");
    if (!S->LoadZoneStrings(&LLines, "")) std::abort();
    S->RootDNS_NET()->Clear();
    S->SetCacheUnknowZone(true);
    S->SetofferDNSVersion(true);
    S->SetDNSVersion("fuzz");
    return S;
  }();
  return *LServer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const TZnBytes LQuery(AData, AData + ASize);
  auto LPeer = std::make_unique<TZnSocketHandle>();
  LPeer->SetPeer(ASize % 2 ? "127.0.0.1" : "192.0.2.1", 5353, Zn_IPv4);
  TZnDNS_ProcessThread LTask(LQuery, std::move(LPeer), nullptr, &Server());
  LTask.QueryDomain();
  const TZnBytes& LReply = LTask.Data();
  if (LReply.empty()) return 0;
  if (LReply.size() < 12 || LReply[0] != LQuery[0] || LReply[1] != LQuery[1] || (LReply[2] & 0x80) == 0) std::abort();
  if (LReply.size() > ZnDNSMaxUDPReply) std::abort();
  TZnDNSResolver LResolver;
  try {
    LResolver.FillResultWithOutCheckId(std::string(LReply.begin(), LReply.end()));
  } catch (const EZnDnsResolverError&) {
    std::abort();
  }
  return 0;
}
