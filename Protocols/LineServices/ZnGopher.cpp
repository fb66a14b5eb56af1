/*
 * Fetches Gopher menus and documents, using one connection per request. The public calls check
 * their arguments and build the request line; Request and GetDocument then connect, send it and
 * read the answer through a TZnGopherSource, so the same parsing works on a socket or on a text in
 * memory. Gopher+ answers start with a status that must be read before the body. If the first byte
 * turns out to be no status, it is handed back and put in front of the first data, so nothing is
 * lost.
 */
#include <Zarn/Protocols/LineServices/ZnGopher.h>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

// A request field must not end the request line early; TAB separates the fields.
const std::string& Checked(const std::string& AText, bool ATabToo) {
  // The TAB test comes on top of ZnCheckedCommandArgument and raises with the same kind of
  // message. Search passes false for its query, so a query may hold TABs.
  if (ATabToo && AText.find('\t') != std::string::npos) EZnException::Toss(RSLineBreakInArgument);
  return ZnCheckedCommandArgument(AText);
}

// rmPlain answers are read without a status; the other two read one first, and rmExtended falls
// back to a plain menu when there is none.
enum TRequestMode { rmPlain, rmPlus, rmExtended };

// The next TAB-separated field of AText from APos on; APos moves past the TAB.
std::string NextField(const std::string& AText, size_t& APos) {
  // A position one past the size means that no field is left. For "a" TAB "b" APos goes 0, 2, 4,
  // and further calls give empty fields, so short lines need no special care.
  if (APos > AText.size()) return std::string();
  const size_t LTab = AText.find('\t', APos);
  const std::string LField = AText.substr(APos, LTab == std::string::npos ? std::string::npos : LTab - APos);
  APos = LTab == std::string::npos ? AText.size() + 1 : LTab + 1;
  return LField;
}

void WriteText(TStream* AStream, const std::string& AText) {
  if (!AText.empty()) AStream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

}  // namespace

// -- Items ------------------------------------------------------------------------------

TZnGopherMenuItem::TZnGopherMenuItem(TCollection* ACollection)
    : TCollectionItem(ACollection), FAdminAddress(std::make_unique<TZnEMailAddressItem>()) {
  // Attribute lines must stay as they were received: their leading blank tells them from block
  // headers, so joining or folding would break DoneSettingInfoBlock.
  for (TZnHeaderList* L : {&FInfoBlock, &FAskBlock}) {
    L->SetNameSeparator(":");
    L->SetJoinFoldedLines(false);
    L->SetFoldOnWrite(false);
  }
}

TZnGopherMenuItem::~TZnGopherMenuItem() = default;

void TZnGopherMenuItem::DoneSettingInfoBlock() {
  int I = 0;
  while (I < FInfoBlock.Count()) {
    const std::string LLine = FInfoBlock.Get(I);
    // "+Views:" and "+VIEWS" both give +VIEWS; without a colon the whole line is the name.
    const std::string LName = UpperCase(LLine.substr(0, LLine.find(':')));
    TStrings* LTarget = LName == "+VIEWS" ? static_cast<TStrings*>(&FViews)
                        : LName == "+ABSTRACT" ? static_cast<TStrings*>(&FAbstractText)
                        : LName == "+ASK"      ? static_cast<TStrings*>(&FAskBlock)
                                               : nullptr;
    ++I;
    if (!LTarget) continue;
    // A block's content is the run of lines that start with a blank. The loop stops at the next
    // header without consuming it, so the outer loop sees that header.
    while (I < FInfoBlock.Count() && !FInfoBlock.Get(I).empty() && FInfoBlock.Get(I)[0] == ' ') {
      LTarget->Add(TrimLeft(FInfoBlock.Get(I)));
      ++I;
    }
  }
  // The leading blank is part of the name, because the lines are stored with it.
  const std::string LAdmin = FInfoBlock.Values(" Admin");
  try {
    FAdminAddress->SetText(LAdmin);
  } catch (const EZnException&) {
    // An address that does not scan leaves what was collected; the item stays usable.
  }
}

