#pragma once
// The discard server (RFC 863) over UDP: datagrams only reach OnUDPRead.

#include <Zarn/Core/ZnUDPServer.h>

namespace Zarn {

class TZnDiscardUDPServer : public TZnUDPServer {
public:
  /// DefaultPort 9.
  explicit TZnDiscardUDPServer(TComponent* AOwner = nullptr);
  ~TZnDiscardUDPServer() override;
};

}  // namespace Zarn
