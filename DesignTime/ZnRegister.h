#pragma once
// The protocol components on their palette pages.

#include <string>
#include <vector>

#include <Zarn/DesignTime/ZnDesignRegistry.h>

namespace Zarn::ZnRegister {

void Register(TZnDesignRegistry& ARegistry);

/// The registered class names the library does not have yet: they are registered without
/// a maker. A class that lands moves from here into the table with its maker.
const std::vector<std::string>& Pending();

}  // namespace Zarn::ZnRegister
