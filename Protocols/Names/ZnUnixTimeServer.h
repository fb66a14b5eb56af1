#pragma once
// The time protocol server over TCP counting from 1970-01-01 UTC, on port 519.

#include <Zarn/Protocols/Names/ZnTimeServer.h>

namespace Zarn {

class TZnUnixTimeServer : public TZnCustomTimeServer {
public:
  /// DefaultPort 519, base date 1970-01-01.
  explicit TZnUnixTimeServer(TComponent* AOwner = nullptr);
  /// Stops the server before its class's part of the object goes.
  ~TZnUnixTimeServer() override;
};

}  // namespace Zarn
