#pragma once
// Fibers: co-operative user-mode threads. A fiber runs its body (Execute) on a stack of its
// own: BeforeRun, then Run once or (looping) pass after pass with a Yield after each, then
// AfterRun. An exception that escapes the body is kept as the fiber's fatal exception; it
// never leaves the fiber. A fiber gives up the processor only by yielding, relinquishing or
// ending; nothing pre-empts it.
//
// Each fiber carries its own C++ exception state across switches: an exception being handled
// in one fiber (a catch block it yielded in, std::uncaught_exceptions()) is never seen by
// another. A started fiber must only be resumed on the thread it last ran on.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnTask.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/Core/ZnYarn.h>
#include <Zarn/Rtl/Classes.h>
#include <Zarn/System/ZnException.h>

namespace Zarn {

namespace ZnSysFiber {
struct TContext;
}

inline constexpr const char* RSFibersNotSupported = "Fibers are not supported on this system.";
inline constexpr const char* RSFiberFinished = "Fiber is finished.";
inline constexpr const char* RSFiberNoParentOrWeaver = "No parent fiber or fiber weaver specified.";
inline constexpr const char* RSFiberNoParent = "No parent fiber to switch to.";
inline constexpr const char* RSFiberNotFinished = "Fiber not finished.";
inline constexpr const char* RSFiberNoFibersToSchedule = "No fibers to schedule.";
inline constexpr const char* RSFiberOtherThread = "The fibers of this weaver run in another thread.";
inline constexpr const char* RSFiberWeaverStopping = "The fiber weaver is stopping.";

/// Raised by a socket wait without a time limit of a fiber whose weaver is being destroyed:
/// the fiber's work ends as after a closed connection.
ZN_EXCEPTION_CLASS(EZnFiberWeaverStopping, EZnSilentException);

class TZnFiber;

/// The common part of every fiber: an execution context and the switch between two.
class TZnFiberBase : public TObject {
public:
  /// Raises EZnFibersNotSupported where HaveFiberSupport is False.
  TZnFiberBase();
  ~TZnFiberBase() override;
  TZnFiberBase(const TZnFiberBase&) = delete;
  TZnFiberBase& operator=(const TZnFiberBase&) = delete;

  /// True on x86-64 and aarch64.
  static bool HaveFiberSupport();

  /// Leaves this fiber (the running one) for ATarget; returns when some fiber switches back.
  void SwitchTo(TZnFiberBase* ATarget);
  /// Enters this fiber from AFrom (the running one): CheckRunnable, then the switch.
  void SwitchToMeFrom(TZnFiberBase* AFrom);
  /// Raises when this fiber cannot be switched to; nothing in the base.
  virtual void CheckRunnable() {}

  /// The fiber that switched to this one most recently.
  TZnFiberBase* PreviousFiber() const { return FPreviousFiber; }

protected:
  friend class TZnFiber;
  friend class TZnFiberWeaverInline;  // switches to a fiber it has checked already
  /// SwitchToMeFrom without CheckRunnable, for a caller that has just made that check.
  void EnterFrom(TZnFiberBase* AFrom);
  ZnSysFiber::TContext* FContext = nullptr;
  TZnFiberBase* FPreviousFiber = nullptr;
};

/// The running thread seen as a fiber: the save slot a thread switches away from and back to.
class TZnConvertedFiber : public TZnFiberBase {
public:
  TZnConvertedFiber();
};

/// Called by Yield (AReschedule True) and Relinquish (False) when a weaver runs the fiber.
using TZnFiberRelinquishEvent = std::function<void(TZnFiber* ASender, bool AReschedule)>;

class TZnFiber : public TZnFiberBase {
public:
  /// A fiber of its own stack (AStackSize bytes, 0 = 1 MiB, committed as it is touched),
  /// not started. AParentFiber is where SwitchToParent goes and where the body's end returns
  /// (a weaver sets it each time it switches to the fiber).
  explicit TZnFiber(TZnFiberBase* AParentFiber = nullptr, bool ALoop = false, int32_t AStackSize = 0);
  /// A fiber started and not finished cannot be destroyed (CheckCanDestroy raises): the
  /// destructor of such a fiber writes "Fiber not finished." to stderr and leaves its stack
  /// mapped, a leak rather than code running on freed memory. Destroys the yarn.
  ~TZnFiber() override;

