#include <Zarn/Core/ZnCustomTCPServer.h>

#include <chrono>
#include <thread>
#include <utility>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>
#include <Zarn/Core/ZnServerIOHandlerStack.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/System/ZnStackBSDBase.h>

namespace Zarn {

TZnListenerThread::TZnListenerThread(TZnCustomTCPServer* AServer, TZnSocketHandle* ABinding)
    : TZnThread(true, true), FBinding(ABinding), FServer(AServer) {}

TZnListenerThread::~TZnListenerThread() { Shutdown(); }

void TZnListenerThread::BeforeRun() {
  TZnThread::BeforeRun();
  if (OnBeforeRun) OnBeforeRun(this);
}

void TZnListenerThread::AfterRun() {
  TZnThread::AfterRun();
  FBinding->CloseSocket();
}

void TZnListenerThread::PauseAfterFailure() {
  using namespace std::chrono_literals;
  const auto LUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(TZnServerIOHandlerSocket::AcceptWait);
  while (!Stopped() && std::chrono::steady_clock::now() < LUntil) std::this_thread::sleep_for(10ms);
}

void TZnListenerThread::Run() {
  TZnScheduler* LScheduler = FServer->Scheduler();
  TZnServerIOHandler* LServerIOHandler = FServer->IOHandler();
  if (!LScheduler || !LServerIOHandler) {  // taken away from the server: it is stopping
    Stop();
    return;
  }
  TZnYarn* LYarn = nullptr;
  bool LAccepted = false;
  std::unique_ptr<TZnTCPConnection> LConnection;
  std::unique_ptr<TZnContext> LContext;
  try {
    LYarn = LScheduler->AcquireYarn();
    std::unique_ptr<TZnIOHandler> LIOHandler = LServerIOHandler->Accept(FBinding, this, LYarn);
    if (!LIOHandler) {
      Stop();
      LScheduler->TerminateYarn(std::exchange(LYarn, nullptr));
      return;
    }
    LAccepted = true;
    LConnection = std::make_unique<TZnTCPConnection>();
    LConnection->SetIOHandler(LIOHandler.get());
    LConnection->SetManagedIOHandler(true);
    LIOHandler.release();

    // The count and the new context's entry under one lock, so that listeners of several
    // bindings cannot both take the last place.
    {
      TThreadList::TLocked LContexts(FServer->FContexts);
      const int32_t LMax = FServer->MaxConnections();
      if (LMax <= 0 || LContexts->Count() < LMax) {
        LContext = FServer->FContextClass.Create(LConnection.get(), LYarn, &FServer->FContexts);
        LConnection.release();  // the context owns it now
      }
    }
    if (!LContext) {
      FServer->DoMaxConnectionsExceeded(LConnection->IOHandler());
      LConnection->Disconnect(true);
      LConnection.reset();
      LScheduler->TerminateYarn(std::exchange(LYarn, nullptr));
      return;
    }

    TZnCustomTCPServer* LServer = FServer;
    LContext->OnBeforeRun = [LServer](TZnContext* AContext) {
      LServer->Guarded(AContext, [&] { LServer->ContextConnected(AContext); });
    };
    LContext->OnRun = [LServer](TZnContext* AContext) {
      return LServer->Guarded(AContext, [&] { return LServer->DoExecute(AContext); });
    };
    LContext->OnAfterRun = [LServer](TZnContext* AContext) {
      LServer->Guarded(AContext, [&] { LServer->ContextDisconnected(AContext); });
    };
    FServer->ContextCreated(LContext.get());
    // From here on the connection runs in its own thread and may be gone at any moment.
    LScheduler->StartYarn(std::exchange(LYarn, nullptr), std::move(LContext));
  } catch (const Exception& E) {
    LContext.reset();  // frees the connection it owns
    LConnection.reset();
    if (LYarn) LScheduler->TerminateYarn(LYarn);
    // A failure caused by the server closing the listening socket is no listen error.
    if (Stopped()) return;
    FServer->DoListenException(this, E);
    if (!LAccepted) PauseAfterFailure();
  }
}

// ---------------------------------------------------------------------------------------

TZnCustomTCPServer::TZnCustomTCPServer(TComponent* AOwner)
    : TZnComponent(AOwner),
      FBindings(std::make_unique<TZnSocketHandles>(this)),
      FContextClass(TZnContextClass::Of<TZnContext>("TZnContext")) {
  // A context enters the list once, as it is made: no search of the whole list per connection.
  FContexts.SetDuplicates(dupAccept);
}

TZnCustomTCPServer::~TZnCustomTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the stop has closed what it could.
  }
  // Contexts goes with this object; no context may still be about to leave it.
  WaitForContexts();
  SetIntercept(nullptr);
  if (FScheduler) FScheduler->RemoveFreeNotification(this);
  FScheduler = nullptr;
  FImplicitScheduler.reset();
  if (FIOHandler) FIOHandler->RemoveFreeNotification(this);
  FIOHandler = nullptr;
  FImplicitIOHandler.reset();
}

