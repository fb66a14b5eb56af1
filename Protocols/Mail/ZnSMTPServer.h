#pragma once
// The SMTP server (RFC 5321, with PIPELINING of RFC 2920, ENHANCEDSTATUSCODES of RFC 2034,
// STARTTLS of RFC 3207 and AUTH LOGIN). It stores nothing itself: senders, recipients, logins
// and each received message go to events, and the program decides. Every connection has a
// TZnSMTPServerContext that holds its session; replies carry enhanced status codes only on
// connections that introduced themselves with EHLO.
//
// States of a connection (TransactionState): 0 greeted by the server, 1 after HELO or EHLO,
// 2 after an accepted MAIL, 3 after an accepted RCPT; DATA answered or RSET go back to 1,
// STARTTLS to 0. MAIL restarts the transaction from state 1 on; a refused MAIL leaves it at 1.
//
// TLS: UseTLS utUseExplicitTLS and utUseRequireTLS offer STARTTLS; utUseRequireTLS refuses
// AUTH on a plain connection and nothing else, so that mail can still be delivered in plain
// text (RFC 3207 4). A program that wants TLS for all mail refuses in OnMailFrom while the
// context's UsingTLS is false. utUseImplicitTLS speaks TLS from the first byte (port 465).
//
// The message after DATA ends only at CR LF "." CR LF: a bare CR or LF is data. A line longer
// than the connection's MaxLineLength is stored whole. A message over MaxMessageSize is read
// to its end and refused; a RCPT over MaxRecipients is refused without OnRcptTo; replies
// collected while a client pipelines are sent whenever 64 KiB of them are waiting. A
// connection idle for ReadTimeout ms, also inside DATA, is closed without a reply.
//
// Events run on the connection's thread, concurrently for different connections: data they
// share is the program's to lock. Set them before Active.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnEMailAddress.h>
#include <Zarn/Protocols/Mail/ZnReplySMTP.h>
#include <Zarn/Rtl/Classes.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnSMTPServerError, EZnException);
ZN_TLS_EXCEPTION_CLASS(EZnSMTPServerNoRcptTo, EZnSMTPServerError, RSSMTPSvrNoRcptTo);

enum TZnMailFromReply { mAccept, mReject };
enum TZnRCPToReply {
  rAddressOk,
  rRelayDenied,
  rInvalid,
  rWillForward,
  rNoForward,
  rTooManyAddresses,
  rDisabledPerm,
  rDisabledTemp
};
enum TZnDataReply { dOk, dMBFull, dSystemFull, dLocalProcessingError, dTransactionFailed, dLimitExceeded };

class TZnSMTPServer;

class TZnSMTPServerContext : public TZnContext {
public:
  TZnSMTPServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  ~TZnSMTPServerContext() override;

  /// 0 no introduction yet, 1 greeted (HELO or EHLO), 2 sender accepted, 3 a recipient
  /// accepted.
  int32_t TransactionState() const { return FTransactionState; }
  /// The accepted sender's address ('' for the null sender and before MAIL).
  const std::string& MailFromAddress() const { return FMailFromAddress; }
  /// The accepted recipients of the current transaction; owned.
  TZnEMailAddressList& AcceptedRecipients() { return *FAcceptedRecipients; }
  bool HeloReceived() const { return FHeloReceived; }
  /// Decides whether replies carry enhanced codes.
  bool EhloReceived() const { return FEhloReceived; }
  /// The argument of HELO or EHLO.
  const std::string& ClientHelloName() const { return FClientHelloName; }
  /// The user name of the last AUTH LOGIN, and whether OnUserLogin accepted it.
  const std::string& AuthUser() const { return FAuthUser; }
  bool Authenticated() const { return FAuthenticated; }
  /// Replies are being collected in the connection's write buffer.
  bool PipeliningActive() const { return FPipeliningActive; }
  /// The connection's I/O handler is a TLS handler out of pass-through.
  bool UsingTLS() const { return GetUsingTLS(); }

  /// True (set by the program, e.g. in OnMailFrom): DATA puts "Received-Path: <sender>" in
  /// front of the message.
  bool AddReceivedPath = false;

