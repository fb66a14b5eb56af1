#include <Zarn/Protocols/Mail/ZnPOP3.h>

#include <algorithm>
#include <cstdint>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

namespace {

constexpr const char* COK = "+OK";

/// The ANth (0-based) blank-separated word of AText; '' when there are fewer.
std::string Word(const std::string& AText, int AN) {
  size_t LPos = 0;
  for (int I = 0;; ++I) {
    LPos = AText.find_first_not_of(' ', LPos);
    if (LPos == std::string::npos) return std::string();
    const size_t LEnd = AText.find(' ', LPos);
    if (I == AN) return AText.substr(LPos, LEnd == std::string::npos ? std::string::npos : LEnd - LPos);
    if (LEnd == std::string::npos) return std::string();
    LPos = LEnd;
  }
}

std::string FirstLine(const TStrings& AText) { return AText.Count() > 0 ? AText.Get(0) : std::string(); }

}  // namespace

TZnPOP3::TZnPOP3(TComponent* AOwner)
    : TZnMessageClient(AOwner), FSASLMechanisms(std::make_unique<TZnSASLEntries>(this)) {
  FPlainPort = 110;
  FImplicitTLSPort = 995;
  SetPort(110);
}

TZnPOP3::~TZnPOP3() = default;

void TZnPOP3::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation == opRemove && FSASLMechanisms) FSASLMechanisms->RemoveByComp(AComponent);
  TZnMessageClient::Notification(AComponent, AOperation);
}

bool TZnPOP3::GetSupportsTLS() {
  const TStrings* LCapa = CapabilityList();
  for (int I = 0, N = LCapa->Count(); I < N; ++I) {
    if (SameText(LCapa->Get(I), "STLS")) return true;
  }
  return false;
}

bool TZnPOP3::SendOk(const std::string& ACmd, const std::string& ARequired) {
  return SendCmd(ACmd, ARequired) == COK;
}

void TZnPOP3::Connect() {
  FAPOPAvailable = false;
  FCapaAvailable = false;
  FAPOPTimestamp.clear();
  TZnMessageClient::Connect();
  GetResponse(std::string(COK));
  SetGreeting(LastCmdResult());
  // The timestamp is the first "<" up to the next ">", brackets included (RFC 1939 7).
  const std::string LLine = FirstLine(LastCmdResult().Text());
  const size_t LOpen = LLine.find('<');
  const size_t LClose = LOpen == std::string::npos ? std::string::npos : LLine.find('>', LOpen + 1);
  if (LClose != std::string::npos) FAPOPTimestamp = LLine.substr(LOpen, LClose - LOpen + 1);
  FAPOPAvailable = !FAPOPTimestamp.empty();
  CAPA();
  if (FAutoLogin) Login();
}

void TZnPOP3::Login() {
  try {
    DoLogin();
  } catch (...) {
    try {
      if (Connected()) Disconnect();
    } catch (...) {
      // The login's failure is the one to report.
    }
    throw;
  }
}

void TZnPOP3::DoLogin() {
  // Nothing that could split a command line goes out, not even STLS before it.
  if (FAuthType == atUserPass || FAuthType == atAPOP) {
    ZnCheckedCommandArgument(FUsername);
    ZnCheckedCommandArgument(FPassword);
  }
  if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) {
    if (GetSupportsTLS()) {
      if (SendOk("STLS")) {
        TLSHandshake();
        // RFC 2595 4: what was read in plain text may have been altered; ask again.
        CAPA();
      } else {
        ProcessTLSNegCmdFailed();
      }
    } else {
      ProcessTLSNotAvail();
    }
  }
  switch (FAuthType) {
    case atUserPass:
      SendCmd("USER " + FUsername, std::string(COK));
      SendCmd("PASS " + FPassword, std::string(COK));
      break;
    case atAPOP:
      if (FAPOPTimestamp.empty()) EZnDoesNotSupportAPOP::Toss(RSPOP3ServerDoNotSupportAPOP);
      SendCmd("APOP " + FUsername + " " + ZnAPOPDigest(FAPOPTimestamp, FPassword), std::string(COK));
      break;
    case atSASL:
      if (FSASLMechanisms->Count() == 0) throw EZnSASLMechNeeded();
      if (!FSASLMechanisms->LoginSASL("AUTH", {COK}, {"+"}, this, CapabilityList(), "SASL")) {
        // A refusal carries the server's reply; when nothing was tried there is none.
        if (LastCmdResult().Code() != COK) RaiseExceptionForLastCmdResult();
        throw EZnReplyPOP3Error("-ERR", std::string(), RSPOP3SASLLoginFailed);
      }
      break;
    default:
      break;
  }
}

