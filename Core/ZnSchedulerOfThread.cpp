/*
 * Makes worker threads and ties each one to a yarn that the thread itself owns. NewThread checks
 * the limit and names the worker, NewYarn attaches the yarn, StartYarn hands over the task and
 * TerminateYarn ends the worker. A dying yarn calls its scheduler's ReleaseYarn, so the scheduler
 * has to outlive its yarns.
 */
#include <Zarn/Core/ZnSchedulerOfThread.h>

#include <Zarn/Core/ZnExceptionCore.h>
#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnYarnOfThread::~TZnYarnOfThread() { FScheduler->ReleaseYarn(this); }

TZnSchedulerOfThread::TZnSchedulerOfThread(TComponent* AOwner)
    : TZnScheduler(AOwner), FThreadClass(TZnThreadWithTaskClass::Of<TZnThreadWithTask>("TZnThreadWithTask")) {}

TZnSchedulerOfThread::~TZnSchedulerOfThread() { TerminateAllYarns(); }

TZnThreadWithTask* TZnSchedulerOfThread::NewThread() {
  ZN_ASSERT(FThreadClass.Assigned(), "ZnSchedulerOfThread: ThreadClass is not set");
  // With FMaxThreads at 2, counts of 0 to 2 pass and 3 raises.
  if (FMaxThreads != 0 && !FActiveYarns.IsCountLessThan(static_cast<uint32_t>(FMaxThreads) + 1)) {
    EZnSchedulerMaxThreadsExceeded::Toss(RSSchedMaxThreadEx);
  }
  std::string LName;
  {
    std::lock_guard<std::mutex> LLock(FThreadNameLock);
    // A changed Name makes the cached text stale. The copy is taken under the lock because another
    // thread may be rewriting the cache.
    if (FThreadName.empty() || FThreadNameOf != Name()) {
      FThreadNameOf = Name();
      FThreadName = Format(RSSchedulerThreadName, FThreadNameOf);
    }
    LName = FThreadName;
  }
  TZnThreadWithTask* LThread = FThreadClass.New(nullptr, LName);
  if (FThreadPriority != tpNormal) LThread->SetPriority(FThreadPriority);
  return LThread;
}

TZnYarnOfThread* TZnSchedulerOfThread::NewYarn(TZnThreadWithTask* AThread) {
  EZnException::IfNotAssigned(AThread, RSThreadSchedulerThreadRequired);
  auto LYarn = std::make_unique<TZnYarnOfThread>(this, AThread);
  // Taken before the move, which leaves LYarn empty.
  TZnYarnOfThread* LResult = LYarn.get();
  AThread->SetYarn(std::move(LYarn));
  return LResult;
}

void TZnSchedulerOfThread::StartYarn(TZnYarn* AYarn, std::unique_ptr<TZnTask> ATask) {
  TZnThreadWithTask* LThread = static_cast<TZnYarnOfThread*>(AYarn)->Thread();
  ZN_ASSERT(LThread, "ZnSchedulerOfThread: the yarn has no thread");
  LThread->SetTask(std::move(ATask));
  LThread->Start();  // from here on the yarn may be gone at any moment
}

void TZnSchedulerOfThread::TerminateYarn(TZnYarn* AYarn) {
  ZN_ASSERT(AYarn, "ZnSchedulerOfThread: no yarn to terminate");
  auto* LYarn = static_cast<TZnYarnOfThread*>(AYarn);
  TZnThreadWithTask* LThread = LYarn->Thread();
  if (!LThread) return;  // its worker is releasing it right now
  if (LThread->Suspended()) {
    // Cleared before the delete: the yarn's destructor calls ReleaseYarn, and the pool's override
    // would otherwise recycle a worker that is being destroyed.
    LYarn->SetThread(nullptr);
    delete LThread;  // frees the yarn too, which leaves ActiveYarns
  } else {
    LThread->Stop();
  }
}

}  // namespace Zarn
