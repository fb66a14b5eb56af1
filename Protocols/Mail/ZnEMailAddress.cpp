/*
 * Converts e-mail addresses between header text and a name/address pair, and splits or joins lists
 * of them. SetText scans one address into FName and FAddress, and Text writes the pair back with
 * quotes and escapes where needed. The list's SetEMailAddresses just cuts its input into entries
 * and leaves quotes, escapes and comments in place, because AddParsed hands each entry to SetText,
 * which interprets them. SortByDomain and AddressesByDomain also copy items by way of Text and
 * SetText, so formatting and scanning must stay compatible.
 */
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

// The dot is absent, so GetFormattedAddress adds it to this set before testing a local part.
const char* const ZnEMailWordSet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~";
const char* const ZnEMailNameSet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'*+-/=?_`{}|~ ";
const char* const ZnEMailEscapedSet = "\\\"";

namespace {

constexpr const char* cBlanks = " \t";

/// The first position at or after AFrom of any character of ASet; npos when none.
size_t FindFirstOf(const std::string& AText, const char* ASet, size_t AFrom) {
  return AFrom >= AText.size() ? std::string::npos : AText.find_first_of(ASet, AFrom);
}

/// AText with a backslash before each backslash and double quote.
std::string Escape(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size() + 2);
  for (char LChar : AText) {
    if (LChar == '\\' || LChar == '"') LResult += '\\';
    LResult += LChar;
  }
  return LResult;
}

}  // namespace

int FirstOfSet(const std::string& ASet, const std::string& AText) {
  const size_t LPos = AText.find_first_of(ASet);
  return LPos == std::string::npos ? 0 : static_cast<int>(LPos) + 1;
}

int FirstNotInSet(const std::string& ASet, const std::string& AText) {
  const size_t LPos = AText.find_first_not_of(ASet);
  return LPos == std::string::npos ? 0 : static_cast<int>(LPos) + 1;
}

std::string StripSetChars(const std::string& ASet, const std::string& AText) {
  const size_t LFirst = AText.find_first_not_of(ASet);
  if (LFirst == std::string::npos) return std::string();
  const size_t LLast = AText.find_last_not_of(ASet);
  return AText.substr(LFirst, LLast - LFirst + 1);
}

// ---------------------------------------------------------------------------------------
// TZnEMailAddressItem

TZnEMailAddressItem::TZnEMailAddressItem() : TCollectionItem(nullptr) {}

TZnEMailAddressItem::TZnEMailAddressItem(TCollection* ACollection) : TCollectionItem(ACollection) {}

TZnEMailAddressItem::TZnEMailAddressItem(const std::string& AText) : TCollectionItem(nullptr) { SetText(AText); }

void TZnEMailAddressItem::Assign(const TPersistent* ASource) {
  if (const auto* LSource = dynamic_cast<const TZnEMailAddressItem*>(ASource)) {
    FAddress = LSource->FAddress;
    FName = LSource->FName;
    return;
  }
  TCollectionItem::Assign(ASource);
}

std::string TZnEMailAddressItem::GetFormattedAddress() const {
  if (FAddress.empty()) return FName.empty() ? std::string() : std::string("<>");
  // Nothing that could end the header line may reach a writer.
  EZnEmailParseError::IfTrue(ZnHasLineBreakOrNul(FAddress), RSEMailAddressUnsafe);
  // The last at-sign divides the address, so an earlier one falls in the local part and forces
  // quotes: a@b@c becomes <"a@b"@c>. Everything from that at-sign on is written unchanged.
  const size_t LAt = FAddress.rfind('@');
  const std::string LLocal = LAt == std::string::npos ? FAddress : FAddress.substr(0, LAt);
  const std::string LRest = LAt == std::string::npos ? std::string() : FAddress.substr(LAt);
  // Dots pass unquoted ("john.doe"); any other character outside the word set, wherever it
  // stands, quotes the local part.
  if (LLocal.find_first_not_of(std::string(ZnEMailWordSet) + ".") != std::string::npos)
    return "<\"" + Escape(LLocal) + "\"" + LRest + ">";
  return FName.empty() ? FAddress : "<" + FAddress + ">";
}

std::string TZnEMailAddressItem::Text() const {
  if (FName.empty() || FName == UpperCase(FAddress)) return GetFormattedAddress();
  if (FName.find_first_not_of(ZnEMailNameSet) == std::string::npos) return FName + " " + GetFormattedAddress();
  return "\"" + Escape(FName) + "\" " + GetFormattedAddress();
}

