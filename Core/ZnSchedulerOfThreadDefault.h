#pragma once
// The default thread scheduler: a new worker for every yarn, which frees itself (with its
// task, and so the task's connection) when its task is done. The TCP server's implicit
// scheduler.

#include <Zarn/Core/ZnSchedulerOfThread.h>

namespace Zarn {

class TZnSchedulerOfThreadDefault : public TZnSchedulerOfThread {
public:
  using TZnSchedulerOfThread::TZnSchedulerOfThread;

  TZnYarn* AcquireYarn() override;
  /// The inherited worker, freeing itself when it ends; its system thread is made at once
  /// and parks until the yarn is started.
  TZnThreadWithTask* NewThread() override;
};

}  // namespace Zarn
