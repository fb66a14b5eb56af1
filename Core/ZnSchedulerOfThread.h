#pragma once
// The thread scheduler: every yarn is a worker thread (TZnThreadWithTask) that runs the
// task it is given.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Zarn/Core/ZnScheduler.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {

/// A worker thread seen as a yarn. The thread owns its yarn (Yarn, released by the
/// thread's Cleanup); the yarn points back at the thread and at its scheduler.
class TZnYarnOfThread : public TZnYarn {
public:
  TZnYarnOfThread(TZnScheduler* AScheduler, TZnThreadWithTask* AThread) : FScheduler(AScheduler), FThread(AThread) {}
  /// Releases the yarn from its scheduler.
  ~TZnYarnOfThread() override;

  TZnScheduler* Scheduler() const { return FScheduler; }
  TZnThreadWithTask* Thread() const { return FThread; }
  void SetThread(TZnThreadWithTask* AValue) { FThread = AValue; }

private:
  TZnScheduler* FScheduler;
  std::atomic<TZnThreadWithTask*> FThread;  // cleared by the scheduler while the worker ends
};

class TZnSchedulerOfThread : public TZnScheduler {
public:
  explicit TZnSchedulerOfThread(TComponent* AOwner = nullptr);
  /// Terminates every yarn and waits for their release.
  ~TZnSchedulerOfThread() override;

  /// The most yarns beyond which no new thread is made; 0 = no limit. The count is taken
  /// before the new yarn is added, so MaxThreads + 1 yarns may exist at once.
  int32_t MaxThreads() const { return FMaxThreads; }
  void SetMaxThreads(int32_t AValue) { FMaxThreads = AValue; }
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority AValue) { FThreadPriority = AValue; }
  TZnThreadWithTaskClass ThreadClass() const { return FThreadClass; }
  void SetThreadClass(TZnThreadWithTaskClass AValue) { FThreadClass = AValue; }

  /// A new suspended worker of ThreadClass without a task, named "<Name> User". Raises
  /// EZnSchedulerMaxThreadsExceeded beyond MaxThreads. The worker is not owned by the
  /// caller: the yarn machinery ends it (see the schedulers below).
  virtual TZnThreadWithTask* NewThread();
  /// A yarn for AThread, which becomes the thread's Yarn; EZnException without a thread.
  TZnYarnOfThread* NewYarn(TZnThreadWithTask* AThread);

  void StartYarn(TZnYarn* AYarn, std::unique_ptr<TZnTask> ATask) override;
  /// A worker that is not running (never started, or idle) is freed at once; a running one
  /// is stopped.
  void TerminateYarn(TZnYarn* AYarn) override;

private:
  int32_t FMaxThreads = 0;
  TThreadPriority FThreadPriority = tpNormal;
  TZnThreadWithTaskClass FThreadClass;
  // The workers' name, made once for the scheduler's Name rather than at every new thread
  // (listeners of several bindings ask at the same time, hence the lock).
  std::mutex FThreadNameLock;
  std::string FThreadNameOf;
  std::string FThreadName;
};

}  // namespace Zarn
