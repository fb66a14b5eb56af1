#include <Zarn/Protocols/Foundation/ZnZLib.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace Zarn {

namespace ZnZLib {
int32_t ZLibLevel(TCompressionLevel ALevel) {
  switch (ALevel) {
    case clNone:
      return Z_NO_COMPRESSION;
    case clFastest:
      return Z_BEST_SPEED;
    case clDefault:
      return Z_DEFAULT_COMPRESSION;
    case clMax:
      return Z_BEST_COMPRESSION;
  }
  return Z_DEFAULT_COMPRESSION;
}
}  // namespace ZnZLib

EZlibError::EZlibError(int32_t ACode) : Exception(zError(ACode)), FErrorCode(ACode) {}

int32_t CCheck(int32_t ACode) {
  if (ACode < 0) throw ECompressionError(ACode);
  return ACode;
}

int32_t DCheck(int32_t ACode) {
  if (ACode < 0) throw EDecompressionError(ACode);
  return ACode;
}

namespace {

constexpr int64_t CBufferSize = 65536;
// zlib counts what one call takes and gives in 32 bits: larger areas go in pieces of this.
constexpr int64_t CMaxPiece = int64_t{1} << 30;

// The allocators this module gives zlib: zero-filled memory from the C allocator.
voidpf ZAlloc(voidpf, uInt AItems, uInt ASize) { return std::calloc(AItems, ASize); }
void ZFree(voidpf, voidpf AAddress) { std::free(AAddress); }

uInt Piece(int64_t ACount) { return static_cast<uInt>(std::clamp<int64_t>(ACount, 0, CMaxPiece)); }

[[noreturn]] void RaiseTruncated() { throw EDecompressionError(sTruncatedData, Z_BUF_ERROR); }
[[noreturn]] void RaiseCapExceeded() { throw EDecompressionError(sDecompressedSizeExceeded, Z_DATA_ERROR); }
[[noreturn]] void RaiseNeedDict() { throw EDecompressionError(sDictionaryNotSupported, Z_NEED_DICT); }

// The memory and string streams keep their bytes in one container that zlib can read and fill
// directly.
struct TDirect {
  TStream* Stream = nullptr;
  uint8_t* (*Data)(TStream*) = nullptr;
  int64_t (*Capacity)(TStream*) = nullptr;
  bool GrowToCapacity = false;  // a memory stream grows to all its storage holds
};

template <class TData>
TDirect DirectOf(TContainerStream<TData>* AStream, bool AGrowToCapacity) {
  TDirect LResult;
  LResult.Stream = AStream;
  LResult.Data = [](TStream* S) { return static_cast<TContainerStream<TData>*>(S)->Memory(); };
  LResult.Capacity = [](TStream* S) { return static_cast<TContainerStream<TData>*>(S)->Capacity(); };
  LResult.GrowToCapacity = AGrowToCapacity;
  return LResult;
}

TDirect Direct(TStream* AStream) {
  if (auto* LMemory = dynamic_cast<TContainerStream<std::vector<uint8_t>>*>(AStream)) return DirectOf(LMemory, true);
  if (auto* LString = dynamic_cast<TContainerStream<std::string>*>(AStream)) return DirectOf(LString, false);
  return {};
}

// zlib's input from a stream: in place for memory and string streams, else through a buffer.
// Finish leaves the stream right after the bytes zlib consumed.
class TInput {
public:
  explicit TInput(TStream* AStream) : FDirect(Direct(AStream)), FStream(AStream) {
    if (FDirect.Stream) {
      FSize = AStream->Size();
      FNext = std::min(AStream->Position(), FSize);
    } else {
      FBuffer.resize(static_cast<size_t>(CBufferSize));
    }
  }

