/*
 * Runs the server side of SMTP: command handlers check the order of the session, ask the program's
 * events for decisions and answer with plain or enhanced replies. The context's FTransactionState
 * carries that order: 0 before a greeting, 1 after it, 2 after an accepted MAIL, 3 once a
 * recipient is accepted, which DATA requires. SetEnhReply fills the reply that goes out after the
 * handler, while SendEnhReply writes at once and cancels it. Replies to a pipelining client gather
 * in the handler's write buffer, which must be closed before the server waits for the client.
 */
#include <Zarn/Protocols/Mail/ZnSMTPServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

/// Replies collected while a client pipelines are sent whenever this many bytes wait, so a
/// client that writes without reading is held back by TCP.
constexpr int32_t CPipelineThreshold = 64 * 1024;
/// The piece size of DATA lines read on a handler without a line limit.
constexpr int32_t CDataPieceLength = 64 * 1024;

// Every command handler gets its session state through here. Toss raises, so the dereference below
// never meets a null pointer.
TZnSMTPServerContext& ContextOf(TZnContext* AContext) {
  auto* LContext = dynamic_cast<TZnSMTPServerContext*>(AContext);
  if (LContext == nullptr) EZnSMTPServerError::Toss("The connection has no SMTP server context");
  return *LContext;
}

TZnSMTPServerContext& ContextOf(TZnCommand* ACmd) { return ContextOf(ACmd->Context()); }

/// AText without control characters (a bare CR among them): client text that goes into a
/// header line.
std::string WithoutControls(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (char C : AText) {
    // Through unsigned char, bytes from 0x80 up compare as large values and are kept; as signed
    // char they would be negative and be dropped with the controls.
    const auto B = static_cast<unsigned char>(C);
    if (B >= 0x20 && B != 0x7F) LResult += C;
  }
  return LResult;
}

/// A host name of letters, digits and hyphens in dot-separated labels of 1 to 63 bytes (a
/// final dot allowed), at most 253 bytes: what a reverse lookup may put in a header.
bool IsValidHostName(const std::string& AName) {
  std::string LName = AName;
  if (!LName.empty() && LName.back() == '.') LName.pop_back();
  if (LName.empty() || LName.size() > 253) return false;
  size_t LStart = 0;
  // The "<=" gives an empty last label its own round. "a.." loses one dot and is "a."; after label
  // "a" LStart is 2, equal to the size, and the length 0 refuses the name. For plain "ab" LStart
  // becomes 3 and the loop ends.
  while (LStart <= LName.size()) {
    size_t LEnd = LName.find('.', LStart);
    if (LEnd == std::string::npos) LEnd = LName.size();
    const size_t LLength = LEnd - LStart;
    // The zero length is tested first, so the reads of the first and last byte stay inside the
    // label.
    if (LLength == 0 || LLength > 63 || LName[LStart] == '-' || LName[LEnd - 1] == '-') return false;
    for (size_t I = LStart; I < LEnd; ++I) {
      const char C = LName[I];
      // Setting bit 0x20 folds capitals to small letters: "A" (0x41) becomes "a" (0x61).
      // Underscores and non-ASCII bytes fail.
      if (!IsNumeric(C) && !((C | 0x20) >= 'a' && (C | 0x20) <= 'z') && C != '-') return false;
    }
    LStart = LEnd + 1;
  }
  return true;
}

/// The reverse name of AAddress, '' when there is none or it is not a valid host name.
std::string ReverseName(const std::string& AAddress, TZnIPVersion AIPVersion) {
  // ExpandReceived passes an empty address when the connection has no binding.
  if (AAddress.empty()) return std::string();
  try {
    const std::string LName = GStack->HostByAddress(AAddress, AIPVersion);
    return IsValidHostName(LName) ? LName : std::string();
  } catch (const Exception&) {
    // A failed lookup must not cost the client its message; the place-holder just expands to
    // nothing.
    return std::string();
  }
}

/// The first word of ALine (up to a blank or TAB) upper-cased, the rest as it is.
std::string UpperFirstWord(const std::string& ALine) {
  // "foo Bar" becomes "FOO Bar", and a line without a blank is upper-cased whole.
  const size_t LEnd = ALine.find_first_of(" \t");
  if (LEnd == std::string::npos) return UpperCase(ALine);
  return UpperCase(ALine.substr(0, LEnd)) + ALine.substr(LEnd);
}

