#include <Zarn/Protocols/Foundation/ZnHeaderList.h>

#include <algorithm>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

namespace {

bool IsContinuation(const std::string& ALine) { return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t'); }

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

size_t TZnHeaderList::NameEnd(const std::string& ALine) const {
  const std::string LSeparator = TrimRight(FNameSeparator);
  return LSeparator.empty() ? std::string::npos : ALine.find(LSeparator);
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
  const std::string LLine = Get(AIndex);
  const size_t LEnd = NameEnd(LLine);
  const size_t LStart = LEnd == std::string::npos ? 1 : LEnd + TrimRight(FNameSeparator).size();
  std::string LValue = LStart < LLine.size() ? LLine.substr(LStart) : std::string();
  if (FJoinFoldedLines) {
    for (int I = AIndex + 1; I < Count() && IsContinuation(Get(I)); ++I) LValue = Trim(LValue) + " " + Trim(Get(I));
  }
  return Trim(LValue);
}

int TZnHeaderList::IndexOfName(const std::string& AName) const {
  for (int I = 0; I < Count(); ++I) {
    const std::string LLine = Get(I);
    const size_t LEnd = NameEnd(LLine);
    if (LEnd == AName.size() && CompareText(LLine.substr(0, LEnd), AName) == 0) return I;
  }
  return -1;
}

std::string TZnHeaderList::GetValue(const std::string& AName) const { return GetValueFromLine(IndexOfName(AName)); }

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
  const std::string LSeparator = TrimRight(FNameSeparator);
  const bool LNameValid =
      !AName.empty() && (LSeparator.empty() || AName.find(LSeparator) == std::string::npos) &&
      std::all_of(AName.begin(), AName.end(), [](char C) { return C > ' ' && C < 0x7F && C != ':'; });
  EZnHeaderListError::IfFalse(LNameValid, Format(RSHeaderInvalidName, AName));
  for (size_t I = 0; I < AValue.size(); ++I) {
    const bool LFold = AValue[I] == '\r' && I + 2 < AValue.size() && AValue[I + 1] == '\n' &&
                       (AValue[I + 2] == ' ' || AValue[I + 2] == '\t');
    if (LFold) {
      ++I;
    } else if (AValue[I] == '\0' || AValue[I] == '\r' || AValue[I] == '\n') {
      EZnHeaderListError::Toss(Format(RSHeaderInvalidValue, AName));
    }
  }

  if (LIndex < 0) LIndex = Add(std::string());
  const std::string LLine = AName + FNameSeparator + AValue;
  if (FFoldOnWrite) {
    DeleteFoldedLines(LIndex);
    FoldAndInsert(LLine, LIndex);
  } else {
    PutPieces(*SplitLines(LLine), LIndex);
  }
}

std::string TZnHeaderList::GetName(int AIndex) const {
  const std::string LLine = Get(AIndex);
  const size_t LEnd = LLine.find(FNameSeparator);
  return LEnd == std::string::npos ? std::string() : LLine.substr(0, LEnd);
}

void TZnHeaderList::Extract(const std::string& AName, TStrings* ADest) const {
  if (ADest == nullptr) return;
  for (int I = 0; I < Count(); ++I) {
    if (CompareText(GetNameFromLine(I), AName) == 0) ADest->Add(GetValueFromLine(I));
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
  // The name is never a fold point: a stand-in of its width, holding no break character or
  // quote, is folded in its place, and the name is put back into the first piece.
  const size_t LNameEnd = NameEnd(ALine);
  const size_t LNameLength = LNameEnd == std::string::npos ? 0 : LNameEnd;
  std::string LFolded =
      WrapText(std::string(LNameLength, 'x') + ALine.substr(LNameLength), "\r\n ", "\t ,", FFoldWidth);
  LFolded.replace(0, LNameLength, ALine, 0, LNameLength);
  return SplitLines(LFolded);
}

void TZnHeaderList::FoldAndInsert(const std::string& ALine, int AIndex) { PutPieces(*FoldLine(ALine), AIndex); }

void TZnHeaderList::PutPieces(const TStrings& APieces, int AIndex) {
  Put(AIndex, APieces[0]);
  for (int I = 1; I < APieces.Count(); ++I) Insert(AIndex + I, APieces[I]);
}

void TZnHeaderList::DeleteFoldedLines(int AIndex) {
  while (AIndex + 1 < Count() && IsContinuation(Get(AIndex + 1))) Delete(AIndex + 1);
}

}  // namespace Zarn
