#pragma once
// uuencode line bodies: value 0 is the grave accent, value n the character of code 32 + n;
// the decoder also reads the blank as 0. "begin" and "end" lines belong to the callers.

#include <Zarn/Protocols/Foundation/ZnCoder00E.h>

namespace Zarn {

inline constexpr char GUUECodeTable[] = "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr TZnDecodeTable GUUEDecodeTable = [] {
  TZnDecodeTable LTable = TZnDecoder4to3::ConstructDecodeTable(GUUECodeTable);
  LTable[' '] = 0;
  return LTable;
}();

class TZnEncoderUUE : public TZnEncoder00E {
public:
  explicit TZnEncoderUUE(TComponent* AOwner = nullptr);
};

class TZnDecoderUUE : public TZnDecoder00E {
public:
  explicit TZnDecoderUUE(TComponent* AOwner = nullptr);
};

}  // namespace Zarn
