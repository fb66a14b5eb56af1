/*
 * Decodes Base64 by filtering the text down to alphabet and fill characters, then passing it to
 * the 3-to-4 decoder. The line-by-line variant carries up to 3 characters from one Decode to the
 * next; after the last piece, FinishDecoding must be called to get them out, since DecodeEnd does
 * not.
 */
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>

namespace Zarn {

TZnEncoderMIME::TZnEncoderMIME(TComponent* AOwner) : TZnEncoder3to4(AOwner) {
  FCodingTable = GBase64CodeTable;
  FFillChar = '=';
}

TZnDecoderMIME::TZnDecoderMIME(TComponent* AOwner) : TZnDecoder4to3(AOwner) {
  FDecodeTable = GBase64DecodeTable;
  FFillChar = '=';
}

std::string TZnDecoderMIME::AlphabetOnly(const std::string& AIn, int32_t AStartPos) const {
  const size_t LStart = AStartPos > 1 ? static_cast<size_t>(AStartPos) - 1 : 0;
  std::string LResult;
  if (LStart >= AIn.size()) return LResult;
  LResult.resize(AIn.size() - LStart);
  size_t LLength = 0;
  for (size_t I = LStart; I < AIn.size(); ++I) {
    const char C = AIn[I];
    LResult[LLength] = C;
    // Each character is stored first and kept only if the length advances; a skipped one is
    // overwritten by the next or cut by the final resize.
    LLength += FDecodeTable[static_cast<uint8_t>(C)] != 255 || C == FFillChar;
  }
  LResult.resize(LLength);
  return LResult;
}

void TZnDecoderMIME::Decode(const std::string& AIn, int32_t AStartPos, int32_t ABytes) {
  TZnDecoder4to3::Decode(AlphabetOnly(AIn, AStartPos), 1, ABytes);
}

void TZnDecoderMIMELineByLine::DecodeBegin(TStream* ADestStream) {
  TZnDecoderMIME::DecodeBegin(ADestStream);
  FLeftFromLastDecode.clear();
}

void TZnDecoderMIMELineByLine::Decode(const std::string& AIn, int32_t AStartPos, int32_t ABytes) {
  std::string LText = FLeftFromLastDecode + AlphabetOnly(AIn, AStartPos);
  // After "TWFuTW", "TWFu" is decoded and "TW" waits.
  const size_t LKeep = LText.size() % 4;
  FLeftFromLastDecode = LText.substr(LText.size() - LKeep);
  LText.resize(LText.size() - LKeep);
  TZnDecoder4to3::Decode(LText, 1, ABytes);
}

void TZnDecoderMIMELineByLine::FinishDecoding() {
  if (FLeftFromLastDecode.empty()) return;
  std::string LText = FLeftFromLastDecode;
  FLeftFromLastDecode.clear();
  // "TW" becomes "TW==", which decodes to one byte.
  LText.resize(4, FFillChar);
  TZnDecoder4to3::Decode(LText, 1, -1);
}

}  // namespace Zarn
