#include <Zarn/Core/ZnIOHandlerSocket.h>

#include <typeinfo>

#include <Zarn/Core/ZnSocks.h>

namespace Zarn {

TZnIOHandlerSocket::TZnIOHandlerSocket(TComponent* AOwner) : TZnIOHandler(AOwner) {}

TZnIOHandlerSocket::~TZnIOHandlerSocket() {
  if (FBinding) FBinding->CloseSocket();
}

void TZnIOHandlerSocket::Open() {
  TZnIOHandler::Open();
  if (FBinding) {
    // A socket still open from an earlier connection would otherwise be forgotten, not closed.
    FBinding->CloseSocket();
    FBinding->Reset(true);
  } else {
    FBinding = std::make_unique<TZnSocketHandle>();
  }
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  if (!FHost.empty() && FPort > 0) ConnectClient();
}

void TZnIOHandlerSocket::ConnectClient() {
  DoBeforeBind();
  FBinding->SetIPVersion(FIPVersion);
  FBinding->AllocateSocket(SOCK_STREAM, 0);
  DoSocketAllocated();
  if (!FBoundIP.empty()) FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortMin(FBoundPortMin);
  FBinding->SetClientPortMax(FBoundPortMax);
  // Without a bound address, port or port range the connect itself picks the local address
  // and port, as a bind to any address and port 0 would: no call for it.
  const bool LRange = FBinding->ClientPortMin() != 0 && FBinding->ClientPortMax() != 0;
  if (!FBinding->IP().empty() || FBinding->Port() != 0 || LRange) FBinding->Bind();
  ApplyNagle();
  DoAfterBind();
}

void TZnIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  TZnIOHandler::Close();
}

bool TZnIOHandlerSocket::Connected() {
  return (BindingAllocated() && TZnIOHandler::Connected()) || !InputBufferIsEmpty();
}

std::string TZnIOHandlerSocket::GetDestination() const {
  if (FPort > 0 && FPort != FDefaultPort) return FHost + ":" + IntToStr(FPort);
  return FHost;
}

void TZnIOHandlerSocket::SetDestination(const std::string& AValue) {
  const size_t LColon = AValue.rfind(':');
  if (LColon == std::string::npos) return;
  SetHost(AValue.substr(0, LColon));
  SetPort(StrToIntDef(Trim(AValue.substr(LColon + 1, 255)), FDefaultPort));
}

void TZnIOHandlerSocket::SetUseNagle(bool AValue) {
  if (AValue == FUseNagle) return;
  FUseNagle = AValue;
  ApplyNagle();
}

void TZnIOHandlerSocket::ApplyNagle() {
  if (BindingAllocated()) FBinding->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, FUseNagle ? Zn_SO_False : Zn_SO_True);
}

void TZnIOHandlerSocket::DoBeforeBind() {
  if (OnBeforeBind) OnBeforeBind(this);
}

void TZnIOHandlerSocket::DoAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TZnIOHandlerSocket::DoSocketAllocated() {
  if (OnSocketAllocated) OnSocketAllocated(this);
}

TZnCustomTransparentProxy* TZnIOHandlerSocket::GetTransparentProxy() {
  if (FTransparentProxy) return FTransparentProxy;
  // Reading the property always yields an object: a private SOCKS proxy, disabled until
  // its version is set.
  if (!FOwnedProxy) FOwnedProxy = std::make_unique<TZnSocksInfo>();
  return FOwnedProxy.get();
}

void TZnIOHandlerSocket::SetTransparentProxy(TZnCustomTransparentProxy* AProxy) {
  if (AProxy && AProxy == FTransparentProxy) return;
  if (FTransparentProxy) {
    FTransparentProxy->RemoveFreeNotification(this);
    FTransparentProxy = nullptr;
  }
  if (!AProxy) {
    FOwnedProxy.reset();
  } else if (AProxy->Owner()) {
    // Placed by the program: followed, and forgotten when it is destroyed.
    FOwnedProxy.reset();
    FTransparentProxy = AProxy;
    AProxy->FreeNotification(this);
  } else if (AProxy != FOwnedProxy.get()) {
    // Without an owner: a private copy of the same class carries its settings.
    if (!FOwnedProxy || FOwnedProxy->ClassType() != AProxy->ClassType()) {
      FOwnedProxy = AProxy->ClassType().Create(nullptr);
    }
    FOwnedProxy->Assign(AProxy);
  }
}

TZnCustomTransparentProxy* TZnIOHandlerSocket::EnabledProxy() const {
  TZnCustomTransparentProxy* LProxy = FTransparentProxy ? FTransparentProxy : FOwnedProxy.get();
  return LProxy && LProxy->Enabled() ? LProxy : nullptr;
}

void TZnIOHandlerSocket::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && AComponent == FTransparentProxy) FTransparentProxy = nullptr;
  TZnIOHandler::Notification(AComponent, AOperation);
}

}  // namespace Zarn
