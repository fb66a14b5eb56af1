// The FTP server's data connections and transfers, ABOR, the TLS commands and the commands
// that describe the server (HELP, FEAT, SYST, STAT, OPTS, MLST).
#include <Zarn/Protocols/FileTransfer/ZnFTPServer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <Zarn/Core/ZnIOHandler.h>
#include <Zarn/Core/ZnIOHandlerSocket.h>
#include <Zarn/Core/ZnSimpleServer.h>
#include <Zarn/Core/ZnTCPClient.h>
#include <Zarn/Core/ZnTCPConnection.h>
#include <Zarn/Protocols/FileTransfer/ZnFTPListOutput.h>
#include <Zarn/Protocols/Foundation/ZnGlobalProtocols.h>
#include <Zarn/Protocols/Foundation/ZnSSL.h>
#include <Zarn/Protocols/Foundation/ZnZLibCompressorBase.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

// Bulk transfers move this many bytes (100 KiB) per chunk, and TransferStream looks at the control
// connection after about the same amount. A larger value means fewer system calls, but an ABOR or
// a queued command waits longer before it is noticed.
constexpr int32_t CChunkSize = 102400;
// At most this many control lines wait for the end of a transfer.
constexpr size_t CMaxQueuedLines = 64;
// ms per wait round while a data connection is awaited or silent; the control connection is
// looked at between rounds.
constexpr int32_t CWaitRound = 100;

// Thrown in InitOperation when the wait for a client is ended or the client is refused.
// DoDataChannelOperation catches it with the other set-up failures, so what the client is told
// depends on the channel's replies and its stopped flag, not on this type.
ZN_EXCEPTION_CLASS(EZnFTPDataChannelStopped, EZnFTPServerException);

/// CR and LF made "?": a name written into a reply cannot start a reply line of its own.
std::string OneLine(std::string AText) {
  for (char& C : AText)
    if (C == '\r' || C == '\n') C = '?';
  return AText;
}

// The control connection's address family decides the family of the data connection in both
// directions. Without a socket or binding the answer is IPv4, so callers need no check of their
// own.
TZnIPVersion ControlIPVersion(TZnContext* AContext) {
  TZnIOHandlerSocket* LSocket = AContext->Connection()->Socket();
  return LSocket != nullptr && LSocket->Binding() != nullptr ? LSocket->Binding()->IPVersion() : Zn_IPv4;
}

// Gives the address that PORT, EPRT and a passive client are compared with when the same-address
// options are on. It is empty when the control connection has no socket binding.
std::string ControlPeerIP(TZnContext* AContext) {
  TZnIOHandlerSocket* LSocket = AContext->Connection()->Socket();
  return LSocket != nullptr && LSocket->Binding() != nullptr ? LSocket->Binding()->PeerIP() : std::string();
}

// Passive listeners bind to the address the client already reached on the control connection, not
// to every interface. An empty result means no socket binding, and OpenPassive answers that with
// 425.
std::string ControlLocalIP(TZnContext* AContext) {
  TZnIOHandlerSocket* LSocket = AContext->Connection()->Socket();
  return LSocket != nullptr && LSocket->Binding() != nullptr ? LSocket->Binding()->IP() : std::string();
}

/// A stream in front of another that calls APoll after every CChunkSize bytes read or
/// written (the MODE Z transfers, whose compressor runs the loop); after AStop a read
/// returns 0, so that the compressor ends.
class TPollingStream : public TStream {
public:
  TPollingStream(TStream* AInner, std::function<void()> APoll, std::function<bool()> AStop)
      : FInner(AInner), FPoll(std::move(APoll)), FStop(std::move(AStop)) {}
  // The stop flag is tested before and after the inner read, because Count may poll the control
  // connection and an ABOR found there stops the channel. Bytes read just before such a stop are
  // dropped, as their transfer is over.
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (FStop()) return 0;
    // The request is capped so that a compressor asking for a very large block still comes back
    // for a poll after at most one chunk.
    const int64_t LRead = FInner->Read(ABuffer, std::min<int64_t>(ACount, CChunkSize));
    Count(LRead);
    return FStop() ? 0 : LRead;
  }
  // A write is passed on whole, whatever its size, so one large block leads to one poll after it
  // and not to one per chunk.
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    const int64_t LWritten = FInner->Write(ABuffer, ACount);
    Count(LWritten);
    return LWritten;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override { return FInner->Seek(AOffset, AOrigin); }
  int64_t Size() override { return FInner->Size(); }

private:
  // Adds up moved bytes and polls once the sum reaches a chunk, then starts again from zero
  // without carrying the surplus. Two blocks of 60000 bytes make 120000, which gives one poll and
  // leaves FPending at 0. End of stream and errors (0 or less) do not count.
  void Count(int64_t ABytes) {
    if (ABytes <= 0) return;
    FPending += ABytes;
    if (FPending >= CChunkSize) {
      FPending = 0;
      FPoll();
    }
  }
  // Borrowed, not owned: the inner stream must outlive this object. TransferStream wraps either a
  // local text stream or the stream held by the data channel.
  TStream* FInner;
  std::function<void()> FPoll;
  std::function<bool()> FStop;
  int64_t FPending = 0;
};

}  // namespace

