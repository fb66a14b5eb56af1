#pragma once
// The active-users client (systat, RFC 866) over UDP: the answer may come in several
// datagrams.

#include <cstdint>

#include <Zarn/Core/ZnUDPClient.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnSystatUDP : public TZnUDPClient {
public:
  /// Port 11, ReceiveTimeout 1000 ms.
  explicit TZnSystatUDP(TComponent* AOwner = nullptr);
  /// Clears AResults, sends a datagram of one blank, then adds each datagram that arrives
  /// within ReceiveTimeout of the one before as one item, until none does (or 4096 have
  /// come, so that a peer that never stops cannot hold the call).
  void GetStat(TStrings* AResults);
};

}  // namespace Zarn
