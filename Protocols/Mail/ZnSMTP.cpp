/*
 * Runs an SMTP client session from the greeting to QUIT. Connect only greets the server; TLS and
 * login wait for Authenticate, which Send calls before it hands the message and its collected
 * recipients to InternalSend. FAuthenticationDone limits the login to once per connection and is
 * cleared by Disconnect. The setters for login type, EHLO and TLS adjust one another, because
 * login and STARTTLS depend on what the server lists in its EHLO reply.
 */
#include <Zarn/Protocols/Mail/ZnSMTP.h>

#include <Zarn/Protocols/Foundation/ZnCoderMIME.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

TZnSMTP::TZnSMTP(TComponent* AOwner)
    : TZnSMTPBase(AOwner), FSASLMechanisms(std::make_unique<TZnSASLEntries>(this)) {}

TZnSMTP::~TZnSMTP() = default;

void TZnSMTP::SetAuthType(TZnSMTPAuthenticationType AValue) {
  FAuthType = AValue;
  if (AValue == TZnSMTPAuthenticationType::atSASL) FUseEhlo = true;
}

void TZnSMTP::SetUseEhlo(bool AValue) {
  FUseEhlo = AValue;
  if (!AValue) {
    FAuthType = TZnSMTPAuthenticationType::atDefault;
    if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) {
      // This does not loop back: SetUseTLS calls SetUseEhlo only for the two STARTTLS values.
      // Implicit TLS is left as it is, since it needs no EHLO.
      SetUseTLS(utNoTLSSupport);
      FPipeLine = false;
    }
  }
}

void TZnSMTP::SetUseTLS(TZnUseTLS AValue) {
  TZnSMTPBase::SetUseTLS(AValue);
  if (AValue == utUseRequireTLS || AValue == utUseExplicitTLS) SetUseEhlo(true);
}

void TZnSMTP::Connect() {
  try {
    TZnSMTPBase::Connect();
    GetResponse(int16_t(220));
    // Taken before SendGreeting, whose own replies replace LastCmdResult.
    SetGreeting(LastCmdResult());
    SendGreeting();
  } catch (const EZnSMTPReplyError&) {
    // After a refusing reply the dialogue is still in step, so QUIT can be sent; after any other
    // failure the connection is closed without it.
    DisconnectQuietly(true);
    throw;
  } catch (...) {
    DropConnection();
    throw;
  }
}

void TZnSMTP::Disconnect(bool ANotifyPeer) {
  try {
    TZnSMTPBase::Disconnect(ANotifyPeer);
  } catch (...) {
    // Cleared on failure too, for instance when QUIT is not answered with 221; otherwise the next
    // connection would skip its login.
    FAuthenticationDone = false;
    throw;
  }
  FAuthenticationDone = false;
}

void TZnSMTP::DisconnectNotifyPeer() { SendCmd("QUIT", int16_t(221)); }

bool TZnSMTP::Authenticate() {
  if (FAuthenticationDone) return true;
  // Comes before the login so that the credentials travel encrypted once TLS is agreed, and so
  // that the mechanisms are looked up in the capabilities read after the handshake.
  StartTLS();
  switch (FAuthType) {
    case TZnSMTPAuthenticationType::atNone:
      FAuthenticationDone = true;
      break;
    case TZnSMTPAuthenticationType::atDefault:
      // Without a user name, or when LOGIN is not offered, nothing is sent and the result is
      // False; Send then goes on without a login.
      if (!FUsername.empty()) {
        std::unique_ptr<TStrings> LMechs = TZnSASLEntries::ParseCapaReply(CapabilityList(), "AUTH");
        if (LMechs && LMechs->IndexOf("LOGIN") >= 0) {
          TZnEncoderMIME LEncoder;
          // The server asks twice with 334, for the user name and then the password, each sent in
          // Base64 on its own line; 235 confirms. Another code raises, so the flag below stays
          // False.
          SendCmd("AUTH LOGIN", int16_t(334));
          SendCmd(LEncoder.Encode(FUsername), int16_t(334));
          SendCmd(LEncoder.Encode(FPassword), int16_t(235));
          FAuthenticationDone = true;
        }
      }
      break;
    case TZnSMTPAuthenticationType::atSASL:
      if (FSASLMechanisms->Count() == 0) throw EZnSASLMechNeeded();
      // 235 ends the exchange successfully and 334 asks for another step.
      FAuthenticationDone = FSASLMechanisms->LoginSASL("AUTH", {"235"}, {"334"}, this, CapabilityList(), "AUTH");
      break;
  }
  return FAuthenticationDone;
}

