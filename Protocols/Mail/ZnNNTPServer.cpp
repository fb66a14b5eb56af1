/*
 * Answers NNTP commands by turning them into event calls and replies; the groups and articles
 * themselves come from the application's events. InitializeCommandHandlers binds command words to
 * methods through AddCommand, together with a normal reply that stands when the method sets no
 * other. A typical method runs TLSOk, LoginOk and GroupOk, which set the failure reply themselves,
 * then calls its event and sets the outcome with Answer. Multi-line answers go through Listing,
 * which sends the reply before the lines. Login, selected group and current article live in the
 * connection's TZnNNTPContext, carry over from one command to the next, and are cleared by
 * STARTTLS.
 */
#include <Zarn/Protocols/Mail/ZnNNTPServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnSysVCL.h>

namespace Zarn {

namespace {

// Pairs a reply code with its default text. Text points at a string literal, so entries own
// nothing and can be constexpr.
struct TReplyText {
  int32_t Code;
  const char* Text;
};

// The server's reply texts: a reply without a text of its own takes the one of its code.
constexpr TReplyText kReplyTexts[] = {
    {100, "help text follows"},
    {199, "debug output"},
    {200, "server ready - posting allowed"},
    {201, "server ready - no posting allowed"},
    {202, "slave status noted"},
    {205, "closing connection - goodbye!"},
    {215, "list of newsgroups follows"},
    {221, "Headers follow"},
    {224, "Overview information follows"},
    {225, "Headers follow"},
    {231, "list of new newsgroups follows"},
    {235, "article transferred ok"},
    {240, "article posted ok"},
    {281, "Authentication accepted"},
    {335, "send article to be transferred. End with <CR-LF>.<CR-LF>"},
    {340, "send article to be posted. End with <CR-LF>.<CR-LF>"},
    {381, "More authentication information required"},
    {382, "Continue with TLS negotiation"},
    {400, "service discontinued"},
    {403, "TLS temporarily not available"},
    {411, "no such news group"},
    {412, "no newsgroup has been selected"},
    {420, "no current article has been selected"},
    {421, "no next article in this group"},
    {422, "no previous article in this group"},
    {423, "no such article number in this group"},
    {430, "no such article found"},
    {435, "article not wanted - do not send it"},
    {436, "transfer failed - try again later"},
    {437, "article rejected - do not try again."},
    {440, "posting not allowed"},
    {441, "posting failed"},
    {450, "Authorization required for this command"},
    {452, "Authorization rejected"},
    {480, "Authentication required"},
    {482, "Authentication required"},
    {483, "Strong encryption layer is required"},
    {500, "command not recognized"},
    {501, "command syntax error"},
    {502, "access restriction or permission denied"},
    {503, "program fault - command not performed"},
    {580, "Security layer already active"},
};

// Gives the handlers typed access to the session state. The cast holds because the constructor
// registers TZnNNTPContext as the context class; if another class is set, this throws instead of
// handing back null, so callers use the reference unchecked.
TZnNNTPContext& ContextOf(TZnCommand* ACmd) {
  auto* LContext = dynamic_cast<TZnNNTPContext*>(ACmd->Context());
  if (LContext == nullptr) EZnNNTPServerException::Toss("The connection has no NNTP context");
  return *LContext;
}

/// The code with the text of the reply texts.
void Answer(TZnCommand* ACmd, int32_t ACode, const std::string& AText = std::string()) {
  ACmd->Reply().SetReply(ACode, AText);
}

// Writes straight to the connection and bypasses the command's reply object. Call it only after
// SendReply, or the line reaches the client ahead of the status line it belongs to.
void WriteLine(TZnCommand* ACmd, const std::string& ALine) {
  ACmd->Context()->Connection()->IOHandler()->WriteLn(ALine);
}

/// ALen characters of AText from the 0-based APos as a number; ADefault when they are missing
/// or not digits.
int32_t Digits(const std::string& AText, size_t APos, size_t ALen, int32_t ADefault) {
  // substr throws when the start lies past the end, so a short text has to leave here. For "2024"
  // with APos 4 the month is missing and ADefault is returned.
  if (APos >= AText.size()) return ADefault;
  const std::string LPart = AText.substr(APos, ALen);
  // A partly present field counts as missing: "202" with APos 2 and ALen 2 yields just "2", hence
  // ADefault.
  if (LPart.size() != ALen) return ADefault;
  for (char C : LPart) {
    // The digits are checked by hand because a number parser may also accept a sign or blanks:
    // "-1" has the right length for a two-character field but is no valid month.
    if (C < '0' || C > '9') return ADefault;
  }
  return StrToIntDef(LPart, ADefault);
}

// RFC 3977 6.2.1: no article of the number asked is 423, no article of the id given 430.
int32_t NoArticleCode(const std::string& AByID) { return AByID.empty() ? 423 : 430; }

}  // namespace

// PassThrough means the SSL-capable handler is still moving plain bytes, so having such a handler
// is not enough: TLS counts as active only once pass-through is off. A plain handler fails the
// cast and gives false.
bool TZnNNTPContext::GetUsingTLS() const {
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(Connection()->IOHandler());
  return LHandler != nullptr && !LHandler->PassThrough();
}

TZnNNTPServer::TZnNNTPServer(TComponent* AOwner)
    : TZnExplicitTLSServer(AOwner), FHelp(std::make_unique<TStringList>()),
      FOverviewFormat(std::make_unique<TStringList>()) {
  // ContextOf depends on this: the methods that keep session state throw if connections are
  // created with a context of another class.
  SetContextClass(TZnContextClass::Of<TZnNNTPContext>("TZnNNTPContext"));
  FPlainPort = 119;
  FImplicitTLSPort = 563;
  SetDefaultPort(119);
  // These are the fields, in order, that LIST Overview.fmt announces. The lines an OnXOver handler
  // writes have to follow the same order, since clients read the columns by position.
  for (const char* L : {"Subject:", "From:", "Date:", "Message-ID:", "References:", "Bytes:", "Lines:"})
    FOverviewFormat->Add(L);
}

// The stop happens in the destructor body, while the members still exist. The command handlers
// capture this, so a connection still being served later would reach members already destroyed.
TZnNNTPServer::~TZnNNTPServer() { ZnStopBeforeDestroy(*this); }

// Implicit TLS needs an SSL-capable IOHandler, so assign that first; turning it on without one
// throws and leaves the setting as it was.
void TZnNNTPServer::SetImplicitTLS(bool AValue) {
  if (AValue == FImplicitTLS) return;
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr) {
    if (AValue) throw EZnNNTPImplicitTLSRequiresSSL();
    FImplicitTLS = false;
    return;
  }
  FImplicitTLS = AValue;
  // The port follows the mode only while it still has the other mode's standard value. With
  // FPlainPort 119 and FImplicitTLSPort 563, turning TLS on moves 119 to 563, but a port set to
  // 8119 stays 8119.
  if (AValue && DefaultPort() == FPlainPort) {
    SetDefaultPort(FImplicitTLSPort);
  } else if (!AValue && DefaultPort() == FImplicitTLSPort) {
    SetDefaultPort(FPlainPort);
  }
}

