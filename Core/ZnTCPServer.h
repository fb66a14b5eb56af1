#pragma once
// The TCP server component: the custom server with OnExecute, which it requires.

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnTCPNoOnExecute, EZnTCPServerError);

class TZnTCPServer : public TZnCustomTCPServer {
public:
  using TZnCustomTCPServer::TZnCustomTCPServer;

protected:
  /// Raises EZnTCPNoOnExecute "You must have an OnExecute event." without OnExecute.
  void CheckOkToBeActive() override;
};

}  // namespace Zarn
