#pragma once
// The growable byte queue under every connection: bytes are appended at the tail and taken
// from the head. Taking from the head moves an index, not bytes; the storage is compacted
// only once the consumed part passes GrowthFactor and outweighs the unread part, and an
// append moves bytes only when the room after the unread ones is too small.
//
// Counts: -1 means every unread byte. Indexes: -1 means the head for reads and the end for
// writes (append); a non-negative index is an offset from the first unread byte, the same
// offset IndexOf and PeekByte use.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// A write would take the buffer past 2147483647 bytes: "Too much data in buffer.".
ZN_EXCEPTION_CLASS(EZnTooMuchDataInBuffer, EZnException);
/// An extract asked for more bytes than the buffer holds: "Not enough data in buffer. (n/size)".
ZN_EXCEPTION_CLASS(EZnNotEnoughDataInBuffer, EZnException);

/// Fired after bytes left the head of a buffer, with the count asked for.
using TZnBufferBytesRemoved = std::function<void(TObject* ASender, int32_t ABytes)>;

class TZnBuffer : public TObject {
public:
  TZnBuffer();
  explicit TZnBuffer(int32_t AGrowthFactor);
  explicit TZnBuffer(TZnBufferBytesRemoved AOnBytesRemoved);
  /// ALength -1 takes all of AByteArray as the unread bytes; otherwise the first ALength bytes
  /// of it (which must hold them). The rvalue form takes the caller's array as storage.
  TZnBuffer(const TZnBytes& AByteArray, int32_t ALength);
  explicit TZnBuffer(TZnBytes&& AByteArray, int32_t ALength = -1);
  ~TZnBuffer() override;