// Keeps the rule that FImplicitTLS is true only with an SSL-capable handler. Swapping in a plain
// handler, or null, switches implicit TLS off silently, where SetImplicitTLS(true) would throw.
void TZnNNTPServer::SetIOHandler(TZnServerIOHandler* AValue) {
  TZnExplicitTLSServer::SetIOHandler(AValue);
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(AValue) == nullptr) FImplicitTLS = false;
}

std::unique_ptr<TZnReply> TZnNNTPServer::CreateExceptionReply() { return NewReply(500, RSNNTPServerExceptionText); }
std::unique_ptr<TZnReply> TZnNNTPServer::CreateGreeting() { return NewReply(200, "server ready - posting allowed"); }
std::unique_ptr<TZnReply> TZnNNTPServer::CreateReplyUnknownCommand() {
  return NewReply(500, RSNNTPServerNotRecognized);
}

void TZnNNTPServer::DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) {
  (void)ALine;
  // 400 would tell the client the service is gone: an unknown command is a 500, on one line.
  std::unique_ptr<TZnReply> LReply = NewReply();
  // Works on a fresh copy, so the server-wide ReplyUnknownCommand object is only read here.
  LReply->Assign(&ReplyUnknownCommand());
  AContext->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

void TZnNNTPServer::DoConnect(TZnContext* AContext) {
  if (TZnIOHandler* LHandler = AContext->Connection()->IOHandler()) {
    LHandler->SetReadTimeout(FReadTimeout);
    // Pass-through is switched off before the inherited DoConnect runs, so whatever that sends or
    // reads on connecting already travels inside TLS. With explicit TLS the handler stays in plain
    // text until STARTTLS.
    if (FImplicitTLS) {
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LHandler)) LTLS->SetPassThrough(false);
    }
  }
  TZnExplicitTLSServer::DoConnect(AContext);
}

// ANormal is the reply code used when the handler sets none, and the whole answer when AHandler is
// null. AParseParams must match how the method reads its arguments: those using Params() need
// true, those using UnparsedParams() are registered with false. The returned handler lets the
// caller adjust it further.
TZnCommandHandler* TZnNNTPServer::AddCommand(const char* ACommand, int32_t ANormal, TNNTPHandler AHandler,
                                             bool AParseParams) {
  TZnCommandHandler* LHandler = CommandHandlers().Add();
  LHandler->SetCommand(ACommand);
  LHandler->SetParseParams(AParseParams);
  LHandler->SetNormalReply(*NewReply(ANormal));
  if (AHandler != nullptr) LHandler->OnCommand = [this, AHandler](TZnCommand* ACmd) { (this->*AHandler)(ACmd); };
  return LHandler;
}

