/*
 * Exchanges MLLP-framed messages over TCP, as a server or as a client with its own thread. Both
 * roles read through ReceiveFrame, HandleMessage and Decide; Decide passes a message to an event,
 * a waiting sender or the queue, and HandleMessage writes the reply or disconnects. FLock guards
 * the status, connection pointers, queues and reply fields, while FSendLock covers the writing of
 * a frame. Where both are needed, FSendLock is taken first, so code holding FLock must not send.
 * There is one set of reply fields, hence one outstanding request per component.
 */
#include <Zarn/Protocols/LineServices/ZnHL7.h>

#include <chrono>
#include <thread>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

constexpr char CStartBlock = '\x0b';        // VT
const std::string CEndBlock = "\x1c\r";     // FS CR
constexpr const char* CFrameTooLong = "Received frame longer than %d bytes";

// Uses the steady clock, so a change of the system time neither shortens nor stretches a deadline.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

std::string Prefixed(const std::string& AName, const std::string& AMessage) {
  return AName.empty() ? AMessage : "[" + AName + "] " + AMessage;
}

}  // namespace

EHL7CommunicationError::EHL7CommunicationError(const std::string& AInterfaceName, const std::string& AMessage)
    : EZnException(Prefixed(AInterfaceName, AMessage)), FInterfaceName(AInterfaceName) {}

TQueuedMessage::TQueuedMessage(const std::string& AMessage, uint32_t ATimeOut) : FMessage(AMessage), FTimeOut(ATimeOut) {
  ZN_ASSERT(!AMessage.empty(), RSHL7QueueEmptyMessage);
  ZN_ASSERT(ATimeOut != 0, RSHL7QueueZeroTimeout);
}

// ---------------------------------------------------------------------------------------

TZnHL7ClientThread::TZnHL7ClientThread(TZnHL7* AOwner) : FOwner(AOwner), FClient(std::make_unique<TZnTCPClient>()) {
  // The settings are copied once, here. Their setters refuse changes while the component is going,
  // so the copies stay in step with the owner.
  FClient->SetHost(AOwner->Address());
  FClient->SetPort(AOwner->Port());
  // The connect time-out is signed: a TimeOut of 3000000000 is capped at 2147483647 instead of
  // turning negative.
  FClient->SetConnectTimeout(static_cast<int32_t>(std::min<uint32_t>(AOwner->TimeOut(), 0x7FFFFFFF)));
}

TZnHL7ClientThread::~TZnHL7ClientThread() {
  // Terminate comes before SignalClose so that a loop woken from its reconnect delay already sees
  // the flag and leaves. WaitFor then keeps the client and the event alive until Execute has
  // returned.
  Terminate();
  SignalClose();
  WaitFor();
}

void TZnHL7ClientThread::Execute() {
  try {
    Loop();
  } catch (...) {
    // What escapes the loop ends the thread quietly.
  }
  try {
    FClient->Disconnect(false);
  } catch (...) {
  }
  // The status is set before FFinished because Stop polls FFinished and destroys this object once
  // it is true.
  FOwner->SetStatus(isStopped, RSHL7StatusStopped);
  FFinished.store(true);
}

