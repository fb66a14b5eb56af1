#pragma once
// The scheduler base. A server asks its scheduler for a yarn, wraps each accepted
// connection in a task (a context) and asks the scheduler to run the task on the yarn.
// Yarns handed out are kept in ActiveYarns until their end releases them.

#include <memory>

#include <Zarn/Core/ZnTask.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/Core/ZnYarn.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

class TZnScheduler : public TZnBaseComponent {
public:
  explicit TZnScheduler(TComponent* AOwner = nullptr) : TZnBaseComponent(AOwner) {
    // Each yarn is added once, when it is made: no search of the whole list per connection.
    FActiveYarns.SetDuplicates(dupAccept);
  }

  /// A new yarn, recorded in ActiveYarns.
  virtual TZnYarn* AcquireYarn() = 0;
  /// Prepares the scheduler when its server starts.
  virtual void Init() {}
  /// Forgets AYarn; a yarn's destructor calls it.
  virtual void ReleaseYarn(TZnYarn* AYarn);
  /// Runs ATask on AYarn; the yarn's unit of execution owns the task from then on.
  virtual void StartYarn(TZnYarn* AYarn, std::unique_ptr<TZnTask> ATask) = 0;
  /// Asks AYarn to end.
  virtual void TerminateYarn(TZnYarn* AYarn) = 0;
  /// Terminates every active yarn, then waits for all of them together and returns once
  /// all have been released (each release ends the wait's test at once); there is no time
  /// limit. Yarns acquired meanwhile are waited for, not terminated: stop what acquires
  /// them (the server's listeners) first.
  virtual void TerminateAllYarns();

  TZnThreadSafeList<TZnYarn>& ActiveYarns() { return FActiveYarns; }

protected:
  TZnThreadSafeList<TZnYarn> FActiveYarns;
};

}  // namespace Zarn
