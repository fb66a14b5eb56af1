/*
 * Deflates outgoing blocks and inflates incoming ones, replacing the caller's buffer contents.
 * Send and Receive set up the zlib state on first use through InitCompressors; a level change, a
 * disconnect and the destructor release it through DeinitCompressors. FSendIn and FRecvOut are
 * scratch buffers kept between calls to save allocations. The server class builds one configured
 * intercept per connection.
 */
#include <Zarn/Protocols/Foundation/ZnCompressionIntercept.h>

#include <zlib.h>

#include <algorithm>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnCompressionIntercept::TZnCompressionIntercept(TComponent* AOwner) : TZnConnectionIntercept(AOwner) {}

TZnCompressionIntercept::~TZnCompressionIntercept() { DeinitCompressors(); }

// Clamping comes before the comparison, so asking for 12 at level 9 changes nothing and the
// running streams keep their history.
void TZnCompressionIntercept::SetCompressionLevel(ZnCompressionIntercept::TCompressionLevel AValue) {
  const int32_t LLevel = std::clamp<int32_t>(AValue, 0, 9);
  if (LLevel == FCompressionLevel) return;
  DeinitCompressors();
  FCompressionLevel = LLevel;
}

void TZnCompressionIntercept::InitCompressors() {
  if (!FCompressRec) {
    // make_unique zeroes the struct: null zalloc and zfree select zlib's default allocators. The
    // member takes it over only after zlib accepts it, so DeinitCompressors never ends a stream
    // that failed to start.
    auto LRec = std::make_unique<z_stream>();
    if (deflateInit(LRec.get(), FCompressionLevel) != Z_OK) EZnCompressorInitFailure::Toss(RSZLCompressorInitializeFailure);
    FCompressRec = std::move(LRec);
  }
  if (!FDecompressRec) {
    auto LRec = std::make_unique<z_stream>();
    if (inflateInit(LRec.get()) != Z_OK) EZnDecompressorInitFailure::Toss(RSZLDecompressorInitializeFailure);
    FDecompressRec = std::move(LRec);
    FReceiveEnded = false;
  }
}

// zlib's End call must precede reset, since it frees the internal state the struct points to. The
// null checks make repeated calls harmless.
void TZnCompressionIntercept::DeinitCompressors() {
  if (FCompressRec) {
    deflateEnd(FCompressRec.get());
    FCompressRec.reset();
  }
  if (FDecompressRec) {
    inflateEnd(FDecompressRec.get());
    FDecompressRec.reset();
  }
  FReceiveEnded = false;
}

void TZnCompressionIntercept::Disconnect() {
  TZnConnectionIntercept::Disconnect();
  DeinitCompressors();
}

void TZnCompressionIntercept::Send(TZnBytes& ABuffer) {
  if (FCompressionLevel > 0 && !ABuffer.empty()) {
    InitCompressors();
    z_stream& LZ = *FCompressRec;
    // The copy keeps its capacity between blocks; ABuffer becomes the output.
    FSendIn.assign(ABuffer.begin(), ABuffer.end());
    LZ.next_in = FSendIn.data();
    LZ.avail_in = static_cast<uInt>(FSendIn.size());
    // A first guess at the output size, 1189 for 1000 bytes; the loop doubles it when it fills up.
    ABuffer.resize(FSendIn.size() + FSendIn.size() / 8 + 64);
    size_t LDone = 0;
    for (;;) {
      // Taken afresh on each pass because resize may move the storage.
      LZ.next_out = ABuffer.data() + LDone;
      LZ.avail_out = static_cast<uInt>(ABuffer.size() - LDone);
      const int LResult = deflate(&LZ, Z_SYNC_FLUSH);
      if (LResult != Z_OK && LResult != Z_BUF_ERROR) EZnCompressionError::Toss(RSZLCompressionError);
      LDone = ABuffer.size() - LZ.avail_out;
      // Room left after a sync flush means all of the block went out.
      if (LZ.avail_out != 0) break;
      ABuffer.resize(ABuffer.size() * 2);
    }
    ABuffer.resize(LDone);
  }
  TZnConnectionIntercept::Send(ABuffer);
}

void TZnCompressionIntercept::Receive(TZnBytes& ABuffer) {
  TZnConnectionIntercept::Receive(ABuffer);
  if (FCompressionLevel == 0 || ABuffer.empty()) return;
  InitCompressors();
  // Whatever follows the end of the peer's stream belongs to no stream: it is dropped.
  if (FReceiveEnded) {
    ABuffer.clear();
    return;
  }
  z_stream& LZ = *FDecompressRec;
  LZ.next_in = ABuffer.data();
  LZ.avail_in = static_cast<uInt>(ABuffer.size());
  if (FRecvOut.size() < 2048) FRecvOut.resize(2048);
  // Without a cap the limit stops one short of SIZE_MAX, so that LLimit + 1 below cannot wrap to
  // 0.
  const size_t LLimit = FMaxDecompressedSize > 0 ? static_cast<size_t>(FMaxDecompressedSize) : SIZE_MAX - 1;
  size_t LFill = 0;
  for (;;) {
    if (LFill == FRecvOut.size()) FRecvOut.resize(std::max<size_t>(FRecvOut.size() * 2, 2048));
    // Room for one byte past the cap at most: enough to tell that it was passed.
    const size_t LRoom = std::min(FRecvOut.size() - LFill, LLimit + 1 - LFill);
    LZ.next_out = FRecvOut.data() + LFill;
    LZ.avail_out = static_cast<uInt>(std::min<size_t>(LRoom, UINT32_MAX));
    const uInt LRoomGiven = LZ.avail_out;
    const int LResult = inflate(&LZ, Z_NO_FLUSH);
    LFill += LRoomGiven - LZ.avail_out;
    if (LFill > LLimit) EZnDecompressionError::Toss(Format(RSZLDecompressedSizeExceeded, FMaxDecompressedSize));
    if (LResult == Z_STREAM_END) {
      FReceiveEnded = true;
      break;
    }
    if (LResult == Z_BUF_ERROR) {
      // No progress: normal once the block is used up, corrupt data otherwise.
      if (LZ.avail_in == 0) break;
      EZnDecompressionError::Toss(RSZLDecompressionError);
    }
    // A preset dictionary is nothing the peer can give: corrupt data as any other.
    if (LResult != Z_OK) EZnDecompressionError::Toss(RSZLDecompressionError);
    // A completely filled output may mean zlib holds more, so another pass follows; if nothing was
    // left, it ends through Z_BUF_ERROR above.
    if (LZ.avail_in == 0 && LZ.avail_out != 0) break;
  }
  ABuffer.assign(FRecvOut.begin(), FRecvOut.begin() + static_cast<std::ptrdiff_t>(LFill));
}

std::unique_ptr<TZnConnectionIntercept> TZnServerCompressionIntercept::Accept(TComponent* AConnection) {
  (void)AConnection;
  // Settings are copied here, so later changes to the server component reach only connections
  // accepted afterwards.
  auto LIntercept = std::make_unique<TZnCompressionIntercept>();
  LIntercept->SetCompressionLevel(FCompressionLevel);
  LIntercept->SetMaxDecompressedSize(FMaxDecompressedSize);
  return LIntercept;
}

}  // namespace Zarn
