#pragma once
// The POP3 server (RFC 1939, with CAPA of RFC 2449 and STLS of RFC 2595). It stores no mail:
// it runs the login (USER/PASS through OnCheckUser, or APOP through OnAPOP), keeps each
// connection's state in a TZnPOP3ServerContext and hands every mailbox command to an event,
// which fills the command's reply and, for listings and messages, its Response lines (sent
// dot-stuffed and ended by ".").
//
// States: a connection starts in the authorization state; a successful PASS or APOP moves it
// to the transaction state, where USER, PASS, APOP and STLS are answered "-ERR". Mailbox
// commands before login are answered "-ERR Please login first" and never reach an event.
// AuthUser names the mailbox the login checked. Events run on the connection's thread,
// concurrently for different connections: shared mailbox data is the program's to lock.
//
// A connection idle for ReadTimeout ms is closed without a reply and without OnQuit (no
// UPDATE state, RFC 1939 3).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Protocols/Foundation/ZnExplicitTLSClientServerBase.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnPOP3ServerException, EZnException);
/// Declared for programs: UseTLS utUseImplicitTLS without a TLS server handler is already
/// refused by SetUseTLS (EZnTLSServerSSLIOHandlerRequired).
ZN_TLS_EXCEPTION_CLASS(EZnPOP3ImplicitTLSRequiresSSL, EZnPOP3ServerException, RSPOP3SvrImplicitTLSRequiresSSL);

class TZnPOP3ServerContext : public TZnContext {
public:
  TZnPOP3ServerContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr)
      : TZnContext(AConnection, AYarn, AList) {}

  /// The argument of the last USER before login; after APOP the mailbox name it checked.
  const std::string& AuthUser() const { return FAuthUser; }
  void SetAuthUser(const std::string& AValue) { FAuthUser = AValue; }
  /// The argument of the last PASS (its first word), for OnCheckUser.
  const std::string& AuthPassword() const { return FAuthPassword; }
  void SetAuthPassword(const std::string& AValue) { FAuthPassword = AValue; }
  /// The session is in the transaction state.
  bool Authenticated() const { return FAuthenticated; }
  void SetAuthenticated(bool AValue) { FAuthenticated = AValue; }
  /// The timestamp of this connection's greeting; '' without APOP.
  const std::string& APOPTimestamp() const { return FAPOPTimestamp; }
  void SetAPOPTimestamp(const std::string& AValue) { FAPOPTimestamp = AValue; }
  /// The connection's I/O handler is a TLS handler out of pass-through.
  bool UsingTLS() const { return GetUsingTLS(); }

protected:
  virtual bool GetUsingTLS() const;

private:
  std::string FAuthUser;
  std::string FAuthPassword;
  bool FAuthenticated = false;
  std::string FAPOPTimestamp;
};

/// Checks AServerContext's AuthUser and AuthPassword; refuses by raising (the message
/// becomes the "-ERR" text).
using TZnPOP3ServerLogin = std::function<void(TZnContext* AContext, TZnPOP3ServerContext* AServerContext)>;
using TZnPOP3ServerMessageNumberEvent = std::function<void(TZnCommand* ACmd, int32_t AMsgNo)>;
using TZnPOP3ServerStatEvent = std::function<void(TZnCommand* ACmd, int32_t& oCount, int64_t& oSize)>;
using TZnPOP3ServerTOPCommandEvent = std::function<void(TZnCommand* ACmd, int32_t AMsgNo, int32_t ALines)>;
using TZnPOP3ServerNoParamEvent = std::function<void(TZnCommand* ACmd)>;
/// Gives the password of mailbox AMailboxID in VUsersPassword; left empty the login fails.
using TZnPOP3ServerAPOPCommandEvent =
    std::function<void(TZnCommand* ACmd, const std::string& AMailboxID, std::string& VUsersPassword)>;

