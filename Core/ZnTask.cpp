/*
 * Sets the flag before calling BeforeRun, so it stays set even if BeforeRun throws.
 */
#include <Zarn/Core/ZnTask.h>

namespace Zarn {

void TZnTask::DoBeforeRun() {
  FBeforeRunDone = true;
  BeforeRun();
}

}  // namespace Zarn
