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

// Sockets left parked while other fibers keep the queue full are looked at once every so
// many switches.
constexpr uint32_t CPollEvery = 16;

}  // namespace

/// One parked socket wait; lives on the parked fiber's stack for the length of the wait.
struct TZnFiberWeaverInline::TParked {
  TZnFiber* FFiber = nullptr;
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
  TThreadList::TLocked LQueue(FRunQueue);
  if (AFiber->FQueued) return;
  AFiber->FQueued = true;
  LQueue->Add(AFiber);
}

TZnFiber* TZnFiberWeaverInline::TakeFirst() {
  TThreadList::TLocked LQueue(FRunQueue);
  if (LQueue->Count() == 0) return nullptr;
  auto* LFiber = static_cast<TZnFiber*>(LQueue->Items(0));
  LQueue->Delete(0);
  LFiber->FQueued = false;
  return LFiber;
}

void TZnFiberWeaverInline::Add(TZnFiber* AFiber) {
  // A started fiber has the handler already (Relinquish puts it back on the weaver's thread).
  if (!AFiber->Started()) AFiber->SetRelinquishHandler([this](TZnFiber* F, bool R) { Relinquish(F, R); });
  Enqueue(AFiber);
  Signal();
}

bool TZnFiberWeaverInline::HasFibers() { return !FRunQueue.IsEmpty(); }

void TZnFiberWeaverInline::DoIdle() {
  if (OnIdle) OnIdle(this);
}

void TZnFiberWeaverInline::DoSwitch(TZnFiberBase* AFiber) {
  if (OnSwitch) OnSwitch(this, AFiber);
}

void TZnFiberWeaverInline::ScheduleFiber(TZnFiberBase* AFrom, TZnFiber* ATo) {
  // Handlers run outside any fiber's wait: their own socket waits block as usual.
  FCurrent = nullptr;
  SetSocketWaitHook(nullptr);
  DoSwitch(ATo);
  ATo->CheckRunnable();
  if (!ATo->Started()) {
    std::lock_guard LLock(FLiveLock);
    FLive.insert(ATo);
    FLiveThread = std::this_thread::get_id();
  }
  FCurrent = ATo;
  SetSocketWaitHook(this);
  AFrom->SwitchTo(ATo);
}

void TZnFiberWeaverInline::ForgetLive(TZnFiber* AFiber) {
  std::lock_guard LLock(FLiveLock);
  FLive.erase(AFiber);
}