  // Hands zlib its next input when it has none left; false at the end of the stream.
  bool Fill(z_stream& AZ) {
    if (AZ.avail_in > 0) return true;
    if (FEnded) return false;
    if (FDirect.Stream) {
      const uInt LCount = Piece(FSize - FNext);
      AZ.next_in = FDirect.Data(FStream) + FNext;
      AZ.avail_in = LCount;
      FNext += LCount;
    } else {
      const int64_t LRead = FStream->Read(FBuffer.data(), CBufferSize);
      AZ.next_in = FBuffer.data();
      AZ.avail_in = static_cast<uInt>(std::max<int64_t>(LRead, 0));
    }
    FEnded = AZ.avail_in == 0;
    return !FEnded;
  }

  // Makes at least ACount bytes wait in zlib's input when the stream has them, consuming none
  // (for a look at the header); false when the stream holds fewer.
  bool Peek(z_stream& AZ, uInt ACount) {
    if (!Fill(AZ)) return false;
    if (AZ.avail_in >= ACount || FDirect.Stream) return AZ.avail_in >= ACount;
    std::memmove(FBuffer.data(), AZ.next_in, AZ.avail_in);
    AZ.next_in = FBuffer.data();
    while (AZ.avail_in < ACount) {
      const int64_t LRead = FStream->Read(FBuffer.data() + AZ.avail_in, CBufferSize - AZ.avail_in);
      if (LRead <= 0) break;
      AZ.avail_in += static_cast<uInt>(LRead);
    }
    return AZ.avail_in >= ACount;
  }

