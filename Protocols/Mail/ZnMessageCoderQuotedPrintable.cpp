/*
 * Turns a source stream into quoted-printable text for a mail body and makes that encoder
 * available under the name "QP". The conversion itself is left to the foundation coder.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoderQuotedPrintable.h>

#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>

namespace Zarn {

void TZnMessageEncoderQuotedPrintable::Encode(TStream& ASrc, TStream& ADest) {
  // The whole encoded text is held in memory before it is written; an empty result writes nothing.
  const std::string LText = TZnEncoderQuotedPrintable().Encode(ASrc);
  if (!LText.empty()) ADest.WriteBuffer(LText.data(), static_cast<int64_t>(LText.size()));
}

TZnMessageEncoderInfoQuotedPrintable::TZnMessageEncoderInfoQuotedPrintable() {
  FMessageEncoderClass =
      TZnMessageEncoderClass::Of<TZnMessageEncoderQuotedPrintable>("TZnMessageEncoderQuotedPrintable");
}

void RegisterMessageCoderQuotedPrintable() {
  TZnMessageEncoderList::RegisterEncoder("QP", std::make_unique<TZnMessageEncoderInfoQuotedPrintable>());
}

}  // namespace Zarn
