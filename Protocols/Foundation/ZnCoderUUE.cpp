/*
 * Sets up the uuencode alphabet, whose fill character is also value 0, so only the count character
 * reveals padding.
 */
#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>

namespace Zarn {

TZnEncoderUUE::TZnEncoderUUE(TComponent* AOwner) : TZnEncoder00E(AOwner) {
  FCodingTable = GUUECodeTable;
  FFillChar = GUUECodeTable[0];
}

TZnDecoderUUE::TZnDecoderUUE(TComponent* AOwner) : TZnDecoder00E(AOwner) {
  FDecodeTable = GUUEDecodeTable;
  FFillChar = GUUECodeTable[0];
}

}  // namespace Zarn
