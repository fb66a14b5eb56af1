#include <Zarn/Core/ZnCmdTCPClient.h>

#include <exception>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnCmdTCPClientListeningThread::TZnCmdTCPClientListeningThread(TZnCmdTCPClient* AClient)
    : TZnThread(true, true), FClient(AClient), FContext(std::make_unique<TZnContext>(AClient, nullptr, nullptr)) {
  FContext->SetOwnsConnection(false);
  SetFreeOnTerminate(false);
}

TZnCmdTCPClientListeningThread::~TZnCmdTCPClientListeningThread() { Shutdown(); }

void TZnCmdTCPClientListeningThread::Run() {
  TZnIOHandler* LIOHandler = FClient->IOHandler();
  FRecvData = LIOHandler->ReadLn();
  // A read that timed out brought no line.
  if (!LIOHandler->ReadLnTimedOut()) FClient->CommandHandlers().HandleCommand(FContext.get(), FRecvData);
  LIOHandler->CheckForDisconnect(true, false);
}

// ---------------------------------------------------------------------------------------

TZnCmdTCPClient::TZnCmdTCPClient(TComponent* AOwner) : TZnTCPClient(AOwner) {}

TZnCmdTCPClient::~TZnCmdTCPClient() { EndListeningThread(); }

TZnReply& TZnCmdTCPClient::ExceptionReply() {
  if (!FExceptionReply) {
    FExceptionReply = ReplyClass().Create(nullptr, nullptr);
    FExceptionReply->SetReply(500, RSCmdTCPServerUnknownInternalError);
  }
  return *FExceptionReply;
}

TZnCommandHandlers& TZnCmdTCPClient::CommandHandlers() {
  if (!FCommandHandlers) {
    FCommandHandlers = std::make_unique<TZnCommandHandlers>(this, ReplyClass(), nullptr, &ExceptionReply());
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

void TZnCmdTCPClient::Connect() {
  if (FListeningThread) {
    // The thread lives as long as its connection; asking the handler itself whether it is
    // connected would read it under the thread's feet.
    if (!FListeningThread->Terminated() && Socket() && Socket()->BindingAllocated()) {
      EZnAlreadyConnected::Toss(RSAlreadyConnected);
    }
    // Left by a connection that ended (the server closed it, or a handler disconnected);
    // it must be gone before the handler opens again.
    FreeListeningThread();
  }
  TZnTCPClient::Connect();
  if (OnConnect) OnConnect(this);
  CommandHandlers();  // made here, not in the listening thread
  FListeningThread = std::make_unique<TZnCmdTCPClientListeningThread>(this);
  // Started only once held: a handler that disconnects at once finds it here.
  FListeningThread->Start();
}

void TZnCmdTCPClient::Disconnect(bool ANotifyPeer) {
  if (FListeningThread && IsCurrentThread(FListeningThread.get())) {
    // A handler of the listening thread: the thread cannot wait for itself; it ends after
    // this line and is freed later.
    FListeningThread->Terminate();
    TZnTCPClient::Disconnect(ANotifyPeer);
    if (OnDisconnect) OnDisconnect(this);
    return;
  }
  std::exception_ptr LFailure;
  if (FListeningThread) {
    // The thread is stopped before the connection is closed under it: only the socket is
    // closed across threads, which is what wakes the thread from its read.
    FListeningThread->Terminate();
    if (ANotifyPeer && Socket() && Socket()->BindingAllocated()) {
      try {
        DisconnectNotifyPeer();
      } catch (...) {
        LFailure = std::current_exception();
      }
    }
    EndListeningThread();
    ANotifyPeer = false;
  }
  try {
    TZnTCPClient::Disconnect(ANotifyPeer);
  } catch (...) {
    if (!LFailure) LFailure = std::current_exception();
  }
  if (OnDisconnect) OnDisconnect(this);
  if (LFailure) std::rethrow_exception(LFailure);
}

void TZnCmdTCPClient::EndListeningThread() {
  if (!FListeningThread) return;
  FListeningThread->Terminate();
  if (TZnIOHandlerSocket* LSocket = Socket()) {
    if (TZnSocketHandle* LBinding = LSocket->Binding()) LBinding->CloseSocket();
  } else if (IOHandler()) {
    IOHandler()->Close();  // no socket to close across threads: the handler itself
  }
  FreeListeningThread();
}

void TZnCmdTCPClient::FreeListeningThread() {
  FListeningThread->TerminateAndWaitFor();
  FListeningThread.reset();
}

void TZnCmdTCPClient::DoAfterCommandHandler(TZnCommandHandlers*, TZnContext* AContext) {
  if (OnAfterCommandHandler) OnAfterCommandHandler(this, AContext);
}

void TZnCmdTCPClient::DoBeforeCommandHandler(TZnCommandHandlers*, std::string& AData, TZnContext* AContext) {
  if (OnBeforeCommandHandler) OnBeforeCommandHandler(this, AData, AContext);
}

}  // namespace Zarn
