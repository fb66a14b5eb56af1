#include <Zarn/Core/ZnTCPServer.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

void TZnTCPServer::CheckOkToBeActive() {
  TZnCustomTCPServer::CheckOkToBeActive();
  if (!OnExecute) EZnTCPNoOnExecute::Toss(RSTCPServerNoOnExecute);
}

}  // namespace Zarn