void TZnCustomTCPServer::SetActive(bool AValue) {
  if (IsDesigning() || IsLoading()) {
    FActive = AValue;
    return;
  }
  if (AValue == FActive) return;
  if (AValue) {
    CheckOkToBeActive();
    Startup();
  } else {
    Shutdown();
  }
}

void TZnCustomTCPServer::Loaded() {
  TZnComponent::Loaded();
  if (FActive) {
    FActive = false;
    SetActive(true);
  }
}

void TZnCustomTCPServer::CheckActive() const {
  if (FActive && !IsDesigning() && !IsLoading()) EZnTCPServerError::Toss(RSTCPServerCannotPerformTaskWhileActive);
}

void TZnCustomTCPServer::SetBindings(const TZnSocketHandles* AValue) {
  CheckActive();  // the listener threads use the bindings
  FBindings->Assign(AValue);
}

void TZnCustomTCPServer::SetDefaultPort(int32_t AValue) { FBindings->SetDefaultPort(AValue); }

void TZnCustomTCPServer::SetIntercept(TZnServerIntercept* AValue) {
  if (AValue == FIntercept) return;
  if (FIntercept) FIntercept->RemoveFreeNotification(this);
  FIntercept = AValue;
  if (FIntercept) FIntercept->FreeNotification(this);
}

void TZnCustomTCPServer::SetIOHandler(TZnServerIOHandler* AValue) {
  CheckActive();  // the listener threads accept through it
  if (AValue == FIOHandler) return;
  std::unique_ptr<TZnServerIOHandler> LImplicit = std::move(FImplicitIOHandler);
  if (FIOHandler) FIOHandler->RemoveFreeNotification(this);
  FIOHandler = AValue;
  if (FIOHandler) {
    FIOHandler->FreeNotification(this);
    FIOHandler->SetScheduler(FScheduler);
  }
}

void TZnCustomTCPServer::SetScheduler(TZnScheduler* AValue) {
  if (FActive) EZnException::Toss(RSTCPServerSchedulerAlreadyActive);
  if (AValue == FScheduler) return;
  std::unique_ptr<TZnScheduler> LImplicit = std::move(FImplicitScheduler);
  if (FScheduler) FScheduler->RemoveFreeNotification(this);
  FScheduler = AValue;
  if (FScheduler) FScheduler->FreeNotification(this);
  if (FIOHandler) FIOHandler->SetScheduler(FScheduler);
}

void TZnCustomTCPServer::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  if (AComponent == FScheduler) {
    // Raising here would escape the scheduler's destructor; a server that loses its
    // running scheduler stops instead (without it: the scheduler is half gone).
    FScheduler = nullptr;
    if (FIOHandler) FIOHandler->SetScheduler(nullptr);
    if (FActive) Shutdown();
  } else if (AComponent == FIntercept) {
    FIntercept = nullptr;
  } else if (AComponent == FIOHandler) {
    FIOHandler = nullptr;
  }
}

void TZnCustomTCPServer::DoAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TZnCustomTCPServer::DoBeforeConnect(TZnContext* AContext) {
  if (OnBeforeConnect) OnBeforeConnect(AContext);
}

void TZnCustomTCPServer::DoConnect(TZnContext* AContext) {
  if (OnConnect) OnConnect(AContext);
}

void TZnCustomTCPServer::DoDisconnect(TZnContext* AContext) {
  if (OnDisconnect) OnDisconnect(AContext);
}