  void Finish(const z_stream& AZ) {
    if (FDirect.Stream) {
      FStream->Seek(FNext - AZ.avail_in, soBeginning);
    } else if (AZ.avail_in > 0) {
      FStream->Seek(-static_cast<int64_t>(AZ.avail_in), soCurrent);
    }
  }

private:
  TDirect FDirect;
  TStream* FStream;
  int64_t FSize = 0;
  int64_t FNext = 0;  // direct: the first byte not yet handed to zlib
  bool FEnded = false;
  std::vector<uint8_t> FBuffer;
};

// zlib's output to a stream: in place for memory and string streams (the stream grows under
// zlib and is cut back to what was produced), else through a buffer written out when it fills.
// With a cap, zlib is never given room for more than one byte past it, and what passes the cap
// never reaches the stream.
class TOutput {
public:
  TOutput(TStream* AStream, int64_t ACap) : FDirect(Direct(AStream)), FStream(AStream), FCap(ACap) {
    if (FDirect.Stream) {
      FOriginalSize = AStream->Size();
      FPos = AStream->Position();
    } else {
      FBuffer.resize(static_cast<size_t>(CBufferSize));
    }
  }
  // An in-place stream that failed midway keeps what was handed out, no more.
  ~TOutput() {
    if (FDirect.Stream && !FFinished) {
      try {
        Restore();
      } catch (...) {
      }
    }
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;

  // Gives zlib room when it has none left.
  void Room(z_stream& AZ) {
    if (AZ.avail_out > 0) return;
    Commit(AZ);
    // With a cap, room for one byte past it at most: enough to tell that it was passed.
    const int64_t LLimit = FCap > 0 ? FCap - FTotal + 1 : CMaxPiece;
    int64_t LRoom;
    if (FDirect.Stream) {
      if (FStream->Size() - FPos < std::min(CBufferSize, LLimit)) {
        FStream->SetSize(FPos + CBufferSize);
        if (FDirect.GrowToCapacity) FStream->SetSize(FDirect.Capacity(FStream));
      }
      LRoom = std::min(FStream->Size() - FPos, LLimit);
      AZ.next_out = FDirect.Data(FStream) + FPos;
    } else {
      LRoom = std::min(CBufferSize, LLimit);
      AZ.next_out = FBuffer.data();
    }
    AZ.avail_out = Piece(LRoom);
    FHanded = AZ.avail_out;
  }

  // Raises when the bytes produced so far pass the cap.
  void CheckCap(const z_stream& AZ) const {
    if (FCap > 0 && FTotal + (FHanded - AZ.avail_out) > FCap) RaiseCapExceeded();
  }

  int64_t Total(const z_stream& AZ) const { return FTotal + (FHanded - AZ.avail_out); }

  void Finish(z_stream& AZ) {
    Commit(AZ);
    if (FDirect.Stream) Restore();
    FFinished = true;
  }

private:
  // Takes what zlib produced into the room handed last.
  void Commit(z_stream& AZ) {
    const int64_t LProduced = FHanded - AZ.avail_out;
    if (LProduced > 0) {
      if (FDirect.Stream) {
        FPos += LProduced;
      } else {
        FStream->WriteBuffer(FBuffer.data(), LProduced);
      }
      FTotal += LProduced;
    }
    FHanded = 0;
    AZ.avail_out = 0;
  }
  void Restore() {
    FStream->SetSize(std::max(FOriginalSize, FPos));
    FStream->Seek(FPos, soBeginning);
  }

  TDirect FDirect;
  TStream* FStream;
  int64_t FCap;
  int64_t FTotal = 0;
  int64_t FHanded = 0;  // the room handed to zlib last
  int64_t FOriginalSize = 0;
  int64_t FPos = 0;  // direct: where the next produced byte goes
  bool FFinished = false;
  std::vector<uint8_t> FBuffer;
};

// Ends a zlib stream on every way out of a routine.
struct TInflateEnd {
  z_stream& Z;
  ~TInflateEnd() { inflateEnd(&Z); }
};
struct TDeflateEnd {
  z_stream& Z;
  ~TDeflateEnd() { deflateEnd(&Z); }
};

// The framing of the data at the head of the input, told by their first two bytes without
// consuming any: a zlib header (compression method 8, a window of at most 32 KiB, a header
// check that holds), the gzip magic, or else raw deflate. Raw deflate never looks like either:
// a stored block's padding bits are zero, and a first byte 0x1F names a reserved block type.
enum class TFraming { fZlib, fGZip, fRaw };

TFraming DetectFraming(const uint8_t* AHead, uInt ACount) {
  if (ACount >= 2) {
    const uint8_t LCMF = AHead[0], LFLG = AHead[1];
    if ((LCMF & 0x0F) == Z_DEFLATED && (LCMF >> 4) <= 7 && (LCMF * 256 + LFLG) % 31 == 0) return TFraming::fZlib;
    if (LCMF == 0x1F && LFLG == 0x8B) return TFraming::fGZip;
  }
  return TFraming::fRaw;
}

// The window bits to inflate with, from a caller's DecompressStream argument; detection (above
// 32) looks at the input. Refused values raise.
int32_t ResolveWindowBits(int32_t AWindowBits, TInput& AInput, z_stream& AZ) {
  if (AWindowBits > 32) {
    const int32_t LBits = AWindowBits - 32;
    if (LBits < 8 || LBits > MAX_WBITS) throw EDecompressionError(Z_STREAM_ERROR);
    AInput.Peek(AZ, 2);
    switch (DetectFraming(AZ.next_in, AZ.avail_in)) {
      case TFraming::fZlib:
        return LBits;
      case TFraming::fGZip:
        return LBits + 16;
      case TFraming::fRaw:
        return -LBits;
    }
  }
  if (AWindowBits >= 24 && AWindowBits <= 31) return AWindowBits;
  if (AWindowBits >= 8 && AWindowBits <= 15) return -AWindowBits;
  if (AWindowBits == 0) return -MAX_WBITS;
  if (AWindowBits < 0) return AWindowBits;
  throw EDecompressionError(Z_STREAM_ERROR);
}

// Inflates AIn into AOut until the end of the compressed data; zlib and gzip trailers are
// checked by zlib. No input left before the end raises (data cut short), and so does a call
// that makes no progress, so the loop always ends.
void InflateStreams(TStream* AIn, TStream* AOut, int32_t AWindowBits, int64_t ACap) {
  z_stream LZ{};
  TInput LInput(AIn);
  TOutput LOutput(AOut, ACap);
  const int32_t LBits = ResolveWindowBits(AWindowBits, LInput, LZ);
  // inflateInit2 wants no input yet beyond what is waiting.
  Bytef* LNextIn = LZ.next_in;
  const uInt LAvailIn = LZ.avail_in;
  DCheck(inflateInit2(&LZ, LBits));
  LZ.next_in = LNextIn;
  LZ.avail_in = LAvailIn;
  TInflateEnd LEnd{LZ};
  for (;;) {
    const bool LHaveInput = LInput.Fill(LZ);
    LOutput.Room(LZ);
    const int LResult = inflate(&LZ, Z_NO_FLUSH);
    LOutput.CheckCap(LZ);
    if (LResult == Z_STREAM_END) break;
    if (LResult == Z_NEED_DICT) RaiseNeedDict();
    if (LResult == Z_BUF_ERROR && !LHaveInput) RaiseTruncated();
    DCheck(LResult);
  }
  LOutput.Finish(LZ);
  LInput.Finish(LZ);
}

}  // namespace

// -- Buffers

void CompressBuf(const void* AInBuf, int64_t AInBytes, void*& AOutBuf, int64_t& AOutBytes) {
  AOutBuf = nullptr;
  AOutBytes = 0;
  z_stream LZ{};
  LZ.zalloc = ZAlloc;
  LZ.zfree = ZFree;
  CCheck(deflateInit(&LZ, Z_BEST_COMPRESSION));
  TDeflateEnd LEnd{LZ};
  // deflateBound is enough for one pass; the growth below is only a safety net.
  int64_t LSize = static_cast<int64_t>(deflateBound(&LZ, static_cast<uLong>(std::max<int64_t>(AInBytes, 0))));
  auto* LOut = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(LSize)));
  if (!LOut) throw ECompressionError(Z_MEM_ERROR);
  try {
    const auto* LIn = static_cast<const uint8_t*>(AInBuf);
    int64_t LInDone = 0, LOutDone = 0;
    for (;;) {
      LZ.next_in = const_cast<Bytef*>(LIn + LInDone);
      LZ.avail_in = Piece(AInBytes - LInDone);
      if (LOutDone == LSize) {
        auto* LGrown = static_cast<uint8_t*>(std::realloc(LOut, static_cast<size_t>(LSize + 256)));
        if (!LGrown) throw ECompressionError(Z_MEM_ERROR);
        LOut = LGrown;
        LSize += 256;
      }
      LZ.next_out = LOut + LOutDone;
      LZ.avail_out = Piece(LSize - LOutDone);
      const uInt LIn0 = LZ.avail_in, LOut0 = LZ.avail_out;
      const bool LLast = AInBytes - LInDone <= CMaxPiece;
      const int LResult = CCheck(deflate(&LZ, LLast ? Z_FINISH : Z_NO_FLUSH));
      LInDone += LIn0 - LZ.avail_in;
      LOutDone += LOut0 - LZ.avail_out;
      if (LResult == Z_STREAM_END) break;
    }
    if (auto* LShrunk = static_cast<uint8_t*>(std::realloc(LOut, static_cast<size_t>(std::max<int64_t>(LOutDone, 1)))))
      LOut = LShrunk;
    AOutBuf = LOut;
    AOutBytes = LOutDone;
  } catch (...) {
    std::free(LOut);
    throw;
  }
}

