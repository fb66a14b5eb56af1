// What the stack I/O handler holds in memory while it moves large data over loopback: a
// 100 MB line read with no line limit costs about twice the line, and a 64 MiB stream
// written through Write(TStream*) is sent as it is read, holding a chunk or so, or by the
// kernel's file transfer when it is a file. The heap is measured by counting every
// operator new and delete of this program.

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include "Core/ZnLoopbackPeer.h"
#include "Support/ZnTestSupport.h"

namespace {

std::atomic<int64_t> GHeapInUse{0};
std::atomic<int64_t> GHeapPeak{0};

void* CountedAlloc(size_t ASize) {
  void* LBlock = std::malloc(ASize == 0 ? 1 : ASize);
  if (LBlock == nullptr) throw std::bad_alloc();
  const int64_t LNow = GHeapInUse += static_cast<int64_t>(malloc_usable_size(LBlock));
  int64_t LPeak = GHeapPeak.load(std::memory_order_relaxed);
  while (LNow > LPeak && !GHeapPeak.compare_exchange_weak(LPeak, LNow, std::memory_order_relaxed)) {
  }
  return LBlock;
}

void CountedFree(void* ABlock) noexcept {
  if (ABlock == nullptr) return;
  GHeapInUse -= static_cast<int64_t>(malloc_usable_size(ABlock));
  std::free(ABlock);
}

}  // namespace

void* operator new(size_t ASize) { return CountedAlloc(ASize); }
void* operator new[](size_t ASize) { return CountedAlloc(ASize); }
void operator delete(void* ABlock) noexcept { CountedFree(ABlock); }
void operator delete[](void* ABlock) noexcept { CountedFree(ABlock); }
void operator delete(void* ABlock, size_t) noexcept { CountedFree(ABlock); }
void operator delete[](void* ABlock, size_t) noexcept { CountedFree(ABlock); }

