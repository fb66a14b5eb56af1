#include <Zarn/Rtl/Threads.h>

#include <linux/futex.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>

namespace Zarn {

namespace {

// The library is loaded by the main thread, so the thread that runs the static
// initialisation of this unit is the main thread.
const std::thread::id GMainThreadID = std::this_thread::get_id();

struct TSyncCall {
  std::function<void()> FMethod;
  bool FWaited = false;
  bool FDone = false;
  std::exception_ptr FError;
};

using TSyncCalls = std::deque<std::shared_ptr<TSyncCall>>;

struct TSyncQueue {
  std::mutex FLock;
  std::condition_variable FQueued;  // main thread waits for work (or for a thread's end)
  std::condition_variable FDone;    // callers wait for their call
  TSyncCalls FCalls;
  uint64_t FNotified = 0;  // counts NotifyWaiters, so that a waiter sees one it has not tested
};

TSyncQueue& SyncQueue() {
  static TSyncQueue* LQueue = new TSyncQueue();  // lives for the whole process
  return *LQueue;
}

void RunCalls(TSyncQueue& AQueue, TSyncCalls& ACalls) {
  for (auto& LCall : ACalls) {
    try {
      LCall->FMethod();
    } catch (...) {
      // A waited call hands its failure to the caller; a queued one has nobody to tell.
      if (LCall->FWaited) LCall->FError = std::current_exception();
    }
    if (LCall->FWaited) {
      std::lock_guard<std::mutex> LLock(AQueue.FLock);
      LCall->FDone = true;
    }
  }
  AQueue.FDone.notify_all();
}

// The main thread's wait for a condition that another thread makes true: it runs the calls
// queued meanwhile, so a thread that synchronizes with the main thread before it can end
// does end. Whoever makes ADone true calls WakeMainThread afterwards.
void RunSynchronizedUntil(const std::function<bool()>& ADone) {
  TSyncQueue& LQueue = SyncQueue();
  for (;;) {
    TSyncCalls LCalls;
    {
      std::unique_lock<std::mutex> LLock(LQueue.FLock);
      LQueue.FQueued.wait(LLock, [&] { return ADone() || !LQueue.FCalls.empty(); });
      if (ADone()) return;
      LCalls.swap(LQueue.FCalls);
    }
    RunCalls(LQueue, LCalls);
  }
}

void WakeMainThread() {
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  LQueue.FQueued.notify_all();
}

// A wait on a 32-bit flag while it holds AValue, and the wake of its waiters: the kernel's
// futex on the flag itself, with no lock to take again on waking. A wake may come early or
// for nothing; the waiter reads the flag again.
void FutexWait(std::atomic<uint32_t>& AFlag, uint32_t AValue) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&AFlag), FUTEX_WAIT_PRIVATE, AValue, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& AFlag) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&AFlag), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// The main thread's nice value at load: what the process was started with (nice -n 10
// ...) is the level of tpNormal.
const int GNormalNice = getpriority(PRIO_PROCESS, 0);

// Nice values of the priorities, relative to tpNormal: the normal scheduling policy has no
// other per-thread priority.
int NiceOf(TThreadPriority APriority) {
  static constexpr int COffset[] = {19, 10, 5, 0, -5, -10, -20};
  return std::clamp(GNormalNice + COffset[APriority], -20, 19);
}

// Sanitizers make every frame larger (red zones, shadow bookkeeping).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t CStackSizeFactor = 4;
#else
constexpr size_t CStackSizeFactor = 1;
#endif

std::atomic<size_t> GDefaultStackSize{CStackSizeFactor * 512 * 1024};

// The nice value of the calling thread when it is a TThread (its FNice); other threads are
// taken to run at tpNormal's.
thread_local const std::atomic<int>* GCurrentNice = nullptr;

}  // namespace

std::thread::id MainThreadID() { return GMainThreadID; }

bool IsMainThread() { return std::this_thread::get_id() == GMainThreadID; }

void SynchronizeWithMainThread(const std::function<void()>& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  auto LCall = std::make_shared<TSyncCall>();
  LCall->FMethod = AMethod;
  LCall->FWaited = true;
  TSyncQueue& LQueue = SyncQueue();
  std::unique_lock<std::mutex> LLock(LQueue.FLock);
  LQueue.FCalls.push_back(LCall);
  LQueue.FQueued.notify_all();
  LQueue.FDone.wait(LLock, [&] { return LCall->FDone; });
  // Taken over here, so that the exception lives and dies with the thread that handles it.
  std::exception_ptr LError = std::move(LCall->FError);
  LLock.unlock();
  if (LError) std::rethrow_exception(LError);
}

void QueueToMainThread(std::function<void()> AMethod) {
  auto LCall = std::make_shared<TSyncCall>();
  LCall->FMethod = std::move(AMethod);
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  LQueue.FCalls.push_back(LCall);
  LQueue.FQueued.notify_all();
}

bool SynchronizePending() {
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  return !LQueue.FCalls.empty();
}