class TZnPOP3Server : public TZnExplicitTLSServer {
public:
  /// DefaultPort 110 (995 with implicit TLS), context TZnPOP3ServerContext.
  explicit TZnPOP3Server(TComponent* AOwner = nullptr);
  /// Stops the server: its connections call this class's operations.
  ~TZnPOP3Server() override;

  /// Idle limit of a connection in ms (600000, RFC 1939's ten minutes; -1 for none).
  int32_t ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int32_t AValue) { FReadTimeout = AValue; }

  TZnPOP3ServerLogin OnCheckUser;
  TZnPOP3ServerMessageNumberEvent OnList;      // LIST [n]; n is -1 for all
  TZnPOP3ServerMessageNumberEvent OnRetrieve;  // RETR n
  TZnPOP3ServerMessageNumberEvent OnDelete;    // DELE n
  TZnPOP3ServerMessageNumberEvent OnUIDL;      // UIDL [n]; n is -1 for all
  TZnPOP3ServerStatEvent OnStat;
  TZnPOP3ServerTOPCommandEvent OnTop;
  TZnPOP3ServerNoParamEvent OnReset;
  /// Fired by QUIT in any state (not when a connection times out or drops).
  TZnPOP3ServerNoParamEvent OnQuit;
  /// Assigned: APOP is offered and the greeting carries a timestamp.
  TZnPOP3ServerAPOPCommandEvent OnAPOP;

protected:
  void InitializeCommandHandlers() override;
  /// The read time-out, then the implicit-TLS handshake and the greeting.
  void DoConnect(TZnContext* AContext) override;
  /// With OnAPOP the greeting carries "<pid.clock@host>".
  void SendGreeting(TZnContext* AContext, TZnReply* AGreeting) override;
  /// One status line: "-ERR Sorry, Unknown Command" (the line is not echoed).
  void DoReplyUnknownCommand(TZnContext* AContext, const std::string& ALine) override;
  std::unique_ptr<TZnReply> CreateExceptionReply() override;
  std::unique_ptr<TZnReply> CreateGreeting() override;
  std::unique_ptr<TZnReply> CreateHelpReply() override;
  std::unique_ptr<TZnReply> CreateMaxConnectionReply() override;
  std::unique_ptr<TZnReply> CreateReplyUnknownCommand() override;
  TZnReplyClass GetReplyClass() const override { return TZnReplyPOP3::Class(); }
  TZnRepliesClass GetRepliesClass() const override;

  // The command handlers.
  void CommandUser(TZnCommand* ACmd);
  void CommandPass(TZnCommand* ACmd);
  void CommandList(TZnCommand* ACmd);
  void CommandRetr(TZnCommand* ACmd);
  void CommandDele(TZnCommand* ACmd);
  void CommandUIDL(TZnCommand* ACmd);
  void CommandStat(TZnCommand* ACmd);
  void CommandTop(TZnCommand* ACmd);
  void CommandAPOP(TZnCommand* ACmd);
  void CommandRset(TZnCommand* ACmd);
  void CommandQuit(TZnCommand* ACmd);
  void CommandSTLS(TZnCommand* ACmd);
  void CommandCAPA(TZnCommand* ACmd);

  /// Under utUseRequireTLS on a plain connection: "-ERR Must use STLS" and the close; True
  /// when it answered.
  bool MustUseTLS(TZnCommand* ACmd);
  /// Logged in and the command's event assigned; otherwise the "-ERR" answer and False.
  bool IsAuthed(TZnCommand* ACmd, bool AAssigned);

private:
  using TPOP3Handler = void (TZnPOP3Server::*)(TZnCommand*);
  TZnCommandHandler* AddCommand(const char* ACommand, TPOP3Handler AHandler, const char* AText, bool AParseParams);
  /// The server's I/O handler is a TLS server handler and UseTLS offers STLS.
  bool CanSTLS() const;

  int32_t FReadTimeout = 600000;
};

}  // namespace Zarn
