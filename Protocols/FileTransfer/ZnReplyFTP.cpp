/*
 * Converts an FTP reply between its lines on the wire and its code, text and format, and tells
 * where a reply still arriving ends. SetFormattedReply notes whether a later line was indented,
 * and GetFormattedReply writes the middle lines back in that form. The end tests keep no state, so
 * IsReplyEnd has to be given the reply's first line again with every later one.
 */
#include <Zarn/Protocols/FileTransfer/ZnReplyFTP.h>

#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

bool ThreeDigits(const std::string& AText) {
  return AText.size() >= 3 && IsNumeric(AText[0]) && IsNumeric(AText[1]) && IsNumeric(AText[2]);
}

}  // namespace

TStrings& TZnReplyFTP::GetFormattedReply() {
  // The numeric form is the base's; indented replies only write their middle lines apart.
  TStrings& LResult = TZnReplyRFC::GetFormattedReply();
  // The first and last lines keep the code, so a reply of one or two lines comes out the same in
  // both formats.
  if (FReplyFormat == rfIndentMidLines && NumericCode() >= 1) {
    for (int I = 1; I < LResult.Count() - 1; ++I) LResult.Put(I, " " + Text().Get(I));
  }
  return LResult;
}

void TZnReplyFTP::SetFormattedReply(const TStrings& AValue) {
  Clear();
  if (AValue.Count() == 0) return;
  const std::string LFirst = AValue.Get(0);
  std::string LCode = Trim(Copy(LFirst, 1, 4));
  if (LCode.size() == 4 && LCode.back() == '-') LCode.pop_back();
  SetCode(LCode);
  Text().Add(Copy(LFirst, 5));
  FReplyFormat = rfNormal;
  for (int I = 1, N = AValue.Count(); I < N; ++I) {
    const std::string LLine = AValue.Get(I);
    if (!LCode.empty() && TextIsSame(Copy(LLine, 1, 3), Copy(LCode, 1, 3)) && LLine.size() >= 3) {
      Text().Add(Copy(LLine, 5));
    } else {
      // One indented line is enough to switch the format of the whole reply.
      if (!LLine.empty() && LLine[0] == ' ') FReplyFormat = rfIndentMidLines;
      Text().Add(TrimLeft(LLine));
    }
  }
}

bool TZnReplyFTP::IsEndMarker(const std::string& ALine) const {
  if (ALine.empty()) return false;
  if (ALine.size() <= 3) return IsNumeric(ALine);
  return ThreeDigits(ALine) && ALine[3] == ' ';
}

bool TZnReplyFTP::IsFinalLine(const std::string& ACode, const std::string& ALine) {
  // The comparison also fails for a line shorter than the code, so the fourth character is looked
  // at only when there is one.
  if (ACode.size() != 3 || ALine.compare(0, 3, ACode) != 0) return false;
  return ALine.size() == 3 || ALine[3] == ' ';
}

bool TZnReplyFTP::IsReplyEnd(const std::string& AFirstLine, const std::string& ALine, bool AIsFirstLine) {
  const bool LMulti = AFirstLine.size() >= 4 && ThreeDigits(AFirstLine) && AFirstLine[3] == '-';
  // After "220-Hello" the line "331 x" does not end the reply, but "220 Ready" does.
  if (LMulti) return !AIsFirstLine && IsFinalLine(AFirstLine.substr(0, 3), ALine);
  return TZnReplyFTP().IsEndMarker(ALine);
}

void TZnReplyFTP::AssignTo(TPersistent* ADest) const {
  if (auto LDest = dynamic_cast<TZnReplyFTP*>(ADest)) {
    LDest->FReplyFormat = FReplyFormat;
    // A code that is not a positive number is carried over as text instead.
    if (NumericCode() >= 1) {
      LDest->SetNumericCode(NumericCode());
    } else {
      LDest->SetCode(Code());
    }
    LDest->SetText(Text());
    return;
  }
  TZnReplyRFC::AssignTo(ADest);
}

}  // namespace Zarn