/// While a transfer runs, watches the control connection for urgent data (the Telnet Synch
/// or the urgent end of "ABOR" that clients send to abort): a client that aborts may stop
/// reading the data connection, and the transfer thread, blocked in a write to it, would
/// never reach its next look at the control connection. On an urgent ABOR the data socket
/// is shut down, which ends the blocked write; the ABOR itself is then read and answered as
/// always. Only for plain control connections (under TLS the bytes cannot be looked at, and
/// clients do not send urgent data there).
class TUrgentAbortWatch {
public:
  // The thread is started only when the control socket exists and carries plain text. In the other
  // cases the object stays without a thread, and an ABOR is noticed just by the polls between
  // chunks.
  TUrgentAbortWatch(TZnFTPServerContext& AContext, TZnDataChannel& AChannel) : FChannel(AChannel) {
    auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(AContext.Connection()->IOHandler());
    TZnIOHandlerSocket* LSocket = AContext.Connection()->Socket();
    if ((LTLS != nullptr && !LTLS->PassThrough()) || LSocket == nullptr || LSocket->Binding() == nullptr) return;
    const int LControl = LSocket->Binding()->Handle();
    if (LControl < 0) return;
    FThread = std::thread([this, LControl] { Run(LControl); });
  }
  // Joining here is what makes it valid for Run to hold a reference to the channel: the thread is
  // gone before DoDataChannelOperation closes and destroys it. It also covers an exception from
  // the transfer, since destroying a joinable std::thread would end the process. The join waits
  // for at most the current poll or pause, unless Run is held up by the socket lock.
  ~TUrgentAbortWatch() {
    FDone = true;
    if (FThread.joinable()) FThread.join();
  }
  TUrgentAbortWatch(const TUrgentAbortWatch&) = delete;
  TUrgentAbortWatch& operator=(const TUrgentAbortWatch&) = delete;

private:
  // Runs on its own thread and touches the control socket only by polling and peeking. Reading
  // commands and writing replies stay with the transfer thread, so the two never compete for
  // control bytes.
  void Run(int AControl) {
    while (!FDone) {
      pollfd LPoll{AControl, POLLPRI, 0};
      // The 50 ms limit is there for the destructor: without it the thread could sleep in poll
      // long after the transfer ended, and the join would hold up the final reply.
      if (poll(&LPoll, 1, 50) <= 0 || (LPoll.revents & POLLPRI) == 0) continue;
      char LBuf[512];
      // MSG_PEEK leaves the bytes in the socket, so that PollControl still reads the ABOR as a
      // command line and answers it. MSG_DONTWAIT keeps the thread from blocking when the urgent
      // mark is seen but no normal data can be read yet.
      const ssize_t LLen = recv(AControl, LBuf, sizeof(LBuf), MSG_PEEK | MSG_DONTWAIT);
      if (LLen > 0 && UpperCase(std::string(LBuf, static_cast<size_t>(LLen))).find("ABOR") != std::string::npos) {
        // The lock keeps Stop and the other Disconnect calls from closing the socket between the
        // handle check and the shutdown. Otherwise the number could already belong to another
        // connection. The socket is shut down and not closed, so the handle stays with its owner.
        std::lock_guard LLock(FChannel.FSocketLock);
        TZnIOHandlerSocket* LData = FChannel.Connection()->Socket();
        if (LData != nullptr && LData->Binding() != nullptr && LData->Binding()->Handle() >= 0)
          shutdown(LData->Binding()->Handle(), SHUT_RDWR);
        // One ABOR is enough: the data socket is shut down and there is nothing left to watch for
        // in this transfer.
        return;
      }
      // Urgent data without ABOR (yet): looked at again after a pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  TZnDataChannel& FChannel;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// ---------------------------------------------------------------------------------------
// The data channel

TZnDataChannel::TZnDataChannel(bool APASV, TZnFTPServerContext* AControlContext, bool ARequirePASVFromSameIP,
                               TZnFTPServer* AServer)
    : FContext(AControlContext), FServer(AServer), FPASV(APASV), FRequirePASVFromSameIP(ARequirePASVFromSameIP) {
  // Three replies are kept apart: one for success, one for failure, and the one that is sent in
  // the end. The last stays without a code until DoDataChannelOperation copies one of the others
  // into it, and a code of 0 there means that nothing is to be written.
  FOKReply = AServer->NewReply();
  FErrorReply = AServer->NewReply();
  FReplyToSend = AServer->NewReply();
  if (APASV) {
    auto LServer = std::make_unique<TZnSimpleServer>();
    LServer->SetBoundIP(ControlLocalIP(AControlContext));
    // The raw context pointer captured by both handlers stays valid because the context owns this
    // channel and so lives longer than it.
    LServer->OnBeforeBind = [AControlContext](TObject* ASender) { AControlContext->PortOnBeforeBind(ASender); };
    LServer->OnAfterBind = [AControlContext](TObject* ASender) { AControlContext->PortOnAfterBind(ASender); };
    FConnection = std::move(LServer);
  } else {
    FConnection = std::make_unique<TZnTCPClient>();
  }
  std::unique_ptr<TZnIOHandler> LHandler;
  TZnSSLIOHandlerSocketBase* LTLS = nullptr;
  if (auto* LSSL = dynamic_cast<TZnServerIOHandlerSSLBase*>(AServer->IOHandler())) {
    std::unique_ptr<TZnSSLIOHandlerSocketBase> LData = APASV ? LSSL->MakeFTPSvrPasv() : LSSL->MakeFTPSvrPort();
    // The connection starts in plain text even when TLS is wanted. InitOperation switches it over
    // once a peer is connected, since no handshake can take place on a socket that is still
    // listening or not yet connected.
    LData->SetPassThrough(true);
    LTLS = LData.get();
    LHandler = std::move(LData);
  } else if (AServer->IOHandler() != nullptr) {
    LHandler = AServer->IOHandler()->MakeClientIOHandler(nullptr);
  }
  if (LHandler) {
    // Ownership passes from the unique_ptr to the connection. SetManagedIOHandler(true) belongs
    // with release(): without it nobody would free the handler.
    FConnection->SetIOHandler(LHandler.release());
    FConnection->SetManagedIOHandler(true);
  } else {
    FConnection->CreateIOHandler();
  }
  const TZnIPVersion LVersion = ControlIPVersion(AControlContext);
  if (auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(FConnection->IOHandler())) LSocket->SetIPVersion(LVersion);
  // A silent data connection ends too.
  FConnection->IOHandler()->SetReadTimeout(AServer->DataConnectionTimeout());
  // A chunk goes in one system call each way: a bulk transfer needs no smaller steps.
  FConnection->IOHandler()->SetRecvBufferSize(CChunkSize);
  FConnection->IOHandler()->SetSendBufferSize(CChunkSize);
  // Protection is fixed when the channel is made. A PROT that arrives after PASV or PORT does not
  // change the channel already waiting; it applies from the next one.
  if (LTLS != nullptr && AControlContext->DataProtection() == ftpdpsPrivate) FNegotiateTLS = true;
}

// Disconnects under the socket lock and swallows exceptions, because one that left a destructor
// would end the process.
TZnDataChannel::~TZnDataChannel() {
  try {
    std::lock_guard LLock(FSocketLock);
    if (FConnection) FConnection->Disconnect(false);
  } catch (const std::exception&) {
    // Going anyway.
  }
}

// Empty until the socket has a handle, so a passive channel whose client has not connected yet
// gives no peer. InitOperation therefore asks only after Listen has succeeded.
std::string TZnDataChannel::PeerIP() const {
  TZnIOHandlerSocket* LSocket = FConnection ? FConnection->Socket() : nullptr;
  if (LSocket == nullptr || LSocket->Binding() == nullptr || !LSocket->Binding()->HandleAllocated()) return "";
  return LSocket->Binding()->PeerIP();
}

int32_t TZnDataChannel::PeerPort() const {
  TZnIOHandlerSocket* LSocket = FConnection ? FConnection->Socket() : nullptr;
  if (LSocket == nullptr || LSocket->Binding() == nullptr || !LSocket->Binding()->HandleAllocated()) return 0;
  return LSocket->Binding()->PeerPort();
}

// The same three values mean different ends of the connection. For a passive channel they are the
// local address and port to listen on; for an active one they are the client's address and port to
// connect to. Nothing is opened here.
void TZnDataChannel::SetPortParameters(const std::string& AIP, int32_t APort, TZnIPVersion AIPVersion) {
  if (auto* LServer = dynamic_cast<TZnSimpleServer*>(FConnection.get())) {
    LServer->SetBoundIP(AIP);
    LServer->SetBoundPort(APort);
    LServer->SetIPVersion(AIPVersion);
  } else if (auto* LClient = dynamic_cast<TZnTCPClient*>(FConnection.get())) {
    LClient->SetHost(AIP);
    LClient->SetPort(APort);
    LClient->SetIPVersion(AIPVersion);
  }
}

void TZnDataChannel::Stop() {
  // The flag is set before the socket closes, so that a read or write failing because of the close
  // already finds Stopped() true and is treated as an ended transfer. The polling loops use the
  // same flag to leave.
  FStopped = true;
  try {
    std::lock_guard LLock(FSocketLock);
    FConnection->Disconnect(false);
  } catch (const std::exception&) {
    // Closed either way.
  }
}

// Brings the data connection up: waits for the client on a passive channel, connects out on an
// active one, then starts TLS if the channel was made for it. Each failure leaves as an exception.
// The client has been answered by then, unless the channel was stopped or the control connection
// is gone.
void TZnDataChannel::InitOperation(bool AConnectMode) {
  try {
    // A configured timeout of zero or less becomes 1 ms, so the wait always has an end. The
    // deadline is a fixed point on the steady clock, so polls and clock changes do not stretch it.
    const auto LDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(FServer->DataConnectionTimeout(), 1));
    if (auto* LServer = dynamic_cast<TZnSimpleServer*>(FConnection.get())) {
      // A passive wait is cut into rounds of at most 100 ms. With 250 ms left the rounds are 100,
      // 100 and 50 ms, and the deadline test then throws the timeout. A client that connects
      // during a round ends the loop at once.
      TZnSocketHandle* LBinding = LServer->Binding();
      EZnFTPServerException::IfNotAssigned(LBinding, RSFTPCantOpenData);
      // The control connection is read between rounds: ABOR ends the wait.
      while (!LBinding->Select(static_cast<int32_t>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(LDeadline - std::chrono::steady_clock::now()).count(),
          0, CWaitRound)))) {
        if (!FServer->PollControl(*FContext) || FStopped) throw EZnFTPDataChannelStopped(RSFTPCantOpenData);
        if (std::chrono::steady_clock::now() >= LDeadline) throw EZnReadTimeout(RSFTPCantOpenData);
      }
      if (!LServer->Listen()) throw EZnFTPDataChannelStopped(RSFTPCantOpenData);
      if (FRequirePASVFromSameIP &&
          !FTPSameAddress(PeerIP(), ControlPeerIP(FContext), ControlIPVersion(FContext))) {
        // Not one byte to a stranger: refused before anything is sent.
        FContext->SetDataPortDenied(true);
        // Code 504 is also the signal to the catch block below, which keeps this reply and does
        // not replace it with the general 425. The connection is closed first and the exception
        // then takes the common way out.
        FErrorReply->SetReply(504, RSFTPSameIPAddress);
        FConnection->Disconnect(false);
        throw EZnFTPDataChannelStopped(RSFTPSameIPAddress);
      }
    } else if (auto* LClient = dynamic_cast<TZnTCPClient*>(FConnection.get())) {
      // This connect is a single blocking call limited by the timeout. Unlike the passive wait it
      // has no rounds, so control lines that arrive meanwhile are read later.
      LClient->SetConnectTimeout(std::max(FServer->DataConnectionTimeout(), 1));
      FServer->DoOnDataPortBeforeBind(FContext);
      LClient->Connect();
      FServer->DoOnDataPortAfterBind(FContext);
    }
    if (FNegotiateTLS) {
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(FConnection->IOHandler())) {
        // The server takes the client's role in the handshake when SSCN is on or CPSV made the
        // channel. That allows a transfer between two servers, where one side has to open the
        // handshake. The role must be set before pass-through ends, as that starts TLS.
        if (AConnectMode || FTLSClientRole) LTLS->SetIsPeer(false);
        LTLS->SetPassThrough(false);
      }
    }
  } catch (...) {
    // A stopped channel is not answered here. After an ABOR its error reply is 426, and
    // DoDataChannelOperation sends that followed by the 226, so a 425 from here would be one reply
    // too many.
    if (!FStopped && FContext->Connection()->Connected()) {
      try {
        // The refusal of a stranger, or else: no data connection came about.
        if (FErrorReply->NumericCode() != 504) FErrorReply->SetReply(425, RSFTPCantOpenData);
        FContext->Connection()->IOHandler()->Write(&FErrorReply->FormattedReply());
      } catch (const std::exception&) {
        // The control connection is gone too.
      }
    }
    // Rethrown so that the caller knows no transfer can start, even though the client may have its
    // answer.
    throw;
  }
}

// ---------------------------------------------------------------------------------------
// Contexts

TZnFTPServerContext::~TZnFTPServerContext() = default;

void TZnFTPServerContext::CreateDataChannel(bool APASV) {
  // The old channel is destroyed before the new one is built. Plain assignment would build the new
  // one first, and the old listener would still hold its port, which matters with a small
  // configured port range.
  FDataChannel.reset();
  FDataChannel = std::make_unique<TZnDataChannel>(APASV, this, FSecurityOptions.RequirePASVFromSameIP(), FServer);
}

void TZnFTPServerContext::KillDataChannel() { FDataChannel.reset(); }

// ---------------------------------------------------------------------------------------
// The transfer engine

bool TZnFTPServer::PollControl(TZnFTPServerContext& AContext) {
  // Reads what has arrived on the control connection without waiting. Commands in the transfer
  // table run at once and other lines are queued for after the transfer. False tells the caller to
  // stop: the channel was stopped or the control connection is lost. It runs on the transfer's own
  // thread, so handlers called here must not destroy the channel in use.
  TZnDataChannel* LChannel = AContext.FDataChannel.get();
  TZnIOHandler* LHandler = AContext.Connection()->IOHandler();
  try {
    // A read stops at the urgent mark (the last byte of an urgent "ABOR" CR LF comes in a
    // read of its own): read on while bytes keep arriving.
    for (int I = 0; I < 8; ++I) {
      // The size before the read shows whether bytes arrived. The loop ends as soon as a round
      // brings nothing new or a line feed is in the buffer, and eight rounds are the limit, so a
      // client sending slowly without a line end cannot hold up the transfer.
      TZnBuffer* LBuffer = LHandler->InputBuffer();
      const int32_t LBefore = LBuffer != nullptr ? LBuffer->Size() : 0;
      LHandler->CheckForDataOnSource(0);
      LBuffer = LHandler->InputBuffer();
      if (LBuffer == nullptr || LBuffer->Size() == LBefore || LBuffer->IndexOfByte(uint8_t(0x0A)) >= 0) break;
    }
    // Takes complete lines only. A partial command stays in the input buffer until a later poll
    // brings its line feed, so ReadCommandLine does not have to wait here.
    while (true) {
      TZnBuffer* LBuffer = LHandler->InputBuffer();
      if (LBuffer == nullptr || LBuffer->IndexOfByte(uint8_t(0x0A)) < 0) break;
      std::string LLine = ReadCommandLine(&AContext);
      if (LLine.empty()) continue;
      if (TransferCommands().HandleCommand(&AContext, LLine)) continue;
      if (LChannel == nullptr) continue;
      // With 64 lines waiting, the 65th one ends the session: 421 is written, the queue is dropped
      // and both connections are closed.
      if (LChannel->FQueue.size() >= CMaxQueuedLines) {
        // A client that sends without end during a transfer is not held in memory.
        std::unique_ptr<TZnReply> LReply = NewReply(421, RSFTPServiceNotAvailable);
        LHandler->Write(&LReply->FormattedReply());
        LChannel->FQueue.clear();
        LChannel->Stop();
        AContext.Connection()->Disconnect(false);
        return false;
      }
      LChannel->FQueue.push_back(LLine);
    }
    // The read above has taken in the client's close, if it came: its state tells, without
    // another receive.
    auto* LSocket = dynamic_cast<TZnIOHandlerSocket*>(LHandler);
    // A close counts only once the input buffer is empty. Bytes that came before the close, such
    // as an unfinished line, keep this test from reporting the end.
    if (LHandler->InputBufferIsEmpty() &&
        (LHandler->ClosedGracefully() || !LHandler->Opened() || (LSocket != nullptr && !LSocket->BindingAllocated()))) {
      if (LChannel != nullptr) LChannel->Stop();
      return false;
    }
  } catch (const std::exception&) {
    // The control connection failed: the transfer has no one to answer.
    if (LChannel != nullptr) LChannel->Stop();
    return false;
  }
  return LChannel == nullptr || !LChannel->Stopped();
}