void TZnNNTPServer::InitializeCommandHandlers() {
  TZnExplicitTLSServer::InitializeCommandHandlers();
  // The texts are loaded before the first AddCommand, because that builds its normal reply from a
  // bare code and relies on this table for the wording.
  for (const TReplyText& R : kReplyTexts) ReplyTexts().Add(R.Code, R.Text);

  AddCommand("ARTICLE", 500, &TZnNNTPServer::CommandArticle, false);
  AddCommand("AUTHINFO USER", 502, &TZnNNTPServer::CommandAuthInfoUser, true);
  AddCommand("AUTHINFO PASS", 502, &TZnNNTPServer::CommandAuthInfoPassword, true);
  // With no handler, AUTHINFO SIMPLE is refused with 452 each time, and AUTHINFO GENERIC below
  // with 501.
  AddCommand("AUTHINFO SIMPLE", 452, nullptr, true);
  AddCommand("AUTHINFO GENERIC", 501, nullptr, true);
  AddCommand("BODY", 500, &TZnNNTPServer::CommandBody, false);
  AddCommand("DATE", 200, &TZnNNTPServer::CommandDate, false);
  AddCommand("HEAD", 500, &TZnNNTPServer::CommandHead, false);
  TZnCommandHandler* LHelp = AddCommand("HELP", 100, nullptr, false);
  // The choice is made once, while the handlers are set up: lines added to an empty FHelp
  // afterwards do not replace the fallback text.
  if (FHelp->Count() > 0) {
    LHelp->SetResponse(*FHelp);
  } else {
    LHelp->Response().Add(RSNNTPServerNoHelp);
  }
  AddCommand("GROUP", 411, &TZnNNTPServer::CommandGroup, false);
  AddCommand("IHAVE", 200, &TZnNNTPServer::CommandIHave, false);
  AddCommand("LAST", 200, &TZnNNTPServer::CommandLast, false);
  TZnCommandHandler* LFormat = AddCommand("LIST Overview.fmt", 215, nullptr, false);
  if (FOverviewFormat->Count() > 0) {
    LFormat->SetResponse(*FOverviewFormat);
  } else {
    // With no format lines the normal reply turns from 215 into 503, so the client is not promised
    // a list that has no content.
    LFormat->SetNormalReply(*NewReply(503));
  }
  // An empty listing still ends with its "." line.
  AddCommand("LIST NEWSGROUPS", 215, nullptr, false)->OnCommand = [this](TZnCommand* ACmd) {
    Listing(ACmd, [] {});
  };
  AddCommand("LIST EXTENSIONS", 200, &TZnNNTPServer::CommandListExtensions, false);
  // Registered after its longer forms, so a search in registration order meets LIST NEWSGROUPS or
  // LIST EXTENSIONS before plain LIST. Put new LIST variants above this line.
  AddCommand("LIST", 215, &TZnNNTPServer::CommandList, false);
  AddCommand("LISTGROUP", 200, &TZnNNTPServer::CommandListGroup, false);
  AddCommand("MODE READER", 200, &TZnNNTPServer::CommandModeReader, false);
  AddCommand("NEWGROUPS", 231, &TZnNNTPServer::CommandNewGroups, true);
  AddCommand("NEWNEWS", 200, &TZnNNTPServer::CommandNewNews, true);
  AddCommand("NEXT", 200, &TZnNNTPServer::CommandNext, false);
  AddCommand("POST", 200, &TZnNNTPServer::CommandPost, false);
  AddCommand("QUIT", 205, nullptr, false)->SetDisconnect(true);
  AddCommand("SLAVE", 200, &TZnNNTPServer::CommandSlave, false);
  AddCommand("STAT", 500, &TZnNNTPServer::CommandStat, false);
  // XHDR and HDR share one method that never sets a success code itself; the 221 or 225 given here
  // is what tells the two apart on the wire. XOVER and OVER both answer 224.
  AddCommand("XHDR", 221, &TZnNNTPServer::CommandXHdr, true);
  AddCommand("HDR", 225, &TZnNNTPServer::CommandXHdr, true);
  AddCommand("XOVER", 224, &TZnNNTPServer::CommandXOver, false);
  AddCommand("OVER", 224, &TZnNNTPServer::CommandXOver, false);
  AddCommand("STARTTLS", 200, &TZnNNTPServer::CommandSTARTTLS, true);
}

// -- The common checks ------------------------------------------------------------------

bool TZnNNTPServer::CanStartTLS() const {
  return !FImplicitTLS && dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr;
}

// Like LoginOk and GroupOk, returns false only after setting the reply, so the caller just
// returns; another Answer would overwrite the reason. Plain text is refused only under
// utUseRequireTLS.
bool TZnNNTPServer::TLSOk(TZnCommand* ACmd) {
  if (FUseTLS != utUseRequireTLS || ContextOf(ACmd).UsingTLS()) return true;
  Answer(ACmd, 483);
  return false;
}

bool TZnNNTPServer::LoginOk(TZnCommand* ACmd) {
  // Without an OnAuth event no login is possible, so none is demanded and every session passes.
  if (!OnAuth || ContextOf(ACmd).Authenticated()) return true;
  Answer(ACmd, 450);
  return false;
}

