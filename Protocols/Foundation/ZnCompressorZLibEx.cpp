#include <Zarn/Protocols/Foundation/ZnCompressorZLibEx.h>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace Zarn {

namespace {

// FTP MODE Z moves the data in pieces of this size.
constexpr uInt CPieceSize = 32768;

voidpf ZAlloc(voidpf, uInt AItems, uInt ASize) { return std::calloc(AItems, ASize); }
void ZFree(voidpf, voidpf AAddress) { std::free(AAddress); }

// Closes a work block on every way out.
struct TWorkBlock {
  TZnIOHandler* Handler;
  TWorkMode Mode;
  ~TWorkBlock() { Handler->EndWork(Mode); }
};

}  // namespace

void TZnCompressorZLibEx::DeflateStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel) {
  Zarn::CompressStream(AInStream, AOutStream, ALevel, 15, 9, Z_DEFAULT_STRATEGY);
}

void TZnCompressorZLibEx::InflateStream(TStream* AInStream, TStream* AOutStream) {
  Zarn::DecompressStream(AInStream, AOutStream, 32 + MAX_WBITS, MaxDecompressedSize());
}

void TZnCompressorZLibEx::CompressStream(TStream* AInStream, TStream* AOutStream, TZnCompressionLevel ALevel,
                                         int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  Zarn::CompressStream(AInStream, AOutStream, ALevel, AWindowBits, AMemLevel, AStrategy);
}

void TZnCompressorZLibEx::DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits) {
  Zarn::DecompressStream(AInStream, AOutStream, AWindowBits, MaxDecompressedSize());
}

void TZnCompressorZLibEx::CompressFTPToIO(TStream* AInStream, TZnIOHandler* AIOHandler, int32_t ALevel,
                                          int32_t AWindowBits, int32_t AMemLevel, int32_t AStrategy) {
  AIOHandler->BeginWork(wmWrite, AInStream->Size() - AInStream->Position());
  TWorkBlock LWork{AIOHandler, wmWrite};
  z_stream LZ{};
  CCheck(deflateInit2(&LZ, ALevel, Z_DEFLATED, AWindowBits, AMemLevel, AStrategy));
  struct TEnd {
    z_stream& Z;
    ~TEnd() { deflateEnd(&Z); }
  } LEnd{LZ};
  TZnBytes LIn(CPieceSize), LOut(CPieceSize);
  int LFlush = Z_NO_FLUSH;
  int LResult = Z_OK;
  while (LResult != Z_STREAM_END) {
    const int64_t LRead = LFlush == Z_FINISH ? 0 : AInStream->Read(LIn.data(), CPieceSize);
    if (LRead <= 0) LFlush = Z_FINISH;
    LZ.next_in = LIn.data();
    LZ.avail_in = static_cast<uInt>(std::max<int64_t>(LRead, 0));
    // Until the piece is consumed and the output area was not filled (with Z_FINISH: until
    // the end of the stream).
    do {
      LZ.next_out = LOut.data();
      LZ.avail_out = CPieceSize;
      LResult = CCheck(deflate(&LZ, LFlush));
      const uInt LProduced = CPieceSize - LZ.avail_out;
      if (LProduced > 0) AIOHandler->Write(TZnBytes(LOut.begin(), LOut.begin() + LProduced));
    } while (LZ.avail_out == 0 && LResult != Z_STREAM_END);
  }
}

void TZnCompressorZLibEx::DecompressFTPFromIO(TZnIOHandler* AIOHandler, TStream* AOutStream, int32_t AWindowBits) {
  AIOHandler->BeginWork(wmRead);
  TWorkBlock LWork{AIOHandler, wmRead};
  z_stream LZ{};
  LZ.zalloc = ZAlloc;
  LZ.zfree = ZFree;
  const int32_t LBits = AWindowBits > 0 ? AWindowBits + 32 : AWindowBits == 0 ? -MAX_WBITS : AWindowBits;
  DCheck(inflateInit2(&LZ, LBits));
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } LEnd{LZ};
  const int64_t LCap = MaxDecompressedSize();
  int64_t LTotal = 0;
  TZnBytes LIn, LOut(CPieceSize);
  bool LSourceEnded = false;
  bool LOutputFull = false;  // zlib may hold more output: no new input is needed yet
  for (;;) {
    if (LZ.avail_in == 0 && !LSourceEnded && !LOutputFull) {
      // Waits for data with the handler's read time-out (EZnReadTimeout when it passes); the
      // peer's close ends the input.
      TZnBuffer* LBuffer = AIOHandler->InputBuffer();
      if ((LBuffer == nullptr || LBuffer->Size() == 0) && AIOHandler->Connected())
        AIOHandler->ReadFromSource(false, -1, true);
      LBuffer = AIOHandler->InputBuffer();
      if (LBuffer != nullptr && LBuffer->Size() > 0) {
        LIn.clear();
        LBuffer->ExtractToBytes(LIn, std::min<int32_t>(LBuffer->Size(), CPieceSize), true);
        LZ.next_in = LIn.data();
        LZ.avail_in = static_cast<uInt>(LIn.size());
      } else {
        LSourceEnded = true;
      }
    }
    LZ.next_out = LOut.data();
    LZ.avail_out = LCap > 0 ? static_cast<uInt>(std::min<int64_t>(CPieceSize, LCap - LTotal + 1)) : CPieceSize;
    const uInt LRoom = LZ.avail_out;
    const int LResult = inflate(&LZ, Z_NO_FLUSH);
    const uInt LProduced = LRoom - LZ.avail_out;
    LOutputFull = LZ.avail_out == 0;
    LTotal += LProduced;
    if (LCap > 0 && LTotal > LCap) throw EDecompressionError(sDecompressedSizeExceeded, Z_DATA_ERROR);
    if (LProduced > 0) AOutStream->WriteBuffer(LOut.data(), LProduced);
    if (LResult == Z_STREAM_END) break;
    if (LResult == Z_NEED_DICT) throw EDecompressionError(sDictionaryNotSupported, Z_NEED_DICT);
    // No progress without input: the transfer ended before the compressed data did.
    if (LResult == Z_BUF_ERROR && LSourceEnded) throw EDecompressionError(sTruncatedData, Z_BUF_ERROR);
    DCheck(LResult);
  }
  // Bytes after the end of the compressed data are not the transfer's: they stay unread.
  TZnBuffer* LBuffer = AIOHandler->InputBuffer();
  if (LZ.avail_in > 0 && LBuffer != nullptr) {
    TZnBytes LRest(LZ.next_in, LZ.next_in + LZ.avail_in);
    if (LBuffer->Size() > 0) LBuffer->ExtractToBytes(LRest, -1, true);
    LBuffer->Write(std::move(LRest));
  }
}

}  // namespace Zarn