void DecompressBuf(const void* AInBuf, int64_t AInBytes, int64_t AOutEstimate, void*& AOutBuf,
                   int64_t& AOutBytes, int64_t AMaxOutBytes) {
  AOutBuf = nullptr;
  AOutBytes = 0;
  const int64_t LIncrement = std::max<int64_t>((std::max<int64_t>(AInBytes, 0) + 255) / 256 * 256, 256);
  int64_t LSize = AOutEstimate > 0 ? AOutEstimate : LIncrement;
  if (AMaxOutBytes > 0) LSize = std::min(LSize, AMaxOutBytes + 1);
  z_stream LZ{};
  LZ.zalloc = ZAlloc;
  LZ.zfree = ZFree;
  DCheck(inflateInit(&LZ));
  TInflateEnd LEnd{LZ};
  auto* LOut = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(LSize)));
  if (!LOut) throw EDecompressionError(Z_MEM_ERROR);
  try {
    const auto* LIn = static_cast<const uint8_t*>(AInBuf);
    int64_t LInDone = 0, LOutDone = 0;
    for (;;) {
      if (LOutDone == LSize) {
        // Doubling keeps a large output linear in time; the cap bounds it.
        int64_t LNewSize = LSize + std::max(LIncrement, LSize);
        if (AMaxOutBytes > 0) LNewSize = std::min(LNewSize, AMaxOutBytes + 1);
        auto* LGrown = static_cast<uint8_t*>(std::realloc(LOut, static_cast<size_t>(LNewSize)));
        if (!LGrown) throw EDecompressionError(Z_MEM_ERROR);
        LOut = LGrown;
        LSize = LNewSize;
      }
      LZ.next_in = const_cast<Bytef*>(LIn + LInDone);
      LZ.avail_in = Piece(AInBytes - LInDone);
      LZ.next_out = LOut + LOutDone;
      LZ.avail_out = Piece(LSize - LOutDone);
      const uInt LIn0 = LZ.avail_in, LOut0 = LZ.avail_out;
      const int LResult = inflate(&LZ, Z_NO_FLUSH);
      LInDone += LIn0 - LZ.avail_in;
      LOutDone += LOut0 - LZ.avail_out;
      if (AMaxOutBytes > 0 && LOutDone > AMaxOutBytes) RaiseCapExceeded();
      if (LResult == Z_STREAM_END) break;
      if (LResult == Z_NEED_DICT) RaiseNeedDict();
      if (LResult == Z_BUF_ERROR && LInDone == AInBytes) RaiseTruncated();
      DCheck(LResult);
    }
    if (auto* LShrunk = static_cast<uint8_t*>(std::realloc(LOut, static_cast<size_t>(std::max<int64_t>(LOutDone, 1)))))
      LOut = LShrunk;
    AOutBuf = LOut;
    AOutBytes = LOutDone;
  } catch (...) {
    std::free(LOut);
    throw;
  }
}

