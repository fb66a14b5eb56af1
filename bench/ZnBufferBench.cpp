// Byte buffer throughput: blocks of 1 byte to 64 KiB appended at the tail and taken from
// the head, as a connection's input buffer sees them.

#include <benchmark/benchmark.h>

#include <Zarn/Core/ZnBuffer.h>

namespace Zarn {
namespace {

// A queue that holds a few blocks: every round appends one block and extracts one.
void AppendExtract(benchmark::State& AState) {
  const auto LSize = static_cast<int32_t>(AState.range(0));
  const TZnBytes LBlock(static_cast<size_t>(LSize), 'x');
  TZnBytes LOut;
  TZnBuffer LBuffer;
  for (int I = 0; I < 4; ++I) LBuffer.Write(LBlock);
  for (auto _ : AState) {
    LBuffer.Write(LBlock);
    LBuffer.ExtractToBytes(LOut, LSize, false);
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(AState.iterations() * LSize);
}

// Many appends, then the whole content taken in blocks of the same size.
void FillThenDrain(benchmark::State& AState) {
  const auto LSize = static_cast<int32_t>(AState.range(0));
  const int32_t LBlocks = std::max(1, (1 << 20) / LSize);
  const TZnBytes LBlock(static_cast<size_t>(LSize), 'x');
  TZnBytes LOut;
  for (auto _ : AState) {
    TZnBuffer LBuffer;
    for (int32_t I = 0; I < LBlocks; ++I) LBuffer.Write(LBlock);
    while (LBuffer.Size() > 0) LBuffer.ExtractToBytes(LOut, LSize, false);
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(AState.iterations() * int64_t(LBlocks) * LSize);
}

BENCHMARK(AppendExtract)->RangeMultiplier(8)->Range(1, 64 << 10);
BENCHMARK(FillThenDrain)->RangeMultiplier(8)->Range(1, 64 << 10);

}  // namespace
}  // namespace Zarn
