#pragma once
// The core components on their palette pages.

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn::ZnRegisterCore {

void Register(TZnDesignRegistry& ARegistry);

}  // namespace Zarn::ZnRegisterCore
