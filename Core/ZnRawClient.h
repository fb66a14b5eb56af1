#pragma once
// The raw socket component with its settings published: Host, Port, Protocol,
// ProtocolIPv6, IPVersion and ReceiveTimeout (the accessors of TZnRawBase).

#include <Zarn/Core/ZnRawBase.h>

namespace Zarn {

class TZnRawClient : public TZnRawBase {
public:
  explicit TZnRawClient(TComponent* AOwner = nullptr);
};

}  // namespace Zarn
