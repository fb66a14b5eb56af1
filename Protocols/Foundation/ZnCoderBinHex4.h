#pragma once
// BinHex 4.0 files: a header naming the file, the data fork and an empty resource fork,
// each with its CRC, run-length escaped and 3-to-4 encoded between colons.

#include <Zarn/Protocols/Foundation/ZnCoder3to4.h>

namespace Zarn {

inline constexpr char GBinHex4CodeTable[] = "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
inline constexpr TZnDecodeTable GBinHex4DecodeTable = TZnDecoder4to3::ConstructDecodeTable(GBinHex4CodeTable);
inline constexpr char GBinHex4IdentificationString[] = "(This file must be converted with BinHex 4.0)";

/// Raised by the BinHex decoder when the text lacks one of its colons.
ZN_EXCEPTION_CLASS(EZnMissingColon, EZnException);
/// Raised by the BinHex decoder when the decoded block is too short for what it states.
ZN_EXCEPTION_CLASS(EZnBinHex4Corrupt, EZnException);

class TZnEncoderBinHex4 : public TZnEncoder3to4 {
public:
  explicit TZnEncoderBinHex4(TComponent* AOwner = nullptr);

  /// Writes a complete BinHex 4.0 file of the whole of ASrc (read from its start) to ADest,
  /// naming it AFileName (cut to 255 characters): the identification line, then the text
  /// in lines of 64 characters, each line ending in CR LF.
  void EncodeFile(const std::string& AFileName, TStream& ASrc, TStream& ADest);

  /// One byte into the BinHex CRC (polynomial 0x1021, bits taken from the most significant).
  static void AddByteCRC(uint16_t& VCRC, uint8_t AByte);
  /// The BinHex CRC of ABytes: AddByteCRC of every byte and of two zero bytes.
  static uint16_t GetCRC(std::span<const uint8_t> ABytes);
};

class TZnDecoderBinHex4 : public TZnDecoder4to3 {
public:
  explicit TZnDecoderBinHex4(TComponent* AOwner = nullptr);

  /// Decodes one whole BinHex 4.0 file and writes its data fork (its resource fork when
  /// the data fork is empty) to the destination stream. Raises EZnMissingColon without the
  /// colons and EZnBinHex4Corrupt when the block is too short for its header or forks.
  /// CRCs are not checked.
  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;
};

}  // namespace Zarn