void TZnCustomTCPServer::DoException(TZnContext* AContext, const Exception& AException) {
  if (OnException) OnException(AContext, AException);
}

void TZnCustomTCPServer::DoListenException(TZnListenerThread* AThread, const Exception& AException) {
  if (OnListenException) OnListenException(AThread, AException);
}

template <class F>
auto TZnCustomTCPServer::Guarded(TZnContext* AContext, F&& AHook) -> decltype(AHook()) {
  try {
    return AHook();
  } catch (const EZnSilentException&) {
    // An orderly close (the peer went): the connection's run ends normally (a run hook
    // answers False), so that its thread is done with it as after any ending, and a pooled
    // thread goes back to its pool rather than being terminated.
    return decltype(AHook())();
  } catch (const Exception& E) {
    // A connection the stop has closed is not reported.
    if (FActive) DoException(AContext, E);
    throw;
  } catch (const std::exception& E) {
    // A program's handler may throw any standard exception: it is reported with its text
    // and ends the connection as one of the library's own does.
    EZnWrapperException LWrapper(E.what());
    if (FActive) DoException(AContext, LWrapper);
    throw LWrapper;
  } catch (...) {
    EZnWrapperException LWrapper(RSTCPServerUnknownException);
    if (FActive) DoException(AContext, LWrapper);
    throw LWrapper;
  }
}

void TZnCustomTCPServer::ContextConnected(TZnContext* AContext) {
  DoBeforeConnect(AContext);
  TZnTCPConnection* LConnection = AContext->Connection();
  TZnIOHandler* LIOHandler = LConnection->IOHandler();
  if (FIntercept) {
    if (std::unique_ptr<TZnConnectionIntercept> LIntercept = FIntercept->Accept(LConnection)) {
      // Owned by the connection, so that it goes with it whatever happens.
      LConnection->InsertComponent(LIntercept.get());
      LIOHandler->SetIntercept(LIntercept.release());
    }
  }
  if (TZnConnectionIntercept* LIntercept = LIOHandler->Intercept()) LIntercept->Connect(LConnection);
  DoConnect(AContext);
}

bool TZnCustomTCPServer::DoExecute(TZnContext* AContext) {
  if (OnExecute) OnExecute(AContext);
  TZnTCPConnection* LConnection = AContext ? AContext->Connection() : nullptr;
  return LConnection && LConnection->Connected();
}

void TZnCustomTCPServer::ContextDisconnected(TZnContext* AContext) {
  auto LReleaseIntercept = [AContext] {
    TZnTCPConnection* LConnection = AContext->Connection();
    TZnIOHandler* LIOHandler = LConnection ? LConnection->IOHandler() : nullptr;
    TZnConnectionIntercept* LIntercept = LIOHandler ? LIOHandler->Intercept() : nullptr;
    if (!LIntercept) return;
    // Closing the handler (the peer's close) may have disconnected it already.
    if (LIntercept->Connection()) LIntercept->Disconnect();
    // Only the intercept the server made is freed; one the program set stays the program's.
    if (LIntercept->Owner() == LConnection) {
      LIOHandler->SetIntercept(nullptr);
      delete LIntercept;
    }
  };
  try {
    DoDisconnect(AContext);
  } catch (...) {
    LReleaseIntercept();
    throw;
  }
  LReleaseIntercept();
}

void TZnCustomTCPServer::SendGreeting(TZnContext* AContext, TZnReply* AGreeting) {
  AContext->Connection()->IOHandler()->Write(&AGreeting->FormattedReply());
}

