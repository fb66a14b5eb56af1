#include <Zarn/Core/ZnTCPServer.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnTCPServer::~TZnTCPServer() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the base's destructor waits for what is left.
  }
}

void TZnTCPServer::CheckOkToBeActive() {
  TZnCustomTCPServer::CheckOkToBeActive();
  if (!OnExecute) EZnTCPNoOnExecute::Toss(RSTCPServerNoOnExecute);
}

}  // namespace Zarn
