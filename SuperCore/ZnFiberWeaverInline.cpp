#include <Zarn/SuperCore/ZnFiberWeaverInline.h>

#include <cerrno>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Zarn {

namespace {

// A plain wait for one socket, for a wait that the weaver cannot park (none of its fibers runs).
bool PollOne(int32_t AHandle, bool AWrite, int32_t AMSec) {
  if (AHandle < 0) return true;
  pollfd LFd{AHandle, static_cast<short>(AWrite ? POLLOUT : POLLIN), 0};
  const auto LEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMSec < 0 ? 0 : AMSec);
  for (;;) {
    int LWait = -1;
    if (AMSec >= 0) {
      const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LEnd - std::chrono::steady_clock::now());
      LWait = LLeft.count() > 0 ? static_cast<int>(LLeft.count()) : 0;
    }
    const int LResult = poll(&LFd, 1, LWait);
    if (LResult >= 0) return LResult > 0;
    if (errno != EINTR) return true;  // let the call that follows report the failure
  }
}

// The most events one epoll_wait takes (its list lives on the stack of the fiber waiting).
constexpr int CMaxEvents = 64;

// Marks a handler of the weaver's as running while it lives, so that the handler's socket
// waits block as they would without the weaver.
class THandlerRuns {
public:
  explicit THandlerRuns(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~THandlerRuns() { FFlag = false; }
  THandlerRuns(const THandlerRuns&) = delete;
  THandlerRuns& operator=(const THandlerRuns&) = delete;

private:
  bool& FFlag;
};

}  // namespace

/// One parked socket wait; lives on the parked fiber's stack for the length of the wait.
struct TZnFiberWeaverInline::TParked {
  TZnFiber* FFiber = nullptr;
  TParked* FNext = nullptr;  // the next wait parked on the same socket
  int32_t FHandle = -1;
  uint32_t FEvents = 0;
  bool FRegistered = false;
  bool FDone = false;
  bool FReady = false;
  bool FHasDeadline = false;
  std::multimap<TClock::time_point, TParked*>::iterator FDeadline;
};

TZnFiberWeaverInline::TZnFiberWeaverInline(TComponent* AOwner) : TZnFiberWeaver(AOwner) {
  FEventHandle = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FEventHandle < 0) RaiseLastOSError(errno);
  FPollHandle = epoll_create1(EPOLL_CLOEXEC);
  if (FPollHandle < 0) {
    const int LError = errno;
    close(FEventHandle);
    RaiseLastOSError(LError);
  }
  epoll_event LEvent{};
  LEvent.events = EPOLLIN;
  LEvent.data.fd = FEventHandle;
  epoll_ctl(FPollHandle, EPOLL_CTL_ADD, FEventHandle, &LEvent);
}

TZnFiberWeaverInline::~TZnFiberWeaverInline() {
  close(FPollHandle);
  close(FEventHandle);
}

void TZnFiberWeaverInline::Signal() {
  const uint64_t LOne = 1;
  while (write(FEventHandle, &LOne, sizeof(LOne)) < 0 && errno == EINTR) {
  }
}