void TZnEMailAddressItem::SetText(const std::string& AValue) {
  FAddress.clear();
  FName.clear();
  const std::string S = Trim(AValue);
  if (S.empty()) return;
  // With none of these characters there is nothing to split, and the whole text becomes the
  // address even without an at-sign: postmaster gives Address postmaster and no name.
  if (S.find_first_of("(\"< @\t") == std::string::npos) {
    FAddress = S;
    return;
  }
  // LInAddress and LAfterAt end at the closing angle bracket, but LInBrackets stays set for the
  // rest of the text; that is how an at-sign after the bracket is recognised.
  bool LInQuote = false, LAfterAt = false, LInBrackets = false, LInAddress = false;
  int LDepth = 0;
  size_t LQuoteStart = 0;  // where the quoted text began in Name or Address
  size_t R = 0;  // start of the remaining text: an index, never a copy
  for (;;) {
    const char* LSet;
    if (LDepth > 0)
      LSet = "()\\";
    else if (LInQuote)
      LSet = "\"\\";
    else if (LAfterAt)
      LSet = LInBrackets ? ".>(" : ".( ";
    else if (LInAddress)
      LSet = "\"(@>";
    else
      LSet = "(\"< @\t";
    const size_t P = FindFirstOf(S, LSet, R);
    if (P == std::string::npos) break;
    const std::string LBefore = S.substr(R, P - R);
    const bool LAtStart = P == R;
    switch (S[P]) {
      case ' ':
      case '\t':
        // A blank right after a word is stored with it; a further blank finds an empty LBefore and
        // is skipped, so a run of blanks between two name words shrinks to one.
        if (!LAtStart) {
          if (LAfterAt)
            FAddress += Trim(LBefore);
          else
            FName += S.substr(R, P - R + 1);
        }
        R = P + 1;
        break;
      case '"':
        if (LInQuote) {
          // The quoted text is trimmed as a whole: blanks inside it, next to an escaped
          // character too, are kept.
          std::string& LTarget = LInBrackets ? FAddress : FName;
          // substr raises when its start lies beyond the end, so the mark is held within the
          // target's length.
          if (LQuoteStart > LTarget.size()) LQuoteStart = LTarget.size();
          LTarget += LBefore;
          LTarget = LTarget.substr(0, LQuoteStart) + Trim(LTarget.substr(LQuoteStart));
          LInQuote = false;
        } else {
          // A quote inside a word: the text before it belongs to the name (or the address
          // being collected) as it stands.
          if (!LAtStart) (LInAddress ? FAddress : FName) += LBefore;
          LInQuote = true;
          LQuoteStart = (LInBrackets ? FAddress : FName).size();
        }
        R = P + 1;
        break;
      case '(':
        if (!LAtStart) {
          if (LInAddress)
            FAddress += Trim(LBefore);
          else if (LDepth == 0)
            FName += LBefore;
        }
        ++LDepth;
        R = P + 1;
        break;
      case ')':
        if (LDepth > 0) --LDepth;
        R = P + 1;
        break;
      case '.':
        if (LInBrackets) {
          // Blanks on either side of a dot in a bracketed domain vanish: b . c is stored as b.c.
          FAddress += StripSetChars(cBlanks, Trim(LBefore)) + ".";
          R = P + 1;
          while (R < S.size() && S[R] == ' ') ++R;
        } else {
          FAddress += S.substr(R, P - R + 1);
          R = P + 1;
        }
        break;
      case '<':
        if (!LAtStart) FName += LBefore;
        FName = StripSetChars(cBlanks, Trim(FName));
        LInBrackets = true;
        LInAddress = true;
        R = P + 1;
        break;
      case '>':
        LInAddress = false;
        LAfterAt = false;
        FAddress += StripSetChars(cBlanks, Trim(LBefore));
        R = P + 1;
        break;
      case '@':
        LAfterAt = true;
        if (!LInAddress) {
          if (LInBrackets) EZnEmailParseError::Toss(RSEMailSymbolOutsideAddress);
          LInAddress = true;
        }
        FAddress += S.substr(R, P - R + 1);
        R = P + 1;
        break;
      case '\\':
        // Within quotes the character after the backslash is taken literally, so an escaped quote
        // does not close the string. Within a comment both are skipped, so an escaped parenthesis
        // leaves the depth alone.
        if (LInQuote && P + 1 < S.size()) (LInAddress ? FAddress : FName) += LBefore + S[P + 1];
        R = P + 2 > S.size() ? S.size() : P + 2;
        break;
      default:
        R = P + 1;
        break;
    }
  }
  if (LInAddress && !LInBrackets && R < S.size()) FAddress += StripSetChars(cBlanks, Trim(S.substr(R)));
}

std::string TZnEMailAddressItem::Domain() const {
  const size_t LAt = FAddress.rfind('@');
  return LAt == std::string::npos ? std::string() : FAddress.substr(LAt + 1);
}

void TZnEMailAddressItem::SetDomain(const std::string& AValue) {
  const size_t LAt = FAddress.find('@');
  FAddress = (LAt == std::string::npos ? FAddress : FAddress.substr(0, LAt)) + "@" + AValue;
}

std::string TZnEMailAddressItem::User() const {
  const size_t LAt = FAddress.rfind('@');
  return LAt == std::string::npos ? std::string() : FAddress.substr(0, LAt);
}

void TZnEMailAddressItem::SetUser(const std::string& AValue) {
  const size_t LAt = FAddress.find('@');
  FAddress = AValue + "@" + (LAt == std::string::npos ? FAddress : FAddress.substr(LAt + 1));
}

// ---------------------------------------------------------------------------------------
// TZnEMailAddressList