void TZnHL7ClientThread::Loop() {
  TZnHL7& LOwner = *FOwner;
  while (!Terminated()) {
    // Connect, waiting ReconnectDelay between attempts.
    while (!Terminated() && !FClient->Connected()) {
      LOwner.SetStatus(isConnecting, RSHL7StatusConnecting);
      try {
        FClient->Connect();
      } catch (const Exception& E) {
        // TDateTime counts days, so milliseconds are divided by 86400000: a delay of 15000 gives a
        // time 15 seconds ahead. It only feeds the status text; the waiting itself is done on
        // FCloseEvent below.
        const TDateTime LAt = Now() + static_cast<double>(LOwner.ReconnectDelay()) / 86400000.0;
        LOwner.SetStatus(isWaitReconnect, Format(RSHL7StatusReconnect, DateTimeToStr(LAt), E.Message()));
      }
      if (!Terminated() && !FClient->Connected()) FCloseEvent.WaitFor(LOwner.ReconnectDelay());
    }
    if (Terminated()) return;
    {
      // The connection and its status change together under FLock, so a sender that sees
      // isConnected also finds FClientConn set.
      std::lock_guard<std::recursive_mutex> LLock(LOwner.FLock);
      LOwner.FClientConn = FClient.get();
      LOwner.FStatus = isConnected;
      LOwner.FStatusDesc = RSHL7StatusConnected;
    }
    // Runs on the thread that also reads the answers, and with no lock held. The handler may use
    // AsynchronousSend, but a SynchronousSend here would time out, as nothing is read until the
    // handler returns.
    if (LOwner.OnConnect) LOwner.OnConnect(&LOwner);
    try {
      while (!Terminated() && FClient->Connected()) LOwner.ReceiveFrame(FClient.get());
    } catch (const Exception&) {
      // A lost or failed connection: reconnect.
    }
    {
      // No sender is writing on the connection once it is forgotten.
      std::lock_guard<std::mutex> LSend(LOwner.FSendLock);
      std::lock_guard<std::recursive_mutex> LLock(LOwner.FLock);
      LOwner.FClientConn = nullptr;
      LOwner.FStatus = isNotConnected;
      LOwner.FStatusDesc = RSHL7StatusNotConnected;
      try {
        FClient->Disconnect(false);
      } catch (...) {
      }
    }
    // Called after both locks are released, so a handler can query or use the component without
    // blocking senders.
    if (LOwner.OnDisconnect) LOwner.OnDisconnect(&LOwner);
    // The delay applies after a lost connection too, not just after a failed attempt. It keeps a
    // peer that accepts and closes at once from causing a tight loop.
    if (!Terminated()) FCloseEvent.WaitFor(LOwner.ReconnectDelay());
  }
}

// ---------------------------------------------------------------------------------------

TZnHL7::TZnHL7(TComponent* AOwner) : TZnBaseComponent(AOwner) { throw EZnException(RSHL7Broken); }

TZnHL7::TZnHL7(TWorking, TComponent* AOwner) : TZnBaseComponent(AOwner) {}

TZnHL7::~TZnHL7() {
  try {
    // Stop can raise, and an exception must not leave a destructor, hence the catch around it.
    if (Going()) Stop();
  } catch (...) {
  }
  // After a Stop that ran out of time the client thread may still exist. Its destructor waits for
  // it here, while the locks and fields it uses are still alive.
  FClientThread.reset();
  FServer.reset();
}

void TZnHL7::RaiseError(const std::string& AMessage) const { throw EHL7CommunicationError(Name(), AMessage); }

void TZnHL7::CheckNotGoing(const char* ALabel) {
  if (Going()) RaiseError(Format(RSHL7NotWhileWorking, ALabel));
}

void TZnHL7::SetAddress(const std::string& AValue) {
  CheckNotGoing("Address");
  FAddress = AValue;
}

void TZnHL7::SetPort(uint16_t AValue) {
  ZN_ASSERT(AValue != 0, RSHL7PortZero);
  CheckNotGoing("Port");
  FPort = AValue;
}

void TZnHL7::SetTimeOut(uint32_t AValue) {
  ZN_ASSERT(AValue != 0, RSHL7TimeoutZero);
  CheckNotGoing("Time Out");
  FTimeOut = AValue;
}

void TZnHL7::SetConnectionLimit(uint16_t AValue) {
  CheckNotGoing("ConnectionLimit");
  FConnectionLimit = AValue;
}

void TZnHL7::SetIPRestriction(const std::string& AValue) {
  CheckNotGoing("IP Restriction");
  FIPRestriction = AValue;
}

void TZnHL7::SetIPMask(const std::string& AValue) {
  CheckNotGoing("IP Mask");
  FIPMask = AValue;
}

void TZnHL7::SetReconnectDelay(uint32_t AValue) {
  CheckNotGoing("Reconnect Delay");
  FReconnectDelay = AValue;
}

// May be changed while going: the value is atomic and ReceiveFrame loads it for each frame, so a
// new limit applies from the next frame read.
void TZnHL7::SetMaxFrameLength(int32_t AValue) { FMaxFrameLength.store(std::max(AValue, 1)); }

