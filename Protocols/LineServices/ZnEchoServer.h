#pragma once
// The echo server (RFC 862) over TCP: writes back whatever arrives, until the client leaves.

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

class TZnECHOServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 7.
  explicit TZnECHOServer(TComponent* AOwner = nullptr);
  ~TZnECHOServer() override;

protected:
  /// Waits for data (blocking, so an idle connection costs nothing) and writes it back,
  /// while the client stays connected.
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
