/*
 * Keeps a TCP client's settings in its own fields and copies them into whatever I/O handler is
 * current, so they can be set before a handler exists and outlast one that is replaced. Setters
 * copy one value at once, while ApplySettings copies the whole set when a handler is assigned and
 * again at the start of each connection attempt. Connect makes a handler if none is assigned,
 * opens it and undoes the attempt on failure. The other connecting calls go through it.
 */
#include <Zarn/Core/ZnTCPClient.h>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnTCPClientCustom::TZnTCPClientCustom(TComponent* AOwner) : TZnTCPConnection(AOwner) {}

void TZnTCPClientCustom::SetBoundIP(const std::string& AValue) {
  FBoundIP = AValue;
  if (Socket()) Socket()->SetBoundIP(AValue);
}

void TZnTCPClientCustom::SetBoundPort(int32_t AValue) {
  FBoundPort = AValue;
  if (Socket()) Socket()->SetBoundPort(AValue);
}

void TZnTCPClientCustom::SetBoundPortMax(int32_t AValue) {
  FBoundPortMax = AValue;
  if (Socket()) Socket()->SetBoundPortMax(AValue);
}

void TZnTCPClientCustom::SetBoundPortMin(int32_t AValue) {
  FBoundPortMin = AValue;
  if (Socket()) Socket()->SetBoundPortMin(AValue);
}

void TZnTCPClientCustom::SetConnectTimeout(int32_t AValue) {
  FConnectTimeout = AValue;
  if (IOHandler()) IOHandler()->SetConnectTimeout(AValue);
}

void TZnTCPClientCustom::SetHost(const std::string& AValue) {
  FHost = AValue;
  if (IOHandler()) IOHandler()->SetHost(AValue);
}

void TZnTCPClientCustom::SetIPVersion(TZnIPVersion AValue) {
  FIPVersion = AValue;
  if (Socket()) Socket()->SetIPVersion(AValue);
}

void TZnTCPClientCustom::SetPort(int32_t AValue) {
  FPort = AValue;
  if (IOHandler()) IOHandler()->SetPort(AValue);
}

// The handler's value wins, so a time-out changed directly on the handler shows here while
// FReadTimeout keeps the last one set through the client.
int32_t TZnTCPClientCustom::ReadTimeout() const {
  return IOHandler() ? IOHandler()->ReadTimeout() : FReadTimeout;
}

void TZnTCPClientCustom::SetReadTimeout(int32_t AValue) {
  FReadTimeout = AValue;
  if (IOHandler()) IOHandler()->SetReadTimeout(AValue);
}

void TZnTCPClientCustom::SetIOHandler(TZnIOHandler* AValue) {
  TZnTCPConnection::SetIOHandler(AValue);
  if (IOHandler()) ApplySettings();
}

// Needs a current handler, as LHandler is used unchecked; both callers make sure of one first.
void TZnTCPClientCustom::ApplySettings() {
  TZnIOHandler* LHandler = IOHandler();
  if (!FDestination.empty()) LHandler->SetDestination(FDestination);
  LHandler->SetPort(FPort);
  LHandler->SetHost(FHost);
  LHandler->SetConnectTimeout(FConnectTimeout);
  LHandler->SetReadTimeout(FReadTimeout);
  if (TZnIOHandlerSocket* LSocket = Socket()) {
    LSocket->SetBoundIP(FBoundIP);
    LSocket->SetBoundPort(FBoundPort);
    LSocket->SetBoundPortMin(FBoundPortMin);
    LSocket->SetBoundPortMax(FBoundPortMax);
    LSocket->SetIPVersion(FIPVersion);
    LSocket->OnBeforeBind = OnBeforeBind;
    LSocket->OnAfterBind = OnAfterBind;
  }
}

std::unique_ptr<TZnIOHandler> TZnTCPClientCustom::MakeImplicitClientHandler() {
  return TZnIOHandler::MakeDefaultIOHandler();
}

void TZnTCPClientCustom::DoOnConnected() {
  if (OnConnected) OnConnected(this);
}

void TZnTCPClientCustom::Connect() {
  // These checks stand outside the try, so a refused call leaves an open connection alone.
  if (Connected()) EZnAlreadyConnected::Toss(RSAlreadyConnected);
  if (FHost.empty()) EZnHostRequired::Toss("");
  if (FPort == 0) EZnPortRequired::Toss("");
  if (!IOHandler()) {
    SetIOHandler(MakeImplicitClientHandler().release());
    IOHandler()->OnStatus = OnStatus;  // resolve and connect status reach the same handler
    SetManagedIOHandler(true);
  }
  try {
    // Needed even for a handler assigned earlier: Destination, OnBeforeBind and OnAfterBind have
    // no setter that forwards them, so later changes arrive only here.
    ApplySettings();
    IOHandler()->Open();
    if (IOHandler()->Intercept()) IOHandler()->Intercept()->Connect(this);
    DoStatus(hsConnected);
    // An exception from the OnConnected handler also lands in the catch below and closes the new
    // connection.
    DoOnConnected();
  } catch (...) {
    if (TZnIOHandler* LHandler = IOHandler()) {
      LHandler->Close();
      // Bytes a failed negotiation left unread would keep the handler Connected and
      // refuse the next Connect.
      if (LHandler->InputBuffer()) LHandler->InputBuffer()->Clear();
      // An assigned handler stays in place for a retry; a managed one is dropped, so the next
      // Connect makes another.
      if (ManagedIOHandler()) SetIOHandler(nullptr);
    }
    throw;
  }
}

// Uses the port already set; if that is 0, EZnPortRequired is raised with the new host kept.
void TZnTCPClientCustom::Connect(const std::string& AHost) {
  SetHost(AHost);
  Connect();
}

void TZnTCPClientCustom::Connect(const std::string& AHost, int32_t APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

std::string TZnTCPClientCustom::ConnectAndGetAll() {
  // Outside the try because a failed Connect does its own cleanup.
  Connect();
  std::string LResult;
  try {
    LResult = IOHandler()->AllData();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return LResult;
}

}  // namespace Zarn
