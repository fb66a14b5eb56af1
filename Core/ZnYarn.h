#pragma once
// The unit of execution a scheduler hands out: a thread, a fiber. Schedulers derive their
// yarns from it.

#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnYarn : public TObject {};

}  // namespace Zarn
