/*
 * Runs calls queued for the main thread before the program's own event loop gets a turn; with no
 * hook set, the queued calls are all that is handled.
 */
#include <Zarn/Rtl/Forms.h>

#include <Zarn/Rtl/Threads.h>

namespace Zarn {

TApplication& Application() {
  static TApplication LApplication;
  return LApplication;
}

void TApplication::ProcessMessages() {
  CheckSynchronize();
  if (FProcess) FProcess(true);
}

void TApplication::HandleMessage() {
  if (CheckSynchronize()) return;
  // An empty FPending counts as "maybe", so FProcess still runs.
  if (FProcess && (!FPending || FPending())) FProcess(false);
}

bool TApplication::MessagePending() const { return SynchronizePending() || (FPending && FPending()); }

void TApplication::SetMessageHook(std::function<void(bool AAll)> AProcess, std::function<bool()> APending) {
  FProcess = std::move(AProcess);
  FPending = std::move(APending);
}

}  // namespace Zarn
