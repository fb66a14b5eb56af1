#pragma once
// The quote-of-the-day client (RFC 865) over TCP.

#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

class TZnQOTD : public TZnTCPClientCustom {
public:
  /// Port 17.
  explicit TZnQOTD(TComponent* AOwner = nullptr);
  /// Connects and returns everything the server sends until it closes.
  std::string GetQuote() { return ConnectAndGetAll(); }
};

}  // namespace Zarn
