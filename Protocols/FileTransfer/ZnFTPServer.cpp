/*
 * Serves the FTP control connection: it reads command lines, looks the verb up in a command table
 * and answers with a reply code. InitializeCommandHandlers fills the tables for main commands,
 * SITE, OPTS and those allowed during a transfer; the wrapper AddCmd puts around a handler keeps
 * the rename state and turns a refused path into a 501. A typical handler checks the login,
 * resolves its argument through PathOf to an absolute canonical path, calls a DoOn method that
 * picks the file system component or an event hook, and then sets the reply. State that outlives
 * one command, such as login, current directory, transfer settings and a pending rename, lives in
 * the connection's context, which ContextCreated prepares from the server's settings.
 */
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <utility>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnHashCRC.h>
#include <Zarn/Protocols/Foundation/ZnHashMessageDigest.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Core/ZnServerStop.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

/// Quotes doubled, so that a 257 reply names a directory holding '"' unambiguously.
std::string QuotedDir(const std::string& ADir) {
  // A directory /a"b comes out as /a""b. The enclosing quotes are not added here.
  std::string LResult;
  for (char C : ADir) {
    LResult += C;
    if (C == '"') LResult += '"';
  }
  return LResult;
}

/// The words of AText, split at runs of blanks.
std::vector<std::string> Words(const std::string& AText) {
  // Leading, trailing and repeated blanks give no empty words: " a  b " yields "a" and "b". A tab
  // is no separator and stays inside its word.
  std::vector<std::string> LResult;
  size_t I = 0;
  while (I < AText.size()) {
    while (I < AText.size() && AText[I] == ' ') ++I;
    const size_t LStart = I;
    while (I < AText.size() && AText[I] != ' ') ++I;
    if (I > LStart) LResult.push_back(AText.substr(LStart, I - LStart));
  }
  return LResult;
}

/// AText as a non-negative 64-bit decimal number; false for anything else.
bool ReadPosition(const std::string& AText, int64_t& VValue) {
  // Eighteen digits are at most 999999999999999999, which is below the 64-bit limit of about
  // 9.22e18, so the multiplication below cannot overflow. Signs and blanks fail the digit test.
  if (AText.empty() || AText.size() > 18) return false;
  int64_t LValue = 0;
  for (char C : AText) {
    if (C < '0' || C > '9') return false;
    LValue = LValue * 10 + (C - '0');
  }
  // Written once the whole text has passed, so a caller's default survives a failed read.
  VValue = LValue;
  return true;
}

/// The first word of AText; AText keeps the rest, left-trimmed.
std::string FirstWord(std::string& AText) {
  // The trim comes before Fetch because a leading blank would otherwise be taken as the separator
  // and the word would be empty. The second trim lets callers use the rest directly as a path.
  AText = TrimLeft(AText);
  std::string LWord = Fetch(AText, " ");
  AText = TrimLeft(AText);
  return LWord;
}

/// AReply's code set to ACode, its text lines kept (setting a code alone clears them).
void SetCodeKeepingText(TZnReply& AReply, int32_t ACode) {
  // Used after banner hooks have had the reply in hand: a hook may reword it, but the code the
  // client acts on is put back to the fixed one.
  TStringList LText;
  LText.Assign(&AReply.Text());
  AReply.SetNumericCode(ACode);
  AReply.Text().Assign(&LText);
}

std::string HexWord(uint32_t AValue) {
  char LBuf[16];
  std::snprintf(LBuf, sizeof(LBuf), "%08X", AValue);
  return LBuf;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Security options and contexts

void TZnFTPSecurityOptions::Assign(const TPersistent* ASource) {
  // ContextCreated copies the server's options into a new connection through here. An option added
  // to the class has to be copied here too, or connections would run with its default instead of
  // the server's setting.
  if (auto* LSource = dynamic_cast<const TZnFTPSecurityOptions*>(ASource)) {
    FPasswordAttempts = LSource->FPasswordAttempts;
    FInvalidPassDelay = LSource->FInvalidPassDelay;
    FRequirePASVFromSameIP = LSource->FRequirePASVFromSameIP;
    FRequirePORTFromSameIP = LSource->FRequirePORTFromSameIP;
    FNoReservedRangePORT = LSource->FNoReservedRangePORT;
    FBlockAllPORTTransfers = LSource->FBlockAllPORTTransfers;
    FDisableSYSTCommand = LSource->FDisableSYSTCommand;
    FDisableSTATCommand = LSource->FDisableSTATCommand;
    FPermitCCC = LSource->FPermitCCC;
    return;
  }
  TPersistent::Assign(ASource);
}

// Puts the connection back to its state before USER: no user type, no login, root as the current
// directory and the names, password and rename source gone.
void TZnFTPServerContextBase::ReInitialize() {
  FUserType = utNone;
  FAuthenticated = false;
  FALLOSize = 0;
  FCurrentDir = "/";
  FUsername.clear();
  FPassword.clear();
  FAppText.clear();
  FRenameFrom.clear();
  FAppValue = 0;
}

TZnFTPServerContext::TZnFTPServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnFTPServerContextBase(AConnection, AYarn, AList) {}


// These are zlib's parameters: window bits 15 is its largest window (32 KB), memory level 8 and
// strategy 0 are its defaults, and level 7 leans towards size over speed on the scale up to 9.
void TZnFTPServerContext::ResetZLibSettings() {
  FModeZLevel = 7;
  FModeZWindowBits = 15;
  FModeZMemLevel = 8;
  FModeZStrategy = 0;
}

// On false the 530 reply is already set, so a handler just returns.
bool TZnFTPServerContext::IsAuthenticated(TZnCommand* ACommand) {
  if (!Authenticated()) ACommand->Reply().SetReply(530, RSFTPNotLoggedIn);
  return Authenticated();
}

// FServer is set in ContextCreated; a context that did not pass through there reports no bind
// events.
void TZnFTPServerContext::PortOnBeforeBind(TObject*) {
  if (FServer != nullptr) FServer->DoOnDataPortBeforeBind(this);
}

void TZnFTPServerContext::PortOnAfterBind(TObject*) {
  if (FServer != nullptr) FServer->DoOnDataPortAfterBind(this);
}

// Extends the base reset with the transfer state: ASCII type, file structure, active mode and
// unprotected data. Clearing both rename flags keeps a rename begun before the reset from being
// completed after it.
void TZnFTPServerContext::ReInitialize() {
  TZnFTPServerContextBase::ReInitialize();
  FDataType = ftASCII;
  FDataPort = 0;
  FProtectionBufferSize = 0;
  FDataStruct = dsFile;
  FPASV = false;
  FEPSVAll = false;
  FDataProtection = ftpdpsClear;
  FPBSZReceived = false;
  FRenameArmed = false;
  FRenameReady = false;
}

// ---------------------------------------------------------------------------------------
// The Telnet reader

void TZnFTPTelnetReader::Append(char AChar) {
  // A limit of 0 or less means no limit. With a limit of 4, "ABCDE" keeps "ABCD" and raises the
  // flag, so a client that sends no line end cannot grow the line without bound. The flag stays up
  // even if a kept byte is erased later; erasing the whole line or an interrupt clears it.
  if (FMaxLineLength > 0 && FLine.size() >= static_cast<size_t>(FMaxLineLength)) {
    FOverlong = true;  // the rest of the line is dropped up to its end
    return;
  }
  FLine += AChar;
}

// A state machine that takes one byte at a time and reports trLine when a line is complete. The
// state is kept between calls, so a Telnet sequence split over two network reads is still
// recognised. Telnet answers are appended to VAnswer for the caller to send. The line is not
// cleared after trLine: one reader serves one line, and ReadCommandLine makes a new one per call.
TZnFTPTelnetReader::TResult TZnFTPTelnetReader::Feed(uint8_t AByte, TZnBytes& VAnswer) {
  constexpr uint8_t IAC = 255, SE = 240, IP = 244, AO = 245, DM = 242, EC = 247, EL = 248, SB = 250, WILL = 251,
                    WONT = 252, DO = 253, DONT = 254;
  switch (FState) {
    case tsData:
      if (AByte == '\n') {
        // The length 2 is spelled out because the literal begins with NUL; built without it, the
        // search set would be empty. A bare LF ends a line as well as CR LF does, and a NUL or CR
        // left inside marks the line as one not to be run.
        FUnclean = FLine.find_first_of(std::string("\0\r", 2)) != std::string::npos;
        return trLine;
      }
      if (AByte == '\r') {
        FState = tsCheckCR;
      } else if (AByte == IAC) {
        FState = tsIAC;
      } else {
        Append(static_cast<char>(AByte));
      }
      break;
    case tsCheckCR:
      // CR LF and CR NUL both end the line, the two pairs Telnet allows after a CR.
      if (AByte == '\n' || AByte == 0) {
        FState = tsData;
        FUnclean = FLine.find_first_of(std::string("\0\r", 2)) != std::string::npos;
        return trLine;
      }
      // A CR followed by something else is kept as data. It makes the line unclean at its end, so
      // "A", CR, "B", LF is answered with a syntax error instead of being run as "AB".
      Append('\r');
      if (AByte == IAC) {
        FState = tsIAC;
      } else {
        Append(static_cast<char>(AByte));
        FState = tsData;
      }
      break;
    case tsIAC:
      FState = tsData;
      switch (AByte) {
        // An interrupt throws away what was typed so far and then skips input up to the IAC DM
        // mark. That mark arrives as urgent data, which is why DoConnect keeps urgent bytes in the
        // stream; if it were missing there, the reader would go on skipping.
        case IP:
          FLine.clear();
          FOverlong = false;
          FState = tsInterrupt;
          break;
        case AO:
          VAnswer.insert(VAnswer.end(), {IAC, IP, IAC, DM});
          break;
        case EC:
          if (!FLine.empty()) FLine.pop_back();
          break;
        // Erasing the line also lifts the overlong mark, since nothing of the long line is left.
        case EL:
          FLine.clear();
          FOverlong = false;
          break;
        case SB:
          FState = tsNegotiate;
          break;
        case WILL:
          FState = tsWill;
          break;
        case WONT:
          FState = tsWont;
          break;
        case DO:
          FState = tsDo;
          break;
        case DONT:
          FState = tsDont;
          break;
        // A doubled IAC stands for one data byte of 255.
        case IAC:
          Append(static_cast<char>(IAC));
          break;
        default:  // NOP, DM, BRK, AYT, GA and anything below them
          break;
      }
      break;
    // The byte here is the option's number. WILL is answered with DONT, and DO below with WONT, so
    // no Telnet option gets switched on.
    case tsWill:
      VAnswer.insert(VAnswer.end(), {IAC, DONT, AByte});
      FState = tsData;
      break;
    case tsDo:
      VAnswer.insert(VAnswer.end(), {IAC, WONT, AByte});
      FState = tsData;
      break;
    // The option byte is swallowed without an answer. Both are refusals and match the state the
    // server is in; answering them could start an endless exchange.
    case tsWont:
    case tsDont:
      FState = tsData;
      break;
    // The first byte after SB is the option number. It gets a state of its own so that an option
    // numbered 255 is not taken for the start of IAC SE.
    case tsNegotiate:
      FState = tsNegotiateData;
      break;
    case tsNegotiateData:
      if (AByte == IAC) FState = tsNegotiateIAC;
      break;
    case tsNegotiateIAC:
      // IAC SE closes the sub-negotiation. IAC with another byte, such as the doubled IAC that
      // escapes 255, belongs to its data, which is dropped.
      FState = AByte == SE ? tsData : tsNegotiateData;
      break;
    case tsInterrupt:
      if (AByte == IAC) FState = tsInterruptIAC;
      break;
    case tsInterruptIAC:
      // IAC DM ends the interrupt; IAC followed by anything else is no Synch mark.
      if (AByte == DM) {
        FState = tsData;
      } else if (AByte != IAC) {
        // A repeated IAC keeps the present state, so IAC IAC DM still ends the wait.
        FState = tsInterrupt;
      }
      break;
  }
  return trMore;
}

// ---------------------------------------------------------------------------------------
// The component

TZnFTPServer::TZnFTPServer(TComponent* AOwner) : TZnExplicitTLSServer(AOwner) {
  // ContextOf casts a connection's context to this class and raises an exception for another one,
  // so a replacement set by a program has to derive from it.
  SetContextClass(TZnContextClass::Of<TZnFTPServerContext>("TZnFTPServerContext"));
  FPlainPort = 21;
  FImplicitTLSPort = 990;
  SetDefaultPort(21);
  // Kept in lower case because CommandUSER lowers the client's name before it looks it up here.
  FAnonymousAccounts.Add("anonymous");
  FAnonymousAccounts.Add("ftp");
  FAnonymousAccounts.Add("guest");
  // Registers the text for 250. CommandRNTO sets that code with an empty text and has it filled in
  // from the reply texts.
  ReplyTexts().Add(250, RSFTPFileActionCompleted);
  // Made here, not on first use: the connection threads only read it.
  FReplyUnknownSITCommand = NewReply(500, RSFTPInvalidSITECommand);
}

// The body runs while the members still exist. Connection threads use the command tables and
// replies, so the server has to stop before those are destroyed.
TZnFTPServer::~TZnFTPServer() { ZnStopBeforeDestroy(*this); }

namespace {

/// The FTP reply texts, made through the server's reply-collection class reference.
class TZnRepliesFTPOfServer : public TZnRepliesFTP {
public:
  // The class reference calls a constructor with an owner and a reply class; the second argument
  // is accepted to fit that signature and is not used.
  TZnRepliesFTPOfServer(TPersistent* AOwner, TZnReplyClass) : TZnRepliesFTP(AOwner) {}
};

}  // namespace

TZnRepliesClass TZnFTPServer::GetRepliesClass() const {
  return TZnRepliesClass::Of<TZnRepliesFTPOfServer>("TZnRepliesFTP");
}

std::unique_ptr<TZnReply> TZnFTPServer::CreateGreeting() { return NewReply(220, RSFTPDefaultGreeting); }
std::unique_ptr<TZnReply> TZnFTPServer::CreateReplyUnknownCommand() { return NewReply(500, RSFTPUnknownCommand); }
// HELP is a command of the table: the command server's own Help command is off.
std::unique_ptr<TZnReply> TZnFTPServer::CreateHelpReply() { return NewReply(); }

TZnReply& TZnFTPServer::ReplyUnknownSITCommand() { return *FReplyUnknownSITCommand; }

TZnCommandHandlers& TZnFTPServer::SITECommands() {
  // Built on the first call, which InitializeCommandHandlers makes when it fills the table.
  // CmdSyntaxError compares a handler's collection with this pointer to tell a SITE sub-command
  // from a main command.
  if (!FSITECommands)
    FSITECommands = std::make_unique<TZnCommandHandlers>(this, ReplyClass(), &ReplyTexts(), &ExceptionReply());
  return *FSITECommands;
}

TZnCommandHandlers& TZnFTPServer::TransferCommands() {
  if (!FTransferCommands)
    FTransferCommands = std::make_unique<TZnCommandHandlers>(this, ReplyClass(), &ReplyTexts(), &ExceptionReply());
  return *FTransferCommands;
}

TZnCommandHandlers& TZnFTPServer::OPTSCommands() {
  if (!FOPTSCommands)
    FOPTSCommands = std::make_unique<TZnCommandHandlers>(this, ReplyClass(), &ReplyTexts(), &ExceptionReply());
  return *FOPTSCommands;
}

void TZnFTPServer::SetUseTLS(TZnUseTLS AValue) {
  // The base setter runs first, and the decision below reads the resulting FUseTLS rather than
  // AValue. The data port follows when it is the standard one: 20 becomes 989 under implicit TLS
  // and 989 goes back to 20 otherwise, while a chosen port such as 2020 stays.
  TZnExplicitTLSServer::SetUseTLS(AValue);
  if (FUseTLS == utUseImplicitTLS) {
    if (FDefaultDataPort == 20) FDefaultDataPort = 989;
  } else if (FDefaultDataPort == 989) {
    FDefaultDataPort = 20;
  }
}

void TZnFTPServer::SetCompressor(TZnZLibCompressorBase* AValue) { FCompressor = AValue; }

void TZnFTPServer::SetAnonymousAccounts(const TStrings* AValue) {
  if (AValue != nullptr) FAnonymousAccounts.Assign(AValue);
}

void TZnFTPServer::SetFTPFileSystem(TZnFTPBaseFileSystem* AValue) {
  // Setting the same object again changes nothing. For another object the old registration is
  // removed before the pointer moves and a new one is made, so that Notification can clear the
  // pointer when the component is destroyed; otherwise the DoOn methods would call into a dead
  // object.
  if (FFTPFileSystem == AValue) return;
  if (FFTPFileSystem != nullptr) FFTPFileSystem->RemoveFreeNotification(this);
  FFTPFileSystem = AValue;
  if (AValue != nullptr) AValue->FreeNotification(this);
}

void TZnFTPServer::SetUserAccounts(TZnCustomUserManager* AValue) {
  if (FUserAccounts == AValue) return;
  if (FUserAccounts != nullptr) FUserAccounts->RemoveFreeNotification(this);
  FUserAccounts = AValue;
  if (AValue != nullptr) AValue->FreeNotification(this);
}

void TZnFTPServer::Notification(TComponent* AComponent, TOperation AOperation) {
  // A component that is going away is forgotten here. From then on file requests go to the event
  // hooks, and CommandPASS falls back to OnUserLogin.
  if (AOperation == opRemove) {
    if (AComponent == FUserAccounts) FUserAccounts = nullptr;
    if (AComponent == FFTPFileSystem) FFTPFileSystem = nullptr;
  }
  TZnExplicitTLSServer::Notification(AComponent, AOperation);
}

void TZnFTPServer::SetPASVBoundPortMin(int32_t AValue) {
  // A bound of 0 means not set, and two set bounds must satisfy min < max. To move a range
  // upwards, set the maximum first: going from 5000-5100 to 6000-6100, a minimum of 6000 is
  // refused while the maximum is still 5100.
  if (AValue < 0) throw EZnFTPCannotBeNegative();
  if (FPASVBoundPortMax != 0 && AValue >= FPASVBoundPortMax) throw EZnFTPBoundPortMinLess();
  FPASVBoundPortMin = AValue;
}

void TZnFTPServer::SetPASVBoundPortMax(int32_t AValue) {
  if (AValue < 0) throw EZnFTPCannotBeNegative();
  // The test also applies to a new maximum of 0, so with a minimum of 5000 set, clearing the range
  // means setting the minimum to 0 first and the maximum after it.
  if (FPASVBoundPortMin != 0 && FPASVBoundPortMin >= AValue) throw EZnFTPBoundPortMaxGreater();
  FPASVBoundPortMax = AValue;
}

// Gives a new connection its link to the server and its own copy of the settings. Since the
// security options are copied, a later change on the server reaches new connections and leaves
// those already open alone. A context of another class is left as it is.
void TZnFTPServer::ContextCreated(TZnContext* AContext) {
  auto* LContext = dynamic_cast<TZnFTPServerContext*>(AContext);
  if (LContext == nullptr) return;
  LContext->FServer = this;
  LContext->FDataPort = 0;
  LContext->FLoginAttempts = 0;
  LContext->FDataPortDenied = false;
  LContext->FSecurityOptions.Assign(&FFTPSecurityOptions);
  LContext->FMSDOSDirStyle = FDirFormat == ftpdfDOS || FDirFormat == ftpdfOSDependent;
  // Pairs the server's fact settings with the fact flags a connection uses for its listings. A
  // fact the server can offer but that is missing from this table would not be switched on for new
  // connections.
  static constexpr std::pair<TZnMLSDAttr, TZnFTPFactOutput> LFacts[] = {
      {mlsdUniqueID, Unique},         {mlsdPerms, Perm},
      {mlsdUnixModes, UnixMODE},      {mlsdUnixOwner, UnixOwner},
      {mlsdUnixGroup, UnixGroup},     {mlsdFileCreationTime, CreateTime},
      {mlsdFileLastAccessTime, LastAccessTime}, {mlsdWin32Attributes, WinAttribs}};
  for (const auto& [LAttr, LFact] : LFacts)
    if (FMLSDFacts.Contains(LAttr)) LContext->FMLSOpts.Include(LFact);
}

void TZnFTPServer::DoConnect(TZnContext* AContext) {
  // Urgent bytes stay in the stream: clients send the end of "ABOR" (or the Telnet Synch)
  // as urgent data, which Linux would otherwise take out of it.
  if (TZnIOHandlerSocket* LSocket = AContext->Connection()->Socket())
    if (TZnSocketHandle* LBinding = LSocket->Binding(); LBinding != nullptr && LBinding->HandleAllocated())
      LBinding->SetSockOpt(SOL_SOCKET, SO_OOBINLINE, 1);
  // Without a hook the base class does the greeting. With one, the steps below replace it, because
  // the hook may change the text and code for this client.
  if (!OnGreeting) {
    TZnExplicitTLSServer::DoConnect(AContext);
    return;
  }
  TZnTCPConnection* LConnection = AContext->Connection();
  // Under implicit TLS the client expects encryption from the first byte, so TLS is switched on
  // before the greeting is written.
  if (FUseTLS == utUseImplicitTLS) {
    if (auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LConnection->IOHandler()))
      LHandler->SetPassThrough(false);
  }
  std::unique_ptr<TZnReply> LGreeting = NewReply();
  // The hook works on a copy. The server's own greeting is shared by the connections, and a change
  // made for one client must not show up for the next.
  LGreeting->Assign(&Greeting());
  OnGreeting(dynamic_cast<TZnFTPServerContext*>(AContext), LGreeting.get());
  ReplyTexts().UpdateText(LGreeting.get());
  LConnection->IOHandler()->Write(&LGreeting->FormattedReply());
  // Calls the TCP server's version rather than the direct base's: the greeting has already gone
  // out, and TLS was handled above.
  TZnTCPServer::DoConnect(AContext);
  // A hook refuses a client by setting the code to 421: the text still reaches the client, then
  // the connection is closed.
  if (LGreeting->NumericCode() == 421) LConnection->Disconnect(true);
}

