#include <Zarn/Protocols/Foundation/ZnCoderQuotedPrintable.h>

namespace Zarn {

namespace {

constexpr char GHex[] = "0123456789ABCDEF";

// Positions are 1-based columns of the output line being built.
constexpr size_t GLastBreakColumn = 72;  // a soft break goes before a token that starts below it
constexpr size_t GMaxColumn = 74;        // a line is cut once its next column passes this

void EncodeLine(std::string_view ALine, std::string& VOut) {
  std::string LBuffer;
  size_t LBreak = 1;
  for (size_t I = 0; I < ALine.size(); ++I) {
    const auto C = static_cast<uint8_t>(ALine[I]);
    if (LBuffer.size() + 1 < GLastBreakColumn) LBreak = LBuffer.size() + 1;
    const bool LLast = I + 1 == ALine.size();
    const bool LLiteral = ((C >= '!' && C <= '~' && C != '=') && !(C == '.' && LBuffer.empty())) ||
                          ((C == ' ' || C == '\t') && !LLast);
    if (LLiteral) {
      LBuffer += static_cast<char>(C);
    } else {
      LBuffer += '=';
      LBuffer += GHex[C >> 4];
      LBuffer += GHex[C & 0x0F];
    }
    if (LBuffer.size() + 1 > GMaxColumn) {
      VOut.append(LBuffer, 0, LBreak - 1);
      VOut += "=\r\n";
      LBuffer.erase(0, LBreak - 1);
      LBreak = 1;
    }
  }
  VOut += LBuffer;
  VOut += "\r\n";
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

bool IsLineEnd(char C) { return C == '\r' || C == '\n'; }

// The length of the line end at AIndex: CR LF, a lone LF or a lone CR, or 0.
size_t LineEndLength(std::string_view AText, size_t AIndex) {
  if (AIndex >= AText.size() || !IsLineEnd(AText[AIndex])) return 0;
  return (AText[AIndex] == '\r' && AIndex + 1 < AText.size() && AText[AIndex + 1] == '\n') ? 2 : 1;
}

}  // namespace

std::string TZnEncoderQuotedPrintable::Encode(TStream& ASrc, int32_t /*ABytes*/) {
  const int64_t LCount = ASrc.Size() - ASrc.Position();
  if (LCount <= 0) return std::string();
  std::string LText(static_cast<size_t>(LCount), '\0');
  ASrc.ReadBuffer(LText.data(), LCount);
  std::string LResult;
  LResult.reserve(LText.size() + LText.size() / 4);
  const std::string_view LView(LText);
  size_t LStart = 0;
  while (LStart < LView.size()) {
    size_t LEnd = LStart;
    while (LEnd < LView.size() && !IsLineEnd(LView[LEnd])) ++LEnd;
    EncodeLine(LView.substr(LStart, LEnd - LStart), LResult);
    LStart = LEnd + LineEndLength(LView, LEnd);
  }
  return LResult;
}

void TZnDecoderQuotedPrintable::Decode(const std::string& AIn, int32_t /*AStartPos*/, int32_t /*ABytes*/) {
  // Blanks and TABs at the very end of the text (before its final line ends) are transport
  // padding and go.
  size_t LEnd = AIn.size();
  while (LEnd > 0 && IsLineEnd(AIn[LEnd - 1])) --LEnd;
  size_t LPadding = LEnd;
  while (LPadding > 0 && (AIn[LPadding - 1] == ' ' || AIn[LPadding - 1] == '\t')) --LPadding;
  const std::string LText = AIn.substr(0, LPadding) + AIn.substr(LEnd);

  std::string LOut;
  LOut.reserve(LText.size());
  const std::string_view LView(LText);
  size_t I = 0;
  while (I < LView.size()) {
    const size_t LEquals = LView.find('=', I);
    if (LEquals == std::string_view::npos) {
      LOut.append(LView.substr(I));
      break;
    }
    LOut.append(LView.substr(I, LEquals - I));
    I = LEquals + 1;
    int LValue = -1;
    for (int LDigits = 0; LDigits < 2 && I < LView.size(); ++LDigits, ++I) {
      const int LDigit = HexValue(LView[I]);
      if (LDigit < 0) break;
      LValue = LValue < 0 ? LDigit : LValue * 16 + LDigit;
    }
    if (LValue < 0) {
      // A soft line break: the "=" and one line end vanish.
      I += LineEndLength(LView, I);
    } else if (LValue == ' ' && LineEndLength(LView, I) > 0) {
      LOut += " \r\n";
      I += LineEndLength(LView, I);
    } else {
      LOut += static_cast<char>(LValue);
    }
  }
  WriteDecoded(LOut.data(), LOut.size());
}

}  // namespace Zarn
