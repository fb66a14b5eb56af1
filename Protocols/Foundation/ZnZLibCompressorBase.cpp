/*
 * Maps the gzip, HTTP and FTP helpers onto the stream operations a descendant implements; no
 * compression happens here. Apart from a two-byte look at the header, the code only chooses which
 * operation to call and which window bits select the framing, so errors come from the descendant
 * and pass through.
 */
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>

#include <Zarn/Protocols/Foundation/ZnZLib.h>

namespace Zarn {

namespace {

// True when the next two bytes of AStream form a zlib header (RFC 1950: method 8, a window of
// at most 32 KiB, CMF x 256 + FLG a multiple of 31); the stream's position does not change.
bool StartsWithZlibHeader(TStream* AStream) {
  const int64_t LStart = AStream->Position();
  uint8_t LHeader[2] = {0, 0};
  int64_t LGot = 0;
  // Read may return fewer bytes than asked, so it is repeated until both have come or the stream
  // ends.
  while (LGot < 2) {
    const int64_t LRead = AStream->Read(LHeader + LGot, 2 - LGot);
    if (LRead <= 0) break;
    LGot += LRead;
  }
  AStream->Seek(LStart, soBeginning);
  // For example 0x78 0x9C passes: method 8, window code 7, and 120 x 256 + 156 = 30876 = 31 x 996.
  return LGot == 2 && (LHeader[0] & 0x0F) == 8 && (LHeader[0] >> 4) <= 7 && (LHeader[0] * 256 + LHeader[1]) % 31 == 0;
}

}  // namespace

void TZnZLibCompressorBase::DecompressDeflateStream(TStream* AInStream, TStream* AOutStream) {
  if (StartsWithZlibHeader(AInStream)) {
    InflateStream(AInStream, AOutStream);
  } else {
    // Negative window bits tell zlib to expect no header or checksum.
    DecompressStream(AInStream, AOutStream, -15);
  }
}

void TZnZLibCompressorBase::DecompressGZipStream(TStream* AInStream, TStream* AOutStream) {
  if (AInStream == nullptr) throw EDecompressionError(sInvalidStreamOp);
  // 31 is 15 + 16: the largest window, gzip framing only.
  DecompressStream(AInStream, AOutStream, 31);
}

void TZnZLibCompressorBase::CompressHTTPDeflate(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel) {
  DeflateStream(AInStream, AOutStream, ALevel);
}

void TZnZLibCompressorBase::DecompressHTTPDeflate(TStream* AInStream, TStream* AOutStream) {
  const int64_t LStart = AInStream->Position();
  DecompressDeflateStream(AInStream, AOutStream);
  AInStream->Seek(LStart, soBeginning);
}

void TZnZLibCompressorBase::CompressFTPDeflate(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel,
                                               int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  CompressStream(AInStream, AOutStream, ALevel, AWindowBits, AMemLevel, AStrategy);
}

void TZnZLibCompressorBase::DecompressFTPDeflate(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) {
  // So 15 becomes 47, while -15 passes unchanged.
  DecompressStream(AInStream, AOutStream, AWindowBits > 0 ? AWindowBits + 32 : AWindowBits);
}

}  // namespace Zarn
