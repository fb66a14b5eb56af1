/*
 * Funnels the traffic of many server connections into one stream of text lines. Accept makes a log
 * intercept for a connection, and that intercept builds each complete line itself before handing
 * it to LogWriteString of the shared component. There the lock, the one-time Init and the virtual
 * DoLogWriteString follow in that order, so a descendant supplies just the opening and the output.
 */
#include <Zarn/Protocols/Foundation/ZnServerInterceptLogBase.h>

#include <mutex>

#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnResourceStringsCore.h>
#include <Zarn/Core/ZnTCPConnection.h>

namespace Zarn {

// -- TZnServerInterceptLogFileConnection

TZnServerInterceptLogFileConnection::TZnServerInterceptLogFileConnection(
    TZnServerInterceptLogBase* AServerInterceptLog, TComponent* AOwner)
    : TZnLogBase(AOwner), FServerInterceptLog(AServerInterceptLog) {}

// The peer is looked up anew for each line, because the intercept exists before it has a
// connection.
std::string TZnServerInterceptLogFileConnection::GetConnectionID() {
  if (auto LConnection = dynamic_cast<TZnTCPConnection*>(Connection())) {
    if (TZnIOHandlerSocket* LSocket = LConnection->Socket()) {
      if (TZnSocketHandle* LBinding = LSocket->Binding()) {
        return LBinding->PeerIP() + ":" + IntToStr(LBinding->PeerPort());
      }
    }
  }
  return "0.0.0.0:0";
}

void TZnServerInterceptLogFileConnection::LogStatus(const std::string& AText) {
  FServerInterceptLog->LogWriteString(GetConnectionID() + " " + RSLogStat + AText + "\r\n");
}

void TZnServerInterceptLogFileConnection::LogReceivedData(const std::string& ATime, const std::string& AData) {
  FServerInterceptLog->LogWriteString(GetConnectionID() + " " + RSLogRecv + ATime + ": " + AData + "\r\n");
}

void TZnServerInterceptLogFileConnection::LogSentData(const std::string& ATime, const std::string& AData) {
  FServerInterceptLog->LogWriteString(GetConnectionID() + " " + RSLogSent + ATime + ": " + AData + "\r\n");
}

// -- TZnServerInterceptLogBase

void TZnServerInterceptLogBase::Init() {}

std::unique_ptr<TZnConnectionIntercept> TZnServerInterceptLogBase::Accept(TComponent* AConnection) {
  (void)AConnection;  // the intercept learns its connection when the server connects it
  auto LIntercept = std::make_unique<TZnServerInterceptLogFileConnection>(this);
  // The settings are copied, so a later change reaches just the connections accepted after it.
  LIntercept->SetLogTime(FLogTime);
  LIntercept->SetReplaceCRLF(FReplaceCRLF);
  LIntercept->SetActive(true);
  return LIntercept;
}

void TZnServerInterceptLogBase::LogWriteString(const std::string& AText) {
  if (AText.empty()) return;
  // Taken before the flag is tested, so two connections writing their first lines together cannot
  // both run Init.
  std::lock_guard<TZnCriticalSection> LLock(FLock);
  if (!FIsInitialized) {
    Init();
    FIsInitialized = true;
  }
  DoLogWriteString(AText);
}

}  // namespace Zarn