bool TZnFiberWeaverInline::ProcessInThisThread() {
  {
    TThreadList::TLocked LQueue(FRunQueue);
    if (LQueue->Count() == 0) EZnNoFibersToSchedule::Toss(RSFiberNoFibersToSchedule);
    {
      std::lock_guard LLock(FLiveLock);
      EZnFiber::IfTrue(!FLive.empty() && FLiveThread != std::this_thread::get_id(), RSFiberOtherThread);
    }
    FActive.Assign(*LQueue);
  }
  TZnSocketWaitHook* const LOuterHook = GetSocketWaitHook();
  SetSocketWaitHook(nullptr);
  bool LResult = false;
  try {
    FSchedulingFiber = std::make_unique<TZnConvertedFiber>();
    for (;;) {
      PollParked();
      TZnFiber* LFiber = TakeFirst();
      if (!LFiber) {
        if (FActive.IsEmpty()) break;
        DoIdle();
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
      SetSocketWaitHook(nullptr);
      auto* LPrevious = dynamic_cast<TZnFiber*>(FSchedulingFiber->PreviousFiber());
      if (!LPrevious) continue;
      if (LPrevious->HasFatalException()) LResult = true;
      if (LPrevious->Finished()) {
        FActive.Remove(LPrevious);
        ForgetLive(LPrevious);
        {
          TThreadList::TLocked LQueue(FRunQueue);
          if (LPrevious->FQueued) {
            LQueue->Remove(LPrevious);
            LPrevious->FQueued = false;
          }
        }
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
    PollParked();
    TZnFiber* LNext = TakeFirst();
    if (LNext) {
      if (LReschedule) Enqueue(AFiber);
    } else if (LReschedule) {
      LNext = AFiber;
    }
    if (!LNext) {
      // AFiber stays the current one (a stopping wait must not queue it again); the
      // handler's own waits block as usual.
      SetSocketWaitHook(nullptr);
      DoIdle();
      Wait(-1);
      SetSocketWaitHook(this);
      continue;
    }
    if (LNext != AFiber) {
      LNext->SetParentFiber(FSchedulingFiber.get());
      ScheduleFiber(AFiber, LNext);
      FCurrent = AFiber;
      SetSocketWaitHook(this);
    }
    break;
  }
  AFiber->SetRelinquishHandler([this](TZnFiber* F, bool R) { Relinquish(F, R); });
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
  TZnFiber* const LFiber = FCurrent;
  if (!LFiber || LFiber->FParked) return PollOne(AHandle, AWrite, AMSec);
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
  // No check before parking: the caller has mostly just found the socket not ready (a
  // receive or send that would block), and a socket that is ready is reported by the next
  // epoll_wait at once. Another fiber parked on the socket is woken first (a fiber closing
  // the socket waits here until the parked call has left it).
  TParked LParked;
  LParked.FFiber = LFiber;
  LParked.FHandle = AHandle;
  LParked.FEvents = AWrite ? EPOLLOUT : (EPOLLIN | EPOLLRDHUP);
  if (!Register(LParked, AMSec)) return true;
  try {
    while (!LParked.FDone && !FStopping) Relinquish(LFiber, false);
  } catch (...) {
    Unregister(LParked);
    throw;
  }
  Unregister(LParked);
  if (LParked.FDone && LParked.FReady) return true;
  // Woken by the weaver's stop: as above.
  EZnFiberWeaverStopping::IfTrue(FStopping && AMSec < 0, RSFiberWeaverStopping);
  return FStopping ? PollOne(AHandle, AWrite, 0) : false;
}

// Sockets are registered one-shot: an event disarms its socket until it is armed again, so
// the registration stays when its waits end (no removal) and the next park on the socket
// arms it with one call. A closed socket leaves the set by itself; a handle number the
// system has given to a new socket is then added anew.
bool TZnFiberWeaverInline::Arm(int32_t AHandle, uint32_t AEvents) {
  epoll_event LEvent{};
  LEvent.events = AEvents | EPOLLONESHOT;
  LEvent.data.fd = AHandle;
  if (epoll_ctl(FPollHandle, EPOLL_CTL_MOD, AHandle, &LEvent) == 0) return true;
  return errno == ENOENT && epoll_ctl(FPollHandle, EPOLL_CTL_ADD, AHandle, &LEvent) == 0;
}

bool TZnFiberWeaverInline::UpdateEvents(int32_t AHandle) {
  auto LIt = FParkedByHandle.find(AHandle);
  if (LIt == FParkedByHandle.end()) return true;
  uint32_t LEvents = 0;
  for (TParked* LParked : LIt->second) LEvents |= LParked->FEvents;
  return Arm(AHandle, LEvents);
}

bool TZnFiberWeaverInline::Register(TParked& AParked, int32_t AMSec) {
  std::vector<TParked*>& LWaiters = FParkedByHandle[AParked.FHandle];
  LWaiters.push_back(&AParked);
  if (!UpdateEvents(AParked.FHandle)) {
    // Not a socket epoll can wait for (closed meanwhile): the wait ends at once.
    LWaiters.pop_back();
    if (LWaiters.empty()) FParkedByHandle.erase(AParked.FHandle);
    return false;
  }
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
  auto LIt = FParkedByHandle.find(AParked.FHandle);
  if (LIt == FParkedByHandle.end()) return;
  std::erase(LIt->second, &AParked);
  // The socket stays registered (and perhaps armed): an event nobody waits for is dropped.
  if (LIt->second.empty()) FParkedByHandle.erase(LIt);
}

void TZnFiberWeaverInline::Wake(TParked& AParked, bool AReady) {
  AParked.FDone = true;
  AParked.FReady = AReady;
  TZnFiber* LFiber = AParked.FFiber;
  Unregister(AParked);
  Enqueue(LFiber);
}

void TZnFiberWeaverInline::PollParked() {
  if (FParkedCount != 0 && ++FPollCounter % CPollEvery == 0) Wait(0);
}

void TZnFiberWeaverInline::Wait(int32_t AMSec) {
  int LWait = AMSec < 0 ? -1 : AMSec;
  if (!FDeadlines.empty()) {
    const auto LLeft = std::chrono::ceil<std::chrono::milliseconds>(FDeadlines.begin()->first - TClock::now()).count();
    const int LDeadline = LLeft > 0 ? static_cast<int>(LLeft) : 0;
    if (LWait < 0 || LDeadline < LWait) LWait = LDeadline;
  }
  if (FStopping) LWait = 0;
  constexpr int CMaxEvents = 64;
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
    auto LIt = FParkedByHandle.find(LHandle);
    if (LIt == FParkedByHandle.end()) continue;
    const uint32_t LHappened = LEvents[I].events;
    const std::vector<TParked*> LWaiters = LIt->second;  // Wake changes the list
    for (TParked* LParked : LWaiters) {
      if ((LHappened & (LParked->FEvents | EPOLLERR | EPOLLHUP)) != 0) Wake(*LParked, true);
    }
    // The event disarmed the socket: the waits it did not end are armed again.
    UpdateEvents(LHandle);
  }
  const auto LNow = TClock::now();
  while (!FDeadlines.empty() && FDeadlines.begin()->first <= LNow) Wake(*FDeadlines.begin()->second, false);
  if (!FStopping) return;
  // Stopping: every fiber is asked to stop, every fiber that waits goes on (and finds the
  // weaver stopping), and a fiber that relinquished is queued again, so that each runs to
  // its end.
  while (!FDeadlines.empty()) Wake(*FDeadlines.begin()->second, false);
  while (!FParkedByHandle.empty()) Wake(*FParkedByHandle.begin()->second.front(), false);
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
