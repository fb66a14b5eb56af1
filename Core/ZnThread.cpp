#include <Zarn/Core/ZnThread.h>

#include <mutex>
#include <utility>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnThreadSafeInteger& GThreadCount = *new TZnThreadSafeInteger();

namespace {

// The library is loaded by the main thread: the thread running this initialisation.
const bool GMainThreadNamed = [] {
  SetThreadName(RSMainThreadName);
  return true;
}();

}  // namespace

TZnThread::TZnThread(bool ACreateSuspended, bool ALoop, const std::string& AName)
    : FLoop(ALoop), FName(AName), FOptions{itoDataOwner} {
  if (ACreateSuspended) FOptions.Include(itoStopped);
  FStopOption = ACreateSuspended;
  GThreadCount.Increment();
}

TZnThread::~TZnThread() {
  SetFreeOnTerminate(false);
  Terminate();
  Shutdown();  // the thread must be gone before what it uses goes
  if (Options().Contains(itoReqCleanup)) Cleanup();
  FYarn.reset();
  if (FOptions.Contains(itoDataOwner)) delete FData;
  // Anyone still inside the lock leaves it before it goes.
  FLock.Enter();
  FLock.Leave();
  GThreadCount.Decrement();
}

void TZnThread::SetData(TObject* AValue) {
  if (AValue != FData && Options().Contains(itoDataOwner)) delete FData;
  FData = AValue;
}

TZnThreadStopMode TZnThread::StopMode() const {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  return FStopMode;
}

void TZnThread::SetStopMode(TZnThreadStopMode AValue) {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  FStopMode = AValue;
}

TZnThreadOptions TZnThread::Options() const {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  return FOptions;
}

void TZnThread::SetOptions(TZnThreadOptions AValue) {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  FOptions = AValue;
  FStopOption = FOptions.Contains(itoStopped);
}

TZnYarn* TZnThread::Yarn() const {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  return FYarn.get();
}

void TZnThread::SetYarn(std::unique_ptr<TZnYarn> AValue) {
  std::unique_ptr<TZnYarn> LOld;
  {
    std::lock_guard<TZnCriticalSection> LLock(FLock);
    LOld = std::exchange(FYarn, std::move(AValue));
  }
  // LOld goes here, outside the lock: a yarn's destructor calls into its scheduler.
}

bool TZnThread::Stopped() const {
  // Without the lock (asked at every cycle): each part is one atomic read, and the stop
  // option changes only under the lock, so callers that hold it decide as before.
  return Terminated() || FStopOption || Suspended();
}

void TZnThread::Start() {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  if (!Stopped()) return;
  if (!Terminated()) {
    FOptions.Exclude(itoStopped);
    FStopOption = false;
  }
  Resume();
}

void TZnThread::Stop() {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  if (Stopped()) return;
  if (FStopMode == smTerminate) Terminate();
  FOptions.Include(itoStopped);
  FStopOption = true;
}

void TZnThread::Terminate() {
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  FOptions.Include(itoStopped);
  FStopOption = true;
  TThread::Terminate();
}

void TZnThread::TerminateAndWaitFor() {
  if (FreeOnTerminate()) EZnThreadTerminateAndWaitFor::Toss(RSThreadTerminateAndWaitFor);
  Terminate();
  Start();
  WaitFor();
}

void TZnThread::WaitAllThreadsTerminated(int32_t AMSec) {
  constexpr int32_t CStep = 250;
  for (; AMSec > 0; AMSec -= CStep) {
    if (GThreadCount.Value() == 0) return;
    SleepSynchronizing(CStep);
  }
}

void TZnThread::Execute() {
  if (FName.empty()) FName = RSUnassignedThreadName;
  SetThreadName(FName);
  try {
    BeforeExecute();
    try {
      RunCycles();
    } catch (...) {
      AfterExecute();
      throw;
    }
    AfterExecute();
  } catch (const Exception& E) {
    FTerminatingExceptionClass = &typeid(E);
    FTerminatingException = E.Message();
    DoException(E);
    Terminate();
  }
}

void TZnThread::RunCycles() {
  while (!Terminated()) {
    if (Stopped()) {
      DoStopped();
      if (!SuspendWhileStopped()) break;
    }
    {
      std::lock_guard<TZnCriticalSection> LLock(FLock);
      FOptions.Include(itoReqCleanup);
    }
    try {
      RunCycle();
    } catch (...) {
      Cleanup();
      throw;
    }
    Cleanup();
  }
}

bool TZnThread::SuspendWhileStopped() {
  {
    // Decided under the lock that Start takes: a Start after this point finds the thread
    // suspended and wakes it, one before it has cleared the stop already.
    std::lock_guard<TZnCriticalSection> LLock(FLock);
    if (!Stopped()) return true;
    if (Terminated()) return false;
    MarkSuspended();
  }
  WaitWhileSuspended();
  return !Terminated();
}

// AfterRun runs whatever happened since BeforeRun began, so that it can undo what
// BeforeRun did, all of it or part.
void TZnThread::RunCycle() {
  try {
    try {
      BeforeRun();
      if (FLoop) {
        while (!Stopped()) RunOnce();
      } else {
        RunOnce();
      }
    } catch (...) {
      AfterRun();
      throw;
    }
    AfterRun();
  } catch (...) {
    Terminate();
    throw;
  }
}

void TZnThread::RunOnce() {
  try {
    Run();
  } catch (const Exception& E) {
    if (!HandleRunException(E)) throw;
  }
}

void TZnThread::Cleanup() {
  std::unique_ptr<TZnYarn> LYarn;
  TObject* LData = nullptr;
  {
    std::lock_guard<TZnCriticalSection> LLock(FLock);
    FOptions.Exclude(itoReqCleanup);
    if (FOptions.Contains(itoDataOwner)) LData = std::exchange(FData, nullptr);
    LYarn = std::move(FYarn);
  }
  delete LData;
  // Last: releasing the yarn may hand this thread to its next task at once.
  LYarn.reset();
}

void TZnThread::DoException(const Exception& AException) {
  if (OnException) OnException(this, AException);
}

void TZnThread::DoStopped() {
  if (OnStopped) OnStopped(this);
}

bool TZnThread::HandleRunException(const Exception&) { return false; }

// ---------------------------------------------------------------------------------------

TZnThreadWithTask::TZnThreadWithTask(std::unique_ptr<TZnTask> ATask, const std::string& AName)
    : TZnThread(true, true, AName), FTask(std::move(ATask)) {}

TZnThreadWithTask::~TZnThreadWithTask() { Shutdown(); }

void TZnThreadWithTask::BeforeRun() {
  TZnThread::BeforeRun();
  ZN_ASSERT(FTask, "TZnThreadWithTask started without a task");
  FTask->DoBeforeRun();
}

void TZnThreadWithTask::Run() {
  if (!FTask->DoRun()) Stop();
}

void TZnThreadWithTask::AfterRun() {
  if (FTask) FTask->DoAfterRun();
  TZnThread::AfterRun();
}

}  // namespace Zarn
