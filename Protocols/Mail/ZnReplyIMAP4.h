#pragma once
// The IMAP4 reply: the lines of one response (untagged "*" data lines, then a completion
// line: a tag such as "C7", a status word and text; or an untagged status line; or a "+"
// continuation request) turned into a status word (Code), the data lines the caller asked
// for (Text, each without its "*") and everything else (Extra). The client reads the lines
// itself and hands the whole list to SetFormattedReply; the server writes plain lines. An
// IMAP4 reply has no numeric code and never formats itself for the wire.

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Core/ZnReply.h>

namespace Zarn {

/// Every failure of the IMAP4 reply: a response that cannot be parsed.
ZN_EXCEPTION_CLASS(EZnReplyIMAP4Error, EZnReplyError);

/// The six status words, in table order; membership tests are exact and case-sensitive.
inline const std::vector<std::string> VALID_TAGGEDREPLIES = {"OK", "NO", "BAD", "PREAUTH", "BYE", "+"};

inline constexpr const char* RSIMAP4ReplyDefaultError = "Default RaiseReply error";
inline constexpr const char* RSIMAP4ReplyOffendingLine = ", offending line: ";
inline constexpr const char* RSIMAP4ReplyEmptyList =
    "Unexpected: Logic error, SetFormattedReply called with an empty list of parameters";
inline constexpr const char* RSIMAP4ReplyDataLineOneWord =
    "Unexpected: Non-last response line (i.e. a data line) only contained one word, instead of a * followed by one "
    "or more words";
inline constexpr const char* RSIMAP4ReplyDataLineNoStar =
    "Unexpected: Non-last response line (i.e. a data line) did not start with a *";
inline constexpr const char* RSIMAP4ReplyLastLineEmpty =
    "Unexpected: Response (last) line was empty instead of containing a line with a response code like OK, NO, BAD, "
    "etc";
inline constexpr const char* RSIMAP4ReplyOnlyStar = "Unexpected: Response (last) line contained only a *";
inline constexpr const char* RSIMAP4ReplyOnlyStar2 = "Unexpected: Response (last) line contained only a * (type 2)";
inline constexpr const char* RSIMAP4ReplyStarNotValid =
    "Unexpected: Response (last) line started with a * but next word was not a valid response like OK, BAD, etc";
inline constexpr const char* RSIMAP4ReplyNoCommandReference =
    "Unexpected: Line does not start with a command reference (like C41), a *, or a valid response like OK, BAD, etc";
inline constexpr const char* RSIMAP4ReplyTagOnly =
    "Unexpected: Response (last) line started with a command reference (like C41) but nothing else";
inline constexpr const char* RSIMAP4ReplyTagLogicError =
    "Unexpected: Logic error, line starts with a command reference (like C41) but nothing else, why was an exception "
    "not thrown earlier?";
inline constexpr const char* RSIMAP4ReplyTagNotValid =
    "Unexpected: Line starts with a command reference (like C41) but next word was not a valid response like OK, BAD, "
    "etc";

class TZnReplyIMAP4 : public TZnReply {
public:
  explicit TZnReplyIMAP4(TCollection* ACollection = nullptr);
  TZnReplyIMAP4(TCollection* ACollection, TZnReplies* AReplyTexts);
  ~TZnReplyIMAP4() override;

  /// The completion line's text after the tag and status word, and every data line the
  /// caller did not expect; owned.
  TStrings& Extra();
  /// The completion line's tag ("C" and digits), "*" for an untagged status line, '' after
  /// Clear.
  const std::string& SequenceNumber() const { return FSequenceNumber; }
  void SetSequenceNumber(const std::string& AValue) { FSequenceNumber = AValue; }

  /// One of VALID_TAGGEDREPLIES (case ignored), or an empty or blank code.
  bool CheckIfCodeIsValid(const std::string& ACode) const override;
  /// The formatted-lines list, emptied.
  TStrings& GetFormattedReply() override;
  /// Parses one complete response; raises EZnReplyIMAP4Error on a malformed one (what was
  /// filled before the failure stays).
  void SetFormattedReply(const TStrings& AValue) override;
  /// Empties Code, Text, SequenceNumber and Extra.
  void Clear() override;
  /// Raises EZnReplyIMAP4Error "Default RaiseReply error".
  [[noreturn]] void RaiseReplyError() const override;

  /// Every character is a decimal digit ('' counts as a number).
  static bool IsItANumber(const std::string& AText);
  /// "C" followed by digits, at least one (C0, C42).
  static bool IsItAValidSequenceNumber(const std::string& AText);
  /// SequenceNumber := the line's first blank-delimited word; whether it is a valid tag.
  bool ParseRequest(const std::string& ALine);
  /// The line's response word (its first word, or the word after a leading number: "5
  /// EXISTS" gives EXISTS) is in AExpected (exact). An empty list matches nothing.
  bool DoesLineHaveExpectedResponse(const std::string& ALine, const std::vector<std::string>& AExpected) const;
  /// Moves every Text line without an expected response to Extra (order kept); empty lines go.
  void RemoveUnsolicitedResponses(const std::vector<std::string>& AExpected);
  /// Raises EZnReplyIMAP4Error with AMessage, followed by ", offending line: " and the line
  /// when there is one.
  [[noreturn]] static void DoReplyError(const std::string& AMessage, const std::string& AOffendingLine = std::string());

  static TZnReplyClass Class() { return TZnReplyClass::Of<TZnReplyIMAP4>("TZnReplyIMAP4"); }

protected:
  void AssignTo(TPersistent* ADest) const override;

private:
  std::unique_ptr<TStringList> FExtra;
  std::string FSequenceNumber;
};

/// The reply collection of the IMAP4 server, whose items are TZnReplyIMAP4.
class TZnRepliesIMAP4 : public TZnReplies {
public:
  explicit TZnRepliesIMAP4(TPersistent* AOwner) : TZnReplies(AOwner, TZnReplyIMAP4::Class()) {}
};

}  // namespace Zarn