/// AText starts with APrefix, case ignored; VRest is the text after it.
bool StartsWithText(const std::string& AText, const std::string& APrefix, std::string& VRest) {
  // The length is tested first. On False VRest keeps its former value, so callers use it on True
  // only.
  if (AText.size() < APrefix.size() || !TextIsSame(AText.substr(0, APrefix.size()), APrefix)) return false;
  VRest = AText.substr(APrefix.size());
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TZnSMTPServerContext

TZnSMTPServerContext::TZnSMTPServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnContext(AConnection, AYarn, AList), FAcceptedRecipients(std::make_unique<TZnEMailAddressList>()) {}

TZnSMTPServerContext::~TZnSMTPServerContext() = default;

bool TZnSMTPServerContext::GetUsingTLS() const {
  TZnTCPConnection* LConnection = Connection();
  auto* LHandler = LConnection ? dynamic_cast<TZnSSLIOHandlerSocketBase*>(LConnection->IOHandler()) : nullptr;
  // A TLS handler in pass-through mode still carries plain text, so having one is not enough to
  // count as TLS.
  return LHandler != nullptr && !LHandler->PassThrough();
}

void TZnSMTPServerContext::SetPipeLining(bool AValue) {
  TZnTCPConnection* LConnection = Connection();
  TZnIOHandler* LHandler = LConnection ? LConnection->IOHandler() : nullptr;
  if (AValue) {
    // A buffer already open is kept, so the replies of several commands gather in it.
    if (LHandler != nullptr && !LHandler->WriteBufferingActive()) LHandler->WriteBufferOpen(CPipelineThreshold);
    FPipeliningActive = LHandler != nullptr;
    return;
  }
  // The flag falls before the buffer closes: if sending the collected replies raises, the context
  // no longer counts as pipelining.
  FPipeliningActive = false;
  if (LHandler != nullptr && LHandler->WriteBufferingActive()) LHandler->WriteBufferClose();
}

void TZnSMTPServerContext::CheckPipeLine() {
  TZnTCPConnection* LConnection = Connection();
  TZnIOHandler* LHandler = LConnection ? LConnection->IOHandler() : nullptr;
  // Input already waiting while a command is being handled means that the client sent more without
  // reading the reply. Handlers call this before their own reply goes out, so that reply is either
  // collected with the batch or follows the flushed ones.
  SetPipeLining(LHandler != nullptr && !LHandler->InputBufferIsEmpty());
}

void TZnSMTPServerContext::ClearTransaction() {
  // FTransactionState is left to the caller, which must set it to match: MAIL and the end of DATA
  // use 1, RSET uses 0 or 1.
  FMailFromAddress.clear();
  FAcceptedRecipients->Clear();
}

// ---------------------------------------------------------------------------------------
// TZnSMTPServer

TZnSMTPServer::TZnSMTPServer(TComponent* AOwner) : TZnExplicitTLSServer(AOwner), FServerName(RSSMTPSvrServerName) {
  // ContextOf relies on this class; with another context each command would raise.
  SetContextClass(TZnContextClass::Of<TZnSMTPServerContext>("TZnSMTPServerContext"));
  FPlainPort = 25;
  FImplicitTLSPort = 465;
  SetDefaultPort(25);
}

// Runs while this object is still whole: the command handlers hold its pointer, so no connection
// may be served once its members are being destroyed.
TZnSMTPServer::~TZnSMTPServer() { ZnStopBeforeDestroy(*this); }

TZnRepliesClass TZnSMTPServer::GetRepliesClass() const {
  // The SMTP reply collection always holds SMTP replies: the class argument is not needed.
  return TZnRepliesClass("TZnRepliesSMTP",
                         [](TPersistent* AOwner, TZnReplyClass) -> TZnReplies* { return new TZnRepliesSMTP(AOwner); });
}

std::unique_ptr<TZnReply> TZnSMTPServer::CreateGreeting() { return NewReply(220, RSSMTPSvrWelcome); }

std::unique_ptr<TZnReply> TZnSMTPServer::CreateHelpReply() { return NewReply(); }

std::unique_ptr<TZnReply> TZnSMTPServer::CreateReplyUnknownCommand() {
  // The result is a template that CmdSyntaxError copies and gives the text of the line concerned.
  std::unique_ptr<TZnReply> LReply = NewReply();
  if (auto* LSMTP = dynamic_cast<TZnReplySMTP*>(LReply.get())) {
    LSMTP->SetEnhReply(500, "5.5.2", RSSMTPSvrCmdGeneralError);
  } else {
    LReply->SetReply(500, RSSMTPSvrCmdGeneralError);
  }
  return LReply;
}

TZnCommandHandler* TZnSMTPServer::AddCommand(const char* ACommand, TSMTPHandler AHandler, int32_t ANormalCode,
                                             const char* ANormalText, int32_t AExceptionCode,
                                             const char* AExceptionText) {
  TZnCommandHandler* LHandler = CommandHandlers().Add();
  LHandler->SetCommand(ACommand);
  // The handlers read UnparsedParams themselves, because "FROM:" and "TO:" with their addresses
  // are not plain blank-separated words.
  LHandler->SetParseParams(false);
  // A code of 0 leaves the reply as the command handler created it; the exception reply below
  // follows the same rule.
  if (ANormalCode != 0) LHandler->NormalReply().SetReply(ANormalCode, ANormalText);
  if (AExceptionCode != 0) LHandler->ExceptionReply().SetReply(AExceptionCode, AExceptionText);
  // The member pointer is copied into the closure, but the server is held by address and has to
  // outlive its command handlers.
  LHandler->OnCommand = [this, AHandler](TZnCommand* ACmd) { (this->*AHandler)(ACmd); };
  return LHandler;
}

void TZnSMTPServer::InitializeCommandHandlers() {
  TZnExplicitTLSServer::InitializeCommandHandlers();
  AddCommand("EHLO", &TZnSMTPServer::CommandEHLO, 250, "", 451, RSSMTPSvrInternalError);
  AddCommand("HELO", &TZnSMTPServer::CommandHELO, 250, "", 451, RSSMTPSvrInternalError);
  // No normal reply is preset, since the outcome decides between 235, 530 and 535.
  AddCommand("AUTH", &TZnSMTPServer::CommandAUTH, 0, "", 451, RSSMTPSvrInternalError);
  AddCommand("NOOP", &TZnSMTPServer::CommandNOOP, 250, RSSMTPSvrOk, 451, RSSMTPSvrInternalError);
  AddCommand("QUIT", &TZnSMTPServer::CommandQUIT, 221, RSSMTPSvrQuit, 0, "")->SetDisconnect(true);
  // The exception reply is 550, which also answers a recipient when the program has set no
  // OnRcptTo.
  AddCommand("RCPT", &TZnSMTPServer::CommandRCPT, 250, "", 550, "");
  AddCommand("MAIL", &TZnSMTPServer::CommandMAIL, 250, "", 451, "");
  // The normal reply is just the go-ahead; the verdict on the message is a second reply written by
  // the MailSubmit methods, or the 451 on an exception.
  AddCommand("DATA", &TZnSMTPServer::CommandDATA, 354, RSSMTPSvrStartData, 451, RSSMTPSvrInternalError);
  AddCommand("RSET", &TZnSMTPServer::CommandRSET, 250, RSSMTPSvrOk, 0, "");
  AddCommand("STARTTLS", &TZnSMTPServer::CommandSTARTTLS, 220, RSSMTPSvrReadyForTLS, 0, "");
}

void TZnSMTPServer::DoConnect(TZnContext* AContext) {
  // Set before the base class starts the session, so its reads are bounded as well.
  if (TZnIOHandler* LHandler = AContext->Connection()->IOHandler()) LHandler->SetReadTimeout(FReadTimeout);
  TZnExplicitTLSServer::DoConnect(AContext);
}

std::string TZnSMTPServer::ReadCommandLine(TZnContext* AContext) {
  // A client that pipelines waits for the replies of its batch once it has sent it: when no
  // whole line is waiting, what was collected goes out before the server waits itself (also
  // after a command that ended in an exception).
  auto* LContext = dynamic_cast<TZnSMTPServerContext*>(AContext);
  if (LContext != nullptr && LContext->PipeliningActive()) {
    TZnIOHandler* LHandler = AContext->Connection()->IOHandler();
    // A partial line counts as nothing to do: with "RCPT TO:" waiting but no line feed, the next
    // read may block, so the replies go out first. No null test is needed, as PipeliningActive is
    // set only where a handler exists.
    if (LHandler->InputBufferIsEmpty() || LHandler->InputBuffer()->IndexOfByte(uint8_t('\n')) < 0) {
      LContext->SetPipeLining(false);
    }
  }
  return TZnExplicitTLSServer::ReadCommandLine(AContext);
}

// -- Replies ------------------------------------------------------------------------------

void TZnSMTPServer::SetEnhReply(TZnCommand* ACmd, int32_t ACode, const std::string& AEnhanced,
                                const std::string& AText) {
  // Enhanced codes are announced in the EHLO reply, so a client that used HELO gets the basic code
  // and text alone.
  auto* LReply = dynamic_cast<TZnReplySMTP*>(&ACmd->Reply());
  if (LReply != nullptr && ContextOf(ACmd).EhloReceived()) {
    LReply->SetEnhReply(ACode, AEnhanced, AText);
  } else {
    ACmd->Reply().SetReply(ACode, AText);
  }
}

void TZnSMTPServer::SendEnhReply(TZnCommand* ACmd, int32_t ACode, const std::string& AEnhanced,
                                 const std::string& AText) {
  // A fresh reply, because the command's own may already have been sent, as DATA's 354 has by the
  // time the message is judged.
  std::unique_ptr<TZnReply> LReply = NewReply();
  auto* LSMTP = dynamic_cast<TZnReplySMTP*>(LReply.get());
  if (LSMTP != nullptr && ContextOf(ACmd).EhloReceived()) {
    LSMTP->SetEnhReply(ACode, AEnhanced, AText);
  } else {
    LReply->SetReply(ACode, AText);
  }
  // Without this the command's own reply would follow as a second answer, and the client would
  // match it to its next command.
  ACmd->SetPerformReply(false);
  ACmd->Context()->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

void TZnSMTPServer::CmdSyntaxError(TZnContext* AContext, const std::string& ALine, TZnCommand* ACmd) {
  std::unique_ptr<TZnReply> LReply = NewReply();
  // Works on a copy, so the shared template keeps its text for other connections.
  LReply->Assign(&ReplyUnknownCommand());
  const std::string LText = Format(RSSMTPSvrCmdNotRecognized, UpperFirstWord(ALine));
  auto* LSMTP = dynamic_cast<TZnReplySMTP*>(LReply.get());
  if (LSMTP != nullptr && ContextOf(AContext).EhloReceived()) {
    LSMTP->SetEnhReply(500, "5.0.0", LText);
  } else {
    // Without EHLO the template's own enhanced code stays.
    LReply->SetReply(500, LText);
  }
  // ACmd is null when the line matched no command; then there is no pending reply to cancel.
  if (ACmd != nullptr) ACmd->SetPerformReply(false);
  AContext->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

void TZnSMTPServer::DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) {
  CmdSyntaxError(AContext, ALine);
}

// Like its neighbours, this fills the pending reply and leaves the session state alone; the
// calling handler decides what happens to the state.
void TZnSMTPServer::BadSequenceError(TZnCommand* ACmd) { SetEnhReply(ACmd, 503, "5.5.0", RSSMTPSvrBadSequence); }
void TZnSMTPServer::MustUseTLS(TZnCommand* ACmd) { SetEnhReply(ACmd, 530, "5.7.0", RSSMTPSvrMustUseTLS); }
// Written at once, unlike the neighbours, and it cancels the command's own reply.
void TZnSMTPServer::AuthFailed(TZnCommand* ACmd) { SendEnhReply(ACmd, 535, "5.7.0", RSSMTPSvrAuthFailed); }
void TZnSMTPServer::NoHello(TZnCommand* ACmd) { SetEnhReply(ACmd, 501, "5.5.0", RSSMTPSvrNoHello); }
void TZnSMTPServer::InvalidSyntax(TZnCommand* ACmd) { SetEnhReply(ACmd, 501, "5.5.4", RSSMTPSvrInvalidSyntax); }
void TZnSMTPServer::MailFromAccept(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 250, "2.1.0", Format(RSSMTPSvrAddressOk, AAddress));
}
void TZnSMTPServer::MailFromReject(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 550, "5.7.1", Format(RSSMTPSvrNotPermitted, AAddress));
}
void TZnSMTPServer::AddrValid(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 250, "2.1.5", Format(RSSMTPSvrAddressOk, AAddress));
}
void TZnSMTPServer::AddrNoRelaying(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 550, "5.7.1", Format(RSSMTPSvrNoRelay, AAddress));
}
// Also the answer to any OnRcptTo result that CommandRCPT has no case for.
void TZnSMTPServer::AddrInvalid(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 500, "5.1.1", Format(RSSMTPSvrAddressError, AAddress));
}
// 251 is a success code, and CommandRCPT stores this recipient just like one answered with 250.
void TZnSMTPServer::AddrWillForward(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 251, "2.1.5", Format(RSSMTPSvrAddressWillForward, AAddress));
}
// ATo is the forwarding address that OnRcptTo filled in, offered to the client to try itself.
void TZnSMTPServer::AddrNotWillForward(TZnCommand* ACmd, const std::string& AAddress, const std::string& ATo) {
  SetEnhReply(ACmd, 521, "5.7.1", Format(RSSMTPSvrNotWillForward, AAddress, ATo));
}
// 452 (RFC 5321 4.5.3.1.10): the recipient is refused for now, the others stay.
void TZnSMTPServer::AddrTooManyRecipients(TZnCommand* ACmd) {
  SetEnhReply(ACmd, 452, "5.5.3", RSSMTPSvrTooManyRecipients);
}
void TZnSMTPServer::AddrDisabledPerm(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 550, "5.2.1", Format(RSSMTPSvrAccountDisabled, AAddress));
}
// A temporary refusal: 450, so that the sending server tries again rather than bouncing.
void TZnSMTPServer::AddrDisabledTemp(TZnCommand* ACmd, const std::string& AAddress) {
  SetEnhReply(ACmd, 450, "4.2.1", Format(RSSMTPSvrAccountDisabled, AAddress));
}
// This and the other MailSubmit methods write directly, because the command's reply was used up by
// the 354.
void TZnSMTPServer::MailSubmitOk(TZnCommand* ACmd) { SendEnhReply(ACmd, 250, "", RSSMTPSvrOk); }
void TZnSMTPServer::MailSubmitStorageExceededFull(TZnCommand* ACmd) {
  SendEnhReply(ACmd, 552, "4.2.2", RSSMTPSvrExceededStorageAlloc);
}
void TZnSMTPServer::MailSubmitSystemFull(TZnCommand* ACmd) {
  SendEnhReply(ACmd, 452, "4.3.1", RSSMTPSvrInsufficientSysStorage);
}
void TZnSMTPServer::MailSubmitLocalProcessingError(TZnCommand* ACmd) {
  SendEnhReply(ACmd, 451, "4.3.0", RSSMTPSvrLocalProcessingError);
}
void TZnSMTPServer::MailSubmitTransactionFailed(TZnCommand* ACmd) {
  SendEnhReply(ACmd, 554, "4.2.0", RSSMTPSvrTransactionFailed);
}
// Serves both limits: the server's own FMaxMessageSize and a program that answers dLimitExceeded.
void TZnSMTPServer::MailSubmitLimitExceeded(TZnCommand* ACmd) {
  SendEnhReply(ACmd, 552, "5.2.3", RSSMTPSvrMessageTooLong);
}

