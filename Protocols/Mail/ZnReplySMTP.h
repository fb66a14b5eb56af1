#pragma once
// The SMTP reply: a numeric multi-line reply whose lines may open with an enhanced status
// code of RFC 3463 (class.subject.detail, such as 5.1.1). The enhanced code is kept apart in
// EnhancedCode; neither Clear nor a change of Code touches it, so a reply line without one
// keeps the code of an earlier line (or an earlier reply). Shared by the SMTP client, the
// direct-delivery relay and the server.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Core/ZnReplyRFC.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnSMTPReply, EZnException);
ZN_EXCEPTION_CLASS(EZnSMTPReplyInvalidReplyString, EZnSMTPReply);
ZN_EXCEPTION_CLASS(EZnSMTPReplyInvalidClass, EZnSMTPReply);

/// An enhanced status code. StatusClass 2, Subject 0, Details 0, Available False after
/// construction.
class TZnSMTPEnhancedCode : public TPersistent {
public:
  TZnSMTPEnhancedCode() = default;

  uint32_t StatusClass() const { return FStatusClass; }
  /// Only 2, 4 and 5: others raise EZnSMTPReplyInvalidClass "Invalid Reply Class." and keep
  /// the old class.
  void SetStatusClass(uint32_t AValue);
  uint32_t Subject() const { return FSubject; }
  void SetSubject(uint32_t AValue) { FSubject = AValue; }
  uint32_t Details() const { return FDetails; }
  void SetDetails(uint32_t AValue) { FDetails = AValue; }
  bool Available() const { return FAvailable; }
  /// False to True sets 2.0.0; True to False keeps the numbers.
  void SetAvailable(bool AValue);

  /// '' when not Available; else class "." subject "." details, each number cut to its
  /// first three digits.
  std::string ReplyAsStr() const;
  /// Only the text before the first blank counts: '' makes the code unavailable (numbers
  /// kept), a valid code sets the numbers and Available. An invalid text raises
  /// EZnSMTPReplyInvalidReplyString "Invalid Reply String." and changes nothing.
  void SetReplyAsStr(const std::string& AValue);

  /// A text that is empty or blank, or whose first word is class "." subject "." detail:
  /// the class one of 2, 4, 5, subject and detail one to three decimal digits (RFC 3463).
  static bool IsValidReplyCode(const std::string& AText);

protected:
  /// To another enhanced code: the four values as they are.
  void AssignTo(TPersistent* ADest) const override;

private:
  uint32_t FStatusClass = 2;
  uint32_t FSubject = 0;
  uint32_t FDetails = 0;
  bool FAvailable = false;
};

/// A failed SMTP reply: ErrorCode is its numeric code, the message its text (lines joined
/// with CR LF), EnhancedCode a copy of the reply's (unavailable when the reply had none).
class EZnSMTPReplyError : public EZnReplyRFCError {
public:
  EZnSMTPReplyError(int32_t AErrCode, const TZnSMTPEnhancedCode& AEnhanced, const std::string& AReplyMessage);
  const TZnSMTPEnhancedCode& EnhancedCode() const { return *FEnhancedCode; }

private:
  // Exceptions are copied when thrown; the copies share the one code made at construction.
  std::shared_ptr<TZnSMTPEnhancedCode> FEnhancedCode;
};

class TZnReplySMTP : public TZnReplyRFC {
public:
  explicit TZnReplySMTP(TCollection* ACollection = nullptr) : TZnReplyRFC(ACollection) {}
  TZnReplySMTP(TCollection* ACollection, TZnReplies* AReplyTexts) : TZnReplyRFC(ACollection, AReplyTexts) {}

  TZnSMTPEnhancedCode& EnhancedCode() { return FEnhancedCode; }
  const TZnSMTPEnhancedCode& EnhancedCode() const { return FEnhancedCode; }
  /// Copies AValue's values into the owned code.
  void SetEnhancedCode(const TZnSMTPEnhancedCode& AValue) { FEnhancedCode.Assign(&AValue); }

  /// SetReply(ACode, AText), then AEnhReply written to EnhancedCode.ReplyAsStr.
  void SetEnhReply(int32_t ANumericCode, const std::string& AEnhReply, const std::string& AText);

  /// Without a code the text lines as they are; without text the code (and a blank and the
  /// enhanced code when Available); else one line per text line: the code, "-" for all but
  /// the last and a blank for the last, the enhanced code and a blank when Available, then
  /// the text line.
  TStrings& GetFormattedReply() override;
  /// Clears the reply (not the enhanced code); the code is the first line's first three
  /// characters ("250-" and "250 " give 250); each line's text from its fifth character,
  /// with a leading enhanced code (or the empty word before a blank) moved to EnhancedCode.
  void SetFormattedReply(const TStrings& AValue) override;
  /// Raises EZnSMTPReplyError with NumericCode, EnhancedCode and the text.
  [[noreturn]] void RaiseReplyError() const override;

  static TZnReplyClass Class() { return TZnReplyClass::Of<TZnReplySMTP>("TZnReplySMTP"); }

protected:
  /// To another SMTP reply: the code, then the enhanced code, then the text.
  void AssignTo(TPersistent* ADest) const override;

private:
  TZnSMTPEnhancedCode FEnhancedCode;
};

/// The reply texts of an SMTP server: a collection of TZnReplySMTP.
class TZnRepliesSMTP : public TZnRepliesRFC {
public:
  explicit TZnRepliesSMTP(TPersistent* AOwner) : TZnRepliesRFC(AOwner, TZnReplySMTP::Class()) {}
};

}  // namespace Zarn
