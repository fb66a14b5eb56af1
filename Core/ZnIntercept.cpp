/*
 * Passes connect, disconnect and data events along a singly linked chain of filters. Connecting
 * and sending run this link's handler before the next link, while receiving and disconnecting run
 * the next link first.
 */
#include <Zarn/Core/ZnIntercept.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnConnectionIntercept::TZnConnectionIntercept(TComponent* AOwner) : TZnBaseComponent(AOwner) {}

void TZnConnectionIntercept::SetIntercept(TZnConnectionIntercept* AValue) {
  // Walking on from AValue finds both a link to itself and a longer loop, and the walk ends
  // because earlier calls kept the chain free of loops.
  for (TZnConnectionIntercept* LLink = AValue; LLink != nullptr; LLink = LLink->FIntercept) {
    if (LLink == this) EZnInterceptCircularLink::Toss(Format(RSInterceptCircularLink, ClassName()));
  }
  if (AValue == FIntercept) return;
  if (FIntercept != nullptr) RemoveFreeNotification(FIntercept);
  FIntercept = AValue;
  if (FIntercept != nullptr) FreeNotification(FIntercept);
}

void TZnConnectionIntercept::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnBaseComponent::Notification(AComponent, AOperation);
  // The link is not owned, so it is dropped here before the pointer can dangle.
  if (AOperation == opRemove && AComponent == FIntercept) FIntercept = nullptr;
}

void TZnConnectionIntercept::Connect(TComponent* AConnection) {
  FConnection = AConnection;
  if (OnConnect) OnConnect(this);
  if (FIntercept != nullptr) FIntercept->Connect(AConnection);
}

void TZnConnectionIntercept::Disconnect() {
  if (FIntercept != nullptr) FIntercept->Disconnect();
  if (OnDisconnect) OnDisconnect(this);
  FConnection = nullptr;
}

void TZnConnectionIntercept::Receive(TZnBytes& ABuffer) {
  if (FIntercept != nullptr) FIntercept->Receive(ABuffer);
  if (OnReceive) OnReceive(this, ABuffer);
}

void TZnConnectionIntercept::Send(TZnBytes& ABuffer) {
  if (OnSend) OnSend(this, ABuffer);
  if (FIntercept != nullptr) FIntercept->Send(ABuffer);
}

}  // namespace Zarn
