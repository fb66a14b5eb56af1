#include <Zarn/System/ZnComponent.h>

#include <Zarn/System/ZnStack.h>

namespace Zarn {

std::atomic<int> TZnComponent::GOpenWorkBlocks{0};

std::string TZnBaseComponent::GetVersion() { return "10.1.5"; }

TZnComponent::TZnComponent(TComponent* AOwner) : TZnBaseComponent(AOwner) {
  // The first component alive makes the socket stack. When that fails the usage is given
  // back inside IncUsage, so a constructor that throws leaves the count as it was.
  TZnStack::IncUsage();
}

TZnComponent::~TZnComponent() {
  for (const TZnWorkInfo& LInfo : FWorkInfos) {
    if (LInfo.Level > 0) CountOpenBlock(-1);
  }
  TZnStack::DecUsage();
}

void TZnComponent::SetWorkTarget(TZnComponent* AValue) {
  // The free-notification link is shared with any other reference between the two
  // components (a connection holds its I/O handler and is that handler's work target), so
  // a changed target never removes it; a stale link only costs an ignored notification.
  FWorkTarget = AValue;
  if (FWorkTarget) FreeNotification(FWorkTarget);
}

void TZnComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  TZnBaseComponent::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FWorkTarget) FWorkTarget = nullptr;
}

void TZnComponent::DoStatus(TZnStatus AStatus, const std::vector<TFormatArg>& AArgs) {
  if (!OnStatus) return;
  const std::string LText = AArgs.empty() ? Format(ZnStati[AStatus], "") : FormatArgs(ZnStati[AStatus], AArgs);
  OnStatus(this, AStatus, LText);
}

void TZnComponent::BeginWork(TWorkMode AWorkMode, int64_t ASize) {
  if (FWorkTarget) {
    FWorkTarget->BeginWork(AWorkMode, ASize);
    return;
  }
  TZnWorkInfo& LInfo = FWorkInfos[AWorkMode];
  ++LInfo.Level;
  if (LInfo.Level == 1) {
    CountOpenBlock(+1);
    LInfo.Max = ASize;
    LInfo.Current = 0;
    if (OnWorkBegin) OnWorkBegin(this, AWorkMode, static_cast<int32_t>(ASize));
  }
}

void TZnComponent::DoWork(TWorkMode AWorkMode, int64_t ACount) {
  if (FWorkTarget) {
    FWorkTarget->DoWork(AWorkMode, ACount);
    return;
  }
  TZnWorkInfo& LInfo = FWorkInfos[AWorkMode];
  if (LInfo.Level > 0) {
    LInfo.Current += ACount;
    if (OnWork) OnWork(this, AWorkMode, static_cast<int32_t>(LInfo.Current));
  }
}

void TZnComponent::EndWork(TWorkMode AWorkMode) {
  if (FWorkTarget) {
    FWorkTarget->EndWork(AWorkMode);
    return;
  }
  TZnWorkInfo& LInfo = FWorkInfos[AWorkMode];
  const bool LClosing = LInfo.Level == 1;
  if (LClosing && OnWorkEnd) OnWorkEnd(this, AWorkMode);
  --LInfo.Level;
  if (LClosing) CountOpenBlock(-1);
}

}  // namespace Zarn