void DecompressToUserBuf(const void* AInBuf, int64_t AInBytes, void* AOutBuf, int64_t ABufSize) {
  z_stream LZ{};
  LZ.zalloc = ZAlloc;
  LZ.zfree = ZFree;
  DCheck(inflateInit(&LZ));
  TInflateEnd LEnd{LZ};
  const auto* LIn = static_cast<const uint8_t*>(AInBuf);
  auto* LOut = static_cast<uint8_t*>(AOutBuf);
  int64_t LInDone = 0, LOutDone = 0;
  for (;;) {
    LZ.next_in = const_cast<Bytef*>(LIn + LInDone);
    LZ.avail_in = Piece(AInBytes - LInDone);
    LZ.next_out = LOut + LOutDone;
    LZ.avail_out = Piece(ABufSize - LOutDone);
    const uInt LIn0 = LZ.avail_in, LOut0 = LZ.avail_out;
    const int LResult = inflate(&LZ, Z_NO_FLUSH);
    LInDone += LIn0 - LZ.avail_in;
    LOutDone += LOut0 - LZ.avail_out;
    if (LResult == Z_STREAM_END) return;
    if (LResult == Z_NEED_DICT) RaiseNeedDict();
    DCheck(LResult == Z_BUF_ERROR ? Z_OK : LResult);
    if (LIn0 == LZ.avail_in && LOut0 == LZ.avail_out) {
      if (LOutDone == ABufSize) throw EZlibError(sTargetBufferTooSmall, Z_BUF_ERROR);
      RaiseTruncated();
    }
  }
}

// -- Streams to streams