// -- Commands -----------------------------------------------------------------------------

void TZnSMTPServer::CommandEHLO(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  const std::string LName = ACmd->UnparsedParams();
  // Sets the first line; the capabilities must be added after it, since clients take the lines
  // following the first as the capability list.
  ACmd->Reply().SetReply(250, Format(RSSMTPSvrHello, LName));
  TStrings& LText = ACmd->Reply().Text();
  // AUTH is announced only when a login handler exists to judge the credentials.
  if (OnUserLogin) LText.Add("AUTH LOGIN");
  LText.Add("ENHANCEDSTATUSCODES");
  LText.Add("PIPELINING");
  if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) LText.Add("STARTTLS");
  // Set after the reply was filled, so enhanced codes begin with the next command.
  LContext.FEhloReceived = true;
  // A repeated EHLO in the middle of a transaction falls back to 1: RCPT and DATA are refused
  // until a new MAIL, which also clears the old recipients.
  LContext.FTransactionState = 1;
  LContext.FClientHelloName = LName;
}

void TZnSMTPServer::CommandHELO(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  const std::string LName = ACmd->UnparsedParams();
  // HELO is taken only as the first greeting; a second one, or one after EHLO, gets 503 and
  // changes no state.
  if (LContext.FTransactionState != 0) {
    BadSequenceError(ACmd);
  } else if (LName.empty()) {
    ACmd->Reply().SetReply(501, RSSMTPSvrHeloSyntax);
  } else {
    ACmd->Reply().SetReply(250, Format(RSSMTPSvrHello, LName));
    LContext.FHeloReceived = true;
    LContext.FTransactionState = 1;
    LContext.FClientHelloName = LName;
  }
  LContext.SetPipeLining(false);
}

