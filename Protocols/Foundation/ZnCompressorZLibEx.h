#pragma once
// The zlib implementation of the compressor component, including FTP MODE Z straight to and
// from an I/O handler. It raises ECompressionError and EDecompressionError of ZnZLib; the
// EZnCompression... classes it shares with the compression intercept come with it.

#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>
#include <Zarn/Protocols/Foundation/ZnZLib.h>
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>

namespace Zarn {

class TZnCompressorZLibEx : public TZnZLibCompressorBase {
public:
  explicit TZnCompressorZLibEx(TComponent* AOwner = nullptr) : TZnZLibCompressorBase(AOwner) {}

  /// zlib framing, window 15, memory level 9, default strategy.
  void DeflateStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel) override;
  void InflateStream(TStream* AInStream, TStream* AOutStream) override;
  void CompressStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel, int32_t AWindowBits,
                      int32_t AMemLevel, int32_t AStrategy) override;
  void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) override;
  void CompressFTPToIO(TStream* AInStream, TZnIOHandler* AIOHandler, int32_t ALevel, int32_t AWindowBits,
                       int32_t AMemLevel, int32_t AStrategy) override;
  void DecompressFTPFromIO(TZnIOHandler* AIOHandler, TStream* AOutStream, int32_t AWindowBits) override;
};

}  // namespace Zarn
