#pragma once
// The UDP server: a collection of bindings and one listener thread that receives the
// datagrams arriving on any of them and fires OnUDPRead for each, in the listener or in the
// main thread. A descendant answers by overriding DoUDPRead and sending through the binding
// that received the datagram (its peer is the sender).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <Zarn/Core/ZnThread.h>
#include <Zarn/Core/ZnUDPBase.h>

namespace Zarn {

ZN_EXCEPTION_CLASS(EZnUDPServerException, EZnUDPException);

class TZnUDPServer;

using TUDPReadEvent = std::function<void(TObject* ASender, const TZnBytes& AData, TZnSocketHandle* ABinding)>;
/// The exception's message and class (its dynamic type).
using TZnUDPExceptionEvent = std::function<void(TObject* ASender, TZnSocketHandle* ABinding, const std::string& AMessage,
                                                const std::type_info* AExceptionClass)>;

/// The server's listener: each pass waits up to AcceptWait ms for any binding to become
/// readable, then receives one datagram from each readable binding in turn.
class TZnUDPListenerThread : public TZnThread {
public:
  TZnUDPListenerThread(int32_t ABufferSize, TZnUDPServer* AServer);
  ~TZnUDPListenerThread() override;

  int32_t AcceptWait() const { return FAcceptWait; }
  void SetAcceptWait(int32_t AValue) { FAcceptWait = AValue; }
  int32_t BufferSize() const { return FBufferSize; }
  TZnUDPServer* Server() const { return FServer; }

protected:
  void BeforeRun() override;
  void AfterRun() override;
  void Run() override;

private:
  /// Runs AMethod in this thread or in the main thread, as the server's ThreadedEvent says.
  void Dispatch(const std::function<void()>& AMethod);

  std::atomic<int32_t> FAcceptWait{1000};
  TZnBytes FIncomingData;
  const int32_t FBufferSize;
  std::unique_ptr<TZnSocketList> FReadList;
  std::string FLastExceptionMessage;
  const std::type_info* FLastExceptionClass = nullptr;
  TZnUDPServer* const FServer;  // not owned
};

class TZnUDPServer : public TZnUDPBase {
public:
  explicit TZnUDPServer(TComponent* AOwner = nullptr);
  /// Deactivates, then frees the bindings.
  ~TZnUDPServer() override;

  /// The bindings; with none, activation adds one on DefaultPort.
  TZnSocketHandles* Bindings() const { return FBindings.get(); }
  /// Copies AValue's bindings. EZnUDPServerException while active: the listener receives
  /// on the bindings.
  void SetBindings(const TZnSocketHandles* AValue);
  int32_t DefaultPort() const { return FBindings->DefaultPort(); }
  void SetDefaultPort(int32_t AValue) { FBindings->SetDefaultPort(AValue); }
  /// The binding of the datagram being handled; meaningful only inside its event.
  TZnSocketHandle* CurrentBinding() const { return FCurrentBinding.load(); }
  /// True: the events run in the listener thread; False (default): in the main thread,
  /// which must then be running synchronized calls.
  bool ThreadedEvent() const { return FThreadedEvent.load(); }
  void SetThreadedEvent(bool AValue) { FThreadedEvent = AValue; }
  TZnUDPListenerThread* ListenerThread() const { return FListenerThread.get(); }

  TUDPReadEvent OnUDPRead;
  TZnUDPExceptionEvent OnUDPException;

protected:
  friend class TZnUDPListenerThread;

  /// Binds every binding and starts the listener; returns the first binding.
  TZnSocketHandle* GetBinding() override;
  /// Stops the listener, waits for it and closes the sockets.
  void CloseBinding() override;
  bool GetActive() override;
  void BroadcastEnabledChanged() override;

  virtual void DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding);
  virtual void DoOnUDPException(TZnSocketHandle* ABinding, const std::string& AMessage,
                                const std::type_info* AExceptionClass);
  void PacketReceived(const TZnBytes& AData, TZnSocketHandle* ABinding);
  void ExceptionRaised(TZnSocketHandle* ABinding, const std::string& AMessage, const std::type_info* AExceptionClass);

private:
  void CloseSockets();

  const std::unique_ptr<TZnSocketHandles> FBindings;
  std::atomic<TZnSocketHandle*> FCurrentBinding{nullptr};
  std::unique_ptr<TZnUDPListenerThread> FListenerThread;
  std::atomic<bool> FThreadedEvent{false};
};

}  // namespace Zarn
