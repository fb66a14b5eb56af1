#include <Zarn/Core/ZnSimpleServer.h>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

namespace {

// The proxy of a socket handler when one is set and enabled.
TZnCustomTransparentProxy* EnabledProxyOf(TZnIOHandlerSocket* ASocket) {
  if (!ASocket) return nullptr;
  TZnCustomTransparentProxy* LProxy = ASocket->TransparentProxy();
  return LProxy && LProxy->Enabled() ? LProxy : nullptr;
}

}  // namespace

TZnSimpleServer::TZnSimpleServer(TComponent* AOwner) : TZnTCPConnection(AOwner) {}

void TZnSimpleServer::SetIPVersion(TZnIPVersion AValue) {
  FIPVersion = AValue;
  if (Socket()) Socket()->SetIPVersion(AValue);
}

TZnSocketHandle* TZnSimpleServer::GetBinding() const { return Socket() ? Socket()->Binding() : nullptr; }

void TZnSimpleServer::DoBeforeBind() {
  if (OnBeforeBind) OnBeforeBind(this);
}

void TZnSimpleServer::DoAfterBind() {
  if (OnAfterBind) OnAfterBind(this);
}

void TZnSimpleServer::Abort() { FAbortRequested = true; }

void TZnSimpleServer::EndListen() {
  FAbortRequested = false;
  FListening = false;
}

void TZnSimpleServer::BeginListen() {
  if (TZnCustomTransparentProxy* LProxy = EnabledProxyOf(Socket())) {
    LProxy->Bind(IOHandler(), FBoundPort);
  } else {
    if (!GetBinding()) {
      EndListen();
      if (!IOHandler()) CreateIOHandler();
      // Opening a handler without host and port makes its binding without connecting.
      IOHandler()->Open();
      EZnCannotUseNonSocketIOHandler::IfNotAssigned(GetBinding(), RSCannotUseNonSocketIOHandler);
    }
    LocalBind();
    GetBinding()->Listen(15);
  }
  FListening = true;
}

void TZnSimpleServer::LocalBind() {
  TZnSocketHandle* LBinding = GetBinding();
  try {
    DoBeforeBind();
    LBinding->SetIPVersion(FIPVersion);
    LBinding->AllocateSocket(SOCK_STREAM, 0);
    FListenHandle = LBinding->Handle();
    LBinding->SetIP(FBoundIP);
    LBinding->SetPort(FBoundPort);
    LBinding->SetClientPortMin(FBoundPortMin);
    LBinding->SetClientPortMax(FBoundPortMax);
    LBinding->Bind();
    DoAfterBind();
  } catch (...) {
    FListenHandle = -1;
    throw;
  }
}

void TZnSimpleServer::CloseListening() {
  TZnSocketHandle* LBinding = GetBinding();
  if (FListenHandle != -1) {
    // Unless a connection was accepted into it, the binding still holds the listening socket.
    if (LBinding && LBinding->Handle() == FListenHandle) {
      LBinding->CloseSocket();
    } else {
      GStack->Disconnect(FListenHandle);
    }
    FListenHandle = -1;
  }
  EndListen();
}

bool TZnSimpleServer::Listen() {
  if (!FListening) BeginListen();
  CheckConnected();
  bool LResult = false;
  try {
    if (TZnCustomTransparentProxy* LProxy = EnabledProxyOf(Socket())) {
      while (!LResult && !FAbortRequested) LResult = LProxy->Listen(IOHandler(), FAcceptWait);
    } else {
      TZnSocketHandle* LBinding = GetBinding();
      while (!LResult && !FAbortRequested) LResult = LBinding->Select(FAcceptWait);
      if (LResult) {
        LBinding->Listen(1);
        // The binding becomes the accepted connection; it lets go of the listening socket
        // first (without closing it) so that accepting cannot close it under the accept.
        LBinding->Reset(false);
        LResult = LBinding->Accept(FListenHandle);
        if (LResult) IOHandler()->AfterAccept();
      }
    }
  } catch (...) {
    CloseListening();
    throw;
  }
  CloseListening();
  return LResult;
}

}  // namespace Zarn
