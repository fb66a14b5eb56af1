// ReadLn throughput of the I/O handler over an in-memory source that hands out the data in
// receives of a fixed size, beside a plain memchr scan of the same bytes (the limit); over
// loopback, the stack handler beside a plain recv-and-memchr line reader (one that hands
// each line out as a new string, as ReadLn does, and one that reuses a single string); and
// a download with ReadStream beside a plain recv loop, both with 64 KiB receives.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerStack.h>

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

// A loopback listener whose one accepted connection gets lines of ALineLength bytes and
// CR LF, without end, until the connection or the source goes.
class TLoopbackLineSource {
public:
  explicit TLoopbackLineSource(size_t ALineLength) : FBlock(MakeLines(ALineLength, 1 << 18)) {
    FListener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
    listen(FListener, 1);
    socklen_t LLength = sizeof LAddr;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&LAddr), &LLength);
    FPort = ntohs(LAddr.sin_port);
    FThread = std::thread([this] {
      FConnection = accept(FListener, nullptr, nullptr);
      while (FConnection >= 0 && !FStop) {
        if (send(FConnection, FBlock.data(), FBlock.size(), MSG_NOSIGNAL) <= 0) break;
      }
    });
  }
  ~TLoopbackLineSource() {
    FStop = true;
    shutdown(FListener, SHUT_RDWR);
    if (FConnection >= 0) shutdown(FConnection, SHUT_RDWR);
    FThread.join();
    if (FConnection >= 0) close(FConnection);
    close(FListener);
  }
  int Port() const { return FPort; }

private:
  std::string FBlock;
  int FListener = -1;
  std::atomic<int> FConnection{-1};
  std::atomic<bool> FStop{false};
  int FPort = 0;
  std::thread FThread;
};

/// The plain reader: recv into the free end of a growable block, memchr over the bytes
/// that arrived, and each line copied into the caller's string.
class TPlainLineReader {
public:
  explicit TPlainLineReader(int APort) : FBlock(65536) {
    FSocket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in LAddr{};
    LAddr.sin_family = AF_INET;
    LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    LAddr.sin_port = htons(static_cast<uint16_t>(APort));
    connect(FSocket, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  }
  ~TPlainLineReader() { close(FSocket); }
  bool ReadLine(std::string& VLine) {
    size_t LSearched = FHead;
    for (;;) {
      if (const void* LEnd = std::memchr(FBlock.data() + LSearched, '\n', FTail - LSearched)) {
        const char* LStart = FBlock.data() + FHead;
        size_t LCount = static_cast<size_t>(static_cast<const char*>(LEnd) - LStart);
        FHead += LCount + 1;
        if (LCount > 0 && LStart[LCount - 1] == '\r') --LCount;
        VLine.assign(LStart, LCount);
        return true;
      }
      LSearched = FTail;
      if (FHead == FTail) FHead = FTail = LSearched = 0;
      if (FBlock.size() - FTail < 32768) {
        // Move the partial line to the front, or grow the block for a long one.
        if (FHead > 0) {
          std::memmove(FBlock.data(), FBlock.data() + FHead, FTail - FHead);
          FTail -= FHead;
          LSearched -= FHead;
          FHead = 0;
        }
        if (FBlock.size() - FTail < 32768) FBlock.resize(FBlock.size() * 2);
      }
      const ssize_t LRead = recv(FSocket, FBlock.data() + FTail, 32768, 0);
      if (LRead <= 0) return false;
      FTail += static_cast<size_t>(LRead);
    }
  }

private:
  int FSocket;
  std::vector<char> FBlock;
  size_t FHead = 0, FTail = 0;
};

void ReadLnOverLoopback(benchmark::State& AState, size_t ALineLength) {
  TLoopbackLineSource LSource(ALineLength);
  TZnIOHandlerStack LHandler;
  LHandler.SetHost("127.0.0.1");
  LHandler.SetPort(LSource.Port());
  LHandler.SetMaxLineLength(0);
  LHandler.Open();
  const size_t LLines = std::max<size_t>(1, KTotal / ALineLength);
  for (auto _ : AState) {
    for (size_t I = 0; I < LLines; ++I) benchmark::DoNotOptimize(LHandler.ReadLn());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LLines * (ALineLength + 2)));
}

