#pragma once
// The registration of the protocol editors: the SASL list editor.

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn::ZnDsnRegister {

void Register(TZnDesignRegistry& ARegistry);

}  // namespace Zarn::ZnDsnRegister