void CompressStream(TStream* AInStream, TStream* AOutStream, int32_t ALevel, int32_t AWindowBits,
                    int32_t AMemLevel, int32_t AStrategy) {
  z_stream LZ{};
  CCheck(deflateInit2(&LZ, ALevel, Z_DEFLATED, AWindowBits, AMemLevel, AStrategy));
  TDeflateEnd LEnd{LZ};
  TInput LInput(AInStream);
  TOutput LOutput(AOutStream, 0);
  bool LFinishing = false;
  for (;;) {
    if (!LFinishing) LFinishing = !LInput.Fill(LZ);
    LOutput.Room(LZ);
    if (CCheck(deflate(&LZ, LFinishing ? Z_FINISH : Z_NO_FLUSH)) == Z_STREAM_END) break;
  }
  LOutput.Finish(LZ);
  LInput.Finish(LZ);
}

void DecompressStream(TStream* AInStream, TStream* AOutStream) { InflateStreams(AInStream, AOutStream, 32 + MAX_WBITS, 0); }

void DecompressStream(TStream* AInStream, TStream* AOutStream, int32_t AWindowBits, int64_t AMaxOutBytes) {
  InflateStreams(AInStream, AOutStream, AWindowBits, AMaxOutBytes);
}

// -- Stream classes

TCustomZlibStream::TCustomZlibStream(TStream* AStream)
    : FStrm(AStream), FStrmPos(AStream->Position()), FZRec(std::make_unique<z_stream>()),
      FBuffer(static_cast<size_t>(CBufferSize)) {
  FZRec->zalloc = ZAlloc;
  FZRec->zfree = ZFree;
}

TCustomZlibStream::~TCustomZlibStream() = default;

void TCustomZlibStream::Progress() {
  if (OnProgress) OnProgress(this);
}

void TCustomZlibStream::Reposition() {
  if (FStrm->Position() != FStrmPos) FStrm->Seek(FStrmPos, soBeginning);
}

TCompressionStream::TCompressionStream(ZnZLib::TCompressionLevel ALevel, TStream* ADest) : TCustomZlibStream(ADest) {
  FZRec->next_out = FBuffer.data();
  FZRec->avail_out = static_cast<uInt>(CBufferSize);
  CCheck(deflateInit(FZRec.get(), ZnZLib::ZLibLevel(ALevel)));
}

TCompressionStream::~TCompressionStream() {
  try {
    if (!FFinished) Finish();
  } catch (...) {
    // A destructor cannot report it; Finish can.
  }
  deflateEnd(FZRec.get());
}

void TCompressionStream::WriteOut(int64_t ACount) {
  if (ACount > 0) FStrm->WriteBuffer(FBuffer.data(), ACount);
  FStrmPos = FStrm->Position();
  FZRec->next_out = FBuffer.data();
  FZRec->avail_out = static_cast<uInt>(CBufferSize);
  Progress();
}

int64_t TCompressionStream::Read(void*, int64_t) { throw ECompressionError(sInvalidStreamOp); }

int64_t TCompressionStream::Write(const void* ABuffer, int64_t ACount) {
  if (FFinished) throw ECompressionError(sInvalidStreamOp);
  if (ACount <= 0) return 0;
  Reposition();
  const auto* LBytes = static_cast<const uint8_t*>(ABuffer);
  int64_t LDone = 0;
  while (LDone < ACount) {
    FZRec->next_in = const_cast<Bytef*>(LBytes + LDone);
    FZRec->avail_in = Piece(ACount - LDone);
    const uInt LIn0 = FZRec->avail_in;
    while (FZRec->avail_in > 0) {
      CCheck(deflate(FZRec.get(), Z_NO_FLUSH));
      if (FZRec->avail_out == 0) WriteOut(CBufferSize);
    }
    LDone += LIn0;
  }
  FZRec->next_in = nullptr;
  return ACount;
}

int64_t TCompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOffset == 0 && AOrigin == soCurrent) return static_cast<int64_t>(FZRec->total_in);
  throw ECompressionError(sInvalidStreamOp);
}

float TCompressionStream::CompressionRate() const {
  if (FZRec->total_in == 0) return 0;
  return (1.0f - static_cast<float>(FZRec->total_out) / static_cast<float>(FZRec->total_in)) * 100.0f;
}

