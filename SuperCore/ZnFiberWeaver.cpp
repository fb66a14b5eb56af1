/*
 * Gives the base weaver's three operations bodies that raise EAbstractError; a usable weaver
 * overrides them.
 */
#include <Zarn/SuperCore/ZnFiberWeaver.h>

namespace Zarn {

void TZnFiberWeaver::Add(TZnFiber*) { throw EAbstractError(RSAbstractError); }

void TZnFiberWeaver::Relinquish(TZnFiber*, bool) { throw EAbstractError(RSAbstractError); }

bool TZnFiberWeaver::WaitForFibers(uint32_t) { throw EAbstractError(RSAbstractError); }

}  // namespace Zarn
