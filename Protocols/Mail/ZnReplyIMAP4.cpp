/*
 * Splits one IMAP4 response into a status word, a tag, data lines and remaining text.
 * SetFormattedReply walks the list once: each non-empty line before the last must be a "*" data
 * line, the last line decides the status, and a malformed line raises through DoReplyError.
 * RemoveUnsolicitedResponses is a separate step for afterwards: it filters the Text that parsing
 * filled and appends the unwanted lines to Extra, behind a tagged completion's text. ParseRequest
 * works on a command line instead and only picks off its tag.
 */
#include <Zarn/Protocols/Mail/ZnReplyIMAP4.h>

#include <algorithm>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

bool InTaggedReplies(const std::string& AWord) {
  return std::find(VALID_TAGGEDREPLIES.begin(), VALID_TAGGEDREPLIES.end(), AWord) != VALID_TAGGEDREPLIES.end();
}

/// Takes the first word of VLine: the text before the first blank (the whole line when it
/// has none) leaves the line with that blank; word and rest are trimmed.
std::string TakeFirstWord(std::string& VLine) {
  // Called repeatedly on the same string it walks the words: "C7 OK done" gives "C7" and leaves
  // "OK done", the next call gives "OK" and leaves "done". A line that starts with a blank gives
  // an empty word first.
  const size_t LBlank = VLine.find(' ');
  std::string LWord;
  if (LBlank == std::string::npos) {
    LWord = VLine;
    VLine.clear();
  } else {
    LWord = VLine.substr(0, LBlank);
    VLine.erase(0, LBlank + 1);
  }
  VLine = Trim(VLine);
  return Trim(LWord);
}

}  // namespace

TZnReplyIMAP4::TZnReplyIMAP4(TCollection* ACollection) : TZnReplyIMAP4(ACollection, nullptr) {}

TZnReplyIMAP4::TZnReplyIMAP4(TCollection* ACollection, TZnReplies* AReplyTexts)
    : TZnReply(ACollection, AReplyTexts), FExtra(std::make_unique<TStringList>()) {
  Clear();
}

TZnReplyIMAP4::~TZnReplyIMAP4() = default;

TStrings& TZnReplyIMAP4::Extra() {
  if (!FExtra) FExtra = std::make_unique<TStringList>();
  return *FExtra;
}

bool TZnReplyIMAP4::CheckIfCodeIsValid(const std::string& ACode) const {
  if (Trim(ACode).empty()) return true;
  return std::any_of(VALID_TAGGEDREPLIES.begin(), VALID_TAGGEDREPLIES.end(),
                     [&](const std::string& AWord) { return SameText(AWord, ACode); });
}

TStrings& TZnReplyIMAP4::GetFormattedReply() { return GetFormattedReplyStrings(); }

void TZnReplyIMAP4::Clear() {
  TZnReply::Clear();
  FSequenceNumber.clear();
  if (FExtra) FExtra->Clear();
}

void TZnReplyIMAP4::RaiseReplyError() const { throw EZnReplyIMAP4Error(RSIMAP4ReplyDefaultError); }

bool TZnReplyIMAP4::IsItANumber(const std::string& AText) {
  return std::all_of(AText.begin(), AText.end(), [](char C) { return C >= '0' && C <= '9'; });
}

bool TZnReplyIMAP4::IsItAValidSequenceNumber(const std::string& AText) {
  // The length test is needed because IsItANumber accepts an empty string: without it a lone "C"
  // would pass. The letter must be an upper-case C, so "c7" and "A1" are refused.
  return AText.size() > 1 && AText[0] == 'C' && IsItANumber(AText.substr(1));
}

bool TZnReplyIMAP4::ParseRequest(const std::string& ALine) {
  const size_t LBlank = ALine.find(' ');
  // The word is stored even when it is no valid tag: "A1 NOOP" leaves "A1" in FSequenceNumber and
  // returns False.
  FSequenceNumber = LBlank == std::string::npos ? ALine : ALine.substr(0, LBlank);
  return IsItAValidSequenceNumber(FSequenceNumber);
}

bool TZnReplyIMAP4::DoesLineHaveExpectedResponse(const std::string& ALine,
                                                 const std::vector<std::string>& AExpected) const {
  if (AExpected.empty()) return false;
  std::string LRest = ALine;
  std::string LWord = TakeFirstWord(LRest);
  // A number is skipped only when something follows it: "5 EXISTS" is matched as EXISTS, a lone
  // "5" as "5".
  if (!LRest.empty() && IsItANumber(LWord)) LWord = TakeFirstWord(LRest);
  return std::find(AExpected.begin(), AExpected.end(), LWord) != AExpected.end();
}

