#pragma once
// A connection intercept that compresses every block sent and decompresses every block
// received. Each direction is one zlib stream (zlib framing) from the connection's first byte
// to its end, never finished: every block sent is sync-flushed, so the peer can decode it as
// soon as it arrives, and both ends must use the intercept (or speak the same) from the first
// byte. A level change or a disconnect starts both streams anew.

#include <cstdint>
#include <memory>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/System/ZnException.h>

struct z_stream_s;

namespace Zarn {

namespace ZnCompressionIntercept {
/// The intercept's zlib level, 0..9; 0 passes bytes unchanged in both directions. Not the
/// enumeration of ZnZLib nor the compressor component's TZnCompressionLevel.
class TCompressionLevel {
public:
  constexpr TCompressionLevel(int32_t AValue = 0) : FValue(AValue) {}
  constexpr operator int32_t() const { return FValue; }

private:
  int32_t FValue;
};
}  // namespace ZnCompressionIntercept

inline constexpr const char* RSZLCompressorInitializeFailure = "Unable to initialize compressor";
inline constexpr const char* RSZLDecompressorInitializeFailure = "Unable to initialize decompressor";
inline constexpr const char* RSZLCompressionError = "Compression error";
inline constexpr const char* RSZLDecompressionError = "Decompression error";
/// A received block that inflates past MaxDecompressedSize.
inline constexpr const char* RSZLDecompressedSizeExceeded = "Decompression error: a block inflates past %d bytes";

ZN_EXCEPTION_CLASS(EZnCompressionException, EZnException);
ZN_EXCEPTION_CLASS(EZnCompressorInitFailure, EZnCompressionException);
ZN_EXCEPTION_CLASS(EZnDecompressorInitFailure, EZnCompressionException);
ZN_EXCEPTION_CLASS(EZnCompressionError, EZnCompressionException);
ZN_EXCEPTION_CLASS(EZnDecompressionError, EZnCompressionException);

class TZnCompressionIntercept : public TZnConnectionIntercept {
public:
  explicit TZnCompressionIntercept(TComponent* AOwner = nullptr);
  ~TZnCompressionIntercept() override;

  /// The level for sending, 0..9 (0: no compression either way); default 0.
  ZnCompressionIntercept::TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  /// A different level ends both streams; a value above 9 becomes 9, below 0 becomes 0.
  void SetCompressionLevel(ZnCompressionIntercept::TCompressionLevel AValue);
  /// The most bytes one received block may inflate to (a peer controls it); 0: no cap.
  /// Default 16 MiB. Passing it raises EZnDecompressionError.
  int64_t MaxDecompressedSize() const { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(int64_t AValue) { FMaxDecompressedSize = AValue; }

  /// The intercept's disconnect, then both streams are ended.
  void Disconnect() override;
  /// The chained intercept and OnReceive see the compressed block; then it is inflated.
  void Receive(TZnBytes& ABuffer) override;
  /// The block is deflated and sync-flushed; then OnSend and the chained intercept see it.
  void Send(TZnBytes& ABuffer) override;

protected:
  /// Sets up whichever stream is not set up: EZnCompressorInitFailure or
  /// EZnDecompressorInitFailure when zlib refuses.
  void InitCompressors();
  void DeinitCompressors();

private:
  ZnCompressionIntercept::TCompressionLevel FCompressionLevel = 0;
  int64_t FMaxDecompressedSize = int64_t{16} << 20;
  std::unique_ptr<z_stream_s> FCompressRec;    // set up while not nullptr
  std::unique_ptr<z_stream_s> FDecompressRec;  // set up while not nullptr
  bool FReceiveEnded = false;                  // the peer finished its stream
  TZnBytes FRecvOut;                           // decompressed bytes of the current block; only grows
  TZnBytes FSendIn;                            // copy of the block being compressed; only grows
};

/// Gives each connection of a server its own compression intercept.
class TZnServerCompressionIntercept : public TZnServerIntercept {
public:
  explicit TZnServerCompressionIntercept(TComponent* AOwner = nullptr) : TZnServerIntercept(AOwner) {}

  /// Stored as given; each new intercept gets it through SetCompressionLevel.
  ZnCompressionIntercept::TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(ZnCompressionIntercept::TCompressionLevel AValue) { FCompressionLevel = AValue; }
  /// Given to each new intercept.
  int64_t MaxDecompressedSize() const { return FMaxDecompressedSize; }
  void SetMaxDecompressedSize(int64_t AValue) { FMaxDecompressedSize = AValue; }

  void Init() override {}
  /// A new TZnCompressionIntercept, without owner, at this component's level.
  std::unique_ptr<TZnConnectionIntercept> Accept(TComponent* AConnection) override;

private:
  ZnCompressionIntercept::TCompressionLevel FCompressionLevel = 0;
  int64_t FMaxDecompressedSize = int64_t{16} << 20;
};

}  // namespace Zarn
