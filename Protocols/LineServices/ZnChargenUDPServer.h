#pragma once
// The character generator (RFC 864) over UDP: each datagram is answered with a pattern of
// random length (0 to 511 bytes): the characters "0" to "_", lines of 75 ended by a lone
// CR, each line starting one character later.

#include <cstdint>
#include <string>

#include <Zarn/Core/ZnUDPServer.h>

namespace Zarn {

/// The pattern of ALength characters the UDP character generator sends.
std::string ZnChargenUDPPattern(int32_t ALength);

class TZnChargenUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 19.
  explicit TZnChargenUDPServer(TComponent* AOwner = nullptr);
  ~TZnChargenUDPServer() override;

protected:
  /// OnUDPRead, then the pattern to the sender (see ZnUDPServiceGuard.h for who is not
  /// answered).
  void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) override;
};

}  // namespace Zarn
