#include <Zarn/Core/ZnInterceptThrottler.h>

#include <algorithm>

#include <Zarn/System/ZnAntiFreezeBase.h>

namespace Zarn {

void TZnInterceptThrottler::Receive(TZnBytes& ABuffer) {
  TZnConnectionIntercept::Receive(ABuffer);
  Throttle(ABuffer);
}

void TZnInterceptThrottler::Send(TZnBytes& ABuffer) {
  TZnConnectionIntercept::Send(ABuffer);
  Throttle(ABuffer);
}

void TZnInterceptThrottler::Throttle(const TZnBytes& ABuffer) const {
  if (FBitsPerSec <= 0) return;
  // Bytes x 8 bits x 1000 ms in 64 bits: a large block at a low rate must not overflow.
  const int64_t LWait = static_cast<int64_t>(ABuffer.size()) * 8000 / FBitsPerSec;
  TZnAntiFreezeBase::Sleep(static_cast<int32_t>(std::min<int64_t>(LWait, MaxInt)));
}

}  // namespace Zarn
