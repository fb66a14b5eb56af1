/*
 * Add only forwards to the inner weaver, whose fibers the worker thread runs through repeated Run
 * calls. Shutdown passes through the same weaver: the destructor marks it stopping, then ends the
 * worker, whose AfterExecute finishes the fibers.
 */
#include <Zarn/SuperCore/ZnFiberWeaverThreaded.h>

namespace Zarn {

inline constexpr const char* RSFiberWeaverThreadName = "TZnSchedulerOfFiber Temp";

TTempThread::TTempThread(std::unique_ptr<TZnFiberWeaverInline> AWeaver, const std::string& AName)
    : TZnThread(false, true, AName), FWeaver(std::move(AWeaver)) {
  Start();
}

TTempThread::~TTempThread() { Shutdown(); }

void TTempThread::BeforeRun() { TZnThread::BeforeRun(); }

void TTempThread::Run() {
  // ProcessInThisThread raises EZnNoFibersToSchedule on an empty queue, hence the check first.
  if (FWeaver->HasFibers()) {
    FWeaver->ProcessInThisThread();
  } else {
    FWeaver->WaitForFibers(50);
  }
}

void TTempThread::AfterRun() { TZnThread::AfterRun(); }

void TTempThread::AfterExecute() {
  TZnThread::AfterExecute();
  // Done here because started fibers can resume only on this thread.
  if (FWeaver->FStopping) FWeaver->RunToEnd();
}

TZnFiberWeaverThreaded::TZnFiberWeaverThreaded(TComponent* AOwner) : TZnFiberWeaver(AOwner) {
  auto LWeaver = std::make_unique<TZnFiberWeaverInline>();
  LWeaver->SetFreeFibersOnCompletion(true);
  FThread = std::make_unique<TTempThread>(std::move(LWeaver), RSFiberWeaverThreadName);
}

TZnFiberWeaverThreaded::~TZnFiberWeaverThreaded() {
  SetThreadScheduler(nullptr);
  if (!FThread) return;
  // Must precede the termination: AfterExecute reads FStopping, and finding it false would leave
  // started fibers unfinished.
  FThread->Weaver()->BeginStop();
  FThread->TerminateAndWaitFor();
  FThread.reset();
}

void TZnFiberWeaverThreaded::Add(TZnFiber* AFiber) { FThread->Weaver()->Add(AFiber); }

void TZnFiberWeaverThreaded::SetThreadScheduler(TZnSchedulerOfThread* AValue) {
  if (AValue == FThreadScheduler) return;
  if (FThreadScheduler) FThreadScheduler->RemoveFreeNotification(this);
  FThreadScheduler = AValue;
  if (FThreadScheduler) FThreadScheduler->FreeNotification(this);
}

void TZnFiberWeaverThreaded::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnFiberWeaver::Notification(AComponent, AOperation);
  // Clears the pointer when the scheduler is destroyed first, so SetThreadScheduler never calls
  // into a dead one.
  if (AOperation == opRemove && AComponent == FThreadScheduler) FThreadScheduler = nullptr;
}

}  // namespace Zarn
