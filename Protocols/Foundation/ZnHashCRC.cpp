#include "Protocols/Foundation/ZnHashCRC.h"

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

}  // namespace

void TZnHashCRC16::HashByte(uint16_t& VRunningHash, uint8_t AByte) {
  VRunningHash = static_cast<uint16_t>((VRunningHash >> 8) ^ GCRC16Table[(VRunningHash ^ AByte) & 0xFF]);
}

uint16_t TZnHashCRC16::HashValue(TStream& AStream) {
  uint16_t LCRC = 0;
  ZnHashDetail::ReadBlocks(AStream, -1, [&LCRC](const uint8_t* ABytes, size_t ACount) {
    for (size_t I = 0; I < ACount; ++I)
      LCRC = static_cast<uint16_t>((LCRC >> 8) ^ GCRC16Table[(LCRC ^ ABytes[I]) & 0xFF]);
  });
  return LCRC;
}

void TZnHashCRC32::HashByte(uint32_t& VRunningHash, uint8_t AByte) {
  VRunningHash = (VRunningHash >> 8) ^ GCRC32Table[(VRunningHash ^ AByte) & 0xFF];
}

uint32_t TZnHashCRC32::HashCount(TStream& AStream, int64_t ACount) {
  uint32_t LCRC = 0xFFFFFFFFu;
  ZnHashDetail::ReadBlocks(AStream, ACount, [&LCRC](const uint8_t* ABytes, size_t ACount) {
    for (size_t I = 0; I < ACount; ++I) LCRC = (LCRC >> 8) ^ GCRC32Table[(LCRC ^ ABytes[I]) & 0xFF];
  });
  return ~LCRC;
}

uint32_t TZnHashCRC32::HashValue(TStream& AStream) { return HashCount(AStream, -1); }

uint32_t TZnHashCRC32::HashValue(TStream& AStream, int64_t AStartPos, int64_t AEndPos) {
  return HashCount(AStream, ZnHashDetail::SeekRange(AStream, AStartPos, AEndPos));
}

}  // namespace Zarn
