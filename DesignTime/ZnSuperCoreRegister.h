#pragma once
// The fiber components on their palette page.

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn::ZnSuperCoreRegister {

inline constexpr const char* RSRegZarnSuperCore = "Zarn Super Core";

void Register(TZnDesignRegistry& ARegistry);

}  // namespace Zarn::ZnSuperCoreRegister