bool TZnNNTPServer::GroupOk(TZnCommand* ACmd) {
  if (!ContextOf(ACmd).CurrentGroup().empty()) return true;
  Answer(ACmd, 412);
  return false;
}

// Tells the two argument forms apart by the first character alone: "<x1>" is an id, while "12" or
// an empty argument is the number form. Whether the id is well formed is checked in ArticleNumber.
bool TZnNNTPServer::ByMessageID(TZnCommand* ACmd) {
  const std::string LParam = Trim(ACmd->UnparsedParams());
  return !LParam.empty() && LParam[0] == '<';
}

// Resolves the argument to an article number, or sets the error reply and returns false. VMsgID is
// filled only for the id form, and callers test it for empty to decide whether the current article
// moves and which not-found code applies.
bool TZnNNTPServer::ArticleNumber(TZnCommand* ACmd, int32_t& VMsgNo, std::string& VMsgID) {
  const std::string LParam = Trim(ACmd->UnparsedParams());
  VMsgID.clear();
  if (ByMessageID(ACmd)) {
    // The shortest id accepted is one character in brackets: "<x>" passes, while "<>", "<x" and
    // "<x y>" get 501.
    if (LParam.size() < 3 || LParam.back() != '>' || LParam.find_first_of(" \t") != std::string::npos) {
      Answer(ACmd, 501);
      return false;
    }
    VMsgNo = 0;
    // The event translates the id into a number. If it is not assigned, or leaves the number at 0,
    // the id counts as unknown and the answer is 430.
    if (OnCheckMsgID) OnCheckMsgID(&ContextOf(ACmd), LParam, VMsgNo);
    if (VMsgNo <= 0) {
      Answer(ACmd, 430);
      return false;
    }
    VMsgID = LParam;
    return true;
  }
  VMsgNo = StrToIntDef(LParam, 0);
  // 0 stands for "no number given", so a bare ARTICLE or STAT falls back on the current article.
  // If that is 0 too, nothing is selected and the reply is 420.
  if (VMsgNo == 0) VMsgNo = ContextOf(ACmd).CurrentArticle();
  if (VMsgNo == 0) {
    Answer(ACmd, 420);
    return false;
  }
  return true;
}

// Set the reply before calling this, or let the normal one stand: it goes out first, then the
// lines from AWrite, then the lone dot that ends the block. AWrite must not write that dot, and a
// change to the reply inside it comes too late for the status line.
void TZnNNTPServer::Listing(TZnCommand* ACmd, const std::function<void()>& AWrite) {
  ACmd->SendReply();
  AWrite();
  WriteLine(ACmd, ".");
}

// -- Articles ---------------------------------------------------------------------------

void TZnNNTPServer::ArticleCommand(TZnCommand* ACmd, const TZnNNTPOnArticleByNo& AEvent, int32_t ACode,
                                   const char* AText, bool ALoginFirst) {
  if (!AEvent || !OnCheckMsgNo) {
    Answer(ACmd, 500);
    return;
  }
  // The order decides which refusal a client sees when both checks fail: BODY reports the missing
  // login (450), ARTICLE and HEAD the missing TLS (483).
  if (ALoginFirst) {
    if (!LoginOk(ACmd) || !TLSOk(ACmd)) return;
  } else if (!TLSOk(ACmd) || !LoginOk(ACmd)) {
    return;
  }
  int32_t LMsgNo = 0;
  std::string LByID;
  // An id names an article without any group, so GroupOk is skipped for that form. By number, a
  // missing group gives 412 before the argument is looked at.
  if ((!ByMessageID(ACmd) && !GroupOk(ACmd)) || !ArticleNumber(ACmd, LMsgNo, LByID)) return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  std::string LMsgID;
  OnCheckMsgNo(&LContext, LMsgNo, LMsgID);
  if (LMsgID.empty()) {
    Answer(ACmd, NoArticleCode(LByID));
    return;
  }
  // Asked by number, the article becomes the current one; asked by id, the current article
  // stays and the reply's number is 0 (RFC 3977 6.2.1).
  if (LByID.empty()) LContext.SetCurrentArticle(LMsgNo);
  // With id "<x1>", asking for 42 gives "220 42 <x1> article retrieved...", while asking for
  // "<x1>" gives "220 0 <x1> article retrieved...".
  Answer(ACmd, ACode, (LByID.empty() ? IntToStr(LMsgNo) : std::string("0")) + " " + LMsgID + AText);
  // The status line has to leave before the event writes to the connection. Nothing is written
  // after the event, so the text and its closing dot line are both the event's job.
  ACmd->SendReply();
  AEvent(&LContext, LMsgNo);
}

void TZnNNTPServer::CommandArticle(TZnCommand* ACmd) {
  ArticleCommand(ACmd, OnArticleByNo, 220, " article retrieved - head and body follow", false);
}

void TZnNNTPServer::CommandBody(TZnCommand* ACmd) {
  ArticleCommand(ACmd, OnBodyByNo, 222, " article retrieved - body follows", true);
}

