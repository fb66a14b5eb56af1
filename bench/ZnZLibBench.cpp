// Compression throughput: CompressStream and DecompressStream at levels 1, 6 and 9 over text
// and random data, in place (memory streams) and buffered (a plain stream), each beside a
// plain zlib deflate/inflate loop over the same bytes, so the wrapper's cost shows as the
// ratio of the two. Then the compression intercept's throughput and the bytes it adds per
// block with 64-byte and 32 KiB blocks.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>

namespace Zarn {
namespace {

constexpr size_t CDataSize = 4 << 20;

const std::string& Data(bool AText) {
  static const std::string LText = [] {
    static const char* LWords[] = {"the ", "server ", "answers ", "with ", "a ", "numeric ", "reply ", "line ", "\r\n"};
    std::mt19937 LRandom(7);
    std::string L;
    while (L.size() < CDataSize) L += LWords[LRandom() % 9];
    L.resize(CDataSize);
    return L;
  }();
  static const std::string LRandomBytes = [] {
    std::mt19937 LRandom(8);
    std::string L(CDataSize, '\0');
    for (char& C : L) C = static_cast<char>(LRandom() & 0xFF);
    return L;
  }();
  return AText ? LText : LRandomBytes;
}

// A stream that is no memory or string stream: the routines go through their buffers.
class TPlainStream : public TStream {
public:
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t LCount = std::min<int64_t>(ACount, static_cast<int64_t>(FData.size()) - FPos);
    if (LCount <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<size_t>(LCount));
    FPos += LCount;
    return LCount;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    if (FPos + ACount > static_cast<int64_t>(FData.size())) FData.resize(static_cast<size_t>(FPos + ACount));
    std::memcpy(FData.data() + FPos, ABuffer, static_cast<size_t>(ACount));
    FPos += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    FPos = (AOrigin == soBeginning ? 0 : AOrigin == soCurrent ? FPos : static_cast<int64_t>(FData.size())) + AOffset;
    return FPos;
  }
  std::string FData;
  int64_t FPos = 0;
};

std::string Compressed(bool AText, int ALevel) {
  TStringStream LIn(Data(AText)), LOut;
  CompressStream(&LIn, &LOut, ALevel, 15, 8, Z_DEFAULT_STRATEGY);
  return LOut.DataString();
}

// Arguments: level, text (1) or random (0), in place (1) or buffered (0).
void WrapperCompress(benchmark::State& AState) {
  const int LLevel = static_cast<int>(AState.range(0));
  const std::string& LData = Data(AState.range(1) != 0);
  const bool LInPlace = AState.range(2) != 0;
  for (auto _ : AState) {
    if (LInPlace) {
      TStringStream LIn(LData), LOut;
      CompressStream(&LIn, &LOut, LLevel, 15, 8, Z_DEFAULT_STRATEGY);
      benchmark::DoNotOptimize(LOut.DataString().data());
    } else {
      TPlainStream LIn, LOut;
      LIn.FData = LData;
      CompressStream(&LIn, &LOut, LLevel, 15, 8, Z_DEFAULT_STRATEGY);
      benchmark::DoNotOptimize(LOut.FData.data());
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LData.size()));
}

// The same work as one plain zlib loop: 64 KiB output pieces appended to a string.
void ZlibCompress(benchmark::State& AState) {
  const int LLevel = static_cast<int>(AState.range(0));
  const std::string& LData = Data(AState.range(1) != 0);
  for (auto _ : AState) {
    std::string LIn = LData;  // the wrapper's benchmark copies its input into a stream too
    z_stream LZ{};
    deflateInit2(&LZ, LLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    LZ.next_in = reinterpret_cast<Bytef*>(LIn.data());
    LZ.avail_in = static_cast<uInt>(LIn.size());
    std::string LOut;
    unsigned char LPiece[65536];
    int LResult;
    do {
      LZ.next_out = LPiece;
      LZ.avail_out = sizeof LPiece;
      LResult = deflate(&LZ, Z_FINISH);
      LOut.append(reinterpret_cast<char*>(LPiece), sizeof LPiece - LZ.avail_out);
    } while (LResult != Z_STREAM_END);
    deflateEnd(&LZ);
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LData.size()));
}

void WrapperDecompress(benchmark::State& AState) {
  const std::string LPacked = Compressed(AState.range(1) != 0, static_cast<int>(AState.range(0)));
  const bool LInPlace = AState.range(2) != 0;
  for (auto _ : AState) {
    if (LInPlace) {
      TStringStream LIn(LPacked), LOut;
      DecompressStream(&LIn, &LOut);
      benchmark::DoNotOptimize(LOut.DataString().data());
    } else {
      TPlainStream LIn, LOut;
      LIn.FData = LPacked;
      DecompressStream(&LIn, &LOut);
      benchmark::DoNotOptimize(LOut.FData.data());
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * CDataSize));
}

void ZlibDecompress(benchmark::State& AState) {
  const std::string LPacked = Compressed(AState.range(1) != 0, static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    std::string LIn = LPacked;
    z_stream LZ{};
    inflateInit(&LZ);
    LZ.next_in = reinterpret_cast<Bytef*>(LIn.data());
    LZ.avail_in = static_cast<uInt>(LIn.size());
    std::string LOut;
    unsigned char LPiece[65536];
    int LResult;
    do {
      LZ.next_out = LPiece;
      LZ.avail_out = sizeof LPiece;
      LResult = inflate(&LZ, Z_NO_FLUSH);
      LOut.append(reinterpret_cast<char*>(LPiece), sizeof LPiece - LZ.avail_out);
    } while (LResult == Z_OK);
    inflateEnd(&LZ);
    benchmark::DoNotOptimize(LOut.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * CDataSize));
}

void StreamArgs(benchmark::internal::Benchmark* ABench) {
  for (const int LLevel : {1, 6, 9})
    for (const int LText : {1, 0})
      for (const int LInPlace : {1, 0}) ABench->Args({LLevel, LText, LInPlace});
  ABench->ArgNames({"level", "text", "inplace"})->Unit(benchmark::kMillisecond);
}
void ZlibArgs(benchmark::internal::Benchmark* ABench) {
  for (const int LLevel : {1, 6, 9})
    for (const int LText : {1, 0}) ABench->Args({LLevel, LText});
  ABench->ArgNames({"level", "text"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(WrapperCompress)->Apply(StreamArgs);
BENCHMARK(ZlibCompress)->Apply(ZlibArgs);
BENCHMARK(WrapperDecompress)->Apply(StreamArgs);
BENCHMARK(ZlibDecompress)->Apply(ZlibArgs);

// A pair of intercepts at level 6: each block sent through one and received by the other.
// "added" is the wire bytes per block minus the block's size (negative: it shrank).
void InterceptPair(benchmark::State& AState) {
  const size_t LSize = static_cast<size_t>(AState.range(0));
  const bool LText = AState.range(1) != 0;
  TZnCompressionIntercept LSender, LReceiver;
  LSender.SetCompressionLevel(6);
  LReceiver.SetCompressionLevel(6);
  const std::string& LData = Data(LText);
  size_t LOffset = 0;
  int64_t LWire = 0;
  TZnBytes LBuffer;
  for (auto _ : AState) {
    if (LOffset + LSize > LData.size()) LOffset = 0;
    LBuffer.assign(LData.begin() + static_cast<std::ptrdiff_t>(LOffset),
                   LData.begin() + static_cast<std::ptrdiff_t>(LOffset + LSize));
    LOffset += LSize;
    LSender.Send(LBuffer);
    LWire += static_cast<int64_t>(LBuffer.size());
    LReceiver.Receive(LBuffer);
    benchmark::DoNotOptimize(LBuffer.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LSize));
  AState.counters["added"] = static_cast<double>(LWire) / static_cast<double>(AState.iterations()) - static_cast<double>(LSize);
}
BENCHMARK(InterceptPair)->ArgNames({"block", "text"})->Args({64, 1})->Args({32768, 1})->Args({64, 0})->Args({32768, 0});

}  // namespace
}  // namespace Zarn
