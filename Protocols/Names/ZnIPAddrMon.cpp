/*
 * Compares successive snapshots of the local addresses and raises an event for the differences.
 * Activation takes a first snapshot and starts a timer thread; its ticks and ForceCheck both go
 * through CheckAdapters, which moves the current list to the previous one, reads a new one and
 * compares them.
 */
#include <Zarn/Protocols/Names/ZnIPAddrMon.h>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>

namespace Zarn {

TZnLocalAddressesFunction GZnIPAddrMonLocalAddresses = ZnLocalIPv4Addresses;

TZnIPAddrMon::TZnIPAddrMon(TComponent* AOwner)
    : TZnComponent(AOwner),
      FIPAddresses(std::make_unique<TStringList>()),
      FPreviousIPAddresses(std::make_unique<TStringList>()) {
  FIPAddresses->SetCaseSensitive(true);
  FPreviousIPAddresses->SetCaseSensitive(true);
}

TZnIPAddrMon::~TZnIPAddrMon() { SetActive(false); }

void TZnIPAddrMon::SetActive(bool AValue) {
  if (AValue == FActive) return;
  FActive = AValue;
  if (AValue) {
    // This first snapshot is taken without a comparison, so addresses already present are not
    // reported as new on the first tick.
    GetAdapterAddresses();
    if (GetIsDesignTime()) return;
    FThread = std::make_unique<TZnIPAddrMonThread>();
    FThread->Owner = this;
    FThread->OnTimerEvent = [this](TObject* ASender) { CheckAdapters(ASender); };
    FThread->SetInterval(FInterval);
    FThread->Start();
  } else if (FThread) {
    // The timer callback captures this object, so the thread has to end before the object or its
    // lists go away.
    FThread->TerminateAndWaitFor();
    FThread.reset();
  }
}

void TZnIPAddrMon::SetInterval(uint32_t AValue) {
  FInterval = AValue;
  if (FThread) FThread->SetInterval(AValue);
}

void TZnIPAddrMon::ForceCheck() { CheckAdapters(nullptr); }

void TZnIPAddrMon::GetAdapterAddresses() {
  FPreviousIPAddresses->SetText(FIPAddresses->Text());
  FIPAddresses->Clear();
  for (const std::string& LAddress : GZnIPAddrMonLocalAddresses()) FIPAddresses->Add(LAddress);
  FAdapterCount = FIPAddresses->Count();
}

void TZnIPAddrMon::CheckAdapters(TObject* /*ASender*/) {
  bool LIdle = false;
  // Tests and sets the flag in one step, so a check begun during another, for example by
  // ForceCheck inside OnStatusChanged, returns at once.
  if (!FBusy.compare_exchange_strong(LIdle, true)) return;
  try {
    GetAdapterAddresses();
    if (!GetIsDesignTime() && (FIPAddresses->Count() != FPreviousIPAddresses->Count() ||
                               FIPAddresses->Text() != FPreviousIPAddresses->Text())) {
      DoStatusChanged();
    }
  } catch (...) {
    // A failed check is tried again on the next turn.
  }
  FBusy.store(false);
}

void TZnIPAddrMon::DoStatusChanged() {
  if (!OnStatusChanged) return;
  const TStringList& LNow = *FIPAddresses;
  const TStringList& LBefore = *FPreviousIPAddresses;
  // The index reported is a position in the longer list: going from A, C to A, B, C reports index
  // 1 with B as the new address.
  if (LNow.Count() > LBefore.Count()) {
    for (int32_t I = 0; I < LNow.Count(); ++I) {
      if (LBefore.IndexOf(LNow[I]) < 0) OnStatusChanged(this, I, RSIPAddressUnknown, LNow[I]);
    }
  } else if (LNow.Count() < LBefore.Count()) {
    for (int32_t I = 0; I < LBefore.Count(); ++I) {
      if (LNow.IndexOf(LBefore[I]) < 0) OnStatusChanged(this, I, LBefore[I], RSIPAddressUnknown);
    }
  } else {
    // Equal counts are compared by position, so two addresses that swap places give two events.
    for (int32_t I = 0; I < FAdapterCount; ++I) {
      if (LNow[I] != LBefore[I]) OnStatusChanged(this, I, LBefore[I], LNow[I]);
    }
  }
}

}  // namespace Zarn
