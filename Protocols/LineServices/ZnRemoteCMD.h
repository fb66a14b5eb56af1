#pragma once
// Remote command execution in the BSD style: rexec (port 512, user name and password) and
// rsh (port 514, client and host user names, trusted by the client's reserved source port).
//
// A request is four texts, each ended by a zero byte: the port on which the client waits
// for the error connection ("0" for none), two names, and the command. The reply is one
// byte, 0 for success and 1 for failure, then the output (or the error text) until the
// server closes.
//
// Both protocols travel in clear: rexec sends the password, rsh and rexec the user names,
// as plain text. rsh trusts nothing but a reserved source port, so it belongs on trusted
// networks only. Ports 512 to 1023 need root or CAP_NET_BIND_SERVICE.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCustomTCPServer.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnThread.h>

namespace Zarn {

/// Collects the error text of one call: accepts the one connection the server makes to the
/// client's error port (from the server's address only; others are closed unread) and reads
/// it until it closes.
class TZnStdErrThread : public TZnThread {
public:
  /// AListener listens already; AServerIP is the only address accepted.
  TZnStdErrThread(std::unique_ptr<TZnSocketHandle> AListener, const std::string& AServerIP);
  ~TZnStdErrThread() override;

  /// The error text; read once the thread has ended.
  const std::string& Text() const { return FText; }
  /// Ends the wait for the connection; an accepted one is still read until it closes.
  void StopAccepting() { FStopAccepting.store(true); }
  /// Whether the connection has been read to its end (or none will come).
  bool Done() const { return FDone.load(); }
  /// Wakes the thread out of any wait, so that it ends.
  void Abort();

protected:
  void Run() override;

private:
  std::unique_ptr<TZnSocketHandle> FListener;
  std::unique_ptr<TZnSocketHandle> FConnection;
  std::string FServerIP;
  std::string FText;
  std::atomic<bool> FStopAccepting{false};
  std::atomic<bool> FAborted{false};
  std::atomic<bool> FDone{false};
};

class TZnRemoteCMDClient : public TZnTCPClientCustom {
public:
  explicit TZnRemoteCMDClient(TComponent* AOwner = nullptr);

  /// Whether the server gets a second connection for the error text (True).
  bool UseStdError() const { return FUseStdError; }
  void SetUseStdError(bool AValue) { FUseStdError = AValue; }
  /// The last call's server answered with the failure byte, or closed before answering.
  bool CommandFailed() const { return FCommandFailed; }
  /// The error text of the last call: a failure's diagnostic (from the main connection),
  /// then what came on the error connection.
  const std::string& ErrorText() const { return FErrorText; }

  /// Runs ACommand; the base does nothing and returns ''.
  virtual std::string Execute(const std::string& ACommand);

protected:
  /// One request with the two names AFirst and ASecond: the command's output. A server that
  /// closes before its status byte sets CommandFailed and raises EZnConnClosedGracefully.
  std::string InternalExec(const std::string& AFirst, const std::string& ASecond, const std::string& ACommand);

  /// The local port comes from 512 to 1023 (rsh).
  bool FUseReservedPorts = true;

private:
  bool FUseStdError = true;
  bool FCommandFailed = false;
  std::string FErrorText;
};

class TZnRexec : public TZnRemoteCMDClient {
public:
  /// Port 512, any local port.
  explicit TZnRexec(TComponent* AOwner = nullptr);

  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& AValue) { FUsername = AValue; }
  /// Sent in clear; never part of an exception or log text.
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& AValue) { FPassword = AValue; }

  std::string Execute(const std::string& ACommand) override;

private:
  std::string FUsername;
  std::string FPassword;
};

class TZnRSH : public TZnRemoteCMDClient {
public:
  /// Port 514, local ports from 512 to 1023.
  explicit TZnRSH(TComponent* AOwner = nullptr);

  const std::string& ClientUserName() const { return FClientUserName; }
  void SetClientUserName(const std::string& AValue) { FClientUserName = AValue; }
  const std::string& HostUserName() const { return FHostUserName; }
  void SetHostUserName(const std::string& AValue) { FHostUserName = AValue; }
  bool UseReservedPorts() const { return FUseReservedPorts; }
  void SetUseReservedPorts(bool AValue) { FUseReservedPorts = AValue; }

  std::string Execute(const std::string& ACommand) override;

private:
  std::string FClientUserName;
  std::string FHostUserName;
};

class TZnRemoteCMDServer : public TZnCustomTCPServer {
public:
  explicit TZnRemoteCMDServer(TComponent* AOwner = nullptr);

  /// Clients from source ports outside 512 to 1023 are closed unread.
  bool ForcePortsInRange() const { return FForcePortsInRange; }
  void SetForcePortsInRange(bool AValue) { FForcePortsInRange = AValue; }

  /// The byte 0, then AResults, on the main connection.
  void SendResults(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AResults);
  /// The byte 1 and AMsg, ended by a newline (added when AMsg has none), on the main
  /// connection, where rcmd(3) clients read a failure's diagnostic; AStdError is not used.
  void SendError(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AMsg);

protected:
  /// One request per connection: reads it, opens the error connection when asked for
  /// (within 10 s), calls DoCMD, then closes both.
  bool DoExecute(TZnContext* AContext) override;
  /// The request: AStdError is nullptr when the client asked for no error connection.
  virtual void DoCMD(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AParam1,
                     const std::string& AParam2, const std::string& ACommand) = 0;

  /// The error connection goes out from a port from 512 to 1023 (rsh).
  bool FStdErrorPortsInRange = false;

private:
  bool FForcePortsInRange = false;
};

/// APassword is the client's password in clear.
using TZnRexecCommandEvent =
    std::function<void(TZnContext* AThread, TZnTCPClient* AStdError, const std::string& AUserName,
                       const std::string& APassword, const std::string& ACommand)>;

class TZnRexecServer : public TZnRemoteCMDServer {
public:
  /// DefaultPort 512; clients from any port; the error connection from any port.
  explicit TZnRexecServer(TComponent* AOwner = nullptr);
  ~TZnRexecServer() override;
  TZnRexecCommandEvent OnCommand;

protected:
  void DoCMD(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AParam1, const std::string& AParam2,
             const std::string& ACommand) override;
};

using TZnRSHCommandEvent =
    std::function<void(TZnContext* AThread, TZnTCPClient* AStdError, const std::string& AClientUserName,
                       const std::string& AHostUserName, const std::string& ACommand)>;

class TZnRSHServer : public TZnRemoteCMDServer {
public:
  /// DefaultPort 514; clients from reserved ports only; the error connection from a
  /// reserved port.
  explicit TZnRSHServer(TComponent* AOwner = nullptr);
  ~TZnRSHServer() override;
  TZnRSHCommandEvent OnCommand;

protected:
  void DoCMD(TZnContext* AContext, TZnTCPClient* AStdError, const std::string& AParam1, const std::string& AParam2,
             const std::string& ACommand) override;
};

}  // namespace Zarn