void TZnFTPServer::DoDisconnect(TZnContext* AContext) {
  // The user manager hears of the end of a connection even when no login took place; it gets
  // whatever name the context holds, which may be empty.
  if (FUserAccounts != nullptr) {
    if (auto* LContext = dynamic_cast<TZnFTPServerContext*>(AContext)) FUserAccounts->UserDisconnected(LContext->Username());
  }
  TZnExplicitTLSServer::DoDisconnect(AContext);
}

// The empty body means an exception in a connection's thread is not reported from here.
void TZnFTPServer::ThreadException(TZnContext*, const Exception&) {}

void TZnFTPServer::DoOnDataPortBeforeBind(TZnFTPServerContext* AContext) {
  if (OnDataPortBeforeBind) OnDataPortBeforeBind(AContext);
}

void TZnFTPServer::DoOnDataPortAfterBind(TZnFTPServerContext* AContext) {
  if (OnDataPortAfterBind) OnDataPortAfterBind(AContext);
}

// ---------------------------------------------------------------------------------------
// Reading and answering lines

std::string TZnFTPServer::ReadCommandLine(TZnContext* AContext) {
  // Takes bytes from the input buffer, passes them through a fresh Telnet reader and returns the
  // first complete line. It blocks until a line is there, and leaves by an exception when the
  // connection closes or a set read time-out passes.
  TZnIOHandler* LHandler = AContext->Connection()->IOHandler();
  TZnFTPTelnetReader LReader(LHandler->MaxLineLength());
  TZnBytes LAnswer;
  while (true) {
    TZnBuffer* LBuffer = LHandler->InputBuffer();
    if (LBuffer == nullptr || LBuffer->Size() == 0) {
      // Blocks until the client sends or closes (or the read time-out, when one is set,
      // passes): an idle connection costs no processor time.
      const int32_t LRead = LHandler->ReadFromSource(false, -1, false);
      // Closed (or the end of a stream): a partial line is no command, and the connection
      // ends as any line read ends at an orderly close.
      if (LRead == 0) LHandler->RaiseConnClosedGracefully();
      // A negative result means that nothing came in. That is an error if a read time-out is set;
      // without one the loop waits again.
      if (LRead < 0) EZnReadTimeout::IfTrue(LHandler->ReadTimeout() > 0, RSReadTimeout);
      continue;
    }
    const int32_t LSize = LBuffer->Size();
    int32_t LTaken = 0;
    bool LDone = false;
    while (LTaken < LSize && !LDone) LDone = LReader.Feed(LBuffer->PeekByte(LTaken++), LAnswer) == TZnFTPTelnetReader::trLine;
    // Removes the bytes the reader has seen and no more. When a client sends "NOOP" CR LF "QUIT"
    // CR LF in one go, the six bytes of the second command stay in the buffer for the next call.
    LBuffer->Remove(LTaken);
    // Telnet answers go out at once, even when the command line is still incomplete, as the client
    // may wait for them before it sends the rest.
    if (!LAnswer.empty()) {
      LHandler->Write(LAnswer);
      LAnswer.clear();
    }
    if (!LDone) continue;
    if (LReader.Overlong() || LReader.Unclean()) {
      // Not run: answered from its first bytes, with the control characters made visible.
      std::string LShown = LReader.Line().substr(0, 64);
      for (char& C : LShown)
        if (C == '\0' || C == '\r' || C == '\n') C = '?';
      if (auto* LContext = dynamic_cast<TZnFTPServerContext*>(AContext)) {
        // This line does not reach a handler, so the wrapper in AddCmd cannot drop a pending
        // rename. It is done here: a refused line between RNFR and RNTO breaks the pair like any
        // other command.
        LContext->FRenameArmed = false;
        LContext->SetRenameFrom("");
      }
      CmdSyntaxError(AContext, LShown);
      // The client already has its answer, so an empty string is returned in place of the line.
      return std::string();
    }
    return LReader.Line();
  }
}

