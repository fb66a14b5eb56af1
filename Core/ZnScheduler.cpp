#include <Zarn/Core/ZnScheduler.h>

namespace Zarn {

void TZnScheduler::ReleaseYarn(TZnYarn* AYarn) { FActiveYarns.Remove(AYarn); }

void TZnScheduler::TerminateAllYarns() {
  for (;;) {
    {
      TThreadList::TLocked LYarns(FActiveYarns);
      if (LYarns->Count() == 0) return;
      // From the last: a yarn may leave the list while it is terminated.
      for (int I = LYarns->Count() - 1; I >= 0; --I) {
        if (I < LYarns->Count()) TerminateYarn(static_cast<TZnYarn*>(LYarns->Items(I)));
      }
      if (LYarns->Count() == 0) return;  // all were idle and went at once
    }
    // Unlocked, so that ending yarns can release themselves.
    SleepSynchronizing(500);
  }
}

}  // namespace Zarn
