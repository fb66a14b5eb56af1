/*
 * Moves bytes between a stream and a TZnBytes, returning the count actually moved, which can be
 * less than requested.
 */
#include <Zarn/System/ZnStreamVCL.h>

#include <algorithm>

namespace Zarn {

int32_t TZnStreamHelperVCL::ReadBytes(TStream* AStream, TZnBytes& VBytes, int32_t ACount, int32_t AOffset) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  EZnRangeException::IfTrue(AOffset < 0, RSIndexOutOfBounds);
  int64_t LCount = ACount;
  // A position past the end gives a negative remainder, clamped to 0.
  if (LCount < 0) LCount = std::clamp<int64_t>(AStream->Size() - AStream->Position(), 0, MaxInt);
  if (LCount == 0) return 0;
  const size_t LNeeded = static_cast<size_t>(AOffset) + static_cast<size_t>(LCount);
  if (VBytes.size() < LNeeded) VBytes.resize(LNeeded);
  int64_t LDone = 0;
  // One Read may deliver only part, so it repeats; after an early end VBytes keeps its new length
  // and only the result tells how much was filled.
  while (LDone < LCount) {
    const int64_t LRead = AStream->Read(VBytes.data() + AOffset + LDone, LCount - LDone);
    if (LRead <= 0) break;
    LDone += LRead;
  }
  return static_cast<int32_t>(LDone);
}

int32_t TZnStreamHelperVCL::Write(TStream* AStream, const TZnBytes& ABytes, int32_t ASize) {
  ZN_ASSERT(AStream != nullptr, "AStream is not assigned");
  const int64_t LLength = static_cast<int64_t>(ABytes.size());
  const int64_t LCount = ASize < 0 ? LLength : std::min<int64_t>(LLength, ASize);
  if (LCount <= 0) return 0;
  return static_cast<int32_t>(AStream->Write(ABytes.data(), LCount));
}

}  // namespace Zarn
