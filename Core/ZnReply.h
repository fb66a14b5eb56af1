#pragma once
// A protocol reply: a code and lines of text, with its wire form, and the collection of
// replies that lends default texts to codes.

#include <memory>
#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnReplies;
class TZnReply;

/// The class of a reply: makes a reply of that class, in ACollection (may be nil) and taking
/// default texts from AReplyTexts (may be nil).
using TZnReplyClass = TClassRef<TZnReply, TCollection*, TZnReplies*>;

/// Base of the reply errors.
ZN_EXCEPTION_CLASS(EZnReplyError, EZnException);

/// The lines of AStrings joined by CR LF, without a break after the last one.
std::string ZnJoinReplyLines(const TStrings& AStrings);

/// The abstract reply. Descendants give the wire format (SetFormattedReply,
/// GetFormattedReply, IsEndMarker) and the error raised for an unwanted code.
class TZnReply : public TCollectionItem {
public:
  explicit TZnReply(TCollection* ACollection = nullptr);
  TZnReply(TCollection* ACollection, TZnReplies* AReplyTexts);
  ~TZnReply() override;

  // property Code: the reply code as text; '' = no reply
  const std::string& Code() const { return FCode; }
  void SetCode(const std::string& AValue);
  // property NumericCode: the code as a number, 0 when it is not one
  int32_t NumericCode() const { return FNumericCode; }
  void SetNumericCode(int32_t AValue);
  // property Text: the reply's lines
  TStrings& Text() { return FText; }
  const TStrings& Text() const { return FText; }
  void SetText(const TStrings& AValue);
  // property FormattedReply: the reply as wire lines, one string per line
  TStrings& FormattedReply() { return GetFormattedReply(); }
  /// The code, then a space and the first text line when there is one.
  std::string DisplayName() const override;
  TZnReplies* ReplyTexts() const { return FReplyTexts; }

  virtual bool CheckIfCodeIsValid(const std::string& ACode) const;
  virtual TStrings& GetFormattedReply();
  virtual void SetFormattedReply(const TStrings& AValue) = 0;
  /// Appends the wire form to VBytes: each line of FormattedReply with its CR LF.
  virtual void AppendFormattedReply(TZnBytes& VBytes);
  /// Empties the text and the code.
  virtual void Clear();
  /// Whether ALine is the last line of a reply of this class (a class-level question,
  /// asked of any instance of the class).
  virtual bool IsEndMarker(const std::string& ALine) const;
  [[noreturn]] virtual void RaiseReplyError() const = 0;
  virtual bool ReplyExists() const;
  void SetReply(int32_t ACode, const std::string& AText);
  /// SetCode(ACode), then the text becomes AText split into lines.
  virtual void SetReply(const std::string& ACode, const std::string& AText);
  /// Takes the default text of the reply's code from ReplyTexts, when that is set.
  void UpdateText();
  /// Whether this reply has ASource's code and lines (with their objects and the list's
  /// settings): what Assign(ASource) copies into a reply of the plain classes.
  bool SameCodeAndText(const TZnReply& ASource) const;

protected:
  /// The scratch list of GetFormattedReply, emptied.
  virtual TStrings& GetFormattedReplyStrings();
  /// SetCode(ASource.Code()); without checking the code again when ASource is of this
  /// reply's own class (which checked it) and this reply is in no collection.
  void TakeCode(const TZnReply& ASource);
  void AssignTo(TPersistent* ADest) const override;

private:
  std::string FCode;
  int32_t FNumericCode = 0;  // FCode as a number, kept with it: asked several times per reply
  TStringList FFormattedReply;
  TZnReplies* FReplyTexts = nullptr;  // not owned
  TStringList FText;
};

/// A collection of replies (owned by AOwner's collection property) of one reply class;
/// supplies default texts for codes.
class TZnReplies : public TCollection {
public:
  TZnReplies(TPersistent* AOwner, TZnReplyClass AReplyClass);
  ~TZnReplies() override;

  TZnReply* Add();
  /// A new item with SetReply; when that fails the item is freed and the failure propagates.
  TZnReply* Add(int32_t ACode, const std::string& AText);
  TZnReply* Add(const std::string& ACode, const std::string& AText);
  TZnReply* Items(int AIndex) const { return ItemAs<TZnReply>(AIndex); }
  void SetItems(int AIndex, const TZnReply* AValue) { Items(AIndex)->Assign(AValue); }
  TZnReply* operator[](int AIndex) const { return Items(AIndex); }

  /// The first item whose code is exactly ACode and that is not AIgnore; nil for ''.
  virtual TZnReply* Find(const std::string& ACode, const TZnReply* AIgnore = nullptr) const;
  /// Gives AReply, when it has no text, the text of another item with its code.
  virtual void UpdateText(TZnReply* AReply) const;
  TPersistent* GetOwner() const override { return FOwner; }
  const TZnReplyClass& ReplyClass() const { return FReplyClass; }

private:
  TPersistent* FOwner;
  TZnReplyClass FReplyClass;
};

}  // namespace Zarn
