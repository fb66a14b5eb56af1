#pragma once
// A unit of work that a scheduler runs on a yarn: BeforeRun once, Run until it returns
// false (or its yarn is stopped), AfterRun once.

#include <atomic>
#include <memory>

#include <Zarn/Core/ZnYarn.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

class TZnTask : public TObject {
public:
  explicit TZnTask(TZnYarn* AYarn) : FYarn(AYarn) {}

  void DoBeforeRun();
  bool DoRun() { return Run(); }
  void DoAfterRun() { AfterRun(); }

  /// Set once DoBeforeRun has run; may be read from any thread.
  bool BeforeRunDone() const { return FBeforeRunDone; }
  /// Any object a protocol attaches to the task; owned.
  TObject* Data() const { return FData.get(); }
  void SetData(std::unique_ptr<TObject> AValue) { FData = std::move(AValue); }
  /// The yarn the task runs on; not owned.
  TZnYarn* Yarn() const { return FYarn; }

protected:
  virtual void BeforeRun() {}
  /// The work of one round; false ends the task.
  virtual bool Run() = 0;
  virtual void AfterRun() {}

private:
  std::atomic<bool> FBeforeRunDone{false};
  std::unique_ptr<TObject> FData;
  TZnYarn* FYarn;
};

}  // namespace Zarn
