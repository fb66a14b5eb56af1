/*
 * Keeps a protocol reply as a code with lines of text, and lets a collection of such replies lend
 * default texts by code. SetCode validates a new code, refuses a duplicate within the collection
 * and empties the old text, so callers set the code first and the text after. UpdateText fills a
 * textless reply from another one with the same code. For sending, AppendFormattedReply asks the
 * virtual GetFormattedReply for lines and ends each with CR LF; the base supplies none, so
 * descendants build them.
 */
#include <Zarn/Core/ZnReply.h>

#include <charconv>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

std::string ZnJoinReplyLines(const TStrings& AStrings) {
  std::string LResult;
  // The break goes before every line but the first: "a" and "b" give "a\r\nb", and no lines give
  // an empty string.
  for (int I = 0, N = AStrings.Count(); I < N; ++I) {
    if (I > 0) LResult += "\r\n";
    LResult += AStrings.Get(I);
  }
  return LResult;
}

// ---------------------------------------------------------------------------------------
// TZnReply

TZnReply::TZnReply(TCollection* ACollection) : TCollectionItem(ACollection) {}

TZnReply::TZnReply(TCollection* ACollection, TZnReplies* AReplyTexts)
    : TCollectionItem(ACollection), FReplyTexts(AReplyTexts) {}

TZnReply::~TZnReply() = default;

void TZnReply::SetCode(const std::string& AValue) {
  // Setting the same code again keeps the text. It also means the duplicate search below cannot
  // hit this item itself, since its code differs from AValue.
  if (AValue == FCode) return;
  // Both tests throw before anything is changed, so a refused code leaves the old code and text in
  // place.
  if (!CheckIfCodeIsValid(AValue)) EZnException::Toss(Format(RSReplyInvalidCode, AValue));
  if (auto LReplies = dynamic_cast<const TZnReplies*>(Collection())) {
    if (LReplies->Find(AValue) != nullptr) EZnException::Toss(RSReplyCodeAlreadyExists + AValue);
  }
  Clear();
  FCode = AValue;
  FNumericCode = StrToIntDef(FCode, 0);
}

void TZnReply::SetNumericCode(int32_t AValue) { SetCode(IntToStr(AValue)); }

void TZnReply::TakeCode(const TZnReply& ASource) {
  // The shortcut below needs both conditions: a collection demands the duplicate search, and
  // another class may accept codes this one rejects, as the numeric reply takes only 100 to 999 or
  // blank.
  if (Collection() != nullptr || typeid(*this) != typeid(ASource)) {
    SetCode(ASource.FCode);
    return;
  }
  if (ASource.FCode == FCode) return;
  Clear();
  FCode = ASource.FCode;
  FNumericCode = ASource.FNumericCode;
}

namespace {

// Whether the two lists have the settings an assignment copies along with the lines.
bool SameListSettings(const TStrings& ATarget, const TStrings& AValue) {
  return ATarget.Delimiter() == AValue.Delimiter() && ATarget.QuoteChar() == AValue.QuoteChar() &&
         ATarget.NameValueSeparator() == AValue.NameValueSeparator() &&
         ATarget.StrictDelimiter() == AValue.StrictDelimiter() && ZnSameString(ATarget.LineBreak(), AValue.LineBreak());
}

// Whether assigning AValue to ATarget would change nothing: no lines over none, with the
// same list settings, and no one watching ATarget for the change. A command takes its
// handler's reply, mostly without text, into its own emptied one at every line.
bool AssignChangesNothing(const TStringList& ATarget, const TStrings& AValue) {
  return AValue.Count() == 0 && ATarget.Count() == 0 && !ATarget.OnChanging && !ATarget.OnChange &&
         SameListSettings(ATarget, AValue);
}

}  // namespace

void TZnReply::SetText(const TStrings& AValue) {
  if (AssignChangesNothing(FText, AValue)) return;
  FText.Assign(&AValue);
}

bool TZnReply::SameCodeAndText(const TZnReply& ASource) const {
  return ZnSameString(FCode, ASource.FCode) && FText.SameLines(ASource.FText) && SameListSettings(FText, ASource.FText);
}

std::string TZnReply::DisplayName() const {
  return FText.Count() > 0 ? FCode + " " + FText.Get(0) : FCode;
}

bool TZnReply::CheckIfCodeIsValid(const std::string& ACode) const {
  (void)ACode;
  return true;
}

