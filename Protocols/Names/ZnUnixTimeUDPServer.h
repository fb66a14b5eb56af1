#pragma once
// The time protocol server over UDP counting from 1970-01-01 UTC, on port 519.

#include <Zarn/Protocols/Names/ZnTimeUDPServer.h>

namespace Zarn {

class TZnUnixTimeUDPServer : public TZnCustomTimeUDPServer {
public:
  /// DefaultPort 519, base date 1970-01-01.
  explicit TZnUnixTimeUDPServer(TComponent* AOwner = nullptr);
  /// Stops the server before its class's part of the object goes.
  ~TZnUnixTimeUDPServer() override;
};

}  // namespace Zarn
