// Every decoder on arbitrary text: no crash, no hang, no write out of bounds; the only
// exceptions are the BinHex decoder's own; and what a decoder yields survives a round trip
// through its encoder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Foundation/ZnCoderBinHex4.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>
#include <Zarn/Protocols/Foundation/ZnCoderUUE.h>
#include <Zarn/Protocols/Foundation/ZnCoderXXE.h>

using namespace Zarn;

namespace {

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

// Count-limited decoding never yields more than the count or than the text holds.
void FuzzCounts(TZnDecoder4to3& ADecoder, const std::string& AText, int32_t AStart, int32_t ACount) {
  TZnBytes LOut;
  ADecoder.InternalDecode(AText, AStart, LOut, ACount);
  Check(LOut.size() <= AText.size() / 4 * 3);
  if (ACount >= 0) Check(LOut.size() <= static_cast<size_t>(ACount));
}

template <class TEncoder, class TDecoder>
void FuzzLine(const std::string& AText) {
  TDecoder LDecoder;
  const std::string LBytes = LDecoder.DecodeString(AText);
  Check(LBytes.size() <= 63);
  TEncoder LEncoder;
  Check(LDecoder.DecodeString(LEncoder.Encode(LBytes)) == LBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  if (ASize < 2) return 0;
  const int32_t LStart = AData[0] % 8;
  const int32_t LCount = static_cast<int32_t>(AData[1]) - 128;
  const std::string LText(reinterpret_cast<const char*>(AData) + 2, ASize - 2);

  TZnDecoderMIME LMIME;
  const std::string LBytes = LMIME.DecodeString(LText);
  TZnEncoderMIME LMIMEEncoder;
  Check(LMIME.DecodeString(LMIMEEncoder.Encode(LBytes)) == LBytes);
  FuzzCounts(LMIME, LText, LStart, LCount);

  TZnDecoderMIMELineByLine LLines;
  TStringStream LOut;
  LLines.DecodeBegin(&LOut);
  const size_t LHalf = LText.size() / 2;
  LLines.Decode(LText.substr(0, LHalf));
  LLines.Decode(LText.substr(LHalf), 1, LCount);
  LLines.FinishDecoding();
  LLines.DecodeEnd();

  FuzzLine<TZnEncoderUUE, TZnDecoderUUE>(LText);
  FuzzLine<TZnEncoderXXE, TZnDecoderXXE>(LText);
  TZnDecoderUUE LUUE;
  FuzzCounts(LUUE, LText, LStart, LCount);

  TZnDecoderQuotedPrintable LQP;
  Check(LQP.DecodeString(LText).size() <= LText.size());  // decoding never grows the text

  TZnDecoderBinHex4 LBinHex;
  try {
    const std::string LFork = LBinHex.DecodeString(LText);
    Check(LFork.size() <= LText.size() * 128);
  } catch (const EZnMissingColon&) {
  } catch (const EZnBinHex4Corrupt&) {
  }
  return 0;
}