void TZnSMTPServer::CommandAUTH(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  LContext.SetPipeLining(false);
  if (!LContext.EhloReceived()) return;
  // Under required TLS the client is refused before any prompt, so the server never asks for a
  // password in plain text.
  if (FUseTLS == utUseRequireTLS && !LContext.UsingTLS()) {
    MustUseTLS(ACmd);
  } else if (OnUserLogin) {
    const std::string LArgument = Trim(ACmd->UnparsedParams());
    if (LArgument.empty()) {
      CmdSyntaxError(ACmd->Context(), ACmd->RawLine(), ACmd);
    } else {
      DoAuthLogin(ACmd, LArgument);
    }
  }
}

void TZnSMTPServer::DoAuthLogin(TZnCommand* ACmd, const std::string& AArgument) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  // A 334 prompt left in the write buffer would leave both sides waiting: the client for the
  // prompt, the server for the answer.
  LContext.SetPipeLining(false);
  // "LOGIN", or "LOGIN <base64 user name>" with the initial response (RFC 4954 §4).
  const size_t LBlank = AArgument.find_first_of(" \t");
  const std::string LMechanism = AArgument.substr(0, LBlank);
  // "LOGIN" alone gives '' and leads to the user name prompt; "LOGIN abcd" gives "abcd" and skips
  // it.
  const std::string LInitial = LBlank == std::string::npos ? std::string() : Trim(AArgument.substr(LBlank + 1));
  if (!TextIsSame(LMechanism, "LOGIN")) {
    AuthFailed(ACmd);
    return;
  }
  TZnIOHandler* LHandler = ACmd->Context()->Connection()->IOHandler();
  std::string LUser;
  std::string LPassword;
  try {
    TZnEncoderMIME LEncoder;
    TZnDecoderMIME LDecoder;
    // One prompt and its answer; '' when the client answered nothing.
    auto LAsk = [&](const char* APrompt) {
      std::unique_ptr<TZnReply> LPrompt = NewReply(334, LEncoder.Encode(APrompt));
      LHandler->Write(&LPrompt->FormattedReply());
      const std::string LLine = Trim(LHandler->ReadLn());
      // A timed-out read also returns an empty line, so it is told apart here, before '' is taken
      // as an empty answer.
      EZnReadTimeout::IfTrue(LHandler->ReadLnTimedOut(), RSReadTimeout);
      return LLine;
    };
    // "=" stands for an empty initial response.
    std::string LLine = LInitial.empty() ? LAsk("Username:") : LInitial == "=" ? std::string() : LInitial;
    if (LLine.empty()) {
      AuthFailed(ACmd);
      return;
    }
    // Text the decoder rejects with an exception ends in the general handler below, as a failed
    // login.
    LUser = LDecoder.DecodeString(LLine);
    LLine = LAsk("Password:");
    if (LLine.empty()) {
      AuthFailed(ACmd);
      return;
    }
    LPassword = LDecoder.DecodeString(LLine);
  } catch (const EZnReadTimeout&) {
    // An idle client is closed without a reply, as between commands.
    ACmd->SetPerformReply(false);
    // Passed on, so that the session ends and does not wait for another command.
    throw;
  } catch (const Exception&) {
    AuthFailed(ACmd);
    return;
  }
  // The login fails unless OnUserLogin sets this to True.
  bool LAuthenticated = false;
  OnUserLogin(&LContext, LUser, LPassword, LAuthenticated);
  // A failed attempt also withdraws an earlier success. FAuthUser keeps the name last tried even
  // then, so code that grants rights must test the authenticated flag, not the name.
  LContext.FAuthenticated = LAuthenticated;
  LContext.FAuthUser = LUser;
  if (LAuthenticated) {
    SendEnhReply(ACmd, 235, "2.7.0", RSSMTPSvrAuthWelcome + Trim(LUser));
  } else {
    AuthFailed(ACmd);
  }
}

