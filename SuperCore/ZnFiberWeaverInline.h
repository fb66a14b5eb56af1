#pragma once
// The inline weaver: runs its fibers in the thread that calls ProcessInThisThread, taking
// turns in queue order. While one of its fibers runs, the weaver is the thread's socket wait
// hook (Core/ZnSocketWaitHook.h): a socket wait of the fiber (a read, a send finding the
// buffer full) parks the fiber, off the run queue, and the others run; the socket's
// readiness, an error, a hang-up or the wait's time-out queues it again. When nothing is
// runnable the weaver sleeps in epoll over an eventfd (signalled by Add) and the parked
// sockets, up to the nearest time-out.
//
// Threads: Add may be called from any thread; everything else runs on the weaver's thread,
// the one that calls ProcessInThisThread. A started fiber resumes only on the thread it last
// ran on: ProcessInThisThread from a second thread while such fibers exist raises EZnFiber.
//
// A socket stays registered (edge-triggered) with the weaver's epoll from its first wait
// until it is closed. A wait after a receive or send that would block parks without a
// system call; any other wait renews the registration first, which reports a socket that
// is ready already. The weaver looks at the parked sockets whenever it runs out of fibers,
// and without waiting once every fiber runnable at the last look has had its turn.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include <Zarn/Core/ZnSocketWaitHook.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/SuperCore/ZnFiberWeaver.h>

namespace Zarn {

class TZnFiberWeaverInline;
using TZnFiberNotifyEvent = std::function<void(TZnFiberWeaverInline* AFiberWeaver, TZnFiberBase* AFiber)>;

class TZnFiberWeaverInline : public TZnFiberWeaver, private TZnSocketWaitHook {
public:
  explicit TZnFiberWeaverInline(TComponent* AOwner = nullptr);
  /// Frees the lists and the event; the fibers still queued are not destroyed.
  ~TZnFiberWeaverInline() override;

  /// Makes the weaver AFiber's relinquish handler and queues it (once: a fiber already
  /// queued stays where it is), then wakes the weaver. Safe from any thread.
  void Add(TZnFiber* AFiber) override;
  /// Runs fibers in the calling thread until every fiber queued when the call began has
  /// finished; True when one of the fibers it ran ended with a fatal exception. Raises
  /// EZnNoFibersToSchedule when the queue is empty.
  bool ProcessInThisThread();
  /// For the running fiber AFiber: switches to the next queued fiber, queueing AFiber at
  /// the end first with AReschedule; without a next one, waits for one.
  void Relinquish(TZnFiber* AFiber, bool AReschedule) override;
  /// True at once when a fiber is queued; otherwise waits up to ATimeOut ms for one (parked
  /// fibers whose wait ends meanwhile count). On the weaver's thread.
  bool WaitForFibers(uint32_t ATimeOut) override;
  /// The run queue holds a fiber.
  bool HasFibers();
  void DoIdle();
  virtual void DoSwitch(TZnFiberBase* AFiber);
  /// DoSwitch with ATo, then the switch from AFrom (the running fiber) to ATo.
  void ScheduleFiber(TZnFiberBase* AFrom, TZnFiber* ATo);

  /// A finished fiber is destroyed by the weaver (with its task and yarn). False at first.
  bool FreeFibersOnCompletion() const { return FFreeFibersOnCompletion; }
  void SetFreeFibersOnCompletion(bool AValue) { FFreeFibersOnCompletion = AValue; }

  /// Fired when the weaver has nothing to run and is about to wait.
  TNotifyEvent OnIdle;
  /// Fired just before each switch to a fiber.
  TZnFiberNotifyEvent OnSwitch;

private:
  friend class TTempThread;
  friend class TZnFiberWeaverThreaded;
  struct TParked;
  using TClock = std::chrono::steady_clock;