bool CheckSynchronize(uint32_t ATimeout) {
  if (!IsMainThread()) return false;
  TSyncQueue& LQueue = SyncQueue();
  TSyncCalls LCalls;
  {
    std::unique_lock<std::mutex> LLock(LQueue.FLock);
    if (LQueue.FCalls.empty() && ATimeout > 0) {
      LQueue.FQueued.wait_for(LLock, std::chrono::milliseconds(ATimeout), [&] { return !LQueue.FCalls.empty(); });
    }
    LCalls.swap(LQueue.FCalls);
  }
  if (LCalls.empty()) return false;
  RunCalls(LQueue, LCalls);
  return true;
}

void SleepSynchronizing(uint32_t AMSec) {
  if (!IsMainThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMSec));
    return;
  }
  using TClock = std::chrono::steady_clock;
  const TClock::time_point LDeadline = TClock::now() + std::chrono::milliseconds(AMSec);
  for (TClock::time_point LNow = TClock::now(); LNow < LDeadline; LNow = TClock::now()) {
    // Rounded up, so that the last wait does not end just short of the deadline and spin.
    const auto LLeft = std::chrono::ceil<std::chrono::milliseconds>(LDeadline - LNow);
    CheckSynchronize(static_cast<uint32_t>(LLeft.count()));
  }
}

void WaitSynchronizing(const std::function<bool()>& ADone) {
  TSyncQueue& LQueue = SyncQueue();
  const bool LMain = IsMainThread();
  for (;;) {
    uint64_t LSeen;
    {
      std::lock_guard<std::mutex> LLock(LQueue.FLock);
      LSeen = LQueue.FNotified;
    }
    // Tested without the queue's lock; a notification made after LSeen was read wakes the
    // wait below at once.
    if (ADone()) return;
    TSyncCalls LCalls;
    {
      std::unique_lock<std::mutex> LLock(LQueue.FLock);
      LQueue.FQueued.wait(LLock, [&] { return LQueue.FNotified != LSeen || (LMain && !LQueue.FCalls.empty()); });
      if (LMain) LCalls.swap(LQueue.FCalls);
    }
    if (!LCalls.empty()) RunCalls(LQueue, LCalls);
  }
}

void NotifyWaiters() {
  TSyncQueue& LQueue = SyncQueue();
  std::lock_guard<std::mutex> LLock(LQueue.FLock);
  ++LQueue.FNotified;
  LQueue.FQueued.notify_all();
}

// ---------------------------------------------------------------------------------------
// TThread

TThread::TThread() = default;

TThread::~TThread() {
  Shutdown();
  // Freed by its own thread (FreeOnTerminate): that thread is returning now.
  std::lock_guard<std::mutex> LLock(FLock);
  if (FJoinable) {
    pthread_detach(FHandle);
    FJoinable = false;
  }
}

void* TThread::ThreadStart(void* AThread) {
  static_cast<TThread*>(AThread)->ThreadProc();
  return nullptr;
}

void TThread::CreateSystemThread() {
  pthread_attr_t LAttr;
  pthread_attr_init(&LAttr);
  const size_t LStackSize = std::max<size_t>(FStackSize ? FStackSize : DefaultStackSize(), PTHREAD_STACK_MIN);
  int LError = pthread_attr_setstacksize(&LAttr, LStackSize);
  // A new thread inherits its creator's nice value.
  FNice = GCurrentNice ? GCurrentNice->load() : GNormalNice;
  // Started before the thread runs: the thread's own lock-free Suspended must find it so.
  FStarted = true;
  if (LError == 0) LError = pthread_create(&FHandle, &LAttr, &TThread::ThreadStart, this);
  pthread_attr_destroy(&LAttr);
  if (LError != 0) {
    FStarted = false;
    FPrepared = false;
    FSuspended = 0;
    throw EThread(std::string("Cannot create a thread: ") + std::strerror(LError));
  }
  // The id this_thread::get_id() gives inside the thread.
  FThreadID = std::thread::id(FHandle);
  FJoinable = true;
}

void TThread::Prepare() {
  std::lock_guard<std::mutex> LLock(FLock);
  if (FStarted) return;
  // Parked on its suspension flag from its first instruction on, until Start clears it.
  FPrepared = true;
  FSuspended = 1;
  CreateSystemThread();
}

void TThread::Resume() {
  std::unique_lock<std::mutex> LLock(FLock);
  if (!FStarted) {
    CreateSystemThread();
  } else if (FSuspended) {
    // From here on a prepared thread is a started one.
    FPrepared = false;
    // The suspended thread waits on the flag itself, without the lock (a condition variable
    // would make it take the lock again on waking, and a futex call to hand it back).
    FSuspended = 0;
    // A thread that frees itself may end as soon as it runs: it cannot finish (its end
    // takes this lock) before the wake-up has been given.
    if (!FFreeOnTerminate) LLock.unlock();
    FutexWakeAll(FSuspended);
  }
}

void TThread::Suspend() {
  if (std::this_thread::get_id() != ThreadID()) throw EThread("A thread can only suspend itself");
  MarkSuspended();
  WaitWhileSuspended();
}

void TThread::MarkSuspended() {
  std::lock_guard<std::mutex> LLock(FLock);
  FSuspended = 1;
}