void TZnHL7::SetCommunicationMode(THL7CommunicationMode AValue) {
  CheckNotGoing("Communication Mode");
  FCommunicationMode = AValue;
}

void TZnHL7::SetIsListener(bool AValue) {
  CheckNotGoing("IsListener");
  FIsListener = AValue;
}

void TZnHL7::SetStatus(TZnHL7Status AStatus, const std::string& ADesc) {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  FStatus = AStatus;
  FStatusDesc = ADesc;
}

// A component that is isUnusable does not count as going: its settings can be changed, but Start
// and Stop both refuse.
bool TZnHL7::Going() {
  const TZnHL7Status LStatus = Status();
  return LStatus != isStopped && LStatus != isUnusable;
}

bool TZnHL7::Connected() { return Status() == isConnected; }

TZnHL7Status TZnHL7::Status() {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  return FStatus;
}

std::string TZnHL7::StatusDesc() {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  return FStatusDesc;
}

// A negative AMSec counts as 0. The method returns nothing, so the caller has to ask Connected
// whether the wait succeeded.
void TZnHL7::WaitForConnection(int32_t AMSec) {
  const uint64_t LDeadline = NowMs() + static_cast<uint64_t>(std::max(AMSec, 0));
  while (!Connected() && NowMs() < LDeadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// -- Start and stop

void TZnHL7::Start() {
  const TZnHL7Status LStatus = Status();
  if (LStatus == isUnusable) RaiseError(RSHL7Unusable);
  if (LStatus != isStopped) RaiseError(RSHL7AlreadyStarted);
  if (FCommunicationMode == cmUnknown) RaiseError(RSHL7ModeNotSet);
  // Handlers are demanded just where an incoming message would otherwise have nowhere to go. A
  // synchronous sender takes its answer from SynchronousSend, and single-thread mode is polled.
  if (FCommunicationMode == cmAsynchronous && !OnMessageArrive) RaiseError(RSHL7NoAsyncHandler);
  if (FCommunicationMode == cmSynchronous && FIsListener && !OnMessageReceive) RaiseError(RSHL7NoSyncHandler);
  FIsServer = FAddress.empty();
  if (FIsServer) {
    StartServer();
  } else {
    StartClient();
  }
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  FPreStopped = false;
  FWaitingForAnswer = false;
}

void TZnHL7::StartServer() {
  // Asynchronous mode and senders work with the one connection held in FServerConn. The stored
  // setting itself is overwritten: a ConnectionLimit of 5 reads as 1 afterwards.
  if (FCommunicationMode == cmAsynchronous || !FIsListener) FConnectionLimit = 1;
  // SetPort refuses 0, so this catches a port that was never set.
  if (FPort == 0) RaiseError(Format(RSHL7InvalidPort, FPort));
  FServer = std::make_unique<TZnTCPServer>();
  FServer->SetDefaultPort(FPort);
  FServer->OnConnect = [this](TZnContext* AContext) { ServerConnect(AContext); };
  FServer->OnExecute = [this](TZnContext* AContext) { ServerExecute(AContext); };
  FServer->OnDisconnect = [this](TZnContext* AContext) { ServerDisconnect(AContext); };
  try {
    FServer->SetActive(true);
    SetStatus(isNotConnected, RSHL7StatusNotConnected);
  } catch (const Exception& E) {
    // The status goes back to isStopped with the reason in its description, so Start can be tried
    // again; the caller still receives the exception.
    SetStatus(isStopped, Format(RSHL7FailedToStart, E.Message()));
    FServer.reset();
    throw;
  }
}

void TZnHL7::StartClient() {
  if (FPort == 0) RaiseError(Format(RSHL7InvalidPort, FPort));
  // Set before the thread starts, so that it cannot overwrite a later status reported by the
  // thread itself.
  SetStatus(isConnecting, RSHL7StatusConnecting);
  FClientThread = std::make_unique<TZnHL7ClientThread>(this);
  FClientThread->Start();
}

void TZnHL7::PreStop() {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // Connection threads of a single-thread listener sit in TQueuedMessage::Wait. Waking them ends
  // that wait with an empty reply, so nothing is sent; otherwise they could stay there for the
  // whole ReceiveTimeout, 30 seconds by default.
  if (FCommunicationMode == cmSingleThread) {
    for (const TQueuedMessagePtr& LMsg : FMsgQueue) LMsg->Signal();
    for (const TQueuedMessagePtr& LMsg : FHndMsgQueue) LMsg->Signal();
  }
  FPreStopped = true;
}

void TZnHL7::Stop() {
  if (!Going()) RaiseError(RSHL7AlreadyStopped);
  bool LPreStopped;
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    LPreStopped = FPreStopped;
  }
  if (!LPreStopped) {
    PreStop();
    // Gives the woken threads a moment to leave Decide. It is skipped when the application has
    // called PreStop itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (FIsServer) {
    try {
      // Deactivating shuts every connection's socket, which ends a blocked write too.
      FServer->SetActive(false);
      FServer.reset();
      SetStatus(isStopped, RSHL7StatusStopped);
    } catch (const Exception& E) {
      SetStatus(isUnusable, Format(RSHL7FailedToStop, E.Message()));
      FServer.release();
      throw;
    }
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    if (FClientThread) {
      // Terminate comes first, so that a read broken off by DropConnection, or a delay ended by
      // SignalClose, returns to a loop that sees the flag and ends instead of reconnecting.
      FClientThread->Terminate();
      DropConnection(&FClientThread->Client());
      FClientThread->SignalClose();
    }
  }
  // The wait is made without FLock, because the thread needs that lock for its last status
  // changes. Called from a handler on the client thread, Stop would be waiting for itself and give
  // up after 5 seconds.
  const uint64_t LDeadline = NowMs() + 5000;
  while (FClientThread && !FClientThread->Finished() && NowMs() < LDeadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (FClientThread && FClientThread->Finished()) {
    FClientThread.reset();
  } else {
    // The thread object is kept, as its thread may still be running; the destructor deals with it.
    // This outcome is reported through the status, not by an exception.
    SetStatus(isUnusable, Format(RSHL7FailedToStop, RSHL7ThreadNotStopped));
  }
}

void TZnHL7::EnforceWaitReplyTimeout() {
  // Stop raises if the component is not going. If a client's Stop ends in isUnusable, it is Start
  // that raises.
  Stop();
  Start();
}

// -- Server role

void TZnHL7::ServerConnect(TZnContext* AContext) {
  int32_t LCount;
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    // Connections about to be refused are counted too, since ServerDisconnect counts every one
    // down. With a limit of 1, a second peer makes the count 2 and is disconnected below.
    LCount = ++FConnCount;
    if (LCount == 1) {
      // A synchronous or single-thread listener keeps no connection here: it answers on the
      // connection the message came from.
      if (!FIsListener && (FCommunicationMode == cmSynchronous || FCommunicationMode == cmSingleThread)) {
        FServerConn = AContext->Connection();
      }
      // A sender in asynchronous mode has this one connection to send on.
      if (FCommunicationMode == cmAsynchronous) FServerConn = AContext->Connection();
      FStatus = isConnected;
      FStatusDesc = RSHL7StatusConnected;
    }
  }
  if (LCount > FConnectionLimit) {
    AContext->Connection()->Disconnect(false);
    return;
  }
  if (LCount == 1 && OnConnect) OnConnect(this);
  if (FConnectionLimit != 1 && OnConnCountChange) OnConnCountChange(this, LCount);
}

void TZnHL7::ServerExecute(TZnContext* AContext) {
  TZnTCPConnection* LConnection = AContext->Connection();
  // Handles one frame per call. A read error or an oversized frame ends this connection without
  // the exception reaching the server.
  try {
    if (!LConnection->Connected()) return;
    ReceiveFrame(LConnection);
  } catch (const Exception&) {
    try {
      LConnection->Disconnect(false);
    } catch (...) {
    }
  }
}

void TZnHL7::ServerDisconnect(TZnContext* AContext) {
  int32_t LCount;
  bool LCounted;
  {
    // No sender is writing on the connection once it is forgotten.
    std::lock_guard<std::mutex> LSend(FSendLock);
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    LCount = --FConnCount;
    LCounted = LCount < FConnectionLimit;  // a connection over the limit had no events
    // The end of some other connection, a refused one for instance, leaves the sender's connection
    // in place.
    if (FServerConn == AContext->Connection()) FServerConn = nullptr;
    if (LCount == 0) {
      FStatus = isNotConnected;
      FStatusDesc = RSHL7StatusNotConnected;
    }
  }
  if (!LCounted) return;
  if (FConnectionLimit != 1 && OnConnCountChange) OnConnCountChange(this, LCount);
  if (LCount == 0 && OnDisconnect) OnDisconnect(this);
}

// -- Frames

std::string TZnHL7::ReadFrame(TZnIOHandler& AIOHandler, int32_t AMaxLength) {
  // The first read discards everything up to the VT, the second returns the text before FS CR. The
  // pair ends a frame, so the single CR between HL7 segments stays in the text.
  AIOHandler.ReadLn(std::string(1, CStartBlock), -1, AMaxLength);
  return AIOHandler.ReadLn(CEndBlock, -1, AMaxLength);
}

void TZnHL7::ReceiveFrame(TZnTCPConnection* AConnection) {
  std::string LMsg;
  try {
    LMsg = ReadFrame(*AConnection->IOHandler(), FMaxFrameLength.load());
  } catch (const EZnReadLnMaxLineLengthExceeded&) {
    // The stream cannot be followed past a frame not read: the handler hears of it (and
    // may answer, a negative acknowledgement say), then the connection closes.
    const EHL7CommunicationError LError(Name(), Format(CFrameTooLong, FMaxFrameLength.load()));
    std::string LReply;
    bool LIgnored = false;  // the connection closes whatever the handler says
    if (OnReceiveError) OnReceiveError(this, AConnection, std::string(), LError, LReply, LIgnored);
    if (!LReply.empty()) {
      std::lock_guard<std::mutex> LSend(FSendLock);
      WriteFrame(*AConnection->IOHandler(), LReply);
    }
    // The caller, ServerExecute or the client loop, catches this and disconnects.
    throw;
  }
  // An empty frame is passed over without reply or event; TQueuedMessage does not accept an empty
  // text either.
  if (!LMsg.empty()) HandleMessage(AConnection, LMsg);
}

void TZnHL7::WriteFrame(TZnIOHandler& AIOHandler, const std::string& AText) {
  // The text is not escaped, so it must not contain FS CR: the receiver would take that as the end
  // of the frame.
  AIOHandler.Write(ToBytes(CStartBlock + AText + CEndBlock, enANSI));
}

void TZnHL7::DropConnection(TZnTCPConnection* AConnection) {
  // A null connection or a handler without a socket is passed over. The socket is shut but not
  // disconnected, because another thread may be using the connection; that thread then fails its
  // read or write and cleans up.
  auto* LHandler = AConnection ? dynamic_cast<TZnIOHandlerSocket*>(AConnection->IOHandler()) : nullptr;
  if (LHandler && LHandler->Binding()) LHandler->Binding()->ShutdownSocket();
}

// -- Sending

TSendResponse TZnHL7::AsynchronousSend(const std::string& AMsg) {
  TZnTCPConnection* LConnection = nullptr;
  // Held until the write is over. ServerDisconnect and the client loop need this lock before they
  // forget a connection, so LConnection stays valid while FLock is free.
  std::unique_lock<std::mutex> LSend(FSendLock);
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    // Sending while stopped is a caller's error and raises. A connection that is merely down gives
    // srNoConnection, so the caller can try again later.
    if (FStatus == isStopped || FStatus == isUnusable) {
      RaiseError(Format(RSHL7NotWorking, "Send a message"));
    }
    if (FStatus != isConnected) return srNoConnection;
    if (FIsServer) {
      // Reached by a server that is connected but keeps no sending connection, such as a
      // synchronous listener.
      if (!FServerConn) RaiseError(RSHL7NoServerConnection);
      LConnection = FServerConn;
    } else {
      LConnection = FClientConn;
      if (!LConnection) return srNoConnection;
    }
  }
  // Written outside the component's lock: a peer that stops reading holds up only senders;
  // Stop shuts the socket, which ends the write. A failed write never leaves the component:
  // the connection is dropped (a client then connects again).
  try {
    WriteFrame(*LConnection->IOHandler(), AMsg);
  } catch (const Exception&) {
    DropConnection(LConnection);
    return srNoConnection;
  }
  return srSent;
}

