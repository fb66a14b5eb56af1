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
  return LThread;
}

}  // namespace Zarn
