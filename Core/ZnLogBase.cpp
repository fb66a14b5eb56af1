/*
 * Decides whether a connection's events are logged and prepares the text for the descendants' Log
 * methods. While inactive, each event goes straight to the chained intercept; while active, the
 * base class handles it and a line is produced as well. Send also consults a list of secrets
 * guarded by a mutex, which TZnLogSecret fills for every log in a chain and empties again when it
 * is destroyed.
 */
#include <Zarn/Core/ZnLogBase.h>

#include <algorithm>
#include <optional>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnLogBase::TZnLogBase(TComponent* AOwner) : TZnConnectionIntercept(AOwner) {}

TZnLogBase::~TZnLogBase() { SetActive(false); }

void TZnLogBase::SetActive(bool AValue) {
  if (IsLoading()) {
    FStreamedActive = AValue;
    return;
  }
  // Setting the same value again does nothing, so a descendant's destructor and this class's can
  // both deactivate the log and Close still runs once.
  if (AValue == FActive) return;
  // Set before Open runs, so Active already reads true inside it; a failed Open puts it back
  // without calling Close.
  FActive = AValue;
  if (!AValue) {
    Close();
    return;
  }
  try {
    Open();
  } catch (...) {
    FActive = false;  // a log that could not open is not active
    throw;
  }
}

void TZnLogBase::Loaded() {
  TZnConnectionIntercept::Loaded();
  SetActive(FStreamedActive);
}

void TZnLogBase::Connect(TComponent* AConnection) {
  if (!FActive) {
    if (Intercept() != nullptr) Intercept()->Connect(AConnection);
    return;
  }
  TZnConnectionIntercept::Connect(AConnection);
  LogStatus(RSLogConnected);
}

void TZnLogBase::Disconnect() {
  if (!FActive) {
    if (Intercept() != nullptr) Intercept()->Disconnect();
    return;
  }
  LogStatus(RSLogDisconnected);
  TZnConnectionIntercept::Disconnect();
}

void TZnLogBase::Receive(TZnBytes& ABuffer) {
  if (!FActive) {
    if (Intercept() != nullptr) Intercept()->Receive(ABuffer);
    return;
  }
  TZnConnectionIntercept::Receive(ABuffer);
  const std::string LData = BytesToString(ABuffer);
  LogReceivedData(FLogTime ? LogTimeText() : std::string(), FReplaceCRLF ? ReplaceLineEnds(LData) : LData);
}

void TZnLogBase::AddSecret(const TZnBytes& AClear, const std::string& AShown) {
  const std::lock_guard<std::mutex> LLock(FSecretsLock);
  FSecrets.emplace_back(AClear, AShown);
}

void TZnLogBase::RemoveSecret(const TZnBytes& AClear) {
  const std::lock_guard<std::mutex> LLock(FSecretsLock);
  // Takes out one entry per call: a block registered twice stays hidden until both registrations
  // are removed.
  const auto LAt = std::find_if(FSecrets.begin(), FSecrets.end(), [&](const auto& E) { return E.first == AClear; });
  if (LAt != FSecrets.end()) FSecrets.erase(LAt);
}

void TZnLogBase::Send(TZnBytes& ABuffer) {
  if (!FActive) {
    if (Intercept() != nullptr) Intercept()->Send(ABuffer);
    return;
  }
  // A registered secret is recognised as it was handed over, before any intercept changes it.
  std::optional<std::string> LShown;
  {
    // The lock covers only the lookup. The text is copied out, so neither the chained send nor the
    // log call holds the mutex, and a RemoveSecret in the meantime cannot invalidate it.
    const std::lock_guard<std::mutex> LLock(FSecretsLock);
    for (const auto& [LClear, LText] : FSecrets) {
      if (LClear == ABuffer) {
        LShown = LText;
        break;
      }
    }
  }
  // Logged after the chained intercepts, so the line shows what goes on the wire.
  TZnConnectionIntercept::Send(ABuffer);
  const std::string LData = LShown ? *LShown : BytesToString(ABuffer);
  LogSentData(FLogTime ? LogTimeText() : std::string(), FReplaceCRLF ? ReplaceLineEnds(LData) : LData);
}

TZnLogSecret::TZnLogSecret(TZnConnectionIntercept* AChain, TZnBytes AClear, const std::string& AShown)
    : FClear(std::move(AClear)) {
  // Covers the logs that are in the chain at this moment. Their pointers are kept for the
  // destructor, so each of these logs must outlive this object.
  for (TZnConnectionIntercept* LIntercept = AChain; LIntercept != nullptr; LIntercept = LIntercept->Intercept()) {
    if (auto LLog = dynamic_cast<TZnLogBase*>(LIntercept)) {
      LLog->AddSecret(FClear, AShown);
      FLogs.push_back(LLog);
    }
  }
}

TZnLogSecret::~TZnLogSecret() {
  for (TZnLogBase* LLog : FLogs) LLog->RemoveSecret(FClear);
}

std::string TZnLogBase::LogTimeText() { return DateTimeToStr(Now()); }

std::string TZnLogBase::ReplaceLineEnds(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (size_t LIndex = 0; LIndex < AText.size(); ++LIndex) {
    const char LChar = AText[LIndex];
    // Looks ahead only while a next character exists, and skips the LF of a pair so that it is not
    // shown twice. The sequence a, CR, LF, CR, b, LF becomes "a<EOL><CR>b<LF>". A pair split over
    // two blocks shows as "<CR>" in one line and "<LF>" in the next.
    if (LChar == '\r' && LIndex + 1 < AText.size() && AText[LIndex + 1] == '\n') {
      LResult += RSLogEOL;
      ++LIndex;
    } else if (LChar == '\r') {
      LResult += RSLogCR;
    } else if (LChar == '\n') {
      LResult += RSLogLF;
    } else {
      LResult += LChar;
    }
  }
  return LResult;
}

}  // namespace Zarn
