#include <Zarn/Protocols/HTTP/ZnConnectThroughHttpProxy.h>

#include <algorithm>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/HTTP/ZnHTTPRoutines.h>
#include <Zarn/Protocols/HTTP/ZnResourceStringsHTTP.h>

namespace Zarn {

namespace {

// A proxy answer's body this large is not read: the connection is made again instead.
constexpr int64_t kMaxDrainedBody = 1 << 20;
constexpr int32_t kMaxProxyLineLength = 16384;

struct TProxyAnswer {
  int32_t Code = 0;
  std::string Text;        // the status line without its first word
  bool KeepsOpen = false;  // the proxy keeps the connection after this answer
  bool HasLength = false;
  int64_t ContentLength = 0;
};

// One line of the answer; a time-out raises rather than reading as an empty line.
std::string ReadProxyLine(TZnIOHandler* AIOHandler) {
  std::string LLine = AIOHandler->ReadLn("\n", -1, kMaxProxyLineLength);
  if (AIOHandler->ReadLnTimedOut()) EZnReadTimeout::Toss(RSReadTimeout);
  return LLine;
}

// "HTTP/1.x NNN[ text]", or EZnHttpProxyError.
void ParseStatusLine(const std::string& ALine, TProxyAnswer& VAnswer) {
  const bool LShapeOK = ALine.size() >= 12 && ALine.compare(0, 7, "HTTP/1.") == 0 && ALine[7] >= '0' &&
                        ALine[7] <= '9' && ALine[8] == ' ' && (ALine.size() == 12 || ALine[12] == ' ');
  if (!LShapeOK || !ZnTryStrToStatusCode(ALine.substr(9, 3), VAnswer.Code)) {
    EZnHttpProxyError::Toss(Format(RSHTTPProxyInvalidStatusLine, ALine.substr(0, 200)));
  }
  VAnswer.Text = ALine.substr(9);
  // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 only when told to.
  VAnswer.KeepsOpen = ALine[7] != '0';
}

void ReadAnswer(TZnIOHandler* AIOHandler, TProxyAnswer& VAnswer) {
  std::string LLine = ReadProxyLine(AIOHandler);
  if (LLine.empty()) LLine = ReadProxyLine(AIOHandler);
  ParseStatusLine(LLine, VAnswer);
  for (int32_t LCount = 0;; ++LCount) {
    LLine = ReadProxyLine(AIOHandler);
    if (LLine.empty()) return;
    if (LCount >= TZnConnectThroughHttpProxy::kMaxHeaderLines) {
      EZnHttpProxyError::Toss(Format(RSHTTPProxyTooManyHeaders, TZnConnectThroughHttpProxy::kMaxHeaderLines));
    }
    const size_t LColon = LLine.find(':');
    if (LColon == std::string::npos) continue;
    const std::string LName = Trim(LLine.substr(0, LColon));
    const std::string LValue = Trim(LLine.substr(LColon + 1));
    if (SameText(LName, "Content-Length")) {
      int64_t LLength = 0;
      if (!ZnTryStrToDecimal(LValue, LLength) || (VAnswer.HasLength && LLength != VAnswer.ContentLength)) {
        EZnHttpProxyError::Toss(RSHTTPProxyInvalidContentLength);
      }
      VAnswer.ContentLength = LLength;
      VAnswer.HasLength = true;
    } else if (SameText(LName, "Connection") || SameText(LName, "Proxy-Connection")) {
      const std::string LLower = LowerCase(LValue);
      if (LLower.find("close") != std::string::npos) VAnswer.KeepsOpen = false;
      if (LLower.find("keep-alive") != std::string::npos) VAnswer.KeepsOpen = true;
    }
  }
}

// Connects the handler's socket to its proxy again (the proxy closed after its answer).
// Only a socket that goes straight to this proxy can be remade here: one that reached it
// through another proxy would need that proxy's tunnel again.
void Reconnect(TZnIOHandler* AIOHandler, const std::string& AProxyHost, int32_t AProxyPort) {
  auto* LSocketHandler = dynamic_cast<TZnIOHandlerSocket*>(AIOHandler);
  TZnSocketHandle* LBinding = LSocketHandler ? LSocketHandler->Binding() : nullptr;
  if (!LBinding || LBinding->PeerPort() != AProxyPort || (TZnStack::IsIP(AProxyHost) && LBinding->PeerIP() != AProxyHost &&
                                                          TZnStack::MakeCanonicalIPv6Address(AProxyHost) != LBinding->PeerIP())) {
    EZnHttpProxyError::Toss(RSHTTPProxyClosed);
  }
  const std::string LIP = LBinding->PeerIP();
  const int32_t LPort = LBinding->PeerPort();
  const TZnIPVersion LVersion = LBinding->IPVersion();
  LBinding->CloseSocket();
  LBinding->AllocateSocket(SOCK_STREAM, 0);
  LBinding->SetPeer(LIP, LPort, LVersion);
  LBinding->Connect();
  // Fresh buffers and the closed state cleared, the socket kept.
  AIOHandler->TZnIOHandler::Open();
}

}  // namespace

TZnConnectThroughHttpProxy::TZnConnectThroughHttpProxy(TComponent* AOwner) : TZnCustomTransparentProxy(AOwner) {}

TZnCustomTransparentProxyClass TZnConnectThroughHttpProxy::ClassType() const {
  return TZnCustomTransparentProxyClass::Of<TZnConnectThroughHttpProxy>("TZnConnectThroughHttpProxy");
}

void TZnConnectThroughHttpProxy::MakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                                TZnIPVersion AIPVersion) {
  DoMakeConnection(AIOHandler, AHost, APort, AIPVersion, false);
}

