#include <Zarn/Protocols/Foundation/ZnHeaderList.h>

#include <algorithm>
#include <typeinfo>
#include <vector>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

bool IsContinuation(const std::string& ALine) { return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t'); }

// Whether the name of ALine, which ends at ANameEnd, is AName, case ignored; in place.
bool NameIs(const std::string& ALine, size_t ANameEnd, std::string_view AName) {
  if (ANameEnd != AName.size()) return false;
  for (size_t I = 0; I < ANameEnd; ++I) {
    if (UpCase(ALine[I]) != UpCase(AName[I])) return false;
  }
  return true;
}

// The lines of AText split at CR LF, right-trimmed. A continuation line of blanks only is
// left out: written out it would read as the empty line that ends a header block.
std::unique_ptr<TStringList> SplitLines(const std::string& AText) {
  auto LResult = std::make_unique<TStringList>();
  size_t LStart = 0;
  for (;;) {
    const size_t LEnd = AText.find("\r\n", LStart);
    std::string LPiece = TrimRight(AText.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart));
    if (!LPiece.empty() || LResult->Count() == 0) LResult->Add(LPiece);
    if (LEnd == std::string::npos) return LResult;
    LStart = LEnd + 2;
  }
}

}  // namespace

bool ZnSameStringListSettings(const TStringList& A, const TStringList& B) {
  return typeid(A) == typeid(B) && A.Delimiter() == B.Delimiter() && A.QuoteChar() == B.QuoteChar() &&
         A.NameValueSeparator() == B.NameValueSeparator() && A.StrictDelimiter() == B.StrictDelimiter() &&
         A.CaseSensitive() == B.CaseSensitive() && A.LineBreak() == B.LineBreak() &&
         A.UpdateCount() == B.UpdateCount() && A.Sorted() == B.Sorted() && A.Duplicates() == B.Duplicates() &&
         A.OwnsObjects() == B.OwnsObjects() && !A.OnChange && !A.OnChanging && !B.OnChange && !B.OnChanging;
}

bool TZnHeaderList::SameSettings(const TZnHeaderList& AOther) const {
  return ZnSameStringListSettings(*this, AOther) && FNameSeparator == AOther.FNameSeparator &&
         FCaseSensitiveNames == AOther.FCaseSensitiveNames && FJoinFoldedLines == AOther.FJoinFoldedLines &&
         FFoldOnWrite == AOther.FFoldOnWrite && FFoldWidth == AOther.FFoldWidth;
}

std::string_view TZnHeaderList::TrimmedSeparator() const {
  // Right-trimmed without making a copy of it: this runs for every lookup.
  return TrimRightView(FNameSeparator);
}

size_t TZnHeaderList::NameEnd(const std::string& ALine) const {
  const std::string_view LSeparator = TrimmedSeparator();
  return LSeparator.empty() ? std::string::npos : ALine.find(LSeparator.data(), 0, LSeparator.size());
}

std::string TZnHeaderList::GetNameFromLine(int AIndex) const {
  const std::string LLine = Get(AIndex);
  const size_t LEnd = NameEnd(LLine);
  if (LEnd == std::string::npos) return std::string();
  const std::string LName = LLine.substr(0, LEnd);
  return FCaseSensitiveNames ? LName : UpperCase(LName);
}

std::string TZnHeaderList::GetValueFromLine(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) return std::string();
  const std::string& LLine = GetRef(AIndex);
  const size_t LEnd = NameEnd(LLine);
  const size_t LStart = LEnd == std::string::npos ? 1 : LEnd + TrimmedSeparator().size();
  // Trimmed as it is taken out: one copy of the value.
  std::string LValue(LStart < LLine.size() ? TrimView(std::string_view(LLine).substr(LStart)) : std::string_view());
  if (FJoinFoldedLines) {
    // Appended in place, so that a value of many fold lines costs its length, not its square.
    for (int I = AIndex + 1; I < Count(); ++I) {
      const std::string& LLine = GetRef(I);
      if (!IsContinuation(LLine)) break;
      const std::string LPiece = Trim(LLine);
      if (LPiece.empty()) continue;
      if (!LValue.empty()) LValue += ' ';
      LValue += LPiece;
    }
  }
  return LValue;
}

int TZnHeaderList::IndexOfName(std::string_view AName) const {
  const std::string_view LSeparator = TrimmedSeparator();
  if (LSeparator.empty()) return -1;
  for (int I = 0; I < Count(); ++I) {
    const std::string& LLine = GetRef(I);
    // A line whose separator is not right after AName's length cannot be AName: most lines
    // are passed over without searching them.
    if (LLine.size() < AName.size() + LSeparator.size() ||
        LLine.compare(AName.size(), LSeparator.size(), LSeparator) != 0)
      continue;
    if (NameIs(LLine, NameEnd(LLine), AName)) return I;
  }
  return -1;
}

std::string TZnHeaderList::GetValue(std::string_view AName) const { return GetValueFromLine(IndexOfName(AName)); }

