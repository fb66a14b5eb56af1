#include <Zarn/Core/ZnTCPConnection.h>

#include <algorithm>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnTCPConnection::TZnTCPConnection(TComponent* AOwner) : TZnComponent(AOwner) {}

TZnTCPConnection::~TZnTCPConnection() {
  if (FIOHandler) FIOHandler->Close();
  SetIOHandler(nullptr);
}

// The reply class is a virtual choice of the most derived class, which a constructor cannot
// ask for: the replies are made on first use, when the object is complete.
void TZnTCPConnection::MakeReplies() {
  if (FGreeting) return;
  FReplyClass = GetReplyClass();
  FGreeting = FReplyClass.Create(nullptr, nullptr);
  FLastCmdResult = FReplyClass.Create(nullptr, nullptr);
}

TZnReply& TZnTCPConnection::Greeting() {
  MakeReplies();
  return *FGreeting;
}

void TZnTCPConnection::SetGreeting(const TZnReply& AValue) { Greeting().Assign(&AValue); }

TZnReply& TZnTCPConnection::LastCmdResult() {
  MakeReplies();
  return *FLastCmdResult;
}

const TZnReplyClass& TZnTCPConnection::ReplyClass() {
  MakeReplies();
  return FReplyClass;
}

TZnReplyClass TZnTCPConnection::GetReplyClass() const { return TZnReplyRFC::Class(); }

void TZnTCPConnection::SetIOHandler(TZnIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  TZnIOHandler* LOld = FIOHandler;
  // Forget the old handler before a managed one is freed: its free notification comes back.
  FIOHandler = nullptr;
  FSocket = nullptr;
  if (LOld) {
    RemoveFreeNotification(LOld);
    if (LOld->WorkTarget() == this) LOld->SetWorkTarget(nullptr);
  }
  FOwnedIOHandler.reset();
  if (AValue) {
    AValue->SetWorkTarget(this);
    FreeNotification(AValue);
  }
  FIOHandler = AValue;
  FSocket = dynamic_cast<TZnIOHandlerSocket*>(AValue);
}

void TZnTCPConnection::SetManagedIOHandler(bool AValue) {
  if (AValue == ManagedIOHandler()) return;
  if (AValue) {
    FOwnedIOHandler.reset(FIOHandler);
  } else {
    (void)FOwnedIOHandler.release();
  }
}

void TZnTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent == FIOHandler) {
    FIOHandler = nullptr;
    FSocket = nullptr;
    // The handler is already being destroyed by someone else: do not free it again.
    (void)FOwnedIOHandler.release();
  }
  TZnComponent::Notification(AComponent, AOperation);
}

void TZnTCPConnection::CreateIOHandler() {
  if (Connected()) EZnException::Toss(RSCannotChangeConnectedIOHandler);
  SetIOHandler(TZnIOHandler::MakeDefaultIOHandler().release());
  SetManagedIOHandler(true);
}

void TZnTCPConnection::CreateIOHandler(const TZnIOHandlerClass& ABaseType) {
  if (Connected()) EZnException::Toss(RSCannotChangeConnectedIOHandler);
  SetIOHandler(TZnIOHandler::MakeIOHandler(ABaseType).release());
  SetManagedIOHandler(true);
}

bool TZnTCPConnection::Connected() { return FIOHandler && FIOHandler->Connected(); }

void TZnTCPConnection::CheckConnected() { EZnNotConnected::IfNotAssigned(FIOHandler, RSConnectionNotConnected); }

void TZnTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler) {
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } else if (ARaiseExceptionIfDisconnected) {
    EZnException::Toss(RSNotConnected);
  }
}

void TZnTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TZnTCPConnection::DisconnectNotifyPeer() {}

void TZnTCPConnection::Disconnect(bool ANotifyPeer) {
  // The handler is closed also when the goodbye failed; that failure then propagates.
  std::exception_ptr LFailure;
  try {
    if (ANotifyPeer && Connected()) DisconnectNotifyPeer();
  } catch (...) {
    LFailure = std::current_exception();
  }
  if (FIOHandler) {
    if (FIOHandler->Opened()) {
      DoStatus(hsDisconnecting);
      FIOHandler->Close();
      DoOnDisconnected();
      DoStatus(hsDisconnected);
    }
    // An explicit disconnect ends the conversation: bytes received and not read would
    // otherwise keep the connection Connected, and the next Connect would refuse to start.
    if (TZnBuffer* LInput = FIOHandler->InputBuffer()) LInput->Clear();
  }
  if (LFailure) std::rethrow_exception(LFailure);
}

void TZnTCPConnection::PrepareCmd(std::string& ACmd) { (void)ACmd; }

int16_t TZnTCPConnection::SendCmd(std::string AOut, const std::vector<int16_t>& AResponse) {
  CheckConnected();
  PrepareCmd(AOut);
  FIOHandler->WriteLn(AOut);
  return GetResponse(AResponse);
}

