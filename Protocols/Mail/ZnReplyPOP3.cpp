/*
 * Converts a POP3 reply between its parts (status, optional bracketed enhanced code, text lines)
 * and the lines on the wire, and computes the APOP digest. FindCodeTextDelin is the base of the
 * parsing: ExtractTextPosArray uses it to recognise the status, IsEndMarker to tell the last line,
 * and SetFormattedReply to cut the text off. GetFormattedReply writes the same layout, with "-"
 * after the status on continued lines and a blank on the last.
 */
#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr const char* CErr = "-ERR";

bool StartsWithNoCase(const std::string& AText, const std::string& APrefix) {
  return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

}  // namespace

TZnReplyPOP3::TZnReplyPOP3(TCollection* ACollection, TZnReplies* AReplyTexts) : TZnReply(ACollection, AReplyTexts) {
  auto* LReplies = dynamic_cast<const TZnReplies*>(Collection());
  // The default status is set when the reply belongs to no reply collection, or to one where Find
  // gives no item for that status.
  if (LReplies == nullptr || LReplies->Find(CValidStatus[0]) == nullptr) SetCode(CValidStatus[0]);
}

void TZnReplyPOP3::SetEnhancedCode(const std::string& AValue) {
  if (AValue.empty()) {
    FEnhancedCode.clear();
    return;
  }
  // Case and brackets are completed before the strict check, so "in-use" is tested as "[IN-USE]".
  // The field is assigned last: a refused value leaves the earlier code in place.
  std::string LValue = UpperCase(AValue);
  if (LValue.front() != '[') LValue.insert(0, "[");
  if (LValue.back() != ']') LValue += ']';
  if (!IsValidEnhancedCode(LValue, true)) EZnPOP3ReplyInvalidEnhancedCode::Toss(RSPOP3ReplyInvalidEnhancedCode + AValue);
  FEnhancedCode = LValue;
}

bool TZnReplyPOP3::CheckIfCodeIsValid(const std::string& ACode) const {
  if (Trim(ACode).empty()) return true;
  for (const char* LStatus : CValidStatus) {
    if (SameText(ACode, LStatus)) return true;
  }
  return false;
}

int32_t TZnReplyPOP3::FindCodeTextDelin(const std::string& ALine) {
  // The dash that opens "-ERR" belongs to the status and must not count as the delimiter. "-ERR-a
  // b" has its dash at index 4, before the blank at 6, so the result is 5 (1-based). Without a
  // delimiter the result is one past the end: 4 for "+OK".
  const size_t LSkip = (!ALine.empty() && ALine[0] == '-') ? 1 : 0;
  const size_t LBlank = ALine.find(' ', LSkip);
  const size_t LDash = ALine.find('-', LSkip);
  size_t LIndex;  // 0-based in ALine
  if (LBlank == std::string::npos) {
    LIndex = LDash != std::string::npos ? LDash : ALine.size();
  } else {
    LIndex = (LDash != std::string::npos && LDash < LBlank) ? LDash : LBlank;
  }
  return static_cast<int32_t>(LIndex) + 1;
}

int32_t TZnReplyPOP3::ExtractTextPosArray(const std::string& ALine) {
  const std::string LStatus = ALine.substr(0, static_cast<size_t>(FindCodeTextDelin(ALine) - 1));
  for (int32_t I = 0; I < static_cast<int32_t>(std::size(CValidStatus)); ++I) {
    if (SameText(LStatus, CValidStatus[I])) return I;
  }
  return -1;
}

bool TZnReplyPOP3::IsValidEnhancedCode(const std::string& AText, bool AStrict) {
  if (Trim(AText).empty()) return true;
  if (AText.size() < 2 || AText.front() != '[' || AText.back() != ']') return false;
  const std::string LCode = AText.substr(1, AText.find(']') - 1);
  for (const char* LValid : CValidEnhancedCodes) {
    // The strict form wants the whole code; the other accepts text after a known code, in either
    // case.
    if (AStrict ? LCode == LValid : StartsWithNoCase(LCode, LValid)) return true;
  }
  return false;
}

