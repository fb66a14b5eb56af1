#pragma once
// Base64 of RFC 2045.

#include <Zarn/Protocols/Foundation/ZnCoder3to4.h>

namespace Zarn {

inline constexpr char GBase64CodeTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr TZnDecodeTable GBase64DecodeTable = TZnDecoder4to3::ConstructDecodeTable(GBase64CodeTable);

class TZnEncoderMIME : public TZnEncoder3to4 {
public:
  explicit TZnEncoderMIME(TComponent* AOwner = nullptr);
};

/// Decodes Base64. Characters outside the alphabet (line breaks, blanks) are skipped, as
/// RFC 2045 asks of a decoder; "=" ends the data.
class TZnDecoderMIME : public TZnDecoder4to3 {
public:
  explicit TZnDecoderMIME(TComponent* AOwner = nullptr);

  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;

protected:
  /// The alphabet and fill characters of AIn from the 1-based AStartPos on.
  std::string AlphabetOnly(const std::string& AIn, int32_t AStartPos) const;
};

/// Decodes Base64 that arrives in pieces of any length (lines of a message body): the
/// characters that do not yet make a group of 4 wait for the next call.
class TZnDecoderMIMELineByLine : public TZnDecoderMIME {
public:
  explicit TZnDecoderMIMELineByLine(TComponent* AOwner = nullptr) : TZnDecoderMIME(AOwner) {}

  void DecodeBegin(TStream* ADestStream) override;
  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;
  /// Decodes the characters left over, padded with the fill character to a group of 4.
  void FinishDecoding();
  /// Drops the characters left over.
  void Clear() { FLeftFromLastDecode.clear(); }

private:
  std::string FLeftFromLastDecode;
};

}  // namespace Zarn
