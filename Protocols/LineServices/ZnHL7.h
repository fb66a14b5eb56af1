#pragma once
// HL7 messages over TCP with the minimal lower-layer framing (MLLP): every message and every
// reply travels as VT (11), the text, FS (28) CR (13).
//
// One TZnHL7 is a server (Address empty: it listens on Port, on every address) or a client
// (it connects to Address:Port from a thread of its own and reconnects after every loss),
// and, independently, works in one of three modes as a listener (it answers what arrives)
// or as a sender (it sends and waits for answers):
//   cmAsynchronous  messages go out with AsynchronousSend; what arrives reaches OnMessageArrive;
//   cmSynchronous   a sender's SynchronousSend waits up to TimeOut for the answer; a listener
//                   answers each message from OnMessageReceive;
//   cmSingleThread  a sender polls with SendMessage and GetReply; a listener takes messages
//                   with GetMessage and answers them with SendReply within ReceiveTimeout.
//
// In this release the component cannot be created: its public constructor raises
// EZnException "ZnHL7 is broken in Zarn 10 for the present". The transport behind it is
// whole; the protected constructor taking TZnHL7::TWorking builds it (for tests, through a
// subclass).
//
// IPRestriction and IPMask are kept as settings and not consulted: a server accepts any peer.
// A frame longer than the I/O handler's maximum line length closes its connection.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPServer.h>
#include <Zarn/Rtl/SyncObjs.h>
#include <Zarn/Rtl/Threads.h>
#include <Zarn/System/ZnComponent.h>

namespace Zarn {

enum THL7CommunicationMode { cmUnknown, cmAsynchronous, cmSynchronous, cmSingleThread };
enum TZnHL7Status { isStopped, isNotConnected, isConnecting, isWaitReconnect, isConnected, isUnusable };
enum TSendResponse { srNone, srError, srNoConnection, srSent, srOK, srTimeout };

/// A refusal or failure of the transport; its message starts with "[" + the component's
/// Name + "] " when the name is not empty.
class EHL7CommunicationError : public EZnException {
public:
  EHL7CommunicationError(const std::string& AInterfaceName, const std::string& AMessage);
  const std::string& InterfaceName() const { return FInterfaceName; }

private:
  std::string FInterfaceName;
};

using TMessageArriveEvent = std::function<void(TObject* ASender, TZnTCPConnection* AConnection, const std::string& AMsg)>;
using TMessageReceiveEvent = std::function<void(TObject* ASender, TZnTCPConnection* AConnection, const std::string& AMsg,
                                                bool& VHandled, std::string& VReply)>;
using TReceiveErrorEvent =
    std::function<void(TObject* ASender, TZnTCPConnection* AConnection, const std::string& AMsg,
                       const Exception& AException, std::string& VReply, bool& VDropConnection)>;
class TZnHL7;
using TZnHL7ConnCountEvent = std::function<void(TZnHL7* ASender, int32_t AConnCount)>;

/// One received message waiting for the application's reply (single-thread listener).
class TQueuedMessage {
public:
  /// An empty message or a zero time-out fails an assertion.
  TQueuedMessage(const std::string& AMessage, uint32_t ATimeOut);
  const std::string& Message() const { return FMessage; }
  const std::string& Reply() const { return FReply; }
  void SetReply(const std::string& AValue) { FReply = AValue; }
  /// Waits for the reply (or a stop) up to the time-out.
  void Wait() { FEvent.WaitFor(FTimeOut); }
  void Signal() { FEvent.SetEvent(); }

private:
  TEvent FEvent{false, false};
  std::string FMessage;
  uint32_t FTimeOut;
  std::string FReply;
};
using TQueuedMessagePtr = std::shared_ptr<TQueuedMessage>;

/// The client role's connection loop: connects, reads, reconnects after ReconnectDelay.
class TZnHL7ClientThread : public TThread {
public:
  explicit TZnHL7ClientThread(TZnHL7* AOwner);
  ~TZnHL7ClientThread() override;
  TZnTCPClient& Client() { return *FClient; }
  /// Wakes a reconnect wait.
  void SignalClose() { FCloseEvent.SetEvent(); }
  bool Finished() const { return FFinished.load(); }

protected:
  void Execute() override;

private:
  void Loop();
  TZnHL7* FOwner;
  std::unique_ptr<TZnTCPClient> FClient;
  TEvent FCloseEvent{false, true};
  std::atomic<bool> FFinished{false};
};

class TZnHL7 : public TZnBaseComponent {
public:
  /// Raises EZnException "ZnHL7 is broken in Zarn 10 for the present".
  explicit TZnHL7(TComponent* AOwner = nullptr);
  /// Stops the interface first when it is going.
  ~TZnHL7() override;

  // -- Settings; a change while Going raises EHL7CommunicationError

