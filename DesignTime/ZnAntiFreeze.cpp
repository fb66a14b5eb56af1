/*
 * Pumps the application's messages once per call: all that are pending, or at most one.
 */
#include <Zarn/DesignTime/ZnAntiFreeze.h>

#include <Zarn/Rtl/Forms.h>

namespace Zarn {

void TZnAntiFreeze::Process() {
  if (ApplicationHasPriority()) {
    Application().ProcessMessages();
  } else if (Application().MessagePending()) {
    Application().HandleMessage();
  }
}

}  // namespace Zarn
