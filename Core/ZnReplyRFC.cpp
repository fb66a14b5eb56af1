#include <Zarn/Core/ZnReplyRFC.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <typeinfo>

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

void TZnReplyRFC::AppendFormattedReply(TZnBytes& VBytes) {
  const int32_t LCode = NumericCode();
  if (LCode < 1 || typeid(*this) != typeid(TZnReplyRFC)) {
    TZnReply::AppendFormattedReply(VBytes);
    return;
  }
  char LDigits[16];
  const size_t LDigitCount = static_cast<size_t>(std::to_chars(LDigits, LDigits + sizeof LDigits, LCode).ptr - LDigits);
  const auto& LText = static_cast<const TStringList&>(Text());
  const int LCount = LText.Count();
  // The lines as GetFormattedReply makes them ("C" alone without text), sized first and
  // then copied in place: a short reply through a buffer on the stack, appended in one
  // copy, a long one into room the bytes make for it.
  size_t LSize = LCount == 0 ? LDigitCount + 2 : 0;
  for (int I = 0; I < LCount; ++I) LSize += LDigitCount + 1 + LText.GetRef(I).size() + 2;
  constexpr size_t CShortReply = 256;
  uint8_t LShort[CShortReply];
  const size_t LStart = VBytes.size();
  if (LSize > CShortReply) VBytes.resize(LStart + LSize);
  uint8_t* const LFirst = LSize > CShortReply ? VBytes.data() + LStart : LShort;
  uint8_t* LOut = LFirst;
  const auto LPut = [&LOut](const char* AData, size_t ALength) {
    std::memcpy(LOut, AData, ALength);
    LOut += ALength;
  };
  for (int I = 0; I < LCount || (I == 0 && LCount == 0); ++I) {
    LPut(LDigits, LDigitCount);
    if (LCount > 0) {
      *LOut++ = uint8_t(I < LCount - 1 ? '-' : ' ');
      const std::string& LLine = LText.GetRef(I);
      LPut(LLine.data(), LLine.size());
    }
    LPut("\r\n", 2);
  }
  if (LFirst == LShort) VBytes.insert(VBytes.end(), LShort, LOut);
}

void TZnReplyRFC::SetFormattedReply(const TStrings& AValue) {
  Clear();
  const int LCount = AValue.Count();
  if (LCount == 0) return;
  // A plain list (what a connection reads a reply into) lends its lines without a copy.
  const auto* LList = typeid(AValue) == typeid(TStringList) ? static_cast<const TStringList*>(&AValue) : nullptr;
  std::string LCopy;
  const auto LLine = [&](int AIndex) -> const std::string& {
    if (LList) return LList->GetRef(AIndex);
    LCopy = AValue.Get(AIndex);
    return LCopy;
  };
  SetCode(Trim(LLine(0).substr(0, 3)));
  for (int I = 0; I < LCount; ++I) {
    const std::string& LText = LLine(I);
    Text().Add(LText.size() > 4 ? LText.substr(4) : std::string());
  }
}

bool TZnReplyRFC::IsEndMarker(const std::string& ALine) const { return ALine.size() < 4 || ALine[3] == ' '; }

void TZnReplyRFC::RaiseReplyError() const { throw EZnReplyRFCError(NumericCode(), ZnJoinReplyLines(Text())); }

bool TZnReplyRFC::ReplyExists() const { return NumericCode() >= 1 || Text().Count() > 0; }

void TZnReplyRFC::AssignTo(TPersistent* ADest) const {
  if (auto LDest = ZnCastTo<TZnReplyRFC>(ADest)) {
    // The code goes first: setting it empties the text. A reply without a number keeps its
    // (blank) code text, since 0 is no valid numeric code.
    if (NumericCode() >= 1) {
      // A code written as its number (the usual case: digits without a leading zero) is
      // taken as it is.
      const std::string& LCode = Code();
      const bool LPlainNumber =
          LCode[0] != '0' && std::all_of(LCode.begin(), LCode.end(), [](char C) { return C >= '0' && C <= '9'; });
      if (LPlainNumber) {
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
