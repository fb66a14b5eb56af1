#pragma once
// Numeric multi-line replies: a three-digit code, continuation lines marked by "-" after
// the code and a last line marked by a space ("250-first", "250 last").

#include <Zarn/Core/ZnReply.h>

namespace Zarn {

/// A numeric reply that was not among the allowed codes; ErrorCode is its code and the
/// message its text.
class EZnReplyRFCError : public EZnReplyError {
public:
  EZnReplyRFCError(int32_t AErrCode, const std::string& AReplyMessage)
      : EZnReplyError(AReplyMessage), FErrorCode(AErrCode) {}
  int32_t ErrorCode() const { return FErrorCode; }

private:
  int32_t FErrorCode;
};

/// A reply that runs past the connection's bound on its lines (MaxReplyLines) without its
/// last line; ErrorCode is the code of its first line (0 when it has none).
class EZnReplyRFCTooLong : public EZnReplyRFCError {
public:
  using EZnReplyRFCError::EZnReplyRFCError;
};

class TZnReplyRFC : public TZnReply {
public:
  explicit TZnReplyRFC(TCollection* ACollection = nullptr);
  TZnReplyRFC(TCollection* ACollection, TZnReplies* AReplyTexts);

  /// A number 100..999, or blank after trimming.
  bool CheckIfCodeIsValid(const std::string& ACode) const override;
  /// Without a code the text lines as they are; else "C-line" for every line but the last
  /// and "C line" for the last (the single line "C" when there is no text).
  TStrings& GetFormattedReply() override;
  /// The lines of GetFormattedReply written straight into VBytes, without the list between
  /// (for this class itself; descendants that change GetFormattedReply go through it).
  void AppendFormattedReply(TZnBytes& VBytes) override;
  /// The code is the trimmed first three characters of the first line; every line gives
  /// its text from the 5th character on.
  void SetFormattedReply(const TStrings& AValue) override;
  /// True for a line shorter than 4 characters or with a space as its 4th.
  bool IsEndMarker(const std::string& ALine) const override;
  [[noreturn]] void RaiseReplyError() const override;
  bool ReplyExists() const override;

  static TZnReplyClass Class() { return TZnReplyClass::Of<TZnReplyRFC>("TZnReplyRFC"); }

protected:
  void AssignTo(TPersistent* ADest) const override;
};

/// Replies of the numeric kind; a reply without a text of its own falls back on the item of
/// its code, then the item of its class (x00), then the built-in text of the class.
class TZnRepliesRFC : public TZnReplies {
public:
  explicit TZnRepliesRFC(TPersistent* AOwner, TZnReplyClass AReplyClass = TZnReplyRFC::Class());
  void UpdateText(TZnReply* AReply) const override;
};

}  // namespace Zarn
