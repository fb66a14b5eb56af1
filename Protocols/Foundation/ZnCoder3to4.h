#pragma once
// The 3-to-4 family: three bytes become four characters of a 64-character alphabet, and
// back. Base64, uuencode, xxencode and BinHex 4.0 are its members.

#include <array>
#include <span>
#include <string_view>

#include <Zarn/Protocols/Foundation/ZnCoder.h>

namespace Zarn {

/// Maps every character code to its value in an alphabet (255: not in the alphabet).
using TZnDecodeTable = std::array<uint8_t, 256>;

class TZnEncoder3to4 : public TZnEncoder {
public:
  explicit TZnEncoder3to4(TComponent* AOwner = nullptr) : TZnEncoder(AOwner) {}

  /// The 64 characters of the alphabet, value 0 first.
  const std::string& CodingTable() const { return FCodingTable; }
  char FillChar() const { return FFillChar; }
  void SetFillChar(char AValue) { FFillChar = AValue; }

  using TZnEncoder::Encode;
  /// The encoding of the smaller of ABytes and the bytes left in ASrc ('' for none).
  std::string Encode(TStream& ASrc, int32_t ABytes = MaxInt) override;
  /// 4 characters per 3 bytes; a last group of 1 or 2 bytes ends in 2 or 1 fill characters.
  /// No line breaks: callers cut lines.
  std::string EncodeZnBytes(std::span<const uint8_t> ABytes) const;

protected:
  std::string FCodingTable;
  char FFillChar = '=';
};

using TZnEncoder3to4Class = TClassRef<TZnEncoder3to4, TComponent*>;

class TZnDecoder4to3 : public TZnDecoder {
public:
  explicit TZnDecoder4to3(TComponent* AOwner = nullptr) : TZnDecoder(AOwner) { FDecodeTable.fill(255); }

  char FillChar() const { return FFillChar; }
  void SetFillChar(char AValue) { FFillChar = AValue; }

  /// Decodes AIn from AStartPos (1-based) and writes the bytes to the destination stream.
  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;

  /// Decodes groups of 4 characters from the 1-based AStartPos into VOut, which receives
  /// exactly the bytes produced. With ABytes -1 a fill character in the third or fourth
  /// place ends the text; otherwise at most ABytes bytes are produced. Characters outside
  /// the alphabet decode as garbage; a last group of fewer than 4 characters is ignored.
  void InternalDecode(std::string_view AIn, int32_t AStartPos, TZnBytes& VOut, int32_t ABytes = -1) const;

  /// The decode table of an alphabet: position i (0-based) of ACodingTable decodes as i.
  static constexpr TZnDecodeTable ConstructDecodeTable(std::string_view ACodingTable) {
    TZnDecodeTable LTable{};
    for (auto& LEntry : LTable) LEntry = 255;
    for (size_t I = 0; I < ACodingTable.size(); ++I)
      LTable[static_cast<uint8_t>(ACodingTable[I])] = static_cast<uint8_t>(I);
    return LTable;
  }

protected:
  /// The 24 bits of a group of ALength (up to 4) characters, missing ones counting as 0.
  /// Values of characters outside the alphabet (255) are combined as they are: garbage.
  uint32_t GroupValue(const uint8_t* AGroup, size_t ALength) const {
    uint32_t LValue = 0;
    for (size_t I = 0; I < 4; ++I) LValue = LValue << 6 | (I < ALength ? FDecodeTable[AGroup[I]] : 0u);
    return LValue;
  }

  TZnDecodeTable FDecodeTable;
  char FFillChar = '=';
};

}  // namespace Zarn
