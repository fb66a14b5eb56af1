#pragma once
// The POP3 reply: a status indicator ("+OK", "-ERR", or "+" for a SASL continuation), a blank
// and free text; a "-ERR" text may open with a bracketed response code ("[IN-USE]", RFC 2449
// and RFC 3206), kept apart as EnhancedCode. A status followed directly by "-" ("+OK-more")
// announces a further line of the same reply. Shared by the POP3 client and server.

#include <string>

#include <Zarn/Core/ZnReply.h>

namespace Zarn {

/// A POP3 reply that was not among the allowed statuses: ErrorCode is its status,
/// EnhancedCode a response code (empty when raised for a reply), the message its text.
class EZnReplyPOP3Error : public EZnReplyError {
public:
  EZnReplyPOP3Error(const std::string& AErrorCode, const std::string& AEnhancedCode, const std::string& AMessage)
      : EZnReplyError(AMessage), FErrorCode(AErrorCode), FEnhancedCode(AEnhancedCode) {}
  const std::string& ErrorCode() const { return FErrorCode; }
  const std::string& EnhancedCode() const { return FEnhancedCode; }

private:
  std::string FErrorCode;
  std::string FEnhancedCode;
};

ZN_EXCEPTION_CLASS(EZnPOP3ReplyException, EZnException);
ZN_EXCEPTION_CLASS(EZnPOP3ReplyInvalidEnhancedCode, EZnPOP3ReplyException);

class TZnReplyPOP3 : public TZnReply {
public:
  /// Leaves Code empty.
  explicit TZnReplyPOP3(TCollection* ACollection = nullptr) : TZnReply(ACollection) {}
  /// Code "+OK" (the server and the connection make their replies this way). In a reply
  /// collection that already holds a "+OK" item the code stays empty, since a collection
  /// holds each code once.
  TZnReplyPOP3(TCollection* ACollection, TZnReplies* AReplyTexts);

  /// The valid status texts, in table order.
  static constexpr const char* CValidStatus[] = {"+OK", "-ERR", "+"};
  /// The valid response codes, in table order.
  static constexpr const char* CValidEnhancedCodes[] = {"IN-USE", "LOGIN-DELAY", "SYS/PERM", "SYS/TEMP", "AUTH"};

  // property EnhancedCode: empty, or a bracketed response code such as "[SYS/TEMP]". Setting
  // upper-cases the value and adds the brackets; a value that is not one of the valid codes
  // raises EZnPOP3ReplyInvalidEnhancedCode and keeps the old one. '' clears it. Neither
  // Clear nor a change of Code touches it.
  const std::string& EnhancedCode() const { return FEnhancedCode; }
  void SetEnhancedCode(const std::string& AValue);

  /// A valid status text (case ignored), or an empty or blank code.
  bool CheckIfCodeIsValid(const std::string& ACode) const override;
  /// Without a code the text lines as they are; without text the code alone; else one line
  /// per text line: the code, "-" (all but the last) or a blank (the last), for "-ERR" the
  /// enhanced code and a blank when there is one, then the text.
  TStrings& GetFormattedReply() override;
  /// The status of the first line that has one (its table spelling; "-ERR" when no line has
  /// one); each line's text after the delimiter; for "-ERR" a leading response code goes to
  /// EnhancedCode as received.
  void SetFormattedReply(const TStrings& AValue) override;
  /// The delimiter lies past the line's end or holds anything but "-".
  bool IsEndMarker(const std::string& ALine) const override;
  /// Raises EZnReplyPOP3Error with Code, an empty enhanced code and the text.
  [[noreturn]] void RaiseReplyError() const override;

  /// The 1-based position of the delimiter between the status and the text: a blank, or a
  /// "-" that comes before the first blank; one past the line without either. A leading "-"
  /// (of "-ERR") is skipped. "+OK 2 messages" gives 4, "-ERR [IN-USE] locked" 5, "+OK-more" 4.
  static int32_t FindCodeTextDelin(const std::string& ALine);
  /// The 0-based index in CValidStatus of the line's status (case ignored), -1 for none.
  static int32_t ExtractTextPosArray(const std::string& ALine);
  /// Empty or blank, or "[" code "]" (text after the first "]" is not looked at) where the
  /// code is one of CValidEnhancedCodes (AStrict: exactly; else begins with one, case ignored).
  static bool IsValidEnhancedCode(const std::string& AText, bool AStrict);

  static TZnReplyClass Class() { return TZnReplyClass::Of<TZnReplyPOP3>("TZnReplyPOP3"); }

protected:
  /// To another POP3 reply: the code (checked), the enhanced code (unchecked) and the text.
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FEnhancedCode;
};

class TZnRepliesPOP3 : public TZnReplies {
public:
  explicit TZnRepliesPOP3(TPersistent* AOwner, TZnReplyClass AReplyClass = TZnReplyPOP3::Class())
      : TZnReplies(AOwner, AReplyClass) {}
};

/// The APOP digest of RFC 1939: MD5 of ATimestamp followed by APassword, as 32 lower-case
/// hexadecimal digits.
std::string ZnAPOPDigest(const std::string& ATimestamp, const std::string& APassword);

}  // namespace Zarn
