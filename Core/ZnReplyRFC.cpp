#include <Zarn/Core/ZnReplyRFC.h>

#include <charconv>
#include <string_view>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnReplyRFC::TZnReplyRFC(TCollection* ACollection) : TZnReply(ACollection) {}

TZnReplyRFC::TZnReplyRFC(TCollection* ACollection, TZnReplies* AReplyTexts)
    : TZnReply(ACollection, AReplyTexts) {}

bool TZnReplyRFC::CheckIfCodeIsValid(const std::string& ACode) const {
  int32_t LCode = StrToIntDef(ACode, 0);
  return (LCode >= 100 && LCode <= 999) || Trim(ACode).empty();
}

TStrings& TZnReplyRFC::GetFormattedReply() {
  TStrings& LResult = GetFormattedReplyStrings();
  const int32_t LCode = NumericCode();
  if (LCode < 1) {
    LResult.AddStrings(Text());
    return LResult;
  }
  char LDigits[16];
  const auto LEnd = std::to_chars(LDigits, LDigits + sizeof LDigits, LCode).ptr;
  std::string LLine(LDigits, static_cast<size_t>(LEnd - LDigits));
  const size_t LCodeLength = LLine.size();
  const auto& LText = static_cast<const TStringList&>(Text());  // a reply's text is a plain list
  const int LCount = LText.Count();
  if (LCount == 0) {
    LResult.Add(LLine);
    return LResult;
  }
  for (int I = 0; I < LCount; ++I) {
    LLine.resize(LCodeLength);
    LLine += I < LCount - 1 ? '-' : ' ';
    LLine += LText.GetRef(I);
    LResult.Add(LLine);
  }
  return LResult;
}

void TZnReplyRFC::SetFormattedReply(const TStrings& AValue) {
  Clear();
  if (AValue.Count() == 0) return;
  SetCode(Trim(Copy(AValue.Get(0), 1, 3)));
  for (int I = 0, N = AValue.Count(); I < N; ++I) Text().Add(Copy(AValue.Get(I), 5));
}

bool TZnReplyRFC::IsEndMarker(const std::string& ALine) const { return ALine.size() < 4 || ALine[3] == ' '; }

void TZnReplyRFC::RaiseReplyError() const { throw EZnReplyRFCError(NumericCode(), ZnJoinReplyLines(Text())); }

bool TZnReplyRFC::ReplyExists() const { return NumericCode() >= 1 || Text().Count() > 0; }

void TZnReplyRFC::AssignTo(TPersistent* ADest) const {
  if (auto LDest = ZnCastTo<TZnReplyRFC>(ADest)) {
    // The code goes first: setting it empties the text. A reply without a number keeps its
    // (blank) code text, since 0 is no valid numeric code.
    if (NumericCode() >= 1) {
      // A code written as its number (the usual case) is taken as it is.
      char LDigits[16];
      const auto LEnd = std::to_chars(LDigits, LDigits + sizeof LDigits, NumericCode()).ptr;
      if (Code() == std::string_view(LDigits, static_cast<size_t>(LEnd - LDigits))) {
        LDest->TakeCode(*this);
      } else {
        LDest->SetNumericCode(NumericCode());
      }
    } else {
      LDest->SetCode(Code());
    }
    LDest->SetText(Text());
    return;
  }
  TZnReply::AssignTo(ADest);
}

// ---------------------------------------------------------------------------------------

TZnRepliesRFC::TZnRepliesRFC(TPersistent* AOwner, TZnReplyClass AReplyClass)
    : TZnReplies(AOwner, AReplyClass) {}

void TZnRepliesRFC::UpdateText(TZnReply* AReply) const {
  TZnReplies::UpdateText(AReply);
  if (AReply->Text().Count() > 0) return;
  const int32_t LClass = AReply->NumericCode() / 100;
  if (TZnReply* LReply = Find(IntToStr(LClass * 100), AReply)) {
    AReply->SetText(LReply->Text());
    return;
  }
  static const char* const LDefaults[] = {RSReplyRFCInformation, RSReplyRFCOk, RSReplyRFCTemporaryError,
                                          RSReplyRFCPermanentError, RSReplyRFCUnknownInternalError};
  if (LClass >= 1 && LClass <= 5) AReply->Text().SetText(LDefaults[LClass - 1]);
}

}  // namespace Zarn
