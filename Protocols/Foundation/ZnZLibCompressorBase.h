#pragma once
// The compressor component that the HTTP client and the FTP client and server publish as
// Compressor: deflate and inflate over streams and, for FTP MODE Z, straight to and from an
// I/O handler, with the gzip, HTTP deflate and FTP helpers built on those operations.
// TZnCompressorZLibEx (ZnCompressorZLibEx) is the zlib implementation.

#include <cstdint>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// The compressor component's zlib level, 0..9 (passed to zlib as it is). Not the enumeration
/// of ZnZLib nor the intercept's level.
class TZnCompressionLevel {
public:
  constexpr TZnCompressionLevel(int32_t AValue = 0) : FValue(AValue) {}
  constexpr operator int32_t() const { return FValue; }

private:
  int32_t FValue;
};

class TZnZLibCompressorBase : public TZnBaseComponent {
public:
  explicit TZnZLibCompressorBase(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// The most bytes one decompressing operation may produce; 0 (the default): no cap, as the
  /// data are usually the program's own. Set it for data a peer sends. Passing it raises
  /// EDecompressionError.
  int64_t MaxDecompressedSize() const { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(int64_t AValue) { FMaxDecompressedSize = AValue; }

  /// zlib framing from AInStream's position to its end.
  virtual void DeflateStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel) = 0;
  /// zlib, gzip or raw deflate, told apart by the first bytes.
  virtual void InflateStream(TStream* AInStream, TStream* AOutStream) = 0;
  virtual void CompressStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel,
                              int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) = 0;
  /// The window bits as DecompressStream of ZnZLib takes them.
  virtual void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) = 0;
  /// An HTTP "deflate" body: zlib-wrapped (RFC 9110) or, as some servers send it, raw deflate,
  /// told apart by the zlib header check; AInStream is left after the compressed data.
  virtual void DecompressDeflateStream(TStream* AInStream, TStream* AOutStream);
  /// FTP MODE Z sending: AInStream from its position to its end, compressed, to AIOHandler in
  /// pieces of 32768 bytes, between the handler's write work events.
  virtual void CompressFTPToIO(TStream* AInStream, TZnIOHandler* AIOHandler, int32_t ALevel, int32_t AWindowBits,
                               int32_t AMemLevel, int32_t AStrategy) = 0;
  /// FTP MODE Z receiving until the end of the compressed data (the peer's close before it
  /// raises EDecompressionError), waiting for data with the handler's read time-out. A
  /// positive AWindowBits accepts zlib or gzip framing, 0 or below raw deflate (0: window 15).
  virtual void DecompressFTPFromIO(TZnIOHandler* AIOHandler, TStream* AOutStream, int32_t AWindowBits) = 0;
  /// A gzip body: header and trailer checked by zlib; AInStream is only read, and is left
  /// after the compressed data. Data that are not gzip raise EDecompressionError.
  virtual void DecompressGZipStream(TStream* AInStream, TStream* AOutStream);

  /// DeflateStream.
  void CompressHTTPDeflate(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel);
  /// As DecompressDeflateStream, then AInStream is returned to where it stood.
  void DecompressHTTPDeflate(TStream* AInStream, TStream* AOutStream);
  /// CompressStream.
  void CompressFTPDeflate(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel, int32_t AWindowBits,
                          int32_t AMemLevel, int32_t AStrategy);
  /// A positive AWindowBits: DecompressStream with AWindowBits + 32 (zlib or gzip header
  /// expected); 0 or below: raw deflate.
  void DecompressFTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits);

private:
  int64_t FMaxDecompressedSize = 0;
};

}  // namespace Zarn