  /// The body (run on the fiber): BeforeRun; Run once, or while not Stopped with a Yield
  /// after each pass (on a weaver, after each pass in which the fiber did not already give
  /// way to the others by parking in a socket wait); AfterRun also after an exception; the
  /// exception kept as the fatal one; Finished set.
  void Execute();
  /// Asks the fiber to stop: a looping fiber leaves its loop after the current pass.
  virtual void Stop();
  /// Gives the processor up and stays runnable.
  void Yield();
  /// Gives the processor up until the fiber is added to its weaver again.
  void Relinquish();
  /// Raises EZnException without a parent.
  void SwitchToParent();
  /// The base check, then EZnFiberFinished when finished, EZnFiber without a parent and a
  /// relinquish handler.
  void CheckRunnable() override;
  /// Raises EZnException "Fiber not finished." while the fiber is started and not finished.
  void CheckCanDestroy() const;
  /// Raises the fatal exception (giving it up) when one was kept; nothing otherwise.
  void RaiseFatalException();
  void SetRelinquishHandler(const TZnFiberRelinquishEvent& AHandler) { FRelinquishHandler = AHandler; }

  bool Started() const { return FStarted.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Stopped() const { return FStopped.load(std::memory_order_acquire); }
  bool Loop() const { return FLoop; }
  TZnFiberBase* ParentFiber() const { return FParentFiber; }
  void SetParentFiber(TZnFiberBase* AValue) { FParentFiber = AValue; }
  /// The exception that ended the body; empty when none (or when RaiseFatalException took it).
  std::exception_ptr FatalException() const { return FFatalException; }
  bool HasFatalException() const { return static_cast<bool>(FFatalException); }
  /// The yarn of a scheduler's fiber; owned: destroying the fiber destroys it.
  TZnYarn* Yarn() const;
  void SetYarn(std::unique_ptr<TZnYarn> AYarn);
  /// Gives AYarn up without destroying it (its destructor calls this). Safe from any thread.
  void DetachYarn(TZnYarn* AYarn);

protected:
  virtual void BeforeRun() {}
  virtual void Run() = 0;
  virtual void AfterRun() {}

private:
  friend class TZnFiberWeaverInline;
  friend class TZnYarnOfFiber;
  static void Entry(void* AData);

  TZnFiberBase* FParentFiber;
  bool FLoop;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStopped{false};
  TZnFiberRelinquishEvent FRelinquishHandler;
  std::exception_ptr FFatalException;
  TZnYarn* FYarn = nullptr;  // owned; the link is guarded by one lock of the module
  // Kept by the weaver running the fiber, on its thread: the run queue's link and flag, the
  // parked wait, and whether the fiber parked (gave way) since its last pass began.
  TZnFiber* FQueueNext = nullptr;
  bool FQueued = false;
  bool FGaveWay = false;
  void* FParked = nullptr;
};

/// A looping fiber that runs a task: the task's BeforeRun, its Run pass after pass until it
/// answers False (which stops the fiber), its AfterRun. Owns the task.
class TZnFiberWithTask : public TZnFiber {
public:
  TZnFiberWithTask(TZnFiberBase* AParentFiber = nullptr, std::unique_ptr<TZnTask> ATask = nullptr,
                   const std::string& AName = std::string(), int32_t AStackSize = 0);
  /// Destroys the task first.
  ~TZnFiberWithTask() override;

  TZnTask* Task() const { return FTask.get(); }
  void SetTask(std::unique_ptr<TZnTask> AValue) { FTask = std::move(AValue); }
  /// The name given at construction (shown in sanitizer reports).
  const std::string& Name() const { return FName; }

protected:
  void BeforeRun() override;
  void Run() override;
  void AfterRun() override;

private:
  std::unique_ptr<TZnTask> FTask;
  std::string FName;
};

}  // namespace Zarn
