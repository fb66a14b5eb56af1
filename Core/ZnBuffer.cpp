#include <Zarn/Core/ZnBuffer.h>

#include <algorithm>
#include <cstring>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

TZnBuffer::TZnBuffer() {
  // The network-order conversions go through GStack, so a buffer keeps the stack alive.
  TZnStack::IncUsage();
}

TZnBuffer::TZnBuffer(int32_t AGrowthFactor) : TZnBuffer() { FGrowthFactor = AGrowthFactor; }

TZnBuffer::TZnBuffer(TZnBufferBytesRemoved AOnBytesRemoved) : TZnBuffer() {
  OnBytesRemoved = std::move(AOnBytesRemoved);
}

TZnBuffer::TZnBuffer(const TZnBytes& AByteArray, int32_t ALength) : TZnBuffer() {
  const int32_t LLength = ALength < 0 ? static_cast<int32_t>(AByteArray.size()) : ALength;
  WriteLen(AByteArray, LLength);
}

TZnBuffer::TZnBuffer(TZnBytes&& AByteArray, int32_t ALength) : TZnBuffer() {
  const int32_t LLength = ALength < 0 ? static_cast<int32_t>(AByteArray.size()) : ALength;
  WriteLen(std::move(AByteArray), LLength);
}

TZnBuffer::~TZnBuffer() {
  Clear();
  TZnStack::DecUsage();
}

void TZnBuffer::Clear() {
  TZnBytes().swap(FBytes);
  FLength = 0;
  FHeadIndex = 0;
  FSize = 0;
}

void TZnBuffer::CheckAdd(int32_t AByteCount, int32_t AIndex) const {
  if (int64_t(MaxInt) - AByteCount < int64_t(FSize) + std::max(0, AIndex)) {
    EZnTooMuchDataInBuffer::Toss(RSTooMuchDataInBuffer);
  }
}

// Resolves -1 to every byte available at AIndex and raises when fewer than VByteCount are.
void TZnBuffer::CheckByteCount(int32_t& VByteCount, int32_t AIndex) const {
  const int32_t LAvailable = AIndex < 0 ? FSize : std::max(0, FSize - AIndex);
  if (VByteCount == -1) VByteCount = LAvailable;
  if (VByteCount > LAvailable) {
    EZnNotEnoughDataInBuffer::Toss(
        Format("%s (%d/%d)", RSNotEnoughDataInBuffer, VByteCount, FSize));
  }
}

void TZnBuffer::SetLength(size_t ALength) {
  if (ALength > FBytes.size()) FBytes.resize(ALength);
  FLength = static_cast<int32_t>(ALength);
}

void TZnBuffer::SetStorageLength(size_t ALength) {
  const size_t LAllocated = FBytes.capacity();
  if (ALength > LAllocated) {
    // Geometric growth keeps appends at amortised constant cost: doubling while small, a
    // quarter once large, so that a long line read into the buffer holds little more
    // storage than itself (and the old and new storage together, while it moves, little
    // more than twice).
    constexpr size_t CLargeStorage = size_t(1) << 20;
    const size_t LStep = LAllocated < CLargeStorage ? LAllocated : LAllocated / 4;
    FBytes.reserve(std::max(ALength, LAllocated + LStep));
  }
  SetLength(ALength);
}

void TZnBuffer::CompactHead(bool AShrink) {
  if (FHeadIndex == 0) return;
  std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, static_cast<size_t>(FSize));
  FHeadIndex = 0;
  if (AShrink && GetCapacity() - FSize > FGrowthFactor) {
    FLength = FSize + std::max(0, FGrowthFactor);
    // Memory goes back only when it is large and mostly idle: a connection's buffer reuses
    // its storage, and a reallocation at every compaction would cost more than the move.
    if (FBytes.capacity() > size_t(CRetainedCapacity) && FBytes.capacity() > 2 * size_t(FLength)) {
      FBytes.resize(static_cast<size_t>(FLength));
      FBytes.shrink_to_fit();
    }
  }
}

void TZnBuffer::RemoveAndCompact(int32_t AByteCount) {
  if (AByteCount == -1) AByteCount = FSize;
  if (AByteCount < 0) return;
  if (AByteCount >= FSize) {
    if (FBytes.capacity() > size_t(CRetainedCapacity)) {
      Clear();
    } else {
      // Emptied, but the storage stays for the next bytes: a connection's input buffer is
      // emptied at every line it hands out.
      FHeadIndex = 0;
      FSize = 0;
    }
  } else {
    FHeadIndex += AByteCount;
    FSize -= AByteCount;
    // Compacting only once the consumed part also outweighs the unread one bounds the bytes
    // moved by the bytes consumed; compacting at every GrowthFactor consumed would move the
    // whole unread part each time, quadratic in a large buffer.
    if (FHeadIndex > FGrowthFactor && FHeadIndex >= FSize) CompactHead(true);
  }
  if (OnBytesRemoved) OnBytesRemoved(this, AByteCount);
}