TZnGopherMenu::TZnGopherMenu() : TCollection(CollectionItemMaker<TZnGopherMenuItem>()) {}

// -- Sources ----------------------------------------------------------------------------

TZnGopherSource TZnGopherSource::OfText(std::shared_ptr<const std::string> AText) {
  // The three functions share one position, so a ReadChar followed by ReadLine goes on where the
  // first stopped. Copies of the source share it too.
  auto LPos = std::make_shared<size_t>(0);
  TZnGopherSource S;
  S.ReadLine = [AText, LPos](std::string& VLine) {
    if (*LPos >= AText->size()) return false;
    const size_t LEnd = AText->find('\n', *LPos);
    VLine = AText->substr(*LPos, LEnd == std::string::npos ? std::string::npos : LEnd - *LPos);
    if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
    *LPos = LEnd == std::string::npos ? AText->size() : LEnd + 1;
    return true;
  };
  S.ReadChar = [AText, LPos](char& VChar) {
    if (*LPos >= AText->size()) return false;
    VChar = (*AText)[(*LPos)++];
    return true;
  };
  S.ReadAll = [AText, LPos]() {
    const std::string LRest = *LPos < AText->size() ? AText->substr(*LPos) : std::string();
    *LPos = AText->size();
    return LRest;
  };
  return S;
}

