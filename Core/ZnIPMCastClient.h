#pragma once
// The multicast client: joins its group on each of its bindings and runs one listener
// thread that fires OnIPMCastRead for every datagram sent to the group, in the listener or
// in the main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include <Zarn/Core/ZnIPMCastBase.h>
#include <Zarn/Core/ZnSocketHandle.h>
#include <Zarn/Core/ZnThread.h>
#include <Zarn/Core/ZnUDPBase.h>

namespace Zarn {

class TZnIPMCastClient;

using TIPMCastReadEvent = std::function<void(TObject* ASender, const TZnBytes& AData, TZnSocketHandle* ABinding)>;

/// The client's listener: each pass waits up to AcceptWait ms for any binding to become
/// readable, then receives one datagram from each readable binding in turn. An error ends
/// the thread, except an empty datagram, which is skipped.
class TZnIPMCastListenerThread : public TZnThread {
public:
  explicit TZnIPMCastListenerThread(TZnIPMCastClient* AClient);
  ~TZnIPMCastListenerThread() override;

  int32_t AcceptWait() const { return FAcceptWait; }
  void SetAcceptWait(int32_t AValue) { FAcceptWait = AValue; }
  int32_t BufferSize() const { return FBufferSize; }
  TZnIPMCastClient* Client() const { return FClient; }

protected:
  void BeforeRun() override;
  void AfterRun() override;
  void Run() override;
  /// Swallows EZnUDPReceiveErrorZeroBytes: an empty datagram from any sender on the group
  /// must not end reception for everyone else.
  bool HandleRunException(const Exception& AException) override;

private:
  std::atomic<int32_t> FAcceptWait{1000};
  TZnBytes FIncomingData;
  const int32_t FBufferSize;
  std::unique_ptr<TZnSocketList> FReadList;
  TZnIPMCastClient* const FClient;  // not owned
};

class TZnIPMCastClient : public TZnIPMCastBase {
public:
  explicit TZnIPMCastClient(TComponent* AOwner = nullptr);
  /// Deactivates, then frees the bindings.
  ~TZnIPMCastClient() override;

  /// The bindings; with none, activation adds one on DefaultPort.
  TZnSocketHandles* Bindings() const { return FBindings.get(); }
  /// Deactivates (as a new group or port does: the listener receives on the bindings),
  /// then copies AValue's bindings.
  void SetBindings(const TZnSocketHandles* AValue);
  int32_t DefaultPort() const { return FBindings->DefaultPort(); }
  /// Sets the bindings' DefaultPort and Port.
  void SetDefaultPort(int32_t AValue);
  /// The size of the largest datagram received whole.
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t AValue) { FBufferSize = AValue; }
  /// The binding of the datagram being handled; meaningful only inside its event.
  TZnSocketHandle* CurrentBinding() const { return FCurrentBinding.load(); }
  /// True: OnIPMCastRead runs in the listener thread; False (default): in the main thread,
  /// which must then be running synchronized calls.
  bool ThreadedEvent() const { return FThreadedEvent.load(); }
  void SetThreadedEvent(bool AValue) { FThreadedEvent = AValue; }
  TZnIPMCastListenerThread* ListenerThread() const { return FListenerThread.get(); }

  TIPMCastReadEvent OnIPMCastRead;

protected:
  friend class TZnIPMCastListenerThread;

  /// Binds every binding, joins the group on it and starts the listener; returns the
  /// first binding. EZnMCastNoBindings without bindings and DefaultPort.
  TZnSocketHandle* GetBinding() override;
  /// Stops the listener, leaves the group, closes the sockets and frees the listener.
  void CloseBinding() override;
  bool GetActive() override;

  virtual void DoIPMCastRead(const TZnBytes& AData, TZnSocketHandle* ABinding);
  void PacketReceived(const TZnBytes& AData, TZnSocketHandle* ABinding);

private:
  void CloseSockets();

  const std::unique_ptr<TZnSocketHandles> FBindings;
  int32_t FBufferSize = ZN_UDP_BUFFERSIZE;
  std::atomic<TZnSocketHandle*> FCurrentBinding{nullptr};
  std::unique_ptr<TZnIPMCastListenerThread> FListenerThread;
  std::atomic<bool> FThreadedEvent{false};
};

}  // namespace Zarn
