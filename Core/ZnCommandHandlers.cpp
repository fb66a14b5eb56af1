#include <Zarn/Core/ZnCommandHandlers.h>

#include <typeinfo>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/Core/ZnIOHandlerStream.h>
#include <Zarn/Core/ZnReplyRFC.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

TZnReplies* ReplyTextsOf(const TZnCommandHandler* AHandler) {
  auto* LHandlers = ZnCastTo<TZnCommandHandlers>(AHandler->Collection());
  return LHandlers ? LHandlers->ReplyTexts() : nullptr;
}

// Whether AHandler's direct writes leave the bytes they are given as they were, so that a
// reply's wire form can go out again: the library's socket and stream handlers do, while
// an intercept or a handler of another class may change the bytes in place.
bool WritesKeepTheBytes(const TZnIOHandler& AHandler) {
  const std::type_info& LClass = typeid(AHandler);
  return AHandler.Intercept() == nullptr && (LClass == typeid(TZnIOHandlerStack) || LClass == typeid(TZnIOHandlerStream));
}

// Whether AReply is of the plain numeric class itself, not of a class derived from it.
bool IsPlainNumeric(const TZnReply& AReply) { return typeid(AReply) == typeid(TZnReplyRFC); }

}  // namespace

TZnCommand::TZnCommand(TZnCommandHandler* AHandler)
    : FCommandHandler(AHandler),
      FCollection(AHandler->Collection()),
      FReply(AHandler->ReplyClass().Create(nullptr, ReplyTextsOf(AHandler))),
      FDisconnect(AHandler->Disconnect()) {}

TZnCommand::~TZnCommand() = default;

void TZnCommand::Renew(TZnCommandHandler* AHandler) {
  FCommandHandler = AHandler;
  FDisconnect = AHandler->Disconnect();
  if (!FReply) FReply = AHandler->ReplyClass().Create(nullptr, ReplyTextsOf(AHandler));
}

void TZnCommand::TakeLine(std::string&& ALine, size_t AParamsStart) {
  FLinePrefix.clear();
  FLinePrefix.append(ALine.data(), AParamsStart);
  if (ALine.size() - AParamsStart <= FUnparsedParams.capacity()) {
    // Parameters that fit the room kept from the last line are copied there once.
    FUnparsedParams.clear();
    FUnparsedParams.append(ALine, AParamsStart);
  } else {
    // A longer line's own storage holds the parameters: the bytes before them move out of
    // it, the parameters move to its front.
    FUnparsedParams = std::move(ALine);
    FUnparsedParams.erase(0, AParamsStart);
  }
  FRawLineMade = false;
}

void TZnCommand::SplitParams() {
  FParamsPending = false;
  if (FParamDelimiter == ' ') {
    SplitColumnsNoTrim(FUnparsedParams, &FParams, " ");
  } else {
    SplitColumns(FUnparsedParams, &FParams, std::string(1, FParamDelimiter));
  }
}

const std::string& TZnCommand::RawLine() const {
  if (!FRawLineMade) {
    FRawLine.clear();
    FRawLine.reserve(FLinePrefix.size() + FUnparsedParams.size());
    FRawLine.append(FLinePrefix).append(FUnparsedParams);
    FRawLineMade = true;
  }
  return FRawLine;
}

void TZnCommand::Release() {
  // Strings of a long line are not kept for the connection's life.
  constexpr size_t CKeptCapacity = 1024;
  FContext = nullptr;
  FPerformReply = false;
  FParamsPending = false;
  FParams.Clear();
  FResponse.Clear();
  FLinePrefix.clear();
  FRawLine.clear();
  FRawLineMade = false;
  FUnparsedParams.clear();
  if (FLinePrefix.capacity() > CKeptCapacity) FLinePrefix.shrink_to_fit();
  if (FRawLine.capacity() > CKeptCapacity) FRawLine.shrink_to_fit();
  if (FUnparsedParams.capacity() > CKeptCapacity) FUnparsedParams.shrink_to_fit();
  // A short normal reply no one was given stays, with its wire form, for the next command.
  if (FNormalReplyOf && FWireReply.capacity() <= CKeptCapacity) return;
  FWireReply.clear();
  if (FWireReply.capacity() > CKeptCapacity) TZnBytes().swap(FWireReply);
  ResetReply();
}

void TZnCommand::ResetReply() {
  TakeOverReply();
  // A numeric reply is whole again once cleared; a reply of another class may hold state
  // of its own (formats, enhanced codes), so the next command gets a new one.
  if (IsPlainNumeric(*FReply)) {
    FReply->Clear();
  } else {
    FReply.reset();
  }
}

void TZnCommand::StartReply(TZnCommandHandler& AHandler) {
  const TZnReply& LNormal = AHandler.NormalReply();
  if (FNormalReplyOf) {
    if (FNormalReplyOf == &AHandler && FReply->SameCodeAndText(LNormal)) return;
    ResetReply();  // a kept reply is of the numeric class: cleared, not made anew
  }
  if (!LNormal.ReplyExists()) return;
  FReply->Assign(&LNormal);
  // Kept only for the plain numeric class, whose wire form is its code and lines alone; with
  // a text, which the reply texts leave as it is; and with no one watching the lines.
  const auto& LText = static_cast<const TStringList&>(FReply->Text());  // a reply's text is a plain list
  if (LText.Count() > 0 && !LText.OnChange && !LText.OnChanging && IsPlainNumeric(*FReply) &&
      IsPlainNumeric(LNormal)) {
    FNormalReplyOf = &AHandler;
  }
}

