#pragma once
// Listing parsers and their registry. A parser is one const, stateless object of a class
// derived from TZnFTPListBase (see FTPListParserOf); the registry keeps them in the order
// they were registered, which is the order detection asks them in. The registry is made on
// first use with the name-list parser (NLIST) and the MLST parser registered; detection and
// parsing take its lock shared, registration exclusive, so clients in many threads can
// detect while a program registers a parser.

#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <Zarn/Protocols/FileTransfer/ZnFTPList.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnFTPListBase {
public:
  virtual ~TZnFTPListBase() = default;

  /// Adds a new entry of the parser's entry class to AItemList (the base: TZnFTPListItem).
  virtual TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const;
  /// Fills AItem from its Data; the base returns false.
  virtual bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const;
  /// ParseLine for one line of a listing: a value in the line that cannot be read (a date
  /// out of range, a number too large) leaves the entry with what was read before it, its
  /// line in Data and its date unknown (ModifiedKnown false), so one odd line never costs
  /// the rest of the listing.
  bool ParseEntry(TZnFTPListItem* AItem, const std::string& APath = "") const;
  /// The format's name ("" in the base).
  virtual std::string GetIdent() const;
  /// Whether AListing is in this format; ASysDescript is the server's SYST text, ADetails
  /// whether the listing was asked for in the detailed form. The base answers false.
  virtual bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                            bool ADetails = true) const;
  /// One entry per non-empty line (MakeNewItem, Data, ParseLine); true.
  virtual bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const;
};

/// The one instance of the parser class T.
template <class T>
const T& FTPListParserOf() {
  static const T LInstance;
  return LInstance;
}

/// Formats with column headers and footers around the entries.
class TZnFTPListBaseHeader : public TZnFTPListBase {
public:
  virtual bool IsHeader(const std::string& ALine) const;
  virtual bool IsFooter(const std::string& ALine) const;
  /// IsHeader of the first line that is neither white nor a ruler.
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  /// Headers, white and ruler lines at the top are skipped; every later line that is not
  /// white, a ruler or a footer becomes an entry.
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
};

class TZnFTPLineOwnedList : public TZnFTPListBase {
public:
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
};

class TZnFTPLPBaseDOS : public TZnFTPListBase {
public:
  /// Not empty, and every character one of R, A, S, H.
  virtual bool IsValidAttr(const std::string& AAttr) const;
};

/// A name-only listing: every listing asked for without details.
class TZnFTPLPNList : public TZnFTPListBase {
public:
  std::string GetIdent() const override { return "NLIST"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
};

/// RFC 3659 machine listings (MLSD/MLST); never detected, chosen by its name "MLST".
class TZnFTPLPMList : public TZnFTPListBase {
public:
  std::string GetIdent() const override { return "MLST"; }
  bool CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                    bool ADetails = true) const override;
  TZnFTPListItem* MakeNewItem(TZnFTPListItems& AItemList) const override;
  bool ParseLine(TZnFTPListItem* AItem, const std::string& APath = "") const override;
  /// The base's loop, leaving out the entries of the listed directory itself and of its
  /// parent (type=cdir and type=pdir).
  bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir) const override;
};

/// The registry of listing parsers.
class TZnFTPRegParseList {
public:
  TZnFTPRegParseList();
  virtual ~TZnFTPRegParseList();

  void Add(const TZnFTPListBase* AParser);
  void Remove(const TZnFTPListBase* AParser);

  virtual bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir, const std::string& AFormatID) const;
  virtual bool CheckListParse(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                              const std::string& ASysDescript = "", bool ADetails = true) const;
  virtual std::string CheckListing(const TStrings& AListing, const std::string& ASysDescript = "",
                                   bool ADetails = true) const;
  virtual bool CheckListParseCapa(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                                  const TZnFTPListBase*& VClass, const std::string& ASysDescript = "",
                                  bool ADetails = true) const;
  void EnumFTPListParsers(TStrings& AList) const;
  /// The parser whose ident is exactly AIdent, or nullptr.
  const TZnFTPListBase* FindParserByIdent(const std::string& AIdent) const;
  /// The first parser, in registration order, that accepts the listing, or nullptr.
  const TZnFTPListBase* FindParserByDirData(const TStrings& AListing, const std::string& ASysDescript = "",
                                            bool ADetails = true) const;

private:
  const TZnFTPListBase* FindByIdentLocked(const std::string& AIdent) const;
  const TZnFTPListBase* FindByDirDataLocked(const TStrings& AListing, const std::string& ASysDescript,
                                            bool ADetails) const;

  mutable std::shared_mutex FLock;
  std::vector<const TZnFTPListBase*> FParsers;
};

/// The process's registry (made on first use).
TZnFTPRegParseList& FTPListParsers();

void RegisterFTPListParser(const TZnFTPListBase* AParser);
/// Nothing happens when the registry is already gone (at the end of the program).
void UnregisterFTPListParser(const TZnFTPListBase* AParser);
/// The ident of the first parser that accepts the listing; "" when none.
std::string CheckListing(const TStrings& AListing, const std::string& ASysDescript = "", bool ADetails = true);
/// ADir cleared, then parsed by the parser named AFormatID (exact case); true and an empty
/// ADir when there is none.
bool ParseListing(const TStrings& AListing, TZnFTPListItems& ADir, const std::string& AFormatID);
bool CheckListParse(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                    const std::string& ASysDescript = "", bool ADetails = true);
bool CheckListParseCapa(const TStrings& AListing, TZnFTPListItems& ADir, std::string& VFormat,
                        const TZnFTPListBase*& VClass, const std::string& ASysDescript = "", bool ADetails = true);
/// The idents of the registered parsers but NLIST and MLST, in registration order.
void EnumFTPListParsers(TStrings& AList);

}  // namespace Zarn
