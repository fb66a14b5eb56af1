#pragma once
// One accepted server connection, run as a task: the server's events reach the program
// through the context's OnBeforeRun, OnRun and OnAfterRun. Protocol servers derive their
// own context classes to carry per-connection state.

#include <functional>
#include <memory>

#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Core/ZnTask.h>
#include <Zarn/Rtl/Threads.h>

namespace Zarn {

class TZnCommand;
class TZnContext;
class TZnSocketHandle;
/// One round of the connection's work; false ends the context.
using TZnContextRun = std::function<bool(TZnContext* AContext)>;
using TZnContextBeforeRun = std::function<void(TZnContext* AContext)>;
using TZnContextAfterRun = std::function<void(TZnContext* AContext)>;

class TZnContext : public TZnTask {
public:
  /// Takes AConnection (owned while OwnsConnection, which starts true) and, when AList is
  /// given, enters it.
  TZnContext(TZnTCPConnection* AConnection, TZnYarn* AYarn, TThreadList* AList = nullptr);
  /// Leaves its list, and frees the connection when it owns it.
  ~TZnContext() override;

  /// The server's list the context is in; nullptr when none.
  TThreadList* ContextList() const { return FContextList; }
  TZnTCPConnection* Connection() const { return FConnection; }
  bool OwnsConnection() const { return FOwnsConnection; }
  void SetOwnsConnection(bool AValue) { FOwnsConnection = AValue; }
  /// Forgets the list without leaving it (its owner is emptying it).
  void RemoveFromList() { FContextList = nullptr; }
  /// The binding of the connection's socket handler; nullptr without one.
  TZnSocketHandle* Binding() const;

  TZnContextRun OnRun;
  TZnContextBeforeRun OnBeforeRun;
  TZnContextAfterRun OnAfterRun;

protected:
  void BeforeRun() override;
  /// OnRun's answer; true (go on) when it is not assigned.
  bool Run() override;
  void AfterRun() override;

private:
  friend class TZnCommandHandler;

  TThreadList* FContextList;
  TZnTCPConnection* FConnection;
  bool FOwnsConnection = true;
  // The command object of this connection's last command, taken up again by the next one
  // rather than built anew for every line.
  std::unique_ptr<TZnCommand> FSpareCommand;
};

using TZnContextClass = TClassRef<TZnContext, TZnTCPConnection*, TZnYarn*, TThreadList*>;

}  // namespace Zarn
