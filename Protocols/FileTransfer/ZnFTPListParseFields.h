#pragma once
// Field scanning shared by the listing parsers. Fields and columns are views into the line,
// so that taking the fields of a line costs one pass over it, however many fields it has.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

/// Takes blank-separated fields from the left of a text: leading blanks are skipped, a field
/// ends at the next blank, and that one blank is consumed with it (what remains is the rest
/// of the text as it stands, inner and leading blanks kept).
class TZnFTPFieldCursor {
public:
  explicit TZnFTPFieldCursor(std::string_view AText) : FRest(AText) {}

  /// The next field ("" at the end).
  std::string_view Next() {
    if (FPendingIndex < FPending.size()) return FPending[FPendingIndex++];
    size_t I = 0;
    while (I < FRest.size() && FRest[I] == ' ') ++I;
    size_t J = I;
    while (J < FRest.size() && FRest[J] != ' ') ++J;
    const std::string_view LField = FRest.substr(I, J - I);
    FRest = FRest.substr(J < FRest.size() ? J + 1 : J);
    return LField;
  }
  /// The next field, left in place.
  std::string_view Peek() const {
    if (FPendingIndex < FPending.size()) return FPending[FPendingIndex];
    TZnFTPFieldCursor LCopy(FRest);
    return LCopy.Next();
  }
  /// The text not yet taken.
  std::string_view Rest() const {
    if (FPendingIndex < FPending.size()) {
      const char* LFrom = FPending[FPendingIndex].data();
      return std::string_view(LFrom, static_cast<size_t>(FRest.data() + FRest.size() - LFrom));
    }
    return FRest;
  }
  /// Makes ARest (a tail of the text) what remains.
  void SetRest(std::string_view ARest) {
    FPending.clear();
    FPendingIndex = 0;
    FRest = ARest;
  }
  /// Splits the next field at every character of ADelims; the pieces (empty ones dropped)
  /// become the next fields.
  void SplitNext(std::string_view ADelims) {
    const std::string_view LField = Next();
    std::vector<std::string_view> LPieces;
    size_t LStart = 0;
    for (size_t I = 0; I <= LField.size(); ++I) {
      if (I == LField.size() || ADelims.find(LField[I]) != std::string_view::npos) {
        if (I > LStart) LPieces.push_back(LField.substr(LStart, I - LStart));
        LStart = I + 1;
      }
    }
    LPieces.insert(LPieces.end(), FPending.begin() + static_cast<std::ptrdiff_t>(FPendingIndex), FPending.end());
    FPending = std::move(LPieces);
    FPendingIndex = 0;
  }
  bool AtEnd() const { return Peek().empty(); }

private:
  std::string_view FRest;
  std::vector<std::string_view> FPending;
  size_t FPendingIndex = 0;
};

/// The blank-separated columns of AText (runs of blanks separate; none is empty).
inline std::vector<std::string_view> FTPColumns(std::string_view AText, char ADelim = ' ') {
  std::vector<std::string_view> LResult;
  size_t I = 0;
  while (I < AText.size()) {
    while (I < AText.size() && AText[I] == ADelim) ++I;
    size_t J = I;
    while (J < AText.size() && AText[J] != ADelim) ++J;
    if (J > I) LResult.push_back(AText.substr(I, J - I));
    I = J;
  }
  return LResult;
}

/// Characters AFrom..ATo (1-based, inclusive) of S; what lies past the end is left out.
inline std::string_view FTPChars(std::string_view S, size_t AFrom, size_t ATo) {
  if (AFrom < 1 || AFrom > S.size() || ATo < AFrom) return {};
  return S.substr(AFrom - 1, ATo - AFrom + 1);
}

/// Whether S is a decimal number (an optional sign, then digits) that fits 64 bits.
inline bool FTPIsNumber(std::string_view S) {
  int64_t LValue;
  return !S.empty() && TryStrToInt64(std::string(S.substr(0, 32)), LValue) && S.size() <= 32;
}

inline int32_t FTPIntDef(std::string_view S, int32_t ADefault) {
  return S.size() > 32 ? ADefault : StrToIntDef(std::string(S), ADefault);
}

inline int64_t FTPInt64Def(std::string_view S, int64_t ADefault) {
  return S.size() > 32 ? ADefault : StrToInt64Def(std::string(S), ADefault);
}