void TZnBuffer::SetCapacity(int32_t AValue) {
  if (AValue < FSize) EZnException::Toss(RSBufferCapacityBelowSize);
  CompactHead(true);
  FBytes.resize(static_cast<size_t>(AValue));
  FLength = AValue;
}

std::string TZnBuffer::GetAsString() const {
  return FSize == 0 ? std::string() : std::string(reinterpret_cast<const char*>(Head()), static_cast<size_t>(FSize));
}

std::string TZnBuffer::Extract(int32_t AByteCount) {
  CheckByteCount(AByteCount, -1);
  if (AByteCount <= 0) return std::string();
  std::string LResult(reinterpret_cast<const char*>(Head()), static_cast<size_t>(AByteCount));
  Remove(AByteCount);
  return LResult;
}

void TZnBuffer::ExtractToBytes(TZnBytes& VBytes, int32_t AByteCount, bool AAppend, int32_t AIndex) {
  CheckByteCount(AByteCount, AIndex);
  if (AByteCount <= 0) return;
  if (AIndex < 0 && AByteCount == FSize && FHeadIndex == 0 && VBytes.empty()) {
    // Every byte into an empty array: the storage itself is handed over, no copy.
    VBytes.swap(FBytes);
    VBytes.resize(static_cast<size_t>(AByteCount));
    TZnBytes().swap(FBytes);
    FLength = 0;
    FSize = 0;
    if (OnBytesRemoved) OnBytesRemoved(this, AByteCount);
    return;
  }
  const uint8_t* LSource = Head() + std::max(0, AIndex);
  if (AAppend) {
    VBytes.insert(VBytes.end(), LSource, LSource + AByteCount);
  } else {
    if (VBytes.size() < static_cast<size_t>(AByteCount)) VBytes.resize(static_cast<size_t>(AByteCount));
    std::memcpy(VBytes.data(), LSource, static_cast<size_t>(AByteCount));
  }
  if (AIndex < 0) Remove(AByteCount);
}

void TZnBuffer::ExtractToZnBuffer(TZnBuffer& ABuffer, int32_t AByteCount, int32_t AIndex) {
  TZnBytes LBytes;
  ExtractToBytes(LBytes, AByteCount, true, AIndex);
  ABuffer.Write(std::move(LBytes));
}

void TZnBuffer::ExtractToStream(TStream* AStream, int32_t AByteCount, int32_t AIndex) {
  ZN_ASSERT(AStream != nullptr, "stream is not assigned");
  CheckByteCount(AByteCount, AIndex);
  if (AByteCount <= 0) return;
  // Written straight from storage: reading from the head never moves bytes.
  AStream->WriteBuffer(Head() + std::max(0, AIndex), AByteCount);
  if (AIndex < 0) Remove(AByteCount);
}

void TZnBuffer::ReadValue(void* VValue, int32_t AWidth, int32_t AIndex) {
  CheckByteCount(AWidth, AIndex);
  std::memcpy(VValue, Head() + std::max(0, AIndex), static_cast<size_t>(AWidth));
  if (AIndex < 0) Remove(AWidth);
}

uint8_t TZnBuffer::ExtractToByte(int32_t AIndex) {
  uint8_t LValue;
  ReadValue(&LValue, 1, AIndex);
  return LValue;
}

uint16_t TZnBuffer::ExtractToWord(int32_t AIndex) {
  uint16_t LValue;
  ReadValue(&LValue, 2, AIndex);
  return GStack->NetworkToHost(LValue);
}

uint32_t TZnBuffer::ExtractToCardinal(int32_t AIndex) {
  uint32_t LValue;
  ReadValue(&LValue, 4, AIndex);
  return GStack->NetworkToHost(LValue);
}

int64_t TZnBuffer::ExtractToInt64(int32_t AIndex) {
  int64_t LValue;
  ReadValue(&LValue, 8, AIndex);
  return GStack->NetworkToHost(LValue);
}

TZnIPv6Address TZnBuffer::ExtractToIPv6(int32_t AIndex) {
  TZnIPv6Address LValue;
  ReadValue(LValue.data(), 16, AIndex);
  return GStack->NetworkToHost(LValue);
}