// Moves the data in one of several ways. A string list is sent as lines; a stream is sent for
// ftpRetr and filled from the connection otherwise. Each way has a deflate variant. It returns
// normally both at the end of the data and after a stop, so the caller must look at Stopped() to
// tell them apart. Failures leave as exceptions.
void TZnFTPServer::TransferStream(TZnFTPServerContext& AContext, TZnDataChannel& AChannel) {
  TZnIOHandler* LData = AChannel.Connection()->IOHandler();
  const bool LDeflate = AContext.DataMode() == dmDeflate && FCompressor != nullptr;
  // The result of PollControl can be ignored here, because every reason for it to return false
  // also leaves the channel stopped, and the loops test that.
  auto Poll = [this, &AContext] { PollControl(AContext); };
  auto Stopped = [&AChannel] { return AChannel.Stopped(); };
  if (auto* LLines = dynamic_cast<TStrings*>(AChannel.Data())) {
    if (LDeflate) {
      // The compressor reads from a stream, so the listing is first joined into one text in memory
      // and then rewound. Without the rewind the compressor would start at the end and send
      // nothing.
      TStringStream LText("");
      for (int I = 0; I < LLines->Count(); ++I) {
        const std::string LLine = LLines->Get(I) + "\r\n";
        LText.Write(LLine.data(), static_cast<int64_t>(LLine.size()));
      }
      LText.SetPosition(0);
      TPollingStream LSource(&LText, Poll, Stopped);
      FCompressor->CompressFTPToIO(&LSource, LData, AContext.ModeZLevel(), AContext.ModeZWindowBits(),
                                   AContext.ModeZMemLevel(), AContext.ModeZStrategy());
      return;
    }
    // Ten lines per write, the control connection looked at between them.
    std::string LBlock;
    const int LCount = LLines->Count();
    for (int I = 0; I < LCount && !AChannel.Stopped(); ++I) {
      LBlock += LLines->Get(I);
      LBlock += "\r\n";
      // The first block holds one line and later ones up to ten, because index 0 already meets the
      // test. For 25 lines the writes carry 1, 10, 10 and 4 lines, with a poll after each but the
      // last.
      if (I % 10 == 0 || I == LCount - 1) {
        LData->Write(LBlock);
        LBlock.clear();
        if (I != LCount - 1) PollControl(AContext);
      }
    }
    return;
  }
  auto* LStream = dynamic_cast<TStream*>(AChannel.Data());
  if (LStream == nullptr) return;
  if (AChannel.FtpOperation() == ftpRetr) {
    if (LDeflate) {
      TPollingStream LSource(LStream, Poll, Stopped);
      FCompressor->CompressFTPToIO(&LSource, LData, AContext.ModeZLevel(), AContext.ModeZWindowBits(),
                                   AContext.ModeZMemLevel(), AContext.ModeZStrategy());
      return;
    }
    // The length is taken once, from the current position, so a REST offset is already left out
    // and data added to the file during the transfer is not sent. 250000 bytes go out as 102400,
    // 102400 and 45200, with a poll after the first two.
    int64_t LLeft = LStream->Size() - LStream->Position();
    while (LLeft > 0 && !AChannel.Stopped()) {
      TZnBytes LChunk(static_cast<size_t>(std::min<int64_t>(LLeft, CChunkSize)));
      const int64_t LRead = LStream->Read(LChunk.data(), static_cast<int64_t>(LChunk.size()));
      // A stream that runs out before its announced size ends the loop without an error; otherwise
      // a file shortened meanwhile would keep it going for ever.
      if (LRead <= 0) break;
      LChunk.resize(static_cast<size_t>(LRead));
      // The chunk is moved away and must not be used after this line. The count for LLeft
      // therefore comes from LRead and not from the chunk's size.
      LData->Write(std::move(LChunk));
      LLeft -= LRead;
      if (LLeft > 0) PollControl(AContext);
    }
    return;
  }
  // Receiving: until the client closes the data connection.
  if (LDeflate) {
    TPollingStream LTarget(LStream, Poll, Stopped);
    FCompressor->DecompressFTPFromIO(LData, &LTarget, AContext.ModeZWindowBits());
    return;
  }
  int64_t LUnpolled = 0;
  int32_t LSilent = 0;
  const int32_t LLimit = std::max(FDataConnectionTimeout, 1);
  while (!AChannel.Stopped()) {
    // What has arrived is taken at once; only a socket with nothing waits (in rounds).
    int32_t LRead = LData->ReadFromSource(false, 0, false);
    if (LRead < 0) LRead = LData->ReadFromSource(false, CWaitRound, false);
    TZnBuffer* LBuffer = LData->InputBuffer();
    // The buffer is emptied into the file before the read result is judged. Bytes that are still
    // there when the client's close is seen would be lost if the loop were left first.
    if (LBuffer != nullptr && LBuffer->Size() > 0) {
      LUnpolled += LBuffer->Size();
      LData->InputBufferToStream(LStream);
    }
    if (LRead == 0) break;
    if (LRead < 0) {
      // Silence is counted in whole rounds and set back to zero by any data. With a limit of 250
      // ms the third silent round brings the count to 300 and throws, so the real wait can exceed
      // the limit by almost a round.
      LSilent += CWaitRound;
      if (LSilent >= LLimit) EZnReadTimeout::Toss(RSFTPDataConnClosedAbnormally);
      PollControl(AContext);
      continue;
    }
    LSilent = 0;
    // While data flows quickly there are no silent rounds, so this poll per chunk is what lets an
    // ABOR through during a fast upload.
    if (LUnpolled >= CChunkSize) {
      LUnpolled = 0;
      PollControl(AContext);
    }
  }
}

// Runs a prepared transfer to its end on the calling thread: opens the connection, moves the data,
// closes, sends the final reply, destroys the channel and then runs the commands queued meanwhile.
// Channel pointers held by the caller are invalid afterwards. Without a channel it returns and
// does nothing.
void TZnFTPServer::DoDataChannelOperation(TZnCommand* ACommand, bool ASSCNOn) {
  if (ACommand == nullptr || ACommand->Context() == nullptr) return;
  auto* LContext = dynamic_cast<TZnFTPServerContext*>(ACommand->Context());
  if (LContext == nullptr || !LContext->FDataChannel) return;
  TZnDataChannel& LChannel = *LContext->FDataChannel;
  // The replies from here on are written straight to the control connection. If the command still
  // sent its own, the client would get an extra reply and lose step with the server.
  ACommand->SetPerformReply(false);
  // Tells CommandABOR that the channel is in use, so that it only stops the channel and leaves the
  // destruction to this method.
  LChannel.FInTransfer = true;
  bool LOpened = false;
  try {
    LChannel.InitOperation(ASSCNOn);
    LOpened = true;
  } catch (const std::exception&) {
    // Answered already (the error reply, written by InitOperation): one reply per command.
    // Only an ABOR that ended the wait leaves the command's 426 to be sent here.
    if (LChannel.Stopped()) LChannel.ReplyToSend().Assign(&LChannel.ErrorReply());
  }
  if (LOpened) {
    try {
      // The watch lives only inside this block. Its destructor joins the thread before either the
      // catch block or the code below goes on with the channel.
      TUrgentAbortWatch LWatch(*LContext, LChannel);
      TransferStream(*LContext, LChannel);
      // The TLS close exchange before the socket closes, so that the client sees a complete
      // stream and not a truncation.
      if (auto* LTLS = dynamic_cast<TZnSSLIOHandlerSocketBase*>(LChannel.Connection()->IOHandler());
          LTLS != nullptr && !LTLS->PassThrough() && !LChannel.Stopped() && LChannel.FtpOperation() == ftpRetr) {
        // Only a completed send gets here. When receiving, the client ends the stream, and after a
        // stop the socket is closed already.
        try {
          LTLS->EndTLS();
        } catch (const EZnException&) {
          // A client that closes without its own close_notify has the data.
        }
      }
      // A stopped transfer may come this way too, since TransferStream then returns normally.
      // CommandABOR has by then changed the OK reply to 426, so the client is not told that the
      // file is complete.
      LChannel.ReplyToSend().Assign(&LChannel.OKReply());
    } catch (const std::exception&) {
      // An urgent ABOR may have ended the transfer: it is read now, so that it answers
      // after the transfer's 426 as it does when it arrives between chunks.
      if (!LChannel.Stopped()) PollControl(*LContext);
      LChannel.ReplyToSend().Assign(&LChannel.ErrorReply());
    }
  }
  // The data connection is closed before the final reply goes out. In stream mode the close is
  // what marks the end of the file, so a client told 226 first could still be waiting for it.
  try {
    std::lock_guard LLock(LChannel.FSocketLock);
    LChannel.Connection()->Disconnect(false);
  } catch (const std::exception&) {
    // Closed either way.
  }
  TZnIOHandler* LControl = LContext->Connection()->IOHandler();
  if (LContext->Connection()->Connected()) {
    // Code 0 means that InitOperation has already answered, and nothing more is written for the
    // transfer itself.
    if (LChannel.ReplyToSend().NumericCode() != 0) LControl->Write(&LChannel.ReplyToSend().FormattedReply());
    // ABOR during the transfer: its 226 comes after the transfer's 426 (RFC 959 4.1.3).
    if (LChannel.FAbortPending) LControl->Write(&NewReply(226, RSFTPDataConnClosed)->FormattedReply());
  }
  // The queue is taken out before the channel that holds it is destroyed. The channel must be gone
  // before the lines run, because a queued PASV or PORT makes a new one and a queued RETR may come
  // back into this method.
  std::vector<std::string> LQueue = std::move(LChannel.FQueue);
  LContext->FDataChannel.reset();
  LContext->SetALLOSize(0);
  for (std::string& LLine : LQueue) {
    if (!LContext->Connection()->Connected()) break;
    // The handler works on a copy, so the reply for an unknown command can still quote the line as
    // the client sent it.
    std::string LData = LLine;
    if (!CommandHandlers().HandleCommand(LContext, LData)) DoReplyUnknownCommand(LContext, LLine);
  }
}

// ---------------------------------------------------------------------------------------
// Active and passive set-up

void TZnFTPServer::DenyDataPort(TZnCommand* ACmd, int32_t ACode, const std::string& AText) {
  // Every refused PORT or EPRT ends here. Besides the reply it removes any earlier channel and
  // marks the port as denied, so that a following RETR or LIST gets 425 and does not use a
  // connection the client no longer means.
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  LContext.SetDataPort(0);
  LContext.SetDataPortDenied(true);
  LContext.KillDataChannel();
  ACmd->Reply().SetReply(ACode, AText);
}

