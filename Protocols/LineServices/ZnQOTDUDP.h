#pragma once
// The quote-of-the-day client (RFC 865) over UDP.

#include <string>

#include <Zarn/Core/ZnUDPClient.h>

namespace Zarn {

class TZnQOTDUDP : public TZnUDPClient {
public:
  /// Port 17.
  explicit TZnQOTDUDP(TComponent* AOwner = nullptr);
  /// Sends a datagram of one blank and returns the datagram that comes back within
  /// ReceiveTimeout (empty when none).
  std::string GetQuote();
};

}  // namespace Zarn
