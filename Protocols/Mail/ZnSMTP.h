#pragma once
// The SMTP client (RFC 5321): connects, reads the 220 greeting, introduces itself, switches
// to TLS with STARTTLS (RFC 3207) and logs in (AUTH LOGIN, or the SASL mechanisms of RFC
// 4954) at the first Authenticate, then sends messages, each a complete transaction starting
// with RSET, so several can go over one connection.
//
// TLS: utUseExplicitTLS goes on in plain text when the server does not offer STARTTLS (see
// ZnExplicitTLSClientServerBase.h); a program that logs in, and so sends a password, uses
// utUseRequireTLS, which never falls back to plain text. utUseImplicitTLS speaks TLS from the
// first byte on port 465.

#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Mail/ZnSMTPBase.h>

namespace Zarn {

/// Scoped: atNone and atSASL are also values of the protocols' TAuthenticationType.
/// atNone: no login; atDefault: AUTH LOGIN when a user name is set and the server offers
/// LOGIN; atSASL: the SASLMechanisms list, and a login none of them passes raises.
enum class TZnSMTPAuthenticationType { atNone, atDefault, atSASL };

class TZnSMTP : public TZnSMTPBase {
public:
  explicit TZnSMTP(TComponent* AOwner = nullptr);
  ~TZnSMTP() override;

  // -- Properties

  TZnSMTPAuthenticationType AuthType() const { return FAuthType; }
  /// atSASL also sets UseEhlo (the field).
  void SetAuthType(TZnSMTPAuthenticationType AValue);
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// The mechanisms of atSASL, tried from the last entry to the first; owned list of
  /// mechanisms owned elsewhere. A mechanism that may be destroyed first should be given
  /// this client's free notification (Mechanism->FreeNotification(&Client)).
  TZnSASLEntries& SASLMechanisms() { return *FSASLMechanisms; }
  void SetSASLMechanisms(const TZnSASLEntries& AValue) { FSASLMechanisms->Assign(&AValue); }
  /// True after a login (or with atNone after the first Authenticate) until Disconnect.
  bool AuthenticationDone() const { return FAuthenticationDone; }

  /// False also sets AuthType atDefault and, under utUseRequireTLS or utUseExplicitTLS,
  /// UseTLS utNoTLSSupport and PipeLine False.
  void SetUseEhlo(bool AValue) override;
  /// The inherited writer; a STARTTLS value also sets UseEhlo.
  void SetUseTLS(TZnUseTLS AValue) override;

  // -- Session

  /// The explicit-TLS connect, the greeting (220 required) and EHLO/HELO; any failure
  /// disconnects before it is raised again.
  void Connect() override;
  using TZnSMTPBase::Connect;
  /// The connection's disconnect, then AuthenticationDone False.
  void Disconnect(bool ANotifyPeer) override;
  using TZnSMTPBase::Disconnect;

  /// STARTTLS and the login of AuthType, once per connection; the result is
  /// AuthenticationDone. A refused AUTH LOGIN step raises the reply's error; atSASL without
  /// mechanisms raises EZnSASLMechNeeded.
  virtual bool Authenticate();
  /// "EXPN " + AUserName (250 or 251): AResults gets the reply's lines.
  virtual void Expand(const std::string& AUserName, TStrings* AResults);
  /// "VRFY " + AUserName (250 or 251): the reply's first line.
  virtual std::string Verify(const std::string& AUserName);
  /// Authenticate (with atSASL a failed login raises the last reply's error), the
  /// "X-Mailer" header set to MailAgent (removed when it is ''; the change stays in AMsg),
  /// then the transaction to the recipients, copy and blind-copy recipients in that order.
  void Send(TZnMessage* AMsg) override;

  /// Connects to AHost, sends a plain text message and disconnects.
  static void QuickSend(const std::string& AHost, const std::string& ASubject, const std::string& ATo,
                        const std::string& AFrom, const std::string& AText);

  /// From another TZnSMTP: the settings, the credentials and the connection and TLS events
  /// (not PipeLine, not OnFailedRecipient).
  void Assign(const TPersistent* ASource) override;

protected:
  /// "QUIT", requiring 221.
  void DisconnectNotifyPeer() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  TZnSMTPAuthenticationType FAuthType = TZnSMTPAuthenticationType::atDefault;
  std::string FUsername;
  std::string FPassword;
  std::unique_ptr<TZnSASLEntries> FSASLMechanisms;
  bool FAuthenticationDone = false;
};

}  // namespace Zarn
