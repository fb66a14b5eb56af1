#pragma once
// The threaded weaver: an inline weaver run by a worker thread of its own (named
// "TZnSchedulerOfFiber Temp", which Linux shows cut to 15 bytes). Add hands fibers to it
// from any thread; the inner weaver exists from the constructor on, so an Add right after
// construction always finds it. Finished fibers are destroyed by the inner weaver. A fiber's
// fatal exception is destroyed with the fiber and reported nowhere; a server's contexts
// report theirs through the server's OnException before they end.
//
// Destroying the weaver stops it: its fibers are asked to stop, every socket wait of theirs
// ends (one without a limit raises EZnFiberWeaverStopping), and each started fiber runs to
// its end on the worker thread; fibers never started are destroyed with their tasks and
// yarns. Destroy it once its server accepts no more connections.

#include <memory>

#include <Zarn/Core/ZnSchedulerOfThread.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/SuperCore/ZnFiberWeaverInline.h>

namespace Zarn {

/// The threaded weaver's worker: runs its inner weaver while it has fibers, otherwise waits
/// for some in steps of 50 ms.
class TTempThread : public TZnThread {
public:
  TTempThread(std::unique_ptr<TZnFiberWeaverInline> AWeaver, const std::string& AName);
  ~TTempThread() override;

  TZnFiberWeaverInline* Weaver() const { return FWeaver.get(); }

protected:
  void BeforeRun() override;
  void Run() override;
  void AfterRun() override;
  /// Runs the stopping weaver's fibers to their end before the thread goes.
  void AfterExecute() override;

private:
  std::unique_ptr<TZnFiberWeaverInline> FWeaver;
};

class TZnFiberWeaverThreaded : public TZnFiberWeaver {
public:
  /// Makes the inner weaver (FreeFibersOnCompletion True) and starts the worker.
  explicit TZnFiberWeaverThreaded(TComponent* AOwner = nullptr);
  /// Stops the fibers and waits for the worker's end (see above).
  ~TZnFiberWeaverThreaded() override;

  /// Hands AFiber to the worker's inner weaver. Relinquish and WaitForFibers stay abstract
  /// (they raise EAbstractError): a fiber relinquishes through the inner weaver.
  void Add(TZnFiber* AFiber) override;

  /// A thread scheduler kept with the weaver; the weaver's scheduling does not consult it.
  TZnSchedulerOfThread* ThreadScheduler() const { return FThreadScheduler; }
  void SetThreadScheduler(TZnSchedulerOfThread* AValue);

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::unique_ptr<TTempThread> FThread;
  TZnSchedulerOfThread* FThreadScheduler = nullptr;
};

}  // namespace Zarn