  const std::string& Address() const { return FAddress; }
  void SetAddress(const std::string& AValue);
  uint16_t Port() const { return FPort; }
  /// 0 fails an assertion.
  void SetPort(uint16_t AValue);
  /// Milliseconds a sender waits for an answer (30000); 0 fails an assertion.
  uint32_t TimeOut() const { return FTimeOut; }
  void SetTimeOut(uint32_t AValue);
  /// Milliseconds a single-thread listener waits for the application's reply (30000).
  uint32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(uint32_t AValue) { FReceiveTimeout = AValue; }
  uint16_t ConnectionLimit() const { return FConnectionLimit; }
  void SetConnectionLimit(uint16_t AValue);
  /// Kept, not consulted.
  const std::string& IPRestriction() const { return FIPRestriction; }
  void SetIPRestriction(const std::string& AValue);
  const std::string& IPMask() const { return FIPMask; }
  void SetIPMask(const std::string& AValue);
  uint32_t ReconnectDelay() const { return FReconnectDelay; }
  void SetReconnectDelay(uint32_t AValue);
  static constexpr int32_t DefaultMaxFrameLength = 16 * 1024 * 1024;
  /// The most bytes of one received frame (16 MiB): a longer frame is reported through
  /// OnReceiveError (with an empty message; a reply it gives is sent) and its connection
  /// closes. Values below 1 are taken as 1.
  int32_t MaxFrameLength() const { return FMaxFrameLength; }
  void SetMaxFrameLength(int32_t AValue);
  THL7CommunicationMode CommunicationMode() const { return FCommunicationMode; }
  void SetCommunicationMode(THL7CommunicationMode AValue);
  bool IsListener() const { return FIsListener; }
  void SetIsListener(bool AValue);

  // -- Operation

  void Start();
  void Stop();
  /// Wakes every single-thread waiter before a stop.
  void PreStop();
  void EnforceWaitReplyTimeout();
  bool Going();
  bool Connected();
  TZnHL7Status Status();
  std::string StatusDesc();
  /// Waits, in steps of 50 ms, up to AMSec for Connected.
  void WaitForConnection(int32_t AMSec);

  TSendResponse AsynchronousSend(const std::string& AMsg);
  TSendResponse SynchronousSend(const std::string& AMsg, std::string& VReply);
  /// srOK passes; every other result raises EHL7CommunicationError (srError with AError).
  void CheckSynchronousSendResult(TSendResponse AResult, const std::string& AError);
  void SendMessage(const std::string& AMsg);
  TSendResponse GetReply(std::string& VReply);
  /// The next queued message and its handle; nullptr when none is queued.
  TQueuedMessagePtr GetMessage(std::string& VMsg);
  /// Answers the message of AHandle; an empty reply fails an assertion.
  void SendReply(const TQueuedMessagePtr& AHandle, const std::string& AReply);

  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  TZnHL7ConnCountEvent OnConnCountChange;
  TReceiveErrorEvent OnReceiveError;
  TMessageArriveEvent OnMessageArrive;
  TMessageReceiveEvent OnMessageReceive;

protected:
  /// The tag of the constructor that builds the transport.
  struct TWorking {};
  TZnHL7(TWorking, TComponent* AOwner = nullptr);

  /// Reads one frame (bytes before the VT are dropped); an empty frame gives ''. More than
  /// AMaxLength bytes before the VT or before the frame's end raise
  /// EZnReadLnMaxLineLengthExceeded.
  static std::string ReadFrame(TZnIOHandler& AIOHandler, int32_t AMaxLength = DefaultMaxFrameLength);
  static void WriteFrame(TZnIOHandler& AIOHandler, const std::string& AText);

private:
  friend class TZnHL7ClientThread;

  [[noreturn]] void RaiseError(const std::string& AMessage) const;
  void CheckNotGoing(const char* ALabel);
  void SetStatus(TZnHL7Status AStatus, const std::string& ADesc);
  void StartServer();
  void StartClient();
  // A received message: decided, then answered or its connection dropped.
  void HandleMessage(TZnTCPConnection* AConnection, const std::string& AMsg);
  // Reads the connection's next frame and handles it; a frame over MaxFrameLength is
  // reported through OnReceiveError and closes the connection.
  void ReceiveFrame(TZnTCPConnection* AConnection);
  bool Decide(TZnTCPConnection* AConnection, const std::string& AMsg, std::string& VReply);
  // Shuts a connection's socket: a reader or writer on it in another thread returns.
  static void DropConnection(TZnTCPConnection* AConnection);
  void ServerConnect(TZnContext* AContext);
  void ServerExecute(TZnContext* AContext);
  void ServerDisconnect(TZnContext* AContext);

  std::recursive_mutex FLock;
  // One writer at a time, outside FLock: a peer that stops reading blocks only the senders.
  std::mutex FSendLock;
  std::string FAddress;
  uint16_t FPort = 0;
  uint32_t FTimeOut = 30000;
  uint32_t FReceiveTimeout = 30000;
  uint16_t FConnectionLimit = 1;
  std::string FIPRestriction = "0.0.0.0";
  std::string FIPMask = "0.0.0.0";
  uint32_t FReconnectDelay = 15000;
  std::atomic<int32_t> FMaxFrameLength{DefaultMaxFrameLength};
  THL7CommunicationMode FCommunicationMode = cmUnknown;
  bool FIsListener = true;

  TZnHL7Status FStatus = isStopped;
  std::string FStatusDesc = "Stopped";
  std::deque<TQueuedMessagePtr> FMsgQueue;
  std::vector<TQueuedMessagePtr> FHndMsgQueue;
  bool FIsServer = false;
  bool FPreStopped = false;
  int32_t FConnCount = 0;
  std::unique_ptr<TZnTCPServer> FServer;
  TZnTCPConnection* FServerConn = nullptr;
  std::unique_ptr<TZnHL7ClientThread> FClientThread;
  TZnTCPClient* FClientConn = nullptr;  // the client thread's, while connected
  bool FWaitingForAnswer = false;
  uint64_t FWaitStop = 0;  // the deadline of the current wait, in ms of the monotonic clock
  std::string FReplyMsg;
  TSendResponse FReplyResponse = srNone;
  TEvent FWaitEvent{false, false};
};

}  // namespace Zarn