void TZnFiberWeaverInline::Enqueue(TZnFiber* AFiber) {
  if (AFiber->FQueued) return;
  AFiber->FQueued = true;
  AFiber->FQueueNext = nullptr;
  if (FQueueTail) {
    FQueueTail->FQueueNext = AFiber;
  } else {
    FQueueHead = AFiber;
  }
  FQueueTail = AFiber;
  FQueueLength.store(FQueueLength.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TZnFiberWeaverInline::TakeAdded() {
  std::vector<TZnFiber*> LAdded;
  {
    std::lock_guard LLock(FAddedLock);
    LAdded.swap(FAdded);
    FHasAdded.store(false, std::memory_order_relaxed);
  }
  for (TZnFiber* LFiber : LAdded) Enqueue(LFiber);
}

TZnFiber* TZnFiberWeaverInline::TakeFirst(bool AWaitsWhenEmpty) {
  if (FHasAdded.load(std::memory_order_acquire)) TakeAdded();
  // With an empty queue a caller that waits for the parked sockets anyway needs no look now.
  if (FRoundLeft == 0 && (FQueueHead || !AWaitsWhenEmpty)) {
    if (FParkedCount != 0) {
      Wait(0);  // sets the next round
    } else {
      FRoundLeft = FQueueLength.load(std::memory_order_relaxed);
    }
  }
  TZnFiber* const LFiber = FQueueHead;
  if (!LFiber) return nullptr;
  FQueueHead = LFiber->FQueueNext;
  if (!FQueueHead) FQueueTail = nullptr;
  LFiber->FQueueNext = nullptr;
  LFiber->FQueued = false;
  FQueueLength.store(FQueueLength.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  if (FRoundLeft != 0) --FRoundLeft;
  return LFiber;
}

void TZnFiberWeaverInline::Dequeue(TZnFiber* AFiber) {
  {
    std::lock_guard LLock(FAddedLock);
    std::erase(FAdded, AFiber);
  }
  if (!AFiber->FQueued) return;
  TZnFiber* LPrevious = nullptr;
  for (TZnFiber* LAt = FQueueHead; LAt; LPrevious = LAt, LAt = LAt->FQueueNext) {
    if (LAt != AFiber) continue;
    (LPrevious ? LPrevious->FQueueNext : FQueueHead) = LAt->FQueueNext;
    if (FQueueTail == LAt) FQueueTail = LPrevious;
    break;
  }
  AFiber->FQueueNext = nullptr;
  AFiber->FQueued = false;
  FQueueLength.store(FQueueLength.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void TZnFiberWeaverInline::Add(TZnFiber* AFiber) {
  // A started fiber has the handler already (it runs on this weaver's thread).
  if (!AFiber->Started()) AFiber->SetRelinquishHandler([this](TZnFiber* F, bool R) { Relinquish(F, R); });
  {
    std::lock_guard LLock(FAddedLock);
    FAdded.push_back(AFiber);
    FHasAdded.store(true, std::memory_order_release);
  }
  Signal();
}

bool TZnFiberWeaverInline::HasFibers() {
  return FQueueLength.load(std::memory_order_relaxed) != 0 || FHasAdded.load(std::memory_order_acquire);
}

void TZnFiberWeaverInline::DoIdle() {
  if (OnIdle) OnIdle(this);
}

void TZnFiberWeaverInline::DoSwitch(TZnFiberBase* AFiber) {
  if (OnSwitch) OnSwitch(this, AFiber);
}

void TZnFiberWeaverInline::ScheduleFiber(TZnFiberBase* AFrom, TZnFiber* ATo) {
  // Handlers run outside any fiber's wait: their own socket waits block as usual.
  if (OnSwitch) {
    THandlerRuns LRuns(FInHandler);
    DoSwitch(ATo);
  }
  ATo->CheckRunnable();
  if (!ATo->Started()) {
    std::lock_guard LLock(FLiveLock);
    FLive.insert(ATo);
    FLiveThread = std::this_thread::get_id();
  }
  FCurrent = ATo;
  ATo->EnterFrom(AFrom);  // checked above
}

void TZnFiberWeaverInline::ForgetLive(TZnFiber* AFiber) {
  std::lock_guard LLock(FLiveLock);
  FLive.erase(AFiber);
}

bool TZnFiberWeaverInline::ProcessInThisThread() {
  {
    std::lock_guard LLock(FLiveLock);
    EZnFiber::IfTrue(!FLive.empty() && FLiveThread != std::this_thread::get_id(), RSFiberOtherThread);
  }
  if (FHasAdded.load(std::memory_order_acquire)) TakeAdded();
  if (!FQueueHead) EZnNoFibersToSchedule::Toss(RSFiberNoFibersToSchedule);
  {
    TThreadList::TLocked LActive(FActive);
    LActive->Clear();
    for (TZnFiber* LAt = FQueueHead; LAt; LAt = LAt->FQueueNext) LActive->Add(LAt);
  }
  // The weaver is the thread's wait hook while it runs fibers; a wait outside a fiber of
  // its own (FCurrent empty, or a handler running) blocks as without it.
  TZnSocketWaitHook* const LOuterHook = GetSocketWaitHook();
  SetSocketWaitHook(this);
  FCurrent = nullptr;
  bool LResult = false;
  try {
    FSchedulingFiber = std::make_unique<TZnConvertedFiber>();
    for (;;) {
      TZnFiber* LFiber = TakeFirst(true);
      if (!LFiber) {
        if (FActive.IsEmpty()) break;
        if (OnIdle) {
          THandlerRuns LRuns(FInHandler);
          DoIdle();
        }
        Wait(-1);
        continue;
      }
      if (FStopping && FFreeFibersOnCompletion && !LFiber->Started()) {
        // The weaver stops: a fiber that never ran is destroyed, not started now.
        FActive.Remove(LFiber);
        delete LFiber;
        continue;
      }
      LFiber->SetParentFiber(FSchedulingFiber.get());
      ScheduleFiber(FSchedulingFiber.get(), LFiber);
      FCurrent = nullptr;
      auto* LPrevious = dynamic_cast<TZnFiber*>(FSchedulingFiber->PreviousFiber());
      if (!LPrevious) continue;
      if (LPrevious->HasFatalException()) LResult = true;
      if (LPrevious->Finished()) {
        FActive.Remove(LPrevious);
        ForgetLive(LPrevious);
        Dequeue(LPrevious);
        if (FFreeFibersOnCompletion) {
          LPrevious->CheckCanDestroy();
          delete LPrevious;
        }
      }
    }
  } catch (...) {
    FCurrent = nullptr;
    FSchedulingFiber.reset();
    SetSocketWaitHook(LOuterHook);
    throw;
  }
  FSchedulingFiber.reset();
  SetSocketWaitHook(LOuterHook);
  return LResult;
}

void TZnFiberWeaverInline::Relinquish(TZnFiber* AFiber, bool AReschedule) {
  // A fiber that keeps yielding alone never waits: it learns of the weaver's stop here.
  if (FStopping) AFiber->Stop();
  for (;;) {
    // While the weaver stops, no fiber leaves the queue for good: each runs to its end.
    const bool LReschedule = AReschedule || FStopping;
    TZnFiber* LNext = TakeFirst(!LReschedule);
    if (LNext) {
      if (LReschedule) Enqueue(AFiber);
    } else if (LReschedule) {
      LNext = AFiber;
    }
    if (!LNext) {
      // AFiber stays the current one (a stopping wait must not queue it again); the
      // handler's own waits block as usual.
      if (OnIdle) {
        THandlerRuns LRuns(FInHandler);
        DoIdle();
      }
      Wait(-1);
      continue;
    }
    if (LNext != AFiber) {
      LNext->SetParentFiber(FSchedulingFiber.get());
      ScheduleFiber(AFiber, LNext);
      FCurrent = AFiber;
    }
    break;
  }
}

bool TZnFiberWeaverInline::WaitForFibers(uint32_t ATimeOut) {
  const auto LEnd = TClock::now() + std::chrono::milliseconds(ATimeOut);
  for (;;) {
    if (HasFibers()) return true;
    const auto LLeft = std::chrono::duration_cast<std::chrono::milliseconds>(LEnd - TClock::now()).count();
    if (LLeft <= 0 || FStopping) return HasFibers();
    Wait(static_cast<int32_t>(LLeft));
  }
}

// -- Parked socket waits

bool TZnFiberWeaverInline::WaitForSocket(int32_t AHandle, bool AWrite, int32_t AMSec) {
  return Park(AHandle, AWrite, AMSec, false);
}

bool TZnFiberWeaverInline::WaitAfterWouldBlock(int32_t AHandle, bool AWrite, int32_t AMSec) {
  return Park(AHandle, AWrite, AMSec, true);
}

bool TZnFiberWeaverInline::Park(int32_t AHandle, bool AWrite, int32_t AMSec, bool AAfterWouldBlock) {
  TZnFiber* const LFiber = FCurrent;
  if (!LFiber || FInHandler || LFiber->FParked) return PollOne(AHandle, AWrite, AMSec);
  if (AHandle < 0) return true;  // closed meanwhile: the call that follows says so
  if (FStopping) {
    // A wait without a limit could last for ever: it raises, which ends the fiber's work. A
    // limited one lets the others run once and then looks (a close waiting for another
    // fiber to leave the socket gets its turn, and never raises from a destructor).
    EZnFiberWeaverStopping::IfTrue(AMSec < 0, RSFiberWeaverStopping);
    if (AMSec > 0) Relinquish(LFiber, true);
    return PollOne(AHandle, AWrite, 0);
  }
  if (AMSec == 0) return PollOne(AHandle, AWrite, 0);
  // A socket that is ready is reported by the next epoll_wait at once: after a call that
  // would block, by the edge its next change makes; otherwise by the renewed registration.
  // Another fiber parked on the socket is woken too (a fiber closing the socket waits here
  // until the parked call has left it).
  TParked LParked;
  LParked.FFiber = LFiber;
  LParked.FHandle = AHandle;
  LParked.FEvents = AWrite ? EPOLLOUT : (EPOLLIN | EPOLLRDHUP);
  if (!Register(LParked, AMSec, AAfterWouldBlock)) return true;
  try {
    while (!LParked.FDone && !FStopping) Relinquish(LFiber, false);
  } catch (...) {
    Unregister(LParked);
    throw;
  }
  Unregister(LParked);
  LFiber->FGaveWay = true;
  if (LParked.FDone && LParked.FReady) return true;
  // Woken by the weaver's stop: as above.
  EZnFiberWeaverStopping::IfTrue(FStopping && AMSec < 0, RSFiberWeaverStopping);
  return FStopping ? PollOne(AHandle, AWrite, 0) : false;
}

// Sockets are registered edge-triggered for both directions: epoll reports a socket when it
// changes (data or room arrives, an error, a hang-up), with what holds at the report, and
// an event nobody waits for is dropped. A closed socket leaves the set by itself; the
// number's next socket (NoteNewSocketHandle) is registered anew.
bool TZnFiberWeaverInline::Arm(int32_t AHandle) {
  epoll_event LEvent{};
  LEvent.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  LEvent.data.fd = AHandle;
  if (epoll_ctl(FPollHandle, EPOLL_CTL_MOD, AHandle, &LEvent) == 0) return true;
  return errno == ENOENT && epoll_ctl(FPollHandle, EPOLL_CTL_ADD, AHandle, &LEvent) == 0;
}

bool TZnFiberWeaverInline::Register(TParked& AParked, int32_t AMSec, bool AAfterWouldBlock) {
  const auto LHandle = static_cast<size_t>(AParked.FHandle);
  if (LHandle >= FHandles.size()) FHandles.resize(std::max<size_t>(LHandle + 1, 2 * FHandles.size()));
  THandleState& LState = FHandles[LHandle];
  const uint32_t LGeneration = SocketHandleGeneration(AParked.FHandle);
  if (!AAfterWouldBlock || !LState.FRegistered || LState.FGeneration != LGeneration) {
    if (!Arm(AParked.FHandle)) return false;  // not a socket epoll can wait for (closed meanwhile): no wait
    LState.FRegistered = true;
    LState.FGeneration = LGeneration;
  }
  AParked.FNext = LState.FFirst;
  LState.FFirst = &AParked;
  if (AMSec > 0) {
    AParked.FDeadline = FDeadlines.emplace(TClock::now() + std::chrono::milliseconds(AMSec), &AParked);
    AParked.FHasDeadline = true;
  }
  AParked.FRegistered = true;
  AParked.FFiber->FParked = &AParked;
  ++FParkedCount;
  return true;
}

void TZnFiberWeaverInline::Unregister(TParked& AParked) {
  if (!AParked.FRegistered) return;
  AParked.FRegistered = false;
  AParked.FFiber->FParked = nullptr;
  --FParkedCount;
  if (AParked.FHasDeadline) {
    FDeadlines.erase(AParked.FDeadline);
    AParked.FHasDeadline = false;
  }
  // The socket stays registered.
  for (TParked** LAt = &FHandles[static_cast<size_t>(AParked.FHandle)].FFirst; *LAt; LAt = &(*LAt)->FNext) {
    if (*LAt != &AParked) continue;
    *LAt = AParked.FNext;
    break;
  }
  AParked.FNext = nullptr;
}

void TZnFiberWeaverInline::Wake(TParked& AParked, bool AReady) {
  AParked.FDone = true;
  AParked.FReady = AReady;
  TZnFiber* LFiber = AParked.FFiber;
  Unregister(AParked);
  Enqueue(LFiber);
}

void TZnFiberWeaverInline::Wait(int32_t AMSec) {
  int LWait = AMSec < 0 ? -1 : AMSec;
  if (!FDeadlines.empty()) {
    const auto LLeft = std::chrono::ceil<std::chrono::milliseconds>(FDeadlines.begin()->first - TClock::now()).count();
    const int LDeadline = LLeft > 0 ? static_cast<int>(LLeft) : 0;
    if (LWait < 0 || LDeadline < LWait) LWait = LDeadline;
  }
  if (FStopping) LWait = 0;
  epoll_event LEvents[CMaxEvents];
  int LCount = epoll_wait(FPollHandle, LEvents, CMaxEvents, LWait);
  if (LCount < 0) LCount = 0;  // interrupted: the callers look again
  for (int I = 0; I < LCount; ++I) {
    const int32_t LHandle = LEvents[I].data.fd;
    if (LHandle == FEventHandle) {
      uint64_t LValue;
      while (read(FEventHandle, &LValue, sizeof(LValue)) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (LHandle < 0 || static_cast<size_t>(LHandle) >= FHandles.size()) continue;
    const uint32_t LHappened = LEvents[I].events;
    for (TParked* LAt = FHandles[static_cast<size_t>(LHandle)].FFirst; LAt;) {
      TParked* const LNext = LAt->FNext;  // Wake unlinks LAt
      if ((LHappened & (LAt->FEvents | EPOLLERR | EPOLLHUP)) != 0) Wake(*LAt, true);
      LAt = LNext;
    }
  }
  if (!FDeadlines.empty()) {
    const auto LNow = TClock::now();
    while (!FDeadlines.empty() && FDeadlines.begin()->first <= LNow) Wake(*FDeadlines.begin()->second, false);
  }
  FRoundLeft = FQueueLength.load(std::memory_order_relaxed);
  if (!FStopping) return;
  // Stopping: every fiber is asked to stop, every fiber that waits goes on (and finds the
  // weaver stopping), and a fiber that relinquished is queued again, so that each runs to
  // its end.
  while (!FDeadlines.empty()) Wake(*FDeadlines.begin()->second, false);
  for (THandleState& LState : FHandles) {
    while (LState.FFirst) Wake(*LState.FFirst, false);
  }
  std::vector<TZnFiber*> LLive;
  {
    std::lock_guard LLock(FLiveLock);
    LLive.assign(FLive.begin(), FLive.end());
  }
  for (TZnFiber* LFiber : LLive) {
    LFiber->Stop();  // a looping fiber leaves its loop
    if (LFiber != FCurrent) Enqueue(LFiber);
  }
}

void TZnFiberWeaverInline::BeginStop() {
  FStopping = true;
  Signal();
}

void TZnFiberWeaverInline::RunToEnd() {
  for (;;) {
    if (HasFibers()) {
      ProcessInThisThread();
      continue;
    }
    {
      std::lock_guard LLock(FLiveLock);
      if (FLive.empty()) return;
    }
    Wait(50);
  }
}

}  // namespace Zarn
