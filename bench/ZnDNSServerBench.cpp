// The DNS server's own costs: loading a 100 000-line zone text, and answering in process from
// a 10 000-name zone (hits, NXDOMAIN) and from the cache. A comparison with named on the same
// cores is left to a loopback load tool.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSServer.h>
#include <Zarn/Rtl/SysUtils.h>

using namespace Zarn;

namespace {

// Five fixed lines followed by ANames address records. The number is spread over the last three
// address bytes, so h4711 ends in 0, 18 and 103 (18 * 256 + 103), and addresses stay distinct up
// to 2^24 names.
std::unique_ptr<TStringList> ZoneText(int ANames) {
  auto LLines = std::make_unique<TStringList>();
  LLines->Add("$ORIGIN bench.test.");
  LLines->Add("$TTL 3600");
  LLines->Add("@ IN SOA ns1 hostmaster 1 7200 900 1209600 300");
  LLines->Add("@ IN NS ns1");
  LLines->Add("ns1 IN A 127.0.0.1");
  for (int I = 0; I < ANames; ++I) LLines->Add(Format("h%d IN A 10.%d.%d.%d", I, (I >> 16) & 255, (I >> 8) & 255, I & 255));
  return LLines;
}

// Writes a query with the recursion-desired bit and one question: the encoded name, the type in
// big-endian order, then class 1 (IN).
TZnBytes Query(const std::string& AName, uint16_t AType) {
  TZnBytes LQuery = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  const TZnBytes LName = DomainNameToDNSStr(AName);
  LQuery.insert(LQuery.end(), LName.begin(), LName.end());
  LQuery.insert(LQuery.end(), {uint8_t(AType >> 8), uint8_t(AType), 0, 1});
  return LQuery;
}

// Runs the server's query processing directly, with no socket in between. The query is built once,
// while the peer handle and the task are made anew in each iteration and count towards the time.
void Answer(benchmark::State& AState, TZnDNS_UDPServer& AServer, const std::string& AName) {
  const TZnBytes LQuery = Query(AName, 1);
  for (auto _ : AState) {
    auto LPeer = std::make_unique<TZnSocketHandle>();
    LPeer->SetPeer("127.0.0.1", 5353, Zn_IPv4);
    // The task takes ownership of the peer, which is why a new handle is needed for each pass.
    TZnDNS_ProcessThread LTask(LQuery, std::move(LPeer), nullptr, &AServer);
    LTask.QueryDomain();
    benchmark::DoNotOptimize(LTask.Data());
  }
  AState.SetItemsProcessed(AState.iterations());
}

// Both zone benchmarks share this server. It is loaded on the first call, which happens before
// Answer starts its timed loop, and it is kept until the process ends.
TZnDNS_UDPServer& ZoneServer() {
  static TZnDNS_UDPServer* LServer = [] {
    auto* S = new TZnDNS_UDPServer();
    S->LoadZoneStrings(ZoneText(10000).get(), "");
    // With no root servers listed there is no upstream to ask, so the absent name is answered from
    // local data.
    S->RootDNS_NET()->Clear();
    return S;
  }();
  return *LServer;
}

}  // namespace

static void BM_LoadZone100k(benchmark::State& AState) {
  const auto LLines = ZoneText(100000);
  for (auto _ : AState) {
    // A new server per iteration makes each load start from an empty one; building and destroying
    // it is part of the measured time.
    TZnDNS_UDPServer LServer;
    benchmark::DoNotOptimize(LServer.LoadZoneStrings(LLines.get(), ""));
  }
  AState.SetItemsProcessed(AState.iterations() * LLines->Count());
}
BENCHMARK(BM_LoadZone100k)->Unit(benchmark::kMillisecond);

static void BM_ZoneHit(benchmark::State& AState) { Answer(AState, ZoneServer(), "h4711.bench.test."); }
BENCHMARK(BM_ZoneHit);

static void BM_ZoneNXDomain(benchmark::State& AState) { Answer(AState, ZoneServer(), "x.absent.bench.test."); }
BENCHMARK(BM_ZoneNXDomain);

static void BM_CacheHit(benchmark::State& AState) {
  static TZnDNS_UDPServer* LServer = [] {
    auto* S = new TZnDNS_UDPServer();
    S->RootDNS_NET()->Clear();
    // Turns a query into its own reply: byte 2 gains the response bit, byte 7 sets the answer
    // count to 1, and one A record is appended.
    TZnBytes LReply = Query("www.example.org.", 1);
    LReply[2] = 0x81;
    LReply[7] = 1;
    const TZnBytes LName = DomainNameToDNSStr("www.example.org.");
    LReply.insert(LReply.end(), LName.begin(), LName.end());
    // Type A, class IN, TTL 0x0E10 = 3600 seconds, data length 4, then the four address bytes.
    LReply.insert(LReply.end(), {0, 1, 0, 1, 0, 0, 0x0E, 0x10, 0, 4, 192, 0, 2, 1});
    // Stored under the same name and type that Answer asks for below; with any other key the
    // benchmark would not measure a hit.
    S->SaveToCache(std::string(LReply.begin(), LReply.end()), "www.example.org.", 1);
    return S;
  }();
  Answer(AState, *LServer, "www.example.org.");
}
BENCHMARK(BM_CacheHit);
