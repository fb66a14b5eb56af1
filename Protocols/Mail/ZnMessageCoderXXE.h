#pragma once
// The xxencode message encoder (the UUE decoder reads xxencoded blocks too).

#include <Zarn/Protocols/Mail/ZnMessageCoderUUE.h>

namespace Zarn {

class TZnMessageEncoderXXE : public TZnMessageEncoderUUEBase {
public:
  explicit TZnMessageEncoderXXE(TComponent* AOwner = nullptr);
};

class TZnMessageEncoderInfoXXE : public TZnMessageEncoderInfo {
public:
  TZnMessageEncoderInfoXXE();
};

/// Registers the XXE encoder.
void RegisterMessageCoderXXE();

}  // namespace Zarn
