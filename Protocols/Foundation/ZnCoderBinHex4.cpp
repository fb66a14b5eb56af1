#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>

#include <cstdint>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

constexpr uint8_t GRunMarker = 0x90;
constexpr size_t GLineLength = 64;

void AppendWord(TZnBytes& VBytes, uint16_t AValue) {
  VBytes.push_back(static_cast<uint8_t>(AValue >> 8));
  VBytes.push_back(static_cast<uint8_t>(AValue));
}

void AppendLongWord(TZnBytes& VBytes, uint32_t AValue) {
  AppendWord(VBytes, static_cast<uint16_t>(AValue >> 16));
  AppendWord(VBytes, static_cast<uint16_t>(AValue));
}

uint32_t ReadLongWord(const TZnBytes& ABytes, size_t AIndex) {
  return uint32_t(ABytes[AIndex]) << 24 | uint32_t(ABytes[AIndex + 1]) << 16 | uint32_t(ABytes[AIndex + 2]) << 8 |
         ABytes[AIndex + 3];
}

// Where the fork to write lies in the expanded stream, read from its header.
struct TForkPlace {
  size_t FHeaderSize = 0;  // name length, name, version, type, creator, flags, lengths, CRC
  size_t FStart = 0;
  uint32_t FLength = 0;
  const char* FName = "data";
};

size_t HeaderSize(const TZnBytes& ABinary) { return ABinary.empty() ? 0 : size_t(ABinary[0]) + 22; }

TForkPlace ForkPlace(const TZnBytes& ABinary) {
  TForkPlace LPlace;
  LPlace.FHeaderSize = HeaderSize(ABinary);
  const size_t LNameLength = ABinary[0];
  const uint32_t LDataLength = ReadLongWord(ABinary, LNameLength + 12);
  LPlace.FStart = LPlace.FHeaderSize;
  LPlace.FLength = LDataLength;
  if (LDataLength == 0) {
    LPlace.FStart += 2;  // the empty data fork's CRC
    LPlace.FLength = ReadLongWord(ABinary, LNameLength + 16);
    LPlace.FName = "resource";
  }
  return LPlace;
}

// The largest number of bytes ACount encoded bytes can expand to: a run of 0x90 c gives at
// most 254 more bytes for its two.
constexpr uint64_t GMaxExpansion = 127;

// 0x90 0 is a literal 0x90; 0x90 c (c >= 1) repeats the byte before it to c copies in all.
// The expansion stops where the fork to write ends, and as soon as the header states a fork
// that the rest of the input cannot reach even in runs, it raises: a small input never
// expands far beyond what it decodes to.
TZnBytes ExpandRuns(const TZnBytes& AIn) {
  TZnBytes LOut;
  LOut.reserve(AIn.size());
  bool LHavePrevious = false;
  uint8_t LPrevious = 0;
  size_t LNeeded = SIZE_MAX;  // known once the header is in
  for (size_t I = 0; I < AIn.size() && LOut.size() < LNeeded; ++I) {
    if (AIn[I] != GRunMarker) {
      LPrevious = AIn[I];
      LHavePrevious = true;
      LOut.push_back(LPrevious);
    } else {
      if (I + 1 == AIn.size()) EZnBinHex4Corrupt::Toss(RSBinHex4RunWithoutByte);
      const uint8_t LCount = AIn[++I];
      if (LCount == 0) {
        LPrevious = GRunMarker;
        LHavePrevious = true;
        LOut.push_back(GRunMarker);
      } else {
        if (!LHavePrevious) EZnBinHex4Corrupt::Toss(RSBinHex4RunWithoutByte);
        LOut.insert(LOut.end(), LCount - 1u, LPrevious);
      }
    }
    if (LNeeded == SIZE_MAX && LOut.size() >= HeaderSize(LOut)) {
      const TForkPlace LPlace = ForkPlace(LOut);
      LNeeded = LPlace.FLength == 0 ? LOut.size() : LPlace.FStart + LPlace.FLength;
      const uint64_t LReachable = uint64_t(LOut.size()) + uint64_t(AIn.size() - I - 1) * GMaxExpansion;
      if (LReachable < LNeeded) EZnBinHex4Corrupt::Toss(Format(RSBinHex4ForkTooShort, LPlace.FName, LPlace.FLength));
    }
  }
  if (LOut.size() > LNeeded) LOut.resize(LNeeded);
  return LOut;
}

}  // namespace

// ---------------------------------------------------------------------------------------

TZnEncoderBinHex4::TZnEncoderBinHex4(TComponent* AOwner) : TZnEncoder3to4(AOwner) {
  FCodingTable = GBinHex4CodeTable;
  FFillChar = '=';
}

void TZnEncoderBinHex4::AddByteCRC(uint16_t& VCRC, uint8_t AByte) {
  for (int LBit = 7; LBit >= 0; --LBit) {
    const bool LTop = (VCRC & 0x8000) != 0;
    VCRC = static_cast<uint16_t>((VCRC << 1) | ((AByte >> LBit) & 1));
    if (LTop) VCRC ^= 0x1021;
  }
}

