/*
 * Copies fixed-size records between FBuffer and a byte array; the union methods advance VIndex by
 * FBytesLen, so successive calls handle adjacent records.
 */
#include <Zarn/System/ZnStruct.h>

namespace Zarn {

void TZnStruct::ReadStruct(const TZnBytes& ABytes, int32_t& VIndex) {
  (void)ABytes;
  (void)VIndex;
}

void TZnStruct::WriteStruct(TZnBytes& VBytes, int32_t& VIndex) {
  (void)VBytes;
  (void)VIndex;
}

void TZnUnion::ReadStruct(const TZnBytes& ABytes, int32_t& VIndex) {
  TZnStruct::ReadStruct(ABytes, VIndex);
  ZN_ASSERT(VIndex >= 0 && ABytes.size() >= static_cast<size_t>(VIndex) + FBytesLen, "not enough bytes");
  CopyTZnBytes(ABytes, VIndex, FBuffer, 0, static_cast<int32_t>(FBytesLen));
  VIndex += static_cast<int32_t>(FBytesLen);
}

void TZnUnion::WriteStruct(TZnBytes& VBytes, int32_t& VIndex) {
  TZnStruct::WriteStruct(VBytes, VIndex);
  // An index equal to the length appends; a larger one would leave a gap.
  EZnRangeException::IfTrue(VIndex < 0 || static_cast<size_t>(VIndex) > VBytes.size(), RSIndexOutOfBounds);
  // At VIndex 6 of 8 bytes, a 4-byte union lengthens VBytes to 10.
  const size_t LEnd = static_cast<size_t>(VIndex) + FBytesLen;
  if (VBytes.size() < LEnd) VBytes.resize(LEnd);
  CopyTZnBytes(FBuffer, 0, VBytes, VIndex, static_cast<int32_t>(FBytesLen));
  VIndex += static_cast<int32_t>(FBytesLen);
}

TZnLongWord::TZnLongWord() {
  // Both sizes must agree, since the copies move FBytesLen bytes through FBuffer.
  FBytesLen = 4;
  FBuffer.resize(4);
}

}  // namespace Zarn