void TZnFTPServer::CmdSyntaxError(TZnContext* AContext, const std::string& ALine, TZnReply* AReply) {
  // The verb is put in upper case for the reply and the rest is left as sent: "foo Bar" is quoted
  // as "FOO Bar".
  const size_t LEnd = ALine.find_first_of(" \t");
  const std::string LText =
      LEnd == std::string::npos ? UpperCase(ALine) : UpperCase(ALine.substr(0, LEnd)) + ALine.substr(LEnd);
  std::unique_ptr<TZnReply> LReply = NewReply();
  // A given reply with a code other than 0 decides the code; otherwise it is that of the
  // unknown-command reply. The result is written to the connection at once, so a command that
  // comes here must not send a reply of its own as well.
  LReply->SetReply(AReply != nullptr && AReply->NumericCode() != 0 ? AReply->NumericCode()
                                                                   : ReplyUnknownCommand().NumericCode(),
                   Format(RSFTPCmdNotUnderstood, LText));
  AContext->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

void TZnFTPServer::CmdSyntaxError(TZnCommand* ACommand) {
  // A SITE sub-command is answered with the line as the client sent it.
  const bool LSite = FSITECommands && ACommand->CommandHandler()->Collection() == FSITECommands.get();
  CmdSyntaxError(ACommand->Context(), (LSite ? "SITE " : "") + ACommand->RawLine());
  // The error has already been written above; without this the command would send a second reply
  // and the client would be one answer out of step.
  ACommand->SetPerformReply(false);
}

void TZnFTPServer::DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) {
  // An unknown verb has no handler and so no AddCmd wrapper around it; the pending rename is
  // dropped here instead.
  if (auto* LContext = dynamic_cast<TZnFTPServerContext*>(AContext)) {
    LContext->FRenameArmed = false;
    LContext->SetRenameFrom("");
  }
  CmdSyntaxError(AContext, ALine, &ReplyUnknownCommand());
}

void TZnFTPServer::CmdNotImplemented(TZnCommand* ACommand) {
  ACommand->Reply().SetReply(550, Format(RSFTPCmdNotImplemented, ACommand->CommandHandler()->Command()));
}

void TZnFTPServer::CmdFileActionAborted(TZnCommand* ACommand) {
  ACommand->Reply().SetReply(550, RSFTPFileActionAborted);
}

// Same text as CmdFileActionAborted but with 504, the code CommandMD5 and CommandMMD5 give when
// there is no checksum to report.
void TZnFTPServer::CmdTwineFileActionAborted(TZnCommand* ACommand) {
  ACommand->Reply().SetReply(504, RSFTPFileActionAborted);
}

void TZnFTPServer::CmdCommandSuccessful(TZnCommand* ACommand, int32_t ACode) {
  ACommand->Reply().SetReply(ACode, Format(RSFTPCmdSuccessful, ACommand->CommandHandler()->Command()));
}

// Refuses the client and marks the connection to be closed. Called for a missing TLS login, a user
// the manager calls unsafe and too many wrong passwords. A banner hook may change the wording, but
// the code is put back to 421.
void TZnFTPServer::DisconUser(TZnCommand* ACommand) {
  ACommand->SetDisconnect(true);
  ACommand->Reply().SetReply(421, RSFTPServiceNotAvailable);
  if (OnLoginFailureBanner) {
    OnLoginFailureBanner(&ContextOf(ACommand), &ACommand->Reply());
    SetCodeKeepingText(ACommand->Reply(), 421);
  }
}

void TZnFTPServer::SetRFCReplyFormat(TZnReply* AReply) {
  if (auto* LReply = dynamic_cast<TZnReplyFTP*>(AReply)) LReply->SetReplyFormat(rfIndentMidLines);
}

// Handlers rely on getting a usable reference, so a context of the wrong class raises an exception
// here instead of giving them a null pointer.
TZnFTPServerContext& TZnFTPServer::ContextOf(TZnCommand* ACmd) {
  auto* LContext = dynamic_cast<TZnFTPServerContext*>(ACmd->Context());
  if (LContext == nullptr) EZnFTPServerException::Toss("The connection has no FTP server context");
  return *LContext;
}

bool TZnFTPServer::RequireLogin(TZnCommand* ACmd) { return ContextOf(ACmd).IsAuthenticated(ACmd); }

// True means the command has been refused and the connection is to be closed, so the caller must
// return at once. This happens when the server requires TLS and the context's mechanism is not
// "TLS"; CommandREIN empties that field again.
bool TZnFTPServer::MustUseTLS(TZnCommand* ACmd) {
  if (FUseTLS != utUseRequireTLS || ContextOf(ACmd).AuthMechanism() == "TLS") return false;
  DisconUser(ACmd);
  return true;
}

// ---------------------------------------------------------------------------------------
// The command table

TZnCommandHandler* TZnFTPServer::AddCmd(TZnCommandHandlers& AList, const char* ACommand, THandler AHandler,
                                        int32_t AExcCode, std::initializer_list<const char*> AHelp) {
  TZnCommandHandler* LHandler = AList.Add();
  LHandler->SetCommand(ACommand);
  // The code is the answer for an exception that leaves the handler, such as 550 for a failed
  // DELE. With 0 the handler keeps its default exception reply.
  if (AExcCode != 0) LHandler->ExceptionReply().SetReply(AExcCode, "");
  for (const char* LLine : AHelp) LHandler->Description().Add(LLine);
  const bool LIsRNTO = AHandler == &TZnFTPServer::CommandRNTO;
  // Runs around the handler. RNFR sets FRenameArmed; the next command moves it to FRenameReady and
  // leaves it unarmed. RNTO directly after RNFR therefore finds Ready true. With PWD in between,
  // PWD uses up the flag, and RNTO finds Ready false and answers 503.
  LHandler->OnCommand = [this, AHandler, LIsRNTO](TZnCommand* ACmd) {
    TZnFTPServerContext& LContext = ContextOf(ACmd);
    // A rename source lives for exactly one command: the RNTO right after its RNFR.
    LContext.FRenameReady = std::exchange(LContext.FRenameArmed, false);
    // RNTO still needs the stored source name. For RNFR the old name is dropped here and the
    // handler stores the new one.
    if (!LIsRNTO) LContext.SetRenameFrom("");
    try {
      (this->*AHandler)(ACmd);
    } catch (const EZnFTPInvalidPath&) {
      // Path resolution throws this exception for a path it refuses. Caught here, it gives 501 for
      // a bad argument rather than the command's code for a failed action. Other exceptions pass
      // on to the exception reply.
      ACmd->Reply().SetReply(501, Format(RSFTPInvalidParams, ACmd->CommandHandler()->Command()));
    }
  };
  return LHandler;
}

TZnCommandHandler* TZnFTPServer::AddStub(TZnCommandHandlers& AList, const char* ACommand, int32_t ACode,
                                         const std::string& AText, std::initializer_list<const char*> AHelp) {
  // A stub has no handler method, hence the null pointer. The OnCommand that AddCmd installs would
  // call through it, so the assignment below must replace it before the command can run.
  TZnCommandHandler* LHandler = AddCmd(AList, ACommand, nullptr, 0, AHelp);
  LHandler->NormalReply().SetReply(ACode, AText);
  // With no reply set in here, the client gets the fixed NormalReply. The rename state has to be
  // dropped in this place because the stub does not go through the AddCmd wrapper.
  LHandler->OnCommand = [](TZnCommand* ACmd) {
    TZnFTPServerContext& LContext = ContextOf(ACmd);
    LContext.FRenameArmed = false;
    LContext.SetRenameFrom("");
  };
  return LHandler;
}

