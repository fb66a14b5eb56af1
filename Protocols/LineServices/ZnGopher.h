#pragma once
// The Gopher client (RFC 1436) with the Gopher+ extensions: menus, extended (attribute)
// menus, searches, text and binary documents, one request per connection. OnMenuItem fires
// for every menu item as it is read.
//
// A selector, view or query holding CR, LF or NUL raises EZnException "Line break or NUL in
// a command argument" before anything is sent; a TAB in a selector or a view raises too
// (TAB separates the request's fields). A menu line whose port is not a number keeps the
// line with port 0 (sloppy servers send "i" lines without all fields).

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Protocols/Foundation/ZnHeaderList.h>
#include <Zarn/Protocols/LineServices/ZnGopherConsts.h>
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>

namespace Zarn {

class TZnGopherMenu;

/// One menu line, with its Gopher+ attributes.
class TZnGopherMenuItem : public TCollectionItem {
public:
  explicit TZnGopherMenuItem(TCollection* ACollection = nullptr);
  ~TZnGopherMenuItem() override;

  std::string Title;
  char ItemType = ZnGopherItemError;
  std::string Selector;
  std::string Host;
  int32_t Port = 0;
  bool IsGopherPlus = false;

  /// The item's attribute lines, name and value split at ":"; no joining or folding.
  TZnHeaderList& InfoBlock() { return FInfoBlock; }
  TStrings& Views() { return FViews; }
  TStrings& AbstractText() { return FAbstractText; }
  TZnHeaderList& AskBlock() { return FAskBlock; }
  TZnEMailAddressItem& AdminAddress() { return *FAdminAddress; }

  std::string Geog() const { return FInfoBlock.Values(" Geog"); }
  std::string LastModified() const { return FInfoBlock.Values(" Mod-Date"); }
  std::string Location() const { return FInfoBlock.Values(" Loc"); }
  std::string Organization() const { return FInfoBlock.Values(" Org"); }

  /// Fills Views, AbstractText and AskBlock from the "+VIEWS", "+ABSTRACT" and "+ASK"
  /// blocks of InfoBlock and AdminAddress from " Admin".
  virtual void DoneSettingInfoBlock();

private:
  TZnHeaderList FInfoBlock;
  TStringList FViews;
  TStringList FAbstractText;
  TZnHeaderList FAskBlock;
  std::unique_ptr<TZnEMailAddressItem> FAdminAddress;
};

class TZnGopherMenu : public TCollection {
public:
  TZnGopherMenu();
  TZnGopherMenuItem* Add() { return static_cast<TZnGopherMenuItem*>(TCollection::Add()); }
  TZnGopherMenuItem* Items(int AIndex) const { return static_cast<TZnGopherMenuItem*>(TCollection::Items(AIndex)); }
};

using TZnGopherMenuEvent = std::function<void(TObject* ASender, TZnGopherMenuItem* AMenuItem)>;

/// Where the answer of a request comes from: the connection, or a text in memory.
struct TZnGopherSource {
  /// One line without its line end; false at the end of the data.
  std::function<bool(std::string& VLine)> ReadLine;
  /// One byte; false at the end of the data.
  std::function<bool(char& VChar)> ReadChar;
  /// Everything up to the end of the data.
  std::function<std::string()> ReadAll;
  /// A source over AText.
  static TZnGopherSource OfText(std::shared_ptr<const std::string> AText);
};

class TZnGopher : public TZnTCPClientCustom {
public:
  /// Port 70.
  explicit TZnGopher(TComponent* AOwner = nullptr);

  TZnGopherMenuEvent OnMenuItem;

  std::unique_ptr<TZnGopherMenu> GetMenu(const std::string& ASelector, bool AIsGopherPlus = false,
                                         const std::string& AView = std::string());
  std::unique_ptr<TZnGopherMenu> GetExtendedMenu(const std::string& ASelector, const std::string& AView = std::string());
  std::unique_ptr<TZnGopherMenu> Search(const std::string& ASelector, const std::string& AQuery);
  /// The document into ADestStream, rewound to 0 after a binary answer.
  void GetFile(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus = false,
               const std::string& AView = std::string());
  /// The document as text: lines up to "." alone, a doubled leading "." undone, each
  /// written with LF.
  void GetTextFile(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus = false,
                   const std::string& AView = std::string());

  /// Reads ALine into an item of AMenu (or a new free item when AMenu is nullptr).
  static TZnGopherMenuItem* MenuItemFromString(std::string ALine, TZnGopherMenu* AMenu);
  /// Reads a Gopher+ status: the announced length; a "-" status raises EZnReplyRFCError
  /// with the server's code and text. VFirst is set to a byte that was no status.
  static int64_t ReadGopherPlusStatus(TZnGopherSource& ASource, std::string& VFirst);
  /// Reads a plain menu (APrefix goes in front of its first line) or an extended menu.
  static void ReadMenu(TZnGopherSource& ASource, TZnGopherMenu& AMenu, const std::string& APrefix,
                       const TZnGopherMenuEvent& AOnItem, TObject* ASender);
  static void ReadExtendedMenu(TZnGopherSource& ASource, TZnGopherMenu& AMenu, const TZnGopherMenuEvent& AOnItem,
                               TObject* ASender);

private:
  TZnGopherSource ConnectionSource();
  std::unique_ptr<TZnGopherMenu> Request(const std::string& ALine, int AMode);
  void GetDocument(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus, const std::string& AView,
                   bool AText);
};

}  // namespace Zarn