TStrings& TZnReply::GetFormattedReplyStrings() {
  // One list per reply is reused, so a second call empties the lines a caller still holds by
  // reference from the first.
  FFormattedReply.Clear();
  return FFormattedReply;
}

TStrings& TZnReply::GetFormattedReply() { return GetFormattedReplyStrings(); }

void TZnReply::AppendFormattedReply(TZnBytes& VBytes) {
  TStrings& LLines = GetFormattedReply();
  for (int I = 0, N = LLines.Count(); I < N; ++I) {
    const std::string LLine = LLines.Get(I);
    VBytes.insert(VBytes.end(), LLine.begin(), LLine.end());
    VBytes.push_back(uint8_t('\r'));
    VBytes.push_back(uint8_t('\n'));
  }
}

void TZnReply::Clear() {
  // An empty text no one watches is left alone.
  if (FText.Count() != 0 || FText.OnChanging || FText.OnChange) FText.Clear();
  FCode.clear();
  FNumericCode = 0;
}

bool TZnReply::IsEndMarker(const std::string& ALine) const {
  (void)ALine;
  return false;
}

bool TZnReply::ReplyExists() const { return !FCode.empty(); }

void TZnReply::SetReply(int32_t ACode, const std::string& AText) {
  // The digits go straight into the code's text (short enough to need no allocation).
  char LDigits[16];
  // The longest int32_t, "-2147483648", has 11 characters, so the conversion cannot run out of
  // room. to_chars writes no terminating NUL, hence the length taken from the end pointer.
  const auto LEnd = std::to_chars(LDigits, LDigits + sizeof LDigits, ACode).ptr;
  SetReply(std::string(LDigits, static_cast<size_t>(LEnd - LDigits)), AText);
}

void TZnReply::SetReply(const std::string& ACode, const std::string& AText) {
  SetCode(ACode);
  FText.SetText(AText);
}

void TZnReply::UpdateText() {
  // The reply texts lend a text only to a reply without one.
  if (FReplyTexts && FText.Count() == 0) FReplyTexts->UpdateText(this);
}

void TZnReply::AssignTo(TPersistent* ADest) const {
  if (auto LDest = dynamic_cast<TZnReply*>(ADest)) {
    // The code goes first: setting it empties the text.
    LDest->SetCode(FCode);
    LDest->SetText(FText);
    return;
  }
  TCollectionItem::AssignTo(ADest);
}

// ---------------------------------------------------------------------------------------
// TZnReplies

TZnReplies::TZnReplies(TPersistent* AOwner, TZnReplyClass AReplyClass)
    : TCollection([AReplyClass](TCollection* ACollection) -> TCollectionItem* {
        // Items get no reply texts of their own (nullptr), so calling UpdateText() on an item does
        // nothing; the collection's UpdateText takes the reply as an argument instead.
        return AReplyClass.New(ACollection, nullptr);
      }),
      FOwner(AOwner),
      FReplyClass(AReplyClass) {}

TZnReplies::~TZnReplies() = default;

TZnReply* TZnReplies::Add() { return static_cast<TZnReply*>(TCollection::Add()); }

TZnReply* TZnReplies::Add(int32_t ACode, const std::string& AText) { return Add(IntToStr(ACode), AText); }

TZnReply* TZnReplies::Add(const std::string& ACode, const std::string& AText) {
  // The guard deletes the new item if SetReply throws, for example on a code another item already
  // has; release gives up that guard on success.
  std::unique_ptr<TZnReply> LReply(Add());
  LReply->SetReply(ACode, AText);
  return LReply.release();
}

TZnReply* TZnReplies::Find(const std::string& ACode, const TZnReply* AIgnore) const {
  // A blank code matches nothing, so several items may be blank at once without SetCode reporting
  // a duplicate.
  if (ACode.empty()) return nullptr;
  for (int I = 0, N = Count(); I < N; ++I) {
    TZnReply* LReply = Items(I);
    if (LReply != AIgnore && LReply->Code() == ACode) return LReply;
  }
  return nullptr;
}

void TZnReplies::UpdateText(TZnReply* AReply) const {
  if (AReply->Text().Count() > 0) return;
  // AReply is passed as the one to ignore because it may be an item here, and would otherwise find
  // its own empty text.
  if (TZnReply* LReply = Find(AReply->Code(), AReply)) AReply->SetText(LReply->Text());
}

}  // namespace Zarn