void TZnBuffer::DoWriteLen(const uint8_t* AData, int32_t ALength, int32_t ADestIndex, TZnBytes* ATakeable) {
  CheckAdd(ALength, ADestIndex);
  if (ADestIndex < 0) {
    if (FSize == 0) {
      FHeadIndex = 0;
      if (ATakeable != nullptr) {
        FBytes = std::move(*ATakeable);  // the caller's array becomes the storage, no copy
      } else {
        FBytes.assign(AData, AData + ALength);
      }
      FLength = static_cast<int32_t>(FBytes.size());
      FSize = ALength;
      return;
    }
    std::memcpy(ReserveTail(ALength), AData, static_cast<size_t>(ALength));
    FSize += ALength;
    return;
  }
  if (FSize == 0) {
    FHeadIndex = 0;
    FBytes.assign(static_cast<size_t>(ADestIndex) + ALength, 0);
    FLength = static_cast<int32_t>(FBytes.size());
    std::memcpy(FBytes.data() + ADestIndex, AData, static_cast<size_t>(ALength));
    FSize = ADestIndex + ALength;
    return;
  }
  const size_t LPos = static_cast<size_t>(FHeadIndex) + ADestIndex;
  if (LPos + ALength > size_t(FLength)) SetLength(LPos + ALength);
  // A gap between the unread bytes and the write holds zeros, never stale storage.
  if (ADestIndex > FSize) std::memset(FBytes.data() + FHeadIndex + FSize, 0, static_cast<size_t>(ADestIndex - FSize));
  std::memcpy(FBytes.data() + LPos, AData, static_cast<size_t>(ALength));
  // A write that reaches past the unread bytes extends them, so nothing written is lost.
  FSize = std::max(FSize, ADestIndex + ALength);
}

uint8_t* TZnBuffer::ReserveTailGrowing(int32_t ACount) {
  ZN_ASSERT(ACount >= 0, "negative count");
  CheckAdd(ACount, -1);
  // Bytes move only when the room after the unread ones is too small.
  if (TailRoom() < ACount) {
    CompactHead(false);
    if (GetCapacity() - FSize < ACount) {
      SetStorageLength(static_cast<size_t>(FSize) + ACount + static_cast<size_t>(std::max(0, FGrowthFactor)));
    }
  }
  return FBytes.data() + FHeadIndex + FSize;
}

void TZnBuffer::Prepend(const void* AData, int32_t ACount) {
  ZN_ASSERT(ACount >= 0, "negative count");
  if (ACount == 0) return;
  CheckAdd(ACount, -1);
  if (FHeadIndex < ACount) {
    // No room before the head: new storage holds both, the given bytes first.
    TZnBytes LBytes;
    LBytes.reserve(static_cast<size_t>(ACount) + FSize + static_cast<size_t>(std::max(0, FGrowthFactor)));
    LBytes.resize(static_cast<size_t>(ACount) + FSize);
    if (FSize > 0) std::memcpy(LBytes.data() + ACount, Head(), static_cast<size_t>(FSize));
    FBytes.swap(LBytes);
    FLength = static_cast<int32_t>(FBytes.size());
    FHeadIndex = ACount;
  }
  FHeadIndex -= ACount;
  FSize += ACount;
  std::memcpy(FBytes.data() + FHeadIndex, AData, static_cast<size_t>(ACount));
}

void TZnBuffer::Write(const TZnBytes& ABytes, int32_t ADestIndex) {
  WriteLen(ABytes, static_cast<int32_t>(ABytes.size()), ADestIndex);
}

void TZnBuffer::Write(TZnBytes&& ABytes, int32_t ADestIndex) {
  WriteLen(std::move(ABytes), static_cast<int32_t>(ABytes.size()), ADestIndex);
}

void TZnBuffer::WriteLen(const TZnBytes& ABytes, int32_t ALength, int32_t ADestIndex) {
  ZN_ASSERT(ALength >= 0 && static_cast<size_t>(ALength) <= ABytes.size(), "length outside the array");
  DoWriteLen(ABytes.data(), ALength, ADestIndex, nullptr);
}

void TZnBuffer::WriteLen(TZnBytes&& ABytes, int32_t ALength, int32_t ADestIndex) {
  ZN_ASSERT(ALength >= 0 && static_cast<size_t>(ALength) <= ABytes.size(), "length outside the array");
  DoWriteLen(ABytes.data(), ALength, ADestIndex, &ABytes);
}

void TZnBuffer::Write(const std::string& AString, TZnEncoding AEncoding, int32_t ADestIndex) {
  Write(ToBytes(AString, AEncoding == enDefault ? FEncoding : AEncoding), ADestIndex);
}

