#pragma once
// What the SMTP client and the direct-delivery relay share: the introduction (EHLO, falling
// back to HELO) with the server's capability list, STARTTLS, and the mail transaction (RSET,
// MAIL FROM, RCPT TO per recipient, DATA, the dot-stuffed message and ".") either command by
// command or as one pipelined batch (RFC 2920).
//
// Safety: the sender and recipient addresses and the HELO name go into command lines; one
// that holds CR, LF or NUL raises EZnException before anything of the transaction is sent.
// The message's header values are checked before MAIL FROM. Once DATA got 354, any failure
// while the message is being written closes the connection without a goodbye (the server is
// still reading message text); in the batch, a failure already known when DATA got 354 closes
// the connection without the final "." (RFC 5321 4.1.1.4: the only way to abort DATA), so
// nothing is delivered that the caller is told has failed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <Zarn/Protocols/Mail/ZnEMailAddress.h>
#include <Zarn/Protocols/Mail/ZnMessageClient.h>
#include <Zarn/Protocols/Mail/ZnReplySMTP.h>

namespace Zarn {

/// A recipient was refused: ACode and AText are the reply's; VContinue (preset True) skips
/// the recipient and goes on.
using TZnOnFailedRecipient = std::function<void(TObject* ASender, const std::string& AAddress,
                                                const std::string& ACode, const std::string& AText,
                                                bool& VContinue)>;

class TZnSMTPBase : public TZnMessageClient {
public:
  /// Port 25 (465 with implicit TLS), UseEhlo and PipeLine True.
  explicit TZnSMTPBase(TComponent* AOwner = nullptr);

  /// The value of the "X-Mailer" header the client puts into the message; '' removes it.
  const std::string& MailAgent() const { return FMailAgent; }
  void SetMailAgent(const std::string& AValue) { FMailAgent = AValue; }
  /// The name sent with EHLO/HELO; '' uses the stack's host name, then the computer name.
  const std::string& HeloName() const { return FHeloName; }
  void SetHeloName(const std::string& AValue) { FHeloName = AValue; }
  bool UseEhlo() const { return FUseEhlo; }
  /// False also clears PipeLine.
  virtual void SetUseEhlo(bool AValue);
  bool PipeLine() const { return FPipeLine; }
  /// True also sets UseEhlo (the field).
  void SetPipeLine(bool AValue);

  TZnOnFailedRecipient OnFailedRecipient;

  /// Sends AMsg to its recipients.
  virtual void Send(TZnMessage* AMsg) = 0;

  /// A capability line equal to "STARTTLS", case ignored.
  bool GetSupportsTLS() override;

  // Accepted reply codes.
  static inline const std::vector<int16_t> RCPTTO_ACCEPT{250, 251};
  static inline const std::vector<int16_t> MAILFROM_ACCEPT{250};
  static inline const std::vector<int16_t> DATA_ACCEPT{354};
  static inline const std::vector<int16_t> DATA_PERIOD_ACCEPT{250};
  static inline const std::vector<int16_t> RSET_ACCEPT{250};

protected:
  TZnReplyClass GetReplyClass() const override { return TZnReplySMTP::Class(); }

  /// Empties CapabilityList, then "EHLO " + name (on 250 the reply's lines after the first
  /// become CapabilityList) or, without UseEhlo or when EHLO is refused, "HELO " + name
  /// requiring 250.
  void SendGreeting();
  /// STARTTLS when the handler is a TLS handler still in plain mode and UseTLS asks for TLS;
  /// after the handshake SendGreeting again. Any failure disconnects before it is raised.
  void StartTLS();
  /// Checks the envelope and the message, then the batch when PipeLine and the server
  /// announces PIPELINING, else the plain transaction.
  void InternalSend(TZnMessage* AMsg, TZnEMailAddressList& AList);
  /// The server announces 8BITMIME.
  bool EightBitTransport() override;
  /// "MAIL FROM: <sender>", with " BODY=8BITMIME" when the body goes as 8bit to a server
  /// that announces 8BITMIME (RFC 6152).
  std::string MailFromCommand(TZnMessage* AMsg);
  virtual void SendPipelining(TZnMessage* AMsg, TZnEMailAddressList& AList);
  virtual void SendNoPipelining(TZnMessage* AMsg, TZnEMailAddressList& AList);
  /// Writes one RCPT line per address without reading.
  void WriteRecipientsPipeLine(const TZnEMailAddressList& AList);
  /// Sends RCPT per address, raising the reply of a refused one unless it is excused, and
  /// the last reply when all were refused.
  void WriteRecipientsNoPipelining(const TZnEMailAddressList& AList);
  void WriteRecipientPipeLine(const TZnEMailAddressItem& AEmailAddress);
  /// Sends RCPT accepting any code; the result is the code.
  int16_t WriteRecipientNoPipelining(const TZnEMailAddressItem& AEmailAddress);
  /// False without OnFailedRecipient; else the handler's VContinue (preset True).
  bool FailedRecipientCanContinue(const std::string& AAddress);

  /// Closes the connection without a goodbye; a failure to close is ignored.
  void DropConnection();
  /// After a failed step: a refused command leaves a sane conversation (ANotifyPeer: the
  /// goodbye can go); anything else may not. A failure to close is ignored.
  void DisconnectQuietly(bool ANotifyPeer);

  std::string FMailAgent;
  std::string FHeloName;
  bool FUseEhlo = true;
  bool FPipeLine = true;

private:
  /// Writes AMsg and the final "." after DATA got 354; any failure drops the connection
  /// before it passes on.
  void SendMsgAfterData(TZnMessage* AMsg);
};

}  // namespace Zarn