TSendResponse TZnHL7::SynchronousSend(const std::string& AMsg, std::string& VReply) {
  {
    // The wait is set up before sending, because the answer can arrive on the reading thread
    // before AsynchronousSend returns; Decide would reject it as unexpected. Resetting the event
    // removes a signal left over from an earlier wait.
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    FWaitingForAnswer = true;
    FWaitStop = NowMs() + FTimeOut;
    FReplyResponse = srTimeout;
    FReplyMsg.clear();
    FWaitEvent.ResetEvent();
  }
  TSendResponse LResult = AsynchronousSend(AMsg);
  // Waits without FLock, which Decide needs in order to store the answer.
  if (LResult == srSent) FWaitEvent.WaitFor(FTimeOut);
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    FWaitingForAnswer = false;
    // The result comes from FReplyResponse, not from the event: it starts as srTimeout and Decide
    // turns it into srOK. An answer stored just after the wait ran out therefore still counts.
    if (LResult == srSent) LResult = FReplyResponse;
    // Dropping the connection keeps a late answer from being taken for the answer to the next
    // message, as nothing here matches answers to requests.
    if (LResult == srTimeout) DropConnection(FIsServer ? FServerConn : FClientConn);
    VReply = FReplyMsg;
  }
  return LResult;
}

void TZnHL7::CheckSynchronousSendResult(TSendResponse AResult, const std::string& AError) {
  // RaiseError never returns, so the cases need no break. The line after the switch is reached by
  // a value outside the enumeration.
  switch (AResult) {
    case srOK:
      return;
    case srNone:
      RaiseError(RSHL7ResultNone);
    case srError:
      RaiseError(AError);
    case srNoConnection:
      RaiseError(RSHL7ResultNoConnection);
    case srSent:
      RaiseError(RSHL7ResultSent);
    case srTimeout:
      RaiseError(RSHL7ResultTimeout);
  }
  RaiseError(RSHL7ResultUnknown + std::to_string(static_cast<int>(AResult)));
}