  /// True opens the connection's write buffer (replies wait there, sent on their own once
  /// 64 KiB are waiting); false sends what waits and closes it.
  void SetPipeLining(bool AValue);
  /// Pipelining stays on while the input buffer already holds more of the client's data,
  /// and ends (sending the collected replies) when it holds none.
  void CheckPipeLine();

protected:
  virtual bool GetUsingTLS() const;

private:
  friend class TZnSMTPServer;

  /// Clears the sender and the recipients.
  void ClearTransaction();

  int32_t FTransactionState = 0;
  std::string FMailFromAddress;
  std::unique_ptr<TZnEMailAddressList> FAcceptedRecipients;
  bool FHeloReceived = false;
  bool FEhloReceived = false;
  std::string FClientHelloName;
  std::string FAuthUser;
  bool FAuthenticated = false;
  bool FPipeliningActive = false;
  // The reverse names of the Received line, looked up once per connection.
  bool FNamesLookedUp = false;
  std::string FPeerHostName;
  std::string FLocalHostName;
};

/// The received message (AMsg positioned at its end); LAction (preset dOk) chooses the reply.
using TOnMsgReceive = std::function<void(TZnSMTPServerContext* ASender, TStream* AMsg, TZnDataReply& LAction)>;
/// AUTH LOGIN's user name and password; VAuthenticated starts false.
using TOnSMTPUserLoginEvent = std::function<void(TZnSMTPServerContext* ASender, const std::string& AUsername,
                                                 const std::string& APassword, bool& VAuthenticated)>;
/// The sender's address; VAction starts mAccept.
using TOnMailFromEvent =
    std::function<void(TZnSMTPServerContext* ASender, const std::string& AAddress, TZnMailFromReply& VAction)>;
/// A recipient's address; VAction starts rRelayDenied, VForward (for rNoForward) empty.
using TOnRcptToEvent = std::function<void(TZnSMTPServerContext* ASender, const std::string& AAddress,
                                          TZnRCPToReply& VAction, std::string& VForward)>;
/// The Received line template; may be changed or emptied (no Received line).
using TOnReceived = std::function<void(TZnSMTPServerContext* ASender, std::string& AReceived)>;
using TOnSMTPEvent = std::function<void(TZnSMTPServerContext* ASender)>;

class TZnSMTPServer : public TZnExplicitTLSServer {
public:
  /// DefaultPort 25 (465 with implicit TLS), ServerName "Zarn SMTP Server", no Help command.
  explicit TZnSMTPServer(TComponent* AOwner = nullptr);
  /// Stops the server: its connections call this class's operations.
  ~TZnSMTPServer() override;

  /// The $servername of the Received line.
  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& AValue) { FServerName = AValue; }
  /// Idle limit of a connection in ms (300000, RFC 5321 4.5.3.2.7; -1 for none).
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }
  /// Largest message in bytes as received (after unstuffing, before the Received line);
  /// 25 MiB, 0 for no limit. A larger one is read to its end and answered 552 5.2.3.
  int64_t MaxMessageSize() const { return FMaxMessageSize; }
  void SetMaxMessageSize(int64_t AValue) { FMaxMessageSize = AValue; }
  /// Most recipients of one transaction (1000, 0 for no limit); more are answered 452 5.5.3.
  int32_t MaxRecipients() const { return FMaxRecipients; }
  void SetMaxRecipients(int32_t AValue) { FMaxRecipients = AValue; }

  TOnMsgReceive OnMsgReceive;
  /// Assigned: AUTH LOGIN is offered.
  TOnSMTPUserLoginEvent OnUserLogin;
  TOnMailFromEvent OnMailFrom;
  /// Required: without it RCPT is answered 550 "No OnRcptTo event".
  TOnRcptToEvent OnRcptTo;
  TOnReceived OnReceived;
  /// After RSET.
  TOnSMTPEvent OnReset;

