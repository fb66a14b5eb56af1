// DNS reply parsing and lookups.
//   ParseReply/Zarn and ParseReply/glibc: one 512-byte reply of ten MX records whose owner
//   names and exchange names are compressed, parsed whole by TQueryResult and by glibc's
//   ns_initparse/ns_parserr (with ns_name_uncompress for each exchange), items/s = replies/s.
//   Resolve/Zarn and Resolve/getaddrinfo: one A lookup per iteration against the server in
//   ZN_DNS_BENCH_SERVER (host:port); getaddrinfo asks the system resolver, so the two compare
//   only when /etc/resolv.conf names that same server on port 53, as bench/ZnDNSResolveBench.sh
//   arranges in a private namespace. ZN_DNS_BENCH_NAME is the name looked up.
#include <benchmark/benchmark.h>

#include <arpa/nameser.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Names/ZnDNSResolver.h>

using namespace Zarn;

namespace {

// DNS fields are big-endian, so the high byte goes first: 0xC00C becomes C0 0C.
void PutWord(TZnBytes& ABytes, int AValue) {
  ABytes.push_back(static_cast<uint8_t>(AValue >> 8));
  ABytes.push_back(static_cast<uint8_t>(AValue & 0xFF));
}

// Builds the message by hand: a 12-byte header announcing one question and ten answers, the
// question for example.test, then the records. The header and question take 30 bytes and each
// record 48, which makes 510 in all.
TZnBytes MakeReply() {
  TZnBytes LMsg = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 10, 0, 0, 0, 0};
  // A name on the wire is a run of labels, each led by its length byte (7 for "example", 4 for
  // "test"); the zero pushed after the loop ends it.
  for (const char* LLabel : {"example", "test"}) {
    LMsg.push_back(static_cast<uint8_t>(std::string(LLabel).size()));
    LMsg.insert(LMsg.end(), LLabel, LLabel + std::string(LLabel).size());
  }
  LMsg.push_back(0);
  PutWord(LMsg, 15);
  PutWord(LMsg, 1);
  for (int I = 0; I < 10; ++I) {
    // A compression pointer: the two top bits mark it and the rest is the offset, 12, where the
    // question's name starts right behind the header. Moving that name would break every owner and
    // exchange name.
    PutWord(LMsg, 0xC00C);
    PutWord(LMsg, 15);
    PutWord(LMsg, 1);
    // The TTL is a 32-bit field, written as a zero high word and 3600 in the low word.
    PutWord(LMsg, 0);
    PutWord(LMsg, 3600);
    // Numbering from 10 to 19 keeps two digits, so each label is 31 characters long and all
    // records have the same size.
    const std::string LLabel = "mail-exchanger-number-" + std::to_string(10 + I) + "-abcdef";
    // RDLENGTH counts the preference (2), the label's length byte (1), the label (31) and the
    // closing pointer (2), 36 in all. It must match what is written below, or a parser loses the
    // start of the next record.
    PutWord(LMsg, static_cast<int>(2 + 1 + LLabel.size() + 2));
    PutWord(LMsg, 10 * I);
    LMsg.push_back(static_cast<uint8_t>(LLabel.size()));
    LMsg.insert(LMsg.end(), LLabel.begin(), LLabel.end());
    PutWord(LMsg, 0xC00C);
  }
  return LMsg;
}

void ParseReplyZarn(benchmark::State& AState) {
  const TZnBytes LReply = MakeReply();
  TZnDNSResolver LResolver;
  for (auto _ : AState) {
    // One resolver parses the same reply again and again, so its construction stays outside the
    // measured time.
    LResolver.FillResult(LReply, false);
    benchmark::DoNotOptimize(LResolver.QueryResult()->Count());
  }
  AState.SetItemsProcessed(AState.iterations());
  AState.SetLabel(std::to_string(LReply.size()) + " bytes");
}
BENCHMARK(ParseReplyZarn)->Name("ParseReply/Zarn");

