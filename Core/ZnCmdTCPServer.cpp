#include <Zarn/Core/ZnCmdTCPServer.h>

#include <typeinfo>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

TZnCmdTCPServer::~TZnCmdTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

const TZnReplyClass& TZnCmdTCPServer::ReplyClass() {
  if (!FReplyClass.Assigned()) FReplyClass = GetReplyClass();
  return FReplyClass;
}

TZnReplies& TZnCmdTCPServer::ReplyTexts() {
  if (!FReplyTexts) FReplyTexts = GetRepliesClass().Create(this, ReplyClass());
  return *FReplyTexts;
}

TZnCommandHandlers& TZnCmdTCPServer::CommandHandlers() {
  if (!FCommandHandlers) {
    FCommandHandlers = std::make_unique<TZnCommandHandlers>(this, ReplyClass(), &ReplyTexts(), &ExceptionReply());
    FCommandHandlers->OnAfterCommandHandler = [this](TZnCommandHandlers* ASender, TZnContext* AContext) {
      DoAfterCommandHandler(ASender, AContext);
    };
    FCommandHandlers->OnBeforeCommandHandler = [this](TZnCommandHandlers* ASender, std::string& AData,
                                                      TZnContext* AContext) {
      DoBeforeCommandHandler(ASender, AData, AContext);
    };
  }
  return *FCommandHandlers;
}

TZnReply& TZnCmdTCPServer::ExceptionReply() {
  if (!FExceptionReply) FExceptionReply = CreateExceptionReply();
  return *FExceptionReply;
}

TZnReply& TZnCmdTCPServer::Greeting() {
  if (!FGreeting) FGreeting = CreateGreeting();
  return *FGreeting;
}

TZnReply& TZnCmdTCPServer::HelpReply() {
  if (!FHelpReply) FHelpReply = CreateHelpReply();
  return *FHelpReply;
}

TZnReply& TZnCmdTCPServer::MaxConnectionReply() {
  if (!FMaxConnectionReply) FMaxConnectionReply = CreateMaxConnectionReply();
  return *FMaxConnectionReply;
}

TZnReply& TZnCmdTCPServer::ReplyUnknownCommand() {
  if (!FReplyUnknownCommand) FReplyUnknownCommand = CreateReplyUnknownCommand();
  return *FReplyUnknownCommand;
}

std::unique_ptr<TZnReply> TZnCmdTCPServer::NewReply(int32_t ACode, const std::string& AText) {
  std::unique_ptr<TZnReply> LReply = ReplyClass().Create(nullptr, &ReplyTexts());
  if (ACode != 0) LReply->SetReply(ACode, AText);
  return LReply;
}

std::unique_ptr<TZnReply> TZnCmdTCPServer::CopyOf(TZnReply& AReply) {
  std::unique_ptr<TZnReply> LCopy = NewReply();
  LCopy->Assign(&AReply);
  return LCopy;
}

std::unique_ptr<TZnReply> TZnCmdTCPServer::CreateExceptionReply() {
  return NewReply(500, RSCmdTCPServerUnknownInternalError);
}

std::unique_ptr<TZnReply> TZnCmdTCPServer::CreateGreeting() { return NewReply(200, RSCmdTCPServerGreeting); }

std::unique_ptr<TZnReply> TZnCmdTCPServer::CreateHelpReply() { return NewReply(100, RSCmdTCPServerHelpFollows); }

std::unique_ptr<TZnReply> TZnCmdTCPServer::CreateMaxConnectionReply() {
  return NewReply(300, RSCmdTCPServerMaxConnections);
}

std::unique_ptr<TZnReply> TZnCmdTCPServer::CreateReplyUnknownCommand() {
  return NewReply(400, RSCmdTCPServerUnknownCommand);
}

TZnRepliesClass TZnCmdTCPServer::GetRepliesClass() const { return TZnRepliesClass::Of<TZnRepliesRFC>("TZnRepliesRFC"); }

TZnReplyClass TZnCmdTCPServer::GetReplyClass() const { return TZnReplyRFC::Class(); }

std::string TZnCmdTCPServer::ReadCommandLine(TZnContext* AContext) {
  TZnIOHandler* LHandler = AContext->Connection()->IOHandler();
  std::string LLine = LHandler->ReadLn();
  // A wait that timed out read no command: the connection's read time-out ends an idle peer.
  EZnReadTimeout::IfTrue(LHandler->ReadLnTimedOut(), RSReadTimeout);
  return LLine;
}

void TZnCmdTCPServer::SetActive(bool AValue) {
  if (AValue && !Active() && !IsDesigning() && !IsLoading()) {
    if (!FCommandHandlersInitialized) {
      FCommandHandlersInitialized = true;
      InitializeCommandHandlers();
      if (HelpReply().ReplyExists()) AddHelpCommand();
    }
    // Everything the connection threads read exists before the first of them starts.
    CommandHandlers();
    ExceptionReply();
    Greeting();
    MaxConnectionReply();
    ReplyUnknownCommand();
  }
  TZnTCPServer::SetActive(AValue);
}

