/*
 * Joins two lifetimes: a component that lasts, and a thread that is thrown away once terminated.
 * Settings live in the component's fields and are pushed into the thread at each Start, so they
 * carry over from one thread to the next. In the other direction the thread calls back through a
 * plain pointer to the component, so it has to be gone before the component's fields are. FActive
 * is written from both sides, hence its atomic type.
 */
#include <Zarn/Core/ZnThreadComponent.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnThreadEx::TZnThreadEx(TZnThreadComponent* AComponent)
    : TZnThread(true, AComponent->Loop(), AComponent->EffectiveThreadName()), FComponent(AComponent) {
  TZnThreadOptions LOptions = Options();
  // The same object is handed to the next thread as well, so ownership is switched off before the
  // object is attached.
  LOptions.Exclude(itoDataOwner);
  SetOptions(LOptions);
  SetData(AComponent->FData);
  // These two notifications arrive as callbacks rather than virtual hooks, so closures holding the
  // component route them.
  OnException = [AComponent](TZnThread* AThread, const Exception& E) { AComponent->DoException(AThread, E); };
  OnStopped = [AComponent](TZnThread* AThread) { AComponent->DoStopped(AThread); };
}

// Shutdown belongs in this destructor: once it has finished, virtual calls no longer reach the
// overrides below.
TZnThreadEx::~TZnThreadEx() { Shutdown(); }

void TZnThreadEx::BeforeExecute() { FComponent->DoBeforeExecute(); }

void TZnThreadEx::AfterExecute() {
  // The thread is ending whatever the handler does: the component stops counting it active.
  struct TClearActive {
    std::atomic<bool>& FFlag;
    ~TClearActive() { FFlag = false; }
  } LClear{FComponent->FActive};
  // FActive is still true while the handler runs. LClear resets it on return, and also during
  // unwinding when the handler throws.
  FComponent->DoAfterExecute();
}

void TZnThreadEx::BeforeRun() { FComponent->DoBeforeRun(); }

void TZnThreadEx::AfterRun() { FComponent->DoAfterRun(); }

void TZnThreadEx::Run() { FComponent->DoRun(); }

void TZnThreadEx::Cleanup() {
  // The base finishes its own cleanup before OnCleanup fires.
  TZnThread::Cleanup();
  FComponent->DoCleanup();
}

bool TZnThreadEx::HandleRunException(const Exception& AException) {
  return FComponent->DoHandleRunException(AException);
}

void TZnThreadEx::DoTerminate() {
  // Testing first spares the ending thread a wait for the main thread when nobody listens.
  // DoTerminate tests again once it is there.
  if (FComponent->OnTerminate) Synchronize([this] { FComponent->DoTerminate(this); });
}

// ---------------------------------------------------------------------------------------

TZnThreadComponent::TZnThreadComponent(TComponent* AOwner) : TZnBaseComponent(AOwner) {}

// Terminate comes before Start so that a suspended thread wakes up already told to end. The
// explicit reset destroys the thread while all the component's fields still exist; left to member
// destruction, FThreadName would go first.
TZnThreadComponent::~TZnThreadComponent() {
  if (!FThread) return;
  FThread->Terminate();
  FThread->Start();
  FThread.reset();
}

std::string TZnThreadComponent::EffectiveThreadName() const { return FThreadName.empty() ? Name() : FThreadName; }

// -- Properties

bool TZnThreadComponent::GetActive() const { return IsDesigning() ? FActive.load() : IsRunning(); }

void TZnThreadComponent::SetActive(bool AValue) {
  // At run time Active() asks the thread, not FActive, so True on a running component or False on
  // an idle one only updates the record.
  if (!IsDesigning() && !IsLoading() && AValue != Active()) {
    if (AValue) {
      Start();
    } else {
      Stop();
    }
  }
  FActive = AValue;
}

void TZnThreadComponent::Loaded() {
  TZnBaseComponent::Loaded();
  if (FActive) {
    FActive = false;
    // Going through the virtual SetActive lets a descendant's override see this start too. At
    // design time it merely records True again.
    SetActive(true);
  }
}

void TZnThreadComponent::SetLoop(bool AValue) {
  // A thread that exists but is stopped passes this check; Start gives it the new value before it
  // goes on.
  EZnException::IfTrue(IsRunning(), RSThreadComponentLoopAlreadyRunning);
  FLoop = AValue;
}

void TZnThreadComponent::SetThreadName(const std::string& AValue) {
  EZnException::IfTrue(IsRunning(), RSThreadComponentThreadNameAlreadyRunning);
  FThreadName = AValue;
}

// While a thread object exists, even a finished one, it answers; the stored value counts only
// without one.
TThreadPriority TZnThreadComponent::Priority() const { return FThread ? FThread->Priority() : FPriority; }