void TZnFTPServer::InitializeCommandHandlers() {
  // Fills the four command tables. The arguments of AddCmd are the verb, its method, the reply
  // code for an exception (0 leaves the default) and the help lines; a new command needs an entry
  // here to be reachable.
  TZnExplicitTLSServer::InitializeCommandHandlers();
  TZnCommandHandlers& C = CommandHandlers();
  auto Unimplemented = [](const char* ACmd) { return Format(RSFTPCmdNotImplemented, ACmd); };
  AddCmd(C, "USER", &TZnFTPServer::CommandUSER, 0, {"Syntax: USER <sp> username"});
  AddCmd(C, "PASS", &TZnFTPServer::CommandPASS, 0, {"Syntax: PASS <sp> password"});
  AddStub(C, "ACCT", 502, Unimplemented("ACCT"), {"ACCT        (specify account); unimplemented."})->SetHelpSuperScript("*");
  AddCmd(C, "CWD", &TZnFTPServer::CommandCWD, 550, {"Syntax: CWD [ <sp> directory-name ]"});
  AddCmd(C, "CDUP", &TZnFTPServer::CommandCDUP, 550, {"Syntax: CDUP (change to parent directory)"});
  AddStub(C, "SMNT", 502, Unimplemented("SMNT"), {"SMNT        (structure mount); unimplemented."})->SetHelpSuperScript("*");
  TZnCommandHandler* LQuit = AddCmd(C, "QUIT", &TZnFTPServer::CommandQUIT, 0, {"Syntax: QUIT (terminate service)"});
  LQuit->SetDisconnect(true);
  LQuit->NormalReply().SetReply(221, RSFTPClosingConnection);
  AddCmd(C, "REIN", &TZnFTPServer::CommandREIN, 0, {"Syntax: REIN (reinitialize server state)"});
  AddCmd(C, "PORT", &TZnFTPServer::CommandPORT, 0, {"Syntax: PORT <sp> b0, b1, b2, b3, b4"});
  AddCmd(C, "PASV", &TZnFTPServer::CommandPASV, 0, {"Syntax: PASV (set server in passive mode)"});
  // The same handler as PASV, kept out of the help list.
  AddCmd(C, "P@SW", &TZnFTPServer::CommandPASV, 0, {})->SetHelpVisible(false);
  AddCmd(C, "TYPE", &TZnFTPServer::CommandTYPE, 0, {"Syntax: TYPE <sp> [ A | E | I | L ]"});
  AddCmd(C, "STRU", &TZnFTPServer::CommandSTRU, 0, {"Syntax: STRU (specify file structure)"});
  AddCmd(C, "MODE", &TZnFTPServer::CommandMODE, 501, {"Syntax: MODE (specify transfer mode)"});
  AddCmd(C, "RETR", &TZnFTPServer::CommandRETR, 550, {"Syntax: RETR <sp> file-name"});
  AddCmd(C, "STOR", &TZnFTPServer::CommandSTOR, 551, {"Syntax: STOR <sp> file-name"});
  // STOR, STOU and APPE share one handler, and so do LIST and NLST below. A change in such a
  // handler affects all verbs registered with it.
  AddCmd(C, "STOU", &TZnFTPServer::CommandSTOR, 551, {"Syntax: STOU <sp> file-name"});
  AddCmd(C, "APPE", &TZnFTPServer::CommandSTOR, 550, {"Syntax: APPE <sp> file-name"});
  AddCmd(C, "ALLO", &TZnFTPServer::CommandALLO, 550, {"Syntax: ALLO allocate storage (vacuously)"});
  AddCmd(C, "REST", &TZnFTPServer::CommandREST, 550, {"Syntax: REST (restart command)"});
  AddCmd(C, "RNFR", &TZnFTPServer::CommandRNFR, 550, {"Syntax: RNFR <sp> file-name"});
  AddCmd(C, "RNTO", &TZnFTPServer::CommandRNTO, 550, {"Syntax: RNTO <sp> file-name"});
  AddCmd(C, "ABOR", &TZnFTPServer::CommandABOR, 550, {"Syntax: ABOR (abort operation)"});
  AddCmd(C, "DELE", &TZnFTPServer::CommandDELE, 550, {"Syntax: DELE <sp> file-name"});
  AddCmd(C, "RMD", &TZnFTPServer::CommandRMD, 550, {"Syntax: RMD <sp> path-name"});
  AddCmd(C, "MKD", &TZnFTPServer::CommandMKD, 550, {"Syntax: MKD <sp> path-name"});
  AddCmd(C, "PWD", &TZnFTPServer::CommandPWD, 550, {"Syntax: PWD (return current directory)"});
  FCmdLIST = AddCmd(C, "LIST", &TZnFTPServer::CommandLIST, 450, {"Syntax: LIST [ <sp> path-name ]"});
  FCmdNLST = AddCmd(C, "NLST", &TZnFTPServer::CommandLIST, 450, {"Syntax: NLST [ <sp> path-name ]"});
  AddCmd(C, "SITE", &TZnFTPServer::CommandSITE, 501, {});
  AddCmd(C, "SYST", &TZnFTPServer::CommandSYST, 501, {"Syntax: SYST (get type of operating system)"});
  AddCmd(C, "STAT", &TZnFTPServer::CommandSTAT, 450, {"Syntax: STAT [ <sp> path-name ] (return status or list a path)"});
  AddStub(C, "NOOP", 200, Format(RSFTPCmdSuccessful, "NOOP"), {"Syntax: NOOP"})->ExceptionReply().SetReply(550, "");
  // The X forms run the same methods as the plain verbs but carry their own exception codes: MKD
  // fails with 550 and XMKD with 551, PWD with 550 and XPWD with 502.
  AddCmd(C, "XMKD", &TZnFTPServer::CommandMKD, 551, {"Syntax: XMKD <sp> path-name"});
  AddCmd(C, "XCWD", &TZnFTPServer::CommandCWD, 550, {"Syntax: XCWD [ <sp> directory-name ]"});
  AddCmd(C, "XRMD", &TZnFTPServer::CommandRMD, 551, {"Syntax: XRMD <sp> path-name"});
  AddCmd(C, "XPWD", &TZnFTPServer::CommandPWD, 502, {"Syntax: PWD (return current directory)"});
  AddCmd(C, "XCUP", &TZnFTPServer::CommandCDUP, 551, {"Syntax: XCUP (change to parent directory)"});
  AddCmd(C, "FEAT", &TZnFTPServer::CommandFEAT, 501, {"Syntax: FEAT (returns feature list)"});
  AddCmd(C, "OPTS", &TZnFTPServer::CommandOPTS, 501, {"Syntax: OPTS <sp> command [<sp> options]"});
  AddCmd(C, "SIZE", &TZnFTPServer::CommandSIZE, 550, {"Syntax: SIZE <sp> path-name"});
  AddCmd(C, "EPSV", &TZnFTPServer::CommandEPSV, 501, {"Syntax: EPSV (returns port |||port|)"});
  AddCmd(C, "EPRT", &TZnFTPServer::CommandEPRT, 501, {"Syntax: EPRT <sp> |proto|addr|port|"});
  AddCmd(C, "MDTM", &TZnFTPServer::CommandMDTM, 550, {"Syntax: MDTM <sp> path-name"});
  AddCmd(C, "AUTH", &TZnFTPServer::CommandAUTH, 501, {"Syntax: AUTH <sp> mechanism-name"});
  AddCmd(C, "PBSZ", &TZnFTPServer::CommandPBSZ, 501, {"Syntax: PBSZ <sp> protection buffer size"});
  AddCmd(C, "PROT", &TZnFTPServer::CommandPROT, 501, {"Syntax: PROT <sp> protection code"});
  AddCmd(C, "CCC", &TZnFTPServer::CommandCCC, 0, {"Syntax: CCC (clear command channel)"});
  // MIC, CONF and ENC are no fixed stubs because their answer depends on whether the server has a
  // TLS-capable handler when the command arrives.
  AddCmd(C, "MIC", &TZnFTPServer::CommandSecurityStub, 0, {"MIC         (integrity protected command); unimplemented."})
      ->SetHelpSuperScript("*");
  AddCmd(C, "CONF", &TZnFTPServer::CommandSecurityStub, 0,
         {"CONF        (confidentiality protected command); unimplemented."})
      ->SetHelpSuperScript("*");
  AddCmd(C, "ENC", &TZnFTPServer::CommandSecurityStub, 0, {"ENC         (privacy protected command); unimplemented."})
      ->SetHelpSuperScript("*");
  AddCmd(C, "MLSD", &TZnFTPServer::CommandMLSD, 550, {"Syntax: MLSD [ <sp> path-name ]"});
  AddCmd(C, "MLST", &TZnFTPServer::CommandMLST, 550, {"Syntax: MLST [ <sp> path-name ]"});
  AddCmd(C, "MFMT", &TZnFTPServer::CommandMFMT, 550, {"Syntax: MFMT [ATime] [Path-name]<CRLF>"});
  AddCmd(C, "MFCT", &TZnFTPServer::CommandMFCT, 550, {"Syntax: MFCT [ATime] [Path-name]"});
  AddCmd(C, "MFF", &TZnFTPServer::CommandMFF, 550, {"Syntax: MFF [ mff-facts ] SP path-name"});
  AddCmd(C, "MD5", &TZnFTPServer::CommandMD5, 504, {"Syntax: MD5 [Pathname]"});
  AddCmd(C, "MMD5", &TZnFTPServer::CommandMMD5, 504, {"Syntax: MMD5 [Filepath1], [Filepath2] [...]"});
  AddCmd(C, "XCRC", &TZnFTPServer::CommandXCRC, 550, {"Syntax: XCRC \"[file-name]\" [start] [finish]"});
  AddCmd(C, "COMB", &TZnFTPServer::CommandCOMB, 550, {"Syntax: COMB \"[file-name]\" [start] [finish]"});
  AddCmd(C, "SSCN", &TZnFTPServer::CommandSSCN, 550, {"Syntax: SSCN [ON|OFF]"});
  AddCmd(C, "CPSV", &TZnFTPServer::CommandCPSV, 0, {"Syntax: CPSV (set server in passive mode with SSL Connect)"});
  AddCmd(C, "XMD5", &TZnFTPServer::CommandXMD5, 550, {"Syntax: XMD5 \"[filename]\" [start] [finish]"});
  // CommandCLNT passes the name to a hook and sets no reply, so this 200 is what the client
  // receives.
  TZnCommandHandler* LClnt = AddCmd(C, "CLNT", &TZnFTPServer::CommandCLNT, 550, {"Syntax: CLNT<space><clientname>"});
  LClnt->NormalReply().SetReply(200, RSFTPClientIDNoted);
  AddCmd(C, "SPSV", &TZnFTPServer::CommandSPSV, 0, {"Syntax: SPSV (set server in passive mode)"});
  static constexpr std::pair<const char*, const char*> LMail[] = {
      {"MLFL", "MLFL        (mail file); unimplemented."},
      {"MAIL", "MAIL        (mail to user); unimplemented."},
      {"MSND", "MSND        (mail send to terminal); unimplemented."},
      {"MSOM", "MSOM        (mail send to terminal or mailbox); unimplemented."},
      {"MSAM", "MSAM        (mail send to terminal and mailbox); unimplemented."},
      {"MRSQ", "MRSQ        (mail recipient scheme question); unimplemented."},
      {"MRCP", "MRCP        (mail recipient); unimplemented."}};
  for (const auto& [LName, LHelp] : LMail) AddStub(C, LName, 502, Unimplemented(LName), {LHelp})->SetHelpSuperScript("*");
  AddCmd(C, "HELP", &TZnFTPServer::CommandHELP, 0, {"Syntax: HELP [ <sp> <string> ]"})->NormalReply().SetReply(214, "");

  // A separate, small table with the commands that belong to a running transfer. ABOR and STAT
  // appear with the same methods and exception codes as in the main table, so a change to one
  // entry should be made in both.
  TZnCommandHandlers& T = TransferCommands();
  AddCmd(T, "ABOR", &TZnFTPServer::CommandABOR, 550, {"Syntax: ABOR (abort operation)"});
  AddCmd(T, "STAT", &TZnFTPServer::CommandSTAT, 450, {"Syntax: STAT [ <sp> path-name ] (return status or list a path)"});

  // Names stand here without "SITE", since CommandSITE hands over the text after that word.
  TZnCommandHandlers& S = SITECommands();
  AddCmd(S, "HELP", &TZnFTPServer::CommandSiteHELP, 501, {"Syntax: SITE HELP [ <sp> <string> ]"});
  AddCmd(S, "ATTRIB", &TZnFTPServer::CommandSiteATTRIB, 501, {"Syntax: SITE ATTRIB<SP>Attribs<SP>Filename"});
  AddCmd(S, "UMASK", &TZnFTPServer::CommandSiteUMASK, 501, {"Syntax: SITE UMASK"});
  AddCmd(S, "CHMOD", &TZnFTPServer::CommandSiteCHMOD, 501, {"Syntax: SITE CHMOD<SP>Permission numbers<SP>Filename"});
  AddCmd(S, "CHOWN", &TZnFTPServer::CommandSiteCHOWN, 501, {"Syntax: SITE CHOWN<SP>Owner[:Group]<SP>Filename<CRLF>"});
  AddCmd(S, "CHGRP", &TZnFTPServer::CommandSiteCHGRP, 501, {"Syntax: SITE CHGRP<SP>Group<SP>Filename<CRLF>"});
  AddCmd(S, "DIRSTYLE", &TZnFTPServer::CommandSiteDIRSTYLE, 501, {"Syntax: SITE DIRSTYLE (toggle directory format)"});
  AddCmd(S, "ZONE", &TZnFTPServer::CommandSiteZONE, 530, {"Syntax: SITE ZONE (returns the server offset from GMT)"});
  TZnCommandHandler* LUtime =
      AddCmd(S, "UTIME", &TZnFTPServer::CommandSiteUTIME, 530,
             {"Syntax:  SITE UTIME <file> <access-time> <modification-time> <creation time>",
              "         Each timestamp must be in the format YYYYMMDDhhmmss"});
  LUtime->NormalReply().SetReply(200, RSFTPDateTimeChanged);

  TZnCommandHandlers& O = OPTSCommands();
  AddCmd(O, "MLST", &TZnFTPServer::CommandOptsMLST, 501, {});
  AddCmd(O, "MODE Z", &TZnFTPServer::CommandOptsMODEZ, 501, {});
}

// The transfer parameters: they set the connection's state, which the transfers read
// (every transfer is byte for byte whatever TYPE says).
void TZnFTPServer::CommandTYPE(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  const std::string& LArg = ACmd->UnparsedParams();
  if (LArg.size() != 1) return;
  const std::string LType = UpperCase(LArg);
  if (LType == "A") ContextOf(ACmd).SetDataType(ftASCII);
  if (LType == "I") ContextOf(ACmd).SetDataType(ftBinary);
  ACmd->Reply().SetReply(200, Format("Type set to %s.", LType));
}

void TZnFTPServer::CommandSTRU(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  const std::string& LArg = ACmd->UnparsedParams();
  if (LArg.size() != 1) return;
  const char C = static_cast<char>(std::toupper(static_cast<unsigned char>(LArg[0])));
  if (C == 'F') ContextOf(ACmd).SetDataStruct(dsFile);
  if (C == 'R') ContextOf(ACmd).SetDataStruct(dsRecord);
  if (C == 'P') ContextOf(ACmd).SetDataStruct(dsPage);
  ACmd->Reply().SetReply(200, Format("Structure set to %s.", LArg));
}

void TZnFTPServer::CommandMODE(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  const std::string& LArg = ACmd->UnparsedParams();
  if (LArg.size() != 1) return;
  const std::string LMode = UpperCase(LArg);
  if (LMode == "S") {
    ContextOf(ACmd).SetDataMode(dmStream);
    ACmd->Reply().SetReply(200, Format("Mode set to %s.", LMode));
  } else if (LMode == "Z" && FCompressor != nullptr) {
    ContextOf(ACmd).SetDataMode(dmDeflate);
    ACmd->Reply().SetReply(200, Format("Mode set to %s.", LMode));
  } else {
    // Z ends up here too when no compressor is set, so this command does not switch on deflate
    // mode without something to do the compressing.
    ACmd->Reply().SetReply(504, "Unimplemented mode.");
  }
}

// ---------------------------------------------------------------------------------------
// Login