void TZnNNTPServer::CommandHead(TZnCommand* ACmd) {
  ArticleCommand(ACmd, OnHeadByNo, 221, " article retrieved - head follows", false);
}

// Follows ArticleCommand's checks but has no content to send: the reply is only set, not sent
// here, and the single event OnStatMsgNo delivers the message id.
void TZnNNTPServer::CommandStat(TZnCommand* ACmd) {
  if (!OnStatMsgNo) {
    Answer(ACmd, 500);
    return;
  }
  int32_t LMsgNo = 0;
  std::string LByID;
  if (!TLSOk(ACmd) || !LoginOk(ACmd) || (!ByMessageID(ACmd) && !GroupOk(ACmd)) ||
      !ArticleNumber(ACmd, LMsgNo, LByID))
    return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  std::string LMsgID;
  OnStatMsgNo(&LContext, LMsgNo, LMsgID);
  if (LMsgID.empty()) {
    Answer(ACmd, NoArticleCode(LByID));
    return;
  }
  // Only the number form moves the current article.
  if (LByID.empty()) LContext.SetCurrentArticle(LMsgNo);
  Answer(ACmd, 223, (LByID.empty() ? IntToStr(LMsgNo) : std::string("0")) + " " + LMsgID +
                        " article retrieved - statistics only");
}

// Shared by LAST and NEXT. The event receives the current number in LMsgNo and overwrites it,
// together with the id, when there is a neighbour; an id left empty means the end of the group and
// answers ANoneCode.
void TZnNNTPServer::MovePointer(TZnCommand* ACmd, const TZnNNTPOnMovePointer& AEvent, int32_t ANoneCode) {
  if (!AEvent) {
    Answer(ACmd, 500);
    return;
  }
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  const int32_t LCurrent = LContext.CurrentArticle();
  if (LCurrent < 1) {
    Answer(ACmd, 420);
    return;
  }
  int32_t LMsgNo = LCurrent;
  std::string LMsgID;
  AEvent(&LContext, LMsgNo, LMsgID);
  // The pointer moves only on a complete result: from 7, an event returning 9 with an id makes 9
  // current, while 9 without an id leaves 7 in place. The reply below reads the number back from
  // the context, so it names the article that is really current.
  if (LMsgNo > 0 && LMsgNo != LCurrent && !LMsgID.empty()) LContext.SetCurrentArticle(LMsgNo);
  if (LMsgID.empty()) {
    Answer(ACmd, ANoneCode);
    return;
  }
  Answer(ACmd, 223,
         IntToStr(LContext.CurrentArticle()) + " " + LMsgID + " article retrieved - request text separately");
}

// RFC 3977 6.1.3, 6.1.4: 420 without a current article, 421/422 at the end of the group.
void TZnNNTPServer::CommandLast(TZnCommand* ACmd) { MovePointer(ACmd, OnPrevArticle, 422); }
void TZnNNTPServer::CommandNext(TZnCommand* ACmd) { MovePointer(ACmd, OnNextArticle, 421); }

// -- Groups -----------------------------------------------------------------------------

void TZnNNTPServer::CommandGroup(TZnCommand* ACmd) {
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  const std::string LGroup = Trim(ACmd->UnparsedParams());
  int32_t LCount = 0, LFirst = 0, LLast = 0;
  bool LExists = false;
  // LExists starts false, so a server without OnSelectGroup knows no groups, and a failed GROUP
  // leaves the earlier selection untouched.
  if (OnSelectGroup) OnSelectGroup(&LContext, LGroup, LCount, LFirst, LLast, LExists);
  if (!LExists) return;  // the normal reply: 411
  LContext.SetCurrentGroup(LGroup);
  // The client reads these by position: count, first, last, name. A group "misc" holding 3
  // articles numbered 5 to 9 gives "211 3 5 9 misc".
  Answer(ACmd, 211, Format("%d %d %d %s", LCount, LFirst, LLast, LGroup));
}

void TZnNNTPServer::CommandList(TZnCommand* ACmd) {
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  Answer(ACmd, 215);
  Listing(ACmd, [&] {
    if (OnListGroups) OnListGroups(ACmd->Context());
  });
}

// Besides listing article numbers this selects the group, so later commands work on it. Both
// events are needed: one says whether the group may be joined and where it starts, the other
// writes the numbers.
void TZnNNTPServer::CommandListGroup(TZnCommand* ACmd) {
  if (!OnCheckListGroup || !OnListGroup) {
    Answer(ACmd, 500);
    return;
  }
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  std::string LGroup = Trim(ACmd->UnparsedParams());
  // Without an argument the selected group is listed again. If none is selected, the event is
  // asked about an empty name and has to refuse it.
  if (LGroup.empty()) LGroup = LContext.CurrentGroup();
  bool LCanJoin = false;
  int32_t LFirst = 0;
  OnCheckListGroup(&LContext, LGroup, LCanJoin, LFirst);
  if (!LCanJoin) {
    Answer(ACmd, 412, RSNNTPServerNotInGroup);
    return;
  }
  // The selection changes only after the event agreed, so a refused LISTGROUP keeps the old group
  // and article. LFirst becomes the current article, and stays 0, meaning none, if the event does
  // not set it.
  LContext.SetCurrentGroup(LGroup);
  LContext.SetCurrentArticle(LFirst);
  Answer(ACmd, 211);
  Listing(ACmd, [&] { OnListGroup(&LContext); });
}

