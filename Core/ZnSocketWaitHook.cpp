#include <Zarn/Core/ZnSocketWaitHook.h>

namespace Zarn {

namespace {
thread_local TZnSocketWaitHook* GSocketWaitHook = nullptr;
}

TZnSocketWaitHook* GetSocketWaitHook() { return GSocketWaitHook; }

void SetSocketWaitHook(TZnSocketWaitHook* AHook) { GSocketWaitHook = AHook; }

}  // namespace Zarn
