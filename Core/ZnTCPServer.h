#pragma once
// The TCP server component: the custom server with OnExecute, which it requires.

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnTCPNoOnExecute, EZnTCPServerError);

class TZnTCPServer : public TZnCustomTCPServer {
public:
  using TZnCustomTCPServer::TZnCustomTCPServer;
  /// Stops the server while it is still whole: its connections' threads call its virtual
  /// operations until they end.
  ~TZnTCPServer() override;

protected:
  /// Raises EZnTCPNoOnExecute "You must have an OnExecute event." without OnExecute.
  void CheckOkToBeActive() override;
};

}  // namespace Zarn
