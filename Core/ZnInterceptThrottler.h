#pragma once
// Limits a connection's bandwidth: after each block sent or received it waits as long as
// the block takes at BitsPerSec, keeping a user interface responsive while it waits.

#include <cstdint>

#include <Zarn/Core/ZnIntercept.h>

namespace Zarn {

class TZnInterceptThrottler : public TZnConnectionIntercept {
public:
  explicit TZnInterceptThrottler(TComponent* AOwner = nullptr) : TZnConnectionIntercept(AOwner) {}

  /// 0 (the default) does not throttle.
  int32_t BitsPerSec() const { return FBitsPerSec; }
  void SetBitsPerSec(int32_t AValue) { FBitsPerSec = AValue; }

  void Receive(TZnBytes& ABuffer) override;
  void Send(TZnBytes& ABuffer) override;

private:
  void Throttle(const TZnBytes& ABuffer) const;

  int32_t FBitsPerSec = 0;
};

}  // namespace Zarn