TZnGopherSource TZnGopher::ConnectionSource() {
  TZnIOHandler* H = IOHandler();
  // Shared by the three functions: once one of them has met the end of the connection, the others
  // report the end without touching the socket.
  auto LDone = std::make_shared<bool>(false);
  TZnGopherSource S;
  S.ReadLine = [H, LDone](std::string& VLine) {
    if (*LDone) return false;
    try {
      VLine = H->ReadLn();
      // ReadLn reports a time-out through a flag, so it is raised here; otherwise the loops above
      // would take the result for a line.
      if (H->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
      return true;
    } catch (const EZnConnClosedGracefully&) {
      // The server closed: a last line without its line end still counts.
      *LDone = true;
      VLine = H->InputBufferAsString();
      if (!VLine.empty() && VLine.back() == '\r') VLine.pop_back();
      return !VLine.empty();
    }
  };
  S.ReadChar = [H, LDone](char& VChar) {
    if (*LDone) return false;
    try {
      VChar = H->ReadChar();
      return true;
    } catch (const EZnConnClosedGracefully&) {
      *LDone = true;
      return false;
    }
  };
  S.ReadAll = [H, LDone]() {
    if (*LDone) return std::string();
    *LDone = true;
    // Reads until the server closes, which is why the flag is set beforehand.
    return H->AllData();
  };
  return S;
}

// -- Reading ----------------------------------------------------------------------------

TZnGopherMenuItem* TZnGopher::MenuItemFromString(std::string ALine, TZnGopherMenu* AMenu) {
  // Blanks and line ends go; a leading TAB stays, since it marks an empty title field.
  const size_t LFirstKept = ALine.find_first_not_of(" \r\n");
  const size_t LLastKept = ALine.find_last_not_of(" \r\n");
  ALine = LFirstKept == std::string::npos ? std::string() : ALine.substr(LFirstKept, LLastKept - LFirstKept + 1);
  // An item made without a menu belongs to the caller, who must delete it.
  TZnGopherMenuItem* LItem = AMenu ? AMenu->Add() : new TZnGopherMenuItem(nullptr);
  size_t LPos = 0;
  // The first field holds type and title together: "1Docs", "/docs", "host", "70", "+" separated
  // by TABs give type 1, title Docs, port 70 and IsGopherPlus true. An empty first field gives
  // ZnGopherItemError and no title.
  const std::string LFirst = NextField(ALine, LPos);
  LItem->ItemType = LFirst.empty() ? ZnGopherItemError : LFirst[0];
  LItem->Title = LFirst.empty() ? std::string() : LFirst.substr(1);
  LItem->Selector = NextField(ALine, LPos);
  LItem->Host = NextField(ALine, LPos);
  int32_t LPort = 0;
  LItem->Port = TryStrToInt(Trim(NextField(ALine, LPos)), LPort) ? LPort : 0;
  const std::string LPlus = NextField(ALine, LPos);
  LItem->IsGopherPlus = !LPlus.empty() && LPlus[0] == '+';
  return LItem;
}

// "+512" returns 512 and "+-2" returns -2. The result is -1 for an announced -1, an unreadable
// length, no data or a first byte that is no status; only the last of these fills VFirst.
int64_t TZnGopher::ReadGopherPlusStatus(TZnGopherSource& ASource, std::string& VFirst) {
  VFirst.clear();
  char C;
  if (!ASource.ReadChar(C)) return -1;
  std::string LLine;
  if (C == '+') {
    ASource.ReadLine(LLine);
    int64_t LLength = -1;
    return TryStrToInt64(Trim(LLine), LLength) ? LLength : -1;
  }
  if (C == '-') {
    ASource.ReadLine(LLine);
    // The error text may span lines, so everything left is read. "-1 Not here" gives code 1 and
    // text "Not here".
    std::string LText = Trim(LLine + "\n" + ASource.ReadAll());
    const size_t LBlank = LText.find_first_of(" \r\n");
    int32_t LCode = 0;
    TryStrToInt(LText.substr(0, LBlank), LCode);
    LText = LBlank == std::string::npos ? std::string() : Trim(LText.substr(LBlank + 1));
    throw EZnReplyRFCError(LCode, LText);
  }
  VFirst = std::string(1, C);
  return -1;
}

void TZnGopher::ReadMenu(TZnGopherSource& ASource, TZnGopherMenu& AMenu, const std::string& APrefix,
                         const TZnGopherMenuEvent& AOnItem, TObject* ASender) {
  std::string LLine;
  bool LFirst = true;
  while (ASource.ReadLine(LLine)) {
    // The prefix goes on before the end test, so a "." consumed while looking for a status still
    // ends the menu.
    if (LFirst) LLine = APrefix + LLine;
    LFirst = false;
    if (LLine == ZnGopherEndOfDoc) break;
    TZnGopherMenuItem* LItem = MenuItemFromString(LLine, &AMenu);
    if (AOnItem) AOnItem(ASender, LItem);
  }
}

void TZnGopher::ReadExtendedMenu(TZnGopherSource& ASource, TZnGopherMenu& AMenu, const TZnGopherMenuEvent& AOnItem,
                                 TObject* ASender) {
  TZnGopherMenuItem* LItem = nullptr;
  // An item is complete only when the next info line arrives or the data ends, so OnMenuItem fires
  // then, with the attributes already sorted into their lists.
  auto Complete = [&]() {
    if (!LItem) return;
    LItem->DoneSettingInfoBlock();
    if (AOnItem) AOnItem(ASender, LItem);
  };
  const std::string LInfo = ZnGopherPlusInfo;
  std::string LLine;
  while (ASource.ReadLine(LLine)) {
    if (LLine == ZnGopherEndOfDoc) break;
    if (LLine.compare(0, LInfo.size(), LInfo) == 0) {
      Complete();
      LItem = MenuItemFromString(LLine.substr(LInfo.size()), &AMenu);
    }
    // The info line itself is stored too, while lines before the first one are dropped.
    if (LItem && !LLine.empty()) LItem->InfoBlock().Add(LLine);
  }
  Complete();
}

// -- Requests ---------------------------------------------------------------------------

TZnGopher::TZnGopher(TComponent* AOwner) : TZnTCPClientCustom(AOwner) { SetPort(70); }

std::unique_ptr<TZnGopherMenu> TZnGopher::Request(const std::string& ALine, int AMode) {
  auto LMenu = std::make_unique<TZnGopherMenu>();
  Connect();
  try {
    IOHandler()->WriteLn(ALine);
    TZnGopherSource LSource = ConnectionSource();
    std::string LFirst;
    if (AMode == rmPlain) {
      ReadMenu(LSource, *LMenu, std::string(), OnMenuItem, this);
    } else {
      // The length is not used: a menu ends at its end line or with the connection. An error
      // status raises from here and passes through the disconnect below.
      ReadGopherPlusStatus(LSource, LFirst);
      if (AMode == rmExtended && LFirst.empty())
        ReadExtendedMenu(LSource, *LMenu, OnMenuItem, this);
      else
        ReadMenu(LSource, *LMenu, LFirst, OnMenuItem, this);
    }
  } catch (...) {
    Disconnect(false);
    throw;
  }
  Disconnect(false);
  return LMenu;
}

std::unique_ptr<TZnGopherMenu> TZnGopher::GetMenu(const std::string& ASelector, bool AIsGopherPlus,
                                                  const std::string& AView) {
  // Called only for its exception, before any connection is made.
  Checked(ASelector, true);
  if (!AIsGopherPlus) return Request(ASelector, rmPlain);
  return Request(ASelector + "\t+" + Checked(AView, true), rmPlus);
}

std::unique_ptr<TZnGopherMenu> TZnGopher::GetExtendedMenu(const std::string& ASelector, const std::string& AView) {
  return Request(Checked(ASelector, true) + "\t$" + Checked(AView, true), rmExtended);
}

std::unique_ptr<TZnGopherMenu> TZnGopher::Search(const std::string& ASelector, const std::string& AQuery) {
  return Request(Checked(ASelector, true) + "\t" + Checked(AQuery, false), rmPlain);
}

void TZnGopher::GetDocument(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus,
                            const std::string& AView, bool AText) {
  Checked(ASelector, true);
  std::string LLine = ASelector;
  // Just the view's name is sent: "Text/plain: <10k>" becomes "Text/plain". Without a colon the
  // whole view is kept.
  if (AIsGopherPlus) LLine += "\t+" + Trim(Checked(AView, true).substr(0, AView.find(':')));
  Connect();
  try {
    IOHandler()->WriteLn(LLine);
    TZnGopherSource LSource = ConnectionSource();
    std::string LFirst;
    bool LText = AText;
    if (AIsGopherPlus) {
      const int64_t LLength = ReadGopherPlusStatus(LSource, LFirst);
      if (LFirst.empty()) {
        // The status overrides the caller's choice: -2 is read as binary up to the close, -1 as
        // text up to the end line. Any other length leaves AText in force.
        if (LLength == -2) LText = false;
        else if (LLength == -1) LText = true;
      }
    }
    if (LText) {
      std::string L;
      bool LFirstLine = true;
      while (LSource.ReadLine(L)) {
        if (LFirstLine) L = LFirst + L;
        LFirstLine = false;
        if (L == ZnGopherEndOfDoc) break;
        // Comes after the end test, so a line ".." is written as "." and does not end the
        // document.
        if (L.compare(0, 2, "..") == 0) L.erase(0, 1);
        WriteText(ADestStream, L + "\n");
      }
    } else {
      // LFirst is empty unless the status read took a byte of the document itself.
      WriteText(ADestStream, LFirst + LSource.ReadAll());
      ADestStream->SetPosition(0);
    }
  } catch (...) {
    Disconnect(false);
    throw;
  }
  Disconnect(false);
}

void TZnGopher::GetFile(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus,
                        const std::string& AView) {
  GetDocument(ASelector, ADestStream, AIsGopherPlus, AView, false);
}

void TZnGopher::GetTextFile(const std::string& ASelector, TStream* ADestStream, bool AIsGopherPlus,
                            const std::string& AView) {
  GetDocument(ASelector, ADestStream, AIsGopherPlus, AView, true);
}

}  // namespace Zarn
