#pragma once
// The time protocol client over UDP counting from 1970-01-01 UTC, on port 519.

#include <Zarn/Protocols/Names/ZnTimeUDP.h>

namespace Zarn {

class TZnUnixTimeUDP : public TZnCustomTimeUDP {
public:
  /// Port 519, base date 1970-01-01.
  explicit TZnUnixTimeUDP(TComponent* AOwner = nullptr);
};

}  // namespace Zarn