// NOOP ends a batch: the collected replies leave first, then the 250 set in the command table.
void TZnSMTPServer::CommandNOOP(TZnCommand* ACmd) { ContextOf(ACmd).SetPipeLining(false); }

// The collected replies have to leave before the connection closes after the 221.
void TZnSMTPServer::CommandQUIT(TZnCommand* ACmd) { ContextOf(ACmd).SetPipeLining(false); }

void TZnSMTPServer::CommandMAIL(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  if (!LContext.HeloReceived() && !LContext.EhloReceived()) {
    NoHello(ACmd);
    return;
  }
  // The transaction restarts: a refused or malformed MAIL leaves none open, so that DATA
  // cannot deliver under recipients of the transaction before it.
  LContext.ClearTransaction();
  // Back to the greeted state until the sender is accepted, so RCPT after a refused MAIL gets 503.
  LContext.FTransactionState = 1;
  std::string LRest;
  if (!StartsWithText(ACmd->UnparsedParams(), "FROM:", LRest)) {
    InvalidSyntax(ACmd);
  } else {
    TZnEMailAddressItem LItem(Trim(LRest));
    // Without an OnMailFrom handler each sender that parses is accepted.
    TZnMailFromReply LAction = mAccept;
    if (OnMailFrom) OnMailFrom(&LContext, LItem.Address(), LAction);
    if (LAction == mAccept) {
      MailFromAccept(ACmd, LItem.Address());
      LContext.FMailFromAddress = LItem.Address();
      // Just this path opens a transaction; after a syntax error or a refusal the state stays 1.
      LContext.FTransactionState = 2;
    } else {
      MailFromReject(ACmd, LItem.Text());
    }
  }
  LContext.CheckPipeLine();
}

