#pragma once
// The discard server (RFC 863) over TCP: reads and drops whatever arrives.

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

class TZnDISCARDServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 9.
  explicit TZnDISCARDServer(TComponent* AOwner = nullptr);
  ~TZnDISCARDServer() override;

protected:
  /// Waits for data (blocking, so an idle connection costs nothing) and drops it; True
  /// while the client stays connected, False once it has closed (which ends the connection).
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
