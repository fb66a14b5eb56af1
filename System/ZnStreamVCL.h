#pragma once
// Moving TZnBytes in and out of run-time streams.

#include <cstdint>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnStreamHelperVCL {
public:
  TZnStreamHelperVCL() = delete;
  /// Reads ACount bytes (-1: the rest of the stream) into VBytes from AOffset, lengthening
  /// VBytes to AOffset + ACount when it is shorter (never shortening it); the count read.
  static int32_t ReadBytes(TStream* AStream, TZnBytes& VBytes, int32_t ACount = -1, int32_t AOffset = 0);
  /// Writes all of ABytes (ASize -1) or its first Min(Length, ASize) bytes; the count written.
  static int32_t Write(TStream* AStream, const TZnBytes& ABytes, int32_t ASize = -1);
};

}  // namespace Zarn
