#pragma once
// The multi-connection TCP server every protocol server derives from. Setting Active binds
// and listens on every binding and runs one listener thread per binding; each accepted
// connection is wrapped in a TZnTCPConnection and a context of ContextClass and handed to
// the scheduler, which runs it on a thread of its own. There the server's events fire:
// OnConnect, OnExecute again and again while the peer stays connected, OnDisconnect.
//
// A server sets no limits of its own: MaxConnections is 0 (any number), each connection has
// a thread, and server connections have no read time-out, so a silent client holds its
// thread for as long as it stays connected. A server open to others sets MaxConnections and
// a read time-out on each connection (in OnConnect).
//
// A descendant whose events or handlers use members of its own stops the server first in
// its destructor (SetActive(false)): C++ destroys those members before this class's
// destructor could stop the connection threads that use them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnIntercept.h>
#include <Zarn/Core/ZnScheduler.h>
#include <Zarn/Core/ZnServerIOHandler.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Core/ZnThreadSafe.h>
#include <Zarn/System/ZnComponent.h>
#include <Zarn/System/ZnException.h>
#include <Zarn/System/ZnGlobal.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnTCPServerError, EZnException);
/// Declared for protocol servers; the server itself never raises it.
ZN_EXCEPTION_CLASS(EZnNoExecuteSpecified, EZnTCPServerError);
/// Declared for protocol servers; the server's stop waits without a time limit.
ZN_EXCEPTION_CLASS(EZnTerminateThreadTimeout, EZnTCPServerError);

class TZnCustomTCPServer;
class TZnListenerThread;

using TZnServerThreadEvent = std::function<void(TZnContext* AContext)>;
using TZnServerThreadExceptionEvent = std::function<void(TZnContext* AContext, const Exception& AException)>;
using TZnListenExceptionEvent = std::function<void(TZnListenerThread* AThread, const Exception& AException)>;

/// Accepts the connections of one binding and hands each to its server's scheduler.
class TZnListenerThread : public TZnThread {
public:
  /// Created suspended; the server starts it.
  TZnListenerThread(TZnCustomTCPServer* AServer, TZnSocketHandle* ABinding);
  ~TZnListenerThread() override;

  /// The server's binding this thread listens on; not owned.
  TZnSocketHandle* Binding() const { return FBinding; }
  TZnCustomTCPServer* Server() const { return FServer; }

  /// Fired in the thread as it begins listening (the server's OnBeforeListenerRun).
  TZnNotifyThreadEvent OnBeforeRun;

protected:
  void BeforeRun() override;
  /// Closes the listening socket.
  void AfterRun() override;
  /// One accept: a yarn, a connection, a context, started on the scheduler.
  void Run() override;

private:
  /// After a failed pass: a pause of one accept wait (cut short by a stop), so that a
  /// failure that repeats (a scheduler at MaxThreads) does not spin.
  void PauseAfterFailure();

  TZnSocketHandle* FBinding;
  TZnCustomTCPServer* FServer;
};

class TZnCustomTCPServer : public TZnComponent {
public:
  explicit TZnCustomTCPServer(TComponent* AOwner = nullptr);
  /// Stops the server (see the note at the top for descendants).
  ~TZnCustomTCPServer() override;

  // -- Properties

  bool Active() const { return FActive; }
  /// At design time and while loading only records the value. Otherwise False stops a
  /// running server (Shutdown) and True starts a stopped one (CheckOkToBeActive, Startup).
  /// Stopping is abortive: the listeners stop and every connection's socket is shut at once,
  /// then SetActive(false) waits for the handlers running on them to return. What a handler
  /// writes after its socket was shut goes nowhere (its write fails or is lost), so a reply
  /// in progress is not finished; a server that must answer every client stops taking new
  /// work first and lets its handlers finish before it deactivates.
  virtual void SetActive(bool AValue);
  /// The sockets the server listens on; owned. Empty at start-up: one IPv4 binding, and one
  /// IPv6 binding when the stack supports IPv6, both on DefaultPort.
  TZnSocketHandles* Bindings() const { return FBindings.get(); }
  /// Copies AValue's bindings. EZnTCPServerError while active.
  virtual void SetBindings(const TZnSocketHandles* AValue);
  /// The class of the contexts made for accepted connections; TZnContext.
  const TZnContextClass& ContextClass() const { return FContextClass; }
  void SetContextClass(const TZnContextClass& AValue) { FContextClass = AValue; }
  /// The port new bindings take.
  int32_t DefaultPort() const { return GetDefaultPort(); }
  virtual void SetDefaultPort(int32_t AValue);
  /// Gives every connection an intercept of its own; not owned, cleared when destroyed.
  TZnServerIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TZnServerIntercept* AValue);
  /// Accepts the connections; nullptr = an implicit TZnServerIOHandlerStack at start-up.
  /// Not owned unless implicit; cleared when destroyed. EZnTCPServerError while active.
  TZnServerIOHandler* IOHandler() const { return FIOHandler; }
  virtual void SetIOHandler(TZnServerIOHandler* AValue);
  /// The backlog of each listening socket; 15.
  int32_t ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int32_t AValue) { FListenQueue = AValue; }
  /// Connections beyond this count are closed at once (after DoMaxConnectionsExceeded);
  /// 0 = no limit.
  int32_t MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int32_t AValue) { FMaxConnections = AValue; }
  /// rsTrue sets SO_REUSEADDR on the listening sockets; rsOSDependent and rsFalse do not.
  TZnReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TZnReuseSocket AValue) { FReuseSocket = AValue; }
  /// Stored for protocol servers (5000). It does not bound the stop: Shutdown returns only
  /// once every connection thread is done with the server, however long that takes.
  int32_t TerminateWaitTime() const { return FTerminateWaitTime; }
  void SetTerminateWaitTime(int32_t AValue) { FTerminateWaitTime = AValue; }
  /// Runs the connections; nullptr = an implicit TZnSchedulerOfThreadDefault at start-up,
  /// named after the server with "Scheduler" appended. Not owned unless implicit; cleared
  /// when destroyed. EZnException while active.
  TZnScheduler* Scheduler() const { return FScheduler; }
  virtual void SetScheduler(TZnScheduler* AValue);
  /// The listener threads of the running server; nullptr when stopped.
  TZnThreadSafeList<TZnListenerThread>* ListenerThreads() const { return FListenerThreads.get(); }
  /// The live contexts; each enters it when made and leaves it when freed.
  TZnThreadSafeList<TZnContext>& Contexts() { return FContexts; }

  // -- Events. OnAfterBind and OnBeforeListenerRun fire in the caller's and the listener's
  //    thread; the others in the connection's own thread, never synchronized.

  TNotifyEvent OnAfterBind;
  TZnNotifyThreadEvent OnBeforeListenerRun;
  /// Before the connection's intercept is connected and OnConnect fires.
  TZnServerThreadEvent OnBeforeConnect;
  TZnServerThreadEvent OnConnect;
  TZnServerThreadEvent OnDisconnect;
  /// An exception that ends a connection's thread, other than an orderly close. One that is
  /// not of the library's family comes as EZnWrapperException with its text ("Unknown
  /// exception" for one of no standard type).
  TZnServerThreadExceptionEvent OnException;
  /// An exception in a listener thread (not one caused by the server stopping).
  TZnListenExceptionEvent OnListenException;
  /// Published by TZnTCPServer and by the protocol servers that expose it.
  TZnServerThreadEvent OnExecute;

  /// Raises EZnTCPServerError "Cannot perform task while server is active." when active
  /// at run time; for descendants' setters.
  void CheckActive() const;

