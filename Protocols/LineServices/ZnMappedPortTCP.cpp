#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>

#include <algorithm>

#include <Zarn/Core/ZnIOHandlerStack.h>
#include <Zarn/System/ZnStackBSDBase.h>
#include <Zarn/Core/ZnServerStop.h>

namespace Zarn {

void ZnDisconnectQuietly(TZnTCPConnection* AConnection) {
  try {
    if (AConnection) AConnection->Disconnect(false);
  } catch (const Exception&) {
    // The connection is going anyway.
  }
}

bool ZnSocketOpen(TZnIOHandlerSocket* AHandler) {
  return AHandler && AHandler->Binding() && AHandler->Binding()->HandleAllocated();
}

// -- TZnMappedPortContext ----------------------------------------------------------------

TZnMappedPortContext::TZnMappedPortContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList)
    : TZnContext(AConnection, AYarn, AList),
      FReadList(TZnSocketList::CreateSocketList()),
      FDataAvailList(TZnSocketList::CreateSocketList()),
      FWriteList(TZnSocketList::CreateSocketList()) {}

TZnMappedPortContext::~TZnMappedPortContext() = default;

TZnIOHandlerSocket* TZnMappedPortContext::ClientHandler() const {
  return dynamic_cast<TZnIOHandlerSocket*>(Connection()->IOHandler());
}

TZnIOHandlerSocket* TZnMappedPortContext::TargetHandler() const {
  return FOutboundClient ? dynamic_cast<TZnIOHandlerSocket*>(FOutboundClient->IOHandler()) : nullptr;
}

void TZnMappedPortContext::CreateOutboundClient() {
  FOutboundClient = std::make_unique<TZnTCPClient>();
  FOutboundClient->SetPort(FServer->MappedPort());
  FOutboundClient->SetHost(FServer->MappedHost());
}

void TZnMappedPortContext::DropClient() { ZnDisconnectQuietly(Connection()); }

void TZnMappedPortContext::RelayBuffered() {
  TZnIOHandler* LClient = Connection()->IOHandler();
  if (!LClient->InputBufferIsEmpty()) {
    FRelayText = LClient->InputBufferAsString();
    FServer->DoLocalClientData(this);
    FOutboundClient->IOHandler()->Write(FRelayText);
  }
  TZnIOHandler* LTarget = FOutboundClient->IOHandler();
  if (!LTarget->InputBufferIsEmpty()) {
    FRelayText = LTarget->InputBufferAsString();
    FServer->DoOutboundClientData(this);
    LClient->Write(FRelayText);
  }
}

void TZnMappedPortContext::OutboundConnect() {
  try {
    CreateOutboundClient();
    FServer->DoLocalClientConnect(this);
    // A socket handler of the stack named here, whatever class was registered last.
    FOutboundClient->SetIOHandler(new TZnIOHandlerStack());
    FOutboundClient->SetManagedIOHandler(true);
    FOutboundClient->SetConnectTimeout(FOutboundConnectTimeout);
    FOutboundClient->Connect();
    FServer->DoOutboundClientConnect(this, nullptr);
    RelayBuffered();
  } catch (const Exception& E) {
    FServer->DoOutboundClientConnect(this, &E);
    DropClient();
    throw;
  }
}

// -- TZnMappedPortTCP --------------------------------------------------------------------

TZnMappedPortTCP::TZnMappedPortTCP(TComponent* AOwner) : TZnCustomTCPServer(AOwner) {
  SetContextClass(TZnContextClass::Of<TZnMappedPortContext>("TZnMappedPortContext"));
}

TZnMappedPortTCP::~TZnMappedPortTCP() { ZnStopBeforeDestroy(*this); }

void TZnMappedPortTCP::ContextCreated(TZnContext* AContext) {
  if (auto* LContext = dynamic_cast<TZnMappedPortContext*>(AContext)) LContext->FServer = this;
}

void TZnMappedPortTCP::DoConnect(TZnContext* AContext) {
  // OnBeforeConnect has fired already (the server's first step of every connection).
  auto* LContext = static_cast<TZnMappedPortContext*>(AContext);
  LContext->OutboundConnect();
  // A prompt phase may have ended the connection without a target (QUIT, attempts used up).
  if (!LContext->FOutboundClient || !ZnSocketOpen(LContext->TargetHandler())) return;
  LContext->FReadList->Clear();
  LContext->FReadList->Add(LContext->Binding()->Handle());
  LContext->FReadList->Add(LContext->TargetHandler()->Binding()->Handle());
}

namespace {

constexpr int32_t CWouldBlock = 10035;  // the stack's number for EAGAIN

// Sends what it can of ABlock from VOffset without waiting; True once all of it has gone.
bool SendWithoutWait(TZnIOHandlerSocket* ATo, const std::string& ABlock, size_t& VOffset) {
  ATo->Binding()->Use([&](int32_t AHandle) {
    while (VOffset < ABlock.size()) {
      try {
        VOffset += size_t(GBSDStack->WSSend(AHandle, ABlock.data() + VOffset, int32_t(ABlock.size() - VOffset),
                                            MSG_DONTWAIT));
      } catch (const EZnSocketError& E) {
        if (E.LastError() != CWouldBlock) throw;
        return;
      }
    }
  });
  return VOffset >= ABlock.size();
}

}  // namespace

