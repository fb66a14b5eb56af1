#pragma once
// One e-mail address (a mailbox with an optional display name) and an ordered list of them,
// with the scanner that reads the usual textual forms of an address and the formatter that
// writes one back.

#include <string>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

/// Raised by the address scanner ("@ Outside address") and by the formatter for an address
/// that holds CR, LF or NUL.
ZN_EXCEPTION_CLASS(EZnEmailParseError, EZnException);

/// Letters, digits and "!#$%&'*+-/=?_`{}|~": what a local part may hold unquoted.
extern const char* const ZnEMailWordSet;
/// The word set and the blank: what a display name may hold unquoted.
extern const char* const ZnEMailNameSet;
/// The backslash and the double quote: escaped inside a quoted string.
extern const char* const ZnEMailEscapedSet;

/// The smallest 1-based position in AText of any character of ASet; 0 when none occurs.
int FirstOfSet(const std::string& ASet, const std::string& AText);
/// The 1-based position of the first character of AText that is not in ASet; 0 when there
/// is none (and for an empty AText).
int FirstNotInSet(const std::string& ASet, const std::string& AText);
/// AText without the characters of ASet at both ends.
std::string StripSetChars(const std::string& ASet, const std::string& AText);

class TZnEMailAddressList;

class TZnEMailAddressItem : public TCollectionItem {
public:
  /// An item in no collection.
  TZnEMailAddressItem();
  explicit TZnEMailAddressItem(TCollection* ACollection);
  /// An item in no collection whose Text is AText.
  explicit TZnEMailAddressItem(const std::string& AText);

  void Assign(const TPersistent* ASource) override;

  /// The mailbox: local part, at-sign and domain, without angle brackets.
  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& AValue) { FAddress = AValue; }
  /// The display name, unquoted and unescaped.
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  /// Reading formats Name and Address ("Name <local@domain>", quoted where needed); an
  /// Address holding CR, LF or NUL raises EZnEmailParseError. Writing scans a textual
  /// address into Name and Address; an at-sign after the closing angle bracket raises
  /// EZnEmailParseError, leaving what had been collected.
  std::string Text() const;
  void SetText(const std::string& AValue);
  /// The text after the last at-sign of Address ("" when none). Writing keeps the text
  /// before the first at-sign (the whole address when none) and puts AValue after an at-sign.
  std::string Domain() const;
  void SetDomain(const std::string& AValue);
  /// The text before the last at-sign of Address ("" when none). Writing puts AValue before
  /// an at-sign and the text after the first at-sign (the whole address when none).
  std::string User() const;
  void SetUser(const std::string& AValue);

protected:
  /// The mailbox as the formatter writes it: quoted local part where needed, in angle
  /// brackets when a name goes with it.
  std::string GetFormattedAddress() const;

private:
  std::string FAddress;
  std::string FName;
};

class TZnEMailAddressList : public TCollection {
public:
  explicit TZnEMailAddressList(TPersistent* AOwner = nullptr);

  TPersistent* GetOwner() const override { return FOwner; }
  TZnEMailAddressItem* Add();
  TZnEMailAddressItem* Items(int AIndex) const { return ItemAs<TZnEMailAddressItem>(AIndex); }
  void SetItems(int AIndex, const TZnEMailAddressItem* AItem) { Items(AIndex)->Assign(AItem); }

  /// Reading joins the Text of every item with ", "; writing empties the list and parses a
  /// comma-separated list of addresses (groups, quoted names, comments), in time linear in
  /// the text. A scanner error abandons the parse, keeping the items added so far.
  std::string EMailAddresses() const;
  void SetEMailAddresses(const std::string& AValue);
  /// Adds each item's Text as one line.
  void FillTStrings(TStrings* AStrings) const;
  /// Orders the items by Domain (case-sensitive), neighbour swaps exchanging their texts.
  void SortByDomain();
  /// Empties AStrings and adds each item's Domain, lower-cased, once, in first-seen order;
  /// nothing for a nil list.
  void GetDomains(TStrings* AStrings) const;
  /// Empties AList and adds a copy of every item whose Domain equals ADomain (case ignored).
  void AddressesByDomain(TZnEMailAddressList* AList, const std::string& ADomain) const;

private:
  /// Adds an item scanned from AText; drops it again when its text is empty or "<>" and
  /// ADropEmpty.
  void AddParsed(const std::string& AText, bool ADropEmpty);

  TPersistent* FOwner;
};

}  // namespace Zarn
