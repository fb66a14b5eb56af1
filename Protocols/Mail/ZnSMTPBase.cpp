/*
 * Carries out the SMTP dialogue below the client class: greeting, STARTTLS and the mail
 * transaction. SendGreeting fills CapabilityList, which then decides on TLS, 8-bit bodies and
 * pipelining, so it has to run before the rest. InternalSend checks the values, prepares the
 * header and picks the pipelined or the step-by-step path; both pass the message through
 * SendMsgAfterData. Recovery depends on where the dialogue stands: RSET while the server expects
 * commands, a dropped connection while it reads message text.
 */
#include <Zarn/Protocols/Mail/ZnSMTPBase.h>

#include <algorithm>
#include <memory>

#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/System/ZnGlobal.h>
#include <Zarn/System/ZnStack.h>

namespace Zarn {

namespace {

bool HasCapabilityLine(const TStrings* AList, const std::string& ALine) {
  if (AList == nullptr) return false;
  for (int I = 0; I < AList->Count(); ++I) {
    // Compares the whole line, case ignored, so this suits capabilities without parameters: "AUTH
    // LOGIN" would not match "AUTH".
    if (SameText(AList->Get(I), ALine)) return true;
  }
  return false;
}

bool IsAccepted(int16_t ACode, const std::vector<int16_t>& AAccepted) {
  return std::find(AAccepted.begin(), AAccepted.end(), ACode) != AAccepted.end();
}

}  // namespace

TZnSMTPBase::TZnSMTPBase(TComponent* AOwner) : TZnMessageClient(AOwner) {
  FImplicitTLSPort = 465;
  FPlainPort = 25;
  SetPort(25);
}

void TZnSMTPBase::SetUseEhlo(bool AValue) {
  FUseEhlo = AValue;
  // Pipelining is offered only in an EHLO reply, so it cannot be used without one.
  if (!AValue) FPipeLine = false;
}

void TZnSMTPBase::SetPipeLine(bool AValue) {
  FPipeLine = AValue;
  if (AValue) FUseEhlo = true;
}

bool TZnSMTPBase::GetSupportsTLS() { return HasCapabilityLine(CapabilityList(), "STARTTLS"); }

bool TZnSMTPBase::EightBitTransport() { return HasCapabilityLine(CapabilityList(), "8BITMIME"); }

std::string TZnSMTPBase::MailFromCommand(TZnMessage* AMsg) {
  std::string LCommand = "MAIL FROM: <" + AMsg->From()->Address() + ">";
  // A message sent as it stands says in its own header how its body goes.
  const std::string LTransfer =
      AMsg->NoEncode() ? Trim(AMsg->Headers().GetValue("Content-Transfer-Encoding")) : AMsg->BodyTransferEncoding();
  // The parameter belongs to an extension, so an 8-bit body alone is not enough: the server must
  // have listed 8BITMIME.
  if (SameText(LTransfer, "8bit") && EightBitTransport()) LCommand += " BODY=8BITMIME";
  return LCommand;
}

void TZnSMTPBase::DisconnectQuietly(bool ANotifyPeer) {
  try {
    // Errors are swallowed because the callers are about to raise the failure that brought them
    // here.
    if (Connected()) Disconnect(ANotifyPeer);
  } catch (...) {
  }
}

// Closes without QUIT, for moments when the server would not read it as a command. Disconnect is
// virtual, so a derived class also resets its login state.
void TZnSMTPBase::DropConnection() {
  try {
    Disconnect(false);
  } catch (...) {
  }
}

void TZnSMTPBase::SendGreeting() {
  // Emptied first so that nothing from an earlier greeting survives, neither after the TLS
  // handshake nor when only HELO succeeds.
  CapabilityList()->Clear();
  std::string LName = FHeloName;
  if (LName.empty() && GStack != nullptr) LName = GStack->HostName();
  if (LName.empty()) LName = ZarnComputerName();
  ZnCheckedCommandArgument(LName);
  // No expected code is passed, so a refused EHLO does not raise but falls through to HELO.
  if (FUseEhlo && SendCmd("EHLO " + LName) == 250) {
    CapabilityList()->AddStrings(LastCmdResult().Text());
    // The first line of an EHLO reply names the server and is not a capability.
    if (CapabilityList()->Count() > 0) CapabilityList()->Delete(0);
    return;
  }
  // The capability list stays empty on this path, which turns off STARTTLS, 8BITMIME and
  // pipelining.
  SendCmd("HELO " + LName, int16_t(250));
}

void TZnSMTPBase::StartTLS() {
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(IOHandler());
  // PassThrough means that the handler still sends plain text; once it encrypts, there is nothing
  // left to negotiate and a second call does nothing.
  if (LHandler == nullptr || FUseTLS == utNoTLSSupport || !LHandler->PassThrough()) return;
  try {
    if (!GetSupportsTLS()) {
      // When this returns and does not raise, the session goes on in plain text.
      ProcessTLSNotAvail();
      return;
    }
    // Sent without an expected code, so that a refusal reaches ProcessTLSNegCmdFailed.
    if (SendCmd("STARTTLS") == 220) {
      TLSHandshake();
      // The capabilities read in plain text may have been altered on the way: ask again.
      SendGreeting();
    } else {
      ProcessTLSNegCmdFailed();
    }
  } catch (const EZnSMTPReplyError&) {
    DisconnectQuietly(true);
    throw;
  } catch (...) {
    // A failed handshake leaves the stream in an unknown state, so no QUIT is sent.
    DisconnectQuietly(false);
    throw;
  }
}

bool TZnSMTPBase::FailedRecipientCanContinue(const std::string& AAddress) {
  if (!OnFailedRecipient) return false;
  // A handler that leaves the flag alone lets the send go on, while having no handler at all stops
  // it at the first refused recipient.
  bool LContinue = true;
  OnFailedRecipient(this, AAddress, LastCmdResult().Code(), ZnJoinReplyLines(LastCmdResult().Text()), LContinue);
  return LContinue;
}

void TZnSMTPBase::InternalSend(TZnMessage* AMsg, TZnEMailAddressList& AList) {
  // Everything that goes into a command line or the header is checked before the first
  // command, so a refused value never leaves a transaction half done.
  ZnCheckedCommandArgument(AMsg->From()->Address());
  for (int I = 0; I < AList.Count(); ++I) ZnCheckedCommandArgument(AList.Items(I)->Address());
  if (AMsg->NoEncode()) {
    // These header lines go out as they stand, so each one is checked; otherwise the header is
    // generated here.
    for (int I = 0; I < AMsg->Headers().Count(); ++I) ZnCheckedCommandArgument(AMsg->Headers().Get(I));
  } else {
    AMsg->GenerateHeader(EightBitTransport());
  }
  if (FPipeLine && HasCapabilityLine(CapabilityList(), "PIPELINING")) {
    SendPipelining(AMsg, AList);
  } else {
    SendNoPipelining(AMsg, AList);
  }
}

void TZnSMTPBase::WriteRecipientPipeLine(const TZnEMailAddressItem& AEmailAddress) {
  IOHandler()->WriteLn("RCPT TO:<" + AEmailAddress.Address() + ">");
}

int16_t TZnSMTPBase::WriteRecipientNoPipelining(const TZnEMailAddressItem& AEmailAddress) {
  return SendCmd("RCPT TO:<" + AEmailAddress.Address() + ">");
}

void TZnSMTPBase::WriteRecipientsPipeLine(const TZnEMailAddressList& AList) {
  // Only writes the commands. SendPipelining reads the replies later, in this same order.
  for (int I = 0; I < AList.Count(); ++I) WriteRecipientPipeLine(*AList.Items(I));
}

void TZnSMTPBase::WriteRecipientsNoPipelining(const TZnEMailAddressList& AList) {
  // Without this return an empty list would meet the test at the end, 0 == 0, and raise the reply
  // to MAIL FROM as an error.
  if (AList.Count() == 0) return;
  int LFailed = 0;
  for (int I = 0; I < AList.Count(); ++I) {
    const TZnEMailAddressItem& LItem = *AList.Items(I);
    if (!IsAccepted(WriteRecipientNoPipelining(LItem), RCPTTO_ACCEPT)) {
      ++LFailed;
      if (!FailedRecipientCanContinue(LItem.Address())) LastCmdResult().RaiseReplyError();
    }
  }
  // Of three recipients, two refused ones still allow DATA if the handler agrees; with all three
  // refused nobody is left to deliver to, whatever the handler said.
  if (LFailed == AList.Count()) LastCmdResult().RaiseReplyError();
}

void TZnSMTPBase::SendMsgAfterData(TZnMessage* AMsg) {
  try {
    // The message and its final "." leave in one go: a small last write after the body
    // would wait for the peer's delayed acknowledgement.
    TZnIOHandler* LIO = IOHandler();
    EZnException::IfNotAssigned(LIO, "No I/O handler");
    LIO->WriteBufferOpen(CSendBufferThreshold);
    try {
      SendMsg(AMsg, false);
      LIO->WriteLn(".");
    } catch (...) {
      // Discards text still in the buffer, so it is not sent after the failure.
      LIO->WriteBufferCancel();
      throw;
    }
    LIO->WriteBufferClose();
  } catch (...) {
    // The server still reads message text: a goodbye, or the next transaction, would
    // become part of this message.
    DropConnection();
    throw;
  }
}

void TZnSMTPBase::SendNoPipelining(TZnMessage* AMsg, TZnEMailAddressList& AList) {
  // Ends whatever an earlier transaction on this connection left open.
  SendCmd("RSET");
  // Stands outside the try block: a refused MAIL FROM has opened no transaction that would need a
  // reset.
  SendCmd(MailFromCommand(AMsg), MAILFROM_ACCEPT);
  try {
    WriteRecipientsNoPipelining(AList);
    SendCmd("DATA", DATA_ACCEPT);
    SendMsgAfterData(AMsg);
    GetResponse(DATA_PERIOD_ACCEPT);
  } catch (const EZnSMTPReplyError&) {
    // A refused recipient or DATA leaves the transaction open; RSET closes it so that the
    // connection can serve the next message.
    if (Connected()) SendCmd("RSET");
    throw;
  }
}

void TZnSMTPBase::SendPipelining(TZnMessage* AMsg, TZnEMailAddressList& AList) {
  TZnIOHandler* LIO = IOHandler();
  EZnException::IfNotAssigned(LIO, "No I/O handler");
  // The commands are collected and sent together before any reply is read. Two recipients mean
  // five replies, in the order RSET, MAIL, RCPT, RCPT, DATA, and each must be read even after a
  // failure, or later commands would be matched with the wrong replies.
  LIO->WriteBufferOpen();
  try {
    LIO->WriteLn("RSET");
    LIO->WriteLn(MailFromCommand(AMsg));
    WriteRecipientsPipeLine(AList);
    // Has to be the last command of the group, since the message may follow only after its reply.
    LIO->WriteLn("DATA");
  } catch (...) {
    try {
      LIO->WriteBufferClose();
    } catch (...) {
    }
    throw;
  }
  LIO->WriteBufferClose();

  std::unique_ptr<TZnReplySMTP> LError;  // the first failure, saved
  // Keeps a copy because each GetResponse replaces LastCmdResult. Only the first failure counts: a
  // refused MAIL FROM usually makes the later commands fail too.
  auto LSave = [&]() {
    if (LError) return;
    LError = std::make_unique<TZnReplySMTP>();
    LError->Assign(&LastCmdResult());
  };
  // An empty list of expected codes lets a refusal be returned and not raised, so the reading
  // below can go on.
  const std::vector<int16_t> LAny;
  if (GetResponse(LAny) != 250) LSave();
  if (!IsAccepted(GetResponse(LAny), MAILFROM_ACCEPT)) LSave();
  int LRefused = 0;
  for (int I = 0; I < AList.Count(); ++I) {
    if (IsAccepted(GetResponse(LAny), RCPTTO_ACCEPT)) continue;
    ++LRefused;
    // After an earlier failure the send is lost anyway, so the handler is no longer asked.
    if (!LError && !FailedRecipientCanContinue(AList.Items(I)->Address())) LSave();
  }
  // Covers the case where the handler accepted every refusal. The count is tested because an empty
  // list would also give 0 == 0.
  if (AList.Count() > 0 && !LError && LRefused == AList.Count()) LSave();
  if (IsAccepted(GetResponse(LAny), DATA_ACCEPT)) {
    if (LError) {
      // The message must not be delivered to the accepted recipients when the caller is
      // told that the send failed: closing the connection is the only way to abort DATA.
      DropConnection();
      LError->RaiseReplyError();
    }
    SendMsgAfterData(AMsg);
    if (!IsAccepted(GetResponse(LAny), DATA_PERIOD_ACCEPT)) LSave();
  } else {
    // Becomes the reported error only when nothing failed before; otherwise the earlier failure is
    // kept.
    LSave();
  }
  if (LError) {
    // Here the server expects commands again, since either DATA or the finished message was
    // refused, so RSET is enough and the connection stays open.
    SendCmd("RSET");
    LError->RaiseReplyError();
  }
}

}  // namespace Zarn