void TZnBuffer::Write(TStream* AStream, int32_t AByteCount) {
  ZN_ASSERT(AStream != nullptr, "stream is not assigned");
  int64_t LCount;
  if (AByteCount == 0) {
    AStream->SetPosition(0);
    LCount = AStream->Size();
  } else {
    const int64_t LLeft = AStream->Size() - AStream->Position();
    LCount = AByteCount < 0 ? LLeft : std::min<int64_t>(AByteCount, LLeft);
  }
  if (LCount <= 0) return;
  if (LCount > MaxInt) EZnTooMuchDataInBuffer::Toss(RSTooMuchDataInBuffer);
  const int32_t LLength = static_cast<int32_t>(LCount);
  CheckAdd(LLength, -1);
  CompactHead(true);
  SetLength(static_cast<size_t>(FSize) + LLength);
  AStream->ReadBuffer(FBytes.data() + FSize, LLength);
  FSize += LLength;
}

void TZnBuffer::WriteValue(const void* AValue, int32_t AWidth, int32_t ADestIndex) {
  if (ADestIndex >= 0) {
    DoWriteLen(static_cast<const uint8_t*>(AValue), AWidth, ADestIndex, nullptr);
    return;
  }
  CheckAdd(AWidth, ADestIndex);
  // Packets are built value by value: the storage ends exactly after the last value.
  SetLength(static_cast<size_t>(FHeadIndex) + FSize + AWidth);
  std::memcpy(FBytes.data() + FHeadIndex + FSize, AValue, static_cast<size_t>(AWidth));
  FSize += AWidth;
}

void TZnBuffer::Write(uint8_t AValue, int32_t ADestIndex) { WriteValue(&AValue, 1, ADestIndex); }

void TZnBuffer::Write(uint16_t AValue, int32_t ADestIndex) {
  const uint16_t LValue = GStack->HostToNetwork(AValue);
  WriteValue(&LValue, 2, ADestIndex);
}

void TZnBuffer::Write(uint32_t AValue, int32_t ADestIndex) {
  const uint32_t LValue = GStack->HostToNetwork(AValue);
  WriteValue(&LValue, 4, ADestIndex);
}

void TZnBuffer::Write(int64_t AValue, int32_t ADestIndex) {
  const int64_t LValue = GStack->HostToNetwork(AValue);
  WriteValue(&LValue, 8, ADestIndex);
}

void TZnBuffer::Write(const TZnIPv6Address& AValue, int32_t ADestIndex) {
  const TZnIPv6Address LValue = GStack->HostToNetwork(AValue);
  WriteValue(LValue.data(), 16, ADestIndex);
}

int32_t TZnBuffer::IndexOf(const TZnBytes& ABytes, int32_t AStartPos) const {
  return IndexOf(ABytes.data(), ABytes.size(), AStartPos);
}

int32_t TZnBuffer::IndexOf(const std::string& AString, int32_t AStartPos) const {
  // One byte per character, as ToBytes(enANSI) would give, without the copy.
  return IndexOf(reinterpret_cast<const uint8_t*>(AString.data()), AString.size(), AStartPos);
}

int32_t TZnBuffer::IndexOf(const uint8_t* APattern, size_t APatternLength, int32_t AStartPos) const {
  if (FSize == 0) return -1;
  // Plain tests, not the IfTrue raisers: those would build the message text on every call.
  if (APatternLength == 0) EZnException::Toss(RSBufferMissingTerminator);
  if (AStartPos < 0 || AStartPos >= FSize) EZnException::Toss(RSBufferInvalidStartPos);
  const size_t LPatternLength = APatternLength;
  if (LPatternLength > static_cast<size_t>(FSize - AStartPos)) return -1;
  const uint8_t* LData = Head();
  const uint8_t* LCursor = LData + AStartPos;
  // The last offset at which the whole pattern still fits.
  const uint8_t* const LLast = LData + (FSize - LPatternLength);
  const uint8_t LFirst = APattern[0];
  while (LCursor <= LLast) {
    const void* LHit = std::memchr(LCursor, LFirst, static_cast<size_t>(LLast - LCursor) + 1);
    if (LHit == nullptr) return -1;
    LCursor = static_cast<const uint8_t*>(LHit);
    if (LPatternLength == 1 || std::memcmp(LCursor + 1, APattern + 1, LPatternLength - 1) == 0) {
      return static_cast<int32_t>(LCursor - LData);
    }
    ++LCursor;
  }
  return -1;
}

void TZnBuffer::RaiseInvalidStartPos() { EZnException::Toss(RSBufferInvalidStartPos); }

uint8_t TZnBuffer::PeekByte(int32_t AIndex) const {
  if (FSize == 0) EZnException::Toss(RSBufferNoBytes);
  if (AIndex < 0 || AIndex >= FSize) EZnException::Toss(RSIndexOutOfBounds);
  return Head()[AIndex];
}

void TZnBuffer::SaveToStream(TStream* AStream) const {
  ZN_ASSERT(AStream != nullptr, "stream is not assigned");
  if (FSize > 0) AStream->WriteBuffer(Head(), FSize);
}

}  // namespace Zarn
