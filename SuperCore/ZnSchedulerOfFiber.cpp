#include <Zarn/SuperCore/ZnSchedulerOfFiber.h>

#include <mutex>


namespace Zarn {

std::mutex& FiberYarnLock();  // ZnFiber.cpp: guards every fiber-yarn link

inline constexpr const char* RSFiberSchedulerFiberName = "%s User";

TZnYarnOfFiber::TZnYarnOfFiber(TZnSchedulerOfFiber* AScheduler, TZnFiberWithTask* AFiber)
    : FScheduler(AScheduler), FFiber(AFiber) {
  AFiber->SetYarn(std::unique_ptr<TZnYarn>(this));
}

TZnYarnOfFiber::~TZnYarnOfFiber() {
  {
    std::lock_guard LLock(FiberYarnLock());
    if (FFiber && FFiber->FYarn == this) FFiber->FYarn = nullptr;
    FFiber = nullptr;
  }
  if (FScheduler) FScheduler->ReleaseYarn(this);
}

TZnFiberWithTask* TZnYarnOfFiber::Fiber() const {
  std::lock_guard LLock(FiberYarnLock());
  return FFiber;
}

TZnSchedulerOfFiber::TZnSchedulerOfFiber(TComponent* AOwner) : TZnScheduler(AOwner) {}

TZnSchedulerOfFiber::~TZnSchedulerOfFiber() {
  TerminateAllYarns();
  SetFiberWeaver(nullptr);
}

TZnYarn* TZnSchedulerOfFiber::AcquireYarn() {
  auto LFiber = std::make_unique<TZnFiberWithTask>(nullptr, nullptr, Format(RSFiberSchedulerFiberName, Name()), 0);
  auto* LYarn = new TZnYarnOfFiber(this, LFiber.get());  // owned by the fiber from here on
  FActiveYarns.Add(LYarn);
  LFiber.release();
  return LYarn;
}

void TZnSchedulerOfFiber::StartYarn(TZnYarn* AYarn, std::unique_ptr<TZnTask> ATask) {
  auto* LYarn = static_cast<TZnYarnOfFiber*>(AYarn);
  if (!FFiberWeaver) {
    ATask.reset();
    TerminateYarn(AYarn);  // nothing is left behind by the failed start
    ZN_ASSERT(FFiberWeaver, "ZnSchedulerOfFiber: FiberWeaver is not set");
  }
  TZnFiberWithTask* LFiber;
  {
    std::lock_guard LLock(FiberYarnLock());
    LFiber = LYarn->FFiber;
    LYarn->FStarted = true;
  }
  ZN_ASSERT(LFiber, "ZnSchedulerOfFiber: the yarn has no fiber");
  LFiber->SetTask(std::move(ATask));
  FFiberWeaver->Add(LFiber);  // from here on the yarn may be gone at any moment
}

void TZnSchedulerOfFiber::TerminateYarn(TZnYarn* AYarn) {
  ZN_ASSERT(AYarn, "ZnSchedulerOfFiber: no yarn to terminate");
  auto* LYarn = static_cast<TZnYarnOfFiber*>(AYarn);
  TZnFiberWithTask* LUnstarted = nullptr;
  {
    std::lock_guard LLock(FiberYarnLock());
    if (!LYarn->FFiber) return;  // its fiber is ending and releases it
    if (LYarn->FStarted) {
      // Not the virtual Stop: the fiber's most derived part may be going on its own thread.
      LYarn->FFiber->TZnFiber::Stop();
      return;
    }
    LUnstarted = LYarn->FFiber;
  }
  delete LUnstarted;  // and its yarn, which leaves ActiveYarns
}

void TZnSchedulerOfFiber::SetFiberWeaver(TZnFiberWeaver* AValue) {
  if (AValue == FFiberWeaver) return;
  if (FFiberWeaver) FFiberWeaver->RemoveFreeNotification(this);
  FFiberWeaver = AValue;
  if (FFiberWeaver) FFiberWeaver->FreeNotification(this);
}

void TZnSchedulerOfFiber::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnScheduler::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FFiberWeaver) FFiberWeaver = nullptr;
}

}  // namespace Zarn
