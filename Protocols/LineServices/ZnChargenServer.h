#pragma once
// The character generator (RFC 864) over TCP: the rotating pattern of the 94 printable
// characters from blank to "}", 71 to a line, each line starting one character later
// (the first two both with a blank), until the client leaves.

#include <Zarn/Core/ZnCustomTCPServer.h>

namespace Zarn {

class TZnChargenServer : public TZnCustomTCPServer {
public:
  /// DefaultPort 19.
  explicit TZnChargenServer(TComponent* AOwner = nullptr);
  ~TZnChargenServer() override;

protected:
  /// Writes the pattern in blocks of whole lines while the client stays connected; a write
  /// to a closed connection raises and ends the connection.
  bool DoExecute(TZnContext* AContext) override;
};

}  // namespace Zarn
