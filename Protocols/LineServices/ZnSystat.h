#pragma once
// The active-users client (systat, RFC 866) over TCP.

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnSystat : public TZnTCPClientCustom {
public:
  /// Port 11.
  explicit TZnSystat(TComponent* AOwner = nullptr);
  /// Connects, reads everything until the server closes and puts it into AResults, one
  /// line per item; disconnects in every case.
  void GetStat(TStrings* AResults);
};

}  // namespace Zarn
