#pragma once
// The pooled thread scheduler: idle workers wait, suspended, in ThreadPool and are reused
// for the next task. A worker whose task ends while the pool holds PoolSize idle workers
// ends and frees itself.

#include <cstdint>

#include <Zarn/Core/ZnSchedulerOfThread.h>

namespace Zarn {

class TZnSchedulerOfThreadPool : public TZnSchedulerOfThread {
public:
  using TZnSchedulerOfThread::TZnSchedulerOfThread;
  /// Terminates every yarn, then ends and frees the idle workers.
  ~TZnSchedulerOfThreadPool() override;

  /// The number of idle workers kept; 0 by default.
  int32_t PoolSize() const { return FPoolSize; }
  void SetPoolSize(int32_t AValue) { FPoolSize = AValue; }
  TZnThreadSafeList<TZnThreadWithTask>& ThreadPool() { return FThreadPool; }

  /// An idle worker from the pool, or a new one when the pool is empty. MaxThreads limits
  /// only the making of new workers.
  TZnYarn* AcquireYarn() override;
  /// Fills the pool up to PoolSize (not at design time).
  void Init() override;
  /// Runs in the worker as its task ends: frees the finished task, then puts the worker
  /// back in the pool when there is room, or lets it end and free itself.
  void ReleaseYarn(TZnYarn* AYarn) override;
  void TerminateAllYarns() override;
  /// The inherited worker, suspending instead of ending when stopped.
  TZnThreadWithTask* NewThread() override;

private:
  /// Back into the pool when there is room; otherwise the worker ends.
  void Recycle(TZnThreadWithTask* AThread);

  int32_t FPoolSize = 0;
  TZnThreadSafeList<TZnThreadWithTask> FThreadPool;
};

}  // namespace Zarn
