#pragma once
// The FTP reply: the numeric multi-line reply whose middle lines may carry the code
// ("220-text") or be indented instead ("  text"). ReplyFormat says which form a reply was
// read in and is written back in. Shared by the FTP client and server.

#include <Zarn/Core/ZnReplyRFC.h>

namespace Zarn {

enum TZnReplyRFCFormat { rfNormal, rfIndentMidLines };

class TZnReplyFTP : public TZnReplyRFC {
public:
  explicit TZnReplyFTP(TCollection* ACollection = nullptr) : TZnReplyRFC(ACollection) {}
  TZnReplyFTP(TCollection* ACollection, TZnReplies* AReplyTexts) : TZnReplyRFC(ACollection, AReplyTexts) {}

  // property ReplyFormat (rfNormal by default; reading a reply sets it)
  TZnReplyRFCFormat ReplyFormat() const { return FReplyFormat; }
  void SetReplyFormat(TZnReplyRFCFormat AValue) { FReplyFormat = AValue; }

  /// Without a code the text lines as they are; no text: the code alone; else "C-text" for
  /// the first line, "C-text" (rfNormal) or " text" (rfIndentMidLines) for the middle ones
  /// and "C text" for the last.
  TStrings& GetFormattedReply() override;
  /// The code from the first line ("220-" or "220 "); every later line that starts with
  /// the code gives its text from the 5th character on, any other line its left-trimmed
  /// text (an indented one switches ReplyFormat to rfIndentMidLines).
  void SetFormattedReply(const TStrings& AValue) override;
  /// True for a line of at most three characters that is a number, or a line whose first
  /// three characters are a number followed by a blank. It judges one line alone: the
  /// client ends a multi-line reply only at a line that starts with the reply's own code
  /// (see IsFinalLine).
  bool IsEndMarker(const std::string& ALine) const override;
  /// Whether ALine ends a reply whose first line carries ACode (RFC 959 4.2): ACode
  /// followed by a blank, or ACode alone. For a one-line reply IsEndMarker decides.
  static bool IsFinalLine(const std::string& ACode, const std::string& ALine);
  /// Whether ALine (the first line itself, or a later one) is the last line of the reply
  /// that AFirstLine opens: after "NNN-" only IsFinalLine of that code, otherwise the
  /// first end marker (IsEndMarker).
  static bool IsReplyEnd(const std::string& AFirstLine, const std::string& ALine, bool AIsFirstLine);

  static TZnReplyClass Class() { return TZnReplyClass::Of<TZnReplyFTP>("TZnReplyFTP"); }

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  TZnReplyRFCFormat FReplyFormat = rfNormal;
};

/// Replies of an FTP server's reply-text collection.
class TZnRepliesFTP : public TZnRepliesRFC {
public:
  explicit TZnRepliesFTP(TPersistent* AOwner) : TZnRepliesRFC(AOwner, TZnReplyFTP::Class()) {}
};

}  // namespace Zarn
