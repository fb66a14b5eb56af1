#pragma once
// The whois client: one query line, and everything the server writes until it closes.

#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

inline constexpr int32_t ZN_PORT_WHOIS = 43;
/// The server asked when Host is not changed.
inline constexpr const char* ZnDefaultWhoisHost = "whois.iana.org";

class TZnWhois : public TZnTCPClientCustom {
public:
  /// Port 43, Host ZnDefaultWhoisHost, ReadTimeout 30000 ms.
  explicit TZnWhois(TComponent* AOwner = nullptr);

  /// Sends ADomain as one line and returns the answer (at most 1 MiB; more raises
  /// EZnException); disconnects in every case. CR, LF or NUL in ADomain raise EZnException
  /// before anything is sent.
  std::string WhoIs(const std::string& ADomain);
};

}  // namespace Zarn
