#pragma once
// Threads: the main thread and its queue of synchronized calls, the thread class and the
// locked list. The main thread is the thread that loaded the library; other threads hand it
// work that it runs in CheckSynchronize.

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include <Zarn/Rtl/Classes.h>
#include <Zarn/Rtl/SyncObjs.h>

namespace Zarn {

/// The id of the main thread.
std::thread::id MainThreadID();
bool IsMainThread();

/// Runs AMethod in the main thread and waits until it has run; an exception it raises is
/// raised again in the caller. Called from the main thread it runs at once.
void SynchronizeWithMainThread(const std::function<void()>& AMethod);
/// Queues AMethod for the main thread and returns at once.
void QueueToMainThread(std::function<void()> AMethod);
/// Runs the calls queued for the main thread, waiting up to ATimeout ms for the first when
/// none is queued. Returns whether any call ran. Only the main thread runs them; elsewhere
/// it returns false.
bool CheckSynchronize(uint32_t ATimeout = 0);
/// Whether calls are waiting for the main thread.
bool SynchronizePending();
/// Sleeps AMSec milliseconds. In the main thread it runs the synchronized calls that arrive
/// meanwhile, so that a thread this sleep waits for is not stuck in Synchronize.
void SleepSynchronizing(uint32_t AMSec);
/// Waits until ADone() is true, testing it again each time NotifyWaiters is called. In the
/// main thread it runs the synchronized calls that arrive meanwhile, as SleepSynchronizing
/// does. Whoever makes ADone true calls NotifyWaiters afterwards; ADone is never called with
/// a lock of this unit held, so it may take locks of its own.
void WaitSynchronizing(const std::function<bool()>& ADone);
/// Wakes every WaitSynchronizing to test its condition again.
void NotifyWaiters();

// ---------------------------------------------------------------------------------------

/// Misuse of a thread object (waiting for itself, suspending another thread).
ZN_DECLARE_EXCEPTION(EThread, Exception);

/// Scheduling priorities. Linux gives threads of the normal policy a nice value each:
/// tpNormal is the nice value the process started with, lower priorities are nicer (up to
/// +19), higher ones less nice. A raise the process is not allowed to make (it needs
/// CAP_SYS_NICE) leaves the thread at the nice value it has.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

/// A thread of execution over POSIX threads. A new thread is suspended: Start (or Resume)
/// begins Execute. C++ builds a derived class only after its base, so a class whose threads
/// run at once ends its own constructor with Start; no thread runs a half-built object.
///
/// Suspension is voluntary: a thread suspends itself (Suspend, from Execute) and sleeps
/// until another thread calls Resume or Start. With FreeOnTerminate set the object deletes
/// itself once Execute has ended; nothing else may then free it or wait for it.
class TThread : public TObject {
public:
  TThread();
  /// Terminates the thread, wakes it when suspended and waits for its end (running
  /// synchronized calls meanwhile when called in the main thread). A thread never started
  /// does not run at all.
  ~TThread() override;

  /// Begins a thread not yet started, or wakes a thread that suspended itself; does
  /// nothing to a running thread. Start and Resume are the same operation.
  void Start() { Resume(); }
  void Resume();
  /// Makes the system thread of a thread not yet started, parked until Start, so that Start
  /// is only a wake-up (the creation's cost and start-up wait leave the path that starts
  /// it). The thread stays Suspended and runs nothing before Start; destroyed without a
  /// Start, it ends without running Execute or OnTerminate. Its stack size and nice value
  /// are fixed here. Does nothing to a thread already made; raises EThread when the system
  /// refuses a thread.
  void Prepare();
  /// Suspends the calling thread, which must be this thread, until Resume.
  void Suspend();
  /// Asks Execute to end: sets Terminated, which Execute tests.
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  /// True while the thread is not started yet or has suspended itself.
  bool Suspended() const;
  /// True once Execute has returned.
  bool Finished() const { return FFinished; }
  /// Waits until the thread has ended and returns ReturnValue. In the main thread it keeps
  /// running synchronized calls while it waits, so a thread inside Synchronize can end. A
  /// thread never started has nothing to wait for; waiting for itself raises EThread.
  int32_t WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
  /// The size of the thread's stack in bytes, fixed when the thread begins; 0 (the start
  /// value) takes DefaultStackSize.
  size_t StackSize() const;
  void SetStackSize(size_t AValue);
  /// The stack size of threads whose own StackSize is 0: 512 KiB (four times that in a
  /// sanitizer build, whose frames are larger), far below the 8 MiB the system would give
  /// each thread and more than thirty times what the library's deepest handler path needs.
  /// A value below the system's minimum is raised to it.
  static size_t DefaultStackSize();
  static void SetDefaultStackSize(size_t AValue);
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority AValue);
  int32_t ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int32_t AValue) { FReturnValue = AValue; }
  /// The thread's id; the default id before it has started.
  std::thread::id ThreadID() const;
  /// The pthread handle; 0 before the thread has started.
  pthread_t Handle() const;
  /// What escaped Execute, if anything: the thread ends, the process goes on.
  std::exception_ptr FatalException() const { return FFatalException; }

  /// Runs AMethod in the main thread while this thread waits (see SynchronizeWithMainThread).
  void Synchronize(const std::function<void()>& AMethod) { SynchronizeWithMainThread(AMethod); }

  /// Fired in the main thread (through Synchronize) after Execute has ended.
  TNotifyEvent OnTerminate;