void TZnThreadComponent::SetPriority(TThreadPriority AValue) {
  // A terminated thread is left alone. The stored value still serves its successor.
  if (FThread && !FThread->Terminated()) FThread->SetPriority(AValue);
  FPriority = AValue;
}

TZnThreadStopMode TZnThreadComponent::StopMode() const { return FThread ? FThread->StopMode() : FStopMode; }

void TZnThreadComponent::SetStopMode(TZnThreadStopMode AValue) {
  if (FThread && !FThread->Terminated()) FThread->SetStopMode(AValue);
  FStopMode = AValue;
}

// -- The current thread's state

TObject* TZnThreadComponent::Data() const { return FThread ? FThread->Data() : FData; }

void TZnThreadComponent::SetData(TObject* AValue) {
  FData = AValue;
  if (FThread) FThread->SetData(AValue);
}

pthread_t TZnThreadComponent::Handle() const { return FThread ? GetThreadHandle(FThread.get()) : pthread_t(); }

int32_t TZnThreadComponent::ReturnValue() const { return FThread ? FThread->ReturnValue() : 0; }

void TZnThreadComponent::SetReturnValue(int32_t AValue) {
  // Without a thread the value is dropped, since the component keeps no copy.
  if (FThread) FThread->SetReturnValue(AValue);
}

bool TZnThreadComponent::Suspended() const { return FThread && FThread->Suspended(); }

const std::string& TZnThreadComponent::TerminatingException() const {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string LNone;
  return FThread ? FThread->TerminatingException() : LNone;
}

const std::type_info* TZnThreadComponent::TerminatingExceptionClass() const {
  return FThread ? FThread->TerminatingExceptionClass() : nullptr;
}

bool TZnThreadComponent::Stopped() const { return !FThread || FThread->Stopped(); }

bool TZnThreadComponent::Terminated() const { return !FThread || FThread->Terminated(); }

bool TZnThreadComponent::IsRunning() const { return FThread && !FThread->Stopped(); }

// -- Control

void TZnThreadComponent::Start() {
  if (IsDesigning()) return;
  // Only a terminated thread is replaced; a merely stopped one is kept and continued. Data passes
  // to the new thread, while the old one's return value and terminating exception go with it.
  if (FThread && FThread->Terminated()) FThread.reset();
  if (!FThread) FThread = std::make_unique<TZnThreadEx>(this);
  // A new thread already got its name and Loop from the constructor; a kept one has not seen
  // changes made while it was stopped, so the settings are sent again before it starts.
  FThread->SetName(EffectiveThreadName());
  FThread->SetLoop(FLoop);
  FThread->SetPriority(FPriority);
  FThread->SetStopMode(FStopMode);
  FThread->Start();
}

void TZnThreadComponent::Stop() {
  if (FThread) FThread->Stop();
}

void TZnThreadComponent::Terminate() {
  if (FThread) FThread->Terminate();
}

void TZnThreadComponent::TerminateAndWaitFor() {
  if (FThread) FThread->TerminateAndWaitFor();
}

int32_t TZnThreadComponent::WaitFor() { return FThread ? FThread->WaitFor() : 0; }

// Uses no state of the component, so it also works when there is no thread.
void TZnThreadComponent::Synchronize(const std::function<void()>& AMethod) { SynchronizeWithMainThread(AMethod); }

// -- Forwarded hooks

void TZnThreadComponent::DoAfterExecute() {
  if (OnAfterExecute) OnAfterExecute(this);
}

void TZnThreadComponent::DoAfterRun() {
  if (OnAfterRun) OnAfterRun(this);
}

void TZnThreadComponent::DoBeforeExecute() {
  if (OnBeforeExecute) OnBeforeExecute(this);
}

void TZnThreadComponent::DoBeforeRun() {
  if (OnBeforeRun) OnBeforeRun(this);
}

void TZnThreadComponent::DoCleanup() {
  if (OnCleanup) OnCleanup(this);
}

void TZnThreadComponent::DoException(TZnThread* /*AThread*/, const Exception& AException) {
  if (OnException) OnException(this, AException);
}

bool TZnThreadComponent::DoHandleRunException(const Exception& AException) {
  // A handler that leaves VHandled untouched has the same effect as no handler.
  bool LHandled = false;
  if (OnHandleRunException) OnHandleRunException(this, AException, LHandled);
  return LHandled;
}

void TZnThreadComponent::DoRun() {
  if (OnRun) OnRun(this);
}

void TZnThreadComponent::DoStopped(TZnThread* /*AThread*/) {
  if (OnStopped) OnStopped(this);
}

void TZnThreadComponent::DoTerminate(TObject* /*ASender*/) {
  if (OnTerminate) OnTerminate(this);
}

}  // namespace Zarn
