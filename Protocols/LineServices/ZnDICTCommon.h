#pragma once
// The result collections of the dictionary client: definitions, databases, strategies and
// matches. Each collection offers Add, indexed Items with a setter (which copies the given
// item into the one at that position) and IndexOf, the position of that very item or -1.

#include <memory>
#include <string>
#include <vector>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

/// A name and its description: a database or a strategy.
class TZnGeneric : public TCollectionItem {
public:
  explicit TZnGeneric(TCollection* ACollection) : TCollectionItem(ACollection) {}
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AValue) { FName = AValue; }
  const std::string& Desc() const { return FDesc; }
  void SetDesc(const std::string& AValue) { FDesc = AValue; }
  /// Copies Name and Desc from another TZnGeneric.
  void Assign(const TPersistent* ASource) override;

private:
  std::string FName;
  std::string FDesc;
};

class TZnDBInfo : public TZnGeneric {
public:
  explicit TZnDBInfo(TCollection* ACollection = nullptr) : TZnGeneric(ACollection) {}
};

class TZnStrategy : public TZnGeneric {
public:
  explicit TZnStrategy(TCollection* ACollection = nullptr) : TZnGeneric(ACollection) {}
};

/// One definition: the word, the database it came from and its text.
class TZnDefinition : public TCollectionItem {
public:
  explicit TZnDefinition(TCollection* ACollection);
  const std::string& Word() const { return FWord; }
  void SetWord(const std::string& AValue) { FWord = AValue; }
  TZnDBInfo& DB() { return FDB; }
  const TZnDBInfo& DB() const { return FDB; }
  void SetDB(const TZnDBInfo& AValue) { FDB.Assign(&AValue); }
  TStrings& Definition() { return FDefinition; }
  const TStrings& Definition() const { return FDefinition; }
  void SetDefinition(const TStrings& AValue) { FDefinition.Assign(&AValue); }
  void Assign(const TPersistent* ASource) override;

private:
  std::string FWord;
  TZnDBInfo FDB;
  TStringList FDefinition;
};

/// One match: the database and the word it holds.
class TZnMatchItem : public TCollectionItem {
public:
  explicit TZnMatchItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  const std::string& DB() const { return FDB; }
  void SetDB(const std::string& AValue) { FDB = AValue; }
  const std::string& Word() const { return FWord; }
  void SetWord(const std::string& AValue) { FWord = AValue; }
  void Assign(const TPersistent* ASource) override;

private:
  std::string FDB;
  std::string FWord;
};

/// The typed collection of the dictionary results.
template <class TItem>
class TZnDICTCollection : public TCollection {
public:
  TZnDICTCollection() : TCollection(CollectionItemMaker<TItem>()) {}
  TItem* Add() { return static_cast<TItem*>(TCollection::Add()); }
  TItem* Items(int AIndex) const { return static_cast<TItem*>(TCollection::Items(AIndex)); }
  void SetItems(int AIndex, const TItem& AValue) { Items(AIndex)->Assign(&AValue); }
  int IndexOf(const TItem* AItem) const {
    for (int I = 0; I < Count(); ++I)
      if (Items(I) == AItem) return I;
    return -1;
  }
};

class TZnDefinitions : public TZnDICTCollection<TZnDefinition> {};
class TZnDBList : public TZnDICTCollection<TZnDBInfo> {};
class TZnStrategyList : public TZnDICTCollection<TZnStrategy> {};
class TZnMatchList : public TZnDICTCollection<TZnMatchItem> {};

/// The parameters of a DICT command line (RFC 2229 section 2.2): atoms separated by blanks,
/// and quoted strings in double or single quotes in which a backslash takes the next
/// character as is. An unterminated quote runs to the end of the text.
std::vector<std::string> ZnDICTSplitParams(const std::string& AText);
/// AText as one parameter: as is when it is a non-empty atom, otherwise in double quotes
/// with backslashes before double quotes and backslashes.
std::string ZnDICTQuote(const std::string& AText);

}  // namespace Zarn