void TZnSMTPServer::CommandRCPT(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  // State 3 is allowed too, since a transaction takes many recipients.
  if (LContext.FTransactionState != 2 && LContext.FTransactionState != 3) {
    BadSequenceError(ACmd);
    return;
  }
  if (!LContext.HeloReceived() && !LContext.EhloReceived()) {
    NoHello(ACmd);
  } else {
    std::string LRest;
    if (!StartsWithText(ACmd->UnparsedParams(), "TO:", LRest)) {
      SetEnhReply(ACmd, 501, "5.5.2", RSSMTPSvrParameterError);
    } else {
      TZnEMailAddressItem LItem(Trim(LRest));
      // Raised, not answered here: the command table's 550 exception reply goes to the client.
      if (!OnRcptTo) EZnSMTPServerNoRcptTo::Toss(RSSMTPSvrNoRcptTo);
      // The preset refuses, so a handler that decides nothing does not turn the server into an
      // open relay.
      TZnRCPToReply LAction = rRelayDenied;
      std::string LForward;
      // Accepted recipients count, refused ones do not. With a limit of 100 the 101st gets 452
      // without OnRcptTo being asked, while the 100 before it stay valid; 0 or less means no
      // limit.
      if (FMaxRecipients > 0 && LContext.AcceptedRecipients().Count() >= FMaxRecipients) {
        LAction = rTooManyAddresses;
      } else {
        OnRcptTo(&LContext, LItem.Address(), LAction, LForward);
      }
      switch (LAction) {
        case rAddressOk:
          AddrValid(ACmd, LItem.Address());
          LContext.AcceptedRecipients().Add()->SetText(LItem.Text());
          LContext.FTransactionState = 3;
          break;
        case rRelayDenied:
          AddrNoRelaying(ACmd, LItem.Address());
          break;
        case rWillForward:
          AddrWillForward(ACmd, LItem.Address());
          // A recipient to be forwarded belongs to the envelope too; carrying the mail onward is
          // up to the program that receives it.
          LContext.AcceptedRecipients().Add()->SetText(LItem.Text());
          LContext.FTransactionState = 3;
          break;
        case rNoForward:
          AddrNotWillForward(ACmd, LItem.Address(), LForward);
          break;
        case rTooManyAddresses:
          AddrTooManyRecipients(ACmd);
          break;
        case rDisabledPerm:
          AddrDisabledPerm(ACmd, LItem.Address());
          break;
        case rDisabledTemp:
          AddrDisabledTemp(ACmd, LItem.Address());
          break;
        // A refusal leaves the state as it was: one bad recipient after a good one still allows
        // DATA.
        default:
          AddrInvalid(ACmd, LItem.Address());
          break;
      }
    }
  }
  LContext.CheckPipeLine();
}