  int32_t Size() const { return FSize; }
  int32_t GrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int32_t AValue) { FGrowthFactor = AValue; }
  int32_t Capacity() const { return GetCapacity(); }
  int32_t GetCapacity() const { return FLength; }
  /// Compacts the head and sets the storage length; below Size raises EZnException.
  void SetCapacity(int32_t AValue);
  std::string AsString() const { return GetAsString(); }
  /// Every unread byte as text, one character per byte; the buffer keeps them.
  std::string GetAsString() const;
  TZnEncoding DefaultEncoding() const { return FEncoding; }
  void SetDefaultEncoding(TZnEncoding AValue) { FEncoding = AValue; }

  TZnBufferBytesRemoved OnBytesRemoved;

  /// Releases the storage; fires nothing.
  void Clear();
  /// Drops AByteCount bytes from the head (all when it reaches Size) and fires OnBytesRemoved.
  /// A buffer emptied this way keeps storage of up to CRetainedCapacity bytes for the next
  /// bytes; larger storage is released.
  void Remove(int32_t AByteCount) {
    // Inline for the common case, part of the unread bytes with no compaction due (a line
    // handed out of a receive that holds more).
    if (AByteCount > 0 && AByteCount < FSize &&
        (FHeadIndex + AByteCount <= FGrowthFactor || FHeadIndex + AByteCount < FSize - AByteCount)) {
      FHeadIndex += AByteCount;
      FSize -= AByteCount;
      if (OnBytesRemoved) OnBytesRemoved(this, AByteCount);
      return;
    }
    RemoveAndCompact(AByteCount);
  }
  /// Storage an emptied or compacted buffer keeps rather than hands back: a connection's
  /// input buffer reuses it for every receive.
  static constexpr int32_t CRetainedCapacity = 65536;
  /// A new buffer's GrowthFactor and DefaultEncoding.
  static constexpr int32_t CDefaultGrowthFactor = 2048;
  static constexpr TZnEncoding CDefaultEncoding = enANSI;

  /// AByteCount bytes from the head as text, removed; "" for a count <= 0.
  std::string Extract(int32_t AByteCount = -1);
  /// Copies AByteCount bytes into VBytes: after its end with AAppend, else from position 0
  /// (growing VBytes when it is shorter). From the head (AIndex -1) the bytes are removed.
  void ExtractToBytes(TZnBytes& VBytes, int32_t AByteCount = -1, bool AAppend = true, int32_t AIndex = -1);
  void ExtractToZnBuffer(TZnBuffer& ABuffer, int32_t AByteCount = -1, int32_t AIndex = -1);
  void ExtractToStream(TStream* AStream, int32_t AByteCount = -1, int32_t AIndex = -1);
  // Typed values, stored in network byte order and returned in host order. Too few bytes at
  // the position raise EZnNotEnoughDataInBuffer.
  uint8_t ExtractToByte(int32_t AIndex = -1);
  uint16_t ExtractToWord(int32_t AIndex = -1);
  uint32_t ExtractToCardinal(int32_t AIndex = -1);
  int64_t ExtractToInt64(int32_t AIndex = -1);
  TZnIPv6Address ExtractToIPv6(int32_t AIndex = -1);

  /// Appends (ADestIndex -1) or writes in place. An append to an empty buffer takes the
  /// rvalue array itself as storage.
  void Write(const TZnBytes& ABytes, int32_t ADestIndex = -1);
  void Write(TZnBytes&& ABytes, int32_t ADestIndex = -1);
  /// As Write with the first ALength bytes of ABytes (which must hold them).
  void WriteLen(const TZnBytes& ABytes, int32_t ALength, int32_t ADestIndex = -1);
  void WriteLen(TZnBytes&& ABytes, int32_t ALength, int32_t ADestIndex = -1);
  /// The text's bytes in AEncoding, or in DefaultEncoding when AEncoding is enDefault.
  void Write(const std::string& AString, TZnEncoding AEncoding = enDefault, int32_t ADestIndex = -1);
  /// Appends AByteCount bytes read from the stream: -1 from its position to its end, 0 the
  /// whole stream (from position 0), otherwise at most what is left in it.
  void Write(TStream* AStream, int32_t AByteCount = -1);
  void Write(uint8_t AValue, int32_t ADestIndex = -1);
  void Write(uint16_t AValue, int32_t ADestIndex = -1);
  void Write(uint32_t AValue, int32_t ADestIndex = -1);
  void Write(int64_t AValue, int32_t ADestIndex = -1);
  void Write(const TZnIPv6Address& AValue, int32_t ADestIndex = -1);

  /// Puts ACount bytes before the unread ones, to be read first (bytes taken out and given
  /// back); fires nothing.
  void Prepend(const void* AData, int32_t ACount);

  /// Room for at least ACount more bytes after the unread ones, for a receive straight into
  /// the storage: the bytes written there count once CommitTail adds them. The pointer is
  /// good until the next change of the buffer.
  uint8_t* ReserveTail(int32_t ACount) {
    if (FSize == 0) FHeadIndex = 0;
    // The storage has the room already (every receive of a connection after its first).
    if (ACount >= 0 && TailRoom() >= ACount) return FBytes.data() + FHeadIndex + FSize;
    return ReserveTailGrowing(ACount);
  }
  /// Adds ACount bytes written after the unread ones (at most the room ReserveTail gave).
  void CommitTail(int32_t ACount) {
    ZN_ASSERT(ACount >= 0 && ACount <= TailRoom(), "commit past the storage");
    FSize += ACount;
  }
  /// The room after the unread bytes (at least what the last ReserveTail asked for).
  int32_t TailRoom() const { return FLength - FHeadIndex - FSize; }

  /// Offset from the head of the first occurrence of ABytes at or after AStartPos; -1 when
  /// absent or the buffer is empty.
  int32_t IndexOf(const TZnBytes& ABytes, int32_t AStartPos = 0) const;
  int32_t IndexOf(const std::string& AString, int32_t AStartPos = 0) const;
  /// Offset from the head of the first AByte at or after AStartPos (0 <= AStartPos <= Size);
  /// -1 when absent.
  int32_t IndexOfByte(uint8_t AByte, int32_t AStartPos = 0) const {
    if (AStartPos < 0 || AStartPos > FSize) RaiseInvalidStartPos();
    if (AStartPos == FSize) return -1;  // nothing to search (and maybe no storage)
    const uint8_t* LData = Head();
    const void* LHit = std::memchr(LData + AStartPos, AByte, static_cast<size_t>(FSize - AStartPos));
    return LHit == nullptr ? -1 : static_cast<int32_t>(static_cast<const uint8_t*>(LHit) - LData);
  }
  /// The unread byte at offset AIndex from the head, not removed.
  uint8_t PeekByte(int32_t AIndex) const;
  /// The unread bytes in place (Size of them), good until the next change of the buffer.
  const uint8_t* UnreadBytes() const { return Head(); }
  /// The first ATextLength bytes as text, then ARemoveCount bytes (at least ATextLength, at
  /// most Size) removed: a line without its terminator, copied once. Storage of up to
  /// CRetainedCapacity bytes is not compacted here: the lines of one receive are handed out
  /// by moving the head alone, and the next receive moves only the partial line left over.
  [[gnu::always_inline]] std::string ExtractText(int32_t ATextLength, int32_t ARemoveCount) {
    ZN_ASSERT(0 <= ATextLength && ATextLength <= ARemoveCount && ARemoveCount <= FSize, "extract outside the buffer");
    std::string LResult(reinterpret_cast<const char*>(Head()), static_cast<size_t>(ATextLength));
    if (ARemoveCount < FSize && FBytes.capacity() <= size_t(CRetainedCapacity)) {
      FHeadIndex += ARemoveCount;
      FSize -= ARemoveCount;
      if (OnBytesRemoved) OnBytesRemoved(this, ARemoveCount);
    } else {
      Remove(ARemoveCount);
    }
    return LResult;
  }
  /// Writes every unread byte to the stream; the buffer keeps them.
  void SaveToStream(TStream* AStream) const;

private:
  /// ReserveTail when the storage lacks the room: moves the unread bytes to the front or grows.
  uint8_t* ReserveTailGrowing(int32_t ACount);
  const uint8_t* Head() const { return FBytes.data() + FHeadIndex; }
  [[noreturn]] static void RaiseInvalidStartPos();
  void RemoveAndCompact(int32_t AByteCount);
  int32_t IndexOf(const uint8_t* APattern, size_t APatternLength, int32_t AStartPos) const;
  void CheckAdd(int32_t AByteCount, int32_t AIndex) const;
  void CheckByteCount(int32_t& VByteCount, int32_t AIndex) const;
  void CompactHead(bool AShrink);
  /// Sets the storage length to ALength; growing storage grows geometrically.
  void SetStorageLength(size_t ALength);
  /// Sets the storage length to exactly ALength. Storage once zero-filled is reused as it is
  /// when the length grows again: bytes past Size are never read before they are written.
  void SetLength(size_t ALength);
  void DoWriteLen(const uint8_t* AData, int32_t ALength, int32_t ADestIndex, TZnBytes* ATakeable);
  void WriteValue(const void* AValue, int32_t AWidth, int32_t ADestIndex);
  void ReadValue(void* VValue, int32_t AWidth, int32_t AIndex);

  TZnBytes FBytes;
  int32_t FLength = 0;  // the storage in use (Capacity); FBytes may hold more
  TZnEncoding FEncoding = CDefaultEncoding;
  int32_t FGrowthFactor = CDefaultGrowthFactor;
  int32_t FHeadIndex = 0;
  int32_t FSize = 0;
};

}  // namespace Zarn
