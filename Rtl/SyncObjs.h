#pragma once
// Locks and events: a re-entrant critical section, condition-variable events and the
// multi-reader lock.

#include <atomic>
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

/// Many users or one closer, for a resource that is used often and closed once (a socket
/// handle): taking and giving back a shared use is one atomic add each, where a general
/// reader-writer lock takes several. Users are preferred: one that comes while the closer
/// waits for the others to leave still gets in. Satisfies SharedLockable and Lockable, for
/// std::shared_lock and std::unique_lock.
class TSharedUseLock {
public:
  void lock_shared() {
    if ((FState.fetch_add(1, std::memory_order_acquire) & CHeld) != 0) WaitWhileHeld();
  }
  void unlock_shared() {
    // The last user out wakes a closer that waits for the users to leave.
    if (FState.fetch_sub(1, std::memory_order_release) - 1 == CWaiting) FState.notify_all();
  }
  void lock();
  bool try_lock();
  void unlock() {
    FState.fetch_and(~CHeld, std::memory_order_release);
    FState.notify_all();
  }

private:
  static constexpr uint32_t CHeld = 1u << 31;     // the closer holds the lock
  static constexpr uint32_t CWaiting = 1u << 30;  // a closer waits for the users to leave
  /// A user that came while the closer holds the lock: gives its use back, waits until
  /// the closer is done, and takes it again.
  void WaitWhileHeld();
  // The users in the low bits, and the two flags.
  std::atomic<uint32_t> FState{0};
};

}  // namespace Zarn
