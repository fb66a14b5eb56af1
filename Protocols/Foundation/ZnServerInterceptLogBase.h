#pragma once
// Traffic logs for servers: a server intercept that gives each accepted connection a log
// intercept, which writes the connection's traffic and status as text lines prefixed with
// the peer's address and port, and hands every line to this one component, which passes
// it on (to an event, to a file) under its lock. Lines of different connections therefore
// never interleave within a line.
//
// A line: "<peer IP>:<peer port>", a blank, "Recv ", "Sent " or "Stat ", the time (with
// LogTime; nothing without it), ": ", the data, CR LF. Status lines carry "Connected." or
// "Disconnected." in place of the time, ": " and the data.
//
// What such a log holds: everything the peers send, credentials included (USER and PASS,
// AUTH PLAIN in Base64). With ReplaceCRLF false the data is written as it came, so a peer
// can put line ends of its own into the log and forge whole lines.
//
// The per-connection intercepts refer to this component without owning it: it must
// outlive the connections of every server it serves (stop the servers first).

#include <memory>
#include <string>

#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnLogBase.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

class TZnServerInterceptLogBase;

/// The log intercept of one connection: formats its lines and hands them to the
/// TZnServerInterceptLogBase it was made by.
class TZnServerInterceptLogFileConnection : public TZnLogBase {
public:
  /// AServerInterceptLog: not owned.
  explicit TZnServerInterceptLogFileConnection(TZnServerInterceptLogBase* AServerInterceptLog,
                                               TComponent* AOwner = nullptr);

  /// "PeerIP:PeerPort" of the connection's socket binding; "0.0.0.0:0" when the connection
  /// is not a TCP connection with a socket binding.
  virtual std::string GetConnectionID();

protected:
  void LogStatus(const std::string& AText) override;
  void LogReceivedData(const std::string& ATime, const std::string& AData) override;
  void LogSentData(const std::string& ATime, const std::string& AData) override;

private:
  TZnServerInterceptLogBase* FServerInterceptLog;  // not owned
};

class TZnServerInterceptLogBase : public TZnServerIntercept {
public:
  explicit TZnServerInterceptLogBase(TComponent* AOwner = nullptr) : TZnServerIntercept(AOwner) {}

  /// Data lines carry the local date and time (default true).
  bool LogTime() const { return FLogTime; }
  void SetLogTime(bool AValue) { FLogTime = AValue; }
  /// Line ends in logged data are shown as "<EOL>" (CR LF), "<CR>" and "<LF>" (default
  /// true). False writes the data as it came (see the note above).
  bool ReplaceCRLF() const { return FReplaceCRLF; }
  void SetReplaceCRLF(bool AValue) { FReplaceCRLF = AValue; }

  /// Does nothing here; runs before the first line is handed on.
  void Init() override;
  /// A new, active TZnServerInterceptLogFileConnection without owner that refers to this
  /// component, with its LogTime and ReplaceCRLF; the server frees it with the connection.
  std::unique_ptr<TZnConnectionIntercept> Accept(TComponent* AConnection) override;
  /// Nothing for an empty text; otherwise, inside the lock: Init when it has not yet run
  /// (an Init that raises runs again at the next line), then DoLogWriteString.
  virtual void LogWriteString(const std::string& AText);

protected:
  /// Passes one line on; called inside the lock.
  virtual void DoLogWriteString(const std::string& AText) = 0;

private:
  TZnCriticalSection FLock;  // serialises every line written
  bool FLogTime = true;
  bool FReplaceCRLF = true;
  bool FIsInitialized = false;
};

}  // namespace Zarn