void TCompressionStream::Finish() {
  if (FFinished) return;
  FFinished = true;
  Reposition();
  FZRec->next_in = nullptr;
  FZRec->avail_in = 0;
  for (;;) {
    const int LResult = CCheck(deflate(FZRec.get(), Z_FINISH));
    if (FZRec->avail_out == 0) WriteOut(CBufferSize);
    if (LResult == Z_STREAM_END) break;
  }
  if (FZRec->avail_out < CBufferSize) WriteOut(CBufferSize - FZRec->avail_out);
}

TDecompressionStream::TDecompressionStream(TStream* ASource, int64_t AMaxDecompressedSize)
    : TCustomZlibStream(ASource), FStartPos(FStrmPos), FMaxDecompressedSize(AMaxDecompressedSize) {
  FZRec->next_in = FBuffer.data();
  FZRec->avail_in = 0;
  DCheck(inflateInit(FZRec.get()));
}

TDecompressionStream::~TDecompressionStream() {
  try {
    if (FZRec->avail_in > 0) FStrm->Seek(FStrmPos - FZRec->avail_in, soBeginning);
  } catch (...) {
  }
  inflateEnd(FZRec.get());
}

int64_t TDecompressionStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0 || FEnded) return 0;
  Reposition();
  auto* LOut = static_cast<uint8_t*>(ABuffer);
  int64_t LDone = 0;
  while (LDone < ACount) {
    bool LHaveInput = FZRec->avail_in > 0;
    if (!LHaveInput) {
      const int64_t LRead = FStrm->Read(FBuffer.data(), CBufferSize);
      if (LRead > 0) {
        FZRec->next_in = FBuffer.data();
        FZRec->avail_in = static_cast<uInt>(LRead);
        FStrmPos = FStrm->Position();
        LHaveInput = true;
        Progress();
      }
    }
    int64_t LRoom = ACount - LDone;
    if (FMaxDecompressedSize > 0)
      LRoom = std::min<int64_t>(LRoom, FMaxDecompressedSize - static_cast<int64_t>(FZRec->total_out) + 1);
    FZRec->next_out = LOut + LDone;
    FZRec->avail_out = Piece(LRoom);
    const uInt LOut0 = FZRec->avail_out;
    const int LResult = inflate(FZRec.get(), Z_NO_FLUSH);
    LDone += LOut0 - FZRec->avail_out;
    if (FMaxDecompressedSize > 0 && static_cast<int64_t>(FZRec->total_out) > FMaxDecompressedSize) RaiseCapExceeded();
    if (LResult == Z_STREAM_END) {
      FEnded = true;
      break;
    }
    if (LResult == Z_NEED_DICT) throw ECompressionError(sDictionaryNotSupported, Z_NEED_DICT);
    if (LResult == Z_BUF_ERROR && !LHaveInput) RaiseTruncated();
    CCheck(LResult);
  }
  return LDone;
}

int64_t TDecompressionStream::Write(const void*, int64_t) { throw EDecompressionError(sInvalidStreamOp); }

int64_t TDecompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  const int64_t LProduced = static_cast<int64_t>(FZRec->total_out);
  if (AOffset == 0 && AOrigin == soBeginning) {
    DCheck(inflateReset(FZRec.get()));
    FZRec->next_in = FBuffer.data();
    FZRec->avail_in = 0;
    FStrm->Seek(FStartPos, soBeginning);
    FStrmPos = FStartPos;
    FEnded = false;
    return 0;
  }
  int64_t LSkip;
  if (AOrigin == soCurrent && AOffset >= 0) {
    LSkip = AOffset;
  } else if (AOrigin == soBeginning && AOffset >= LProduced) {
    LSkip = AOffset - LProduced;
  } else {
    throw EDecompressionError(sInvalidStreamOp);
  }
  uint8_t LDiscard[4096];
  while (LSkip > 0) {
    const int64_t LRead = Read(LDiscard, std::min<int64_t>(LSkip, sizeof LDiscard));
    if (LRead <= 0) break;
    LSkip -= LRead;
  }
  return static_cast<int64_t>(FZRec->total_out);
}

}  // namespace Zarn