void ParseReplyGlibc(benchmark::State& AState) {
  const TZnBytes LReply = MakeReply();
  for (auto _ : AState) {
    ns_msg LMsg;
    if (ns_initparse(LReply.data(), static_cast<int>(LReply.size()), &LMsg) != 0) AState.SkipWithError("ns_initparse");
    // Walks the three record sections and leaves out the question; in this reply only the answer
    // section holds records.
    for (ns_sect LSection : {ns_s_an, ns_s_ns, ns_s_ar})
      for (int I = 0; I < ns_msg_count(LMsg, LSection); ++I) {
        ns_rr LRR;
        if (ns_parserr(&LMsg, LSection, I, &LRR) != 0) continue;
        char LName[NS_MAXDNAME];
        // MX data starts with the 2-byte preference, so the exchange name begins at offset 2. The
        // start and end of the whole message are passed along because the name finishes with a
        // pointer back into it.
        if (ns_rr_type(LRR) == ns_t_mx)
          ns_name_uncompress(ns_msg_base(LMsg), ns_msg_end(LMsg), ns_rr_rdata(LRR) + 2, LName, sizeof(LName));
        benchmark::DoNotOptimize(LName[0]);
      }
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(ParseReplyGlibc)->Name("ParseReply/glibc");

// Splits the server variable at its last colon: "ns.test:5300" gives host "ns.test" and port 5300,
// while text without a colon is taken whole as the host with port 53. When the variable is unset
// it returns false and leaves the outputs as they were.
bool BenchServer(std::string& VHost, int& VPort, std::string& VName) {
  const char* LServer = std::getenv("ZN_DNS_BENCH_SERVER");
  if (LServer == nullptr) return false;
  const std::string LText = LServer;
  const size_t LColon = LText.rfind(':');
  VHost = LText.substr(0, LColon);
  VPort = LColon == std::string::npos ? 53 : std::atoi(LText.c_str() + LColon + 1);
  const char* LName = std::getenv("ZN_DNS_BENCH_NAME");
  VName = LName != nullptr ? LName : "host.bench.test";
  return true;
}

void ResolveZarn(benchmark::State& AState) {
  std::string LHost, LName;
  int LPort = 53;
  if (!BenchServer(LHost, LPort, LName)) {
    AState.SkipWithError("set ZN_DNS_BENCH_SERVER=host:port (see bench/ZnDNSResolveBench.sh)");
    return;
  }
  TZnDNSResolver LResolver;
  LResolver.SetHost(LHost);
  LResolver.SetPort(LPort);
  // Asks for A records alone, to match the AF_INET hint in the getaddrinfo benchmark.
  LResolver.SetQueryType({qtA});
  for (auto _ : AState) {
    LResolver.Resolve(LName);
    benchmark::DoNotOptimize(LResolver.QueryResult()->Count());
  }
  AState.SetItemsProcessed(AState.iterations());
}
// A lookup mostly waits for the network, which CPU time would not show, so wall time sets the
// rate.
BENCHMARK(ResolveZarn)->Name("Resolve/Zarn")->UseRealTime();

void ResolveGetaddrinfo(benchmark::State& AState) {
  std::string LHost, LName;
  int LPort = 53;
  // Only the name is used from here on; the call also makes this benchmark skip under the same
  // condition as ResolveZarn.
  if (!BenchServer(LHost, LPort, LName)) {
    AState.SkipWithError("set ZN_DNS_BENCH_SERVER=host:port (see bench/ZnDNSResolveBench.sh)");
    return;
  }
  addrinfo LHints{};
  LHints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from returning every address once per type.
  LHints.ai_socktype = SOCK_DGRAM;
  for (auto _ : AState) {
    addrinfo* LResult = nullptr;
    if (getaddrinfo(LName.c_str(), nullptr, &LHints, &LResult) != 0) {
      AState.SkipWithError("getaddrinfo failed");
      break;
    }
    // The result list belongs to the caller and must be released in each iteration; the failure
    // branch above has none to release.
    freeaddrinfo(LResult);
  }
  AState.SetItemsProcessed(AState.iterations());
}
BENCHMARK(ResolveGetaddrinfo)->Name("Resolve/getaddrinfo")->UseRealTime();

}  // namespace