void TZnFTPServer::CommandPORT(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // Each new attempt starts with a clear flag, so an earlier refusal does not outlast a PORT that
  // succeeds.
  LContext.SetDataPortDenied(false);
  if (!RequireLogin(ACmd)) return;
  const std::string LWord = ACmd->CommandHandler()->Command();
  if (LContext.EPSVAll()) {
    ACmd->Reply().SetReply(501, Format(RSFTPNotAfterEPSVAll, LWord));
    return;
  }
  if (LContext.SecurityOptions().BlockAllPORTTransfers()) {
    DenyDataPort(ACmd, 502, RSFTPPORTDisabled);
    return;
  }
  LContext.SetPASV(false);
  if (ControlIPVersion(&LContext) == Zn_IPv6) {
    // PORT carries IPv4 only; EPRT (RFC 2428) is the way on IPv6.
    DenyDataPort(ACmd, 522, Format(RSFTPNetProtNotSup, "(2)"));
    return;
  }
  std::string LHost;
  int32_t LPort = 0;
  // Six decimal fields of 0-255: no field that overflows into the next, no host name.
  if (!FTPParsePortArgument(ACmd->UnparsedParams(), LHost, LPort) || LPort == 0) {
    DenyDataPort(ACmd, 501, Format(RSFTPInvalidParams, LWord));
    return;
  }
  const TZnFTPSecurityOptions& LOptions = LContext.SecurityOptions();
  // Port 1024 is refused as well; 1025 is the lowest one accepted while the option is on.
  if (LOptions.NoReservedRangePORT() && LPort <= 1024) {
    DenyDataPort(ACmd, 504, RSFTPPORTRange);
    return;
  }
  // Keeps the server from being told to open connections to a third machine. Transfers between two
  // servers need this option off, because there the two addresses differ by design.
  if (LOptions.RequirePORTFromSameIP() && !FTPSameAddress(LHost, ControlPeerIP(&LContext), Zn_IPv4)) {
    DenyDataPort(ACmd, 504, RSFTPSameIPAddress);
    return;
  }
  LContext.SetDataPort(LPort);
  // The channel is made but not connected. The connection is opened by InitOperation when a
  // transfer command arrives, so an unreachable port shows up there as 425 and not as an error to
  // PORT.
  LContext.CreateDataChannel(false);
  LContext.DataChannel()->SetPortParameters(LHost, LPort, Zn_IPv4);
  CmdCommandSuccessful(ACmd, 200);
}

void TZnFTPServer::CommandEPRT(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  LContext.SetDataPortDenied(false);
  if (!RequireLogin(ACmd)) return;
  LContext.SetPASV(false);
  const std::string LWord = ACmd->CommandHandler()->Command();
  if (LContext.EPSVAll()) {
    ACmd->Reply().SetReply(501, Format(RSFTPNotAfterEPSVAll, LWord));
    return;
  }
  if (Trim(ACmd->UnparsedParams()).empty()) {
    DenyDataPort(ACmd, 501, Format(RSFTPInvalidParams, LWord));
    return;
  }
  if (LContext.SecurityOptions().BlockAllPORTTransfers()) {
    DenyDataPort(ACmd, 502, RSFTPPORTDisabled);
    return;
  }
  int32_t LProto = 0;
  std::string LAddress;
  int32_t LPort = 0;
  if (!FTPParseEPRTArgument(ACmd->UnparsedParams(), LProto, LAddress, LPort)) {
    DenyDataPort(ACmd, 501, Format(RSFTPInvalidParams, LWord));
    return;
  }
  const TZnIPVersion LVersion = ControlIPVersion(&LContext);
  // The number in brackets is the protocol the client should use instead: 2 on an IPv6 control
  // connection, otherwise 1.
  const std::string LMismatch = std::string(RSFTPNetProtMismatch) + (LVersion == Zn_IPv6 ? " (2)" : " (1)");
  // The protocol in the argument must match the family of the control connection, as the channel
  // is opened in that family.
  if (!((LProto == 1 && LVersion == Zn_IPv4) || (LProto == 2 && LVersion == Zn_IPv6))) {
    DenyDataPort(ACmd, 522, LMismatch);
    return;
  }
  if (LPort <= 0) {
    DenyDataPort(ACmd, 500, RSFTPInvalidPort);
    return;
  }
  const TZnFTPSecurityOptions& LOptions = LContext.SecurityOptions();
  if (LOptions.NoReservedRangePORT() && LPort <= 1024) {
    DenyDataPort(ACmd, 504, RSFTPPORTRange);
    return;
  }
  // Host names are refused, so no name has to be looked up and the comparison with the control
  // connection's peer works on addresses.
  if (!FTPIsNumericAddress(LAddress, LVersion)) {
    DenyDataPort(ACmd, 500, RSFTPInvalidIP);
    return;
  }
  if (LOptions.RequirePORTFromSameIP() && !FTPSameAddress(LAddress, ControlPeerIP(&LContext), LVersion)) {
    DenyDataPort(ACmd, 504, RSFTPSameIPAddress);
    return;
  }
  LContext.SetDataPort(LPort);
  LContext.CreateDataChannel(false);
  LContext.DataChannel()->SetPortParameters(LAddress, LPort, LVersion);
  CmdCommandSuccessful(ACmd, 200);
}

// Puts the login and EPSV ALL checks in front of OpenPassive for PASV and SPSV. EPSV calls
// OpenPassive directly, because it is the one set-up command that stays allowed after EPSV ALL. On
// false the reply has already been set.
bool TZnFTPServer::InternalPASV(TZnCommand* ACommand, std::string& VIP, uint16_t& VPort, TZnIPVersion& VIPVersion) {
  if (!RequireLogin(ACommand)) return false;
  TZnFTPServerContext& LContext = ContextOf(ACommand);
  if (LContext.EPSVAll()) {
    ACommand->Reply().SetReply(501, Format(RSFTPNotAfterEPSVAll, ACommand->CommandHandler()->Command()));
    return false;
  }
  return OpenPassive(ACommand, VIP, VPort, VIPVersion);
}

// Opens the listener and gives back the address and port it really has. The client is not accepted
// here but in InitOperation, when the transfer command comes. On false the reply is set.
bool TZnFTPServer::OpenPassive(TZnCommand* ACommand, std::string& VIP, uint16_t& VPort, TZnIPVersion& VIPVersion) {
  TZnFTPServerContext& LContext = ContextOf(ACommand);
  VIP = ControlLocalIP(&LContext);
  if (VIP.empty()) {
    // A control connection without a socket has no address for a data connection.
    ACommand->Reply().SetReply(425, RSFTPCantOpenData);
    return false;
  }
  // Any free port (or one of the configured range): DefaultDataPort needs privileges and
  // would collide between clients.
  VPort = 0;
  VIPVersion = ControlIPVersion(&LContext);
  // The handler may change the address and port before the socket is bound, as both are passed by
  // reference. It has to run before SetPortParameters for its choice to count.
  DoOnPASVBeforeBind(&LContext, VIP, VPort, VIPVersion);
  LContext.CreateDataChannel(true);
  TZnDataChannel* LChannel = LContext.DataChannel();
  LChannel->SetPortParameters(VIP, VPort, VIPVersion);
  auto* LListener = static_cast<TZnSimpleServer*>(LChannel->Connection());
  // The configured range is used only if the handler left the port at 0 and both limits are above
  // 0. A port picked by the handler wins over the range.
  if (VPort == 0 && FPASVBoundPortMin > 0 && FPASVBoundPortMax > 0) {
    LListener->SetBoundPortMin(FPASVBoundPortMin);
    LListener->SetBoundPortMax(FPASVBoundPortMax);
  }
  try {
    LListener->BeginListen();
  } catch (const std::exception&) {
    LContext.KillDataChannel();
    ACommand->Reply().SetReply(425, RSFTPCantOpenData);
    return false;
  }
  // Read back from the binding, because port 0 only asked the system to choose one. This is the
  // number the reply must carry.
  VPort = static_cast<uint16_t>(LListener->Binding()->Port());
  VIP = LListener->Binding()->IP();
  LContext.SetPASV(true);
  return true;
}

void TZnFTPServer::CommandPASV(TZnCommand* ACmd) {
  if (ControlIPVersion(ACmd->Context()) == Zn_IPv6) {
    // The six-field reply has no room for an IPv6 address: EPSV (RFC 2428) is the way.
    if (!RequireLogin(ACmd)) return;
    ACmd->Reply().SetReply(522, Format(RSFTPNetProtNotSup, "(2)"));
    return;
  }
  std::string LIP;
  uint16_t LPort = 0;
  TZnIPVersion LVersion = Zn_IPv4;
  if (!InternalPASV(ACmd, LIP, LPort, LVersion)) return;
  // Runs after the listener is bound, so a change here alters only what the client is told. That
  // suits a server behind address translation, which must announce its public address.
  DoOnPASVReply(&ContextOf(ACmd), LIP, LPort, LVersion);
  std::replace(LIP.begin(), LIP.end(), '.', ',');
  // The port goes out as two byte values. Port 5001 becomes 19 and 137, since 19 * 256 + 137 =
  // 5001.
  ACmd->Reply().SetReply(227, Format(RSFTPPassiveMode, LIP + "," + std::to_string(LPort / 256) + "," +
                                                           std::to_string(LPort % 256)));
}

// Answers with the port alone and no address. The OnPASVReply event is not called, since there is
// no address to replace.
void TZnFTPServer::CommandSPSV(TZnCommand* ACmd) {
  std::string LIP;
  uint16_t LPort = 0;
  TZnIPVersion LVersion = Zn_IPv4;
  if (!InternalPASV(ACmd, LIP, LPort, LVersion)) return;
  ACmd->Reply().SetReply(227, std::to_string(LPort));
}

// A PASV whose data connection has the server act as the TLS client. The role is stored on the
// channel after CommandPASV has made it, and InitOperation applies it when the peer connects.
void TZnFTPServer::CommandCPSV(TZnCommand* ACmd) {
  if (FUseTLS == utNoTLSSupport || ControlIPVersion(ACmd->Context()) == Zn_IPv6) {
    CmdSyntaxError(ACmd);
    return;
  }
  CommandPASV(ACmd);
  if (TZnDataChannel* LChannel = ContextOf(ACmd).DataChannel(); LChannel != nullptr && LChannel->IsPASV())
    LChannel->SetTLSClientRole(true);
}

