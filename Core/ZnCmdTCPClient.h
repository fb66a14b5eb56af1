#pragma once
// A TCP client whose listening thread reads every line the server sends and hands it to
// the client's own command handlers; a handler that answers writes to the server over the
// same connection. Lines that no handler takes are dropped.

#include <functional>
#include <memory>
#include <string>

#include <Zarn/Core/ZnCommandHandlers.h>
#include <Zarn/Core/ZnContext.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnThread.h>

namespace Zarn {

class TZnCmdTCPClient;

using TZnCmdTCPClientAfterCommandHandlerEvent = std::function<void(TZnCmdTCPClient* ASender, TZnContext* AContext)>;
using TZnCmdTCPClientBeforeCommandHandlerEvent =
    std::function<void(TZnCmdTCPClient* ASender, std::string& AData, TZnContext* AContext)>;

/// Reads the client's lines and dispatches them, until it is stopped or the connection ends.
class TZnCmdTCPClientListeningThread : public TZnThread {
public:
  /// Created suspended; the client starts it once it holds it.
  explicit TZnCmdTCPClientListeningThread(TZnCmdTCPClient* AClient);
  ~TZnCmdTCPClientListeningThread() override;

  TZnCmdTCPClient* Client() const { return FClient; }
  /// The context the handlers see: its connection is the client (not owned by it).
  TZnContext* Context() const { return FContext.get(); }

protected:
  void Run() override;

private:
  TZnCmdTCPClient* FClient;
  std::unique_ptr<TZnContext> FContext;
  std::string FRecvData;  // the last line read
};

class TZnCmdTCPClient : public TZnTCPClient {
public:
  explicit TZnCmdTCPClient(TComponent* AOwner = nullptr);
  /// Ends the listening thread first.
  ~TZnCmdTCPClient() override;

  /// The handlers run in the listening thread, not in the caller's. Made on first use,
  /// with the connection's reply class.
  TZnCommandHandlers& CommandHandlers();
  /// 500 "Unknown Internal Error": answers an exception in a handler without its own.
  TZnReply& ExceptionReply();
  void SetExceptionReply(const TZnReply& AValue) { ExceptionReply().Assign(&AValue); }
  /// nullptr while disconnected.
  TZnCmdTCPClientListeningThread* ListeningThread() const { return FListeningThread.get(); }

  /// After Connect, before the listening thread starts.
  TNotifyEvent OnConnect;
  /// After Disconnect closed the connection.
  TNotifyEvent OnDisconnect;
  TZnCmdTCPClientAfterCommandHandlerEvent OnAfterCommandHandler;
  TZnCmdTCPClientBeforeCommandHandlerEvent OnBeforeCommandHandler;

  /// The client's Connect, OnConnect, then the listening thread.
  void Connect() override;
  using TZnTCPClient::Connect;
  /// Ends the listening thread, then disconnects and fires OnDisconnect. Called by a
  /// handler in the listening thread it disconnects and lets that thread end; the next
  /// Connect, Disconnect or the destructor frees it.
  void Disconnect(bool ANotifyPeer) override;
  using TZnTCPClient::Disconnect;

protected:
  void DoAfterCommandHandler(TZnCommandHandlers* ASender, TZnContext* AContext);
  void DoBeforeCommandHandler(TZnCommandHandlers* ASender, std::string& AData, TZnContext* AContext);

private:
  /// Stops the listening thread, wakes it from its read by closing the socket (safe while
  /// it reads), waits for it and frees it.
  void EndListeningThread();
  /// Waits for the listening thread, which must be ending, and frees it.
  void FreeListeningThread();

  std::unique_ptr<TZnReply> FExceptionReply;
  std::unique_ptr<TZnCmdTCPClientListeningThread> FListeningThread;
  std::unique_ptr<TZnCommandHandlers> FCommandHandlers;
};

}  // namespace Zarn
