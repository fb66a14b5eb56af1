#include <Zarn/Core/ZnIPMCastClient.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnIPMCastListenerThread::TZnIPMCastListenerThread(TZnIPMCastClient* AClient)
    : TZnThread(true, true), FBufferSize(AClient->BufferSize()), FClient(AClient) {}

TZnIPMCastListenerThread::~TZnIPMCastListenerThread() { Shutdown(); }

void TZnIPMCastListenerThread::BeforeRun() { FReadList = ZnMakeBindingsReadList(*FClient->Bindings()); }

void TZnIPMCastListenerThread::AfterRun() { FReadList.reset(); }

void TZnIPMCastListenerThread::Run() {
  ZnForEachReadableBinding(*FReadList, *FClient->Bindings(), FAcceptWait, *this, [this](TZnSocketHandle& ABinding) {
    ZnReceiveDatagram(ABinding, FIncomingData, FBufferSize);
    // Deactivation wakes the receive with an empty result: that is no datagram.
    if (Stopped()) return;
    EZnUDPReceiveErrorZeroBytes::IfTrue(FIncomingData.empty(), RSIPMCastReceiveError0);
    auto LDeliver = [&] { FClient->PacketReceived(FIncomingData, &ABinding); };
    if (FClient->ThreadedEvent()) {
      LDeliver();
    } else {
      Synchronize(LDeliver);
    }
  });
}

bool TZnIPMCastListenerThread::HandleRunException(const Exception& AException) {
  return dynamic_cast<const EZnUDPReceiveErrorZeroBytes*>(&AException) != nullptr;
}

// ---------------------------------------------------------------------------------------

TZnIPMCastClient::TZnIPMCastClient(TComponent* AOwner)
    : TZnIPMCastBase(AOwner), FBindings(std::make_unique<TZnSocketHandles>(this)) {}

TZnIPMCastClient::~TZnIPMCastClient() { SetActive(false); }

bool TZnIPMCastClient::GetActive() {
  if (TZnIPMCastBase::GetActive()) return true;
  TZnSocketHandle* LBinding = FCurrentBinding.load();
  return LBinding && LBinding->HandleAllocated();
}

void TZnIPMCastClient::SetBindings(const TZnSocketHandles* AValue) {
  SetActive(false);
  FBindings->Assign(AValue);
}

void TZnIPMCastClient::SetDefaultPort(int32_t AValue) {
  if (AValue == FBindings->DefaultPort()) return;
  FBindings->SetDefaultPort(AValue);
  SetPort(AValue);
}

TZnSocketHandle* TZnIPMCastClient::GetBinding() {
  if (TZnSocketHandle* LBinding = FCurrentBinding.load()) return LBinding;
  if (FBindings->Count() == 0) {
    EZnMCastNoBindings::IfTrue(DefaultPort() <= 0, RSIPMCastNoBindings);
    FBindings->Add();
  }
  try {
    for (int32_t I = 0; I < FBindings->Count(); ++I) {
      TZnSocketHandle* LBinding = (*FBindings)[I];
      LBinding->AllocateSocket(SOCK_DGRAM);
      LBinding->Bind();
      GStack->AddMulticastMembership(LBinding->Handle(), FMulticastGroup, LBinding->IP(), LBinding->IPVersion());
    }
  } catch (...) {
    // No half-joined client: what was bound is released again (closing leaves the group).
    CloseSockets();
    throw;
  }
  FCurrentBinding = (*FBindings)[0];
  FListenerThread = std::make_unique<TZnIPMCastListenerThread>(this);
  FListenerThread->Start();
  return FCurrentBinding.load();
}

void TZnIPMCastClient::CloseSockets() {
  for (int32_t I = 0; I < FBindings->Count(); ++I) (*FBindings)[I]->CloseSocket();
}

void TZnIPMCastClient::CloseBinding() {
  if (!FCurrentBinding.load()) return;
  FListenerThread->Stop();
  // Shut, not closed, first: that releases the listener at once, and it never waits on a
  // handle the system could hand to someone else meanwhile.
  ZnReleaseBindingReceivers(*FBindings);
  // In the main thread this wait runs the synchronized calls the listener may be making.
  FListenerThread->WaitFor();
  for (int32_t I = 0; I < FBindings->Count(); ++I) {
    TZnSocketHandle* LBinding = (*FBindings)[I];
    if (!LBinding->HandleAllocated()) continue;
    try {
      GStack->DropMulticastMembership(LBinding->Handle(), FMulticastGroup, "0.0.0.0", Zn_IPv4);
    } catch (const EZnSocketError&) {
      // The socket is closed next, which leaves the group all the same.
    }
  }
  CloseSockets();
  FListenerThread.reset();
  FCurrentBinding = nullptr;
}

void TZnIPMCastClient::PacketReceived(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  FCurrentBinding = ABinding;
  DoIPMCastRead(AData, ABinding);
}

void TZnIPMCastClient::DoIPMCastRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  if (OnIPMCastRead) OnIPMCastRead(this, AData, ABinding);
}

}  // namespace Zarn
