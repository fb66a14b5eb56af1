#include <Zarn/Protocols/LineServices/ZnMappedPortUDP.h>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Core/ZnServerStop.h>

namespace Zarn {

namespace {
constexpr int32_t CDNSPort = 53;
}  // namespace

TZnMappedPortUDP::TZnMappedPortUDP(TComponent* AOwner) : TZnUDPServer(AOwner) {
  SetDefaultPort(CDNSPort);
  SetReceiveTimeout(DefaultReceiveTimeout);
  // The relay waits for the target: in the listener's thread, not the main thread's.
  SetThreadedEvent(true);
}

TZnMappedPortUDP::~TZnMappedPortUDP() { ZnStopBeforeDestroy(*this); }

void TZnMappedPortUDP::DoRequestNotify() {
  if (OnRequest) OnRequest(this);
}

void TZnMappedPortUDP::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  DoRequestNotify();
  TZnUDPClient LClient;
  LClient.SetHost(FMappedHost);
  LClient.SetPort(FMappedPort);
  LClient.SetIPVersion(ABinding->IPVersion());
  // Connected: only the target's datagrams reach this socket.
  LClient.Connect();
  LClient.SendBuffer(AData);
  TZnBytes LAnswer(static_cast<size_t>(LClient.BufferSize()));
  const int32_t LCount = LClient.ReceiveBuffer(LAnswer, ReceiveTimeout());
  if (LCount <= 0) return;
  LAnswer.resize(static_cast<size_t>(LCount));
  ABinding->SendTo(ABinding->PeerIP(), ABinding->PeerPort(), LAnswer, ABinding->IPVersion());
}

}  // namespace Zarn