void TZnCustomTCPServer::Startup() {
  if (FBindings->Count() == 0) {
    FBindings->Add();
    if (GStack->SupportsIPv6()) FBindings->Add()->SetIPVersion(Zn_IPv6);
  }
  if (!FIOHandler) {
    auto LIOHandler = std::make_unique<TZnServerIOHandlerStack>();
    SetIOHandler(LIOHandler.get());
    FImplicitIOHandler = std::move(LIOHandler);
  }
  FIOHandler->Init();
  if (!FScheduler) {
    auto LScheduler = std::make_unique<TZnSchedulerOfThreadDefault>();
    SetScheduler(LScheduler.get());
    LScheduler->SetName(Format(RSTCPServerSchedulerName, Name()));
    FImplicitScheduler = std::move(LScheduler);
  }
  FScheduler->Init();

  try {
    for (int32_t I = 0; I < FBindings->Count(); ++I) {
      TZnSocketHandle* LBinding = FBindings->Items(I);
      LBinding->AllocateSocket(SOCK_STREAM, 0);
      // On Linux address reuse is safe (it never lets a second socket listen on a port in
      // use) and lets a restarted server bind while old connections linger in TIME_WAIT,
      // so the OS-dependent choice here is to set it.
      if (FReuseSocket != rsFalse) LBinding->SetSockOpt(SOL_SOCKET, SO_REUSEADDR, 1);
      LBinding->Bind();
    }
    DoAfterBind();
    FListenerThreads = std::make_unique<TZnThreadSafeList<TZnListenerThread>>();
    for (int32_t I = 0; I < FBindings->Count(); ++I) {
      TZnSocketHandle* LBinding = FBindings->Items(I);
      LBinding->Listen(FListenQueue);
      // The listener takes pending connections without a wait before each accept, and an
      // empty queue must not block it past a stop.
      if (GBSDStack) GBSDStack->SetBlocking(LBinding->Handle(), false);
      auto LListener = std::make_unique<TZnListenerThread>(this, LBinding);
      LListener->SetName(Format(RSTCPServerListenerThreadName, Name(), I + 1));
      LListener->OnBeforeRun = OnBeforeListenerRun;
      LListener->SetPriority(tpHighest);
      FListenerThreads->Add(LListener.get());
      LListener.release()->Start();
    }
  } catch (...) {
    AbandonStartup();
    throw;
  }
  FActive = true;
}

void TZnCustomTCPServer::AbandonStartup() {
  for (int32_t I = FBindings->Count() - 1; I >= 0; --I) FBindings->Items(I)->CloseSocket();
  FActive = true;
  SetActive(false);
}

void TZnCustomTCPServer::Shutdown() {
  FActive = false;
  TerminateListenerThreads();
  try {
    TerminateAllThreads();
  } catch (...) {
    if (FImplicitScheduler) SetScheduler(nullptr);
    throw;
  }
  if (FImplicitScheduler) SetScheduler(nullptr);
}

void TZnCustomTCPServer::TerminateListenerThreads() {
  if (!FListenerThreads) return;
  {
    TThreadList::TLocked LThreads(*FListenerThreads);
    // All are told first and waited for after, so that their last accept waits overlap.
    for (int I = 0; I < LThreads->Count(); ++I) {
      auto* LListener = static_cast<TZnListenerThread*>(LThreads->Items(I));
      LListener->Terminate();
      LListener->Binding()->CloseSocket();
    }
    for (int I = 0; I < LThreads->Count(); ++I) {
      auto* LListener = static_cast<TZnListenerThread*>(LThreads->Items(I));
      LListener->WaitFor();
      delete LListener;
    }
    LThreads->Clear();
  }
  FListenerThreads.reset();
}

void TZnCustomTCPServer::TerminateAllThreads() {
  {
    TThreadList::TLocked LContexts(FContexts);
    for (int I = 0; I < LContexts->Count(); ++I) {
      auto* LContext = static_cast<TZnContext*>(LContexts->Items(I));
      // Shutting the socket down is the part of a disconnect that is safe while the
      // connection's own thread uses it, and it waits for nothing: that thread wakes from
      // its wait, finds the connection ended and closes it itself. So every connection is
      // told at once, and all of them end together.
      if (TZnSocketHandle* LBinding = LContext->Binding()) {
        LBinding->ShutdownSocket();
      } else if (TZnTCPConnection* LConnection = LContext->Connection()) {
        LConnection->Disconnect(false);
      }
    }
  }
  // Unlocked: the ending connections leave Contexts.
  if (FScheduler) FScheduler->TerminateAllYarns();
  WaitForContexts();
}

void TZnCustomTCPServer::WaitForContexts() {
  // A worker frees its context after it has released its yarn (the default scheduler's
  // thread as it frees itself), so the yarns' end does not yet mean the contexts' end. Each
  // context leaving the list ends this wait's test.
  WaitSynchronizing([this] { return FContexts.IsEmpty(); });
}

}  // namespace Zarn