void TZnHL7::SendMessage(const std::string& AMsg) {
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    // An earlier message still blocks this one until its answer arrives or GetReply finds its
    // deadline passed, so a sender has to keep polling GetReply.
    if (FWaitingForAnswer) RaiseError(RSHL7StillWaiting);
    FWaitingForAnswer = true;
    FWaitStop = NowMs() + FTimeOut;
    FReplyMsg.clear();
  }
  // Called without FLock, since AsynchronousSend takes FSendLock first; holding FLock here would
  // reverse the lock order and could deadlock.
  const TSendResponse LResult = AsynchronousSend(AMsg);
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  // An answer may have come meanwhile: its srOK stays.
  if (FWaitingForAnswer) FReplyResponse = LResult;
}

TSendResponse TZnHL7::GetReply(std::string& VReply) {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  if (FWaitingForAnswer) {
    // srNone means keep polling; VReply is left as it was. With the default TimeOut this lasts at
    // most 30 seconds from SendMessage.
    if (NowMs() < FWaitStop) return srNone;
    FWaitingForAnswer = false;
    FReplyResponse = srError;
    VReply.clear();
    return srTimeout;
  }
  // With no wait pending, srSent means the message went out but no answer was recorded, for
  // example because Start cleared the wait. It is reported as a time-out.
  TSendResponse LResult = FReplyResponse == srSent ? srTimeout : FReplyResponse;
  VReply = FReplyMsg;
  // A result is given out once: another call without a new SendMessage returns srError.
  FReplyResponse = srError;
  return LResult;
}

