#pragma once
// The POP3 client (RFC 1939): reads the greeting and its APOP timestamp, asks for the
// server's capabilities (RFC 2449), optionally switches to TLS with STLS (RFC 2595), logs in
// with USER/PASS, APOP or a SASL mechanism (RFC 5034), then counts, sizes, lists, retrieves,
// deletes and resets messages. Deletions take effect when Disconnect sends QUIT.
//
// TLS: utUseExplicitTLS goes on in plain text when the server does not offer STLS (see
// ZnExplicitTLSClientServerBase.h); a program that sends a password uses utUseRequireTLS.
// After the handshake the capabilities are asked again: the list read in plain text may
// have been altered on the way.

#include <cstdint>
#include <memory>
#include <string>

#include <Zarn/Protocols/Foundation/ZnSASLCollection.h>
#include <Zarn/Protocols/Mail/ZnMessageClient.h>
#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

namespace Zarn {

/// atUserPass, atAPOP or atSASL (atNone is not used by POP3).
using TZnPOP3AuthenticationType = TAuthenticationType;

ZN_EXCEPTION_CLASS(EZnPOP3Exception, EZnException);
ZN_EXCEPTION_CLASS(EZnDoesNotSupportAPOP, EZnPOP3Exception);
/// Declared for programs; nothing in the client raises it.
ZN_EXCEPTION_CLASS(EZnUnrecognizedReply, EZnPOP3Exception);

class TZnPOP3 : public TZnMessageClient {
public:
  /// Port 110 (995 with implicit TLS), AutoLogin, atUserPass.
  explicit TZnPOP3(TComponent* AOwner = nullptr);
  ~TZnPOP3() override;

  // -- Properties

  TZnPOP3AuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TZnPOP3AuthenticationType AValue) { FAuthType = AValue; }
  /// True: Connect calls Login.
  bool AutoLogin() const { return FAutoLogin; }
  void SetAutoLogin(bool AValue) { FAutoLogin = AValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }
  /// The mechanisms of atSASL, tried from the last entry to the first; owned list of
  /// mechanisms owned elsewhere. A mechanism that may be destroyed first should be given
  /// this client's free notification (Mechanism->FreeNotification(&Client)).
  TZnSASLEntries& SASLMechanisms() { return *FSASLMechanisms; }
  void SetSASLMechanisms(const TZnSASLEntries& AValue) { FSASLMechanisms->Assign(&AValue); }
  /// From the last greeting: its first "<...>" token, brackets included; '' without one.
  const std::string& APOPTimestamp() const { return FAPOPTimestamp; }
  bool APOPAvailable() const { return FAPOPAvailable; }
  /// The last CAPA gave at least one capability line.
  bool CapaAvailable() const { return FCapaAvailable; }

  // -- Session

  /// Connects, reads the greeting ("+OK" required), asks CAPA and, with AutoLogin, logs in.
  /// A failure before Login leaves the connection as it is.
  void Connect() override;
  using TZnMessageClient::Connect;
  /// STLS when UseTLS asks for it, then the login of AuthType. Username, Password (and
  /// the APOP name) holding CR, LF or NUL raise before anything is sent. Any failure
  /// disconnects before it is raised again; a SASL login that no mechanism passes raises
  /// EZnReplyPOP3Error of the last reply.
  virtual void Login();

  // -- Commands. Numbers are the server session's message numbers.

  /// CAPA: on "+OK" the listing goes to CapabilityList (emptied first). True on "+OK". A
  /// listing of more than MaxReplyLines lines raises EZnMaxCaptureLineExceeded and closes.
  bool CAPA();
  /// STAT: the message count.
  int32_t CheckMessages();
  /// LIST: the sum of the sizes; -1 on any failure (a listing of more than MaxReplyLines
  /// lines also, and then the connection is closed).
  int64_t RetrieveMailBoxSize();
  /// LIST n: the message's size; -1 when the reply holds no number.
  int64_t RetrieveMsgSize(int32_t AMsgNum);
  /// RETR n parsed into AMsg (cleared first); False on "-ERR".
  bool Retrieve(int32_t AMsgNum, TZnMessage* AMsg);
  /// TOP n 0 parsed into AMsg's header (cleared first); "-ERR" raises.
  bool RetrieveHeader(int32_t AMsgNum, TZnMessage* AMsg);
  /// RETR n: the message's lines (dot-stuffing removed) added to ADest; False on "-ERR".
  bool RetrieveRaw(int32_t AMsgNum, TStrings* ADest);
  /// RETR n: the message written to ADest, each line ended by CR LF; False on "-ERR".
  bool RetrieveRaw(int32_t AMsgNum, TStream* ADest);
  /// TOP n [lines]: header and the first ALines body lines added to ADest; False on "-ERR".
  /// A line count of 0 (or less) sends "TOP n 0": the header alone.
  bool Top(int32_t AMsgNum, TStrings* ADest, int32_t ALines = 0);
  /// UIDL (AMsgNum < 0: the listing) or UIDL n (ADest becomes the reply's "n uid" line).
  bool UIDL(TStrings* ADest, int32_t AMsgNum = -1);
  /// DELE n ("+OK" required).
  bool Delete(int32_t AMsgNum);
  /// RSET; True on "+OK".
  bool Reset();
  /// NOOP ("+OK" required).
  void KeepAlive();

  /// CapabilityList holds the line "STLS" (case ignored).
  bool GetSupportsTLS() override;

protected:
  TZnReplyClass GetReplyClass() const override { return TZnReplyPOP3::Class(); }
  /// QUIT ("+OK" required).
  void DisconnectNotifyPeer() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  /// Writes ACmd and reads the reply, requiring ARequired ('' accepts any); True when the
  /// status is "+OK".
  bool SendOk(const std::string& ACmd, const std::string& ARequired = std::string());
  void DoLogin();

  TZnPOP3AuthenticationType FAuthType = atUserPass;
  bool FAutoLogin = true;
  std::string FUsername;
  std::string FPassword;
  std::unique_ptr<TZnSASLEntries> FSASLMechanisms;
  std::string FAPOPTimestamp;
  bool FAPOPAvailable = false;
  bool FCapaAvailable = false;
};

}  // namespace Zarn
