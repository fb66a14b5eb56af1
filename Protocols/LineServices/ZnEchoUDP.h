#pragma once
// The echo client (RFC 862) over UDP: one datagram out, one back.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnUDPClient.h>

namespace Zarn {

class TZnEchoUDP : public TZnUDPClient {
public:
  /// Port 7.
  explicit TZnEchoUDP(TComponent* AOwner = nullptr);

  /// Sends AText as one datagram and returns the datagram that comes back within
  /// ReceiveTimeout (empty when none); RoundTripTime becomes the milliseconds it took.
  std::string Echo(const std::string& AText);
  uint32_t RoundTripTime() const { return FRoundTripTime; }

private:
  uint32_t FRoundTripTime = 0;
};

}  // namespace Zarn
