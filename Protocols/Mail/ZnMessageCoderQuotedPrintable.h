#pragma once
// The quoted-printable message encoder.

#include <Zarn/Protocols/Mail/ZnMessageCoder.h>

namespace Zarn {

/// Writes the source from its position as quoted-printable text (soft breaks and CR LF
/// line ends included).
class TZnMessageEncoderQuotedPrintable : public TZnMessageEncoder {
public:
  explicit TZnMessageEncoderQuotedPrintable(TComponent* AOwner = nullptr) : TZnMessageEncoder(AOwner) {}
  using TZnMessageEncoder::Encode;
  void Encode(TStream& ASrc, TStream& ADest) override;
};

class TZnMessageEncoderInfoQuotedPrintable : public TZnMessageEncoderInfo {
public:
  TZnMessageEncoderInfoQuotedPrintable();
};

/// Registers the QP encoder.
void RegisterMessageCoderQuotedPrintable();

}  // namespace Zarn
