#pragma once
// RFC 822 style header lines ("Name: value"), as HTTP, mail and news read and write them.
// Each header line is one list line; a folded header's continuation lines (beginning with a
// blank or TAB) follow it as lines of their own.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// A header name or value that would break the header block apart.
ZN_EXCEPTION_CLASS(EZnHeaderListError, EZnException);

/// A field GetValues takes out of a header list: its name and where its value goes.
struct TZnHeaderField {
  std::string_view Name;
  std::string* Value;
};

/// Whether two string lists are of one class with the same settings (separators, quoting,
/// case, line break, sorting, duplicates, ownership, update state) and no change events.
bool ZnSameStringListSettings(const TStringList& A, const TStringList& B);

class TZnHeaderList : public TStringList {
public:
  TZnHeaderList() = default;

  /// The name of line AIndex: its text before the right-trimmed NameSeparator (":"),
  /// upper-cased unless CaseSensitiveNames; "" for a line without one.
  std::string GetNameFromLine(int AIndex) const;
  /// The value of line AIndex, trimmed; with JoinFoldedLines its continuation lines are
  /// joined to it, each by one blank. "" for an index outside the list.
  std::string GetValueFromLine(int AIndex) const;
  /// The first line whose name is AName, case ignored; -1 when none.
  int IndexOfName(std::string_view AName) const;
  /// The value of the first header AName; "" when absent.
  std::string GetValue(std::string_view AName) const;
  /// GetValue of every field into its Value, in one pass over the lines: the fields a
  /// message's reader wants cost one look at each line, not one walk of the list each.
  void GetValues(std::initializer_list<TZnHeaderField> AFields) const;
  /// Replaces the first header AName in place (its old continuation lines removed when
  /// FoldOnWrite), or appends it; with FoldOnWrite the line is folded at FoldWidth. An
  /// empty value deletes the header. A name that is empty or holds ":", a blank or a
  /// control character, and a value holding NUL or a line break other than CR LF followed
  /// by a blank or TAB (a fold), raise EZnHeaderListError.
  void SetValue(const std::string& AName, const std::string& AValue);
  /// The text of line AIndex before the whole NameSeparator, case kept; "" when absent.
  std::string GetName(int AIndex) const;

  /// The name-indexed value property, in place of the base list's name=value one.
  std::string Values(const std::string& AName) const { return GetValue(AName); }
  void SetValues(const std::string& AName, const std::string& AValue) { SetValue(AName, AValue); }
  /// The index-addressed name property.
  std::string Names(int AIndex) const { return GetName(AIndex); }

  /// Adds to ADest (when assigned) the value of every header AName, in list order.
  void Extract(std::string_view AName, TStrings* ADest) const;
  /// Adds the "name=value" lines of ASource as header lines.
  void AddStdValues(const TStrings& ASource);
  /// Adds each line to ADest with its NameSeparator made "=".
  void ConvertToStdValues(TStrings& ADest) const;
  /// The pieces of ALine folded after a blank, TAB or comma of the value (never inside the
  /// name, before the value's first word or inside a quoted string): no piece is longer than FoldWidth where a fold point allows it,
  /// and every continuation piece begins with one blank. Folds already in ALine are kept.
  std::unique_ptr<TStringList> FoldLine(const std::string& ALine) const;
  /// Writes the folded pieces of ALine over line AIndex and inserted after it.
  void FoldAndInsert(const std::string& ALine, int AIndex);
  /// Deletes the continuation lines that follow line AIndex.
  void DeleteFoldedLines(int AIndex);

  const std::string& NameSeparator() const { return FNameSeparator; }
  void SetNameSeparator(const std::string& AValue) { FNameSeparator = AValue; }
  bool CaseSensitiveNames() const { return FCaseSensitiveNames; }
  void SetCaseSensitiveNames(bool AValue) { FCaseSensitiveNames = AValue; }
  bool JoinFoldedLines() const { return FJoinFoldedLines; }
  void SetJoinFoldedLines(bool AValue) { FJoinFoldedLines = AValue; }
  bool FoldOnWrite() const { return FFoldOnWrite; }
  void SetFoldOnWrite(bool AValue) { FFoldOnWrite = AValue; }
  int FoldWidth() const { return FFoldWidth; }
  void SetFoldWidth(int AValue) { FFoldWidth = AValue; }

  /// Whether this list and AOther are of one class with every setting alike (the string
  /// list's and the header list's own, events and update state included), lines aside: an
  /// emptied list that passes is as good as a new one set up as AOther.
  bool SameSettings(const TZnHeaderList& AOther) const;

private:
  /// Where the name of ALine ends (the right-trimmed separator's position); npos for none.
  size_t NameEnd(const std::string& ALine) const;
  /// NameSeparator without its trailing blanks: what ends a name in a line.
  std::string_view TrimmedSeparator() const;
  /// Adds the pieces of AText (one line of a header, no CR LF) folded at FoldWidth; fold
  /// points lie at or after AFirstFoldable.
  void FoldSegment(const std::string& AText, size_t AFirstFoldable, TStrings& VPieces) const;
  /// Writes APieces over line AIndex and inserted after it, in order.
  void PutPieces(const TStrings& APieces, int AIndex);

  std::string FNameSeparator = ": ";
  bool FCaseSensitiveNames = false;
  bool FJoinFoldedLines = true;
  bool FFoldOnWrite = true;
  int FFoldWidth = 78;
};

}  // namespace Zarn