namespace Zarn {
namespace {

/// The heap's growth above its level at construction, at its highest since then.
class THeapWatch {
public:
  THeapWatch() : FBase(GHeapInUse.load()) { GHeapPeak = FBase; }
  int64_t PeakGrowth() const { return GHeapPeak.load() - FBase; }

private:
  int64_t FBase;
};

uint64_t Fnv1a(uint64_t AHash, const uint8_t* AData, size_t ALength) {
  for (size_t I = 0; I < ALength; ++I) AHash = (AHash ^ AData[I]) * 1099511628211ull;
  return AHash;
}
constexpr uint64_t CFnvBasis = 14695981039346656037ull;

// Bytes that are not all alike, so that a misplaced chunk changes the hash.
void FillPattern(uint8_t* AData, size_t ALength) {
  uint32_t LState = 12345;
  for (size_t I = 0; I < ALength; ++I) {
    LState = LState * 1103515245u + 12345u;
    AData[I] = static_cast<uint8_t>(LState >> 16);
  }
}

std::unique_ptr<TZnIOHandlerStack> ConnectTo(int APort) {
  auto LHandler = std::make_unique<TZnIOHandlerStack>();
  LHandler->SetHost("127.0.0.1");
  LHandler->SetPort(APort);
  LHandler->SetReadTimeout(30000);
  LHandler->Open();
  return LHandler;
}

TEST(IOHandlerMemory, AHundredMegabyteLineCostsAboutTwiceTheLine) {
  constexpr size_t CLine = 100'000'000;
  std::string LLine(CLine, 'x');
  FillPattern(reinterpret_cast<uint8_t*>(LLine.data()), CLine);
  for (char& C : LLine) {
    if (C == '\n' || C == '\r') C = 'n';
  }
  const std::string* LSource = &LLine;
  ZnTest::TLoopbackPeer LPeer([LSource](int AFd) {
    ZnTest::WriteAll(AFd, *LSource);
    ZnTest::WriteAll(AFd, "\r\nnext\r\n");
  });
  auto LHandler = ConnectTo(LPeer.Port());
  LHandler->SetMaxLineLength(0);
  std::string LRead;
  int64_t LGrowth;
  {
    THeapWatch LWatch;
    LRead = LHandler->ReadLn();
    LGrowth = LWatch.PeakGrowth();
  }
  testing::Test::RecordProperty("PeakHeapGrowth", std::to_string(LGrowth));
  EXPECT_TRUE(LRead == LLine) << "read " << LRead.size() << " bytes";
  // The line itself, and the old storage of the gathered line while it moves to larger storage.
  EXPECT_LE(LGrowth, static_cast<int64_t>(CLine * 23 / 10)) << "peak heap growth " << LGrowth;
  EXPECT_EQ(LHandler->ReadLn(), "next");
}

// A peer that takes in everything sent to it and keeps only its count and hash.
struct THashingPeer {
  std::atomic<int64_t> FCount{0};
  std::atomic<uint64_t> FHash{CFnvBasis};
  ZnTest::TLoopbackPeer FPeer{[this](int AFd) {
    uint8_t LBlock[65536];
    uint64_t LHash = CFnvBasis;
    int64_t LCount = 0;
    for (;;) {
      const ssize_t N = recv(AFd, LBlock, sizeof LBlock, 0);
      if (N <= 0) break;
      LHash = Fnv1a(LHash, LBlock, static_cast<size_t>(N));
      LCount += N;
    }
    FHash = LHash;
    FCount = LCount;
  }};
};

constexpr int64_t CStreamSize = int64_t(64) << 20;

void WriteAndCheck(TStream& AStream, const uint64_t AHash, bool AExpectKernelTransfer) {
  THashingPeer LPeer;
  auto LHandler = ConnectTo(LPeer.FPeer.Port());
  int64_t LGrowth;
  {
    THeapWatch LWatch;
    LHandler->Write(&AStream, 0, true);
    LGrowth = LWatch.PeakGrowth();
  }
  testing::Test::RecordProperty("PeakHeapGrowth", std::to_string(LGrowth));
  EXPECT_EQ(AStream.Position(), CStreamSize);
  EXPECT_FALSE(LHandler->WriteBufferingActive());
  LHandler->Close();
  ASSERT_TRUE(ZnTest::WaitUntil([&] { return LPeer.FPeer.Served() == 1; }, 30000));
  EXPECT_EQ(LPeer.FCount.load(), CStreamSize + 4) << "the count and every byte";
  EXPECT_EQ(LPeer.FHash.load(), AHash);
  const int64_t LChunk = LHandler->SendBufferSize();
  if (AExpectKernelTransfer) {
    EXPECT_LT(LGrowth, LChunk) << "no chunk was staged: the kernel sent the file";
  } else {
    EXPECT_LE(LGrowth, 3 * LChunk) << "peak heap growth " << LGrowth;
  }
}

TEST(IOHandlerMemory, A64MiBStreamIsSentAsItIsRead) {
  TMemoryStream LStream;
  LStream.SetSize(CStreamSize);
  FillPattern(static_cast<uint8_t*>(LStream.Memory()), static_cast<size_t>(CStreamSize));
  const uint8_t LCount[4] = {0x04, 0x00, 0x00, 0x00};  // 64 MiB, in network order
  const uint64_t LHash =
      Fnv1a(Fnv1a(CFnvBasis, LCount, 4), static_cast<const uint8_t*>(LStream.Memory()), static_cast<size_t>(CStreamSize));
  WriteAndCheck(LStream, LHash, false);
}

TEST(IOHandlerMemory, A64MiBFileGoesByTheKernelsFileTransfer) {
  const std::string LName = testing::TempDir() + "/ZnIOHandlerMemoryTest." + std::to_string(getpid());
  uint64_t LHash;
  {
    TMemoryStream LContent;
    LContent.SetSize(CStreamSize);
    FillPattern(static_cast<uint8_t*>(LContent.Memory()), static_cast<size_t>(CStreamSize));
    const uint8_t LCount[4] = {0x04, 0x00, 0x00, 0x00};
    LHash = Fnv1a(Fnv1a(CFnvBasis, LCount, 4), static_cast<const uint8_t*>(LContent.Memory()),
                  static_cast<size_t>(CStreamSize));
    TFileStream LOut(LName, fmCreate);
    LOut.WriteBuffer(LContent.Memory(), CStreamSize);
  }
  {
    TFileStream LFile(LName, fmOpenRead);
    WriteAndCheck(LFile, LHash, true);
  }
  DeleteFile(LName);
}

}  // namespace
}  // namespace Zarn