TQueuedMessagePtr TZnHL7::GetMessage(std::string& VMsg) {
  std::lock_guard<std::recursive_mutex> LLock(FLock);
  if (FMsgQueue.empty()) return nullptr;
  TQueuedMessagePtr LMsg = FMsgQueue.front();
  FMsgQueue.pop_front();
  // The message moves to the list of those handed out, so PreStop can still wake its waiter. VMsg
  // stays unchanged when the queue is empty.
  FHndMsgQueue.push_back(LMsg);
  VMsg = LMsg->Message();
  return LMsg;
}

void TZnHL7::SendReply(const TQueuedMessagePtr& AHandle, const std::string& AReply) {
  ZN_ASSERT(!AReply.empty(), RSHL7EmptyReply);
  {
    std::lock_guard<std::recursive_mutex> LLock(FLock);
    // The reply is stored before the signal, as the waiter reads it as soon as it wakes. If the
    // waiter has already timed out, the reply is not sent and no error is raised.
    AHandle->SetReply(AReply);
    std::erase(FHndMsgQueue, AHandle);
  }
  AHandle->Signal();
}

// -- Receiving

void TZnHL7::HandleMessage(TZnTCPConnection* AConnection, const std::string& AMsg) {
  try {
    std::string LReply;
    if (!Decide(AConnection, AMsg, LReply)) {
      // When Decide returns false, a reply it may have filled in is discarded.
      AConnection->Disconnect(false);
    } else if (!LReply.empty()) {
      // Keeps the reply from mixing with a frame that AsynchronousSend is writing on the same
      // connection. An empty reply writes nothing and leaves the connection open.
      std::lock_guard<std::mutex> LSend(FSendLock);
      WriteFrame(*AConnection->IOHandler(), LReply);
    }
  } catch (const Exception&) {
    try {
      AConnection->Disconnect(false);
    } catch (...) {
    }
  }
}

