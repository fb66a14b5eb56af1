#pragma once
// The time protocol client counting from 1970-01-01 UTC, on port 519.

#include <Zarn/Protocols/Names/ZnTime.h>

namespace Zarn {

class TZnUnixTime : public TZnCustomTime {
public:
  /// Port 519, base date 1970-01-01.
  explicit TZnUnixTime(TComponent* AOwner = nullptr);
};

}  // namespace Zarn