void TZnFTPServer::CommandUSER(TZnCommand* ACmd) {
  if (MustUseTLS(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // A new USER ends the current login before the name is looked at. If the password that follows
  // is wrong, the client is left logged out rather than with the previous user's rights.
  LContext.SetAuthenticated(false);
  const std::string& LName = ACmd->UnparsedParams();
  // The name is compared in lower case, so "Anonymous" matches as well, but it is stored as the
  // client typed it. With anonymous login switched off, such a name is treated like any ordinary
  // account.
  if (FAllowAnonymousLogin && FAnonymousAccounts.IndexOf(LowerCase(LName)) >= 0) {
    LContext.SetUserType(utAnonymousUser);
    LContext.SetUsername(LName);
    ACmd->Reply().SetReply(331, RSFTPAnonymousUserOkay);
    return;
  }
  LContext.SetUserType(utNormalUser);
  if (LName.empty()) {
    ACmd->Reply().SetReply(332, RSFTPNeedAccountForLogin);
    return;
  }
  LContext.SetUsername(LName);
  std::string LChallenge;
  if (FUserAccounts != nullptr) {
    bool LIsSafe = true;
    // The user manager may supply a challenge, which replaces the usual 331 text, or clear
    // LIsSafe, which ends the connection before a password is asked for.
    LChallenge = FUserAccounts->ChallengeUser(LIsSafe, LName);
    if (!LIsSafe) {
      DisconUser(ACmd);
      return;
    }
  }
  ACmd->Reply().SetReply(331, LChallenge.empty() ? std::string(RSFTPUserOkay) : LChallenge);
}

void TZnFTPServer::LoginFailed(TZnCommand* ACmd, TZnFTPServerContext& AContext) {
  AContext.SetPassword("");
  ++AContext.FLoginAttempts;
  // Every refused password waits, however it was checked, so guessing stays slow.
  const TZnFTPSecurityOptions& LOptions = AContext.SecurityOptions();
  // The pause comes before the reply is set, so the client waits for its answer. It holds up the
  // thread of this connection; 0 means no delay.
  if (LOptions.InvalidPassDelay() != 0) Sleep(LOptions.InvalidPassDelay());
  // With a limit of 3, the first two failures get 530 and the third closes the connection with
  // 421. A limit of 0 allows any number. The count belongs to the connection and is cleared by a
  // successful login.
  if (LOptions.PasswordAttempts() != 0 && static_cast<uint32_t>(AContext.FLoginAttempts) >= LOptions.PasswordAttempts()) {
    DisconUser(ACmd);
  } else {
    ACmd->Reply().SetReply(530, RSFTPNotLoggedIn);
  }
}

// Checks the password in the way USER decided: as an e-mail-like word for anonymous users, and
// through the user manager or the login hook for others. The try block covers the hooks too; an
// exception from one becomes a 503 carrying its message.
void TZnFTPServer::CommandPASS(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  try {
    if (MustUseTLS(ACmd)) return;
    LContext.SetAuthenticated(false);
    const std::string& LPassword = ACmd->UnparsedParams();
    // The common end of a successful login. ABanner is false for logins checked by the user
    // manager, so the success banner hook is not called for them. The code is put back to 230
    // after the hook, which may change the text alone.
    auto Accepted = [&](const char* AText, bool ABanner) {
      LContext.SetAuthenticated(true);
      LContext.SetPassword(LPassword);
      ACmd->Reply().SetReply(230, AText);
      if (ABanner && OnLoginSuccessBanner) {
        OnLoginSuccessBanner(&LContext, &ACmd->Reply());
        SetCodeKeepingText(ACmd->Reply(), 230);
      }
      LContext.FLoginAttempts = 0;
    };
    switch (LContext.UserType()) {
      case utAnonymousUser:
        // Any password that is not empty will do, unless the strict check is on; then it needs an
        // "@" or a "." somewhere: "me@host" passes and "guest" does not.
        if (!LPassword.empty() &&
            (!FAnonymousPassStrictCheck || LPassword.find_first_of("@.") != std::string::npos)) {
          Accepted(RSFTPAnonymousUserLogged, true);
        } else {
          // After a refused anonymous password the user type is gone, so another PASS gets 503
          // until USER is sent again. An ordinary user keeps the type and may send PASS again
          // directly.
          LContext.SetUserType(utNone);
          LoginFailed(ACmd, LContext);
        }
        break;
      case utNormalUser:
        // The user manager takes precedence: when one is set, OnUserLogin is not asked, even if
        // the manager refuses the password.
        if (FUserAccounts != nullptr) {
          if (FUserAccounts->AuthenticateUser(LContext.Username(), LPassword)) {
            Accepted(RSFTPUserLogged, false);
          } else {
            LoginFailed(ACmd, LContext);
          }
        } else if (OnUserLogin) {
          bool LAuthenticated = false;
          OnUserLogin(&LContext, LContext.Username(), LPassword, LAuthenticated);
          if (LAuthenticated) {
            Accepted(RSFTPUserLogged, true);
          } else {
            LoginFailed(ACmd, LContext);
          }
        } else {
          LoginFailed(ACmd, LContext);  // no way to check the password: refused
        }
        break;
      case utNone:
        ACmd->Reply().SetReply(503, RSFTPLoginWithUserFirst);
        break;
    }
    // Placed after the switch so that the three ways to a successful login share one notification.
    // The banner hook has run by then and the reply is already filled in.
    if (LContext.Authenticated() && OnAfterUserLogin) OnAfterUserLogin(&LContext);
  } catch (const Exception& E) {
    ACmd->Reply().SetReply(503, E.Message());
  }
}

void TZnFTPServer::CommandQUIT(TZnCommand* ACmd) {
  if (OnQuitBanner) {
    OnQuitBanner(&ContextOf(ACmd), &ACmd->Reply());
    ACmd->SetDisconnect(true);
  }
  SetCodeKeepingText(ACmd->Reply(), 221);
}

void TZnFTPServer::CommandREIN(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  LContext.ReInitialize();
  ACmd->Reply().SetReply(220, RSFTPServiceReadyForNewUser);
  if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) {
    auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
    // PassThrough true means the connection is in plain text already, and there is no TLS session
    // to end.
    if (LHandler != nullptr && !LHandler->PassThrough()) {
      // The 220 still goes under TLS; then the close exchange returns the connection to
      // plain text.
      ACmd->SendReply();
      LHandler->EndTLS();
    }
    // The client has to negotiate again: where TLS is required, the empty mechanism makes
    // MustUseTLS refuse USER and PASS until a new AUTH. Under implicit TLS this block is skipped
    // and the encryption stays.
    LContext.SetCCCIssued(false);
    LContext.SetAuthMechanism("");
  }
}

void TZnFTPServer::CommandCLNT(TZnCommand* ACmd) { DoOnClientID(&ContextOf(ACmd), ACmd->UnparsedParams()); }

void TZnFTPServer::CommandSecurityStub(TZnCommand* ACmd) {
  // A server whose handler can do TLS knows these verbs but does not carry them out, which gives
  // 550. Without such a handler they are answered like unknown commands.
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr) {
    CmdNotImplemented(ACmd);
  } else {
    CmdSyntaxError(ACmd);
  }
}

// ---------------------------------------------------------------------------------------
// Paths

std::string TZnFTPServer::FTPNormalizePath(const std::string& APath) const {
  // Backslashes become slashes in the DOS and OS-dependent modes, so "a\b" is read as "a/b". In
  // the other modes a backslash may be part of a file name and has to stay.
  if (FPathProcessing != ftppDOS && FPathProcessing != ftpOSDependent) return APath;
  std::string LResult = APath;
  for (char& C : LResult)
    if (C == '\\') C = '/';
  return LResult;
}

// Reduces a path to its real segments: "/a/./b//../c/" gives "/a/c". The result starts with "/"
// and has no empty, "." or ".." segment, and no slash at the end unless it is the root itself.
// Handlers and hooks rely on this form. A NUL is refused, since it would cut the name short in
// C-style file calls.
std::string TZnFTPServer::CanonicalPath(const std::string& APath) {
  if (APath.find('\0') != std::string::npos) throw EZnFTPInvalidPath("The path holds NUL");
  std::vector<std::string> LSegments;
  size_t I = 0;
  // The test is <= so that the empty piece at the end of the text still gets its turn; the step
  // past the slash, or past the end, then stops the loop. An empty path passes once and ends as
  // "/".
  while (I <= APath.size()) {
    size_t LEnd = APath.find('/', I);
    if (LEnd == std::string::npos) LEnd = APath.size();
    const std::string LSegment = APath.substr(I, LEnd - I);
    if (LSegment == "..") {
      // At the root there is nothing to take off, so ".." is ignored there and "/../x" becomes
      // "/x". A client cannot name anything above the root this way.
      if (!LSegments.empty()) LSegments.pop_back();
    } else if (!LSegment.empty() && LSegment != ".") {
      LSegments.push_back(LSegment);
    }
    I = LEnd + 1;
  }
  if (LSegments.empty()) return "/";
  std::string LResult;
  for (const std::string& LSegment : LSegments) LResult += "/" + LSegment;
  return LResult;
}

std::string TZnFTPServer::DoProcessPath(TZnFTPServerContext* AContext, const std::string& APath) {
  // Tested here as well as in CanonicalPath, so that a custom path hook does not get to see a name
  // with a NUL in it.
  if (APath.find('\0') != std::string::npos) throw EZnFTPInvalidPath("The path holds NUL");
  // The working directory is canonical; it is made so again in case a program set it.
  const std::string LBase = CanonicalPath(AContext->CurrentDir());
  if (FPathProcessing == ftppCustom) {
    std::string LPath = APath;
    if (OnCustomPathProcess) OnCustomPathProcess(AContext, LPath);
    // A hook may return a relative path or none at all; it is then taken from the current
    // directory. Its result goes through CanonicalPath like the others, so ".." from a hook cannot
    // climb above the root either.
    if (LPath.empty() || LPath[0] != '/') LPath = LBase + "/" + LPath;
    return CanonicalPath(LPath);
  }
  // In the built-in modes the separators are unified first, then the path is joined to the current
  // directory, and ".." is resolved last. Resolving it earlier would miss segments written with
  // backslashes.
  return CanonicalPath(ProcessPath(LBase, FTPNormalizePath(APath), '/'));
}

// Removes one trailing separator: "/a/" becomes "/a". A lone "/" is emptied by this and restored,
// and an empty argument also gives "/", so CWD without an argument means the root. With custom
// processing the text is left alone, as its separators are not known here.
std::string TZnFTPServer::IngoreLastPathDelin(const std::string& APath) const {
  if (FPathProcessing == ftppCustom) return APath;
  std::string LResult = APath;
  if (!LResult.empty()) {
    const char C = LResult.back();
    if (C == '/' || (C == '\\' && FPathProcessing != ftppUnix)) LResult.pop_back();
  }
  return LResult.empty() ? std::string("/") : LResult;
}

// Names the parent in the style of the path mode. The DOS form ends in a backslash, which
// FTPNormalizePath turns into a slash later. For custom processing the hook resolves ".." itself,
// and the result is already absolute.
std::string TZnFTPServer::CDUPDir(TZnFTPServerContext* AContext) {
  switch (FPathProcessing) {
    case ftppUnix:
      return "../";
    case ftppCustom:
      return DoProcessPath(AContext, "..");
    default:
      return "..\\";
  }
}

// An empty string passes, as it holds no wrong character. Callers therefore test for it
// themselves, and also limit the length to 9 digits before they convert.
bool TZnFTPServer::IsValidPermNumbers(const std::string& AValue) {
  return AValue.find_first_not_of("01234567") == std::string::npos;
}

std::string TZnFTPServer::PathOf(TZnCommand* ACmd, const std::string& APath) {
  return DoProcessPath(&ContextOf(ACmd), APath);
}

// ---------------------------------------------------------------------------------------
// Dispatch

void TZnFTPServer::DoOnChangeDirectory(TZnFTPServerContext* AContext, std::string& VDirectory) {
  // The pattern of the methods below that have a file system counterpart: the component wins, the
  // hook is asked when there is none, and with neither nothing happens. For that reason most
  // handlers check for both before they report success. The directory is passed by reference, so
  // the callee may correct it.
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->ChangeDir(AContext, VDirectory);
  } else if (OnChangeDirectory) {
    OnChangeDirectory(AContext, VDirectory);
  }
}

void TZnFTPServer::DoOnMakeDirectory(TZnFTPServerContext* AContext, std::string& VDirectory) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->MakeDirectory(AContext, VDirectory);
  } else if (OnMakeDirectory) {
    OnMakeDirectory(AContext, VDirectory);
  }
}

void TZnFTPServer::DoOnRemoveDirectory(TZnFTPServerContext* AContext, std::string& VDirectory) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->RemoveDirectory(AContext, VDirectory);
  } else if (OnRemoveDirectory) {
    OnRemoveDirectory(AContext, VDirectory);
  }
}

void TZnFTPServer::DoOnDeleteFile(TZnFTPServerContext* AContext, const std::string& APathName) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->DeleteFile(AContext, APathName);
  } else if (OnDeleteFile) {
    OnDeleteFile(AContext, APathName);
  }
}

// The file system gets the target alone and has to take the source from the context's RenameFrom.
// That name must therefore stay set until this call returns, which CommandRNTO ensures by clearing
// it on leaving.
void TZnFTPServer::DoOnRenameFile(TZnFTPServerContext* AContext, const std::string& ARenameFromFile,
                                  const std::string& ARenameToFile) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->RenameFile(AContext, ARenameToFile);
  } else if (OnRenameFile) {
    OnRenameFile(AContext, ARenameFromFile, ARenameToFile);
  }
}

