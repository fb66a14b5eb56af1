#pragma once
// Port mappers whose client names the target in band. The mapped Telnet port reads a first
// line "host", "host:port" or "host port" from the client (typed at a Telnet prompt: echoed,
// backspace erases); the mapped POP3 port greets, then reads "USER name#host[:port]",
// connects there, passes the server's greeting by and sends "USER name". A failed attempt
// is told to the client as one line, "ERROR: [class] message" (Telnet) or "-ERR [class]
// message" (POP3); AllowedConnectAttempts bounds the tries (-1: no limit, 0 and 1: one).
//
// Closed by default: while OnCheckHostPort is unassigned every named target is refused
// ("Target not allowed", counted as a failed attempt) and no outbound connection is made,
// so the relay cannot be used to reach loopback or internal hosts. To allow, assign
// OnCheckHostPort: a handler that leaves VHost and VPort as they are allows that target (an
// empty handler allows every target), one that empties VHost refuses it ("Host is empty").
// A handler that allows by address should resolve the name and compare the address, not
// the name as typed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Protocols/LineServices/ZnMappedPortTCP.h>
#include <Zarn/Protocols/Mail/ZnReplyPOP3.h>

namespace Zarn {

/// (AContext, AHostPort: the line as read, VHost, VPort): may change or refuse the target.
using TZnMappedTelnetCheckHostPort = std::function<void(TZnMappedPortContext* AContext, const std::string& AHostPort,
                                                        std::string& VHost, std::string& VPort)>;

/// A connection of the mapped Telnet port: the prompt phase, then the relay.
class TZnMappedTelnetThread : public TZnMappedPortContext {
public:
  using TZnMappedPortContext::TZnMappedPortContext;

  void OutboundConnect() override;

protected:
  /// Sets the remaining attempts from the server; one step of the count per try.
  void StartAttempts();
  bool NextAttempt();
  /// Connects the outbound client to the target set on it ("Host is empty" without one).
  void ConnectTarget();
  /// The end of the prompt phase: OnOutboundConnect when connected, else the client dropped.
  void FinishAttempts();
  /// The in-band error line: APrefix, "[", the class name, "] ", the message.
  void ReportFailure(const Exception& AException, const std::string& APrefix);

  int32_t FConnectAttempts = -1;
};

class TZnCustomMappedTelnet : public TZnMappedPortTCP {
public:
  /// DefaultPort and MappedPort 23, AllowedConnectAttempts -1.
  explicit TZnCustomMappedTelnet(TComponent* AOwner = nullptr);
  ~TZnCustomMappedTelnet() override;

  /// Tries per connection; every negative value is stored as -1 (no limit).
  int32_t AllowedConnectAttempts() const { return FAllowedConnectAttempts; }
  void SetAllowedConnectAttempts(int32_t AValue) { FAllowedConnectAttempts = AValue < 0 ? -1 : AValue; }

  TZnMappedTelnetCheckHostPort OnCheckHostPort;

  /// Sets the outbound client's Host and Port from a line: the host runs up to the first
  /// delimiter (NUL, TAB, blank or ":"), one character after it is skipped, the port runs
  /// to the next delimiter; OnCheckHostPort may change both. A port that is empty or not a
  /// number leaves the client's Port (MappedPort) as it is.
  void ExtractHostAndPortFromLine(TZnMappedPortContext* AContext, const std::string& ALine);

protected:
  /// Fires OnCheckHostPort; unassigned, it refuses every target (EZnException "Target not
  /// allowed").
  virtual void DoCheckHostPort(TZnMappedPortContext* AContext, const std::string& AHostPort, std::string& VHost,
                               std::string& VPort);

private:
  int32_t FAllowedConnectAttempts = -1;
};

class TZnMappedTelnet : public TZnCustomMappedTelnet {
public:
  using TZnCustomMappedTelnet::TZnCustomMappedTelnet;
  ~TZnMappedTelnet() override;
};

/// A connection of the mapped POP3 port.
class TZnMappedPOP3Thread : public TZnMappedTelnetThread {
public:
  using TZnMappedTelnetThread::TZnMappedTelnetThread;

  void OutboundConnect() override;
};

class TZnMappedPOP3 : public TZnMappedTelnet {
public:
  /// DefaultPort and MappedPort 110, UserHostDelimiter "#", the greeting "+OK POP3 proxy
  /// ready" and the unknown-command reply "-ERR command must be either USER or QUIT".
  explicit TZnMappedPOP3(TComponent* AOwner = nullptr);
  ~TZnMappedPOP3() override;

  TZnReplyPOP3* Greeting() const { return FGreeting.get(); }
  void SetGreeting(const TZnReplyPOP3* AValue) { FGreeting->Assign(AValue); }
  TZnReplyPOP3* ReplyUnknownCommand() const { return FReplyUnknownCommand.get(); }
  void SetReplyUnknownCommand(const TZnReplyPOP3* AValue) { FReplyUnknownCommand->Assign(AValue); }
  /// Between the user name and the host in USER's argument (found without regard to case).
  const std::string& UserHostDelimiter() const { return FUserHostDelimiter; }
  void SetUserHostDelimiter(const std::string& AValue) { FUserHostDelimiter = AValue; }

  /// Splits USER's argument into the user name and what follows the delimiter (the host and
  /// port text, trimmed on the left; empty without a delimiter).
  void SplitUserHost(const std::string& AArgument, std::string& VUser, std::string& VHostPort) const;

private:
  std::unique_ptr<TZnReplyPOP3> FGreeting;
  std::unique_ptr<TZnReplyPOP3> FReplyUnknownCommand;
  std::string FUserHostDelimiter = "#";
};

}  // namespace Zarn