bool TZnSMTPServer::ReadMessage(TZnIOHandler& AHandler, TStream& AMsg) {
  // Lines end only at CR LF and the message only at CR LF "." CR LF: a bare CR or LF is
  // data, so nothing inside the message can end it early and be run as commands. A line
  // past the handler's limit comes in pieces and is stored whole; a "." piece that
  // continues a line is data.
  const int32_t LPiece = AHandler.MaxLineLength() > 0 ? AHandler.MaxLineLength() : CDataPieceLength;
  static const std::string LCRLF = "\r\n";
  // True only when the next piece begins a line, the one place where a leading dot has a meaning.
  bool LAtLineStart = true;
  bool LFits = true;
  int64_t LSize = 0;
  for (;;) {
    bool LWasSplit = false;
    // The explicit CR LF terminator is what keeps a bare LF inside the data. LWasSplit reports
    // that the piece ends before its line does.
    std::string LLine = AHandler.ReadLnSplit(LWasSplit, LCRLF, -1, LPiece);
    EZnReadTimeout::IfTrue(AHandler.ReadLnTimedOut(), RSReadTimeout);
    // Tested before the dot is removed below; otherwise a stuffed ".." would become "." and look
    // like the end.
    if (LAtLineStart && !LWasSplit && LLine == ".") return LFits;
    // Undoes the sender's dot-stuffing: "..x" is stored as ".x" and ".." as ".".
    if (LAtLineStart && !LLine.empty() && LLine[0] == '.') LLine.erase(0, 1);
    // Only the last piece of a line gets its CR LF back, so a line that came in three pieces is
    // joined without breaks inside it.
    if (!LWasSplit) LLine += LCRLF;
    LAtLineStart = !LWasSplit;
    // Reading goes on after the limit, because the remaining text would otherwise be taken for
    // commands.
    if (!LFits) continue;
    // Counts stored bytes, line ends included and stuffed dots left out. With a limit of 10,
    // "hello" makes 7 and fits; a second "hello" makes 14 and does not. Exactly 10 would still
    // pass.
    LSize += static_cast<int64_t>(LLine.size());
    if (FMaxMessageSize > 0 && LSize > FMaxMessageSize) {
      LFits = false;  // the rest is read up to the end line and dropped
      continue;
    }
    AMsg.WriteBuffer(LLine.data(), static_cast<int64_t>(LLine.size()));
  }
}

std::string TZnSMTPServer::ExpandReceived(TZnSMTPServerContext& AContext, const std::string& ATemplate) {
  TZnSocketHandle* LBinding = AContext.Binding();
  const std::string LPeerIP = LBinding ? LBinding->PeerIP() : std::string();
  const std::string LLocalIP = LBinding ? LBinding->IP() : std::string();
  // The reverse lookups run once per connection, at its first message with a Received line. A name
  // that was not found stays '' and is not asked for again.
  if (!AContext.FNamesLookedUp) {
    const TZnIPVersion LVersion = LBinding ? LBinding->IPVersion() : Zn_IPv4;
    AContext.FPeerHostName = ReverseName(LPeerIP, LVersion);
    AContext.FLocalHostName = ReverseName(LLocalIP, LVersion);
    AContext.FNamesLookedUp = true;
  }
  // No name here is the beginning of another, so their order does not matter; a new one that
  // extends an existing name would have to stand before it.
  const std::pair<const char*, std::string> LValues[] = {
      {"$hostname", AContext.FPeerHostName},
      {"$ipaddress", LPeerIP},
      {"$helo", WithoutControls(AContext.ClientHelloName())},
      {"$protocol", AContext.EhloReceived() ? "esmtp" : "smtp"},
      {"$servername", FServerName},
      {"$svrhostname", AContext.FLocalHostName},
      {"$svripaddress", LLocalIP},
  };
  // One pass: a value is never searched for place-holders again.
  std::string LResult;
  LResult.reserve(ATemplate.size() + 128);
  size_t LPos = 0;
  while (LPos < ATemplate.size()) {
    // Text up to the next "$" is copied unchanged. "by $helo $x" gives "by ", the client's name, a
    // blank, and then "$x" as written.
    const size_t LDollar = ATemplate.find('$', LPos);
    if (LDollar == std::string::npos) {
      LResult.append(ATemplate, LPos, std::string::npos);
      break;
    }
    LResult.append(ATemplate, LPos, LDollar - LPos);
    bool LMatched = false;
    for (const auto& [LName, LValue] : LValues) {
      const size_t LLength = std::char_traits<char>::length(LName);
      // Near the end of the template compare sees fewer characters than the name has and reports a
      // difference, so no bounds test is needed.
      if (ATemplate.compare(LDollar, LLength, LName) == 0) {
        LResult += LValue;
        LPos = LDollar + LLength;
        LMatched = true;
        break;
      }
    }
    if (!LMatched) {
      // An unknown place-holder keeps its "$", and the search resumes one byte further, which
      // guarantees progress.
      LResult += '$';
      LPos = LDollar + 1;
    }
  }
  return LResult;
}