void TZnFTPServer::DoOnGetFileSize(TZnFTPServerContext* AContext, const std::string& AFilename, int64_t& VFileSize) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->GetFileSize(AContext, AFilename, VFileSize);
  } else if (OnGetFileSize) {
    OnGetFileSize(AContext, AFilename, VFileSize);
  }
}

void TZnFTPServer::DoOnGetFileDate(TZnFTPServerContext* AContext, const std::string& AFilename, TDateTime& VFileDate) {
  if (FFTPFileSystem != nullptr) {
    // The file system reports local time, which is converted to UTC here. A date of 0 stands for
    // no date and is left as it is, so that CommandMDTM can recognise it.
    FFTPFileSystem->GetFileDate(AContext, AFilename, VFileDate);
    // Local time at that instant, not now: a summer date is not an hour off in winter.
    if (VFileDate > 0) VFileDate = FTPLocalToUTCDateTime(VFileDate);
  } else if (OnGetFileDate) {
    // A hook's date is not converted, while CommandMDTM prints it as UTC, so the hook has to
    // deliver UTC.
    OnGetFileDate(AContext, AFilename, VFileDate);
  }
}

void TZnFTPServer::DoOnSetModifiedTime(TZnFTPServerContext* AContext, const std::string& AFileName,
                                       TDateTime& VDateTime) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->SetModifiedFileDate(AContext, AFileName, VDateTime);
  } else if (OnSetModifiedTime) {
    OnSetModifiedTime(AContext, AFileName, VDateTime);
  }
}

// Takes the time as the client's text and writes it back after the call. A hook or file system may
// change the value, for instance to the precision it can store, and the reply then shows the
// changed time.
void TZnFTPServer::DoOnSetModifiedTime(TZnFTPServerContext* AContext, const std::string& AFileName,
                                       std::string& VTime) {
  TDateTime LTime = FTPMLSToGMTDateTime(VTime);
  DoOnSetModifiedTime(AContext, AFileName, LTime);
  VTime = FTPGMTDateTimeToMLS(LTime, true);
}

void TZnFTPServer::DoOnSetCreationTime(TZnFTPServerContext* AContext, const std::string& AFileName,
                                       TDateTime& VDateTime) {
  if (FFTPFileSystem == nullptr && OnSetCreationTime) OnSetCreationTime(AContext, AFileName, VDateTime);
}

void TZnFTPServer::DoOnSetCreationTime(TZnFTPServerContext* AContext, const std::string& AFileName,
                                       std::string& VTime) {
  TDateTime LTime = FTPMLSToLocalDateTime(VTime);
  DoOnSetCreationTime(AContext, AFileName, LTime);
  VTime = FTPLocalDateTimeToMLS(LTime, true);
}

// The stream is handed over through the unique_ptr, so the caller owns it and it is freed when the
// caller is done. Left null, it means there is no such file to read.
void TZnFTPServer::DoOnCRCFile(TZnFTPServerContext* AContext, const std::string& AFileName,
                               std::unique_ptr<TStream>& VStream) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->GetCRCCalcStream(AContext, AFileName, VStream);
  } else if (OnCRCFile) {
    OnCRCFile(AContext, AFileName, VStream);
  }
}

void TZnFTPServer::DoOnCombineFiles(TZnFTPServerContext* AContext, const std::string& ATargetFileName,
                                    TStrings* AParts) {
  if (FFTPFileSystem != nullptr) {
    FFTPFileSystem->CombineFiles(AContext, ATargetFileName, AParts);
  } else if (OnCombineFiles) {
    OnCombineFiles(AContext, ATargetFileName, AParts);
  }
}

// Without a hook VExist keeps the caller's value; CommandMDTM starts with false.
void TZnFTPServer::DoOnFileExistCheck(TZnFTPServerContext* AContext, const std::string& APathName, bool& VExist) {
  if (OnFileExistCheck) OnFileExistCheck(AContext, APathName, VExist);
}

void TZnFTPServer::DoOnMD5Cache(TZnFTPServerContext* AContext, const std::string& AFileName, std::string& VCheckSum) {
  if (OnMD5Cache) OnMD5Cache(AContext, AFileName, VCheckSum);
}

void TZnFTPServer::DoOnMD5Verify(TZnFTPServerContext* AContext, const std::string& AFileName,
                                 const std::string& ACheckSum) {
  if (OnMD5Verify) OnMD5Verify(AContext, AFileName, ACheckSum);
}

// VAUth comes in as true, and a hook refuses by setting it to false. The SITE methods below follow
// the same rule.
void TZnFTPServer::DoOnSetATTRIB(TZnFTPServerContext* AContext, uint32_t& VAttr, const std::string& AFileName,
                                 bool& VAUth) {
  if (OnSetATTRIB) OnSetATTRIB(AContext, VAttr, AFileName, VAUth);
}

void TZnFTPServer::DoOnSiteUMASK(TZnFTPServerContext* AContext, int32_t& VUMASK, bool& VAUth) {
  if (OnSiteUMASK) OnSiteUMASK(AContext, VUMASK, VAUth);
}

void TZnFTPServer::DoOnSiteCHMOD(TZnFTPServerContext* AContext, int32_t& APermissions, const std::string& AFileName,
                                 bool& VAUth) {
  if (OnSiteCHMOD) OnSiteCHMOD(AContext, APermissions, AFileName, VAUth);
}

void TZnFTPServer::DoOnSiteCHOWN(TZnFTPServerContext* AContext, std::string& AOwner, std::string& AGroup,
                                 const std::string& AFileName, bool& VAUth) {
  if (OnSiteCHOWN) OnSiteCHOWN(AContext, AOwner, AGroup, AFileName, VAUth);
}

void TZnFTPServer::DoOnSiteCHGRP(TZnFTPServerContext* AContext, std::string& AGroup, const std::string& AFileName,
                                 bool& VAUth) {
  if (OnSiteCHGRP) OnSiteCHGRP(AContext, AGroup, AFileName, VAUth);
}

void TZnFTPServer::DoOnCustomListDirectory(TZnFTPServerContext* AContext, const std::string& APath,
                                           TStrings* ADirectoryListing, const std::string& ACmd,
                                           const std::string& ASwitches) {
  if (OnCustomListDirectory) OnCustomListDirectory(AContext, APath, ADirectoryListing, ACmd, ASwitches);
}

void TZnFTPServer::DoOnClientID(TZnFTPServerContext* AContext, const std::string& AID) {
  if (OnClientID) OnClientID(AContext, AID);
}

// ---------------------------------------------------------------------------------------
// Directories and files

void TZnFTPServer::CommandCWD(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  std::string LPath = IngoreLastPathDelin(ACmd->UnparsedParams());
  if (!HasFileSystem() && !OnChangeDirectory) {
    CmdNotImplemented(ACmd);
    return;
  }
  // A bare ".." is rewritten in the form the path mode expects, and "." becomes the current
  // directory, before the general path rules are applied.
  if (LPath == "..") {
    LPath = CDUPDir(&LContext);
  } else if (LPath == ".") {
    LPath = LContext.CurrentDir();
  }
  LPath = RemoveDuplicatePathSyms(DoProcessPath(&LContext, LPath));
  // The current directory is changed after this call returns. If the file system or hook rejects
  // the directory with an exception, the client stays where it was and gets the 550 given at
  // registration.
  DoOnChangeDirectory(&LContext, LPath);
  // Whatever the hook hands back becomes the base of every later relative path: canonical.
  LContext.SetCurrentDir(CanonicalPath(LPath));
  CmdCommandSuccessful(ACmd, 250);
}

void TZnFTPServer::CommandCDUP(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // At the root this gives "/" again, as CanonicalPath drops a ".." that has nothing to remove.
  std::string LPath = DoProcessPath(&LContext, CDUPDir(&LContext));
  if (!HasFileSystem() && !OnChangeDirectory) {
    CmdNotImplemented(ACmd);
    return;
  }
  DoOnChangeDirectory(&LContext, LPath);
  LContext.SetCurrentDir(CanonicalPath(LPath));
  ACmd->Reply().SetReply(250, Format(RSFTPCurrentDirectoryIs, QuotedDir(LContext.CurrentDir())));
}

void TZnFTPServer::CommandPWD(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  ACmd->Reply().SetReply(257, Format(RSFTPCurrentDirectoryIs, QuotedDir(ContextOf(ACmd).CurrentDir())));
}

void TZnFTPServer::CommandMKD(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  std::string LPath = PathOf(ACmd, IngoreLastPathDelin(ACmd->UnparsedParams()));
  DoOnMakeDirectory(&ContextOf(ACmd), LPath);
  ACmd->Reply().SetReply(257, RSFTPFileActionCompleted);
}

void TZnFTPServer::CommandRMD(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  std::string LPath = PathOf(ACmd, IngoreLastPathDelin(ACmd->UnparsedParams()));
  if (!HasFileSystem() && !OnRemoveDirectory) {
    CmdNotImplemented(ACmd);
    return;
  }
  DoOnRemoveDirectory(&ContextOf(ACmd), LPath);
  ACmd->Reply().SetReply(250, RSFTPFileActionCompleted);
}

void TZnFTPServer::CommandDELE(TZnCommand* ACmd) {
  if (!ContextOf(ACmd).Authenticated()) {
    ACmd->Reply().SetReply(550, RSFTPFileActionNotTaken);
    return;
  }
  if (!HasFileSystem() && !OnDeleteFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  DoOnDeleteFile(&ContextOf(ACmd), PathOf(ACmd, ACmd->UnparsedParams()));
  ACmd->Reply().SetReply(250, RSFTPFileActionCompleted);
}

void TZnFTPServer::CommandRNFR(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnRenameFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // The path is resolved before the flag is set; a refused path throws, and no rename is left
  // pending. Whether the source exists is not tested at this point, and the 350 just asks for the
  // RNTO.
  LContext.SetRenameFrom(PathOf(ACmd, ACmd->UnparsedParams()));
  LContext.FRenameArmed = true;
  ACmd->Reply().SetReply(350, RSFTPFileActionPending);
}

void TZnFTPServer::CommandRNTO(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // The source is spent by this command whatever happens.
  struct TClear {
    TZnFTPServerContext& C;
    ~TClear() { C.SetRenameFrom(""); }
  } LClear{LContext};
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnRenameFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  // Set by the AddCmd wrapper if the command just before was a successful RNFR. The stored name
  // alone would not prove that.
  if (!LContext.FRenameReady) {
    ACmd->Reply().SetReply(503, RSFTPBadCmdSequence);
    return;
  }
  DoOnRenameFile(&LContext, LContext.RenameFrom(), PathOf(ACmd, ACmd->UnparsedParams()));
  // The text is left empty on purpose and filled in by UpdateText from the one the constructor
  // registered for 250.
  ACmd->Reply().SetReply(250, "");
  ACmd->Reply().UpdateText();
}

void TZnFTPServer::CommandSIZE(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnGetFileSize) {
    CmdSyntaxError(ACmd);
    return;
  }
  // Minus one stands for an unknown size, so an empty file is still answered properly, with "213
  // 0".
  int64_t LSize = -1;
  DoOnGetFileSize(&ContextOf(ACmd), PathOf(ACmd, ACmd->UnparsedParams()), LSize);
  if (LSize < 0) {
    CmdFileActionAborted(ACmd);
  } else {
    ACmd->Reply().SetReply(213, std::to_string(LSize));
  }
}

void TZnFTPServer::CommandMDTM(TZnCommand* ACmd) {
  if (!HasFileSystem() && !OnGetFileDate) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string& LArg = ACmd->UnparsedParams();
  std::string LRest = LArg;
  const std::string LFirst = FirstWord(LRest);
  // Some clients set a time with "MDTM <stamp> a.txt". The same text could also be the name of a
  // file that begins with such a stamp, so the whole argument is tried as a name first. If that
  // file exists, the command is a query for its date; if not, the stamp is set on a.txt.
  if (IsMDTMDate(LFirst)) {
    bool LExists = false;
    DoOnFileExistCheck(&LContext, PathOf(ACmd, LArg), LExists);
    if (!LExists) {
      const std::string LPath = PathOf(ACmd, LRest);
      TDateTime LTime = FTPMDTMToGMTDateTime(LFirst);
      DoOnSetModifiedTime(&LContext, LPath, LTime);
      ACmd->Reply().SetReply(253, RSFTPDateTimeChanged);
      return;
    }
  }
  TDateTime LDate = 0;
  DoOnGetFileDate(&LContext, PathOf(ACmd, LArg), LDate);
  if (LDate > 0) {
    ACmd->Reply().SetReply(213, FTPGMTDateTimeToMLS(LDate, true));
  } else {
    CmdFileActionAborted(ACmd);
  }
}