void TZnConnectThroughHttpProxy::DoMakeConnection(TZnIOHandler* AIOHandler, const std::string& AHost, int32_t APort,
                                                  TZnIPVersion AIPVersion, bool ALogin) {
  // The host goes into the request line: nothing in it may end the line or the request.
  if (AHost.empty() || AHost.find_first_of("\r\n \t") != std::string::npos) {
    EZnHttpProxyError::Toss(RSHTTPProxyInvalidHost);
  }
  const bool LBracket = AIPVersion == Zn_IPv6 || AHost.find(':') != std::string::npos;
  std::string LRequest = "CONNECT " + (LBracket ? "[" + AHost + "]" : AHost) + ":" + std::to_string(APort) + " HTTP/1.0\r\n";
  if (ALogin) {
    TZnEncoderMIME LEncoder;
    LRequest += "Proxy-authorization: basic " + LEncoder.Encode(FUsername + ":" + FPassword) + "\r\n";
  }
  LRequest += "\r\n";
  AIOHandler->Write(LRequest);

  TProxyAnswer LAnswer;
  ReadAnswer(AIOHandler, LAnswer);
  if (LAnswer.Code == 407 && !ALogin && !FUsername.empty()) {
    // The answer's body must leave the connection before the next request, or it would be
    // read as the tunnel's first bytes.
    bool LReconnect = !LAnswer.KeepsOpen || !LAnswer.HasLength || LAnswer.ContentLength > kMaxDrainedBody;
    if (!LReconnect && LAnswer.ContentLength > 0) {
      TZnBytes LBody;
      AIOHandler->ReadBytes(LBody, static_cast<int32_t>(LAnswer.ContentLength), false);
    }
    if (!LReconnect) {
      // A proxy that said nothing of closing may still have closed.
      AIOHandler->CheckForDataOnSource(0);
      LReconnect = AIOHandler->ClosedGracefully() && AIOHandler->InputBufferIsEmpty();
    }
    if (LReconnect) Reconnect(AIOHandler, FHost, FPort);
    DoMakeConnection(AIOHandler, AHost, APort, AIPVersion, true);
    return;
  }
  if (LAnswer.Code != 200) EZnHttpProxyError::Toss(LAnswer.Text);
}

}  // namespace Zarn
