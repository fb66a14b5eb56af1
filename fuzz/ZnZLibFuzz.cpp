// Every routine that decompresses peer bytes, fed arbitrary input under a small cap. The
// oracles: it ends (libFuzzer's time-out catches a loop), it raises only the library's zlib
// or compression exceptions, it never hands out more than the cap, and it never writes to the
// caller's input stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>
#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>

using namespace Zarn;

namespace {

constexpr int64_t CCap = 1 << 16;

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

// Runs AStep over a fresh input stream of the bytes, then checks the output size and that the
// input is as it was.
template <class TStep>
void OverStream(const std::string& AInput, TStep AStep) {
  TStringStream LIn(AInput), LOut;
  try {
    AStep(LIn, LOut);
  } catch (const EZlibError&) {
  } catch (const EZnCompressionException&) {
  }
  Check(static_cast<int64_t>(LOut.DataString().size()) <= CCap);
  Check(LIn.DataString() == AInput);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize == 0) return 0;
  // The first byte picks the window bits of the three-argument form.
  static const int32_t LBits[] = {47, 31, 15, 0, -15, -9, 25, 40};
  const int32_t LWindow = LBits[AData[0] % 8];
  const std::string LInput(reinterpret_cast<const char*>(AData) + 1, ASize - 1);

  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { DecompressStream(&AIn, &AOut, LWindow, CCap); });
  TZnCompressorZLibEx LCompressor;
  LCompressor.SetMaxDecompressedSize(CCap);
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { LCompressor.InflateStream(&AIn, &AOut); });
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { LCompressor.DecompressGZipStream(&AIn, &AOut); });
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { LCompressor.DecompressHTTPDeflate(&AIn, &AOut); });
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { LCompressor.DecompressDeflateStream(&AIn, &AOut); });
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) { LCompressor.DecompressFTPDeflate(&AIn, &AOut, LWindow % 16); });
  OverStream(LInput, [&](TStream& AIn, TStream& AOut) {
    TDecompressionStream LStream(&AIn, CCap);
    char LPiece[4096];
    for (int64_t N; (N = LStream.Read(LPiece, sizeof LPiece)) > 0;) AOut.WriteBuffer(LPiece, N);
  });

  void* LOut = nullptr;
  int64_t LOutSize = 0;
  try {
    DecompressBuf(LInput.data(), static_cast<int64_t>(LInput.size()), 0, LOut, LOutSize, CCap);
    Check(LOutSize <= CCap);
    std::free(LOut);
  } catch (const EZlibError&) {
    Check(LOut == nullptr);
  }

  // The intercept's Receive over a sequence of blocks: the input cut where it holds 0xFF.
  TZnCompressionIntercept LIntercept;
  LIntercept.SetCompressionLevel(6);
  LIntercept.SetMaxDecompressedSize(CCap);
  try {
    size_t LStart = 0;
    while (LStart <= LInput.size()) {
      size_t LEnd = LInput.find('\xFF', LStart);
      if (LEnd == std::string::npos) LEnd = LInput.size();
      TZnBytes LBlock(LInput.begin() + static_cast<std::ptrdiff_t>(LStart), LInput.begin() + static_cast<std::ptrdiff_t>(LEnd));
      LIntercept.Receive(LBlock);
      Check(static_cast<int64_t>(LBlock.size()) <= CCap);
      LStart = LEnd + 1;
    }
  } catch (const EZnCompressionException&) {
  }
  return 0;
}
