#include <Zarn/Core/ZnUDPServer.h>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {

TZnUDPListenerThread::TZnUDPListenerThread(int32_t ABufferSize, TZnUDPServer* AServer)
    : TZnThread(true, true), FBufferSize(ABufferSize), FServer(AServer) {
  FIncomingData.resize(static_cast<size_t>(ABufferSize));
}

TZnUDPListenerThread::~TZnUDPListenerThread() { Shutdown(); }

void TZnUDPListenerThread::BeforeRun() { FReadList = ZnMakeBindingsReadList(*FServer->Bindings()); }

void TZnUDPListenerThread::AfterRun() { FReadList.reset(); }

void TZnUDPListenerThread::Dispatch(const std::function<void()>& AMethod) {
  if (FServer->ThreadedEvent()) {
    AMethod();
  } else {
    Synchronize(AMethod);
  }
}

void TZnUDPListenerThread::Run() {
  ZnForEachReadableBinding(*FReadList, *FServer->Bindings(), FAcceptWait, *this, [this](TZnSocketHandle& ABinding) {
    try {
      // A datagram longer than BufferSize is dropped and reported, never passed on cut.
      ZnReceiveDatagram(ABinding, FIncomingData, FBufferSize, true);
      // Deactivation wakes the receive with an empty result: that is no datagram.
      if (Stopped()) return;
      Dispatch([&] { FServer->PacketReceived(FIncomingData, &ABinding); });
    } catch (const Exception& E) {
      FLastExceptionMessage = E.Message();
      FLastExceptionClass = &typeid(E);
      Dispatch([&] { FServer->ExceptionRaised(&ABinding, FLastExceptionMessage, FLastExceptionClass); });
    }
  });
}

// ---------------------------------------------------------------------------------------

TZnUDPServer::TZnUDPServer(TComponent* AOwner)
    : TZnUDPBase(AOwner), FBindings(std::make_unique<TZnSocketHandles>(this)) {}

TZnUDPServer::~TZnUDPServer() { SetActive(false); }

bool TZnUDPServer::GetActive() {
  if (TZnUDPBase::GetActive()) return true;
  TZnSocketHandle* LBinding = FCurrentBinding.load();
  return LBinding && LBinding->HandleAllocated();
}

TZnSocketHandle* TZnUDPServer::GetBinding() {
  if (TZnSocketHandle* LBinding = FCurrentBinding.load()) return LBinding;
  if (FBindings->Count() == 0) FBindings->Add();
  try {
    for (int32_t I = 0; I < FBindings->Count(); ++I) {
      TZnSocketHandle* LBinding = (*FBindings)[I];
      LBinding->AllocateSocket(SOCK_DGRAM);
      LBinding->Bind();
    }
  } catch (...) {
    // No half-bound server: what was bound is released again.
    CloseSockets();
    throw;
  }
  FCurrentBinding = (*FBindings)[0];
  FListenerThread = std::make_unique<TZnUDPListenerThread>(FBufferSize, this);
  FListenerThread->Start();
  BroadcastEnabledChanged();
  return FCurrentBinding.load();
}

void TZnUDPServer::SetBindings(const TZnSocketHandles* AValue) {
  EZnUDPServerException::IfTrue(Active() && !IsDesigning() && !IsLoading(), RSTCPServerCannotPerformTaskWhileActive);
  FBindings->Assign(AValue);
}

void TZnUDPServer::CloseSockets() {
  for (int32_t I = 0; I < FBindings->Count(); ++I) (*FBindings)[I]->CloseSocket();
}

void TZnUDPServer::CloseBinding() {
  if (!FCurrentBinding.load()) return;
  FListenerThread->Stop();
  // The sockets are shut rather than closed first: that releases the listener at once,
  // and it never waits on a handle the system could hand to someone else meanwhile.
  ZnReleaseBindingReceivers(*FBindings);
  // In the main thread this wait runs the synchronized calls the listener may be making.
  FListenerThread->WaitFor();
  CloseSockets();
  FListenerThread.reset();
  FCurrentBinding = nullptr;
}

void TZnUDPServer::BroadcastEnabledChanged() {
  if (!Active()) return;
  for (int32_t I = 0; I < FBindings->Count(); ++I) SetBroadcastFlag(FBroadcastEnabled, (*FBindings)[I]);
}

void TZnUDPServer::PacketReceived(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  FCurrentBinding = ABinding;
  DoUDPRead(AData, ABinding);
}

void TZnUDPServer::ExceptionRaised(TZnSocketHandle* ABinding, const std::string& AMessage,
                                   const std::type_info* AExceptionClass) {
  FCurrentBinding = ABinding;
  DoOnUDPException(ABinding, AMessage, AExceptionClass);
}

void TZnUDPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  if (OnUDPRead) OnUDPRead(this, AData, ABinding);
}

void TZnUDPServer::DoOnUDPException(TZnSocketHandle* ABinding, const std::string& AMessage,
                                    const std::type_info* AExceptionClass) {
  if (OnUDPException) OnUDPException(this, ABinding, AMessage, AExceptionClass);
}

}  // namespace Zarn
