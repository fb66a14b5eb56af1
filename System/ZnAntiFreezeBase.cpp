#include <Zarn/System/ZnAntiFreezeBase.h>

#include <algorithm>

#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnAntiFreezeBase* GAntiFreeze = nullptr;
std::atomic<bool> GAntiFreezeRegistered{false};

TZnAntiFreezeBase::TZnAntiFreezeBase(TComponent* AOwner) : TZnBaseComponent(AOwner) {
  // The component's own design state is set only after construction; one made in a
  // designer is made on a form that is being designed.
  if (!(AOwner && AOwner->IsDesigning())) {
    EZnException::IfAssigned(GAntiFreeze, RSOnlyOneAntiFreeze);
    GAntiFreeze = this;
    GAntiFreezeRegistered.store(true, std::memory_order_relaxed);
  }
}

TZnAntiFreezeBase::~TZnAntiFreezeBase() {
  if (GAntiFreeze != this) return;
  GAntiFreeze = nullptr;
  GAntiFreezeRegistered.store(false, std::memory_order_relaxed);
}

// The main thread makes and frees the anti-freeze while other threads ask here on every
// socket wait: they are answered before they read GAntiFreeze, which is the main thread's.
bool TZnAntiFreezeBase::ShouldUseRegistered() { return IsMainThread() && GAntiFreeze && GAntiFreeze->Active(); }

void TZnAntiFreezeBase::DoProcessRegistered(bool AIdle, bool AOverride) {
  if (ShouldUse() && (AIdle || !GAntiFreeze->OnlyWhenIdle() || AOverride)) GAntiFreeze->Process();
}

void TZnAntiFreezeBase::Sleep(int32_t ATimeout) {
  int32_t LRemaining = std::max(ATimeout, 0);
  if (!ShouldUse()) {
    Zarn::Sleep(static_cast<uint32_t>(LRemaining));
    return;
  }
  // GAntiFreeze is read again for every slice: a pump may change its settings or free it,
  // after which the rest is one plain sleep.
  do {
    const int32_t LSlice = ShouldUse() && GAntiFreeze->IdleTimeOut() > 0
                               ? std::min(GAntiFreeze->IdleTimeOut(), LRemaining)
                               : LRemaining;
    Zarn::Sleep(static_cast<uint32_t>(LSlice));
    LRemaining -= LSlice;
    DoProcess(true, false);
  } while (LRemaining > 0);
}

}  // namespace Zarn