void TZnSMTPServer::CommandDATA(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  // At least one accepted recipient is needed, so DATA after MAIL alone gets 503.
  if (LContext.FTransactionState != 3) {
    BadSequenceError(ACmd);
    LContext.SetPipeLining(false);
    return;
  }
  if (!LContext.HeloReceived() && !LContext.EhloReceived()) {
    NoHello(ACmd);
    return;
  }
  // The 354 goes out together with the replies collected before it.
  ACmd->SendReply();
  // Must come after the reply is sent and before the message is read: the client sends no text
  // until the 354 has arrived.
  LContext.SetPipeLining(false);

  TZnIOHandler* LHandler = ACmd->Context()->Connection()->IOHandler();
  TMemoryStream LBody;
  bool LFits = false;
  try {
    LFits = ReadMessage(*LHandler, LBody);
  } catch (const EZnReadTimeout&) {
    // A client silent inside DATA: closed without a reply, nothing handed over.
    ACmd->Context()->Connection()->Disconnect(false);
    throw;
  }
  // Whatever the outcome, the transaction ends with the reply to the message.
  struct TTransactionEnd {
    // As a local object it does its work on every way out from here on: the size refusal, an
    // exception from an event, or a normal verdict. The next message then needs a new MAIL.
    TZnSMTPServerContext& FContext;
    ~TTransactionEnd() {
      FContext.ClearTransaction();
      FContext.FTransactionState = 1;
      // A destructor is noexcept by default, so an exception leaving it would end the program.
      try {
        FContext.SetPipeLining(false);
      } catch (...) {
        // The reply's own write reports a failed connection.
      }
    }
  } LEnd{LContext};
  // The body has been read to its end line, so the session is still in step and can go on after
  // the refusal.
  if (!LFits) {
    MailSubmitLimitExceeded(ACmd);
    return;
  }
  // Stands unless OnMsgReceive changes it.
  TZnDataReply LAction = dOk;
  try {
    std::string LReceived = RSSMTPSvrReceivedTemplate;
    // The handler may rewrite the template or empty it; an empty one leaves the Received line out.
    if (OnReceived) OnReceived(&LContext, LReceived);
    TMemoryStream LMsg;
    if (LContext.AddReceivedPath) {
      // The sender address came from the client, so control characters are removed to keep it
      // within one header line.
      const std::string LPath = "Received-Path: <" + WithoutControls(LContext.MailFromAddress()) + ">\r\n";
      LMsg.WriteBuffer(LPath.data(), static_cast<int64_t>(LPath.size()));
    }
    if (!LReceived.empty()) {
      const std::string LLine = ExpandReceived(LContext, LReceived) + "\r\n";
      LMsg.WriteBuffer(LLine.data(), static_cast<int64_t>(LLine.size()));
    }
    // The trace lines come first, as they must stand above the headers the client sent.
    if (LBody.Size() > 0) LMsg.WriteBuffer(LBody.Memory(), LBody.Size());
    // Frees the first copy before the program's handler runs, so a large message is not held twice
    // meanwhile.
    LBody.Clear();
    // LMsg lives just for this call; a handler that wants to keep the message has to copy it.
    if (OnMsgReceive) OnMsgReceive(&LContext, &LMsg, LAction);
  } catch (const Exception&) {
    // Answered by DATA's exception reply with the message.
    ACmd->SetPerformReply(true);
    throw;
  }
  switch (LAction) {
    case dOk:
      MailSubmitOk(ACmd);
      break;
    case dMBFull:
      MailSubmitStorageExceededFull(ACmd);
      break;
    case dSystemFull:
      MailSubmitSystemFull(ACmd);
      break;
    case dLocalProcessingError:
      MailSubmitLocalProcessingError(ACmd);
      break;
    case dTransactionFailed:
      MailSubmitTransactionFailed(ACmd);
      break;
    case dLimitExceeded:
      MailSubmitLimitExceeded(ACmd);
      break;
  }
}

void TZnSMTPServer::CommandRSET(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  LContext.ClearTransaction();
  // The greeting survives RSET, so the client can go on with MAIL without another EHLO.
  LContext.FTransactionState = LContext.HeloReceived() || LContext.EhloReceived() ? 1 : 0;
  LContext.CheckPipeLine();
  // The program is told after the transaction has been cleared, so it sees an empty one.
  if (OnReset) OnReset(&LContext);
}

void TZnSMTPServer::CommandSTARTTLS(TZnCommand* ACmd) {
  TZnSMTPServerContext& LContext = ContextOf(ACmd);
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
  // When TLS is not offered the command is answered like an unknown one.
  if ((FUseTLS != utUseRequireTLS && FUseTLS != utUseExplicitTLS) || LHandler == nullptr) {
    LContext.SetPipeLining(false);
    CmdSyntaxError(ACmd->Context(), ACmd->RawLine(), ACmd);
    return;
  }
  if (LContext.UsingTLS()) {
    BadSequenceError(ACmd);
    return;
  }
  // The 220 must not wait in the write buffer: the client starts the handshake only after reading
  // it.
  LContext.SetPipeLining(false);
  SetEnhReply(ACmd, 220, "2.0.0", RSSMTPSvrReadyForTLS);
  ACmd->SendReply();
  // What the client sent after STARTTLS in plain text is dropped by the handler: nothing
  // read before the handshake counts as said under TLS.
  LHandler->SetPassThrough(false);
  // The session starts anew under TLS: what the client said in plain text no longer counts, so it
  // must send EHLO and log in again before MAIL is taken.
  LContext.FTransactionState = 0;
  LContext.FHeloReceived = false;
  LContext.FEhloReceived = false;
  LContext.FAuthenticated = false;
  LContext.FAuthUser.clear();
}

}  // namespace Zarn
