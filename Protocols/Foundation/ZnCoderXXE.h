/*
 * Declares the xxencode pair on top of the 00E coders. The decode table is built from the encode
 * alphabet at compile time, so the two cannot disagree.
 */
#pragma once
// xxencode line bodies.

#include <Zarn/Protocols/Foundation/ZnCoder00E.h>

namespace Zarn {

inline constexpr char GXXECodeTable[] = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr TZnDecodeTable GXXEDecodeTable = TZnDecoder4to3::ConstructDecodeTable(GXXECodeTable);

class TZnEncoderXXE : public TZnEncoder00E {
public:
  explicit TZnEncoderXXE(TComponent* AOwner = nullptr);
};

class TZnDecoderXXE : public TZnDecoder00E {
public:
  explicit TZnDecoderXXE(TComponent* AOwner = nullptr);
};

}  // namespace Zarn
