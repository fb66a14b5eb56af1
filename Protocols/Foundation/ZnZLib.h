#pragma once
// Compression through zlib: whole-buffer routines, stream-to-stream routines, and two stream
// classes, one compressing what is written to it, one decompressing what is read from it.
//
// Framing follows zlib's window bits: 8..15 zlib (RFC 1950), 24..31 gzip (RFC 1952), -8..-15
// raw deflate (RFC 1951). Decoding always checks integrity: zlib and gzip data must end with
// their trailer (Adler-32, or CRC-32 and length) intact, and data that end too early raise
// EDecompressionError. A stream that needs a preset dictionary is refused as corrupt.
//
// Memory and string streams are read and written in place, without copying; other streams go
// through 65536-byte buffers. Sizes and positions are 64-bit. Every decompressing routine takes
// a cap on the bytes it produces (0: none); passing it raises EDecompressionError and hands
// out no more than the cap.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnZLibConst.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>

struct z_stream_s;

namespace Zarn {

namespace ZnZLib {
/// The level of TCompressionStream: zlib levels 0, 1, -1 (zlib's default, 6) and 9. Not the
/// 0..9 level of the compressor component (TZnCompressionLevel) nor of the intercept.
enum class TCompressionLevel : uint8_t { clNone, clFastest, clDefault, clMax };
inline constexpr TCompressionLevel clNone = TCompressionLevel::clNone;
inline constexpr TCompressionLevel clFastest = TCompressionLevel::clFastest;
inline constexpr TCompressionLevel clDefault = TCompressionLevel::clDefault;
inline constexpr TCompressionLevel clMax = TCompressionLevel::clMax;
/// The zlib level of ALevel.
int32_t ZLibLevel(TCompressionLevel ALevel);
}  // namespace ZnZLib

/// A zlib failure, with zlib's code (Z_DATA_ERROR -3, Z_BUF_ERROR -5, ...).
class EZlibError : public Exception {
public:
  /// zlib's own text for ACode is the message.
  explicit EZlibError(int32_t ACode);
  explicit EZlibError(const std::string& AMsg, int32_t ACode = 0) : Exception(AMsg), FErrorCode(ACode) {}
  int32_t ErrorCode() const { return FErrorCode; }

private:
  int32_t FErrorCode = 0;
};

class ECompressionError : public EZlibError {
public:
  using EZlibError::EZlibError;
};

class EDecompressionError : public EZlibError {
public:
  using EZlibError::EZlibError;
};

/// ACode when it is 0 or more, else raises ECompressionError(ACode).
int32_t CCheck(int32_t ACode);
/// ACode when it is 0 or more, else raises EDecompressionError(ACode).
int32_t DCheck(int32_t ACode);

/// Compresses AInBytes bytes at level 9, zlib framing, into a new block of exactly AOutBytes
/// bytes, which the caller frees with std::free.
void CompressBuf(const void* AInBuf, int64_t AInBytes, void*& AOutBuf, int64_t& AOutBytes);
/// Inflates zlib-framed data into a new block (the caller frees it with std::free), starting
/// at AOutEstimate bytes (0: a size from the input) and growing as needed, to at most
/// AMaxOutBytes (0: no cap).
void DecompressBuf(const void* AInBuf, int64_t AInBytes, int64_t AOutEstimate, void*& AOutBuf,
                   int64_t& AOutBytes, int64_t AMaxOutBytes = 0);
/// Inflates zlib-framed data into the caller's buffer; EZlibError sTargetBufferTooSmall when it
/// does not hold everything.
void DecompressToUserBuf(const void* AInBuf, int64_t AInBytes, void* AOutBuf, int64_t ABufSize);

/// Deflates AInStream from its position to its end into AOutStream at its position, with
/// zlib's deflateInit2 parameters. AInStream is left at its end, AOutStream after the output.
void CompressStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel, int32_t AWindowBits,
                    int32_t AMemLevel, int32_t AStrategy);
/// Inflates zlib, gzip or raw deflate data, told apart by their first bytes, from AInStream's
/// position; AInStream is left right after the compressed data (trailer included).
void DecompressStream(TStream* AInStream, TStream* AOutStream);
/// Inflates with a caller-given window: above 32, the framing is detected as by the
/// two-argument form with window AWindowBits - 32 (47 is that form); 24..31 gzip; 8..15 and
/// 0 or below raw deflate (0: window 15, else its magnitude). 16..23 and 32 raise
/// EDecompressionError, as zlib refuses them.
void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits, int64_t AMaxOutBytes = 0);

/// The base of the compression streams: a stream attached to another (not owned), whose
/// position it records after each exchange with it.
class TCustomZlibStream : public TStream {
public:
  ~TCustomZlibStream() override;

  /// Fired with this stream after every exchange of up to 65536 bytes with the attached stream.
  std::function<void(TObject* ASender)> OnProgress;

protected:
  explicit TCustomZlibStream(TStream* AStream);
  virtual void Progress();
  /// Moves the attached stream back to the recorded position when something else moved it.
  void Reposition();

  static constexpr int64_t CBufferSize = 65536;
  TStream* FStrm;
  int64_t FStrmPos;
  std::unique_ptr<z_stream_s> FZRec;
  std::vector<uint8_t> FBuffer;
};

/// Compresses what is written to it (zlib framing) into ADest. The output is complete after
/// Finish, which the destructor calls when it was not called (a destructor cannot report a
/// failure: call Finish to learn of one).
class TCompressionStream : public TCustomZlibStream {
public:
  TCompressionStream(ZnZLib::TCompressionLevel ALevel, TStream* ADest);
  ~TCompressionStream() override;

  /// Raises ECompressionError sInvalidStreamOp.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  /// Takes all ACount bytes; returns ACount.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  /// Only Seek(0, soCurrent), which returns the bytes taken in so far; anything else raises
  /// ECompressionError sInvalidStreamOp.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  /// 0 when nothing was taken in, else (1 - out / in) x 100.
  float CompressionRate() const;
  /// Ends the compressed data and writes the rest out; later writes raise. Called once.
  void Finish();

private:
  void WriteOut(int64_t ACount);
  bool FFinished = false;
};

/// Decompresses zlib-framed data read from ASource, from its position at construction.
class TDecompressionStream : public TCustomZlibStream {
public:
  explicit TDecompressionStream(TStream* ASource, int64_t AMaxDecompressedSize = 0);
  /// Leaves ASource right after the bytes the decompression consumed.
  ~TDecompressionStream() override;

  /// Up to ACount bytes; fewer only at the end of the compressed data. Corrupt data raise
  /// ECompressionError, data cut short and a passed cap EDecompressionError.
  int64_t Read(void* ABuffer, int64_t ACount) override;
  /// Raises EDecompressionError sInvalidStreamOp.
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  /// Seek(0, soBeginning) starts over from ASource's position at construction; a forward
  /// move (from the current position, or from the beginning past the bytes produced) reads
  /// and discards; anything else raises EDecompressionError sInvalidStreamOp. Returns the
  /// bytes produced so far.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;

private:
  int64_t FStartPos;
  int64_t FMaxDecompressedSize;
  bool FEnded = false;
};

}  // namespace Zarn