TZnEMailAddressList::TZnEMailAddressList(TPersistent* AOwner)
    : TCollection(CollectionItemMaker<TZnEMailAddressItem>()), FOwner(AOwner) {}

TZnEMailAddressItem* TZnEMailAddressList::Add() { return static_cast<TZnEMailAddressItem*>(TCollection::Add()); }

std::string TZnEMailAddressList::EMailAddresses() const {
  std::string LResult;
  for (int I = 0; I < Count(); ++I) {
    if (I > 0) LResult += ", ";
    LResult += Items(I)->Text();
  }
  return LResult;
}

// The item joins the list before it is scanned, so when SetText raises, the item stays there with
// whatever it had collected.
void TZnEMailAddressList::AddParsed(const std::string& AText, bool ADropEmpty) {
  TZnEMailAddressItem* LItem = Add();
  LItem->SetText(AText);
  if (ADropEmpty) {
    const std::string LText = Trim(LItem->Text());
    if (LText.empty() || LText == "<>") delete LItem;
  }
}

void TZnEMailAddressList::SetEMailAddresses(const std::string& AValue) {
  Clear();
  if (Trim(AValue).empty()) return;
  if (AValue.find_first_of(":;(\", \t") == std::string::npos) {
    AddParsed(TrimLeft(AValue), true);
    return;
  }
  std::string C;
  bool LInQuote = false;
  int LDepth = 0;
  size_t R = 0;  // start of the remaining text
  for (;;) {
    const char* LSet = LDepth > 0 ? "(\\)" : LInQuote ? "\"\\" : ":;(\", \t";
    const size_t P = FindFirstOf(AValue, LSet, R);
    if (P == std::string::npos) {
      const std::string LRest = R < AValue.size() ? AValue.substr(R) : std::string();
      if (Trim(C).empty() && Trim(LRest).empty()) break;
      C += LRest;
      AddParsed(TrimLeft(C), true);
      break;
    }
    switch (AValue[P]) {
      case ' ':
      case '\t':
        C.append(AValue, R, P - R + 1);
        R = P + 1;
        break;
      case '"':
        C.append(AValue, R, P - R + 1);
        LInQuote = !LInQuote;
        R = P + 1;
        break;
      case '(':
        C.append(AValue, R, P - R + 1);
        ++LDepth;
        R = P + 1;
        break;
      case ')':
        C.append(AValue, R, P - R + 1);
        if (LDepth > 0) --LDepth;
        R = P + 1;
        break;
      case ',':
        C.append(AValue, R, P - R);
        AddParsed(C, true);
        C.clear();
        R = P + 1;
        break;
      case ':':
        // A group's name is dropped; its addresses follow.
        C.clear();
        R = P + 1;
        break;
      case ';':
        C.append(AValue, R, P - R);
        // The last entry of a group is kept even if it scans to an empty address; blank text alone
        // is passed over.
        if (!Trim(C).empty()) AddParsed(TrimLeft(C), false);
        C.clear();
        R = P + 1;
        break;
      case '\\':
        // Copies the backslash and the character after it, so an escaped quote does not toggle
        // LInQuote; SetText resolves the pair later. A backslash at the very end is copied alone.
        C.append(AValue, R, P + 2 > AValue.size() ? AValue.size() - R : P - R + 2);
        R = P + 2 > AValue.size() ? AValue.size() : P + 2;
        break;
      default:
        R = P + 1;
        break;
    }
  }
}

void TZnEMailAddressList::FillTStrings(TStrings* AStrings) const {
  if (!AStrings) return;
  for (int I = 0; I < Count(); ++I) AStrings->Add(Items(I)->Text());
}

void TZnEMailAddressList::SortByDomain() {
  const int N = Count();
  // Makes N passes over N - 1 neighbouring pairs, 6 comparisons for 3 items. Equal domains are not
  // swapped and keep their order. The item objects stay in place and exchange content through Text
  // and SetText, so a pointer to an item may show another address afterwards.
  for (int LPass = 0; LPass < N; ++LPass)
    for (int I = 0; I + 1 < N; ++I) {
      TZnEMailAddressItem* A = Items(I);
      TZnEMailAddressItem* B = Items(I + 1);
      if (CompareStr(A->Domain(), B->Domain()) > 0) {
        const std::string LText = A->Text();
        A->SetText(B->Text());
        B->SetText(LText);
      }
    }
}

void TZnEMailAddressList::GetDomains(TStrings* AStrings) const {
  if (!AStrings) return;
  AStrings->Clear();
  for (int I = 0; I < Count(); ++I) {
    const std::string LDomain = LowerCase(Items(I)->Domain());
    if (AStrings->IndexOf(LDomain) < 0) AStrings->Add(LDomain);
  }
}

void TZnEMailAddressList::AddressesByDomain(TZnEMailAddressList* AList, const std::string& ADomain) const {
  if (!AList) return;
  // AList must be another list than this one: it is emptied before the items are read.
  AList->Clear();
  const std::string LDomain = LowerCase(ADomain);
  for (int I = 0; I < Count(); ++I)
    if (LowerCase(Items(I)->Domain()) == LDomain) AList->Add()->SetText(Items(I)->Text());
}

}  // namespace Zarn
