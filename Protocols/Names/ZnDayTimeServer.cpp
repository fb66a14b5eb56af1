/*
 * Formats the replaceable clock's time with a separator and a zone label, and sends that line to a
 * TCP client before disconnecting it.
 */
#include <Zarn/Protocols/Names/ZnDayTimeServer.h>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Names/ZnDayTime.h>

namespace Zarn {

TDateTime (*GDayTimeServerNow)() = &Now;

std::string ZnDayTimeText(const std::string& ASeparator, const std::string& ATimeZone) {
  return FormatDateTime(ZnDayTimePattern, GDayTimeServerNow()) + ASeparator + ATimeZone;
}

TZnDayTimeServer::TZnDayTimeServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner) { SetDefaultPort(ZN_PORT_DAYTIME); }

TZnDayTimeServer::~TZnDayTimeServer() {
  try {
    // Stops the server while this object is still a TZnDayTimeServer; once this destructor has
    // ended, a virtual call no longer reaches its DoExecute.
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

bool TZnDayTimeServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  LConnection->IOHandler()->WriteLn(ZnDayTimeText("-", FTimeZone));
  LConnection->Disconnect();
  return true;
}

}  // namespace Zarn