protected:
  void InitializeCommandHandlers() override;
  /// The read time-out, then (base) the implicit-TLS handshake and the greeting.
  void DoConnect(TZnContext* AContext) override;
  /// Replies collected while pipelining go out before the server waits for a line.
  std::string ReadCommandLine(TZnContext* AContext) override;
  /// One reply: CmdSyntaxError with the line.
  void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) override;
  std::unique_ptr<TZnReply> CreateGreeting() override;
  std::unique_ptr<TZnReply> CreateHelpReply() override;
  std::unique_ptr<TZnReply> CreateReplyUnknownCommand() override;
  TZnReplyClass GetReplyClass() const override { return TZnReplySMTP::Class(); }
  TZnRepliesClass GetRepliesClass() const override;

  // The command handlers.
  void CommandEHLO(TZnCommand* ACmd);
  void CommandHELO(TZnCommand* ACmd);
  void CommandAUTH(TZnCommand* ACmd);
  void CommandNOOP(TZnCommand* ACmd);
  void CommandQUIT(TZnCommand* ACmd);
  void CommandRCPT(TZnCommand* ACmd);
  void CommandMAIL(TZnCommand* ACmd);
  void CommandDATA(TZnCommand* ACmd);
  void CommandRSET(TZnCommand* ACmd);
  void CommandSTARTTLS(TZnCommand* ACmd);

  /// AUTH LOGIN's two prompts, OnUserLogin and the reply; every reply is sent at once.
  virtual void DoAuthLogin(TZnCommand* ACmd, const std::string& AArgument);
  /// Sends 500 5.0.0 "'LINE': command not understood." (first word upper-cased); called by a
  /// handler, the command's own reply is then not sent.
  void CmdSyntaxError(TZnContext* AContext, const std::string& ALine, TZnCommand* ACmd = nullptr);

  // The reply operations: the code, the enhanced code after EHLO, the text.
  void BadSequenceError(TZnCommand* ACmd);
  void MustUseTLS(TZnCommand* ACmd);
  void AuthFailed(TZnCommand* ACmd);  // sent
  void NoHello(TZnCommand* ACmd);
  void InvalidSyntax(TZnCommand* ACmd);
  void MailFromAccept(TZnCommand* ACmd, const std::string& AAddress);
  void MailFromReject(TZnCommand* ACmd, const std::string& AAddress);
  void AddrValid(TZnCommand* ACmd, const std::string& AAddress);
  void AddrNoRelaying(TZnCommand* ACmd, const std::string& AAddress);
  void AddrInvalid(TZnCommand* ACmd, const std::string& AAddress);
  void AddrWillForward(TZnCommand* ACmd, const std::string& AAddress);
  void AddrNotWillForward(TZnCommand* ACmd, const std::string& AAddress, const std::string& ATo);
  void AddrTooManyRecipients(TZnCommand* ACmd);
  void AddrDisabledPerm(TZnCommand* ACmd, const std::string& AAddress);
  void AddrDisabledTemp(TZnCommand* ACmd, const std::string& AAddress);
  // Sent at once.
  void MailSubmitOk(TZnCommand* ACmd);
  void MailSubmitStorageExceededFull(TZnCommand* ACmd);
  void MailSubmitSystemFull(TZnCommand* ACmd);
  void MailSubmitLocalProcessingError(TZnCommand* ACmd);
  void MailSubmitTransactionFailed(TZnCommand* ACmd);
  void MailSubmitLimitExceeded(TZnCommand* ACmd);

  /// The Received line from ATemplate, every place-holder replaced in one pass (text that
  /// the client gave is never expanded again).
  std::string ExpandReceived(TZnSMTPServerContext& AContext, const std::string& ATemplate);

private:
  using TSMTPHandler = void (TZnSMTPServer::*)(TZnCommand*);
  TZnCommandHandler* AddCommand(const char* ACommand, TSMTPHandler AHandler, int32_t ANormalCode,
                                const char* ANormalText, int32_t AExceptionCode, const char* AExceptionText);
  /// Sets ACmd's reply, with AEnhanced when the connection said EHLO.
  void SetEnhReply(TZnCommand* ACmd, int32_t ACode, const std::string& AEnhanced, const std::string& AText);
  /// Writes a reply at once, as SetEnhReply builds it; the command's own reply is not sent.
  void SendEnhReply(TZnCommand* ACmd, int32_t ACode, const std::string& AEnhanced, const std::string& AText);
  /// Reads the message lines up to the end line into AMsg; false when it was too large
  /// (the rest was read and dropped).
  bool ReadMessage(TZnIOHandler& AHandler, TStream& AMsg);

  std::string FServerName;
  int32_t FReadTimeout = 300000;
  int64_t FMaxMessageSize = 25 * 1024 * 1024;
  int32_t FMaxRecipients = 1000;
};

}  // namespace Zarn
