#include <Zarn/Core/ZnScheduler.h>

namespace Zarn {

void TZnScheduler::ReleaseYarn(TZnYarn* AYarn) {
  FActiveYarns.Remove(AYarn);
  NotifyWaiters();  // a TerminateAllYarns may be waiting for the list to empty
}

void TZnScheduler::TerminateAllYarns() {
  {
    TThreadList::TLocked LYarns(FActiveYarns);
    // Every yarn is told first and all are waited for together, so that their ends overlap.
    // From the last: a yarn may leave the list while it is terminated.
    for (int I = LYarns->Count() - 1; I >= 0; --I) {
      if (I < LYarns->Count()) TerminateYarn(static_cast<TZnYarn*>(LYarns->Items(I)));
    }
    if (LYarns->Count() == 0) return;  // all were idle and went at once
  }
  // Unlocked, so that ending yarns can release themselves; each release wakes this wait.
  WaitSynchronizing([this] { return FActiveYarns.IsEmpty(); });
}

}  // namespace Zarn
