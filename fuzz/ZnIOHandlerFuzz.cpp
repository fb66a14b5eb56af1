// Peer bytes through the I/O handler's readers: line reads under every limit setting, counted
// streams and captures, with the input cut into receives of varying size.
//
// Input: byte 0 picks the reader and its settings, byte 1 the receive size; the rest is
// what the peer sends, followed by its close.

#include <cstddef>
#include <cstdint>
#include <string>

#include <Zarn/Core/ZnIOHandler.h>

namespace Zarn {
namespace {

class TZnFuzzIOHandler : public TZnIOHandler {
public:
  TZnFuzzIOHandler(const uint8_t* AData, size_t ASize, size_t AChunk) : FData(AData), FSize(ASize), FChunk(AChunk) {
    Open();
  }
  int32_t ReadFromSource(bool ARaiseExceptionIfDisconnected, int32_t, bool) override {
    if (FOffset == FSize) {
      if (FClosedGracefully && ARaiseExceptionIfDisconnected) RaiseConnClosedGracefully();
      FClosedGracefully = true;
      return 0;
    }
    const size_t LCount = std::min(FChunk, FSize - FOffset);
    InputBuffer()->Write(TZnBytes(FData + FOffset, FData + FOffset + LCount));
    FOffset += LCount;
    return static_cast<int32_t>(LCount);
  }
  void CheckForDisconnect(bool ARaise, bool AIgnoreBuffer) override {
    if (FClosedGracefully && ARaise && (AIgnoreBuffer || InputBufferIsEmpty())) RaiseConnClosedGracefully();
  }
  void CheckForDataOnSource(int32_t) override { ReadFromSource(false, 0, false); }
  void WriteDirect(TZnBytes&) override {}

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FChunk;
  size_t FOffset = 0;
};

void ReadLines(TZnFuzzIOHandler& AHandler, uint8_t ASettings) {
  static const char* const KTerminators[] = {"\n", "\r\n", "<END>", ".."};
  const std::string LTerminator = KTerminators[ASettings & 3];
  const int32_t LLimit = (ASettings >> 2) & 7;  // 0: no limit
  AHandler.SetMaxLineAction((ASettings & 0x20) ? maSplit : maException);
  for (;;) {
    const std::string LLine = AHandler.ReadLn(LTerminator, -1, LLimit);
    if (LLimit > 0 && static_cast<int32_t>(LLine.size()) > LLimit) __builtin_trap();
    if (AHandler.ReadLnWasSplit() && static_cast<int32_t>(LLine.size()) != LLimit) __builtin_trap();
  }
}

}  // namespace
}  // namespace Zarn

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  using namespace Zarn;
  if (ASize < 2) return 0;
  const uint8_t LSettings = AData[0];
  TZnFuzzIOHandler LHandler(AData + 2, ASize - 2, 1 + AData[1] % 64);
  try {
    switch (LSettings >> 6) {
      case 0:
      case 1:
        ReadLines(LHandler, LSettings);
        break;
      case 2: {
        TMemoryStream LStream;
        LHandler.SetLargeStream(LSettings & 1);
        LHandler.ReadStream(&LStream, -1, (LSettings & 2) != 0);
        break;
      }
      default: {
        TStringList LLines;
        LHandler.SetMaxCapturedLines(LSettings & 7);
        LHandler.Capture(&LLines);
        break;
      }
    }
  } catch (const EZnException&) {
    // Every way a peer's bytes can fail ends here: closed, too long, too many lines, bad count.
  }
  return 0;
}
