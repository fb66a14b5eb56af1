// SMTP replies as a peer sends them: the input is cut into lines, a reply is read up to its
// end marker, parsed, formatted, and the formatted lines parsed again, which must give the
// same code, text and enhanced code. Left out of that check are replies without a code
// (they format as bare text) and replies without an enhanced code whose text line starts
// with a blank or with what reads as an enhanced code: the wire form has no way to say
// "no code here" for them. Each line is also
// written to an enhanced code, whose text form must read back to the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <Zarn/Protocols/Mail/ZnReplySMTP.h>

namespace {

using namespace Zarn;

void Check(bool ACondition) {
  if (!ACondition) std::abort();
}

std::string FirstWord(const std::string& AText) { return AText.substr(0, AText.find(' ')); }

bool SameReply(const TZnReplySMTP& A, const TZnReplySMTP& B) {
  return A.NumericCode() == B.NumericCode() && ZnJoinReplyLines(A.Text()) == ZnJoinReplyLines(B.Text()) &&
         A.EnhancedCode().ReplyAsStr() == B.EnhancedCode().ReplyAsStr();
}

void CheckReply(const TStringList& ALines) {
  TZnReplySMTP LReply;
  try {
    LReply.SetFormattedReply(ALines);
  } catch (const EZnException&) {
    return;  // an invalid numeric code is refused with the reply's own error
  }
  TStringList LFormatted;
  LFormatted.Assign(&LReply.FormattedReply());
  if (LReply.NumericCode() < 1) return;
  if (!LReply.EnhancedCode().Available()) {
    for (int I = 0; I < LReply.Text().Count(); ++I) {
      const std::string& LText = LReply.Text().Get(I);
      if (!LText.empty() && TZnSMTPEnhancedCode::IsValidReplyCode(FirstWord(LText))) return;
    }
  }
  TZnReplySMTP LAgain;
  LAgain.SetFormattedReply(LFormatted);
  Check(SameReply(LReply, LAgain));
}

void CheckEnhancedCode(const std::string& AText) {
  TZnSMTPEnhancedCode LCode;
  try {
    LCode.SetReplyAsStr(AText);
  } catch (const EZnSMTPReplyInvalidReplyString&) {
    Check(!TZnSMTPEnhancedCode::IsValidReplyCode(AText));
    return;
  }
  const std::string LText = LCode.ReplyAsStr();
  Check(TZnSMTPEnhancedCode::IsValidReplyCode(LText));
  TZnSMTPEnhancedCode LAgain;
  LAgain.SetReplyAsStr(LText);
  Check(LAgain.Available() == LCode.Available());
  if (LCode.Available())
    Check(LAgain.StatusClass() == LCode.StatusClass() && LAgain.Subject() == LCode.Subject() &&
          LAgain.Details() == LCode.Details());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  const std::string LInput(reinterpret_cast<const char*>(AData), ASize);
  TZnReplySMTP LMarker;
  TStringList LLines;
  size_t LStart = 0;
  while (LStart <= LInput.size()) {
    size_t LEnd = LInput.find('\n', LStart);
    if (LEnd == std::string::npos) LEnd = LInput.size();
    const std::string LLine = LInput.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    CheckEnhancedCode(LLine);
    LLines.Add(LLine);
    if (!LMarker.IsEndMarker(LLine)) continue;
    CheckReply(LLines);
    LLines.Clear();
  }
  return 0;
}
