#include <Zarn/Protocols/Names/ZnIdentServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

std::string PortPair(int32_t AServerPort, int32_t AClientPort) {
  return std::to_string(AServerPort) + ", " + std::to_string(AClientPort);
}

bool ValidPort(int32_t APort) { return APort >= 1 && APort <= 65535; }

// The two sides of a query line: the text before the first "," and the rest, each trimmed.
void SplitPortPair(const std::string& ALine, std::string& VServer, std::string& VClient) {
  VClient = ALine;
  VServer = Trim(Fetch(VClient, ","));
  VClient = Trim(VClient);
}

}  // namespace

TZnIdentServer::TZnIdentServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(ZN_PORT_IDENT); }

TZnIdentServer::~TZnIdentServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

void TZnIdentServer::ParsePortPair(const std::string& ALine, int32_t& VServerPort, int32_t& VClientPort) {
  std::string LServer, LClient;
  SplitPortPair(ALine, LServer, LClient);
  VServerPort = StrToInt(LServer);
  VClientPort = StrToInt(LClient);
}

bool TZnIdentServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  const std::string LLine = LConnection->IOHandler()->ReadLn("\n", FQueryTimeOut);
  if (LConnection->IOHandler()->ReadLnTimedOut()) {
    LConnection->Disconnect();
    return true;
  }
  std::string LServer, LClient;
  SplitPortPair(LLine, LServer, LClient);
  int32_t LServerPort = 0;
  int32_t LClientPort = 0;
  const bool LServerRead = TryStrToInt(LServer, LServerPort);
  const bool LClientRead = TryStrToInt(LClient, LClientPort);
  // A side that is no number, or a port outside 1..65535, names no connection (RFC 1413:
  // INVALID-PORT, and the connection stays for the next query); the reply's pair says 0 for
  // a side that is no number. The handler never sees such a query.
  if (!LServerRead || !LClientRead || !ValidPort(LServerPort) || !ValidPort(LClientPort)) {
    ReplyError(AContext, LServerPort, LClientPort, ieInvalidPort);
    return true;
  }
  if (OnIdentQuery) {
    OnIdentQuery(AContext, LServerPort, LClientPort);
  } else {
    ReplyError(AContext, LServerPort, LClientPort, ieUnknownError);
    LConnection->Disconnect();
  }
  return true;
}

void TZnIdentServer::ReplyIdent(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort, const std::string& AOS,
                                const std::string& AUserName, const std::string& ACharset) {
  std::string LLine = PortPair(AServerPort, AClientPort) + " : USERID : " + AOS;
  if (!ACharset.empty()) LLine += "," + ACharset;
  AContext->Connection()->IOHandler()->WriteLn(LLine + " : " + AUserName);
}

void TZnIdentServer::ReplyOther(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort,
                                const std::string& AOther) {
  AContext->Connection()->IOHandler()->WriteLn(PortPair(AServerPort, AClientPort) + " : USERID : OTHER : " + AOther);
}

void TZnIdentServer::ReplyError(TZnContext* AContext, int32_t AServerPort, int32_t AClientPort,
                                TZnIdentErrorType AErrorType) {
  AContext->Connection()->IOHandler()->WriteLn(PortPair(AServerPort, AClientPort) + " : ERROR : " +
                                               IdentErrorText[AErrorType]);
}

}  // namespace Zarn
