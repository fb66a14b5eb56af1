// Address-list parsing and encoded header words, in bytes of input per second. The same
// inputs are timed with python3's email package by ZnMailHeaderBench.py (a lower anchor).
#include <benchmark/benchmark.h>

#include <string>

#include <Zarn/Protocols/Mail/ZnCoderHeader.h>
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>

using namespace Zarn;

namespace {

/// ACount addresses with quoted names and comments, about 60 bytes each.
std::string AddressList(int ACount = 10000) {
  std::string LText;
  for (int I = 0; I < ACount; ++I) {
    if (I) LText += ", ";
    LText += "\"User Number " + std::to_string(I) + "\" <user" + std::to_string(I) + "@host" + std::to_string(I % 97) +
             ".example.com> (note)";
  }
  return LText;
}

/// A subject of Latin-1 words and plain ones, about 3 KB.
std::string Subject() {
  std::string LText;
  for (int I = 0; I < 200; ++I) LText += "Gr\xFC\xDF" "e aus K\xF6ln ";
  return LText;
}

// The same bytes per second for 100 and for 10,000 addresses: the parse is linear.
void BM_ParseAddressList(benchmark::State& AState) {
  const std::string LText = AddressList(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    TZnEMailAddressList LList;
    LList.SetEMailAddresses(LText);
    benchmark::DoNotOptimize(LList.Count());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LText.size()));
}
BENCHMARK(BM_ParseAddressList)->Arg(100)->Arg(10000);

void BM_EncodeHeader(benchmark::State& AState) {
  const std::string LText = Subject();
  for (auto _ : AState) benchmark::DoNotOptimize(EncodeHeader(LText, "", 'Q', bit8, "ISO-8859-1"));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LText.size()));
}
BENCHMARK(BM_EncodeHeader);

void BM_DecodeHeader(benchmark::State& AState) {
  const std::string LText = EncodeHeader(Subject(), "", 'Q', bit8, "ISO-8859-1");
  for (auto _ : AState) benchmark::DoNotOptimize(DecodeHeader(LText));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(LText.size()));
}
BENCHMARK(BM_DecodeHeader);

}  // namespace
