#pragma once
// The echo server (RFC 862) over UDP: each datagram goes back to its sender.

#include <Zarn/Core/ZnUDPServer.h>

namespace Zarn {

class TZnEchoUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 7.
  explicit TZnEchoUDPServer(TComponent* AOwner = nullptr);
  ~TZnEchoUDPServer() override;

protected:
  /// OnUDPRead, then the datagram back to its sender (not to the ports of other such
  /// services, nor to port 0: see ZnUDPServiceGuard.h).
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
};

}  // namespace Zarn
