/*
 * Answers one query line per connection: the line is read, tested for the verbose switch, passed
 * to a handler, and the handler's text is sent before disconnecting.
 */
#include <Zarn/Protocols/Names/ZnFingerServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Names/ZnFinger.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnFingerServer::TZnFingerServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(ZN_PORT_FINGER); }

TZnFingerServer::~TZnFingerServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

bool TZnFingerServer::IsVerboseQuery(const std::string& ALine, std::string& VUserName) {
  const std::string LLine = TrimRight(ALine);
  const std::string LUpper = UpperCase(LLine);
  // The character after the switch is checked so that "/Walter" does not count as verbose. "/w
  // bob" gives "bob", and a bare "/W" gives an empty name.
  if (LUpper.compare(0, 2, "/W") == 0 && (LUpper.size() == 2 || LUpper[2] == ' ' || LUpper[2] == '\t')) {
    VUserName = Trim(LLine.substr(2));
    return true;
  }
  if (LUpper.size() >= 2 && LUpper.compare(LUpper.size() - 2, 2, "/W") == 0) {
    VUserName = Trim(LLine.substr(0, LLine.size() - 2));
    return true;
  }
  return false;
}

bool TZnFingerServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  const std::string LLine = TrimRight(LConnection->IOHandler()->ReadLn());
  std::string LUserName;
  std::string LResponse;
  // Without a verbose handler the test is skipped, so a verbose line reaches the plain handler
  // with its switch still in it. When neither branch applies, the connection closes without an
  // answer.
  if (OnCommandVerboseFinger && IsVerboseQuery(LLine, LUserName)) {
    OnCommandVerboseFinger(AContext, LUserName, LResponse);
    LConnection->IOHandler()->Write(LResponse);
  } else if (OnCommandFinger) {
    OnCommandFinger(AContext, LLine, LResponse);
    LConnection->IOHandler()->Write(LResponse);
  }
  LConnection->Disconnect();
  return true;
}

}  // namespace Zarn
