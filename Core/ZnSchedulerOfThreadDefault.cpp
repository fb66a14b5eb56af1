#include <Zarn/Core/ZnSchedulerOfThreadDefault.h>

namespace Zarn {

TZnYarn* TZnSchedulerOfThreadDefault::AcquireYarn() {
  TZnYarnOfThread* LYarn = NewYarn(NewThread());
  FActiveYarns.Add(LYarn);
  return LYarn;
}

TZnThreadWithTask* TZnSchedulerOfThreadDefault::NewThread() {
  TZnThreadWithTask* LThread = TZnSchedulerOfThread::NewThread();
  LThread->SetFreeOnTerminate(true);
  // The system thread is made now, while the listener waits for a connection, and parks:
  // the accepted connection's start is then a wake-up, not a thread's creation.
  try {
    LThread->Prepare();
  } catch (...) {
    delete LThread;
    throw;
  }
  return LThread;
}

}  // namespace Zarn