bool TZnReplyPOP3::IsEndMarker(const std::string& ALine) const {
  const int32_t LPos = FindCodeTextDelin(ALine);
  // A position past the end means a bare status, which also ends the reply. That test must come
  // first, as it keeps the index within the line.
  return LPos >= 1 && (static_cast<size_t>(LPos) > ALine.size() || ALine[LPos - 1] != '-');
}

TStrings& TZnReplyPOP3::GetFormattedReply() {
  TStrings& LResult = GetFormattedReplyStrings();
  const TStrings& LText = Text();
  if (Code().empty()) {
    LResult.AddStrings(LText);
  } else if (LText.Count() == 0) {
    LResult.Add(Code());
  } else {
    // The enhanced code is written for "-ERR" only and repeated on each line: the texts "a" and
    // "b" with code "[X]" give "-ERR-[X] a" and "-ERR [X] b".
    const bool LWithEnhanced = Code() == CErr && !FEnhancedCode.empty();
    for (int I = 0, N = LText.Count(); I < N; ++I) {
      std::string LLine = Code() + (I < N - 1 ? "-" : " ");
      if (LWithEnhanced) LLine += FEnhancedCode + " ";
      LResult.Add(LLine + LText.Get(I));
    }
  }
  return LResult;
}

void TZnReplyPOP3::SetFormattedReply(const TStrings& AValue) {
  Clear();
  if (AValue.Count() == 0) return;
  int32_t LIndex = ExtractTextPosArray(AValue.Get(0));
  // Stores the table's spelling, not the line's, because the comparison with CErr below is exact.
  if (LIndex >= 0) SetCode(CValidStatus[LIndex]);
  bool LFound = LIndex >= 0;
  TStringList LText;
  for (int I = 0, N = AValue.Count(); I < N; ++I) {
    const std::string LLine = AValue.Get(I);
    if (!LFound) LFound = ExtractTextPosArray(LLine) >= 0;
    // The 1-based delimiter position equals the number of characters to drop: 5 for "-ERR no",
    // leaving "no". The limit is needed for a line without delimiter, whose position lies past the
    // end, where substr would throw.
    std::string LLineText = LLine.substr(std::min(LLine.size(), static_cast<size_t>(FindCodeTextDelin(LLine))));
    if (Code() == CErr) {
      const size_t LBlank = LLineText.find(' ');
      const std::string LWord = LLineText.substr(0, LBlank);
      if (IsValidEnhancedCode(LWord, false)) {
        // The word is kept as received, with its case and suffix, and is taken out of the text
        // together with the blank after it.
        FEnhancedCode = LWord;
        LLineText.erase(0, LBlank == std::string::npos ? LLineText.size() : LBlank + 1);
      }
    }
    LText.Add(LLineText);
  }
  // Setting the code empties the text: the fallback code goes first.
  if (!LFound) SetCode(CErr);
  Text().Assign(&LText);
}

void TZnReplyPOP3::RaiseReplyError() const {
  throw EZnReplyPOP3Error(Code(), std::string(), ZnJoinReplyLines(Text()));
}

void TZnReplyPOP3::AssignTo(TPersistent* ADest) const {
  if (auto* LDest = dynamic_cast<TZnReplyPOP3*>(ADest)) {
    // The code goes first, since setting it empties the text that SetText then fills.
    LDest->SetCode(Code());
    LDest->FEnhancedCode = FEnhancedCode;
    LDest->SetText(Text());
    return;
  }
  TZnReply::AssignTo(ADest);
}

std::string ZnAPOPDigest(const std::string& ATimestamp, const std::string& APassword) {
  TZnHashMessageDigest5 LMD5;
  // Both sides must hash the same bytes: the timestamp exactly as greeted, angle brackets
  // included, directly followed by the password. The result is 32 lower-case hex digits.
  return LowerCase(TZnHash128::AsHex(LMD5.HashValue(ATimestamp + APassword)));
}

}  // namespace Zarn