void TZnNNTPServer::CommandListExtensions(TZnCommand* ACmd) {
  Answer(ACmd, 202, RSNNTPServerExtensions);
  // Each line depends on the same condition its command tests, so an extension is not announced
  // when the command would answer 500 for lack of an event or SSL handler. Keep the two in step
  // when adding one.
  Listing(ACmd, [&] {
    if (CanStartTLS()) WriteLine(ACmd, " STARTTLS");
    if (OnXOver) WriteLine(ACmd, " OVER");
    if (OnCheckListGroup && OnListGroup) WriteLine(ACmd, " LISTGROUP");
  });
}

void TZnNNTPServer::CommandModeReader(TZnCommand* ACmd) {
  if (!TLSOk(ACmd)) return;
  ContextOf(ACmd).SetModeReader(true);
  Answer(ACmd, 200);
}

void TZnNNTPServer::CommandSlave(TZnCommand* ACmd) {
  if (!TLSOk(ACmd)) return;
  ContextOf(ACmd).SetModeReader(false);
  Answer(ACmd, 202);
}

// -- Dates: NEWGROUPS and NEWNEWS --------------------------------------------------------

TDateTime TZnNNTPServer::NNTPDateTime(const std::string& ADate, const std::string& ATime, TDateTime ANow) {
  const std::string LDate = ADate.substr(0, ADate.find(' '));
  int32_t LYear;
  size_t LPos;
  if (LDate.size() < 7) {
    // RFC 3977 7.3.2: a two-digit year is in the current century unless that would put it
    // in the future, then in the previous one.
    uint16_t LNowYear, LNowMonth, LNowDay;
    DecodeDate(ANow == 0 ? Now() : ANow, LNowYear, LNowMonth, LNowDay);
    LYear = Digits(LDate, 0, 2, 69);
    const int32_t LCentury = LNowYear / 100 * 100;
    // With 2024 as the current year, LCentury is 2000: "24" becomes 2024, while "25" and "99"
    // become 1925 and 1999. The comparison uses the year alone, not month and day.
    LYear += LYear <= LNowYear % 100 ? LCentury : LCentury - 100;
    LPos = 2;
  } else {
    LYear = Digits(LDate, 0, 4, 1969);
    LPos = 4;
  }
  // LPos is where the month starts: 2 in "240131" and 4 in "20240131". The day follows two
  // characters later, and a missing month or day counts as 1.
  const TDateTime LDay = EncodeDate(static_cast<uint16_t>(LYear), static_cast<uint16_t>(Digits(LDate, LPos, 2, 1)),
                                    static_cast<uint16_t>(Digits(LDate, LPos + 2, 2, 1)));
  const std::string LTime = Trim(ATime);
  if (LTime.empty()) return LDay;
  const TDateTime LClock = EncodeTime(static_cast<uint16_t>(Digits(LTime, 0, 2, 1)),
                                      static_cast<uint16_t>(Digits(LTime, 2, 2, 1)),
                                      static_cast<uint16_t>(Digits(LTime, 4, 2, 1)), 0);
  TDateTime LResult = LDay + LClock;
  // Applies when the marker is part of the time text, as in "120000 GMT". With an offset of two
  // hours this yields 14:00 local time.
  if (LTime.size() > 6 && SameText(Trim(LTime.substr(6)), "GMT")) LResult += TZnSys::OffsetFromUTC();
  return LResult;
}

// Reads date, time, an optional GMT and an optional distribution list, starting at AFirst. Date
// and time are fetched unchecked, so callers must first make sure that AFirst + 2 parameters
// exist.
TDateTime TZnNNTPServer::NewsDate(const TStrings& AParams, int AFirst, std::string& VDistributions) const {
  TDateTime LResult = NNTPDateTime(AParams.Get(AFirst), AParams.Get(AFirst + 1));
  VDistributions.clear();
  if (AParams.Count() > AFirst + 2) {
    // Here GMT arrives as a parameter of its own, so NNTPDateTime did not see it and the shift is
    // made now. The marker also pushes the distributions one place back: in "240131 120000 GMT
    // local" they are at AFirst + 3.
    if (SameText(AParams.Get(AFirst + 2), "GMT")) {
      LResult += TZnSys::OffsetFromUTC();
      if (AParams.Count() > AFirst + 3) VDistributions = AParams.Get(AFirst + 3);
    } else {
      VDistributions = AParams.Get(AFirst + 2);
    }
  }
  return LResult;
}