bool TZnHL7::Decide(TZnTCPConnection* AConnection, const std::string& AMsg, std::string& VReply) {
  bool LResult = true;
  VReply.clear();
  try {
    if (FCommunicationMode == cmUnknown) RaiseError(RSHL7UnknownModeMessage);
    if (FCommunicationMode == cmAsynchronous) {
      if (OnMessageArrive) OnMessageArrive(this, AConnection, AMsg);
    } else if (!FIsListener) {
      std::lock_guard<std::recursive_mutex> LLock(FLock);
      // A message nobody asked for is an error, handled by the catch below. Clearing the flag on
      // the first answer makes a second one an error as well.
      if (!FWaitingForAnswer) RaiseError(RSHL7UnexpectedMessage);
      FWaitingForAnswer = false;
      FReplyMsg = AMsg;
      FReplyResponse = srOK;
      // A single-thread sender needs no signal: GetReply sees the cleared flag.
      if (FCommunicationMode == cmSynchronous) FWaitEvent.SetEvent();
    } else if (FCommunicationMode == cmSynchronous) {
      // The handler has to set this to true; if it does not, the connection is dropped and its
      // reply is not sent.
      LResult = false;
      if (OnMessageReceive) OnMessageReceive(this, AConnection, AMsg, LResult, VReply);
    } else {
      auto LQueued = std::make_shared<TQueuedMessage>(AMsg, FReceiveTimeout);
      {
        std::lock_guard<std::recursive_mutex> LLock(FLock);
        FMsgQueue.push_back(LQueued);
      }
      // Blocks this connection's thread without FLock, so GetMessage and SendReply can run. After
      // a time-out the reply is empty: nothing is sent, and the connection stays open.
      LQueued->Wait();
      VReply = LQueued->Reply();
      std::lock_guard<std::recursive_mutex> LLock(FLock);
      // A message that was not answered may be in either list, depending on whether GetMessage
      // took it. Removing it from both keeps the application from picking up a message whose
      // waiter is gone.
      std::erase(FMsgQueue, LQueued);
      std::erase(FHndMsgQueue, LQueued);
    }
  } catch (const Exception& E) {
    if (OnReceiveError) {
      OnReceiveError(this, AConnection, AMsg, E, VReply, LResult);
    } else {
      // Without an OnReceiveError handler, an error drops the connection.
      LResult = false;
    }
  }
  return LResult;
}

}  // namespace Zarn
