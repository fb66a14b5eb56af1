#pragma once
// The echo client (RFC 862) over TCP: sends a text and reads it back.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnTCPClient.h>

namespace Zarn {

class TZnEcho : public TZnTCPClientCustom {
public:
  /// Port 7.
  explicit TZnEcho(TComponent* AOwner = nullptr);

  /// Writes AText (no line end) on the connected client and reads exactly as many bytes
  /// back, within the read time-out; RoundTripTime becomes the milliseconds it took.
  std::string Echo(const std::string& AText);
  /// Milliseconds of the last Echo.
  uint32_t RoundTripTime() const { return FRoundTripTime; }

private:
  uint32_t FRoundTripTime = 0;
};

}  // namespace Zarn
