/*
 * Answers Gopher requests, one per connection. DoExecute reads a single line, passes it to an
 * event handler or writes an error itself, then disconnects. The menu helpers stand apart from
 * that path: a handler can call SendDirectoryEntry, which writes the line built by
 * ReturnGopherItem.
 */
#include <Zarn/Protocols/LineServices/ZnGopherServer.h>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Core/ZnServerStop.h>

namespace Zarn {

TZnGopherServer::TZnGopherServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(70); }

TZnGopherServer::~TZnGopherServer() { ZnStopBeforeDestroy(*this); }

std::string TZnGopherServer::ReturnGopherItem(char AItemType, const std::string& AName, const std::string& ASelector,
                                              const std::string& AHost, int32_t APort) const {
  // The limit counts bytes: with the default 70, a 75-byte name loses its last 5. A zero or
  // negative length leaves the name whole.
  std::string LName = AName;
  if (FTruncateUserFriendlyName && FTruncateLength > 0 && static_cast<int64_t>(LName.size()) > FTruncateLength)
    LName.resize(static_cast<size_t>(FTruncateLength));
  return std::string(1, AItemType) + LName + "\t" + ASelector + "\t" + AHost + "\t" + std::to_string(APort);
}

void TZnGopherServer::SendDirectoryEntry(TZnContext* AContext, char AItemType, const std::string& AName,
                                         const std::string& ASelector, const std::string& AHost,
                                         int32_t APort) const {
  AContext->Connection()->IOHandler()->WriteLn(ReturnGopherItem(AItemType, AName, ASelector, AHost, APort));
}

bool TZnGopherServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  try {
    TZnIOHandler* H = LConnection->IOHandler();
    const std::string LLine = H->ReadLn();
    const size_t LTab = LLine.find('\t');
    const std::string LError = std::string(RSGopherServerNoProgramCode) + "\r\n\r\n.\r\n";
    if (LTab == std::string::npos) {
      if (OnRequest)
        OnRequest(AContext, LLine);
      else
        H->Write(ToBytes(LError, enANSI));
    } else if (OnPlusRequest) {
      // The split is at the first TAB, so "/a", TAB, "+", TAB, "x" gives "/a" and the rest with
      // its second TAB kept.
      OnPlusRequest(AContext, LLine.substr(0, LTab), LLine.substr(LTab + 1));
    } else if (OnRequest) {
      // Without OnPlusRequest the line goes to OnRequest undivided, TAB included.
      OnRequest(AContext, LLine);
    } else {
      H->Write(ToBytes("--1\r\n1" + LError, enANSI));
    }
  } catch (const EZnException&) {
    // A failed read or handler ends the request without a reply.
  }
  try {
    LConnection->Disconnect(true);
  } catch (const EZnException&) {
  }
  // The connection is already closed here, so there is no further request to read.
  return false;
}

}  // namespace Zarn
