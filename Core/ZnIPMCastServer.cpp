/*
 * Sends datagrams to a multicast group through one socket that is opened on demand. GetBinding
 * creates, binds and joins that socket and then applies the stored time-to-live and loopback;
 * sending goes through it, so a send on an inactive component activates it. CloseBinding leaves
 * the group and discards the binding, while the stored settings survive for the next activation.
 */
#include <Zarn/Core/ZnIPMCastServer.h>

namespace Zarn {

TZnIPMCastServer::TZnIPMCastServer(TComponent* AOwner) : TZnIPMCastBase(AOwner) {}

TZnIPMCastServer::~TZnIPMCastServer() { SetActive(false); }

bool TZnIPMCastServer::GetActive() {
  return TZnIPMCastBase::GetActive() || (FBinding && FBinding->HandleAllocated());
}

TZnSocketHandle* TZnIPMCastServer::GetBinding() {
  if (!FBinding) FBinding = std::make_unique<TZnSocketHandle>();
  if (!FBinding->HandleAllocated()) {
    FBinding->AllocateSocket(SOCK_DGRAM);
    try {
      FBinding->Bind();
      GStack->AddMulticastMembership(FBinding->Handle(), FMulticastGroup, FBinding->IP(), FBinding->IPVersion());
      ApplyTimeToLive();
      ApplyLoopback();
    } catch (...) {
      // Without this the handle would stay allocated, and the next GetBinding would return a
      // socket that never finished its setup instead of trying again.
      FBinding->CloseSocket();
      throw;
    }
  }
  return FBinding.get();
}

void TZnIPMCastServer::CloseBinding() {
  if (!FBinding) return;
  if (FBinding->HandleAllocated()) {
    try {
      // Needs the open handle and its bound address, so it runs before the binding is freed.
      GStack->DropMulticastMembership(FBinding->Handle(), FMulticastGroup, FBinding->IP(), FBinding->IPVersion());
    } catch (const EZnSocketError&) {
      // Freeing the binding closes the socket, which leaves the group all the same.
    }
  }
  FBinding.reset();
}

void TZnIPMCastServer::ApplyTimeToLive() {
  // With no open socket the value is only stored, and GetBinding applies it later.
  if (FBinding && FBinding->HandleAllocated()) {
    GStack->SetMulticastTTL(FBinding->Handle(), FTimeToLive, FBinding->IPVersion());
  }
}

void TZnIPMCastServer::ApplyLoopback() {
  if (FBinding && FBinding->HandleAllocated()) {
    GStack->SetLoopBack(FBinding->Handle(), FLoopback, FBinding->IPVersion());
  }
}

void TZnIPMCastServer::SetTTL(uint8_t AValue) {
  if (AValue == FTimeToLive) return;
  FTimeToLive = AValue;
  ApplyTimeToLive();
}

void TZnIPMCastServer::SetLoopback(bool AValue) {
  if (AValue == FLoopback) return;
  FLoopback = AValue;
  ApplyLoopback();
}

void TZnIPMCastServer::MulticastBuffer(const std::string& AHost, int32_t APort, const TZnBytes& ABuffer) {
  // Checked before GetBinding, so a bad address opens no socket.
  CheckMulticastGroup(AHost);
  TZnSocketHandle* LBinding = GetBinding();
  LBinding->SendTo(AHost, APort, ABuffer, LBinding->IPVersion());
}

void TZnIPMCastServer::Send(const std::string& AData) { Send(ToBytes(AData, enANSI)); }

void TZnIPMCastServer::Send(const TZnBytes& ABuffer) { MulticastBuffer(FMulticastGroup, FPort, ABuffer); }

}  // namespace Zarn
