/*
 * Runs code on separate stacks and switches between them by hand. The first switch into a fiber
 * enters Entry, which runs Execute and then makes one last switch to the parent. Yield and
 * Relinquish go through the relinquish handler when one is set, otherwise straight to the parent.
 * The started, finished and stopped flags are atomic and the yarn link has a lock; the parent, the
 * handler and the fatal exception have neither.
 */
#include <Zarn/SuperCore/ZnFiber.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>
#include <Zarn/SuperCore/ZnSysFiber.h>

namespace Zarn {

std::mutex& FiberYarnLock() {
  static std::mutex* const LLock = new std::mutex();  // never freed: yarns may end at exit
  return *LLock;
}

// -- TZnFiberBase

TZnFiberBase::TZnFiberBase() { EZnFibersNotSupported::IfFalse(HaveFiberSupport(), RSFibersNotSupported); }

TZnFiberBase::~TZnFiberBase() { ZnSysFiber::Destroy(FContext); }

bool TZnFiberBase::HaveFiberSupport() { return ZnSysFiber::Supported(); }

void TZnFiberBase::SwitchTo(TZnFiberBase* ATarget) { ATarget->SwitchToMeFrom(this); }

void TZnFiberBase::SwitchToMeFrom(TZnFiberBase* AFrom) {
  CheckRunnable();
  EnterFrom(AFrom);
}

void TZnFiberBase::EnterFrom(TZnFiberBase* AFrom) {
  // Set before the switch, because the entered fiber reads it as soon as it runs: the weaver
  // learns from it which fiber came back.
  FPreviousFiber = AFrom;
  ZnSysFiber::Switch(AFrom->FContext, FContext);
}

TZnConvertedFiber::TZnConvertedFiber() { FContext = ZnSysFiber::FromThread(); }

// -- TZnFiber

TZnFiber::TZnFiber(TZnFiberBase* AParentFiber, bool ALoop, int32_t AStackSize)
    : FParentFiber(AParentFiber), FLoop(ALoop) {
  FContext = ZnSysFiber::Create(AStackSize > 0 ? static_cast<size_t>(AStackSize) : 0, &TZnFiber::Entry, this);
}

TZnFiber::~TZnFiber() {
  TZnYarn* LYarn;
  {
    // The link is cut in both directions under the lock, but the yarn is deleted after it: a
    // yarn's destructor may call DetachYarn, which takes this same non-recursive mutex.
    std::lock_guard LLock(FiberYarnLock());
    LYarn = std::exchange(FYarn, nullptr);
    if (auto* LFiberYarn = dynamic_cast<TZnYarnOfFiber*>(LYarn)) LFiberYarn->FFiber = nullptr;
  }
  delete LYarn;
  if (Started() && !Finished()) {
    // Code is still suspended on the stack: it stays mapped (a leak), never reused.
    std::fprintf(stderr, "%s\n", RSFiberNotFinished);
    ZnSysFiber::Destroy(FContext, true);
    FContext = nullptr;
  }
}

void TZnFiber::Entry(void* AData) {
  auto* LFiber = static_cast<TZnFiber*>(AData);
  try {
    LFiber->Execute();
  } catch (...) {
    // Execute keeps what its steps raise; nothing may leave the entry routine.
  }
  // Read only after the body has ended, since a weaver sets a new parent each time it switches to
  // the fiber.
  TZnFiberBase* LParent = LFiber->FParentFiber;
  if (!LParent) {
    std::fputs("ZnFiber: a finished fiber has no parent to return to\n", stderr);
    std::abort();
  }
  // The final switch: a finished fiber is never switched to again.
  LParent->FPreviousFiber = LFiber;
  ZnSysFiber::Switch(LFiber->FContext, LParent->FContext, true);
  std::abort();
}

void TZnFiber::Execute() {
  FStarted.store(true, std::memory_order_release);
  try {
    try {
      BeforeRun();
      if (FLoop) {
        // A fiber stopped before its first pass makes none, yet BeforeRun and AfterRun still run.
        while (!Stopped()) {
          FGaveWay = false;
          Run();
          // A pass that parked has let the others run already: a second switch for the
          // Yield would only delay the fiber's next pass.
          if (!Stopped() && !FGaveWay) Yield();
        }
      } else {
        Run();
      }
    } catch (...) {
      // An exception thrown by this AfterRun replaces the one being handled; the outer catch keeps
      // whichever leaves.
      AfterRun();
      throw;
    }
    // Outside the inner try, so that an AfterRun that raises is not run a second time.
    AfterRun();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  // Set last, with release order: whoever sees Finished true also sees the fatal exception stored
  // above.
  FFinished.store(true, std::memory_order_release);
}

void TZnFiber::Stop() { FStopped.store(true, std::memory_order_release); }

void TZnFiber::Yield() {
  if (FRelinquishHandler) {
    FRelinquishHandler(this, true);
  } else {
    SwitchToParent();
  }
}

void TZnFiber::Relinquish() {
  if (FRelinquishHandler) {
    FRelinquishHandler(this, false);
  } else {
    SwitchToParent();
  }
}

void TZnFiber::SwitchToParent() {
  EZnException::IfNotAssigned(FParentFiber, RSFiberNoParent);
  SwitchTo(FParentFiber);
}

void TZnFiber::CheckRunnable() {
  TZnFiberBase::CheckRunnable();
  EZnFiberFinished::IfTrue(Finished(), RSFiberFinished);
  EZnFiber::IfTrue(!FParentFiber && !FRelinquishHandler, RSFiberNoParentOrWeaver);
}

void TZnFiber::CheckCanDestroy() const { EZnException::IfTrue(Started() && !Finished(), RSFiberNotFinished); }

void TZnFiber::RaiseFatalException() {
  if (!FFatalException) return;
  // The exchange empties the field first, so a second call finds nothing to raise.
  std::rethrow_exception(std::exchange(FFatalException, nullptr));
}

TZnYarn* TZnFiber::Yarn() const {
  std::lock_guard LLock(FiberYarnLock());
  return FYarn;
}

void TZnFiber::SetYarn(std::unique_ptr<TZnYarn> AYarn) {
  TZnYarn* LOld;
  {
    std::lock_guard LLock(FiberYarnLock());
    LOld = std::exchange(FYarn, AYarn.release());
    if (auto* LFiberYarn = dynamic_cast<TZnYarnOfFiber*>(LOld)) LFiberYarn->FFiber = nullptr;
  }
  delete LOld;
}

void TZnFiber::DetachYarn(TZnYarn* AYarn) {
  std::lock_guard LLock(FiberYarnLock());
  // A fiber that was given another yarn meanwhile keeps it.
  if (FYarn == AYarn) FYarn = nullptr;
}

// -- TZnFiberWithTask

TZnFiberWithTask::TZnFiberWithTask(TZnFiberBase* AParentFiber, std::unique_ptr<TZnTask> ATask,
                                   const std::string& AName, int32_t AStackSize)
    : TZnFiber(AParentFiber, true, AStackSize), FTask(std::move(ATask)), FName(AName) {
  if (!FName.empty()) ZnSysFiber::SetName(FContext, FName.c_str());
}

// Members would go in reverse order, FName before FTask; the reset ends the task while the name
// still exists.
TZnFiberWithTask::~TZnFiberWithTask() { FTask.reset(); }

void TZnFiberWithTask::BeforeRun() {
  TZnFiber::BeforeRun();
  if (FTask) FTask->DoBeforeRun();
}

void TZnFiberWithTask::Run() {
  // Without a task the first pass stops the fiber, so it ends instead of looping idly.
  if (!FTask || !FTask->DoRun()) Stop();
}

void TZnFiberWithTask::AfterRun() {
  if (FTask) FTask->DoAfterRun();
  TZnFiber::AfterRun();
}

}  // namespace Zarn