void TZnCommand::TakeOverReply() {
  FNormalReplyOf = nullptr;
  FWireReplyCurrent = false;
}

void TZnCommand::DoCommand() {
  if (FCommandHandler->OnCommand) FCommandHandler->OnCommand(this);
}

void TZnCommand::SendReply() {
  FPerformReply = false;
  // The reply's lines go out in one write, from a buffer the command keeps; an unchanged
  // normal reply sends the bytes it was given at the command before.
  if (!FWireReplyCurrent) {
    FReply->UpdateText();
    FWireReply.clear();
    FReply->AppendFormattedReply(FWireReply);
    FWireReplyCurrent = FNormalReplyOf != nullptr;
  }
  if (FWireReply.empty()) return;
  TZnIOHandler* LHandler = FContext->Connection()->IOHandler();
  if (LHandler->WriteBufferingActive()) {
    LHandler->Write(FWireReply);
  } else {
    if (FWireReplyCurrent && !WritesKeepTheBytes(*LHandler)) FWireReplyCurrent = false;
    LHandler->WriteDirect(FWireReply);
  }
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

size_t TZnCommandHandler::ParamsStart(const std::string& AData) const {
  // The cheap tests first: most handlers of a dispatch fail on the length or the delimiter.
  const size_t L = FCommand.size();
  if (AData.size() < L) return std::string::npos;
  const bool LWhole = AData.size() == L;
  if (!LWhole && FCmdDelimiter != '\0' && AData[L] != FCmdDelimiter) return std::string::npos;
  // The letters match without regard to ASCII case, compared here rather than through a
  // call per letter.
  for (size_t I = 0; I < L; ++I) {
    if (UpCase(AData[I]) != UpCase(FCommand[I])) return std::string::npos;
  }
  if (LWhole) return L;
  return FCmdDelimiter != '\0' ? L + 1 : L;
}

bool TZnCommandHandler::Check(const std::string& AData, TZnContext* AContext) {
  const size_t LParamsStart = ParamsStart(AData);
  if (LParamsStart == std::string::npos) return false;
  DoCommand(AData, AContext, LParamsStart);
  return true;
}

bool TZnCommandHandler::Check(std::string&& AData, TZnContext* AContext) {
  const size_t LParamsStart = ParamsStart(AData);
  if (LParamsStart == std::string::npos) return false;
  DoCommand(std::move(AData), AContext, LParamsStart);
  return true;
}

void TZnCommandHandler::DoCommand(std::string AData, TZnContext* AContext, size_t AParamsStart) {
  // The connection's command object from its last line, when it was made for these
  // handlers; a command run from inside another's OnCommand gets one of its own. Either
  // way it serves this command only, and is kept for the next line when it is done.
  std::unique_ptr<TZnCommand> LKept = AContext ? std::move(AContext->FSpareCommand) : nullptr;
  if (LKept && LKept->FCollection == Collection() && (!LKept->FReply || LKept->FReply->ReplyTexts() == ReplyTextsOf(this))) {
    LKept->Renew(this);
  } else {
    LKept = std::make_unique<TZnCommand>(this);
  }
  struct TKeep {
    TZnContext* FContext;
    std::unique_ptr<TZnCommand>& FCommand;
    ~TKeep() {
      if (!FContext || FContext->FSpareCommand) return;
      try {
        FCommand->Release();
        FContext->FSpareCommand = std::move(FCommand);
      } catch (...) {
        // A command that cannot be emptied is not kept.
      }
    }
  } LKeep{AContext, LKept};
  TZnCommand* const LCommand = LKept.get();
  LCommand->TakeLine(std::move(AData), AParamsStart);
  LCommand->FContext = AContext;
  LCommand->FParamsPending = FParseParams;
  LCommand->FParamDelimiter = FParamDelimiter;
  LCommand->SetPerformReply(true);
  // The reply object is asked for without taking it over: OnCommand does that when it
  // asks for the reply.
  TZnReply& LReply = *LCommand->FReply;
  try {
    try {
      LCommand->StartReply(*this);
      ZN_ASSERT(LReply.ReplyExists(), "ZnCommandHandlers: the command has no reply code");
      LCommand->DoCommand();
      if (!LReply.ReplyExists()) LReply.Assign(FNormalReply.get());
      LReply.UpdateText();
    } catch (const Exception& E) {
      LCommand->TakeOverReply();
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
  return Dispatch(AContext, AData, false);
}

bool TZnCommandHandlers::HandleCommand(TZnContext* AContext, std::string&& AData) {
  return Dispatch(AContext, AData, true);
}

bool TZnCommandHandlers::Dispatch(TZnContext* AContext, std::string& AData, bool ATakeLine) {
  const int LCount = Count();
  bool LResult = false;
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(this, AData, AContext);
  try {
    for (int I = 0; I < LCount && I < Count() && !LResult; ++I) {
      TZnCommandHandler* LHandler = Items(I);
      if (!LHandler->Enabled()) continue;
      LResult = ATakeLine ? LHandler->Check(std::move(AData), AContext) : LHandler->Check(AData, AContext);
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
