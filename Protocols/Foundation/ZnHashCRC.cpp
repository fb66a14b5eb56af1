/*
 * Computes CRC-16 and CRC-32 a byte at a time, lowest bit first, from tables built at compile
 * time. The stream forms and HashByte share the same step functions. For CRC-32 the stream forms
 * invert the final value, while HashByte leaves the running value uninverted.
 */
#include <Zarn/Protocols/Foundation/ZnHashCRC.h>

namespace Zarn {

namespace {

constexpr std::array<uint32_t, 256> MakeReflectedTable(uint32_t APolynomial) {
  std::array<uint32_t, 256> LTable{};
  for (uint32_t I = 0; I < 256; ++I) {
    uint32_t LValue = I;
    for (int LBit = 0; LBit < 8; ++LBit) LValue = (LValue & 1) ? (LValue >> 1) ^ APolynomial : LValue >> 1;
    LTable[I] = LValue;
  }
  return LTable;
}

constexpr auto GCRC16Table = MakeReflectedTable(0xA001);
constexpr auto GCRC32Table = MakeReflectedTable(0xEDB88320u);

inline void CRC16Step(uint16_t& VCRC, uint8_t AByte) {
  VCRC = static_cast<uint16_t>((VCRC >> 8) ^ GCRC16Table[(VCRC ^ AByte) & 0xFF]);
}

inline void CRC32Step(uint32_t& VCRC, uint8_t AByte) { VCRC = (VCRC >> 8) ^ GCRC32Table[(VCRC ^ AByte) & 0xFF]; }

}  // namespace

void TZnHashCRC16::HashByte(uint16_t& VRunningHash, uint8_t AByte) { CRC16Step(VRunningHash, AByte); }

uint16_t TZnHashCRC16::HashValue(TStream& AStream) {
  uint16_t LCRC = 0;
  ZnHashDetail::ReadBlocks(AStream, -1, [&LCRC](const uint8_t* ABytes, size_t ACount) {
    for (size_t I = 0; I < ACount; ++I) CRC16Step(LCRC, ABytes[I]);
  });
  return LCRC;
}

void TZnHashCRC32::HashByte(uint32_t& VRunningHash, uint8_t AByte) { CRC32Step(VRunningHash, AByte); }

uint32_t TZnHashCRC32::HashCount(TStream& AStream, int64_t ACount) {
  // Starting from all ones makes leading zero bytes change the result; with no input the final
  // inversion gives 0.
  uint32_t LCRC = 0xFFFFFFFFu;
  ZnHashDetail::ReadBlocks(AStream, ACount, [&LCRC](const uint8_t* ABytes, size_t ACount) {
    for (size_t I = 0; I < ACount; ++I) CRC32Step(LCRC, ABytes[I]);
  });
  return ~LCRC;
}

uint32_t TZnHashCRC32::HashValue(TStream& AStream) { return HashCount(AStream, -1); }

uint32_t TZnHashCRC32::HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  return HashCount(AStream, ZnHashDetail::SeekRange(AStream, AStartPos, AEndPos));
}

}  // namespace Zarn
