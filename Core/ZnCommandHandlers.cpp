#include <Zarn/Core/ZnCommandHandlers.h>

#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

TZnReplies* ReplyTextsOf(const TZnCommandHandler* AHandler) {
  auto* LHandlers = ZnCastTo<TZnCommandHandlers>(AHandler->Collection());
  return LHandlers ? LHandlers->ReplyTexts() : nullptr;
}

}  // namespace

TZnCommand::TZnCommand(TZnCommandHandler* AHandler)
    : FCommandHandler(AHandler),
      FDisconnect(AHandler->Disconnect()),
      FReply(AHandler->ReplyClass().Create(nullptr, ReplyTextsOf(AHandler))) {}

TZnCommand::~TZnCommand() = default;

void TZnCommand::DoCommand() {
  if (FCommandHandler->OnCommand) FCommandHandler->OnCommand(this);
}

void TZnCommand::SendReply() {
  FPerformReply = false;
  FReply->UpdateText();
  FContext->Connection()->IOHandler()->Write(&FReply->FormattedReply());
}

// ---------------------------------------------------------------------------------------

TZnCommandHandler::TZnCommandHandler(TCollection* ACollection) : TCollectionItem(ACollection) {
  TZnCommandHandlers* LHandlers = Handlers();
  TZnReplies* LReplyTexts = ReplyTextsOf(this);
  FReplyClass = LHandlers && LHandlers->ReplyClass().Assigned() ? LHandlers->ReplyClass() : TZnReplyRFC::Class();
  FNormalReply = FReplyClass.Create(nullptr, LReplyTexts);
  FExceptionReply = FReplyClass.Create(nullptr, LReplyTexts);
  if (dynamic_cast<TZnReplyRFC*>(FNormalReply.get())) FNormalReply->SetCode("200");
  FName = ClassName() + std::to_string(ID());
}

TZnCommandHandler::~TZnCommandHandler() = default;

TZnCommandHandlers* TZnCommandHandler::Handlers() const { return dynamic_cast<TZnCommandHandlers*>(Collection()); }

std::string TZnCommandHandler::DisplayName() const { return FCommand.empty() ? FName : FCommand; }

bool TZnCommandHandler::NameIs(const std::string& AName) const { return TextIsSame(FName, AName); }

bool TZnCommandHandler::Check(const std::string& AData, TZnContext* AContext) {
  const size_t L = FCommand.size();
  std::string LUnparsedParams;
  bool LMatch = TextIsSame(AData, FCommand);
  if (!LMatch && AData.size() > L) {
    if (FCmdDelimiter != '\0') {
      LMatch = AData[L] == FCmdDelimiter && TextIsSame(AData.substr(0, L), FCommand);
      if (LMatch) LUnparsedParams = AData.substr(L + 1);
    } else {
      LMatch = TextIsSame(AData.substr(0, L), FCommand);
      if (LMatch) LUnparsedParams = AData.substr(L);
    }
  }
  if (LMatch) DoCommand(AData, AContext, std::move(LUnparsedParams));
  return LMatch;
}

void TZnCommandHandler::DoCommand(const std::string& AData, TZnContext* AContext, std::string AUnparsedParams) {
  TZnCommand LCommandObject(this);  // lives for this command only
  TZnCommand* const LCommand = &LCommandObject;
  LCommand->FRawLine = AData;
  LCommand->FContext = AContext;
  LCommand->FUnparsedParams = std::move(AUnparsedParams);
  if (FParseParams) {
    if (FParamDelimiter == ' ') {
      SplitColumnsNoTrim(LCommand->FUnparsedParams, &LCommand->Params(), " ");
    } else {
      SplitColumns(LCommand->FUnparsedParams, &LCommand->Params(), std::string(1, FParamDelimiter));
    }
  }
  LCommand->SetPerformReply(true);
  TZnReply& LReply = LCommand->Reply();
  try {
    try {
      if (!LReply.ReplyExists() && FNormalReply->ReplyExists()) LReply.Assign(FNormalReply.get());
      ZN_ASSERT(LReply.ReplyExists(), "ZnCommandHandlers: the command has no reply code");
      LCommand->DoCommand();
      if (!LReply.ReplyExists()) LReply.Assign(FNormalReply.get());
      LReply.UpdateText();
    } catch (const Exception& E) {
      LReply.Clear();
      if (!LCommand->PerformReply()) throw;
      if (FExceptionReply->ReplyExists()) {
        LReply.Assign(FExceptionReply.get());
      } else if (TZnReply* LDefault = Handlers() ? Handlers()->ExceptionReply() : nullptr) {
        LReply.Assign(LDefault);
      }
      if (!LReply.ReplyExists()) throw;
      LReply.Text().SetText(E.Message());
      LCommand->SendReply();
    }
    if (LCommand->PerformReply()) LCommand->SendReply();
    if (LCommand->Response().Count() > 0) {
      AContext->Connection()->WriteRFCStrings(&LCommand->Response());
    } else if (FResponse.Count() > 0) {
      AContext->Connection()->WriteRFCStrings(&FResponse);
    }
  } catch (...) {
    if (LCommand->Disconnect()) AContext->Connection()->Disconnect(true);
    throw;
  }
  if (LCommand->Disconnect()) AContext->Connection()->Disconnect(true);
}

// ---------------------------------------------------------------------------------------

namespace {

TCollection::TItemMaker HandlerMaker(const TZnCommandHandlerClass& AClass) {
  if (!AClass.Assigned()) return CollectionItemMaker<TZnCommandHandler>();
  return [AClass](TCollection* ACollection) -> TCollectionItem* { return AClass.New(ACollection); };
}

}  // namespace

TZnCommandHandlers::TZnCommandHandlers(TZnComponent* ABase, const TZnReplyClass& AReplyClass, TZnReplies* AReplyTexts,
                                       TZnReply* AExceptionReply, const TZnCommandHandlerClass& ACommandHandlerClass)
    : TCollection(HandlerMaker(ACommandHandlerClass)),
      FBase(ABase),
      FExceptionReply(AExceptionReply),
      FReplyClass(AReplyClass),
      FReplyTexts(AReplyTexts) {}

bool TZnCommandHandlers::HandleCommand(TZnContext* AContext, std::string& AData) {
  const int LCount = Count();
  bool LResult = false;
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(this, AData, AContext);
  try {
    for (int I = 0; I < LCount && I < Count() && !LResult; ++I) {
      TZnCommandHandler* LHandler = Items(I);
      if (LHandler->Enabled()) LResult = LHandler->Check(AData, AContext);
    }
  } catch (...) {
    if (OnAfterCommandHandler) OnAfterCommandHandler(this, AContext);
    throw;
  }
  if (OnAfterCommandHandler) OnAfterCommandHandler(this, AContext);
  if (!LResult && OnCommandHandlersException) OnCommandHandlersException(AData, AContext);
  return LResult;
}

}  // namespace Zarn
