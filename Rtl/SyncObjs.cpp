/*
 * Blocks and wakes threads in two ways. Events guard a flag with a mutex and sleep on a condition
 * variable, so a signal set before the wait is still seen. The shared-use lock keeps its user
 * count and two flags in one atomic word and sleeps on that word.
 */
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
  // Cleared under the same mutex, so a second auto-reset waiter finds the flag down and sleeps on.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

void TSharedUseLock::lock() {
  uint32_t LState = FState.load(std::memory_order_relaxed);
  for (;;) {
    if ((LState & ~CWaiting) == 0) {  // no user, no other closer
      // Storing CHeld alone drops CWaiting too; other closers still asleep are woken by unlock().
      if (FState.compare_exchange_weak(LState, CHeld, std::memory_order_acquire, std::memory_order_relaxed)) return;
      continue;
    }
    if ((LState & (CHeld | CWaiting)) == 0) {
      // Users are in: the last to leave wakes this closer.
      if (!FState.compare_exchange_weak(LState, LState | CWaiting, std::memory_order_relaxed)) continue;
      LState |= CWaiting;
    }
    FState.wait(LState, std::memory_order_relaxed);
    LState = FState.load(std::memory_order_relaxed);
  }
}

bool TSharedUseLock::try_lock() {
  uint32_t LState = FState.load(std::memory_order_relaxed);
  while ((LState & ~CWaiting) == 0) {
    if (FState.compare_exchange_weak(LState, CHeld, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void TSharedUseLock::WaitWhileHeld() {
  for (;;) {
    uint32_t LState = FState.fetch_sub(1, std::memory_order_relaxed) - 1;
    while ((LState & CHeld) != 0) {
      FState.wait(LState, std::memory_order_relaxed);
      LState = FState.load(std::memory_order_relaxed);
    }
    // Another closer may have got in between the wake-up and this add, so the flag is tested
    // again.
    if ((FState.fetch_add(1, std::memory_order_acquire) & CHeld) == 0) return;
  }
}

}  // namespace Zarn