inline bool FTPSameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char C1 = A[I], C2 = B[I];
    if (C1 >= 'a' && C1 <= 'z') C1 = static_cast<char>(C1 - 32);
    if (C2 >= 'a' && C2 <= 'z') C2 = static_cast<char>(C2 - 32);
    if (C1 != C2) return false;
  }
  return true;
}

/// Month 1-12 of a three-letter name (any case), 0 otherwise.
inline int32_t FTPMonthOf(std::string_view S) {
  static constexpr const char* LNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  if (S.size() != 3) return 0;
  for (int32_t I = 0; I < 12; ++I)
    if (FTPSameText(S, LNames[I])) return I + 1;
  return 0;
}

/// A listed date and time; EConvertError when they are no calendar date or clock time.
inline TDateTime FTPEncodeDateTime(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour = 0, int32_t AMin = 0,
                                   int32_t ASec = 0, int32_t AMSec = 0) {
  TDateTime LDate, LTime;
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 || ADay > 31 ||
      !TryEncodeDate(static_cast<uint16_t>(AYear), static_cast<uint16_t>(AMonth), static_cast<uint16_t>(ADay), LDate))
    throw EConvertError(Format("Invalid date: %d-%d-%d", AYear, AMonth, ADay));
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999 ||
      !TryEncodeTime(static_cast<uint16_t>(AHour), static_cast<uint16_t>(AMin), static_cast<uint16_t>(ASec),
                     static_cast<uint16_t>(AMSec), LTime))
    throw EConvertError(Format("Invalid time: %d:%d:%d.%d", AHour, AMin, ASec, AMSec));
  return LDate + LTime;
}

/// AText without its leading and trailing blanks.
inline std::string_view FTPTrimView(std::string_view AText) {
  const size_t LFirst = AText.find_first_not_of(' ');
  if (LFirst == std::string_view::npos) return {};
  return AText.substr(LFirst, AText.find_last_not_of(' ') - LFirst + 1);
}

/// A * B for non-negative counts, saturated at the largest 64-bit value (listed sizes are
/// products of block or record counts that a hostile line can make as large as it likes).
inline int64_t FTPMulSat(int64_t A, int64_t B) {
  if (A <= 0 || B <= 0) return 0;
  if (A > INT64_MAX / B) return INT64_MAX;
  return A * B;
}

/// A 64-bit count as a 32-bit field, saturated.
inline int32_t FTPSat32(int64_t A) {
  return A > INT32_MAX ? INT32_MAX : (A < INT32_MIN ? INT32_MIN : static_cast<int32_t>(A));
}

/// ALine joined with the lines after the 0-based AIndex that begin with a blank or a TAB, as
/// UnfoldLines joins them (the text so far trimmed, one blank, the next line trimmed), but in
/// one pass over them. With AStopAt, a line holding that character ends the run (it is an
/// entry of its own, not a continuation).
inline std::string FTPJoinContinued(const std::string& ALine, int AIndex, const TStrings& ALines, char AStopAt = '\0') {
  const auto IsBlank = [](char C) { return static_cast<unsigned char>(C) <= ' '; };
  std::string LResult;
  bool LJoined = false;
  for (int I = AIndex + 1; I < ALines.Count(); ++I) {
    const std::string LNext = ALines[I];
    if (LNext.empty() || (LNext[0] != ' ' && LNext[0] != '\t')) break;
    if (AStopAt != '\0' && LNext.find(AStopAt) != std::string::npos) break;
    if (!LJoined) {
      LResult = ALine;
      LJoined = true;
    }
    // The text so far is trimmed already except at its very ends.
    while (!LResult.empty() && IsBlank(LResult.back())) LResult.pop_back();
    size_t LLead = 0;
    while (LLead < LResult.size() && IsBlank(LResult[LLead])) ++LLead;
    if (LLead > 0) LResult.erase(0, LLead);
    LResult += ' ';
    LResult += Trim(LNext);
  }
  return LJoined ? LResult : ALine;
}

/// Character APos (1-based) of S, or NUL past its end.
inline char FTPCharAt(std::string_view S, size_t APos) { return APos >= 1 && APos <= S.size() ? S[APos - 1] : '\0'; }

/// Not empty and only the digits 0-9.
inline bool FTPAllDigits(std::string_view S) {
  if (S.empty()) return false;
  for (char C : S)
    if (C < '0' || C > '9') return false;
  return true;
}

/// Only blanks and TABs (true for "").
inline bool FTPIsWhite(std::string_view S) {
  for (char C : S)
    if (C != ' ' && C != '\t') return false;
  return true;
}

}  // namespace Zarn
