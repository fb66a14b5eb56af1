/*
 * Keeps the TLS mode, the I/O handler and the port of protocol clients and servers in step, and
 * carries a client through the start of TLS or its failure. The setters accept a TLS mode only
 * with a TLS handler, but store it unchecked while the component loads, so Loaded, Connect and
 * CheckOkToBeActive check again. On the client, Connect chooses between TLS at once and plain
 * text; with plain text, TLSHandshake switches later. A failure passes through a Process method,
 * which asks the matching event unless TLS is required, and then a method that disconnects and
 * raises.
 */
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>

#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

// ---------------------------------------------------------------------------------------
// TZnExplicitTLSClient

TZnExplicitTLSClient::TZnExplicitTLSClient(TComponent* AOwner)
    : TZnTCPClientCustom(AOwner), FCapabilityList(std::make_unique<TStringList>()) {}

TZnExplicitTLSClient::~TZnExplicitTLSClient() = default;

void TZnExplicitTLSClient::Loaded() {
  TZnTCPClientCustom::Loaded();
  // A mode read during loading was stored without a handler check, so a TLS mode left without a
  // TLS handler falls back here. The inherited Loaded runs first: while IsLoading still holds,
  // SetUseTLS would only store the mode and leave the port alone.
  if (FUseTLS != utUseRequireTLS && dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler()) == nullptr)
    SetUseTLS(utNoTLSSupport);
}

void TZnExplicitTLSClient::SetIOHandler(TZnIOHandler* AValue) {
  TZnTCPClientCustom::SetIOHandler(AValue);
  // Requiring TLS stays required: a plain handler never turns it into a plain login.
  if (FUseTLS != utNoTLSSupport && FUseTLS != utUseRequireTLS &&
      dynamic_cast<TZnSSLIOHandlerSocketBase*>(AValue) == nullptr)
    SetUseTLS(utNoTLSSupport);
}

void TZnExplicitTLSClient::SetUseTLS(TZnUseTLS AValue) {
  if (Connected()) throw EZnTLSClientCanNotSetWhileConnected();
  // During loading the port and handler may not be set yet, so the value is taken as it is, with
  // no check and no port change.
  if (IsLoading()) {
    FUseTLS = AValue;
    return;
  }
  if (AValue != utNoTLSSupport) CheckIfCanUseTLS();
  if (AValue != FUseTLS) {
    // With a plain port of 110 and an implicit one of 995, choosing utUseImplicitTLS turns 110
    // into 995, and any other mode turns 995 back into 110. A port of 8110 matches neither and
    // stays.
    if (AValue == utUseImplicitTLS) {
      if (FPort == FPlainPort) SetPort(FImplicitTLSPort);
    } else if (FPort == FImplicitTLSPort) {
      SetPort(FPlainPort);
    }
    FUseTLS = AValue;
  }
}

bool TZnExplicitTLSClient::GetSupportsTLS() { return false; }

void TZnExplicitTLSClient::CheckIfCanUseTLS() {
  if (dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler()) == nullptr) throw EZnTLSClientSSLIOHandlerRequred();
}

void TZnExplicitTLSClient::Connect() {
  if (Connected()) EZnAlreadyConnected::Toss(RSAlreadyConnected);
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  if (LHandler != nullptr) {
    // Set anew on each connect, because TLSHandshake clears PassThrough and a second session would
    // otherwise begin in TLS before the start command.
    LHandler->SetPassThrough(FUseTLS != utUseImplicitTLS);
  } else if (FUseTLS == utUseRequireTLS) {
    throw EZnTLSClientSSLIOHandlerRequred();
  }
  TZnTCPClientCustom::Connect();
}

void TZnExplicitTLSClient::TLSHandshake() {
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  if (LHandler == nullptr) {
    // Handled like a failed handshake, so the mode and the event decide; when the event lets it go
    // on, this call returns with the connection still plain.
    ProcessTLSHandShakeFailed(RSTLSSSLIOHandlerRequired);
    return;
  }
  try {
    LHandler->SetPassThrough(false);
  } catch (const std::exception& E) {
    // The TLS layer's own reason (a certificate that does not verify, a peer that speaks
    // no TLS) goes into the message.
    ProcessTLSHandShakeFailed(E.what());
  } catch (...) {
    ProcessTLSHandShakeFailed(std::string());
  }
}

void TZnExplicitTLSClient::ProcessTLSNotAvail() {
  // The mode is tested first, so under utUseRequireTLS the event does not fire and has no chance
  // to continue in plain text. The two methods below follow the same pattern.
  if (FUseTLS == utUseRequireTLS || !DoOnTLSNotAvailable()) TLSNotAvailable();
}

