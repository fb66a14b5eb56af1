/*
 * Tracks whether the machine has an address outside loopback, and keeps a history of such
 * addresses. Timer ticks and ForceCheck both go through CheckStatus, which takes the first local
 * address, compares the online state with the last one and updates the history before raising the
 * event. An address enters the history when the machine goes offline, or when the watch is
 * destroyed while online.
 */
#include <Zarn/Protocols/Names/ZnIPWatch.h>

#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

TZnLocalAddressesFunction GZnIPWatchLocalAddresses = ZnLocalIPv4Addresses;

namespace {

// Online means an address outside the loopback network.
bool IsOnlineAddress(const std::string& AAddress) { return !AAddress.empty() && AAddress.rfind("127.", 0) != 0; }

}  // namespace

TZnIPWatch::TZnIPWatch(TComponent* AOwner) : TZnComponent(AOwner), FIPHistoryList(std::make_unique<TStringList>()) {
  FIPHistoryList->SetCaseSensitive(true);
}

TZnIPWatch::~TZnIPWatch() {
  // The current address must be in the list before it is saved, so that a later run that loads the
  // file can recognise it.
  if (FIsOnline) AddToIPHistoryList(FCurrentIP);
  SetActive(false);
  try {
    SaveHistory();
  } catch (...) {
    // A destructor cannot report a file that could not be written.
  }
}

void TZnIPWatch::SetActive(bool AValue) {
  if (AValue == FActive) return;
  FActive = AValue;
  if (AValue) {
    if (GetIsDesignTime()) return;
    FThread = std::make_unique<TZnIPWatchThread>();
    FThread->Owner = this;
    FThread->OnTimerEvent = [this](TObject* ASender) { CheckStatus(ASender); };
    FThread->SetInterval(FWatchInterval);
    FThread->Start();
  } else if (FThread) {
    FThread->TerminateAndWaitFor();
    FThread.reset();
  }
}

void TZnIPWatch::SetWatchInterval(uint32_t AValue) {
  FWatchInterval = AValue;
  if (FThread) FThread->SetInterval(AValue);
}

void TZnIPWatch::SetMaxHistoryEntries(int32_t AValue) {
  FMaxHistoryEntries = AValue;
  while (FIPHistoryList->Count() > 0 && FIPHistoryList->Count() > AValue) FIPHistoryList->Delete(0);
}

std::string TZnIPWatch::LocalIP() {
  FLocalIPHuntBusy.store(true);
  std::string LResult;
  try {
    const std::vector<std::string> LAddresses = GZnIPWatchLocalAddresses();
    if (!LAddresses.empty()) LResult = LAddresses.front();
  } catch (...) {
    // The flag is cleared on failure too; otherwise CheckStatus would return at its first test
    // from then on.
    FLocalIPHuntBusy.store(false);
    throw;
  }
  FLocalIPHuntBusy.store(false);
  return LResult;
}

bool TZnIPWatch::ForceCheck() {
  CheckStatus(nullptr);
  return FIsOnline;
}

void TZnIPWatch::CheckStatus(TObject* /*ASender*/) {
  if (FLocalIPHuntBusy.load()) return;
  try {
    const bool LWasOnline = FIsOnline;
    const std::string LOldIP = FCurrentIP;
    FCurrentIP = LocalIP();
    FIsOnline = IsOnlineAddress(FCurrentIP);
    if (LWasOnline && !FIsOnline) {
      // FCurrentIP already holds the new loopback or empty value here, so the address that was
      // lost comes from the copy taken before the check.
      if (IsOnlineAddress(LOldIP)) FPreviousIP = LOldIP;
      AddToIPHistoryList(FPreviousIP);
    }
    if (!LWasOnline && FIsOnline) {
      // The count is 1 only inside this block, so the comparison with the recorded address is made
      // once in the life of the object.
      if (FOnlineCount == 0) FOnlineCount = 1;
      // On the first coming online, an address equal to the one recorded at the last
      // shutdown is the same session going on: its history entry is taken back.
      if (FOnlineCount == 1 && FPreviousIP == FCurrentIP) {
        // With a loaded history of A, B and B as the current address, B is removed and PreviousIP
        // becomes A. B is added again when the machine goes offline or the watch is destroyed.
        if (FIPHistoryList->Count() > 0) FIPHistoryList->Delete(FIPHistoryList->Count() - 1);
        FPreviousIP = FIPHistoryList->Count() > 0 ? FIPHistoryList->Get(FIPHistoryList->Count() - 1) : std::string();
      }
      FOnlineCount = 2;
    }
    // Moving from one online address to another leaves the state unchanged and raises no event.
    if (LWasOnline != FIsOnline && !GetIsDesignTime() && OnStatusChanged) OnStatusChanged(this);
  } catch (...) {
    // A failed check is tried again on the next turn.
  }
}

void TZnIPWatch::AddToIPHistoryList(const std::string& AValue) {
  if (!IsOnlineAddress(AValue)) return;
  // Only an immediate repeat is dropped: after A, B, adding B changes nothing, while adding A
  // gives A, B, A.
  if (FIPHistoryList->Count() > 0 && FIPHistoryList->Get(FIPHistoryList->Count() - 1) == AValue) return;
  FIPHistoryList->Add(AValue);
  if (FIPHistoryList->Count() > FMaxHistoryEntries) FIPHistoryList->Delete(0);
}

void TZnIPWatch::LoadHistory() {
  if (GetIsDesignTime()) return;
  FIPHistoryList->Clear();
  if (FHistoryEnabled && FileExists(FHistoryFilename)) {
    FIPHistoryList->LoadFromFile(FHistoryFilename);
    if (FIPHistoryList->Count() > 0) FPreviousIP = FIPHistoryList->Get(FIPHistoryList->Count() - 1);
  }
}

void TZnIPWatch::SaveHistory() {
  if (GetIsDesignTime() || !FHistoryEnabled) return;
  FIPHistoryList->SaveToFile(FHistoryFilename);
}

}  // namespace Zarn
