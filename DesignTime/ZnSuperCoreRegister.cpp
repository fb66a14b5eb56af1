/*
 * Registers the three fiber components in a single call on a page of their own.
 */
#include <Zarn/DesignTime/ZnSuperCoreRegister.h>

#include <Zarn/SuperCore/ZnFiberWeaverInline.h>
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>
#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

namespace Zarn::ZnSuperCoreRegister {

void Register(TZnDesignRegistry& ARegistry) {
  // Unlike the other page titles, this one is a constant in the module's own header and not a
  // shared resource string.
  ARegistry.RegisterComponents(RSRegZarnSuperCore, {ZnComponentClass<TZnSchedulerOfFiber>("TZnSchedulerOfFiber"),
                                                    ZnComponentClass<TZnFiberWeaverInline>("TZnFiberWeaverInline"),
                                                    ZnComponentClass<TZnFiberWeaverThreaded>("TZnFiberWeaverThreaded")});
}

}  // namespace Zarn::ZnSuperCoreRegister