void TZnReplyIMAP4::RemoveUnsolicitedResponses(const std::vector<std::string>& AExpected) {
  // One pass into a new list: deleting line by line would take quadratic time on a
  // response of many unsolicited lines.
  TStrings& LText = Text();
  TStringList LKept;
  for (int I = 0, N = LText.Count(); I < N; ++I) {
    const std::string LLine = LText.Get(I);
    if (LLine.empty()) continue;
    if (DoesLineHaveExpectedResponse(LLine, AExpected)) {
      LKept.Add(LLine);
    } else {
      Extra().Add(LLine);
    }
  }
  // Equal counts mean that no line was moved or dropped, so Text already holds the kept lines in
  // order.
  if (LKept.Count() != LText.Count()) LText.Assign(&LKept);
}

void TZnReplyIMAP4::DoReplyError(const std::string& AMessage, const std::string& AOffendingLine) {
  std::string LText = AMessage;
  if (!AOffendingLine.empty()) {
    LText.append(RSIMAP4ReplyOffendingLine);
    LText.append(AOffendingLine);
  }
  throw EZnReplyIMAP4Error(LText);
}

void TZnReplyIMAP4::SetFormattedReply(const TStrings& AValue) {
  Clear();
  // What is parsed is collected first and stored at the end: the inherited code setter
  // empties the reply. A failure keeps the data lines read before it.
  TStringList LText;
  std::string LCode;
  std::string LSequence;
  std::string LExtra;
  bool LHasExtra = false;
  // Stores the data lines and the tag gathered so far, then raises. DoReplyError throws, so
  // control never comes back and the checks below need no return after a failure.
  auto LFail = [&](const char* AMessage, const std::string& ALine) {
    Text().Assign(&LText);
    FSequenceNumber = LSequence;
    DoReplyError(AMessage, ALine);
  };
  const int LCount = AValue.Count();
  // Nothing is collected yet, so this raises directly; going on would ask for the last line at
  // index -1.
  if (LCount == 0) DoReplyError(RSIMAP4ReplyEmptyList);
  for (int I = 0; I < LCount - 1; ++I) {
    const std::string LLine = AValue.Get(I);
    if (LLine.empty()) continue;
    std::string LRest = LLine;
    const std::string LWord = TakeFirstWord(LRest);
    // "* 5 EXISTS" passes both tests and is stored as "5 EXISTS". The length is tested first, so a
    // lone "FLAGS" is reported as a one-word line, not as a missing star.
    if (LRest.empty()) LFail(RSIMAP4ReplyDataLineOneWord, LLine);
    if (LWord != "*") LFail(RSIMAP4ReplyDataLineNoStar, LLine);
    LText.Add(LRest);
  }
  const std::string LLast = AValue.Get(LCount - 1);
  if (LLast.empty()) LFail(RSIMAP4ReplyLastLineEmpty, std::string());
  std::string LRest = LLast;
  const std::string LWord = TakeFirstWord(LRest);
  // A status word without star or tag, as in "+ go ahead": Code becomes "+", Text gets "go ahead"
  // and the tag stays empty. Text gets a line even when nothing follows the word.
  if (InTaggedReplies(LWord)) {
    LCode = LWord;
    LText.Add(LRest);
  } else if (LWord == "*") {
    if (LRest.empty()) LFail(RSIMAP4ReplyOnlyStar, std::string());
    // Set before the remaining checks, so a failure from here on still leaves "*" in
    // SequenceNumber.
    LSequence.assign(1, '*');
    const std::string LStatus = TakeFirstWord(LRest);
    if (LRest.empty()) LFail(RSIMAP4ReplyOnlyStar2, std::string());
    if (!InTaggedReplies(LStatus)) LFail(RSIMAP4ReplyStarNotValid, LLast);
    LCode = LStatus;
    LText.Add(LRest);
  } else {
    if (!IsItAValidSequenceNumber(LWord)) LFail(RSIMAP4ReplyNoCommandReference, LLast);
    if (LRest.empty()) LFail(RSIMAP4ReplyTagOnly, LLast);
    LSequence = LWord;
    // "C7 OK done" gives the status OK and keeps "done" for Extra, so Text holds data lines only.
    // Some text must follow the status word: "C7 OK" raises.
    const std::string LStatus = TakeFirstWord(LRest);
    if (LRest.empty()) LFail(RSIMAP4ReplyTagLogicError, LLast);
    if (!InTaggedReplies(LStatus)) LFail(RSIMAP4ReplyTagNotValid, LLast);
    LCode = LStatus;
    LExtra = LRest;
    LHasExtra = true;
  }
  SetCode(LCode);
  Text().Assign(&LText);
  FSequenceNumber = LSequence;
  if (LHasExtra) Extra().Add(LExtra);
}

void TZnReplyIMAP4::AssignTo(TPersistent* ADest) const {
  TZnReply::AssignTo(ADest);
  // A destination of another class gets the inherited part only, as it has no tag or Extra to
  // fill.
  if (auto LDest = dynamic_cast<TZnReplyIMAP4*>(ADest)) {
    LDest->FSequenceNumber = FSequenceNumber;
    if (FExtra) LDest->Extra().Assign(FExtra.get());
  }
}

}  // namespace Zarn
