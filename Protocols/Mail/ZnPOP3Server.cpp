/*
 * Serves the POP3 protocol: it turns each command into a "+OK" or "-ERR" reply and leaves mailbox
 * data and password checks to events the program assigns. InitializeCommandHandlers ties command
 * names to methods through AddCommand, and those methods share the connection's
 * TZnPOP3ServerContext, which holds the user, the password, the APOP timestamp and the login
 * state. A session logs in with USER and PASS or with APOP, after STLS where TLS is required; the
 * mailbox commands pass IsAuthed before their event runs. A method only fills in the reply, and an
 * exception raised in it becomes the "-ERR" answer.
 */
#include <Zarn/Protocols/Mail/ZnPOP3Server.h>

#include <cstdlib>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

constexpr const char* COK = "+OK";
constexpr const char* CErr = "-ERR";

// Raises when the connection's context is of another class, so a program that sets its own context
// class has to derive it from TZnPOP3ServerContext.
TZnPOP3ServerContext& ContextOf(TZnCommand* ACmd) {
  auto* LContext = dynamic_cast<TZnPOP3ServerContext*>(ACmd->Context());
  if (LContext == nullptr) EZnPOP3ServerException::Toss("The connection has no POP3 server context");
  return *LContext;
}

// Only fills in the reply, so a later call in the same command replaces an earlier one.
// CommandSTLS has to call SendReply itself because its answer must go out before the method ends.
void Answer(TZnCommand* ACmd, const char* ACode, const std::string& AText) { ACmd->Reply().SetReply(ACode, AText); }

/// The whole parameter text as a message number, -1 when absent or not a number.
int32_t OptionalNumber(TZnCommand* ACmd) {
  int32_t LResult;
  return TryStrToInt(Trim(ACmd->UnparsedParams()), LResult) ? LResult : -1;
}

/// ATtext as a message number; raises (the "-ERR" answer) when it is not one. The message
/// does not repeat the peer's text.
int32_t RequiredNumber(const std::string& AText) {
  // Only the number format is checked here: 0 and negative values pass, so the range is for the
  // event to judge.
  int32_t LResult;
  if (!TryStrToInt(AText, LResult)) EZnPOP3ServerException::Toss(RSPOP3SvrInvalidNumber);
  return LResult;
}

}  // namespace

// A TLS-capable handler still carries plain text while PassThrough is on, so the handler's type
// alone does not decide. CommandSTLS flips this result by switching PassThrough off.
bool TZnPOP3ServerContext::GetUsingTLS() const {
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(Connection()->IOHandler());
  return LHandler != nullptr && !LHandler->PassThrough();
}

TZnPOP3Server::TZnPOP3Server(TComponent* AOwner) : TZnExplicitTLSServer(AOwner) {
  // ContextOf depends on this class: with a plain TZnContext every command that looks at the
  // session state would raise.
  SetContextClass(TZnContextClass::Of<TZnPOP3ServerContext>("TZnPOP3ServerContext"));
  FPlainPort = 110;
  FImplicitTLSPort = 995;
  SetDefaultPort(110);
}

// The connection threads call methods of this class through the command handlers, so they have to
// end here, before the members and the derived part of the object are gone.
TZnPOP3Server::~TZnPOP3Server() { ZnStopBeforeDestroy(*this); }

TZnRepliesClass TZnPOP3Server::GetRepliesClass() const { return TZnRepliesClass::Of<TZnRepliesPOP3>("TZnRepliesPOP3"); }

namespace {

std::unique_ptr<TZnReply> POP3Reply(std::unique_ptr<TZnReply> AReply, const char* ACode, const char* AText) {
  AReply->SetReply(ACode, AText);
  return AReply;
}

}  // namespace

std::unique_ptr<TZnReply> TZnPOP3Server::CreateExceptionReply() {
  return POP3Reply(NewReply(), CErr, RSCmdTCPServerUnknownInternalError);
}
std::unique_ptr<TZnReply> TZnPOP3Server::CreateGreeting() { return POP3Reply(NewReply(), COK, RSPOP3SvrWelcome); }
std::unique_ptr<TZnReply> TZnPOP3Server::CreateHelpReply() {
  return POP3Reply(NewReply(), COK, RSCmdTCPServerHelpFollows);
}
std::unique_ptr<TZnReply> TZnPOP3Server::CreateMaxConnectionReply() {
  return POP3Reply(NewReply(), CErr, RSCmdTCPServerMaxConnections);
}
std::unique_ptr<TZnReply> TZnPOP3Server::CreateReplyUnknownCommand() {
  return POP3Reply(NewReply(), CErr, RSPOP3SvrUnknownCommand);
}