  bool WaitForSocket(int32_t AHandle, bool AWrite, int32_t AMSec) override;
  bool WaitAfterWouldBlock(int32_t AHandle, bool AWrite, int32_t AMSec) override;
  /// Both waits; AAfterWouldBlock as WaitAfterWouldBlock.
  bool Park(int32_t AHandle, bool AWrite, int32_t AMSec, bool AAfterWouldBlock);
  /// One wait (-1: no limit) for the event, the parked sockets and their time-outs;
  /// queues the fibers whose wait ended.
  void Wait(int32_t AMSec);
  void Signal();
  /// Queues AFiber at the end unless it is queued; on the weaver's thread.
  void Enqueue(TZnFiber* AFiber);
  /// The next fiber to run, or nullptr. Takes the fibers added meanwhile first, and looks
  /// at the parked sockets (without waiting) once every fiber that was runnable at the last
  /// look has had its turn, so that busy fibers never hold the parked ones back for long
  /// (AWaitsWhenEmpty: the caller waits for them when there is no fiber, so an empty queue
  /// needs no look).
  TZnFiber* TakeFirst(bool AWaitsWhenEmpty);
  /// Moves the fibers Add handed over into the run queue.
  void TakeAdded();
  /// Takes AFiber out of the run queue and out of what Add handed over.
  void Dequeue(TZnFiber* AFiber);
  /// Links AParked to its socket and makes sure epoll reports the socket's next change
  /// (see Park); False when epoll cannot wait for the socket.
  bool Register(TParked& AParked, int32_t AMSec, bool AAfterWouldBlock);
  void Unregister(TParked& AParked);
  /// Registers the socket with epoll, or renews its registration, which makes epoll report
  /// it at once when it is ready now; False when epoll cannot wait for it.
  bool Arm(int32_t AHandle);
  void Wake(TParked& AParked, bool AReady);
  void ForgetLive(TZnFiber* AFiber);
  /// Stops the weaver for good: its fibers are asked to stop, waits without a limit raise
  /// EZnFiberWeaverStopping (limited ones let the others run once and look), relinquishing
  /// keeps a fiber queued, fibers never started are destroyed instead of run.
  void BeginStop();
  /// On the weaver's thread, after BeginStop: runs every started fiber to its end and
  /// destroys the fibers never started.
  void RunToEnd();

  bool FFreeFibersOnCompletion = false;
  // Fibers handed over by Add (from any thread), under their lock, until the weaver's
  // thread takes them into its run queue.
  std::mutex FAddedLock;
  std::vector<TZnFiber*> FAdded;
  std::atomic<bool> FHasAdded{false};
  TZnThreadSafeList<TZnFiber> FActive;
  std::unique_ptr<TZnConvertedFiber> FSchedulingFiber;
  int FEventHandle = -1;
  int FPollHandle = -1;
  std::atomic<bool> FStopping{false};
  // The started, unfinished fibers and the thread they run on.
  std::mutex FLiveLock;
  std::unordered_set<TZnFiber*> FLive;
  std::thread::id FLiveThread;
  // The weaver's thread only: the run queue (linked through the fibers), its length for
  // HasFibers from any thread, and how many fibers run before the parked sockets are
  // looked at again.
  TZnFiber* FQueueHead = nullptr;
  TZnFiber* FQueueTail = nullptr;
  std::atomic<size_t> FQueueLength{0};
  size_t FRoundLeft = 0;
  TZnFiber* FCurrent = nullptr;
  // A handler (OnSwitch, OnIdle) runs: its socket waits block as without the weaver.
  bool FInHandler = false;
  // Per socket handle: its parked waits (linked through TParked), and whether it is
  // registered with epoll, as of which generation of the handle number.
  struct THandleState {
    TParked* FFirst = nullptr;
    uint32_t FGeneration = 0;
    bool FRegistered = false;
  };
  std::vector<THandleState> FHandles;
  std::multimap<TClock::time_point, TParked*> FDeadlines;
  size_t FParkedCount = 0;
};

}  // namespace Zarn