void TZnExplicitTLSClient::ProcessTLSNegCmdFailed() {
  if (FUseTLS == utUseRequireTLS || !DoOnTLSNegCmdFailed()) TLSNegCmdFailed();
}

void TZnExplicitTLSClient::ProcessTLSHandShakeFailed(const std::string& AReason) {
  if (FUseTLS == utUseRequireTLS || !DoOnTLSHandShakeFailed()) TLSHandShakeFailed(AReason);
}

bool TZnExplicitTLSClient::DoOnTLSNotAvailable() {
  // With no event assigned the preset is the answer: optional TLS goes on in plain text here,
  // while the other two failures stop the session.
  bool LContinue = true;
  if (OnTLSNotAvailable) OnTLSNotAvailable(this, LContinue);
  return LContinue;
}

bool TZnExplicitTLSClient::DoOnTLSNegCmdFailed() {
  bool LContinue = false;
  if (OnTLSNegCmdFailed) OnTLSNegCmdFailed(this, LContinue);
  return LContinue;
}

bool TZnExplicitTLSClient::DoOnTLSHandShakeFailed() {
  bool LContinue = false;
  if (OnTLSHandShakeFailed) OnTLSHandShakeFailed(this, LContinue);
  return LContinue;
}

namespace {

/// Disconnects AClient when it is connected; a failure of the disconnect itself gives way
/// to the TLS failure being raised.
void DisconnectQuietly(TZnTCPConnection* AClient) {
  try {
    if (AClient->Connected()) AClient->Disconnect();
  } catch (...) {
  }
}

}  // namespace

void TZnExplicitTLSClient::TLSNotAvailable() {
  DisconnectQuietly(this);
  throw EZnTLSClientTLSNotAvailable();
}

void TZnExplicitTLSClient::TLSNegCmdFailed() {
  DisconnectQuietly(this);
  throw EZnTLSClientTLSNegCmdFailed();
}

void TZnExplicitTLSClient::TLSHandShakeFailed(const std::string& AReason) {
  // After a failed handshake nothing more may be said in either form: no goodbye command.
  try {
    Disconnect(false);
  } catch (...) {
  }
  // An empty reason, as left by an exception that is not a std::exception, selects the message
  // that has no place for one.
  throw EZnTLSClientTLSHandShakeFailed(AReason.empty() ? std::string(RSTLSSLHandShakeFailed)
                                                       : Format(RSTLSSLHandShakeFailedReason, AReason));
}

// ---------------------------------------------------------------------------------------
// TZnExplicitTLSServer

void TZnExplicitTLSServer::Loaded() {
  TZnCmdTCPServer::Loaded();
  if (IOHandler() == nullptr && FUseTLS != utUseRequireTLS) SetUseTLS(utNoTLSSupport);
}

void TZnExplicitTLSServer::SetIOHandler(TZnServerIOHandler* AValue) {
  TZnCmdTCPServer::SetIOHandler(AValue);
  if (FUseTLS != utNoTLSSupport && FUseTLS != utUseRequireTLS &&
      dynamic_cast<TZnServerIOHandlerSSLBase*>(AValue) == nullptr)
    SetUseTLS(utNoTLSSupport);
}

void TZnExplicitTLSServer::SetUseTLS(TZnUseTLS AValue) {
  // At design time Active is only a stored property, so the mode may still change there.
  if (Active() && !IsDesigning()) throw EZnTLSClientCanNotSetWhileActive();
  if (IsLoading()) {
    FUseTLS = AValue;
    return;
  }
  if (AValue != utNoTLSSupport && dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr)
    throw EZnTLSServerSSLIOHandlerRequired();
  if (AValue != FUseTLS) {
    if (AValue == utUseImplicitTLS) {
      if (DefaultPort() == FPlainPort) SetDefaultPort(FImplicitTLSPort);
    } else if (DefaultPort() == FImplicitTLSPort) {
      SetDefaultPort(FPlainPort);
    }
    FUseTLS = AValue;
  }
}

void TZnExplicitTLSServer::CheckOkToBeActive() {
  TZnCmdTCPServer::CheckOkToBeActive();
  // utUseRequireTLS survives both loading and a change to a plain handler without a check, so the
  // start of the server is where a missing TLS handler is caught.
  if (FUseTLS == utUseRequireTLS && dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr)
    throw EZnTLSServerSSLIOHandlerRequired();
}

void TZnExplicitTLSServer::DoConnect(TZnContext* AContext) {
  if (FUseTLS == utUseImplicitTLS) {
    if (auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(AContext->Connection()->IOHandler()))
      LHandler->SetPassThrough(false);
  }
  TZnCmdTCPServer::DoConnect(AContext);
}

}  // namespace Zarn
