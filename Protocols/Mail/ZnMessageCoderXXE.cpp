/*
 * Adds xxencode output by setting only FEncoderClass: the inherited Encode creates its line coder
 * from that field, so the begin line, 45-byte lines and end line stay shared with uuencode.
 */
#include <Zarn/Protocols/Mail/ZnMessageCoderXXE.h>

#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>

namespace Zarn {

TZnMessageEncoderXXE::TZnMessageEncoderXXE(TComponent* AOwner) : TZnMessageEncoderUUEBase(AOwner) {
  FEncoderClass = TZnEncoderClass::Of<TZnEncoderXXE>("TZnEncoderXXE");
}

TZnMessageEncoderInfoXXE::TZnMessageEncoderInfoXXE() {
  FMessageEncoderClass = TZnMessageEncoderClass::Of<TZnMessageEncoderXXE>("TZnMessageEncoderXXE");
}

void RegisterMessageCoderXXE() {
  TZnMessageEncoderList::RegisterEncoder("XXE", std::make_unique<TZnMessageEncoderInfoXXE>());
}

}  // namespace Zarn
