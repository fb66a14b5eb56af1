// Header folding and unfolding: the cost per fold line of reading a long folded value back
// and of writing (folding) one, over growing sizes, so that a quadratic step shows.
#include <benchmark/benchmark.h>

#include <string>

#include <Zarn/Protocols/Foundation/ZnHeaderList.h>

namespace {

void BM_UnfoldValue(benchmark::State& AState) {
  const int LLines = static_cast<int>(AState.range(0));
  Zarn::TZnHeaderList LHeaders;
  LHeaders.Add("X-Many: first");
  for (int I = 0; I < LLines; ++I) LHeaders.Add(" word");
  for (auto _ : AState) benchmark::DoNotOptimize(LHeaders.GetValue("X-Many"));
  AState.SetItemsProcessed(AState.iterations() * LLines);
}

void BM_FoldValue(benchmark::State& AState) {
  const int LWords = static_cast<int>(AState.range(0));
  std::string LValue;
  for (int I = 0; I < LWords; ++I) LValue += (I ? " word" : "word") + std::to_string(I % 10) + ",";
  for (auto _ : AState) {
    Zarn::TZnHeaderList LHeaders;
    LHeaders.SetValue("Subject", LValue);
    benchmark::DoNotOptimize(LHeaders.Count());
  }
  AState.SetItemsProcessed(AState.iterations() * LWords);
}

BENCHMARK(BM_UnfoldValue)->Arg(1000)->Arg(20000)->Arg(200000);
BENCHMARK(BM_FoldValue)->Arg(1000)->Arg(20000)->Arg(200000);

}  // namespace
