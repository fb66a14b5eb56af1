#pragma once
// Locks and events: a re-entrant critical section, condition-variable events and the
// multi-reader lock.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

/// A re-entrant lock: the owning thread may acquire it again.
class TCriticalSection : public TObject {
public:
  void Acquire() { FMutex.lock(); }
  void Release() { FMutex.unlock(); }
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

private:
  std::recursive_mutex FMutex;
};

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

/// An event: manual-reset events stay signalled until reset; auto-reset events release one
/// waiter and reset themselves.
class TEvent : public TObject {
public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false)
      : FManualReset(AManualReset), FSignaled(AInitialState) {}
  void SetEvent();
  void ResetEvent();
  /// Waits up to ATimeout milliseconds (INFINITE: no limit).
  TWaitResult WaitFor(uint32_t ATimeout = INFINITE);
  bool IsSignaled() const;

private:
  mutable std::mutex FMutex;
  std::condition_variable FCondition;
  bool FManualReset;
  bool FSignaled;
};

/// A manual-reset event that starts unsignalled.
class TSimpleEvent : public TEvent {
public:
  TSimpleEvent() : TEvent(true, false) {}
};

/// Many readers or one writer. A thread must not ask for write access while it reads.
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
  void BeginRead() { FLock.lock_shared(); }
  void EndRead() { FLock.unlock_shared(); }
  void BeginWrite() { FLock.lock(); }
  void EndWrite() { FLock.unlock(); }

private:
  std::shared_mutex FLock;
};

}  // namespace Zarn