void TZnFTPServer::CommandMFMT(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnSetModifiedTime) {
    CmdSyntaxError(ACmd);
    return;
  }
  std::string LRest = ACmd->UnparsedParams();
  // Must run before LRest is used as the path, because it takes the time off the front. LTime is
  // passed by reference below and comes back as the time applied, which is what the reply shows.
  std::string LTime = FirstWord(LRest);
  const std::string LPath = PathOf(ACmd, LRest);
  DoOnSetModifiedTime(&ContextOf(ACmd), LPath, LTime);
  ACmd->Reply().SetReply(213, Format("Modify=%s %s", LTime, LPath));
}

void TZnFTPServer::CommandMFCT(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!OnSetCreationTime) {
    CmdSyntaxError(ACmd);
    return;
  }
  std::string LRest = ACmd->UnparsedParams();
  std::string LTime = FirstWord(LRest);
  const std::string LPath = PathOf(ACmd, LRest);
  DoOnSetCreationTime(&ContextOf(ACmd), LPath, LTime);
  ACmd->Reply().SetReply(213, Format("CreateTime=%s %s", LTime, LPath));
}

void TZnFTPServer::CommandMFF(TZnCommand* ACmd) {
  if (!OnSetModifiedTime) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  TStringList LFacts;
  // The facts go into LFacts as name=value entries, and what is left after them is the path.
  const std::string LPath = PathOf(ACmd, ParseFacts(ACmd->UnparsedParams(), LFacts, ";", " "));
  // Finds a fact by its name without regard to case and gives the text after "=". The first match
  // counts, and VValue keeps its old content when there is none, so LValue should be used just
  // after a true result.
  auto Fact = [&LFacts](const char* AName, std::string& VValue) {
    for (int I = 0; I < LFacts.Count(); ++I) {
      std::string LFact = LFacts[I];
      const std::string LName = Fetch(LFact, "=");
      if (TextIsSame(LName, AName)) {
        VValue = LFact;
        return true;
      }
    }
    return false;
  };
  bool LAuth = true;
  // Collects the facts that were handed on, with the values that came back. A fact without a
  // matching hook is left out, so the client can see from the reply which ones were dealt with.
  std::string LText;
  std::string LValue;
  if (Fact("Modify", LValue)) {
    DoOnSetModifiedTime(&LContext, LPath, LValue);
    LText += Format("Modify=%s;", LValue);
  }
  if (Fact("Create", LValue) && OnSetCreationTime) {
    DoOnSetCreationTime(&LContext, LPath, LValue);
    LText += Format("Create=%s;", LValue);
  }
  if (Fact("Win32.ea", LValue) && OnSetATTRIB) {
    int64_t LNumber = 0;
    // A value that is no number counts as 0, that is, no attribute bits.
    if (!TryStrToInt64(LValue, LNumber)) LNumber = 0;
    uint32_t LAttr = static_cast<uint32_t>(LNumber);
    DoOnSetATTRIB(&LContext, LAttr, LPath, LAuth);
    LText += Format("Win32.ea=%s;", "0x" + HexWord(LAttr));
  }
  if (Fact("Unix.mode", LValue) && OnSiteCHMOD && IsValidPermNumbers(LValue) && !LValue.empty() &&
      LValue.size() <= 9) {
    // The digits are read as a decimal number, not converted from octal: "644" becomes 644, and
    // the reply prints it as 0644. Nine digits are at most 777777777, which fits into 32 bits.
    int32_t LMode = StrToIntDef(LValue, 0);
    DoOnSiteCHMOD(&LContext, LMode, LPath, LAuth);
    LText += Format("Unix.mode=%s;", Format("%.4d", LMode));
  }
  if (Fact("Unix.owner", LValue) && OnSiteCHOWN) {
    std::string LGroup;
    DoOnSiteCHOWN(&LContext, LValue, LGroup, LPath, LAuth);
    LText += Format("Unix.owner=%s;", LValue);
  }
  if (Fact("Unix.group", LValue) && OnSiteCHGRP) {
    DoOnSiteCHGRP(&LContext, LValue, LPath, LAuth);
    LText += Format("Unix.group=%s;", LValue);
  }
  if (Fact("Windows.lastaccesstime", LValue) && OnSiteUTIME) {
    // Just the access time was given. The modification and creation times go to the hook as 0,
    // meaning not given, as in CommandSiteUTIME.
    TDateTime LAccess = FTPMLSToGMTDateTime(LValue);
    TDateTime LModified = 0;
    TDateTime LCreated = 0;
    OnSiteUTIME(&LContext, LPath, LAccess, LModified, LCreated, LAuth);
    LText += Format("Windows.lastaccesstime=%s;", FTPGMTDateTimeToMLS(LAccess, true));
  }
  if (!LText.empty()) {
    ACmd->Reply().SetReply(213, LText + " " + LPath);
  } else {
    // Not one fact could be handed on, so the command did nothing, and the client is told that its
    // parameters were no use.
    ACmd->Reply().SetReply(504, Format(RSFTPInvalidParams, "MFF"));
  }
}

// ---------------------------------------------------------------------------------------
// Checksums and combining

std::string TZnFTPServer::CalculateCRCHash(TStream* AStream, int64_t AStart, int64_t AEnd) {
  // AEnd is the position after the last byte, and 0 stands for the end of the stream. The MD5
  // version below takes the same range.
  TZnHashCRC32 LHash;
  return HexWord(LHash.HashValue(*AStream, AStart, AEnd));
}

std::string TZnFTPServer::CalculateMD5Checksum(TStream* AStream, int64_t AStart, int64_t AEnd) {
  TZnHashMessageDigest5 LHash;
  return TZnHash128::AsHex(LHash.HashValue(*AStream, AStart, AEnd));
}

// Asks the cache hook first and reads the file if that gives nothing. An empty result tells the
// caller there was no stream to read, since a real MD5 sum has 32 digits.
std::string TZnFTPServer::GetMD5Checksum(TZnFTPServerContext* AContext, const std::string& AFileName) {
  std::string LResult;
  DoOnMD5Cache(AContext, AFileName, LResult);
  if (!LResult.empty()) return LResult;
  std::unique_ptr<TStream> LStream;
  DoOnCRCFile(AContext, AFileName, LStream);
  if (!LStream) return LResult;
  // The stream comes from a file system or hook and may stand anywhere, so it is rewound before
  // hashing.
  LStream->SetPosition(0);
  LResult = CalculateMD5Checksum(LStream.get(), 0, 0);
  // Told of a newly computed sum; a sum from the cache returns earlier and does not come by here.
  DoOnMD5Verify(AContext, AFileName, LResult);
  return LResult;
}

// Does the work of XCRC and XMD5. It splits the argument into a name and up to two positions,
// checks them against the size of the file and then hashes the range. Callers have checked the
// login and that there is a source for the stream.
void TZnFTPServer::Checksum(TZnCommand* ACmd, bool AMD5) {
  const std::string& LArg = ACmd->UnparsedParams();
  std::string LName;
  std::string LRest;
  const size_t LQuote = LArg.find('"');
  if (LQuote != std::string::npos) {
    const size_t LClose = LArg.find('"', LQuote + 1);
    // A name in quotes may hold blanks. If the closing quote is missing, everything after the
    // opening one is the name and there are no positions.
    LName = LArg.substr(LQuote + 1, LClose == std::string::npos ? std::string::npos : LClose - LQuote - 1);
    LRest = LClose == std::string::npos ? std::string() : LArg.substr(LClose + 1);
  } else {
    LRest = LArg;
    LName = FirstWord(LRest);
  }
  const std::vector<std::string> LWords = Words(Trim(LRest));
  int64_t LStart = 0;
  int64_t LFinish = 0;
  const std::string LInvalid = Format(RSFTPInvalidParams, ACmd->CommandHandler()->Command());
  // Positions are 64-bit, not negative; a finish is the last byte included (0: to the end).
  if (LName.empty() || (LWords.size() > 0 && !ReadPosition(LWords[0], LStart)) ||
      (LWords.size() > 1 && !ReadPosition(LWords[1], LFinish))) {
    ACmd->Reply().SetReply(501, LInvalid);
    return;
  }
  std::unique_ptr<TStream> LStream;
  DoOnCRCFile(&ContextOf(ACmd), PathOf(ACmd, LName), LStream);
  if (!LStream) {
    CmdFileActionAborted(ACmd);
    return;
  }
  const int64_t LSize = LStream->Size();
  // For a file of 100 bytes the last allowed start and finish are both 99. A start of 0 is
  // accepted even for an empty file, where the sum is that of no data, and a finish before the
  // start is refused.
  if ((LStart > 0 && LStart >= LSize) || (LFinish != 0 && (LFinish < LStart || LFinish >= LSize))) {
    ACmd->Reply().SetReply(501, LInvalid);
    return;
  }
  LStream->SetPosition(0);
  // Turns the inclusive finish into the exclusive end the hash methods expect: "0 99" becomes 0 to
  // 100, one hundred bytes. A finish of 0 must stay 0, since 1 would hash a single byte instead of
  // the rest of the file.
  const int64_t LEnd = LFinish == 0 ? 0 : LFinish + 1;
  ACmd->Reply().SetReply(250, AMD5 ? CalculateMD5Checksum(LStream.get(), LStart, LEnd)
                                   : CalculateCRCHash(LStream.get(), LStart, LEnd));
}

void TZnFTPServer::CommandXCRC(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnCRCFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  Checksum(ACmd, false);
}

void TZnFTPServer::CommandXMD5(TZnCommand* ACmd) {
  if (!HasFileSystem() && !OnCRCFile) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  Checksum(ACmd, true);
}

void TZnFTPServer::CommandMD5(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnCRCFile) {
    CmdSyntaxError(ACmd);
    return;
  }
  const std::string LSum = GetMD5Checksum(&ContextOf(ACmd), PathOf(ACmd, ACmd->UnparsedParams()));
  if (LSum.empty()) {
    CmdTwineFileActionAborted(ACmd);
  } else {
    ACmd->Reply().SetReply(251, LSum);
  }
}

void TZnFTPServer::CommandMMD5(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnCRCFile) {
    CmdSyntaxError(ACmd);
    return;
  }
  TStringList LNames;
  ParseQuotedArgs(ACmd->UnparsedParams(), LNames);
  std::string LText;
  for (int I = 0; I < LNames.Count(); ++I) {
    // The quotes are removed to find the file, while the reply lists the name as the client wrote
    // it, so that the client can match the sums to its names.
    const std::string LSum = GetMD5Checksum(&ContextOf(ACmd), PathOf(ACmd, UnquotedStr(LNames[I])));
    // One file without a sum fails the whole command; sums already computed are dropped, and the
    // client does not get a partial list.
    if (LSum.empty()) {
      CmdTwineFileActionAborted(ACmd);
      return;
    }
    LText += "," + LNames[I] + " " + LSum;
  }
  // Tested before the leading comma is cut off below, as taking substr(1) of an empty string would
  // throw.
  if (LText.empty()) {
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidParams, "MMD5"));
    return;
  }
  ACmd->Reply().SetReply(252, LText.substr(1));
}

void TZnFTPServer::CommandCOMB(TZnCommand* ACmd) {
  if (!HasFileSystem() && !OnCombineFiles) {
    CmdNotImplemented(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  std::string LRest = ACmd->UnparsedParams();
  if (LRest.find('"') == std::string::npos) {
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidParams, "COMB"));
    return;
  }
  // Skips to the first quote, and the next Fetch takes the name up to the closing one. For "t"
  // "p1" "p2", each in quotes, the target is t and the parts are p1 and p2.
  Fetch(LRest, "\"");
  const std::string LTarget = PathOf(ACmd, Fetch(LRest, "\""));
  LRest = Trim(LRest);
  TStringList LParts;
  // One part per round: skip to its opening quote, take the text up to the closing one. The parts
  // keep the client's order, which is the order in which they are to be joined, and empty names
  // are passed over.
  while (!LRest.empty()) {
    Fetch(LRest, "\"");
    const std::string LPart = Fetch(LRest, "\"");
    if (!LPart.empty()) LParts.Add(PathOf(ACmd, LPart));
    LRest = Trim(LRest);
  }
  DoOnCombineFiles(&ContextOf(ACmd), LTarget, &LParts);
  ACmd->Reply().SetReply(250, RSFTPFileOperationSuccessful);
}

// ---------------------------------------------------------------------------------------
// SITE