protected:
  /// The thread's work; it ends when Execute returns.
  virtual void Execute() = 0;
  /// Fires OnTerminate in the main thread when it is assigned.
  virtual void DoTerminate();

  /// Self-suspension in two steps, for a thread that decides under a lock of its own
  /// whether to suspend: MarkSuspended (with that lock held) makes the thread Suspended, so
  /// a Resume made after it, however early, releases the WaitWhileSuspended that follows.
  void MarkSuspended();
  void WaitWhileSuspended();

  /// Terminates, wakes and waits for the thread, as the destructor does. A descendant whose
  /// Execute uses members of its own calls it first in its destructor, before those members
  /// go. Nothing happens when called from the thread itself or when it never started.
  void Shutdown();

private:
  static void* ThreadStart(void* AThread);
  void ThreadProc();
  void ApplyPriority();  // with FPriorityLock held
  void CreateSystemThread();  // with FLock held
  void Join();

  mutable std::mutex FLock;              // guards the fields below it
  std::condition_variable FStateChanged;  // ended (a resume wakes FSuspended's waiter)
  pthread_t FHandle = pthread_t();
  std::thread::id FThreadID;               // the id the thread has, set as it is made
  // Started and Suspended are also read without the lock (Suspended), and written under it.
  std::atomic<bool> FStarted{false};
  bool FJoinable = false;                  // started and neither joined nor detached
  std::atomic<uint32_t> FSuspended{0};  // 32 bits: the suspended thread waits on it (futex)
  std::atomic<bool> FPrepared{false};   // made by Prepare and not started yet
  size_t FStackSize = 0;

  mutable std::mutex FPriorityLock;  // guards the two fields below it
  pid_t FTid = 0;                    // kernel id while the thread runs
  TThreadPriority FPriority = tpNormal;
  std::atomic<int> FNice{0};  // the thread's nice value as last set (or inherited)

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FEnded{false};  // after DoTerminate: nothing of the thread runs any more
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int32_t> FReturnValue{0};
  std::exception_ptr FFatalException;
};

// ---------------------------------------------------------------------------------------

/// A list guarded by a re-entrant lock. LockList locks it and gives the list, UnlockList
/// releases it; TLocked does both for a scope. Add keeps Duplicates (dupIgnore by default:
/// an item already in the list is not added again; dupError raises EListError).
class TThreadList : public TObject {
public:
  TList* LockList();
  void UnlockList();
  void Add(void* AItem);
  void Remove(void* AItem);
  void Clear();
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }

  /// Holds the list's lock while it lives.
  class TLocked {
  public:
    explicit TLocked(TThreadList& AList) : FOwner(AList), FList(AList.LockList()) {}
    ~TLocked() { FOwner.UnlockList(); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;
    TList* operator->() const { return FList; }
    TList& operator*() const { return *FList; }

  private:
    TThreadList& FOwner;
    TList* FList;
  };

private:
  TCriticalSection FLock;
  TList FList;
  TDuplicates FDuplicates = dupIgnore;
};

}  // namespace Zarn