void TZnNNTPServer::CommandNewGroups(TZnCommand* ACmd) {
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  if (!OnListNewGroups || ACmd->Params().Count() < 2) {
    Answer(ACmd, 500);
    return;
  }
  std::string LDistributions;
  const TDateTime LDate = NewsDate(ACmd->Params(), 0, LDistributions);
  Answer(ACmd, 231);
  Listing(ACmd, [&] { OnListNewGroups(&ContextOf(ACmd), LDate, LDistributions); });
}

void TZnNNTPServer::CommandNewNews(TZnCommand* ACmd) {
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  // The group pattern comes first in NEWNEWS, so the date starts at index 1 and three parameters
  // are the minimum; NEWGROUPS starts at 0 and needs two.
  if (!OnNewNews || ACmd->Params().Count() < 3) {
    Answer(ACmd, 500);
    return;
  }
  std::string LDistributions;
  const TDateTime LDate = NewsDate(ACmd->Params(), 1, LDistributions);
  const std::string LGroups = ACmd->Params().Get(0);
  Answer(ACmd, 230);
  Listing(ACmd, [&] { OnNewNews(&ContextOf(ACmd), LGroups, LDate, LDistributions); });
}

void TZnNNTPServer::CommandDate(TZnCommand* ACmd) {
  if (!TLSOk(ACmd)) return;
  // The reply text is the UTC time as 14 digits, where "nn" stands for minutes: 5 March 2024,
  // 07:08:09 gives 20240305070809. No login is needed.
  Answer(ACmd, 111, FormatDateTime("yyyymmddhhnnss", NowUTC()));
}

// -- Posting and transfer ---------------------------------------------------------------

void TZnNNTPServer::CommandPost(TZnCommand* ACmd) {
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  if (!OnPost) {
    Answer(ACmd, 440);
    return;
  }
  Answer(ACmd, 340);
  // The client waits for the 340 before it sends the article, so it must go out before OnPost
  // starts reading; otherwise both sides would wait for each other.
  ACmd->SendReply();
  bool LPostOk = false;
  std::string LErrorText;
  OnPost(&ContextOf(ACmd), LPostOk, LErrorText);
  // LPostOk starts false, so an event that does not set it reports 441. An empty LErrorText falls
  // back on the standard text of the code, any other replaces it, on success as well.
  Answer(ACmd, LPostOk ? 240 : 441, LErrorText);
  // This command answers twice: the 340 has been sent already, so the reply is switched on again
  // for the final result to go out too.
  ACmd->SetPerformReply(true);
}

void TZnNNTPServer::CommandIHave(TZnCommand* ACmd) {
  if (!OnIHaveCheck) {
    Answer(ACmd, 500);
    return;
  }
  if (!TLSOk(ACmd) || !LoginOk(ACmd)) return;
  const std::string LMsgID = Trim(ACmd->UnparsedParams());
  if (LMsgID.empty() || LMsgID[0] != '<') {
    Answer(ACmd, 501);
    return;
  }
  TZnNNTPContext& LContext = ContextOf(ACmd);
  bool LAccept = false;
  // The event decides from the id alone whether the article is wanted, before any of it is
  // transferred. LAccept starts false, so silence means 435.
  OnIHaveCheck(&LContext, LMsgID, LAccept);
  // Without OnIHavePost nobody would read the article: its lines would run as commands.
  if (!LAccept || !OnIHavePost) {
    Answer(ACmd, 435);
    return;
  }
  Answer(ACmd, 335, RSNNTPServerIHaveSend);
  // As in CommandPost, the invitation goes out before the event reads the article, and the result
  // follows as a second reply.
  ACmd->SendReply();
  bool LPostOk = false;
  std::string LErrorText;
  OnIHavePost(&LContext, LPostOk, LErrorText);
  Answer(ACmd, LPostOk ? 235 : 436, LErrorText);
  ACmd->SetPerformReply(true);
}

// -- Overview and header data -----------------------------------------------------------

void TZnNNTPServer::CommandXOver(TZnCommand* ACmd) {
  if (!OnXOver) {
    Answer(ACmd, 500);
    return;
  }
  if (!TLSOk(ACmd) || !LoginOk(ACmd) || !GroupOk(ACmd)) return;
  TZnNNTPContext& LContext = ContextOf(ACmd);
  const std::string LArg = Trim(ACmd->UnparsedParams());
  int32_t LFirst, LLast;
  if (LArg.empty()) {
    LFirst = LContext.CurrentArticle();
    LLast = LFirst;
  } else {
    const size_t LDash = LArg.find('-');
    // Without a dash substr takes the whole argument. "3-7" gives 3 and 7; a start that is not a
    // number gives -1, which is answered with 420 below.
    LFirst = StrToIntDef(Trim(LArg.substr(0, LDash)), -1);
    LLast = LDash == std::string::npos ? -1 : StrToIntDef(Trim(LArg.substr(LDash + 1)), -1);
  }
  if (LFirst == -1) {
    Answer(ACmd, 420);
    return;
  }
  Answer(ACmd, 224);
  Listing(ACmd, [&] { OnXOver(&LContext, LFirst, LLast); });
}

