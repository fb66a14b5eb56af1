#include <Zarn/Core/ZnSchedulerOfThreadPool.h>

namespace Zarn {

// C++ destroys this part before the base's destructor runs TerminateAllYarns, so the
// pool's own version runs here.
TZnSchedulerOfThreadPool::~TZnSchedulerOfThreadPool() { TerminateAllYarns(); }

TZnThreadWithTask* TZnSchedulerOfThreadPool::NewThread() {
  TZnThreadWithTask* LThread = TZnSchedulerOfThread::NewThread();
  LThread->SetStopMode(smSuspend);
  return LThread;
}

void TZnSchedulerOfThreadPool::Init() {
  TZnSchedulerOfThread::Init();
  if (IsDesigning() || FPoolSize <= 0) return;
  TThreadList::TLocked LPool(FThreadPool);
  while (LPool->Count() < FPoolSize) LPool->Add(NewThread());
}

TZnYarn* TZnSchedulerOfThreadPool::AcquireYarn() {
  // The worker parked last: taken from the list's end without moving the others, and the
  // one whose stack and data are most likely still in the caches.
  TZnThreadWithTask* LThread = FThreadPool.Pop();
  if (!LThread) LThread = NewThread();
  TZnYarnOfThread* LYarn = NewYarn(LThread);
  FActiveYarns.Add(LYarn);
  return LYarn;
}

void TZnSchedulerOfThreadPool::ReleaseYarn(TZnYarn* AYarn) {
  auto* LYarn = static_cast<TZnYarnOfThread*>(AYarn);
  if (TZnThreadWithTask* LThread = LYarn->Thread()) {  // nil: freed by TerminateYarn
    LYarn->SetThread(nullptr);
    LThread->SetTask(nullptr);
    Recycle(LThread);
  }
  // Last: once the yarn has left ActiveYarns, TerminateAllYarns may return and the
  // scheduler may go, so nothing of it is touched after this.
  TZnSchedulerOfThread::ReleaseYarn(AYarn);
}

void TZnSchedulerOfThreadPool::Recycle(TZnThreadWithTask* AThread) {
  // A worker whose task ended by an exception has been terminated: it would only end when
  // started again, so it never goes back to the pool.
  if (!AThread->Terminated()) {
    TThreadList::TLocked LPool(FThreadPool);
    if (LPool->Count() < FPoolSize) {
      LPool->Add(AThread);
      return;
    }
  }
  // No room, or a terminated worker. This runs in the worker itself (inside its Cleanup), which must not wait for
  // its own end: it ends once back in its loop and frees itself after Execute. A worker
  // that never started is started only to end the same way.
  AThread->SetFreeOnTerminate(true);
  AThread->Terminate();
  AThread->Start();
}

void TZnSchedulerOfThreadPool::TerminateAllYarns() {
  TZnSchedulerOfThread::TerminateAllYarns();
  TThreadList::TLocked LPool(FThreadPool);
  // All idle workers are woken to end first and waited for after, so that their ends overlap.
  for (int I = 0; I < LPool->Count(); ++I) {
    auto* LThread = static_cast<TZnThreadWithTask*>(LPool->Items(I));
    LThread->Terminate();
    LThread->Start();  // resumes it so that it can end
  }
  // From the end: no list moves per worker.
  while (LPool->Count() > 0) {
    auto* LThread = static_cast<TZnThreadWithTask*>(LPool->Last());
    LThread->TerminateAndWaitFor();
    delete LThread;
    LPool->Delete(LPool->Count() - 1);
  }
}

}  // namespace Zarn
