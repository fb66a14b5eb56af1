// Fetch, the most called text helper: taking the fields of a long line one by one.
#include <benchmark/benchmark.h>

#include <Zarn/System/ZnGlobal.h>

namespace {

// Joins the fields with single spaces and puts none at either end: 3 gives "field0 field1 field2".
std::string MakeLine(int AFields) {
  std::string LLine;
  for (int I = 0; I < AFields; ++I) {
    if (I > 0) LLine += ' ';
    LLine += "field" + std::to_string(I);
  }
  return LLine;
}

void FetchFields(benchmark::State& AState, bool ACaseSensitive) {
  const int LFields = static_cast<int>(AState.range(0));
  const std::string LLine = MakeLine(LFields);
  for (auto _ : AState) {
    // Fetch takes each field off the front of its argument until nothing is left, so every pass
    // needs a fresh copy, whose cost is part of the measured time.
    std::string LRest = LLine;
    while (!LRest.empty()) benchmark::DoNotOptimize(Zarn::Fetch(LRest, " ", true, ACaseSensitive));
  }
  // Counted per field, so the rates for different line lengths compare directly.
  AState.SetItemsProcessed(AState.iterations() * LFields);
}

void BM_Fetch(benchmark::State& AState) { FetchFields(AState, true); }
void BM_FetchCaseInsensitive(benchmark::State& AState) { FetchFields(AState, false); }

BENCHMARK(BM_Fetch)->Arg(16)->Arg(256)->Arg(4096);
BENCHMARK(BM_FetchCaseInsensitive)->Arg(256);

}  // namespace
