// ReadLn throughput of the I/O handler over an in-memory source that hands out the data in
// receives of a fixed size, beside a plain memchr scan of the same bytes (the limit).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <Zarn/Core/ZnIOHandler.h>

namespace Zarn {
namespace {

/// Hands out AData in receives of at most AChunk bytes, then reports the close.
class TZnMemoryIOHandler : public TZnIOHandler {
public:
  TZnMemoryIOHandler(const std::string& AData, size_t AChunk) : FData(AData), FChunk(AChunk) {}

  void Restart() {
    Open();
    FOffset = 0;
  }
  int32_t ReadFromSource(bool, int32_t, bool) override {
    if (FOffset == FData.size()) {
      FClosedGracefully = true;
      return 0;
    }
    const size_t LCount = std::min(FChunk, FData.size() - FOffset);
    TZnBytes LBlock(LCount);
    std::memcpy(LBlock.data(), FData.data() + FOffset, LCount);
    FOffset += LCount;
    InputBuffer()->Write(std::move(LBlock));
    return static_cast<int32_t>(LCount);
  }
  void CheckForDisconnect(bool ARaise, bool AIgnoreBuffer) override {
    if (FClosedGracefully && ARaise && (AIgnoreBuffer || InputBufferIsEmpty())) RaiseConnClosedGracefully();
  }
  void CheckForDataOnSource(int32_t) override {}
  bool Exhausted() const { return FOffset == FData.size() && InputBufferIsEmpty(); }

private:
  const std::string& FData;
  size_t FChunk;
  size_t FOffset = 0;
};

std::string MakeLines(size_t ALineLength, size_t ATotal) {
  std::string LLine(ALineLength, 'x');
  LLine += "\r\n";
  std::string LData;
  while (LData.size() < ATotal) LData += LLine;
  return LData;
}

constexpr size_t KTotal = 4 << 20;

void ReadLnThroughput(benchmark::State& AState, size_t ALineLength, size_t AChunk) {
  const std::string LData = MakeLines(ALineLength, KTotal);
  TZnMemoryIOHandler LHandler(LData, AChunk);
  LHandler.SetMaxLineLength(0);
  size_t LLines = 0;
  for (auto _ : AState) {
    LHandler.Restart();
    while (!LHandler.Exhausted()) {
      benchmark::DoNotOptimize(LHandler.ReadLn());
      ++LLines;
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LData.size()));
  AState.counters["lines"] = benchmark::Counter(static_cast<double>(LLines), benchmark::Counter::kIsRate);
}

void MemchrScan(benchmark::State& AState, size_t ALineLength) {
  const std::string LData = MakeLines(ALineLength, KTotal);
  for (auto _ : AState) {
    size_t LLines = 0;
    const char* LCursor = LData.data();
    const char* const LEnd = LData.data() + LData.size();
    while (const void* LHit = std::memchr(LCursor, '\n', static_cast<size_t>(LEnd - LCursor))) {
      LCursor = static_cast<const char*>(LHit) + 1;
      ++LLines;
    }
    benchmark::DoNotOptimize(LLines);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LData.size()));
}

// Many short lines, a few long ones, and long lines that arrive in small receives (the
// terminator search must resume where it stopped, or this turns quadratic).
BENCHMARK_CAPTURE(ReadLnThroughput, ShortLines_40B_32KiB_receives, 40, 32768);
BENCHMARK_CAPTURE(ReadLnThroughput, LongLines_1MiB_32KiB_receives, 1 << 20, 32768);
BENCHMARK_CAPTURE(ReadLnThroughput, LongLines_1MiB_1KiB_receives, 1 << 20, 1024);
BENCHMARK_CAPTURE(MemchrScan, ShortLines_40B, 40);
BENCHMARK_CAPTURE(MemchrScan, LongLines_1MiB, 1 << 20);

}  // namespace
}  // namespace Zarn
