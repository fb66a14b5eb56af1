#include <Zarn/Rtl/SyncObjs.h>

#include <chrono>

namespace Zarn {

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> LLock(FMutex);
    FSignaled = true;
  }
  if (FManualReset) {
    FCondition.notify_all();
  } else {
    FCondition.notify_one();
  }
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> LLock(FMutex);
  FSignaled = false;
}

bool TEvent::IsSignaled() const {
  std::lock_guard<std::mutex> LLock(FMutex);
  return FSignaled;
}

TWaitResult TEvent::WaitFor(uint32_t ATimeout) {
  std::unique_lock<std::mutex> LLock(FMutex);
  if (ATimeout == INFINITE) {
    FCondition.wait(LLock, [this] { return FSignaled; });
  } else if (!FCondition.wait_for(LLock, std::chrono::milliseconds(ATimeout), [this] { return FSignaled; })) {
    return wrTimeout;
  }
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

}  // namespace Zarn