void TZnSMTP::Expand(const std::string& AUserName, TStrings* AResults) {
  SendCmd("EXPN " + ZnCheckedCommandArgument(AUserName), RCPTTO_ACCEPT);
  if (AResults != nullptr) AResults->Assign(&LastCmdResult().Text());
}

std::string TZnSMTP::Verify(const std::string& AUserName) {
  SendCmd("VRFY " + ZnCheckedCommandArgument(AUserName), RCPTTO_ACCEPT);
  const TStrings& LText = LastCmdResult().Text();
  return LText.Count() > 0 ? LText.Get(0) : std::string();
}

void TZnSMTP::Send(TZnMessage* AMsg) {
  if (!Authenticate() && FAuthType == TZnSMTPAuthenticationType::atSASL) {
    // A login that was asked for and refused must not turn into an unauthenticated send.
    if (LastCmdResult().NumericCode() / 100 == 2) EZnSASLNotSupported::Toss(RSSMTPSASLNotAccepted);
    LastCmdResult().RaiseReplyError();
  }
  AMsg->ExtraHeaders().SetValues("X-Mailer", FMailAgent);
  TZnEMailAddressList LList;
  // Blind-copy recipients join the same list because each entry becomes a RCPT TO command, and
  // that is what decides delivery.
  std::string LText = AMsg->Recipients().EMailAddresses();
  if (AMsg->CCList().Count() > 0) LText += ", " + AMsg->CCList().EMailAddresses();
  if (AMsg->BccList().Count() > 0) LText += ", " + AMsg->BccList().EMailAddresses();
  LList.SetEMailAddresses(LText);
  InternalSend(AMsg, LList);
}

void TZnSMTP::QuickSend(const std::string& AHost, const std::string& ASubject, const std::string& ATo,
                        const std::string& AFrom, const std::string& AText) {
  TZnSMTP LSMTP;
  TZnMessage* LMsg = new TZnMessage(&LSMTP);  // owned by LSMTP
  LMsg->SetSubject(ASubject);
  LMsg->Recipients().SetEMailAddresses(ATo);
  LMsg->From()->SetText(AFrom);
  LMsg->Body().SetText(AText);
  LSMTP.SetHost(AHost);
  // Stands outside the try block because Connect closes the connection itself when it fails.
  LSMTP.Connect();
  try {
    LSMTP.Send(LMsg);
  } catch (...) {
    // A failing goodbye is swallowed here, so the throw below still raises the error of Send.
    try {
      LSMTP.Disconnect();
    } catch (...) {
    }
    throw;
  }
  LSMTP.Disconnect();
}

void TZnSMTP::Assign(const TPersistent* ASource) {
  if (auto* LSource = dynamic_cast<const TZnSMTP*>(ASource)) {
    // FAuthenticationDone is not taken over: a login belongs to the connection of the source.
    SetAuthType(LSource->FAuthType);
    SetHeloName(LSource->FHeloName);
    FSASLMechanisms->Assign(LSource->FSASLMechanisms.get());
    SetUseEhlo(LSource->FUseEhlo);
    SetUseTLS(LSource->FUseTLS);
    SetHost(LSource->Host());
    SetMailAgent(LSource->FMailAgent);
    SetPort(LSource->Port());
    SetTag(LSource->Tag());
    SetUsername(LSource->FUsername);
    SetPassword(LSource->FPassword);
    OnTLSNotAvailable = LSource->OnTLSNotAvailable;
    OnTLSHandShakeFailed = LSource->OnTLSHandShakeFailed;
    OnTLSNegCmdFailed = LSource->OnTLSNegCmdFailed;
    OnConnected = LSource->OnConnected;
    OnDisconnected = LSource->OnDisconnected;
    OnWork = LSource->OnWork;
    OnWorkBegin = LSource->OnWorkBegin;
    OnWorkEnd = LSource->OnWorkEnd;
    OnStatus = LSource->OnStatus;
    return;
  }
  TZnSMTPBase::Assign(ASource);
}

void TZnSMTP::Notification(TComponent* AComponent, TOperation AOperation) {
  // Drops the entry of a mechanism that is being destroyed, so a later login does not use a
  // dangling pointer.
  if (AOperation == opRemove && FSASLMechanisms) FSASLMechanisms->RemoveByComp(AComponent);
  TZnSMTPBase::Notification(AComponent, AOperation);
}

}  // namespace Zarn