uint16_t TZnEncoderBinHex4::GetCRC(std::span<const uint8_t> ABytes) {
  uint16_t LCRC = 0;
  for (uint8_t LByte : ABytes) AddByteCRC(LCRC, LByte);
  AddByteCRC(LCRC, 0);
  AddByteCRC(LCRC, 0);
  return LCRC;
}

void TZnEncoderBinHex4::EncodeFile(const std::string& AFileName, TStream& ASrc, TStream& ADest) {
  const int64_t LSize = ASrc.Size();
  TZnBytes LData(static_cast<size_t>(LSize));
  if (LSize > 0) ASrc.ReadBuffer(LData.data(), LSize);

  const std::string LName = AFileName.substr(0, 255);
  // Length byte and name first, sized at once.
  TZnBytes LHeader(1 + LName.size());
  LHeader[0] = static_cast<uint8_t>(LName.size());
  std::copy(LName.begin(), LName.end(), LHeader.begin() + 1);
  LHeader.push_back(0);                      // version
  LHeader.insert(LHeader.end(), 8, ' ');     // file type and creator
  LHeader.insert(LHeader.end(), 2, 0);       // flags
  AppendLongWord(LHeader, static_cast<uint32_t>(LSize));
  AppendLongWord(LHeader, 0);                // resource fork length

  TZnBytes LBinary = LHeader;
  AppendWord(LBinary, GetCRC(LHeader));
  LBinary.insert(LBinary.end(), LData.begin(), LData.end());
  AppendWord(LBinary, GetCRC(LData));
  // The empty resource fork still carries its CRC: readers of the format expect it.
  AppendWord(LBinary, GetCRC({}));

  TZnBytes LEscaped;
  LEscaped.reserve(LBinary.size() + LBinary.size() / 64 + 3);
  for (uint8_t LByte : LBinary) {
    LEscaped.push_back(LByte);
    if (LByte == GRunMarker) LEscaped.push_back(0);
  }
  LEscaped.resize((LEscaped.size() + 2) / 3 * 3, 0);  // whole groups: no fill characters

  const std::string LText = ":" + EncodeZnBytes(LEscaped) + ":";
  std::string LOut = std::string(GBinHex4IdentificationString) + "\r\n";
  for (size_t I = 0; I < LText.size(); I += GLineLength) LOut += LText.substr(I, GLineLength) + "\r\n";
  ADest.WriteBuffer(LOut.data(), static_cast<int64_t>(LOut.size()));
}

// ---------------------------------------------------------------------------------------

TZnDecoderBinHex4::TZnDecoderBinHex4(TComponent* AOwner) : TZnDecoder4to3(AOwner) {
  FDecodeTable = GBinHex4DecodeTable;
  FFillChar = '=';
}

void TZnDecoderBinHex4::Decode(const std::string& AIn, int32_t AStartPos, int32_t ABytes) {
  const size_t LOpen = AIn.find(':');
  if (LOpen == std::string::npos) EZnMissingColon::Toss(RSBinHex4MissingStartColon);
  const size_t LClose = AIn.find(':', LOpen + 1);
  if (LClose == std::string::npos) EZnMissingColon::Toss(RSBinHex4MissingTerminatingColon);
  std::string LText;
  LText.reserve(LClose - LOpen);
  for (size_t I = LOpen + 1; I < LClose; ++I)
    if (AIn[I] != '\r' && AIn[I] != '\n') LText += AIn[I];
  if (LText.empty()) return;

  TZnBytes LDecoded;
  InternalDecode(LText, AStartPos, LDecoded, ABytes);
  // BinHex never pads: a last group of 2 or 3 characters carries 1 or 2 more bytes.
  const size_t LStart = AStartPos > 1 ? static_cast<size_t>(AStartPos) - 1 : 0;
  const size_t LTail = LStart < LText.size() ? (LText.size() - LStart) % 4 : 0;
  if (LTail >= 2 && (ABytes < 0 || LDecoded.size() < static_cast<size_t>(ABytes))) {
    const auto* P = reinterpret_cast<const uint8_t*>(LText.data()) + LText.size() - LTail;
    const uint32_t V = GroupValue(P, LTail);
    LDecoded.push_back(static_cast<uint8_t>(V >> 16));
    if (LTail == 3 && (ABytes < 0 || LDecoded.size() < static_cast<size_t>(ABytes)))
      LDecoded.push_back(static_cast<uint8_t>(V >> 8));
  }

  const TZnBytes LBinary = ExpandRuns(LDecoded);
  if (LBinary.empty() || LBinary.size() < HeaderSize(LBinary))
    EZnBinHex4Corrupt::Toss(Format(RSBinHex4HeaderTooShort, static_cast<int64_t>(LBinary.size())));
  const TForkPlace LPlace = ForkPlace(LBinary);
  const size_t LForkStart = LPlace.FStart;
  const uint32_t LForkLength = LPlace.FLength;
  if (LForkLength > 0 && (LForkStart > LBinary.size() || LBinary.size() - LForkStart < LForkLength))
    EZnBinHex4Corrupt::Toss(Format(RSBinHex4ForkTooShort, LPlace.FName, LForkLength));
  if (LForkLength > 0) WriteDecoded(LBinary.data() + LForkStart, LForkLength);
}

}  // namespace Zarn