void TZnCmdTCPServer::AddHelpCommand() {
  TZnCommandHandler* LHelp = CommandHandlers().Add();
  LHelp->SetCommand(RSCmdTCPServerHelpCommand);
  LHelp->Description().Add(RSCmdTCPServerHelpDescription);
  LHelp->SetNormalReply(HelpReply());

  TStringList LKeys;  // sorted case-insensitively, as a string list sorts by default
  for (int I = 0; I < CommandHandlers().Count(); ++I) {
    TZnCommandHandler* LHandler = CommandHandlers()[I];
    if (LHandler->HelpVisible()) LKeys.AddObject(LHandler->Command() + LHandler->HelpSuperScript(), LHandler);
  }
  LKeys.Sort();
  TStrings& LResponse = LHelp->Response();
  for (int I = 0; I < LKeys.Count(); ++I) {
    LResponse.Add(LKeys[I]);
    TStrings& LDescription = static_cast<TZnCommandHandler*>(LKeys.Objects(I))->Description();
    for (int J = 0; J < LDescription.Count(); ++J) LResponse.Add("  " + LDescription[J]);
    LResponse.Add("");
  }
}

void TZnCmdTCPServer::CheckOkToBeActive() {
  if (CommandHandlers().Count() == 0) TZnTCPServer::CheckOkToBeActive();
}

void TZnCmdTCPServer::DoConnect(TZnContext* AContext) {
  TZnTCPServer::DoConnect(AContext);
  TZnTCPConnection* LConnection = AContext->Connection();
  if (LConnection->Connected() && Greeting().ReplyExists()) {
    std::unique_ptr<TZnReply> LGreeting = CopyOf(Greeting());
    ReplyTexts().UpdateText(LGreeting.get());
    SendGreeting(AContext, LGreeting.get());
  }
}

namespace {

// Whether the connection can carry another command, from what its handler already knows.
// A socket handler is not asked to look at its socket (a system call per command): the
// next line read finds a peer that has gone, and ends the connection as an orderly close.
bool CanReadCommand(TZnTCPConnection& AConnection) {
  TZnIOHandler* LHandler = AConnection.IOHandler();
  if (!LHandler) return false;
  if (!LHandler->InputBufferIsEmpty()) return true;
  // Whether the handler is a socket handler is asked without a cast through its class tree
  // at every command: the default handler class is told by its type alone, any other class
  // is asked once per class and thread.
  const std::type_info& LClass = typeid(*LHandler);
  bool LIsSocket = LClass == typeid(TZnIOHandlerStack);
  if (!LIsSocket) {
    thread_local const std::type_info* LLastClass = nullptr;
    thread_local bool LLastIsSocket = false;
    if (LLastClass == nullptr || *LLastClass != LClass) {
      LLastIsSocket = dynamic_cast<TZnIOHandlerSocket*>(LHandler) != nullptr;
      LLastClass = &LClass;
    }
    LIsSocket = LLastIsSocket;
  }
  if (LIsSocket) {
    return LHandler->Opened() && !LHandler->ClosedGracefully() &&
           static_cast<TZnIOHandlerSocket*>(LHandler)->BindingAllocated();
  }
  return LHandler->Connected();
}

}  // namespace

bool TZnCmdTCPServer::DoExecute(TZnContext* AContext) {
  if (CommandHandlers().Count() == 0) return TZnTCPServer::DoExecute(AContext);
  TZnTCPConnection* LConnection = AContext ? AContext->Connection() : nullptr;
  if (!LConnection) return false;
  if (CanReadCommand(*LConnection)) {
    std::string LLine = ReadCommandLine(AContext);
    // The line moves into the command that takes it; one that none takes is left alone.
    if (!LLine.empty() && !CommandHandlers().HandleCommand(AContext, std::move(LLine))) {
      DoReplyUnknownCommand(AContext, LLine);
    }
  }
  return CanReadCommand(*LConnection);
}

void TZnCmdTCPServer::DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) {
  std::unique_ptr<TZnReply> LReply = CopyOf(ReplyUnknownCommand());
  LReply->Text().Add(ALine);
  AContext->Connection()->IOHandler()->Write(&LReply->FormattedReply());
}

void TZnCmdTCPServer::DoMaxConnectionsExceeded(TZnIOHandler* AIOHandler) {
  TZnTCPServer::DoMaxConnectionsExceeded(AIOHandler);
  // Listener threads of several bindings may refuse at once: each formats its own copy.
  AIOHandler->Write(&CopyOf(MaxConnectionReply())->FormattedReply());
}

void TZnCmdTCPServer::DoAfterCommandHandler(TZnCommandHandlers*, TZnContext* AContext) {
  if (OnAfterCommandHandler) OnAfterCommandHandler(this, AContext);
}

void TZnCmdTCPServer::DoBeforeCommandHandler(TZnCommandHandlers*, std::string& AData, TZnContext* AContext) {
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(this, AData, AContext);
}

}  // namespace Zarn
