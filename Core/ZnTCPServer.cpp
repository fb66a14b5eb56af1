#include "Core/ZnTCPServer.h"

#include "Core/ZnResourceStringsCore.h"

namespace Zarn {

void TZnTCPServer::CheckOkToBeActive() {
  TZnCustomTCPServer::CheckOkToBeActive();
  if (!OnExecute) EZnTCPNoOnExecute::Toss(RSTCPServerNoOnExecute);
}

}  // namespace Zarn
