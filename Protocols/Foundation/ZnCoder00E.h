#pragma once
// Line coders whose lines begin with a count character (uuencode, xxencode): the value of
// the first character is the number of bytes the line holds.

#include <Zarn/Protocols/Foundation/ZnCoder3to4.h>

namespace Zarn {

class TZnEncoder00E : public TZnEncoder3to4 {
public:
  explicit TZnEncoder00E(TComponent* AOwner = nullptr) : TZnEncoder3to4(AOwner) {}

  using TZnEncoder::Encode;
  /// One line body: the count character of the bytes read, then their encoding. A line
  /// holds at most 63 bytes (the largest count the alphabet can say); asking for more
  /// raises EZnException and reads nothing. Lines are usually 45 bytes ("M...").
  std::string Encode(TStream& ASrc, int32_t ABytes = MaxInt) override;
};

class TZnDecoder00E : public TZnDecoder4to3 {
public:
  explicit TZnDecoder00E(TComponent* AOwner = nullptr) : TZnDecoder4to3(AOwner) {}

  /// With ABytes -1: the first character gives the byte count and decoding starts at the
  /// second (a line whose count character is outside the alphabet decodes to nothing);
  /// with a count, the groups are decoded as asked.
  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;
};

}  // namespace Zarn