// AText becomes the text of the handler's normal "+OK" reply, and an exception is answered with
// "-ERR". AHandler may be null, as for NOOP: the normal reply is then the whole answer. The
// returned handler allows further settings, as QUIT uses it to request the disconnect.
TZnCommandHandler* TZnPOP3Server::AddCommand(const char* ACommand, TPOP3Handler AHandler, const char* AText,
                                             bool AParseParams) {
  TZnCommandHandler* LHandler = CommandHandlers().Add();
  LHandler->SetCommand(ACommand);
  LHandler->SetParseParams(AParseParams);
  std::unique_ptr<TZnReply> LReply = NewReply();
  LReply->SetReply(COK, AText);
  LHandler->SetNormalReply(*LReply);
  LReply->SetReply(CErr, std::string());
  LHandler->SetExceptionReply(*LReply);
  // A command's reply starts as "+OK" without text: it takes the handler's normal reply
  // first, so that a handler that sets nothing answers with it.
  LHandler->OnCommand = [this, LHandler, AHandler](TZnCommand* ACmd) {
    ACmd->Reply().Assign(&LHandler->NormalReply());
    if (AHandler != nullptr) (this->*AHandler)(ACmd);
  };
  return LHandler;
}

void TZnPOP3Server::InitializeCommandHandlers() {
  TZnExplicitTLSServer::InitializeCommandHandlers();
  AddCommand("USER", &TZnPOP3Server::CommandUser, "", true);
  AddCommand("PASS", &TZnPOP3Server::CommandPass, "", true);
  AddCommand("LIST", &TZnPOP3Server::CommandList, "", true);
  AddCommand("RETR", &TZnPOP3Server::CommandRetr, "", true);
  AddCommand("DELE", &TZnPOP3Server::CommandDele, "", true);
  AddCommand("UIDL", &TZnPOP3Server::CommandUIDL, "", true);
  AddCommand("STAT", &TZnPOP3Server::CommandStat, "", false);
  AddCommand("TOP", &TZnPOP3Server::CommandTop, "", true);
  AddCommand("NOOP", nullptr, RSPOP3SvrNoop, false);
  AddCommand("APOP", &TZnPOP3Server::CommandAPOP, "", true);
  AddCommand("RSET", &TZnPOP3Server::CommandRset, RSPOP3SvrReset, false);
  AddCommand("QUIT", &TZnPOP3Server::CommandQuit, RSPOP3SvrClosingConnection, false)->SetDisconnect(true);
  AddCommand("STLS", &TZnPOP3Server::CommandSTLS, "", true);
  AddCommand("CAPA", &TZnPOP3Server::CommandCAPA, "", true);
}

void TZnPOP3Server::DoConnect(TZnContext* AContext) {
  // Set before the base class takes over, so that the limit already holds for whatever is read
  // while the connection is being set up.
  if (TZnIOHandler* LHandler = AContext->Connection()->IOHandler()) LHandler->SetReadTimeout(FReadTimeout);
  TZnExplicitTLSServer::DoConnect(AContext);
}

// Without OnAPOP the greeting goes out unchanged and the context gets no timestamp. With it, a
// greeting text "Ready" becomes "+OK Ready <812.40517@host>", built from process id, clock value
// and host name. The client in ZnPOP3.cpp takes the first "<...>" of the line as the timestamp, so
// the greeting text itself must not contain one.
void TZnPOP3Server::SendGreeting(TZnContext* AContext, TZnReply* AGreeting) {
  if (!OnAPOP) {
    TZnExplicitTLSServer::SendGreeting(AContext, AGreeting);
    return;
  }
  const std::string LTimestamp = "<" + std::to_string(CurrentProcessId()) + "." +
                                 std::to_string(std::llabs(static_cast<long long>(GetClockValue()))) + "@" +
                                 GStack->HostName() + ">";
  // Stored before the greeting is sent, since the client may answer with APOP at once and
  // CommandAPOP computes its digest over exactly this string, brackets included.
  if (auto* LContext = dynamic_cast<TZnPOP3ServerContext*>(AContext)) LContext->SetAPOPTimestamp(LTimestamp);
  std::unique_ptr<TZnReply> LReply = NewReply();
  const TStrings& LText = AGreeting->Text();
  LReply->SetReply(COK, LText.Count() == 0 ? RSPOP3SvrWelcomeAPOP + LTimestamp : LText.Get(0) + " " + LTimestamp);
  TZnExplicitTLSServer::SendGreeting(AContext, LReply.get());
}