void TThread::WaitWhileSuspended() {
  while (FSuspended.load()) FutexWait(FSuspended, 1);
}

bool TThread::Suspended() const {
  // Without the lock: once started a thread stays started, so the two reads give the state
  // at the second one.
  return !FStarted || FSuspended;
}

int32_t TThread::WaitFor() {
  {
    std::unique_lock<std::mutex> LLock(FLock);
    if (!FStarted || FPrepared) return FReturnValue;
    if (FThreadID == std::this_thread::get_id()) throw EThread("A thread cannot wait for itself");
    if (!IsMainThread()) {
      FStateChanged.wait(LLock, [this] { return FEnded.load(); });
      return FReturnValue;
    }
  }
  RunSynchronizedUntil([this] { return FEnded.load(); });
  return FReturnValue;
}

void TThread::Shutdown() {
  {
    std::lock_guard<std::mutex> LLock(FLock);
    if (!FStarted || FThreadID == std::this_thread::get_id()) return;
  }
  Terminate();
  if (FPrepared) {
    // Never started: woken, it ends without running anything, and nothing waits in it.
    FSuspended = 0;
    FutexWakeAll(FSuspended);
  } else {
    Resume();
    WaitFor();
  }
  Join();
}

void TThread::Join() {
  pthread_t LHandle;
  {
    std::lock_guard<std::mutex> LLock(FLock);
    if (!FJoinable) return;
    FJoinable = false;
    LHandle = FHandle;
  }
  pthread_join(LHandle, nullptr);
}

size_t TThread::StackSize() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FStackSize;
}

void TThread::SetStackSize(size_t AValue) {
  std::lock_guard<std::mutex> LLock(FLock);
  FStackSize = AValue;
}

size_t TThread::DefaultStackSize() { return GDefaultStackSize.load(std::memory_order_relaxed); }

void TThread::SetDefaultStackSize(size_t AValue) {
  GDefaultStackSize.store(std::max<size_t>(AValue, PTHREAD_STACK_MIN), std::memory_order_relaxed);
}

TThreadPriority TThread::Priority() const {
  std::lock_guard<std::mutex> LLock(FPriorityLock);
  return FPriority;
}

void TThread::SetPriority(TThreadPriority AValue) {
  std::lock_guard<std::mutex> LLock(FPriorityLock);
  FPriority = AValue;
  ApplyPriority();
}

void TThread::ApplyPriority() {
  if (FTid == 0) return;  // applied when the thread starts
  // A raise beyond what the process may do fails with EACCES; the thread keeps its value.
  const int LNice = NiceOf(FPriority);
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(FTid), LNice) == 0) FNice = LNice;
}

std::thread::id TThread::ThreadID() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FThreadID;
}

pthread_t TThread::Handle() const {
  std::lock_guard<std::mutex> LLock(FLock);
  return FHandle;
}

void TThread::DoTerminate() {
  if (OnTerminate) Synchronize([this] { OnTerminate(this); });
}

void TThread::ThreadProc() {
  {
    // Not FLock: its creator holds that while the system thread is being made, and a new
    // thread would sleep on it at its first step.
    std::lock_guard<std::mutex> LLock(FPriorityLock);
    FTid = gettid();
    // The thread began at its creator's nice value; only a different one needs a call.
    if (NiceOf(FPriority) != FNice) ApplyPriority();
  }
  GCurrentNice = &FNice;
  // A prepared thread waits here for its Start. Woken while still prepared, it is being
  // destroyed without ever having started: it runs nothing and its destructor owns it.
  WaitWhileSuspended();
  const bool LStarted = !FPrepared;
  if (LStarted) {
    // Terminated before it began (freed or ended while never started): Execute does not run.
    if (!Terminated()) {
      try {
        Execute();
      } catch (...) {
        FFatalException = std::current_exception();
      }
    }
    FFinished = true;
    try {
      DoTerminate();
    } catch (...) {
      if (!FFatalException) FFatalException = std::current_exception();
    }
  }
  {
    std::lock_guard<std::mutex> LLock(FPriorityLock);
    FTid = 0;  // the kernel may give the id to a new thread now
  }
  {
    std::lock_guard<std::mutex> LLock(FLock);
    FEnded = true;
  }
  GCurrentNice = nullptr;
  FStateChanged.notify_all();
  WakeMainThread();
  // Read only now: a destructor running in another thread clears it before it waits.
  if (LStarted && FFreeOnTerminate) delete this;
}

// ---------------------------------------------------------------------------------------
// TThreadList

TList* TThreadList::LockList() {
  FLock.Enter();
  return &FList;
}

void TThreadList::UnlockList() { FLock.Leave(); }

void TThreadList::Add(void* AItem) {
  TLocked LList(*this);
  if (FDuplicates != dupAccept && LList->IndexOf(AItem) >= 0) {
    if (FDuplicates == dupError) throw EListError("Duplicates not allowed");
    return;
  }
  LList->Add(AItem);
}

void TThreadList::Remove(void* AItem) {
  TLocked LList(*this);
  LList->Remove(AItem);
}

void TThreadList::Clear() {
  TLocked LList(*this);
  LList->Clear();
}

}  // namespace Zarn