protected:
  // -- The connection's life, called in its thread

  /// The context's OnBeforeRun: DoBeforeConnect, the connection's intercept (when the
  /// server has one), then DoConnect.
  virtual void ContextConnected(TZnContext* AContext);
  /// The context's OnRun: OnExecute; True while the connection stays connected.
  virtual bool DoExecute(TZnContext* AContext);
  /// The context's OnAfterRun: DoDisconnect, then the intercept is disconnected (and freed
  /// when the server made it).
  virtual void ContextDisconnected(TZnContext* AContext);

  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  /// Refuses to start by raising; nothing here.
  virtual void CheckOkToBeActive() {}
  /// In the listener thread, after the context is made and before it is started.
  virtual void ContextCreated(TZnContext*) {}
  virtual void DoAfterBind();
  virtual void DoBeforeConnect(TZnContext* AContext);
  virtual void DoConnect(TZnContext* AContext);
  virtual void DoDisconnect(TZnContext* AContext);
  virtual void DoException(TZnContext* AContext, const Exception& AException);
  virtual void DoListenException(TZnListenerThread* AThread, const Exception& AException);
  /// In the listener thread, with the accepted connection's handler, before a connection
  /// over MaxConnections is closed; the command server writes its reply here.
  virtual void DoMaxConnectionsExceeded(TZnIOHandler*) {}
  /// Writes AGreeting's wire lines to the context's connection.
  virtual void SendGreeting(TZnContext* AContext, TZnReply* AGreeting);
  /// Binds, listens and starts the listeners; a failure closes what was bound, stops the
  /// server and passes on.
  virtual void Startup();
  /// Stops the listeners, shuts every connection's socket down at once (each connection's
  /// thread then ends it and closes it) and waits for all of them together: it returns once
  /// every connection thread has released its yarn and every context is gone.
  virtual void Shutdown();
  int32_t GetDefaultPort() const { return FBindings->DefaultPort(); }
  void TerminateListenerThreads();
  void TerminateAllThreads();

private:
  friend class TZnListenerThread;

  /// Runs one of the connection's hooks: an orderly close (EZnSilentException) ends the
  /// connection's run normally; any other exception is reported and ends the connection's
  /// thread (one not of the library's family as EZnWrapperException).
  template <class F>
  auto Guarded(TZnContext* AContext, F&& AHook) -> decltype(AHook());
  /// A failed start: closes every binding's socket, last first, and runs the stop.
  void AbandonStartup();
  /// Waits until every context has left Contexts.
  void WaitForContexts();

  std::atomic<bool> FActive{false};  // read by the connection threads
  std::unique_ptr<TZnSocketHandles> FBindings;
  TZnContextClass FContextClass;
  TZnServerIntercept* FIntercept = nullptr;
  TZnServerIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TZnServerIOHandler> FImplicitIOHandler;  // FIOHandler when the server made it
  std::unique_ptr<TZnThreadSafeList<TZnListenerThread>> FListenerThreads;
  int32_t FListenQueue = 15;
  int32_t FMaxConnections = 0;
  TZnReuseSocket FReuseSocket = rsOSDependent;
  int32_t FTerminateWaitTime = 5000;
  TZnScheduler* FScheduler = nullptr;
  std::unique_ptr<TZnScheduler> FImplicitScheduler;  // FScheduler when the server made it
  TZnThreadSafeList<TZnContext> FContexts;
};

}  // namespace Zarn
