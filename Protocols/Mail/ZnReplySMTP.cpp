/*
 * Turns SMTP reply lines into a numeric code, an enhanced status code and text, and back.
 * SetFormattedReply splits each received line and offers its first word to IsValidReplyCode before
 * SetReplyAsStr stores it; GetFormattedReply goes the other way through ReplyAsStr.
 * RaiseReplyError packs the same three parts into an exception. The enhanced code lives apart from
 * the rest of the reply, so it stays until a line, a caller or an assignment replaces it.
 */
#include <Zarn/Protocols/Mail/ZnReplySMTP.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

/// The text before the first blank; the whole text when it has none.
std::string FirstWord(const std::string& AText) {
  const size_t LBlank = AText.find(' ');
  return LBlank == std::string::npos ? AText : AText.substr(0, LBlank);
}

/// One to three decimal digits.
bool IsCodeNumber(const std::string& AText) {
  if (AText.empty() || AText.size() > 3) return false;
  for (char C : AText) {
    if (!IsNumeric(C)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnSMTPEnhancedCode

void TZnSMTPEnhancedCode::SetStatusClass(uint32_t AValue) {
  if (AValue != 2 && AValue != 4 && AValue != 5) EZnSMTPReplyInvalidClass::Toss(RSSMTPReplyInvalidClass);
  FStatusClass = AValue;
}

void TZnSMTPEnhancedCode::SetAvailable(bool AValue) {
  // Setting True on a code that is already available stops here, so a 5.1.1 is not reset to 2.0.0.
  if (AValue == FAvailable) return;
  FAvailable = AValue;
  if (AValue) {
    FStatusClass = 2;
    FSubject = 0;
    FDetails = 0;
  }
}

std::string TZnSMTPEnhancedCode::ReplyAsStr() const {
  if (!FAvailable) return std::string();
  // The setters for subject and details have no upper limit, so the cut keeps the text acceptable
  // to IsValidReplyCode: a subject of 1234 is written as 123.
  return std::to_string(FStatusClass).substr(0, 1) + "." + std::to_string(FSubject).substr(0, 3) + "." +
         std::to_string(FDetails).substr(0, 3);
}

bool TZnSMTPEnhancedCode::IsValidReplyCode(const std::string& AText) {
  if (Trim(AText).empty()) return true;
  const std::string LWord = FirstWord(AText);
  const size_t LDot1 = LWord.find('.');
  if (LDot1 == std::string::npos) return false;
  const size_t LDot2 = LWord.find('.', LDot1 + 1);
  if (LDot2 == std::string::npos) return false;
  const std::string LClass = LWord.substr(0, LDot1);
  if (LClass != "2" && LClass != "4" && LClass != "5") return false;
  return IsCodeNumber(LWord.substr(LDot1 + 1, LDot2 - LDot1 - 1)) && IsCodeNumber(LWord.substr(LDot2 + 1));
}

void TZnSMTPEnhancedCode::SetReplyAsStr(const std::string& AValue) {
  // Checked before the first field is written, so a refused text leaves the old code whole.
  if (!IsValidReplyCode(AValue)) EZnSMTPReplyInvalidReplyString::Toss(RSSMTPReplyInvalidReplyStr);
  const std::string LWord = FirstWord(AValue);
  if (LWord.empty() || Trim(AValue).empty()) {
    FAvailable = false;
    return;
  }
  // The check above has proved that both dots exist and that digits surround them, so the
  // positions are used without a test.
  const size_t LDot1 = LWord.find('.');
  const size_t LDot2 = LWord.find('.', LDot1 + 1);
  FStatusClass = static_cast<uint32_t>(StrToIntDef(LWord.substr(0, LDot1), 0));
  FSubject = static_cast<uint32_t>(StrToIntDef(LWord.substr(LDot1 + 1, LDot2 - LDot1 - 1), 0));
  FDetails = static_cast<uint32_t>(StrToIntDef(LWord.substr(LDot2 + 1), 0));
  FAvailable = true;
}

void TZnSMTPEnhancedCode::AssignTo(TPersistent* ADest) const {
  // Copies the fields and not the text form, so the numbers of an unavailable code are carried
  // over too.
  if (auto* LDest = dynamic_cast<TZnSMTPEnhancedCode*>(ADest)) {
    LDest->FStatusClass = FStatusClass;
    LDest->FSubject = FSubject;
    LDest->FDetails = FDetails;
    LDest->FAvailable = FAvailable;
    return;
  }
  TPersistent::AssignTo(ADest);
}

// ---------------------------------------------------------------------------------------
// EZnSMTPReplyError

EZnSMTPReplyError::EZnSMTPReplyError(int32_t AErrCode, const TZnSMTPEnhancedCode& AEnhanced,
                                     const std::string& AReplyMessage)
    : EZnReplyRFCError(AErrCode, AReplyMessage), FEnhancedCode(std::make_shared<TZnSMTPEnhancedCode>()) {
  // Goes through the text form: an unavailable code gives '' and the new object stays unavailable
  // with its initial 2.0.0.
  FEnhancedCode->SetReplyAsStr(AEnhanced.ReplyAsStr());
}

// ---------------------------------------------------------------------------------------
// TZnReplySMTP

void TZnReplySMTP::SetEnhReply(int32_t ANumericCode, const std::string& AEnhReply, const std::string& AText) {
  // The code and text are already set when the enhanced code is checked, so an invalid AEnhReply
  // raises with those two changed.
  SetReply(ANumericCode, AText);
  FEnhancedCode.SetReplyAsStr(AEnhReply);
}

TStrings& TZnReplySMTP::GetFormattedReply() {
  TStrings& LResult = GetFormattedReplyStrings();
  const int32_t LCode = NumericCode();
  if (LCode < 1) {
    LResult.AddStrings(Text());
    return LResult;
  }
  const std::string LCodeText = IntToStr(LCode);
  const std::string LEnhanced = FEnhancedCode.ReplyAsStr();
  const int LCount = Text().Count();
  if (LCount == 0) {
    LResult.Add(FEnhancedCode.Available() ? LCodeText + " " + LEnhanced : LCodeText);
    return LResult;
  }
  // Code 250 with 2.1.0 and the lines "a" and "b" gives "250-2.1.0 a" and "250 2.1.0 b"; the blank
  // tells the reader that the reply ends there.
  for (int I = 0; I < LCount; ++I) {
    std::string LLine = LCodeText + (I < LCount - 1 ? "-" : " ");
    if (FEnhancedCode.Available()) LLine += LEnhanced + " ";
    LResult.Add(LLine + Text().Get(I));
  }
  return LResult;
}

void TZnReplySMTP::SetFormattedReply(const TStrings& AValue) {
  Clear();
  if (AValue.Count() == 0) return;
  std::string LCode = Trim(AValue.Get(0).substr(0, 4));
  // Trim has already shortened "250 " to "250", but "250-" still has four characters and loses its
  // delimiter here.
  if (LCode.size() == 4 && LCode[3] == '-') LCode.resize(3);
  // Must come before the loop, since setting the code empties the text.
  SetCode(LCode);
  for (int I = 0, N = AValue.Count(); I < N; ++I) {
    const std::string& LLine = AValue.Get(I);
    std::string LText = LLine.size() > 4 ? LLine.substr(4) : std::string();
    const std::string LWord = FirstWord(LText);
    // "250 2.1.5 OK" has the text "2.1.5 OK"; the word and its blank, six characters, are erased
    // and "OK" stays. An empty word passes as well and makes the enhanced code unavailable, while
    // an ordinary word such as "Hello" fails and leaves both text and code alone.
    if (TZnSMTPEnhancedCode::IsValidReplyCode(LWord)) {
      LText.erase(0, LWord.size() < LText.size() ? LWord.size() + 1 : LText.size());
      FEnhancedCode.SetReplyAsStr(LWord);
    }
    Text().Add(LText);
  }
}

void TZnReplySMTP::RaiseReplyError() const {
  // The exception builds its own enhanced code, so it stays usable after this reply is cleared or
  // reused.
  throw EZnSMTPReplyError(NumericCode(), FEnhancedCode, ZnJoinReplyLines(Text()));
}

void TZnReplySMTP::AssignTo(TPersistent* ADest) const {
  if (auto* LDest = dynamic_cast<TZnReplySMTP*>(ADest)) {
    // The code goes first: setting it empties the text.
    if (NumericCode() >= 1) {
      LDest->SetNumericCode(NumericCode());
    } else {
      LDest->SetCode(Code());
    }
    // An unavailable code is assigned as well, so the target does not keep an enhanced code of its
    // own.
    LDest->FEnhancedCode.Assign(&FEnhancedCode);
    LDest->SetText(Text());
    return;
  }
  TZnReplyRFC::AssignTo(ADest);
}

}  // namespace Zarn