void TZnPOP3Server::DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) {
  (void)ALine;
  // Written straight to the connection, as there is no TZnCommand here to carry a reply. The
  // peer's line is deliberately not echoed.
  std::unique_ptr<TZnReply> LReply = NewReply();
  LReply->Assign(&ReplyUnknownCommand());
  AContext->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

// CommandCAPA and CommandSTLS both ask this, so STLS is advertised under the same condition that
// lets the command go ahead.
bool TZnPOP3Server::CanSTLS() const {
  return dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr &&
         (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS);
}

// True means the command is already answered and the caller must return. Only utUseRequireTLS
// refuses plain text; with utUseExplicitTLS the login commands also run without TLS. The refusal
// ends the connection too, so a client cannot go on to send its password in the clear.
bool TZnPOP3Server::MustUseTLS(TZnCommand* ACmd) {
  if (FUseTLS != utUseRequireTLS || ContextOf(ACmd).UsingTLS()) return false;
  Answer(ACmd, CErr, RSPOP3SvrMustUseSTLS);
  ACmd->SetDisconnect(true);
  return true;
}

// False means the "-ERR" is already set and the caller must do nothing more. The login is checked
// first, so a peer that has not logged in does not learn which events are assigned.
bool TZnPOP3Server::IsAuthed(TZnCommand* ACmd, bool AAssigned) {
  if (!ContextOf(ACmd).Authenticated()) {
    Answer(ACmd, CErr, RSPOP3SvrLoginFirst);
    return false;
  }
  if (!AAssigned) {
    Answer(ACmd, CErr, Format(RSPOP3SvrNotHandled, ACmd->CommandHandler()->Command()));
    return false;
  }
  return true;
}

void TZnPOP3Server::CommandUser(TZnCommand* ACmd) {
  if (MustUseTLS(ACmd)) return;
  TZnPOP3ServerContext& LContext = ContextOf(ACmd);
  // USER belongs to the authorization state: after login it would rename the session.
  if (LContext.Authenticated()) {
    Answer(ACmd, CErr, RSPOP3SvrWrongState);
    return;
  }
  if (ACmd->Params().Count() > 0) LContext.SetAuthUser(ACmd->Params().Get(0));
  // The name is not checked here: any name gets the same "+OK", and the decision falls in PASS.
  Answer(ACmd, COK, RSPOP3SvrPasswordRequired);
}

void TZnPOP3Server::CommandPass(TZnCommand* ACmd) {
  if (MustUseTLS(ACmd)) return;
  TZnPOP3ServerContext& LContext = ContextOf(ACmd);
  if (LContext.Authenticated()) {
    Answer(ACmd, CErr, RSPOP3SvrWrongState);
    return;
  }
  if (ACmd->Params().Count() > 0) LContext.SetAuthPassword(ACmd->Params().Get(0));
  if (!OnCheckUser) {
    Answer(ACmd, CErr, RSPOP3SvrLoginFailed);
    return;
  }
  // A refusal raises: the handler answers "-ERR" with its message and the state stays.
  OnCheckUser(ACmd->Context(), &LContext);
  // Reached only when OnCheckUser returned normally, so this must stay after the call; set
  // earlier, a refused password would leave the session logged in.
  LContext.SetAuthenticated(true);
  Answer(ACmd, COK, RSPOP3SvrLoginOk);
}

void TZnPOP3Server::CommandList(TZnCommand* ACmd) {
  // "LIST 3" hands 3 to OnList, a bare "LIST" hands it -1. CommandUIDL works the same way.
  if (IsAuthed(ACmd, static_cast<bool>(OnList))) OnList(ACmd, OptionalNumber(ACmd));
}

void TZnPOP3Server::CommandRetr(TZnCommand* ACmd) {
  if (!IsAuthed(ACmd, static_cast<bool>(OnRetrieve))) return;
  OnRetrieve(ACmd, RequiredNumber(ACmd->Params().Count() > 0 ? ACmd->Params().Get(0) : std::string()));
}

void TZnPOP3Server::CommandDele(TZnCommand* ACmd) {
  if (IsAuthed(ACmd, static_cast<bool>(OnDelete))) OnDelete(ACmd, RequiredNumber(Trim(ACmd->UnparsedParams())));
}

void TZnPOP3Server::CommandUIDL(TZnCommand* ACmd) {
  if (IsAuthed(ACmd, static_cast<bool>(OnUIDL))) OnUIDL(ACmd, OptionalNumber(ACmd));
}

void TZnPOP3Server::CommandStat(TZnCommand* ACmd) {
  if (!IsAuthed(ACmd, static_cast<bool>(OnStat))) return;
  // Preset so that an event that sets nothing answers "+OK 0 0". Two messages of 320 octets
  // together give "+OK 2 320".
  int32_t LCount = 0;
  int64_t LSize = 0;
  OnStat(ACmd, LCount, LSize);
  Answer(ACmd, COK, std::to_string(LCount) + " " + std::to_string(LSize));
}

void TZnPOP3Server::CommandTop(TZnCommand* ACmd) {
  if (!IsAuthed(ACmd, static_cast<bool>(OnTop))) return;
  const TStrings& LParams = ACmd->Params();
  if (LParams.Count() == 2) {
    // The defaults lie outside the accepted ranges, so text that is no number fails the same test
    // as a bad value: "TOP x 5" gives message 0 and "TOP 1 x" gives -1 lines, both refused. "TOP 1
    // 0" passes and asks for no body lines.
    const int32_t LMsgNo = StrToIntDef(LParams.Get(0), 0);
    const int32_t LLines = StrToIntDef(LParams.Get(1), -1);
    if (LMsgNo > 0 && LLines >= 0) {
      OnTop(ACmd, LMsgNo, LLines);
      return;
    }
  }
  Answer(ACmd, CErr, RSPOP3SvrInvalidSyntax);
}

void TZnPOP3Server::CommandAPOP(TZnCommand* ACmd) {
  TZnPOP3ServerContext& LContext = ContextOf(ACmd);
  if (LContext.Authenticated()) {
    Answer(ACmd, CErr, RSPOP3SvrWrongState);
    return;
  }
  if (MustUseTLS(ACmd)) return;
  if (!OnAPOP) {
    Answer(ACmd, CErr, Format(RSPOP3SvrNotHandled, "APOP"));
    return;
  }
  const TStrings& LParams = ACmd->Params();
  const std::string LMailbox = LParams.Count() > 0 ? LParams.Get(0) : std::string();
  std::string LPassword;
  // The event supplies the mailbox's password in LPassword, which starts empty; the password
  // itself never crosses the wire, only the digest the client made from it.
  OnAPOP(ACmd, LMailbox, LPassword);
  // Without a password (an unknown mailbox) or a timestamp the digest would be one anybody
  // can compute: that is never a login.
  const bool LOk = !LPassword.empty() && !LContext.APOPTimestamp().empty() && LParams.Count() > 1 &&
                   ZnAPOPDigest(LContext.APOPTimestamp(), LPassword) == LParams.Get(1);
  if (!LOk) {
    Answer(ACmd, CErr, RSPOP3SvrLoginFailed);
    return;
  }
  // The session belongs to the mailbox whose digest was checked, whatever USER said.
  LContext.SetAuthUser(LMailbox);
  LContext.SetAuthenticated(true);
  Answer(ACmd, COK, RSPOP3SvrLoginOk);
}

void TZnPOP3Server::CommandRset(TZnCommand* ACmd) {
  if (IsAuthed(ACmd, static_cast<bool>(OnReset))) OnReset(ACmd);
}

// Needs no login, as a client may leave at any time. Without OnQuit the closing text given to
// AddCommand is the answer, and the handler's disconnect setting ends the connection.
void TZnPOP3Server::CommandQuit(TZnCommand* ACmd) {
  if (OnQuit) OnQuit(ACmd);
}

void TZnPOP3Server::CommandSTLS(TZnCommand* ACmd) {
  TZnPOP3ServerContext& LContext = ContextOf(ACmd);
  if (!CanSTLS()) {
    Answer(ACmd, CErr, Format(RSPOP3SvrNotHandled, "STLS"));
    return;
  }
  if (LContext.UsingTLS()) {
    Answer(ACmd, CErr, RSPOP3SvrNotPermittedWithTLS);
    return;
  }
  if (LContext.Authenticated()) {
    Answer(ACmd, CErr, RSPOP3SvrNotInThisState);
    return;
  }
  // CanSTLS looked at the server's I/O handler; the handshake needs this connection's own handler,
  // which is checked separately before "+OK" promises TLS.
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
  if (LHandler == nullptr) {
    Answer(ACmd, CErr, Format(RSPOP3SvrNotHandled, "STLS"));
    return;
  }
  Answer(ACmd, COK, RSPOP3SvrBeginTLSNegotiation);
  // The "+OK" has to leave in plain text before PassThrough goes off, because the client starts
  // its handshake only after reading it.
  ACmd->SendReply();
  // Bytes the peer sent after STLS in plain text are dropped by the handler: nothing read
  // before the handshake counts as said under TLS.
  LHandler->SetPassThrough(false);
}

// Answers without login or TLS, since a client asks before either to find out whether STLS is
// offered. The client in ZnPOP3.cpp compares whole lines, so "STLS" must stand alone on its line.
// UIDL is listed only while its event is assigned.
void TZnPOP3Server::CommandCAPA(TZnCommand* ACmd) {
  Answer(ACmd, COK, RSPOP3SvrCapaList);
  TStrings& LLines = ACmd->Response();
  if (OnUIDL) LLines.Add("UIDL");
  if (CanSTLS()) LLines.Add("STLS");
  LLines.Add("USER");
}

}  // namespace Zarn