void TZnHeaderList::GetValues(std::initializer_list<TZnHeaderField> AFields) const {
  constexpr size_t CMarked = 64;  // fields past this many are looked up one by one
  bool LFound[CMarked] = {};
  size_t LLeft = std::min(AFields.size(), CMarked);
  for (const TZnHeaderField& LField : AFields) LField.Value->clear();
  for (size_t K = CMarked; K < AFields.size(); ++K) *AFields.begin()[K].Value = GetValue(AFields.begin()[K].Name);
  if (TrimmedSeparator().empty()) return;
  for (int I = 0; I < Count() && LLeft > 0; ++I) {
    const std::string& LLine = GetRef(I);
    const size_t LEnd = NameEnd(LLine);
    if (LEnd == std::string::npos) continue;
    // The first line of a name gives its value, as GetValue's.
    for (size_t K = 0; K < std::min(AFields.size(), CMarked); ++K) {
      if (LFound[K] || !NameIs(LLine, LEnd, AFields.begin()[K].Name)) continue;
      *AFields.begin()[K].Value = GetValueFromLine(I);
      LFound[K] = true;
      --LLeft;
    }
  }
}

void TZnHeaderList::SetValue(const std::string& AName, const std::string& AValue) {
  int LIndex = IndexOfName(AName);
  if (AValue.empty()) {
    if (LIndex >= 0) {
      if (FFoldOnWrite) DeleteFoldedLines(LIndex);
      Delete(LIndex);
    }
    return;
  }
  // What is written must stay one header: a name of visible ASCII characters without the
  // separator, and line breaks in the value only as folds.
  const std::string_view LSeparator = TrimmedSeparator();
  const bool LNameValid =
      !AName.empty() && (LSeparator.empty() || AName.find(LSeparator) == std::string::npos) &&
      std::all_of(AName.begin(), AName.end(), [](char C) { return C > ' ' && C < 0x7F && C != ':'; });
  if (!LNameValid) EZnHeaderListError::Toss(Format(RSHeaderInvalidName, AName));
  for (size_t I = 0; I < AValue.size(); ++I) {
    const bool LFold = AValue[I] == '\r' && I + 2 < AValue.size() && AValue[I + 1] == '\n' &&
                       (AValue[I + 2] == ' ' || AValue[I + 2] == '\t');
    if (LFold) {
      ++I;
    } else if (AValue[I] == '\0' || AValue[I] == '\r' || AValue[I] == '\n') {
      EZnHeaderListError::Toss(Format(RSHeaderInvalidValue, AName));
    }
  }

  std::string LLine;
  LLine.reserve(AName.size() + FNameSeparator.size() + AValue.size());
  LLine.append(AName).append(FNameSeparator).append(AValue);
  const bool LOneLine = LLine.find("\r\n") == std::string::npos;
  if (!FFoldOnWrite && LOneLine) {
    // One line: trimmed in place, put or appended as it is.
    LLine.resize(TrimRightView(LLine).size());
    if (LIndex < 0) {
      Add(LLine);
    } else {
      Put(LIndex, LLine);
    }
    return;
  }
  if (LIndex < 0) LIndex = Add(std::string());
  if (FFoldOnWrite) {
    DeleteFoldedLines(LIndex);
    // A line within the width is its own only piece, without its trailing blanks.
    size_t LEnd = LLine.size();
    while (LEnd > 0 && (LLine[LEnd - 1] == ' ' || LLine[LEnd - 1] == '\t')) --LEnd;
    if (LOneLine && (FFoldWidth <= 0 || LEnd <= static_cast<size_t>(FFoldWidth))) {
      Put(LIndex, LLine.substr(0, LEnd));
    } else {
      FoldAndInsert(LLine, LIndex);
    }
  } else {
    PutPieces(*SplitLines(LLine), LIndex);
  }
}

std::string TZnHeaderList::GetName(int AIndex) const {
  const std::string LLine = Get(AIndex);
  const size_t LEnd = LLine.find(FNameSeparator);
  return LEnd == std::string::npos ? std::string() : LLine.substr(0, LEnd);
}

void TZnHeaderList::Extract(std::string_view AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  for (int I = 0; I < Count(); ++I) {
    const std::string& LLine = GetRef(I);
    const size_t LEnd = NameEnd(LLine);
    if (LEnd == std::string::npos ? AName.empty() : NameIs(LLine, LEnd, AName)) ADest->Add(GetValueFromLine(I));
  }
}

void TZnHeaderList::AddStdValues(const TStrings& ASource) {
  for (int I = 0; I < ASource.Count(); ++I) {
    std::string LLine = ASource[I];
    if (const size_t LAt = LLine.find('='); LAt != std::string::npos) LLine.replace(LAt, 1, FNameSeparator);
    Add(LLine);
  }
}

void TZnHeaderList::ConvertToStdValues(TStrings& ADest) const {
  for (int I = 0; I < Count(); ++I) {
    std::string LLine = Get(I);
    if (const size_t LAt = LLine.find(FNameSeparator); LAt != std::string::npos) {
      LLine.replace(LAt, FNameSeparator.size(), "=");
    }
    ADest.Add(LLine);
  }
}

