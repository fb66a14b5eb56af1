#pragma once
// The stack server I/O handler, a server's implicit handler: its connections run on
// TZnIOHandlerStack handlers.

#include <memory>

#include <Zarn/Core/ZnServerIOHandlerSocket.h>

namespace Zarn {

class TZnServerIOHandlerStack : public TZnServerIOHandlerSocket {
public:
  explicit TZnServerIOHandlerStack(TComponent* AOwner = nullptr);

  /// A new handler of IOHandlerSocketClass without owner.
  std::unique_ptr<TZnIOHandler> MakeClientIOHandler(TZnYarn* AYarn) override;
};

}  // namespace Zarn
