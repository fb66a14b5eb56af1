#pragma once
// The anti-freeze component: blocking socket waits made in the main thread pump the
// application's message loop (Application(), which a program hooks its event loop into).

#include <Zarn/System/ZnAntiFreezeBase.h>

namespace Zarn {

class TZnAntiFreeze : public TZnAntiFreezeBase {
public:
  explicit TZnAntiFreeze(TComponent* AOwner = nullptr) : TZnAntiFreezeBase(AOwner) {}

  /// With ApplicationHasPriority every pending message is handled, otherwise the one that
  /// is waiting, if any.
  void Process() override;
};

}  // namespace Zarn