bool TZnMappedPortTCP::DoExecute(TZnContext* AContext) {
  auto* LContext = static_cast<TZnMappedPortContext*>(AContext);
  TZnIOHandlerSocket* LSides[2] = {LContext->ClientHandler(), LContext->TargetHandler()};
  bool* LOpen = LContext->FOpen;
  std::string* LPending = LContext->FPending;
  size_t* LUnsent = LContext->FUnsent;
  // A direction is over once its source has ended and all it sent has gone on; writing
  // towards its destination is then shut down.
  auto LFinish = [&](int D) {
    if (!LOpen[D] && LUnsent[D] >= LPending[D].size()) LSides[1 - D]->Binding()->ShutdownWrite();
  };
  try {
    // Stopping, or a prompt phase that ended without a target: the server closed the client.
    if (!ZnSocketOpen(LSides[0]) || !ZnSocketOpen(LSides[1])) {
      if (ZnSocketOpen(LSides[0])) LContext->DropClient();
      return false;
    }
    // What a handler holds already (read with a prompt, or by a Connected check) goes first:
    // the passes below read the sockets themselves.
    LContext->RelayBuffered();
    TZnSocketList* LReadList = LContext->FReadList.get();
    TZnSocketList* LWriteList = LContext->FWriteList.get();
    LReadList->Clear();
    LWriteList->Clear();
    for (int D = 0; D < 2; ++D) {
      if (LUnsent[D] < LPending[D].size()) {
        LWriteList->Add(LSides[1 - D]->Binding()->Handle());
      } else if (LOpen[D]) {
        LReadList->Add(LSides[D]->Binding()->Handle());
      }
    }
    if (TZnSocketList::Select(LReadList, LWriteList, nullptr, RelayWaitRound)) {
      const int32_t LSize =
          std::max({LSides[0]->RecvBufferSize(), LSides[1]->RecvBufferSize(), RelayBlockSize});
      for (int D = 0; D < 2; ++D) {
        TZnIOHandlerSocket* LFrom = LSides[D];
        TZnIOHandlerSocket* LTo = LSides[1 - D];
        if (LUnsent[D] < LPending[D].size()) {
          if (LWriteList->Contains(LTo->Binding()->Handle()) && SendWithoutWait(LTo, LPending[D], LUnsent[D])) {
            LFinish(D);
          }
          continue;
        }
        if (!LOpen[D] || !LReadList->Contains(LFrom->Binding()->Handle())) continue;
        std::string& LText = LContext->FRelayText;
        LText.resize(size_t(LSize));
        const int32_t LCount = LFrom->Binding()->Receive(LText.data(), LSize, false);
        if (LCount < 0) continue;  // nothing after all
        if (LCount == 0) {
          // An orderly close: the other side learns that no more data comes, and may answer.
          LOpen[D] = false;
          LFinish(D);
          continue;
        }
        LText.resize(size_t(LCount));
        if (LFrom->Intercept()) {
          TZnBytes LBlock(LText.begin(), LText.end());
          LFrom->InterceptReceive(LBlock);
          LText.assign(LBlock.begin(), LBlock.end());
        }
        if (D == 0) {
          DoLocalClientData(LContext);
        } else {
          DoOutboundClientData(LContext);
        }
        if (LTo->Intercept() || LTo->WriteBufferingActive()) {
          LTo->Write(LContext->FRelayText);  // the intercept or the buffer takes it whole
          continue;
        }
        // Mostly all of it goes at once; what does not waits for room.
        LPending[D].swap(LContext->FRelayText);
        LUnsent[D] = 0;
        SendWithoutWait(LTo, LPending[D], LUnsent[D]);
      }
    }
  } catch (const Exception&) {
    if (ZnSocketOpen(LSides[1])) ZnDisconnectQuietly(LContext->FOutboundClient.get());
    DoOutboundDisconnect(LContext);
    throw;
  }
  const bool LOver = !(LOpen[0] || LOpen[1]) && LUnsent[0] >= LPending[0].size() && LUnsent[1] >= LPending[1].size();
  if (!ZnSocketOpen(LSides[1]) || LOver) {
    ZnDisconnectQuietly(LContext->FOutboundClient.get());
    DoOutboundDisconnect(LContext);
    return false;
  }
  return true;
}

void TZnMappedPortTCP::DoDisconnect(TZnContext* AContext) {
  TZnCustomTCPServer::DoDisconnect(AContext);
  auto* LContext = static_cast<TZnMappedPortContext*>(AContext);
  if (LContext->FOutboundClient && LContext->FOutboundClient->Connected()) {
    ZnDisconnectQuietly(LContext->FOutboundClient.get());
  }
}

void TZnMappedPortTCP::DoOutboundDisconnect(TZnContext* AContext) {
  if (OnOutboundDisconnect) OnOutboundDisconnect(AContext);
  ZnDisconnectQuietly(AContext->Connection());
}

void TZnMappedPortTCP::DoLocalClientConnect(TZnContext* AContext) {
  if (OnConnect) OnConnect(AContext);
}

void TZnMappedPortTCP::DoLocalClientData(TZnContext* AContext) {
  if (OnExecute) OnExecute(AContext);
}

void TZnMappedPortTCP::DoOutboundClientConnect(TZnContext* AContext, const Exception* AException) {
  if (OnOutboundConnect) OnOutboundConnect(AContext, AException);
}

void TZnMappedPortTCP::DoOutboundClientData(TZnContext* AContext) {
  if (OnOutboundData) OnOutboundData(AContext);
}

}  // namespace Zarn