bool TZnPOP3::CAPA() {
  CapabilityList()->Clear();
  const bool LResult = SendOk("CAPA");
  if (LResult) {
    // A capability list is short: one without end is held to MaxReplyLines, as a reply is.
    TZnIOHandler* LIO = IOHandler();
    const int32_t LOld = LIO->MaxCapturedLines();
    if (MaxReplyLines() > 0 && (LOld <= 0 || LOld > MaxReplyLines())) LIO->SetMaxCapturedLines(MaxReplyLines());
    try {
      LIO->Capture(CapabilityList());
    } catch (const EZnMaxCaptureLineExceeded&) {
      LIO->SetMaxCapturedLines(LOld);
      CapabilityList()->Clear();
      // The rest of the list is still coming: nothing more can be read on this connection.
      Disconnect(false);
      throw;
    } catch (...) {
      LIO->SetMaxCapturedLines(LOld);
      throw;
    }
    LIO->SetMaxCapturedLines(LOld);
  }
  FCapaAvailable = CapabilityList()->Count() > 0;
  return LResult;
}

int32_t TZnPOP3::CheckMessages() {
  SendCmd("STAT", std::string(COK));
  const std::string LText = FirstLine(LastCmdResult().Text());
  if (LText.empty()) return 0;
  const size_t LBlank = LText.find(' ');
  // A count without a size is not a STAT answer.
  if (LBlank == std::string::npos) throw EConvertError("'" + LText + "' is not a valid STAT reply");
  return StrToInt(LText.substr(0, LBlank));
}

int64_t TZnPOP3::RetrieveMailBoxSize() {
  try {
    SendCmd("LIST", std::string(COK));
    int64_t LResult = 0;
    for (int32_t LCount = 0;; ++LCount) {
      // A listing without end is held to MaxReplyLines, as a reply is.
      if (MaxReplyLines() > 0 && LCount > MaxReplyLines()) {
        Disconnect(false);
        return -1;
      }
      const std::string LLine = IOHandler()->ReadLn();
      if (IOHandler()->ReadLnTimedOut()) return -1;
      if (LLine.empty() || LLine == ".") break;
      // A size is a count of octets: a negative one counts 0, and the sum stops at the
      // largest value rather than overflow.
      const int64_t LSize = std::max<int64_t>(StrToInt64Def(Word(LLine, 1), 0), 0);
      LResult = LSize > INT64_MAX - LResult ? INT64_MAX : LResult + LSize;
    }
    return LResult;
  } catch (...) {
    return -1;
  }
}

int64_t TZnPOP3::RetrieveMsgSize(int32_t AMsgNum) {
  SendCmd("LIST " + IntToStr(AMsgNum), std::string(COK));
  return std::max<int64_t>(StrToInt64Def(Word(FirstLine(LastCmdResult().Text()), 1), -1), -1);
}

bool TZnPOP3::Retrieve(int32_t AMsgNum, TZnMessage* AMsg) {
  if (!SendOk("RETR " + IntToStr(AMsgNum))) return false;
  AMsg->Clear();
  ProcessMessage(AMsg);
  return true;
}

bool TZnPOP3::RetrieveHeader(int32_t AMsgNum, TZnMessage* AMsg) {
  SendCmd("TOP " + IntToStr(AMsgNum) + " 0", std::string(COK));
  AMsg->Clear();
  ReceiveHeader(AMsg, ".");
  return true;
}

bool TZnPOP3::RetrieveRaw(int32_t AMsgNum, TStrings* ADest) {
  if (!SendOk("RETR " + IntToStr(AMsgNum))) return false;
  IOHandler()->Capture(ADest);
  return true;
}

bool TZnPOP3::RetrieveRaw(int32_t AMsgNum, TStream* ADest) {
  if (!SendOk("RETR " + IntToStr(AMsgNum))) return false;
  IOHandler()->Capture(ADest);
  return true;
}

bool TZnPOP3::Top(int32_t AMsgNum, TStrings* ADest, int32_t ALines) {
  // RFC 1939 makes the line count part of the command: "TOP n 0" asks for the header alone.
  if (!SendOk("TOP " + IntToStr(AMsgNum) + " " + IntToStr(ALines > 0 ? ALines : 0))) return false;
  IOHandler()->Capture(ADest);
  return true;
}

bool TZnPOP3::UIDL(TStrings* ADest, int32_t AMsgNum) {
  if (AMsgNum < 0) {
    if (!SendOk("UIDL")) return false;
    IOHandler()->Capture(ADest);
  } else {
    if (!SendOk("UIDL " + IntToStr(AMsgNum))) return false;
    ADest->Assign(&LastCmdResult().Text());
  }
  return true;
}

bool TZnPOP3::Delete(int32_t AMsgNum) {
  SendCmd("DELE " + IntToStr(AMsgNum), std::string(COK));
  return true;
}

bool TZnPOP3::Reset() { return SendOk("RSET"); }

void TZnPOP3::KeepAlive() { SendCmd("NOOP", std::string(COK)); }

void TZnPOP3::DisconnectNotifyPeer() {
  try {
    SendCmd("QUIT", std::string(COK));
  } catch (...) {
    TZnMessageClient::DisconnectNotifyPeer();
    throw;
  }
  TZnMessageClient::DisconnectNotifyPeer();
}

}  // namespace Zarn