// AReuse: every line into one string (no allocation at all); else each line a new string.
void PlainReaderOverLoopback(benchmark::State& AState, size_t ALineLength, bool AReuse) {
  TLoopbackLineSource LSource(ALineLength);
  TPlainLineReader LReader(LSource.Port());
  const size_t LLines = std::max<size_t>(1, KTotal / ALineLength);
  std::string LReused;
  for (auto _ : AState) {
    for (size_t I = 0; I < LLines; ++I) {
      if (AReuse) {
        LReader.ReadLine(LReused);
        benchmark::DoNotOptimize(LReused);
      } else {
        std::string LLine;
        LReader.ReadLine(LLine);
        benchmark::DoNotOptimize(LLine);
      }
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * LLines * (ALineLength + 2)));
}

constexpr int64_t KDownload = int64_t(64) << 20;
constexpr int32_t KReceive = 65536;

// A stream that keeps nothing: the download's cost is the handler's alone.
class TDiscardStream : public TStream {
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t ACount) override {
    FPosition += ACount;
    return ACount;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soBeginning) FPosition = AOffset;
    if (AOrigin == soCurrent) FPosition += AOffset;
    return FPosition;
  }
  int64_t Size() override { return FPosition; }
  void SetSize(int64_t) override {}

private:
  int64_t FPosition = 0;
};

// AMemory: into a memory stream (received straight into its memory), else into a stream
// that discards what it is given (received into one block, then written).
void ReadStreamDownload(benchmark::State& AState, bool AMemory) {
  TLoopbackLineSource LSource(1 << 10);  // its lines are just bytes here
  TZnIOHandlerStack LHandler;
  LHandler.SetHost("127.0.0.1");
  LHandler.SetPort(LSource.Port());
  LHandler.SetRecvBufferSize(KReceive);
  LHandler.Open();
  TMemoryStream LMemory;
  TDiscardStream LDiscard;
  for (auto _ : AState) {
    if (AMemory) {
      LMemory.SetPosition(0);
      LHandler.ReadStream(&LMemory, KDownload);
    } else {
      LHandler.ReadStream(&LDiscard, KDownload);
    }
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * KDownload);
}

// The plain loop: recv of 64 KiB into one block until the count has arrived.
void PlainDownload(benchmark::State& AState) {
  TLoopbackLineSource LSource(1 << 10);
  const int LSocket = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in LAddr{};
  LAddr.sin_family = AF_INET;
  LAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  LAddr.sin_port = htons(static_cast<uint16_t>(LSource.Port()));
  connect(LSocket, reinterpret_cast<sockaddr*>(&LAddr), sizeof LAddr);
  std::vector<char> LBlock(KReceive);
  for (auto _ : AState) {
    for (int64_t LGot = 0; LGot < KDownload;) {
      const ssize_t N = recv(LSocket, LBlock.data(), static_cast<size_t>(std::min<int64_t>(KReceive, KDownload - LGot)), 0);
      if (N <= 0) break;
      LGot += N;
    }
    benchmark::DoNotOptimize(LBlock.data());
  }
  close(LSocket);
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * KDownload);
}

BENCHMARK_CAPTURE(ReadStreamDownload, IntoMemoryStream, true)->UseRealTime();
BENCHMARK_CAPTURE(ReadStreamDownload, IntoOtherStream, false)->UseRealTime();
BENCHMARK(PlainDownload)->UseRealTime();

BENCHMARK_CAPTURE(ReadLnOverLoopback, Lines_40B, 40)->UseRealTime();
BENCHMARK_CAPTURE(PlainReaderOverLoopback, Lines_40B_new_strings, 40, false)->UseRealTime();
BENCHMARK_CAPTURE(PlainReaderOverLoopback, Lines_40B_one_string, 40, true)->UseRealTime();
BENCHMARK_CAPTURE(ReadLnOverLoopback, Lines_1MiB, 1 << 20)->UseRealTime();
BENCHMARK_CAPTURE(PlainReaderOverLoopback, Lines_1MiB_new_strings, 1 << 20, false)->UseRealTime();
BENCHMARK_CAPTURE(PlainReaderOverLoopback, Lines_1MiB_one_string, 1 << 20, true)->UseRealTime();

// Many short lines, a few long ones, and long lines that arrive in small receives (the
// terminator search must resume where it stopped, or this turns quadratic).
BENCHMARK_CAPTURE(ReadLnThroughput, ShortLines_40B_32KiB_receives, 40, 32768);
BENCHMARK_CAPTURE(ReadLnThroughput, LongLines_1MiB_32KiB_receives, 1 << 20, 32768);
BENCHMARK_CAPTURE(ReadLnThroughput, LongLines_1MiB_1KiB_receives, 1 << 20, 1024);
BENCHMARK_CAPTURE(MemchrScan, ShortLines_40B, 40);
BENCHMARK_CAPTURE(MemchrScan, LongLines_1MiB, 1 << 20);

}  // namespace
}  // namespace Zarn