std::string TZnFTPServer::HelpText(const std::vector<std::string>& ANames) {
  if (ANames.empty()) return std::string();
  // Pads a name with blanks to ten characters so that the columns line up; a longer name is kept
  // whole.
  auto Cell = [](const std::string& AName) { return AName.size() >= 10 ? AName : AName + std::string(10 - AName.size(), ' '); };
  const size_t LCount = ANames.size();
  std::string LResult;
  // Up to five names fit on one line. The list CommandSiteHELP builds has five at most, so it
  // takes this path.
  if (LCount < 6) {
    LResult = "    ";
    for (const std::string& LName : ANames) LResult += Cell(LName);
    return LResult + "\r";
  }
  const size_t LRows = LCount / 6;
  const size_t LRest = LCount % 6;
  for (size_t I = 0; I < LRows; ++I) {
    LResult += "    ";
    for (size_t J = 0; J < 6; ++J) LResult += Cell(ANames[I + J * LRows]);
    if (I < LRest) LResult += Cell(ANames[I + 6 * LRows]);
    LResult += "\r";
  }
  return LResult;
}


void TZnFTPServer::CommandSITE(TZnCommand* ACmd) {
  // SITE sends nothing itself: the sub-command answers, or the syntax-error reply does.
  ACmd->SetPerformReply(false);
  // The text after SITE is matched against the table of sub-commands. The login is not tested here
  // but left to the handlers of those that need one.
  std::string LArg = ACmd->UnparsedParams();
  if (!SITECommands().HandleCommand(ACmd->Context(), LArg)) CmdSyntaxError(ACmd->Context(), "SITE " + LArg);
}

void TZnFTPServer::CommandSiteHELP(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  std::vector<std::string> LNames;
  // Lists a sub-command if its hook is set, or for DIRSTYLE if the server uses the DOS format, so
  // the client is not offered something that would be refused. ZONE needs no hook and is listed in
  // any case.
  if (OnSetATTRIB) LNames.push_back("ATTRIB");
  if (OnSiteCHMOD) LNames.push_back("CHMOD");
  if (FDirFormat == ftpdfDOS) LNames.push_back("DIRSTYLE");
  if (OnSiteUMASK) LNames.push_back("UMASK");
  LNames.push_back("ZONE");
  // The code goes in before the text, since setting a code clears the text lines.
  ACmd->Reply().SetCode("214");
  ACmd->Reply().Text().SetText(std::string(RSFTPSITECmdsSupported) + "\r\n" + HelpText(LNames) + FEndOfHelpLine);
}

void TZnFTPServer::CommandSiteATTRIB(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!OnSetATTRIB) {
    ACmd->Reply().Assign(&ReplyUnknownSITCommand());
    return;
  }
  std::string LRest = ACmd->UnparsedParams();
  const std::string LAttr = UpperCase(FirstWord(LRest));
  // Accepts "+N" by itself, or "+" with one or more of R, A, S and H. N means no other attribute
  // is set, so "+RN" is refused, as is a lone "+".
  const bool LValid = LAttr == "+N" || (LAttr.size() > 1 && LAttr[0] == '+' &&
                                        LAttr.find_first_not_of("RASH", 1) == std::string::npos);
  if (!LValid) {
    ACmd->Reply().SetReply(550, RSFTPInvalidAttribute);
    return;
  }
  // Links a letter to its attribute bit and reply line. "+RH" gives 1 | 2 = 3. The reply lines
  // follow the order of this table and not that of the client's letters.
  static constexpr struct {
    char Letter;
    uint32_t Value;
    const char* Text;
  } LAttributes[] = {{'R', 1, " : +FILE_ATTRIBUTE_READONLY"},
                     {'A', 32, " : +FILE_ATTRIBUTE_ARCHIVE"},
                     {'S', 4, " : +FILE_ATTRIBUTE_SYSTEM"},
                     {'H', 2, " : +FILE_ATTRIBUTE_HIDDEN"},
                     {'N', 128, " : +FILE_ATTRIBUTE_NORMAL"}};
  uint32_t LValue = 0;
  TStringList LLines;
  for (const auto& LEntry : LAttributes) {
    // The search starts at 1 to pass over the "+".
    if (LAttr.find(LEntry.Letter, 1) == std::string::npos) continue;
    LValue |= LEntry.Value;
    LLines.Add(std::string(RSFTPSiteAttrib) + LEntry.Text);
  }
  // The length without the "+" is the number of letters given: 2 for "+RH".
  LLines.Add(std::string(RSFTPSiteAttrib) + Format(RSFTPSiteAttribDone, std::to_string(LAttr.size() - 1)));
  bool LAuth = true;
  DoOnSetATTRIB(&ContextOf(ACmd), LValue, PathOf(ACmd, LRest), LAuth);
  // The success lines are ready by now but are sent only if the hook did not refuse.
  if (!LAuth) {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
    return;
  }
  ACmd->Reply().SetCode("200");
  ACmd->Reply().Text().Assign(&LLines);
}

void TZnFTPServer::CommandSiteUMASK(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!OnSiteUMASK) {
    CmdNotImplemented(ACmd);
    return;
  }
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string LParam = Trim(ACmd->UnparsedParams());
  // Without a parameter the command is a query and changes nothing.
  if (LParam.empty()) {
    ACmd->Reply().SetReply(200, Format(RSFTPUMASKIs, LContext.UMASK()));
    return;
  }
  if (!IsValidPermNumbers(LParam) || LParam.size() > 9) {
    CmdNotImplemented(ACmd);
    return;
  }
  // As in MFF, the digits are kept as a decimal number: "022" becomes 22, not 18. The limit of
  // nine digits above keeps the number within 32 bits.
  int32_t LValue = StrToIntDef(LParam, 0);
  bool LAuth = true;
  DoOnSiteUMASK(&LContext, LValue, LAuth);
  if (!LAuth) {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
    return;
  }
  // The reply names both the new and the old mask, so it has to be built before the context takes
  // the new one. The hook may have changed LValue, and that changed value is stored.
  ACmd->Reply().SetReply(200, Format(RSFTPUMASKSet, LValue, LContext.UMASK()));
  LContext.SetUMASK(LValue);
}

void TZnFTPServer::CommandSiteCHMOD(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  if (!HasFileSystem() && !OnSiteCHMOD) {
    ACmd->Reply().Assign(&ReplyUnknownSITCommand());
    return;
  }
  std::string LRest = ACmd->UnparsedParams();
  const std::string LDigits = FirstWord(LRest);
  // The empty case needs its own test, because IsValidPermNumbers accepts an empty string.
  if (!IsValidPermNumbers(LDigits) || LDigits.empty() || LDigits.size() > 9) {
    CmdNotImplemented(ACmd);
    return;
  }
  // "755" reaches the hook as the number 755, whose digits are to be read as octal; it is not the
  // value 493.
  int32_t LValue = StrToIntDef(LDigits, 0);
  bool LAuth = true;
  DoOnSiteCHMOD(&ContextOf(ACmd), LValue, PathOf(ACmd, LRest), LAuth);
  if (LAuth) {
    ACmd->Reply().SetReply(200, RSFTPCHMODSuccessful);
  } else {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
  }
}

void TZnFTPServer::CommandSiteCHOWN(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd) || !OnSiteCHOWN) return;
  std::string LRest = ACmd->UnparsedParams();
  std::string LOwner = FirstWord(LRest);
  // "owner:group" is split at the first colon. Without a colon the group stays empty, which tells
  // the hook that just the owner was given. The group is cut out before the owner is shortened, or
  // it would be lost.
  const size_t LColon = LOwner.find(':');
  std::string LGroup;
  if (LColon != std::string::npos) {
    LGroup = LOwner.substr(LColon + 1);
    LOwner.resize(LColon);
  }
  bool LAuth = true;
  DoOnSiteCHOWN(&ContextOf(ACmd), LOwner, LGroup, PathOf(ACmd, LRest), LAuth);
  if (LAuth) {
    ACmd->Reply().SetReply(200, Format(RSFTPCmdSuccessful, ACmd->RawLine()));
  } else {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
  }
}

void TZnFTPServer::CommandSiteCHGRP(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd) || !OnSiteCHGRP) return;
  std::string LRest = ACmd->UnparsedParams();
  std::string LGroup = FirstWord(LRest);
  bool LAuth = true;
  DoOnSiteCHGRP(&ContextOf(ACmd), LGroup, PathOf(ACmd, LRest), LAuth);
  if (LAuth) {
    ACmd->Reply().SetReply(200, Format(RSFTPCmdSuccessful, ACmd->RawLine()));
  } else {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
  }
}

void TZnFTPServer::CommandSiteDIRSTYLE(TZnCommand* ACmd) {
  if (FDirFormat != ftpdfDOS) {
    ACmd->Reply().Assign(&ReplyUnknownSITCommand());
    return;
  }
  if (!RequireLogin(ACmd)) return;
  if (!Trim(ACmd->UnparsedParams()).empty()) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // Toggles the setting of this connection. ContextCreated switches it on for the DOS format, so
  // the first use turns it off. The reply gives the state after the change.
  LContext.SetMSDOSDirStyle(!LContext.MSDOSDirStyle());
  ACmd->Reply().SetReply(200, Format(RSFTPDirectoryStyle, LContext.MSDOSDirStyle() ? RSFTPOn : RSFTPOff));
}

void TZnFTPServer::CommandSiteZONE(TZnCommand* ACmd) {
  const int32_t LMinutes = MinutesFromGMT();
  // The offset is in minutes, not hours: 60 gives "UTC+60" and 0 gives "UTC+0". A negative number
  // brings its own sign, so -300 gives "UTC-300".
  ACmd->Reply().SetReply(210, LMinutes < 0 ? Format("UTC%d", LMinutes) : Format("UTC+%d", LMinutes));
}

void TZnFTPServer::CommandSiteUTIME(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::vector<std::string> LParams = Words(ACmd->UnparsedParams());
  bool LAuth = true;
  const size_t LCount = LParams.size();
  // Two forms are in use. The long one is a name, one to three stamps and the word UTC; the short
  // one is a stamp followed by the name. The long form is recognised from its end, because the
  // name in front may itself hold blanks.
  const bool LLongForm = (OnSiteUTIME || OnSetModifiedTime) && LCount >= 3 && TextIsSame(LParams.back(), "UTC") &&
                         IsValidTimeStamp(LParams[LCount - 2]);
  if (LLongForm) {
    // Going left from "UTC": up to three stamps; the leftmost is the access time.
    size_t LFirst = LCount - 1;
    while (LFirst > 0 && LCount - 1 - LFirst < 3 && IsValidTimeStamp(LParams[LFirst - 1])) --LFirst;
    // For "a.txt S1 S2 S3 UTC" there are five words and LFirst ends at 1: S1 is the access, S2 the
    // modification and S3 the creation time. With fewer stamps the later entries stay 0, which
    // means not given.
    TDateTime LTimes[3] = {0, 0, 0};
    for (size_t I = LFirst; I < LCount - 1; ++I) LTimes[I - LFirst] = FTPMLSToGMTDateTime(LParams[I]);
    std::string LName;
    // The words before the first stamp are the name, joined again with blanks.
    for (size_t I = 0; I < LFirst; ++I) LName += (I == 0 ? "" : " ") + LParams[I];
    const std::string LPath = PathOf(ACmd, LName);
    if (OnSiteUTIME) {
      OnSiteUTIME(&LContext, LPath, LTimes[0], LTimes[1], LTimes[2], LAuth);
    } else {
      // Without OnSiteUTIME the times go to the hooks for single times. A 0 is skipped, so a time
      // the client left out does not overwrite the file's own; the access time has no such hook.
      if (LTimes[1] != 0 && OnSetModifiedTime) DoOnSetModifiedTime(&LContext, LPath, LTimes[1]);
      if (LTimes[2] != 0 && OnSetCreationTime) DoOnSetCreationTime(&LContext, LPath, LTimes[2]);
    }
  } else {
    // What is not the long form must begin with a stamp. The count is tested first, since there
    // may be no word at all.
    if (LCount == 0 || !IsValidTimeStamp(LParams[0])) {
      CmdSyntaxError(ACmd);
      return;
    }
    // The short form's stamp is local time at that instant.
    TDateTime LTime = FTPLocalToUTCDateTime(FTPMLSToGMTDateTime(LParams[0]));
    // The name is taken from the argument as sent and not from the split words, so blanks inside
    // it stay as they are.
    std::string LRest = ACmd->UnparsedParams();
    FirstWord(LRest);
    const std::string LPath = PathOf(ACmd, LRest);
    // The single stamp of the short form is the modification time; access and creation go to the
    // hook as 0.
    if (OnSiteUTIME) {
      TDateTime LAccess = 0;
      TDateTime LCreated = 0;
      OnSiteUTIME(&LContext, LPath, LAccess, LTime, LCreated, LAuth);
    } else if (OnSetModifiedTime) {
      DoOnSetModifiedTime(&LContext, LPath, LTime);
    }
  }
  if (LAuth) {
    ACmd->Reply().SetReply(200, RSFTPDateTimeChanged);
  } else {
    ACmd->Reply().SetReply(553, RSFTPPermissionDenied);
  }
}

}  // namespace Zarn