void TZnNNTPServer::CommandXHdr(TZnCommand* ACmd) {
  if (!OnXHdr) {
    Answer(ACmd, 500);
    return;
  }
  if (!TLSOk(ACmd) || !LoginOk(ACmd) || !GroupOk(ACmd)) return;
  const TStrings& LParams = ACmd->Params();
  // Without a header name there is nothing to list: a "headers follow" line would promise
  // a listing that never comes.
  if (LParams.Count() < 1 || LParams.Get(0).empty()) {
    Answer(ACmd, 501);
    return;
  }
  TZnNNTPContext& LContext = ContextOf(ACmd);
  const std::string LHeader = LParams.Get(0);
  std::string LRange;
  // Joins the parameters again, so a range typed with blanks, as in "5 - 9", is parsed like "5-9".
  for (int I = 1; I < LParams.Count(); ++I) LRange += (I > 1 ? " " : "") + LParams.Get(I);
  LRange = Trim(LRange);
  const size_t LDash = LRange.find('-');
  int32_t LFirst = StrToIntDef(Trim(LRange.substr(0, LDash)), 0);
  int32_t LLast = 0;
  std::string LMsgID;
  // A number at the front makes it a range: "5" gives 5 to 5, "5-9" gives 5 to 9, and "5-" gives 5
  // with LLast 0, which the event sees as no upper end. A single argument that is not a number is
  // passed on as a message id, and a header name alone means the current article.
  if (LFirst != 0) {
    LLast = LDash == std::string::npos ? LFirst : StrToIntDef(Trim(LRange.substr(LDash + 1)), 0);
  } else if (LParams.Count() == 2) {
    LMsgID = LParams.Get(1);
  } else {
    LFirst = LContext.CurrentArticle();
    LLast = LFirst;
  }
  if (LFirst == 0 && LLast == 0 && LMsgID.empty()) {
    Answer(ACmd, 420);
    return;
  }
  // No Answer comes before this, so the normal reply goes out: 221 for XHDR, 225 for HDR.
  Listing(ACmd, [&] { OnXHdr(&LContext, LHeader, LFirst, LLast, LMsgID); });
}

// -- Login and TLS ----------------------------------------------------------------------

void TZnNNTPServer::AuthInfo(TZnCommand* ACmd, bool APassword) {
  if (!OnAuth) {
    Answer(ACmd, 500);
    return;
  }
  TZnNNTPContext& LContext = ContextOf(ACmd);
  // RFC 4643 2.3.2: once logged in, AUTHINFO is refused; the session keeps its user.
  if (LContext.Authenticated()) {
    Answer(ACmd, 502);
    return;
  }
  if (ACmd->Params().Count() != 1 || !TLSOk(ACmd)) return;  // the normal reply: 502
  if (APassword) {
    LContext.SetAuthPassword(ACmd->Params().Get(0));
  } else {
    // A new user starts the login afresh: no password given before carries over.
    LContext.SetAuthUser(ACmd->Params().Get(0));
    LContext.SetAuthPassword(std::string());
  }
  bool LAccept = false;
  OnAuth(&LContext, LAccept);
  // A refusal is stored too. After a refused PASS no reply is set, so the normal 502 goes out, and
  // the user name stays for another PASS attempt.
  LContext.SetAuthenticated(LAccept);
  if (LAccept) {
    Answer(ACmd, 281);
  } else if (!APassword) {
    Answer(ACmd, 381);
  }
}

void TZnNNTPServer::CommandAuthInfoUser(TZnCommand* ACmd) { AuthInfo(ACmd, false); }
void TZnNNTPServer::CommandAuthInfoPassword(TZnCommand* ACmd) { AuthInfo(ACmd, true); }

void TZnNNTPServer::CommandSTARTTLS(TZnCommand* ACmd) {
  TZnNNTPContext& LContext = ContextOf(ACmd);
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LContext.Connection()->IOHandler());
  // Both sides are checked: the server must be set up for explicit TLS, and this connection's own
  // handler must be able to switch.
  if (!CanStartTLS() || LHandler == nullptr) {
    Answer(ACmd, 500);
    return;
  }
  if (LContext.UsingTLS()) {
    Answer(ACmd, 580);
    return;
  }
  Answer(ACmd, 382);
  // The 382 must leave in plain text, because the client begins the handshake only after reading
  // it. Sent after the switch, it would be encrypted and the client could not read it.
  ACmd->SendReply();
  // Bytes the peer sent after STARTTLS in plain text are dropped by the handler; what was
  // said in plain text (login, selection) no longer counts (RFC 4642 2.2.2).
  LHandler->SetPassThrough(false);
  LContext.SetAuthUser(std::string());
  LContext.SetAuthPassword(std::string());
  LContext.SetAuthenticated(false);
  LContext.SetModeReader(false);
  LContext.SetCurrentGroup(std::string());
  LContext.SetCurrentArticle(0);
}

}  // namespace Zarn
