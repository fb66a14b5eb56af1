#pragma once
// Records read from and written to a TZnBytes at a moving index (packet headers).

#include <cstdint>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// Base of the records; every override of ReadStruct and WriteStruct calls the inherited one
/// first.
class TZnStruct : public TObject {
public:
  TZnStruct() = default;
  /// Reads the record from ABytes at VIndex and moves VIndex past it.
  virtual void ReadStruct(const TZnBytes& ABytes, int32_t& VIndex);
  /// Writes the record to VBytes at VIndex, lengthening VBytes when needed, and moves VIndex
  /// past it.
  virtual void WriteStruct(TZnBytes& VBytes, int32_t& VIndex);
};

/// A fixed-size view of bytes; descendants set the size and the buffer's length.
class TZnUnion : public TZnStruct {
public:
  void ReadStruct(const TZnBytes& ABytes, int32_t& VIndex) override;
  void WriteStruct(TZnBytes& VBytes, int32_t& VIndex) override;

protected:
  TZnBytes FBuffer;
  uint32_t FBytesLen = 0;  // the bytes the union occupies in a packet
};

/// Four bytes seen as bytes, two Words or one LongWord, all in host order.
class TZnLongWord : public TZnUnion {
public:
  TZnLongWord();

  uint8_t Gets_b1() const { return FBuffer[0]; }
  void Sets_b1(uint8_t AValue) { FBuffer[0] = AValue; }
  uint8_t Gets_b2() const { return FBuffer[1]; }
  void Sets_b2(uint8_t AValue) { FBuffer[1] = AValue; }
  uint8_t Gets_b3() const { return FBuffer[2]; }
  void Sets_b3(uint8_t AValue) { FBuffer[2] = AValue; }
  uint8_t Gets_b4() const { return FBuffer[3]; }
  void Sets_b4(uint8_t AValue) { FBuffer[3] = AValue; }
  /// The Word in bytes 0-1.
  uint16_t Gets_w1() const { return BytesToWord(FBuffer, 0); }
  void SetS_w1(uint16_t AValue) { CopyTZnWord(AValue, FBuffer, 0); }
  /// The Word in bytes 2-3.
  uint16_t Gets_w2() const { return BytesToWord(FBuffer, 2); }
  void SetS_w2(uint16_t AValue) { CopyTZnWord(AValue, FBuffer, 2); }
  uint32_t Get_l() const { return BytesToCardinal(FBuffer, 0); }
  void Set_l(uint32_t AValue) { CopyTZnLongWord(AValue, FBuffer, 0); }
};

}  // namespace Zarn