void TZnFTPServer::CommandEPSV(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const TZnIPVersion LControl = ControlIPVersion(&LContext);
  const std::string LArg = Trim(ACmd->UnparsedParams());
  TZnIPVersion LWanted = LControl;
  if (!LArg.empty()) {
    // A negative result means that the argument is not an accepted number. Only then is it
    // compared with ALL, and anything else gets 522.
    const int64_t LProto = FTPReadDecimal(LArg, 9999);
    if (LProto < 0) {
      if (TextIsSame(LArg, "ALL")) {
        // From now on PORT, EPRT, PASV and SPSV are refused with 501 for this session. The command
        // opens no listener itself.
        LContext.SetEPSVAll(true);
        ACmd->Reply().SetReply(200, RSFTPEPSVAllEntered);
      } else {
        ACmd->Reply().SetReply(522, Format(RSFTPNetProtNotSup, "(1,2)"));
      }
      return;
    }
    if (LProto == 1) {
      LWanted = Zn_IPv4;
    } else if (LProto == 2) {
      LWanted = Zn_IPv6;
    } else {
      ACmd->Reply().SetReply(522, std::string(RSFTPProtNotSup) + " (" + (LControl == Zn_IPv6 ? "2" : "1") + ")");
      return;
    }
  }
  // Asking for the other family is refused even if the host supports it, because the reply carries
  // no address and the client goes to the one it already uses for the control connection.
  if (LWanted != LControl) {
    ACmd->Reply().SetReply(522, std::string(RSFTPNetProtMismatch) + (LControl == Zn_IPv6 ? " (2)" : " (1)"));
    return;
  }
  std::string LIP;
  uint16_t LPort = 0;
  TZnIPVersion LVersion = LControl;
  if (!OpenPassive(ACmd, LIP, LPort, LVersion)) return;
  DoOnPASVReply(&LContext, LIP, LPort, LControl);
  // Only the port is filled in: port 5001 gives "|||5001|". The empty fields tell the client to
  // use the control connection's protocol and address.
  ACmd->Reply().SetReply(229, Format(RSFTPExtendedPassiveMode, "|||" + std::to_string(LPort) + "|"));
}

void TZnFTPServer::DoOnPASVBeforeBind(TZnFTPServerContext* AContext, std::string& VIP, uint16_t& VPort,
                                      TZnIPVersion AIPVersion) {
  if (OnPASVBeforeBind) OnPASVBeforeBind(AContext, VIP, VPort, AIPVersion);
}

void TZnFTPServer::DoOnPASVReply(TZnFTPServerContext* AContext, std::string& VIP, uint16_t& VPort,
                                 TZnIPVersion AIPVersion) {
  if (OnPASVReply) OnPASVReply(AContext, VIP, VPort, AIPVersion);
}

// ---------------------------------------------------------------------------------------
// TLS

void TZnFTPServer::CommandAUTH(TZnCommand* ACmd) {
  const std::string& LArg = ACmd->UnparsedParams();
  const bool LKnown = LArg == "TLS" || LArg == "SSL" || LArg == "TLS-C" || LArg == "TLS-P";
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
  // Needs a TLS-capable server handler, a control connection that can switch, and explicit or
  // required TLS. With implicit TLS the command is refused.
  if (!LKnown || dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr || LHandler == nullptr ||
      (FUseTLS != utUseRequireTLS && FUseTLS != utUseExplicitTLS)) {
    CmdSyntaxError(ACmd);
    return;
  }
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  ACmd->Reply().SetReply(234, RSFTPAuthSSL);
  // The 234 has to leave in plain text before pass-through ends. The client starts its handshake
  // when it has read this reply, so the other order would leave both sides waiting or reading the
  // wrong kind of bytes.
  ACmd->SendReply();
  LHandler->SetPassThrough(false);
  // The word also sets the starting protection of data connections: TLS and TLS-C begin clear, SSL
  // and TLS-P begin private. PROT can change it later.
  LContext.SetDataProtection(LArg == "TLS" || LArg == "TLS-C" ? ftpdpsClear : ftpdpsPrivate);
  LContext.SetAuthMechanism("TLS");
}

void TZnFTPServer::CommandPBSZ(TZnCommand* ACmd) {
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr) {
    CmdSyntaxError(ACmd);
    return;
  }
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // PBSZ needs an earlier AUTH, known by the stored mechanism. Under implicit TLS there is no
  // AUTH, so that case is let through.
  if (LContext.AuthMechanism().empty() && FUseTLS != utUseImplicitTLS) {
    ACmd->Reply().SetReply(503, RSFTPAuthDataRequired);
    return;
  }
  if (LContext.CCCIssued()) {
    ACmd->Reply().SetReply(503, RSFTPNotAfterCCC);
    return;
  }
  // The size kept is 0 whatever the client asks for. The argument is checked to be a number and
  // selects the reply text, but its value is not used.
  LContext.SetProtectionBufferSize(0);
  const std::string LArg = Trim(ACmd->UnparsedParams());
  if (FTPReadDecimal(LArg, INT64_MAX) < 0) {
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidParams, "PBSZ"));
    return;
  }
  ACmd->Reply().SetReply(200, LArg == "0" ? RSFTPPBSZZero : RSFTPPBSZOther);
  LContext.SetPBSZReceived(true);
}

void TZnFTPServer::CommandPROT(TZnCommand* ACmd) {
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) == nullptr) {
    CmdNotImplemented(ACmd);
    return;
  }
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  if (LContext.CCCIssued()) {
    ACmd->Reply().SetReply(503, RSFTPNotAfterCCC);
    return;
  }
  // PROT depends on PBSZ, which in turn depends on AUTH unless TLS is implicit. This flag carries
  // that order from one command to the next.
  if (!LContext.PBSZReceived()) {
    ACmd->Reply().SetReply(503, RSFTPPBSZAuthDataRequired);
    return;
  }
  const std::string& LArg = ACmd->UnparsedParams();
  if (LArg == "C") {
    LContext.SetDataProtection(ftpdpsClear);
    ACmd->Reply().SetReply(200, RSFTPPROTClear);
  } else if (LArg == "S" || LArg == "E") {
    ACmd->Reply().SetReply(536, RSFTPPROTLevelNotSupported);
  } else if (LArg == "P") {
    // Read when a data channel is made, so the client has to send PROT before the PASV or PORT it
    // is meant for.
    LContext.SetDataProtection(ftpdpsPrivate);
    ACmd->Reply().SetReply(200, RSFTPPROTPrivate);
  } else {
    ACmd->Reply().SetReply(504, RSFTPNotImplementedForParam);
  }
}

void TZnFTPServer::CommandCCC(TZnCommand* ACmd) {
  if (FUseTLS == utNoTLSSupport) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  auto* LHandler = dynamic_cast<TZnSSLIOHandlerSocketBase*>(ACmd->Context()->Connection()->IOHandler());
  if (!LContext.SecurityOptions().PermitCCC() || LHandler == nullptr) {
    ACmd->Reply().SetReply(534, RSFTPCCCNotPermitted);
    return;
  }
  ACmd->Reply().SetReply(200, RSFTPCCCSwitched);
  // The 200 is sent while TLS is still on, and only then is TLS ended. A reply sent afterwards
  // would reach the client in plain text while it may still expect a protected one.
  ACmd->SendReply();
  // close_notify without awaiting the client's: clients go on in plain text at once.
  if (!LHandler->PassThrough()) LHandler->EndTLSOneSided();
  // PBSZ and PROT are refused from here on. The data protection level is left as it was, so data
  // connections can stay private after the control connection has gone back to plain text.
  LContext.SetCCCIssued(true);
}

void TZnFTPServer::CommandSSCN(TZnCommand* ACmd) {
  if (FUseTLS == utNoTLSSupport) {
    CmdNotImplemented(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  // Without an argument the command changes nothing and reports the current state. The state is
  // handed over by RETR and STOR when a transfer starts, while listings pass false.
  const std::string LArg = Trim(ACmd->UnparsedParams());
  if (!LArg.empty()) {
    if (TextIsSame(LArg, "ON")) {
      LContext.SetSSCNActive(true);
    } else if (TextIsSame(LArg, "OFF")) {
      LContext.SetSSCNActive(false);
    } else {
      ACmd->Reply().SetReply(504, RSFTPNotImplementedForParam);
      return;
    }
  }
  ACmd->Reply().SetReply(200, LContext.SSCNActive() ? RSFTPSSCNOn : RSFTPSSCNOff);
}

// ---------------------------------------------------------------------------------------
// Transfer parameters and transfers

void TZnFTPServer::CommandREST(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  // 64-bit, not negative: resumes past 2 GiB work, "REST -5" is refused.
  const int64_t LPosition = FTPReadDecimal(Trim(ACmd->UnparsedParams()), INT64_MAX);
  if (LPosition < 0) {
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidParams, "REST"));
    return;
  }
  // Kept in the session until the next RETR or STOR uses it and sets it back to 0, so one REST
  // serves one transfer.
  ContextOf(ACmd).SetRestartPosition(LPosition);
  ACmd->Reply().SetReply(350, RSFTPFileActionPending);
}

void TZnFTPServer::CommandALLO(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  const std::string LArg = UpperCase(ACmd->UnparsedParams());
  std::string LValue;
  if (LArg.size() == 1) {
    LValue = LArg;
  } else if (LArg.size() > 2 && LArg.compare(0, 2, "R ") == 0) {
    LValue = LArg.substr(2);
  } else {
    ACmd->Reply().SetReply(504, RSFTPNotImplementedForParam);
    return;
  }
  // Advisory only (RFC 959): noted, never used to size a file.
  const int64_t LSize = FTPReadDecimal(Trim(LValue), INT64_MAX);
  // A value that cannot be read is noted as 0 and still gets 200. The note is cleared when the
  // next transfer ends.
  ContextOf(ACmd).SetALLOSize(LSize < 0 ? 0 : LSize);
  CmdCommandSuccessful(ACmd, 200);
}

// Runs the given opener and turns its failure into a reply. A null result means that the client's
// answer is settled and the caller just returns. An Exception gives 550 with its text and drops
// the waiting channel; an opener that yields no stream counts as an aborted file action and leaves
// the channel alone.
std::unique_ptr<TStream> TZnFTPServer::OpenTransferStream(
    TZnCommand* ACmd, const std::function<void(std::unique_ptr<TStream>&)>& AOpen) {
  std::unique_ptr<TStream> LStream;
  try {
    AOpen(LStream);
  } catch (const Exception& E) {
    ACmd->Reply().SetReply(550, OneLine(E.Message()));
    ACmd->SendReply();
    ContextOf(ACmd).KillDataChannel();
    return nullptr;
  }
  if (!LStream) CmdFileActionAborted(ACmd);
  return LStream;
}

// Needs an existing data channel, which the callers check. It hands the data over to the channel,
// sends the preliminary reply and runs the whole transfer before returning. The final replies are
// prepared first, because an ABOR read during the transfer overwrites them.
void TZnFTPServer::StartTransfer(TZnCommand* ACmd, TZnFTPOperation AOperation, std::unique_ptr<TObject> AData,
                                 int32_t ACode, const std::string& AText, bool ASSCNOn) {
  TZnDataChannel* LChannel = ContextOf(ACmd).DataChannel();
  LChannel->SetFtpOperation(AOperation);
  LChannel->SetData(std::move(AData));
  LChannel->OKReply().SetReply(226, RSFTPDataConnClosed);
  LChannel->ErrorReply().SetReply(426, RSFTPDataConnClosedAbnormally);
  ACmd->Reply().SetReply(ACode, AText);
  ACmd->SendReply();
  DoDataChannelOperation(ACmd, ASSCNOn);
}

