#include <Zarn/Core/ZnLogBase.h>

#include <Zarn/Core/ZnResourceStringsCore.h>

namespace Zarn {

TZnLogBase::TZnLogBase(TComponent* AOwner) : TZnConnectionIntercept(AOwner) {}

TZnLogBase::~TZnLogBase() { SetActive(false); }

void TZnLogBase::SetActive(bool AValue) {
  if (IsLoading()) {
    FStreamedActive = AValue;
    return;
  }
  if (AValue == FActive) return;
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

void TZnLogBase::Send(TZnBytes& ABuffer) {
  if (!FActive) {
    if (Intercept() != nullptr) Intercept()->Send(ABuffer);
    return;
  }
  // Logged after the chained intercepts, so the line shows what goes on the wire.
  TZnConnectionIntercept::Send(ABuffer);
  const std::string LData = BytesToString(ABuffer);
  LogSentData(FLogTime ? LogTimeText() : std::string(), FReplaceCRLF ? ReplaceLineEnds(LData) : LData);
}

std::string TZnLogBase::LogTimeText() { return DateTimeToStr(Now()); }

std::string TZnLogBase::ReplaceLineEnds(const std::string& AText) {
  std::string LResult;
  LResult.reserve(AText.size());
  for (size_t LIndex = 0; LIndex < AText.size(); ++LIndex) {
    const char LChar = AText[LIndex];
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