std::unique_ptr<TStringList> TZnHeaderList::FoldLine(const std::string& ALine) const {
  // Folds given in the line (CR LF and a blank or TAB) are kept; each piece between them is
  // folded on its own. The name is never a fold point, nor a continuation line's first blank.
  auto LResult = std::make_unique<TStringList>();
  const size_t LNameEnd = NameEnd(ALine);
  size_t LStart = 0;
  for (;;) {
    const size_t LEnd = ALine.find("\r\n", LStart);
    const std::string LSegment = ALine.substr(LStart, LEnd == std::string::npos ? std::string::npos : LEnd - LStart);
    if (LStart == 0) {
      // The first fold point is after the value's first word: a header line is not left
      // with its name alone.
      size_t LValueStart = LNameEnd == std::string::npos ? 0 : LNameEnd + 1;
      while (LValueStart < LSegment.size() && (LSegment[LValueStart] == ' ' || LSegment[LValueStart] == '\t')) {
        ++LValueStart;
      }
      FoldSegment(LSegment, LValueStart, *LResult);
    } else if (!Trim(LSegment).empty()) {
      // A continuation line of blanks only is left out: written out it would read as the
      // empty line that ends a header block.
      FoldSegment(LSegment, 1, *LResult);
    }
    if (LEnd == std::string::npos) return LResult;
    LStart = LEnd + 2;
  }
}

void TZnHeaderList::FoldSegment(const std::string& AText, size_t AFirstFoldable, TStrings& VPieces) const {
  const auto LIsBlank = [](char C) { return C == ' ' || C == '\t'; };
  // Fold points: just after a blank, TAB or comma outside a quoted string, past the name,
  // with more than blanks after it.
  std::vector<size_t> LPoints;
  bool LInQuotes = false;
  for (size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    if (LInQuotes) {
      if (C == '\\') {
        ++I;  // a quoted pair
      } else if (C == '"') {
        LInQuotes = false;
      }
    } else if (C == '"') {
      LInQuotes = true;
    } else if (I >= AFirstFoldable && (LIsBlank(C) || C == ',')) {
      LPoints.push_back(I + 1);
    }
  }
  const size_t LWidth = FFoldWidth > 0 ? static_cast<size_t>(FFoldWidth) : 0;
  // The end of the piece [AFrom, APoint) without its trailing blanks.
  const auto LPieceEnd = [&](size_t AFrom, size_t APoint) {
    while (APoint > AFrom && LIsBlank(AText[APoint - 1])) --APoint;
    return APoint;
  };
  const auto LRestFrom = [&](size_t APoint) {
    while (APoint < AText.size() && LIsBlank(AText[APoint])) ++APoint;
    return APoint;
  };
  std::string LLead;  // "" for the segment's first piece, one blank for a continuation
  size_t LFrom = 0, LNext = 0;
  for (;;) {
    const size_t LTextEnd = LPieceEnd(LFrom, AText.size());
    if (LWidth == 0 || LLead.size() + (LTextEnd - LFrom) <= LWidth) break;
    // The last fold point that keeps the piece within the width; when there is none, the
    // first one after it, so the piece runs as short past the width as it can.
    size_t LChosen = std::string::npos;
    for (; LNext < LPoints.size(); ++LNext) {
      const size_t LPoint = LPoints[LNext];
      if (LPoint <= LFrom) continue;
      const size_t LEnd = LPieceEnd(LFrom, LPoint);
      if (LEnd == LFrom || LRestFrom(LPoint) >= AText.size()) continue;  // an empty piece or rest
      if (LLead.size() + (LEnd - LFrom) > LWidth && LChosen != std::string::npos) break;
      LChosen = LPoint;
      if (LLead.size() + (LEnd - LFrom) > LWidth) break;
    }
    if (LChosen == std::string::npos) break;
    VPieces.Add(LLead + AText.substr(LFrom, LPieceEnd(LFrom, LChosen) - LFrom));
    LFrom = LRestFrom(LChosen);
    LLead = " ";
  }
  VPieces.Add(LLead + AText.substr(LFrom, LPieceEnd(LFrom, AText.size()) - LFrom));
}

void TZnHeaderList::FoldAndInsert(const std::string& ALine, int AIndex) { PutPieces(*FoldLine(ALine), AIndex); }

void TZnHeaderList::PutPieces(const TStrings& APieces, int AIndex) {
  Put(AIndex, APieces[0]);
  for (int I = 1; I < APieces.Count(); ++I) Insert(AIndex + I, APieces[I]);
}

void TZnHeaderList::DeleteFoldedLines(int AIndex) {
  // Deleted from the last one back, so that the lines of the run are not moved again and again.
  int LLast = AIndex;
  while (LLast + 1 < Count() && IsContinuation(Get(LLast + 1))) ++LLast;
  for (int I = LLast; I > AIndex; --I) Delete(I);
}

}  // namespace Zarn
