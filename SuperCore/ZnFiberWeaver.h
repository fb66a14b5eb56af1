#pragma once
// The weaver base: a component that owns a run queue of fibers and switches between them.

#include <cstdint>

#include <Zarn/SuperCore/ZnFiber.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

/// ProcessInThisThread found no fiber to run: "No fibers to schedule.".
ZN_EXCEPTION_CLASS(EZnNoFibersToSchedule, EZnSilentException);

inline constexpr const char* RSAbstractError = "Abstract Error";

class TZnFiberWeaver : public TZnBaseComponent {
public:
  explicit TZnFiberWeaver(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {}

  /// Queues AFiber to run; safe from any thread. Abstract here: raises EAbstractError.
  virtual void Add(TZnFiber* AFiber);
  /// Gives the processor of the running fiber AFiber up, keeping it queued with
  /// AReschedule. Abstract here: raises EAbstractError.
  virtual void Relinquish(TZnFiber* AFiber, bool AReschedule);
  /// True once a fiber is queued, waiting up to ATimeOut ms. Abstract here: raises
  /// EAbstractError.
  virtual bool WaitForFibers(uint32_t ATimeOut);
};

}  // namespace Zarn