int16_t TZnTCPConnection::SendCmd(const std::string& AOut, int16_t AResponse) {
  return SendCmd(AOut, AResponse == -1 ? std::vector<int16_t>() : std::vector<int16_t>{AResponse});
}

std::string TZnTCPConnection::SendCmd(std::string AOut, const std::string& AResponse) {
  CheckConnected();
  PrepareCmd(AOut);
  FIOHandler->WriteLn(AOut);
  return GetResponse(AResponse);
}

void TZnTCPConnection::GetInternalResponse() {
  CheckConnected();
  std::string LLine = FIOHandler->ReadLnWait();
  // A read that timed out gives an empty or partial reply, which must not pass for one.
  EZnReadTimeout::IfTrue(FIOHandler->ReadLnTimedOut(), RSReadTimeout);
  TZnReply& LReply = LastCmdResult();
  if (LReply.IsEndMarker(LLine)) {
    // A reply of one line, the usual kind, is parsed at once (nothing waits in between)
    // from a list this thread keeps, not one made and freed for every reply.
    thread_local TStringList LOneLine;
    LOneLine.Clear();
    LOneLine.Add(LLine);
    LReply.SetFormattedReply(LOneLine);
    LOneLine.Clear();
    return;
  }
  TStringList LLines;
  LLines.Add(LLine);
  while (!LReply.IsEndMarker(LLine)) {
    if (FMaxReplyLines > 0 && LLines.Count() >= FMaxReplyLines) {
      // The rest of this reply is still coming: nothing more can be read on this connection.
      const int32_t LCode = TZnSys::StrToInt(LLines[0].substr(0, 3), 0);
      Disconnect(false);
      throw EZnReplyRFCTooLong(LCode, Format(RSReplyTooManyLines, FMaxReplyLines));
    }
    LLine = FIOHandler->ReadLn();
    EZnReadTimeout::IfTrue(FIOHandler->ReadLnTimedOut(), RSReadTimeout);
    LLines.Add(LLine);
  }
  LReply.SetFormattedReply(LLines);
}

int16_t TZnTCPConnection::GetResponse(const std::vector<int16_t>& AAllowedResponses) {
  GetInternalResponse();
  return CheckResponse(static_cast<int16_t>(LastCmdResult().NumericCode()), AAllowedResponses);
}

int16_t TZnTCPConnection::GetResponse(int16_t AAllowedResponse) {
  return GetResponse(std::vector<int16_t>{AAllowedResponse});
}

std::string TZnTCPConnection::GetResponse(const std::string& AAllowedResponse) {
  GetInternalResponse();
  return CheckResponse(LastCmdResult().Code(), AAllowedResponse);
}

int16_t TZnTCPConnection::CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses) {
  if (!AAllowedResponses.empty() &&
      std::find(AAllowedResponses.begin(), AAllowedResponses.end(), AResponse) == AAllowedResponses.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return AResponse;
}

std::string TZnTCPConnection::CheckResponse(const std::string& AResponse, const std::string& AAllowedResponse) {
  if (!AAllowedResponse.empty() && !SameText(AResponse, AAllowedResponse)) RaiseExceptionForLastCmdResult();
  return AResponse;
}

void TZnTCPConnection::RaiseExceptionForLastCmdResult() { LastCmdResult().RaiseReplyError(); }

void TZnTCPConnection::WriteHeader(TStrings* AHeader) {
  CheckConnected();
  const bool LBufferOpened = !FIOHandler->WriteBufferingActive();
  if (LBufferOpened) FIOHandler->WriteBufferOpen();
  try {
    for (int I = 0, N = AHeader->Count(); I < N; ++I) {
      std::string LLine = AHeader->Get(I);
      const size_t LEquals = LLine.find('=');
      if (LEquals != std::string::npos) LLine.replace(LEquals, 1, ": ");
      FIOHandler->WriteLn(LLine);
    }
    FIOHandler->WriteLn();
  } catch (...) {
    if (LBufferOpened) {
      try {
        FIOHandler->WriteBufferClose();
      } catch (...) {
        // The first failure is the one to report.
      }
    }
    throw;
  }
  if (LBufferOpened) FIOHandler->WriteBufferClose();
}

void TZnTCPConnection::WriteRFCStrings(TStrings* AStrings) {
  CheckConnected();
  FIOHandler->WriteRFCStrings(AStrings, true);
}

void TZnTCPConnection::WorkBeginEvent(TObject* ASender, TWorkMode AWorkMode, int32_t ACount) {
  (void)ASender;
  BeginWork(AWorkMode, ACount);
}

void TZnTCPConnection::WorkEvent(TObject* ASender, TWorkMode AWorkMode, int32_t ACount) {
  (void)ASender;
  DoWork(AWorkMode, ACount);
}

void TZnTCPConnection::WorkEndEvent(TObject* ASender, TWorkMode AWorkMode) {
  (void)ASender;
  EndWork(AWorkMode);
}

}  // namespace Zarn
