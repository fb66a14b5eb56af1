#include <Zarn/Protocols/Names/ZnTimeServer.h>

#include <cmath>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

TZnServerNowFunction GTimeServerNow = &Now;

uint32_t ZnTimeServerValue(TDateTime ABaseDate) {
  const double LSeconds = std::floor((TimeZoneBias() + GTimeServerNow() - std::trunc(ABaseDate)) * SecsPerDay + 1e-6);
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(LSeconds)));
}

TZnCustomTimeServer::TZnCustomTimeServer(TComponent* AOwner) : TZnCustomTCPServer(AOwner), FBaseDate(ZnTimeBaseDate) {
  SetDefaultPort(ZN_PORT_TIME);
}

TZnCustomTimeServer::~TZnCustomTimeServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

bool TZnCustomTimeServer::DoExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  LConnection->IOHandler()->Write(ZnTimeServerValue(FBaseDate));
  LConnection->Disconnect();
  return true;
}

TZnTimeServer::~TZnTimeServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor stops what is left.
  }
}

}  // namespace Zarn
