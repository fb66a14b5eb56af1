#pragma once
// The fiber scheduler: a scheduler whose yarns are fibers. A TCP server given this scheduler
// runs each accepted connection's context as the task of one fiber, handed to FiberWeaver.
// Use a weaver that frees finished fibers (the threaded weaver does): a fiber's end releases
// its yarn, and the context goes with the fiber.

#include <atomic>

#include <Zarn/Core/ZnScheduler.h>
#include <Zarn/SuperCore/ZnFiber.h>
#include <Zarn/SuperCore/ZnFiberWeaver.h>

namespace Zarn {

class TZnSchedulerOfFiber;

/// A fiber seen as a yarn, owned by its fiber. Destroying the yarn detaches it from the
/// fiber first (under a lock) and releases it from its scheduler.
class TZnYarnOfFiber : public TZnYarn {
public:
  /// Makes itself AFiber's yarn.
  TZnYarnOfFiber(TZnSchedulerOfFiber* AScheduler, TZnFiberWithTask* AFiber);
  ~TZnYarnOfFiber() override;

  TZnSchedulerOfFiber* Scheduler() const { return FScheduler; }
  /// The fiber; nullptr once the fiber is being destroyed.
  TZnFiberWithTask* Fiber() const;

private:
  friend class TZnFiber;
  friend class TZnSchedulerOfFiber;
  TZnSchedulerOfFiber* FScheduler;
  TZnFiberWithTask* FFiber;   // under the fiber-yarn lock
  bool FStarted = false;      // handed to a weaver; under the fiber-yarn lock
};

class TZnSchedulerOfFiber : public TZnScheduler {
public:
  explicit TZnSchedulerOfFiber(TComponent* AOwner = nullptr);
  /// Terminates every yarn and waits for their release.
  ~TZnSchedulerOfFiber() override;

  /// A new fiber, named "<Name> User", with no task yet, and its yarn, recorded in
  /// ActiveYarns.
  TZnYarn* AcquireYarn() override;
  /// Gives the yarn's fiber ATask and adds the fiber to FiberWeaver (which must be set).
  void StartYarn(TZnYarn* AYarn, std::unique_ptr<TZnTask> ATask) override;
  /// A fiber never handed to a weaver is destroyed with its yarn; a started one is asked to
  /// stop (a stopping server has closed its connection, which ends a parked wait), and its
  /// end releases the yarn.
  void TerminateYarn(TZnYarn* AYarn) override;

  TZnFiberWeaver* FiberWeaver() const { return FFiberWeaver; }
  void SetFiberWeaver(TZnFiberWeaver* AValue);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TZnFiberWeaver* FFiberWeaver = nullptr;
};

}  // namespace Zarn
