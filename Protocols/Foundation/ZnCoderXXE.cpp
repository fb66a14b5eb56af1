/*
 * Points the inherited 00E coders at the xxencode tables; the fill character is '+', the table's
 * zero digit.
 */
#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>

namespace Zarn {

TZnEncoderXXE::TZnEncoderXXE(TComponent* AOwner) : TZnEncoder00E(AOwner) {
  FCodingTable = GXXECodeTable;
  FFillChar = GXXECodeTable[0];
}

TZnDecoderXXE::TZnDecoderXXE(TComponent* AOwner) : TZnDecoder00E(AOwner) {
  FDecodeTable = GXXEDecodeTable;
  FFillChar = GXXECodeTable[0];
}

}  // namespace Zarn
