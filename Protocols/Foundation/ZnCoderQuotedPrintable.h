#pragma once
// Quoted-printable of RFC 2045.

#include <Zarn/Protocols/Foundation/ZnCoder.h>

namespace Zarn {

/// Encodes line by line (a source line ends at LF, CR or CR LF); output lines end in
/// CR LF and hold at most 71 characters including a soft break "=".
class TZnEncoderQuotedPrintable : public TZnEncoder {
public:
  explicit TZnEncoderQuotedPrintable(TComponent* AOwner = nullptr) : TZnEncoder(AOwner) {}

  using TZnEncoder::Encode;
  /// Encodes ASrc from its position to its end; ABytes is not used.
  std::string Encode(TStream& ASrc, int32_t ABytes = MaxInt) override;
};

class TZnDecoderQuotedPrintable : public TZnDecoder {
public:
  explicit TZnDecoderQuotedPrintable(TComponent* AOwner = nullptr) : TZnDecoder(AOwner) {}

  /// Decodes the whole of AIn; AStartPos and ABytes are not used.
  void Decode(const std::string& AIn, int32_t AStartPos = 1, int32_t ABytes = -1) override;
};

}  // namespace Zarn