void TZnFTPServer::CommandRETR(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  if (LContext.DataPortDenied()) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  const std::string LPath = PathOf(ACmd, ACmd->UnparsedParams());
  if (!HasFileSystem() && !OnRetrieveFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  std::unique_ptr<TStream> LStream = OpenTransferStream(ACmd, [&](std::unique_ptr<TStream>& VStream) {
    if (HasFileSystem()) {
      FFTPFileSystem->RetrieveFile(&LContext, LPath, VStream);
    } else {
      OnRetrieveFile(&LContext, LPath, VStream);
    }
  });
  if (!LStream) return;
  TZnDataChannel* LChannel = LContext.DataChannel();
  if (LChannel == nullptr) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  // A restart point beyond the end is cut to the file's size: REST 500 on a file of 300 bytes
  // sends nothing and ends normally.
  LStream->SetPosition(std::min(LContext.RestartPosition(), LStream->Size()));
  LContext.SetRestartPosition(0);
  StartTransfer(ACmd, ftpRetr, std::move(LStream), 150, RSFTPFileStatusOkay, LContext.SSCNActive());
}

void TZnFTPServer::CommandSTOR(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  if (LContext.DataChannel() == nullptr) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  // STOR, APPE and STOU share this handler, and the command word decides which one runs.
  const std::string LWord = UpperCase(ACmd->CommandHandler()->Command());
  const bool LAppend = LWord == "APPE";
  if (!HasFileSystem() && !OnStoreFile) {
    CmdNotImplemented(ACmd);
    return;
  }
  std::string LName = ACmd->UnparsedParams();
  std::string LPreliminary = RSFTPFileStatusOkay;
  if (LWord == "STOU") {
    // "Temp" and eight random hex digits, free in the FTP directory (nothing is made in the
    // server's own working directory).
    thread_local std::mt19937 LRandom{std::random_device{}()};
    bool LFree = false;
    // Tries up to 32 random names, each checked through the file system or the events. A size that
    // stays at -1 means that no such file was found. If every try hits an existing name, the
    // command is aborted before a stream is opened.
    for (int LTry = 0; LTry < 32 && !LFree; ++LTry) {
      char LText[16];
      std::snprintf(LText, sizeof(LText), "Temp%08X", static_cast<unsigned>(LRandom()));
      LName = LText;
      const std::string LPath = PathOf(ACmd, LName);
      if (HasFileSystem() || OnGetFileSize) {
        int64_t LSize = -1;
        DoOnGetFileSize(&LContext, LPath, LSize);
        LFree = LSize < 0;
      } else {
        bool LExists = false;
        DoOnFileExistCheck(&LContext, LPath, LExists);
        LFree = !LExists;
      }
    }
    if (!LFree) {
      CmdFileActionAborted(ACmd);
      return;
    }
    // The preliminary reply is how the client learns the name that was chosen.
    LPreliminary = Format(RSFTPFileUnique, LName);
  }
  const std::string LPath = PathOf(ACmd, LName);
  std::unique_ptr<TStream> LStream = OpenTransferStream(ACmd, [&](std::unique_ptr<TStream>& VStream) {
    if (HasFileSystem()) {
      FFTPFileSystem->StoreFile(&LContext, LPath, LAppend, VStream);
    } else {
      OnStoreFile(&LContext, LPath, LAppend, VStream);
    }
  });
  if (!LStream) return;
  // ALLO is advisory: it never sizes the stream.
  if (LAppend) {
    // APPE starts at the end of the existing file, whatever REST said. STOR starts at the REST
    // offset, or at 0 without one.
    LStream->SetPosition(LStream->Size());
  } else {
    LStream->SetPosition(LContext.RestartPosition());
    LContext.SetRestartPosition(0);
  }
  StartTransfer(ACmd, ftpStor, std::move(LStream), 150, LPreliminary, LContext.SSCNActive());
}

bool TZnFTPServer::HasListing() const { return OnListDirectory || HasFileSystem(); }

// Tells whether the a and T switches mean anything in the current format. In the DOS and
// OS-dependent formats they count only while the session does not use MS-DOS style; a null context
// is treated as not using it.
bool TZnFTPServer::SupportTaDirSwitches(TZnFTPServerContext* AContext) const {
  switch (FDirFormat) {
    case ftpdfUnix:
      return true;
    case ftpdfDOS:
    case ftpdfOSDependent:
      return AContext == nullptr || !AContext->MSDOSDirStyle();
    default:
      return false;
  }
}

// Builds the listing lines for LIST, NLST, MLSD, MLST and STAT without touching a data connection.
// The source fills an intermediate list, and the command word and ADetails choose how it is
// written out. In the DOS and OS-dependent formats AContext must not be null.
void TZnFTPServer::ListDirectory(TZnFTPServerContext* AContext, std::string APath, TStrings* ADest, bool ADetails,
                                 const std::string& ACmd, const std::string& ASwitches) {
  const bool LFacts = ACmd == "MLSD" || ACmd == "MLST";
  // A custom format covers only the free-form listings. MLSD and MLST have a prescribed syntax, so
  // they go through the normal output even then.
  if (FDirFormat == ftpdfCustom && !LFacts) {
    DoOnCustomListDirectory(AContext, APath, ADest, ACmd, ASwitches);
    return;
  }
  if (!HasListing()) throw EZnFTPServerNoOnListDirectory();
  TZnFTPListOutput LOutput;
  if ((FDirFormat == ftpdfDOS || FDirFormat == ftpdfOSDependent) && AContext->MSDOSDirStyle()) {
    LOutput.SetDirFormat(doWin32);
  } else if (FDirFormat == ftpdfEPLF) {
    LOutput.SetDirFormat(doEPLF);
  } else {
    LOutput.SetDirFormat(doUnix);
  }
  LOutput.SetPathProcessing(FPathProcessing);
  std::string LSwitches;
  if (ASwitches.find('l') != std::string::npos) LSwitches += 'l';
  if (SupportTaDirSwitches(AContext)) {
    if (ASwitches.find('a') != std::string::npos) LSwitches += 'a';
    if (ASwitches.find('T') != std::string::npos) LSwitches += 'T';
  }
  LOutput.SetSwitches(LSwitches);
  LOutput.SetExportTotalLine(true);
  if (APath.empty() || APath[0] != '/') APath = "/" + APath;
  if (HasFileSystem()) {
    FFTPFileSystem->ListDirectory(AContext, APath, &LOutput, ACmd, ASwitches);
  } else {
    OnListDirectory(AContext, APath, &LOutput, ACmd, ASwitches);
  }
  if (LFacts) {
    LOutput.MLISTOutputDir(ADest, AContext->MLSOpts());
  } else if (ADetails) {
    LOutput.LISTOutputDir(ADest);
  } else {
    LOutput.NLISTOutputDir(ADest);
  }
}

void TZnFTPServer::CommandLIST(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  if (LContext.DataPortDenied()) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  if (!HasListing() && FDirFormat == ftpdfCustom && !OnCustomListDirectory) {
    CmdNotImplemented(ACmd);
    return;
  }
  // LIST and NLST share this handler. Comparing with the LIST handler object decides between full
  // lines and bare names.
  const bool LDetails = ACmd->CommandHandler() == FCmdLIST;
  const std::string LWord = UpperCase(ACmd->CommandHandler()->Command());
  std::string LPath = ACmd->UnparsedParams();
  std::string LSwitches;
  if (!LPath.empty() && LPath[0] == '-') {
    // Fetch cuts the first word off the path: "-la docs" leaves "-la" as switches and "docs" as
    // the path.
    LSwitches = Fetch(LPath, " ");
    if (FDirFormat == ftpdfEPLF) LSwitches.erase(std::remove(LSwitches.begin(), LSwitches.end(), 'R'), LSwitches.end());
  }
  auto LLines = std::make_unique<TStringList>();
  // The listing is built completely before the preliminary reply, so a failure can still be
  // reported as an ordinary error. The waiting channel is dropped first, as no transfer will use
  // it.
  try {
    ListDirectory(&LContext, PathOf(ACmd, LPath), LLines.get(), LDetails, LWord, LSwitches);
  } catch (...) {
    LContext.KillDataChannel();
    throw;
  }
  TZnDataChannel* LChannel = LContext.DataChannel();
  if (LChannel == nullptr) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  const char* LText = FDirFormat == ftpdfEPLF                 ? RSFTPFileStatusOkay
                      : LDetails || !LSwitches.empty() ? RSFTPDataConnToOpen
                                                       : RSFTPDataConnNList;
  StartTransfer(ACmd, ftpRetr, std::move(LLines), 125, LText, false);
}

void TZnFTPServer::CommandMLSD(TZnCommand* ACmd) {
  if (!HasListing()) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  if (LContext.DataChannel() == nullptr) {
    ACmd->Reply().SetReply(425, RSFTPCantOpenData);
    return;
  }
  auto LLines = std::make_unique<TStringList>();
  try {
    // The false for details has no effect, because the MLSD word already selects the fact format.
    ListDirectory(&LContext, PathOf(ACmd, ACmd->UnparsedParams()), LLines.get(), false, "MLSD", "");
  } catch (...) {
    LContext.KillDataChannel();
    throw;
  }
  StartTransfer(ACmd, ftpRetr, std::move(LLines), 125, RSFTPFileStatusOkay, false);
}

// Answers on the control connection and needs no data channel. The entry comes from the OnMLST
// event if set, otherwise from ListDirectory, and is placed between a Begin and an End line in a
// 250 reply.
void TZnFTPServer::CommandMLST(TZnCommand* ACmd) {
  if (!HasListing() && !OnMLST) {
    CmdSyntaxError(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string LPath = PathOf(ACmd, ACmd->UnparsedParams());
  TStringList LLines;
  if (OnMLST) {
    TZnFTPListOutput LOutput;
    OnMLST(&LContext, LPath, &LOutput);
    LOutput.MLISTOutputDir(&LLines, LContext.MLSOpts());
  } else {
    ListDirectory(&LContext, LPath, &LLines, true, "MLST", "");
  }
  ACmd->Reply().Clear();
  SetRFCReplyFormat(&ACmd->Reply());
  ACmd->Reply().SetCode("250");
  ACmd->Reply().Text().Add("Begin");
  for (int I = 0; I < LLines.Count(); ++I) ACmd->Reply().Text().Add(OneLine(LLines[I]));
  ACmd->Reply().Text().Add("End");
}

// Covers three cases: nothing to abort, a transfer in progress, and a channel that is set up but
// idle. During a transfer it is called from PollControl, deep inside the code that uses the
// channel.
void TZnFTPServer::CommandABOR(TZnCommand* ACmd) {
  if (!RequireLogin(ACmd)) return;
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  TZnDataChannel* LChannel = LContext.DataChannel();
  if (LChannel == nullptr || LChannel->Stopped()) {
    CmdCommandSuccessful(ACmd, 226);
    return;
  }
  // Both replies become 426, because a stopped transfer may end by a normal return or by an
  // exception, and either way must report the abort.
  LChannel->OKReply().SetReply(426, RSFTPDataConnClosedAbnormally);
  LChannel->ErrorReply().SetReply(426, RSFTPDataConnClosedAbnormally);
  LChannel->Stop();
  // The channel must not be destroyed here, as the transfer loop below on the call stack still
  // uses it. DoDataChannelOperation sends the 426, then the pending 226, and removes the channel
  // itself.
  if (LChannel->FInTransfer) {
    // Answered after the transfer's own final reply.
    LChannel->FAbortPending = true;
    ACmd->SetPerformReply(false);
    return;
  }
  // No transfer has begun, so the listener or prepared connection can simply be removed and a
  // single 226 is enough.
  LContext.KillDataChannel();
  ACmd->Reply().SetReply(226, RSFTPDataConnClosed);
}

void TZnFTPServer::CommandSTAT(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string LArg = ACmd->UnparsedParams();
  if (Trim(LArg).empty() && LContext.SecurityOptions().DisableSTATCommand()) {
    CmdNotImplemented(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  TZnDataChannel* LChannel = LContext.DataChannel();
  // With a path and no live data channel, STAT is a listing sent over the control connection. If a
  // channel exists, the path is ignored and the server status is given.
  if (!Trim(LArg).empty() && (LChannel == nullptr || LChannel->Stopped())) {
    std::string LPath = LArg;
    std::string LSwitches;
    if (!LPath.empty() && LPath[0] == '-') LSwitches = Fetch(LPath, " ");
    TStringList LLines;
    ListDirectory(&LContext, PathOf(ACmd, LPath), &LLines, true, "STAT", LSwitches);
    // One leading blank on every listing line: a line beginning "213 " cannot end the reply.
    std::string LText = Format(RSFTPStatusBegin, RSFTPFileStatusOkay) + "\r\n";
    for (int I = 0; I < LLines.Count(); ++I) LText += " " + OneLine(LLines[I]) + "\r\n";
    // The opening line and the listing are written directly, and the 213 set below then closes the
    // reply when the command handler sends it.
    LContext.Connection()->IOHandler()->Write(LText);
    ACmd->Reply().SetReply(213, RSFTPEndOfStatus);
    return;
  }
  ACmd->Reply().Clear();
  ACmd->Reply().SetCode("211");
  if (OnStat) {
    SetRFCReplyFormat(&ACmd->Reply());
    TStringList LStatus;
    OnStat(&LContext, &LStatus);
    for (int I = 0; I < LStatus.Count(); ++I)
      ACmd->Reply().Text().Add((I == 0 ? "" : "     ") + OneLine(TrimLeft(LStatus[I])));
  }
  ACmd->Reply().Text().Add(RSFTPEndOfStatus);
}

// ---------------------------------------------------------------------------------------
// Descriptions: HELP, FEAT, SYST, OPTS

bool TZnFTPServer::HelpListed(const std::string& ACommand) const {
  const std::string C = UpperCase(ACommand);
  if (C == "SIZE") return static_cast<bool>(OnGetFileSize);
  if (C == "MDTM") return OnGetFileDate || HasFileSystem();
  if (C == "AUTH") return FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS;
  for (const char* LTLS : {"PBSZ", "PROT", "CCC", "MIC", "CONF", "ENC", "SSCN", "CPSV"})
    if (C == LTLS) return FUseTLS != utNoTLSSupport;
  if (C == "MFMT" || C == "MFF") return OnSetModifiedTime || HasFileSystem();
  for (const char* LSum : {"MD5", "MMD5", "XCRC", "XMD5"})
    if (C == LSum) return OnCRCFile || HasFileSystem();
  if (C == "COMB") return OnCombineFiles || HasFileSystem();
  return true;
}

bool TZnFTPServer::HelpUnimplemented(const std::string& ACommand, std::string& VText) const {
  // Every command the tests below can mark has its line here. A command added to the tests without
  // one would return true and leave VText as the caller passed it.
  static constexpr std::pair<const char*, const char*> LTexts[] = {
      {"RETR", "RETR        (retrieve); unimplemented."},
      {"STOR", "STOR        (store); unimplemented."},
      {"STOU", "STOU        (store unique); unimplemented."},
      {"APPE", "APPE        (append); unimplemented."},
      {"RNFR", "RNFR        (rename from); unimplemented."},
      {"RNTO", "RNTO        (rename to); unimplemented."},
      {"DELE", "DELE        (delete); unimplemented."},
      {"LIST", "LIST        (list); unimplemented."},
      {"NLST", "NLIST       (name-list); unimplemented."},
      {"CWD", "CWD         (change working directory); unimplemented."},
      {"XCWD", "XCWD        (change working directory); unimplemented."},
      {"CDUP", "CDUP        (change to parent directory); unimplemented."},
      {"XCUP", "XCDUP       (change to parent directory); unimplemented."},
      {"RMD", "RMD         (remove Directory); unimplemented."},
      {"XRMD", "XRMD        (remove Directory); unimplemented."},
      {"MKD", "MKD         (make Directory); unimplemented."},
      {"XMKD", "XMKD        (make Directory); unimplemented."},
      {"SYST", "SYST        (system); unimplemented."}};
  const std::string C = UpperCase(ACommand);
  const bool LFS = HasFileSystem();
  bool LMarked = false;
  if (C == "RETR") {
    LMarked = !OnRetrieveFile && !LFS;
  } else if (C == "STOR" || C == "STOU" || C == "APPE") {
    LMarked = !OnStoreFile && !LFS;
  } else if (C == "RNFR" || C == "RNTO") {
    LMarked = !OnRenameFile && !LFS;
  } else if (C == "DELE") {
    LMarked = !OnDeleteFile && !LFS;
  } else if (C == "LIST" || C == "NLST") {
    LMarked = !HasListing() || (FDirFormat == ftpdfCustom && !OnCustomListDirectory);
  } else if (C == "CWD" || C == "XCWD" || C == "CDUP" || C == "XCUP") {
    LMarked = !OnChangeDirectory && !LFS;
  } else if (C == "RMD" || C == "XRMD") {
    LMarked = !OnRemoveDirectory && !LFS;
  } else if (C == "MKD" || C == "XMKD") {
    LMarked = !OnMakeDirectory && !LFS;
  } else if (C == "SYST") {
    LMarked = FFTPSecurityOptions.DisableSYSTCommand() || (FDirFormat == ftpdfCustom && Trim(FCustomSystID).empty());
  }
  if (!LMarked) return false;
  for (const auto& [LName, LText] : LTexts)
    if (C == LName) VText = LText;
  return true;
}

void TZnFTPServer::CommandHELP(TZnCommand* ACmd) {
  TZnCommandHandlers& LTable = CommandHandlers();
  const std::string LArg = Trim(ACmd->UnparsedParams());
  if (!LArg.empty()) {
    std::string LWanted = LArg;
    LWanted = Fetch(LWanted, " ");
    for (int I = 0; I < LTable.Count(); ++I) {
      TZnCommandHandler* LHandler = LTable[I];
      if (!TextIsSame(LHandler->Command(), LWanted)) continue;
      // A hidden or unlisted command leaves the loop and gets the same 502 as an unknown one, so
      // HELP with a name agrees with the full list.
      if (!LHandler->HelpVisible() || !HelpListed(LHandler->Command())) break;
      std::string LText;
      ACmd->Reply().Clear();
      ACmd->Reply().SetCode("214");
      if (HelpUnimplemented(LHandler->Command(), LText)) {
        ACmd->Reply().Text().Add(LText);
      } else {
        ACmd->Reply().Text().Assign(&LHandler->Description());
      }
      return;
    }
    ACmd->Reply().SetReply(502, Format(RSFTPHelpUnknownCommand, UpperCase(LWanted)));
    return;
  }
  TStringList LNames;
  for (int I = 0; I < LTable.Count(); ++I) {
    TZnCommandHandler* LHandler = LTable[I];
    if (!LHandler->HelpVisible() || !HelpListed(LHandler->Command())) continue;
    std::string LText;
    // An asterisk after the name marks a command the server knows but cannot carry out with its
    // present set-up. Otherwise the handler's own mark is used.
    LNames.Add(LHandler->Command() + (HelpUnimplemented(LHandler->Command(), LText) ? std::string("*")
                                                                                    : LHandler->HelpSuperScript()));
  }
  LNames.Sort();
  std::vector<std::string> LSorted;
  for (int I = 0; I < LNames.Count(); ++I) LSorted.push_back(LNames[I]);
  ACmd->Reply().Clear();
  ACmd->Reply().SetCode("214");
  ACmd->Reply().Text().SetText(std::string(RSFTPHelpBegining) + "\r\n" + HelpText(LSorted) + FEndOfHelpLine +
                               (FEndOfHelpLine.empty() ? "\r\n" : ""));
}

// Writes the facts the server can supply, with an asterisk after those enabled for this session.
// Size, Type and Modify are always named, the rest only if AFacts has them. With no extra facts
// and just size enabled the line is "MLST size*;Type;Modify;".
std::string TZnFTPServer::MLSFEATLine(TZnMLSDAttrs AFacts, TZnFTPFactOutputs AEnabled) {
  std::string LResult = "MLST ";
  auto Fact = [&](const char* AName, TZnFTPFactOutput AFact) {
    LResult += AName;
    LResult += AEnabled.Contains(AFact) ? "*;" : ";";
  };
  Fact("size", Size);
  Fact("Type", ItemType);
  if (AFacts.Contains(mlsdPerms)) Fact("Perm", Perm);
  if (AFacts.Contains(mlsdFileCreationTime)) Fact("Create", CreateTime);
  Fact("Modify", Modify);
  if (AFacts.Contains(mlsdUnixModes)) Fact("UNIX.mode", UnixMODE);
  if (AFacts.Contains(mlsdUnixOwner)) Fact("UNIX.owner", UnixOwner);
  if (AFacts.Contains(mlsdUnixGroup)) Fact("UNIX.group", UnixGroup);
  if (AFacts.Contains(mlsdUniqueID)) Fact("Unique", Unique);
  if (AFacts.Contains(mlsdFileLastAccessTime)) Fact("Windows.lastaccesstime", LastAccessTime);
  if (AFacts.Contains(mlsdWin32Attributes)) Fact("Win32.ea", WinAttribs);
  return LResult;
}

// Builds the list from what is configured at the moment: events, file system, TLS mode, compressor
// and directory format. A command made dependent on a new event needs its condition here too, or
// clients will be offered something that is refused.
void TZnFTPServer::CommandFEAT(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const bool LFS = HasFileSystem();
  const bool LTLS = FUseTLS != utNoTLSSupport;
  TStrings& L = ACmd->Reply().Text();
  ACmd->Reply().Clear();
  SetRFCReplyFormat(&ACmd->Reply());
  ACmd->Reply().SetCode("211");
  L.Add(RSFTPFeatExtensions);
  if (dynamic_cast<TZnServerIOHandlerSSLBase*>(IOHandler()) != nullptr && FUseTLS != utUseImplicitTLS)
    L.Add("AUTH TLS;AUTH TLS-C;SSL;TLS-P;");
  if (LTLS && LContext.SecurityOptions().PermitCCC()) L.Add("CCC");  // offered only where it is allowed
  if (OnClientID) L.Add("CLNT");
  if (OnCombineFiles || LFS) L.Add("COMB target;source_list");
  if (LTLS && ControlIPVersion(&LContext) == Zn_IPv4) L.Add("CPSV");
  L.Add("EPRT");
  L.Add("EPSV");
  if (HasListing()) L.Add(std::string("LIST -l") + (SupportTaDirSwitches(&LContext) ? "aT" : ""));
  if (OnGetFileDate || LFS) {
    L.Add("MDTM");
    if (OnSetModifiedTime) L.Add("MDTM YYYYMMDDHHMMSS filename");
  }
  if (OnSetCreationTime) L.Add("MFCT");
  // Collects only the facts that some handler can change, and the MFF line is left out when there
  // are none.
  std::string LMFF;
  if (OnSetCreationTime) LMFF += "Create;";
  if (OnSetModifiedTime || LFS) LMFF += "Modify;";
  if (OnSiteCHMOD) LMFF += "Unix.mode;";
  if (OnSiteCHOWN) LMFF += "Unix.owner;";
  if (OnSiteCHGRP) LMFF += "Unix.group;";
  if (OnSiteUTIME) LMFF += "Windows.lastaccesstime;";
  if (OnSetATTRIB) LMFF += "Win32.ea;";
  if (!LMFF.empty()) L.Add("MFF " + LMFF);
  if (OnSetModifiedTime || LFS) L.Add("MFMT");
  if (HasListing()) {
    L.Add("MLSD");
    L.Add(MLSFEATLine(FMLSDFacts, LContext.MLSOpts()));
  }
  if (FCompressor != nullptr) L.Add("MODE Z");
  if (LTLS) {
    L.Add("PBSZ");
    L.Add("PROT");
  }
  L.Add("REST STREAM");
  std::string LSite = "SITE ZONE";
  if (OnSetATTRIB) LSite += ";ATTRIB";
  if (OnSiteUMASK) LSite += ";UMASK";
  if (OnSiteCHMOD) LSite += ";CHMOD";
  if (FDirFormat == ftpdfDOS) LSite += ";DIRSTYLE";
  if (OnSiteUTIME || OnSetModifiedTime) LSite += ";UTIME";
  if (OnSiteCHOWN) LSite += ";CHOWN";
  if (OnSiteCHGRP) LSite += ";CHGRP";
  L.Add(LSite);
  if (OnGetFileSize || LFS) L.Add("SIZE");
  L.Add("SPSV");
  if (LTLS) L.Add("SSCN");
  if (HasListing()) L.Add(std::string("STAT -l") + (SupportTaDirSwitches(&LContext) ? "aT" : ""));
  if (FPathProcessing != ftppCustom) L.Add("TVFS");
  if (OnCRCFile || LFS) {
    L.Add("XCRC filename;start;end");
    L.Add("XMD5 filename;start;end");
  }
  L.Add(RSFTPFeatCompliance);
  L.Add(RSFTPFeatEnd);
}

// Clients choose their listing parser by this text, so it has to fit the format ListDirectory
// produces. The custom text can be returned as it is, because CommandSYST refuses the command
// beforehand when it is blank.
std::string TZnFTPServer::DoSysType(TZnFTPServerContext*) const {
  switch (FDirFormat) {
    case ftpdfDOS:
    case ftpdfOSDependent:
      return "Windows_NT";
    case ftpdfCustom:
      return FCustomSystID;
    default:
      return "UNIX Type: L8";
  }
}

void TZnFTPServer::CommandSYST(TZnCommand* ACmd) {
  if (ContextOf(ACmd).SecurityOptions().DisableSYSTCommand() ||
      (FDirFormat == ftpdfCustom && Trim(FCustomSystID).empty())) {
    CmdNotImplemented(ACmd);
    return;
  }
  if (!RequireLogin(ACmd)) return;
  ACmd->Reply().SetReply(215, DoSysType(&ContextOf(ACmd)));
}

void TZnFTPServer::CommandOPTS(TZnCommand* ACmd) {
  ACmd->Reply().Clear();
  std::string LArg = ACmd->UnparsedParams();
  // Fetch shortens the string it reads from, so the first word is taken from a copy and the option
  // handlers still get the whole argument.
  std::string LRest = LArg;
  const std::string LFirst = Fetch(LRest, " ");
  if (TextIsSame(LFirst, "MLST") && !HasListing()) {
    ACmd->Reply().SetReply(501, RSFTPOptionNotRecog);
    return;
  }
  // The option's own handler has sent its reply by then, so the outer OPTS command must stay
  // silent.
  if (OPTSCommands().HandleCommand(ACmd->Context(), LArg)) {
    ACmd->SetPerformReply(false);
    return;
  }
  ACmd->Reply().SetReply(501, RSFTPOptionNotRecog);
}

void TZnFTPServer::CommandOptsMLST(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string& LArg = ACmd->UnparsedParams();
  if (LArg.find(' ') != std::string::npos) {
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidOps, "MLST"));
    return;
  }
  struct TFact {
    const char* Name;
    TZnFTPFactOutput Fact;
    // Otherwise the value is the TZnMLSDAttr that must be in the server's fact set before a client
    // may turn the fact on.
    int Attr;  // -1: always accepted
  };
  // In the order the reply names them.
  static constexpr TFact LFacts[] = {{"size", Size, -1},
                                     {"type", ItemType, -1},
                                     {"perm", Perm, mlsdPerms},
                                     {"create", CreateTime, mlsdFileCreationTime},
                                     {"modify", Modify, -1},
                                     {"UNIX.mode", UnixMODE, mlsdUnixModes},
                                     {"UNIX.owner", UnixOwner, mlsdUnixOwner},
                                     {"UNIX.group", UnixGroup, mlsdUnixGroup},
                                     {"unique", Unique, mlsdUniqueID},
                                     {"windows.lastaccesstime", LastAccessTime, mlsdFileLastAccessTime},
                                     {"win32.ea", WinAttribs, mlsdWin32Attributes}};
  std::vector<std::string> LNames;
  {
    std::string LRest = Trim(LArg);
    while (!LRest.empty()) LNames.push_back(Trim(Fetch(LRest, ";")));
  }
  TZnFTPFactOutputs LAccepted;
  // Names that are unknown or not offered are dropped without an error, and repeated ones make no
  // difference. "size;foo;modify;" enables size and modify and is answered with those two. An
  // empty argument turns every fact off.
  for (const std::string& LName : LNames)
    for (const TFact& LFact : LFacts)
      if (TextIsSame(LName, LFact.Name) &&
          (LFact.Attr < 0 || FMLSDFacts.Contains(static_cast<TZnMLSDAttr>(LFact.Attr))))
        LAccepted.Include(LFact.Fact);
  // Replaces the earlier choice as a whole, so facts the client does not name again are switched
  // off.
  LContext.SetMLSOpts(LAccepted);
  std::string LList;
  for (const TFact& LFact : LFacts)
    if (LAccepted.Contains(LFact.Fact)) LList += std::string(LFact.Name) + ";";
  ACmd->Reply().SetReply(200, TrimRight(Format(RSFTPMLSTOpts, LList)));
}

void TZnFTPServer::CommandOptsMODEZ(TZnCommand* ACmd) {
  TZnFTPServerContext& LContext = ContextOf(ACmd);
  const std::string LArg = Trim(ACmd->UnparsedParams());
  // Shows the settings in force, so it has to be called after they have been changed or reset.
  auto Report = [&] {
    ACmd->Reply().Clear();
    ACmd->Reply().SetCode("200");
    ACmd->Reply().Text().Add(RSFTPModeZEngine);
    ACmd->Reply().Text().Add(Format(RSFTPModeZLevel, LContext.ModeZLevel()));
    ACmd->Reply().Text().Add(Format(RSFTPModeZMethod, 8));
  };
  // The command without options puts the compression settings back to their defaults and reports
  // them.
  if (LArg.empty()) {
    LContext.ResetZLibSettings();
    Report();
    return;
  }
  std::vector<std::string> LWords;
  {
    std::string LRest = LArg;
    while (!Trim(LRest).empty()) {
      LRest = TrimLeft(LRest);
      LWords.push_back(Fetch(LRest, " "));
    }
  }
  bool LAccepted = false;
  int64_t LLevel = -1;
  // Options are read as name and value pairs, so "LEVEL 5 METHOD 8" takes two rounds. A bad first
  // pair ends the reading and leads to 501; a bad later one is skipped and the others still count.
  for (size_t I = 0; I < LWords.size(); I += 2) {
    const std::string& LOption = LWords[I];
    const bool LHasValue = I + 1 < LWords.size();
    const std::string LValue = LHasValue ? LWords[I + 1] : std::string();
    const bool LKnown = TextIsSame(LOption, "ENGINE") || TextIsSame(LOption, "LEVEL") ||
                        TextIsSame(LOption, "METHOD") || TextIsSame(LOption, "BLOCKSIZE") ||
                        TextIsSame(LOption, "EXTRA");
    if (!LKnown || !LHasValue) {
      if (I == 0) break;  // the first pair decides whether the command is understood
      continue;
    }
    if (TextIsSame(LOption, "ENGINE")) {
      LAccepted = true;
    } else if (TextIsSame(LOption, "LEVEL")) {
      const int64_t LValueNumber = FTPReadDecimal(LValue, 9);
      // Only levels 0 to 7 are taken. Another value leaves LLevel alone and does not by itself
      // make the command accepted.
      if (LValueNumber >= 0 && LValueNumber <= 7) {
        LLevel = LValueNumber;
        LAccepted = true;
      }
    } else if (TextIsSame(LOption, "METHOD") || TextIsSame(LOption, "BLOCKSIZE")) {
      // The number is only checked for being one. METHOD and BLOCKSIZE are accepted but change no
      // setting.
      int64_t LNumber = 0;
      if (TryStrToInt64(LValue, LNumber)) LAccepted = true;
    } else if (TextIsSame(LValue, "ON") || TextIsSame(LValue, "OFF")) {
      LAccepted = true;
    }
  }
  if (!LAccepted) {
    // The error quotes the raw line without its first word, so the client sees the option text as
    // it was typed.
    std::string LLine = ACmd->RawLine();
    Fetch(LLine, " ");
    ACmd->Reply().SetReply(501, Format(RSFTPInvalidOps, TrimLeft(LLine)));
    return;
  }
  // An accepted command without a valid LEVEL sets everything back to the defaults, so a session
  // at level 5 loses that choice by sending only an ENGINE option.
  if (LLevel < 0) {
    LContext.ResetZLibSettings();
  } else {
    LContext.SetModeZLevel(static_cast<int32_t>(LLevel));
  }
  Report();
}

}  // namespace Zarn
