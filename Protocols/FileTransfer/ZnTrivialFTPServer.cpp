#include <Zarn/Protocols/FileTransfer/ZnTrivialFTPServer.h>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <Zarn/Protocols/Foundation/ZnResourceStringsProtocols.h>
#include <Zarn/Rtl/SysUtils.h>

namespace Zarn {

namespace {

constexpr size_t ZnMaxDatagram = 65536;
/// The longest wait between two sends of the same packet.
constexpr int32_t ZnMaxResendWait = 8000;
/// How often a waiting transfer looks whether it is told to stop.
constexpr int32_t ZnStopPollMs = 100;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// A file the server opened itself: closed with the stream.
class TZnServedFileStream : public THandleStream {
public:
  explicit TZnServedFileStream(int AHandle) : THandleStream(AHandle) {}
  ~TZnServedFileStream() override {
    if (FHandle >= 0) ::close(FHandle);
  }
};

/// A name the server refuses outright: empty, absolute, with a ".." segment, a backslash or
/// a NUL byte.
bool NameRefused(const std::string& AName) {
  if (AName.empty() || AName[0] == '/') return true;
  if (AName.find('\\') != std::string::npos || AName.find('\0') != std::string::npos) return true;
  size_t LStart = 0;
  while (LStart <= AName.size()) {
    size_t LEnd = AName.find('/', LStart);
    if (LEnd == std::string::npos) LEnd = AName.size();
    if (AName.compare(LStart, LEnd - LStart, "..") == 0) return true;
    LStart = LEnd + 1;
  }
  return false;
}

/// Opens AName beneath the directory ARootFd without following any symbolic link (the
/// fallback where the kernel has no openat2): one component at a time.
int OpenEachComponent(int ARootFd, const std::string& AName, int AFlags, mode_t AMode) {
  int LDir = ::dup(ARootFd);
  if (LDir < 0) return -1;
  size_t LStart = 0;
  for (;;) {
    const size_t LEnd = AName.find('/', LStart);
    if (LEnd == std::string::npos) break;
    const std::string LPart = AName.substr(LStart, LEnd - LStart);
    LStart = LEnd + 1;
    if (LPart.empty() || LPart == ".") continue;
    const int LNext = ::openat(LDir, LPart.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int LError = errno;
    ::close(LDir);
    if (LNext < 0) {
      errno = LError;
      return -1;
    }
    LDir = LNext;
  }
  const int LFd = ::openat(LDir, AName.substr(LStart).c_str(), AFlags | O_NOFOLLOW, AMode);
  const int LError = errno;
  ::close(LDir);
  errno = LError;
  return LFd;
}

int OpenBeneath(const std::string& ARoot, const std::string& AName, int AFlags, mode_t AMode) {
  const int LRoot = ::open(ARoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (LRoot < 0) return -1;
  open_how LHow{};
  LHow.flags = static_cast<uint64_t>(AFlags);
  LHow.mode = (AFlags & O_CREAT) ? AMode : 0;
  // Links that stay inside the root are followed; none may lead out of it.
  LHow.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int LFd = static_cast<int>(::syscall(SYS_openat2, LRoot, AName.c_str(), &LHow, sizeof(LHow)));
  if (LFd < 0 && (errno == ENOSYS || errno == EPERM)) LFd = OpenEachComponent(LRoot, AName, AFlags, AMode);
  const int LError = errno;
  ::close(LRoot);
  errno = LError;
  return LFd;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Transfer threads

TZnTFTPServerThread::TZnTFTPServerThread(TZnTrivialFTPServer* AOwner, const TPeerInfo& APeerInfo,
                                         const std::string& ALocalIP, TZnIPVersion AIPVersion, TStream* AStream,
                                         bool AFreeStream, int32_t ARequestedBlockSize)
    : FOwner(AOwner),
      FPeerInfo(APeerInfo),
      FUDPClient(std::make_unique<TZnUDPClient>()),
      FStream(AStream),
      FFreeStream(AFreeStream),
      FRequestedBlockSize(ARequestedBlockSize),
      FResendTimeout(AOwner->ResendTimeout()),
      FTransferTimeout(AOwner->TransferTimeout()) {
  FReceived.assign(ZnMaxDatagram, 0);
  FUDPClient->SetIPVersion(AIPVersion);
  FUDPClient->SetHost(APeerInfo.PeerIP);
  FUDPClient->SetPort(APeerInfo.PeerPort);
  FUDPClient->SetBufferSize(ZN_TFTP_DEFAULT_BLOCKSIZE + ZN_TFTP_DATA_HEADER);
  // The transfer's own port, on the address the request came to, so that the requester
  // sees its answers come from the host it asked.
  TZnSocketHandle* LBinding = FUDPClient->Binding();
  LBinding->SetIP(ALocalIP);
  LBinding->SetPort(0);
  LBinding->Bind();
}

TZnTFTPServerThread::~TZnTFTPServerThread() {
  Shutdown();
  if (FFreeStream) delete FStream;
}

int32_t TZnTFTPServerThread::LocalPort() { return FUDPClient->Binding()->Port(); }

void TZnTFTPServerThread::SendPacket(const TZnBytes& APacket) {
  FUDPClient->SendBuffer(FPeerInfo.PeerIP, FPeerInfo.PeerPort, FUDPClient->IPVersion(), APacket);
}

void TZnTFTPServerThread::RaisePeerError(int32_t ALength) {
  FPeerFailed = true;
  ZnRaiseTFTPErrorPacket(FReceived, ALength);
}

void TZnTFTPServerThread::RaiseUnexpected() {
  throw EZnTFTPIllegalOperation(Format(RSTFTPUnexpectedOp, FPeerInfo.PeerIP, FPeerInfo.PeerPort));
}

void TZnTFTPServerThread::Progress() {
  FLastProgress = NowMs();
  FWait = FResendTimeout;
}

int64_t TZnTFTPServerThread::SendPending(const TZnBytes& APacket) {
  const int64_t LNow = NowMs();
  const int64_t LGiveUp = FLastProgress + FTransferTimeout;
  if (LNow >= LGiveUp) throw EZnTFTPIllegalOperation(RSTFTPTimeout);
  SendPacket(APacket);
  const int64_t LDeadline = std::min<int64_t>(LNow + FWait, LGiveUp);
  FWait = std::min(FWait * 2, std::max(ZnMaxResendWait, FResendTimeout));
  return LDeadline;
}

bool TZnTFTPServerThread::ReceivePacket(int64_t ADeadline, int32_t& VLength) {
  const int64_t LDeadline = ADeadline;
  for (;;) {
    if (Terminated()) throw EZnTFTPException(RSTFTPTransferStopped);
    const int64_t LLeft = LDeadline - NowMs();
    if (LLeft <= 0) return false;
    std::string LIP;
    int32_t LPort = 0;
    const int32_t LCount = FUDPClient->ReceiveBuffer(FReceived, LIP, LPort, FUDPClient->IPVersion(),
                                                     static_cast<int32_t>(std::min<int64_t>(LLeft, ZnStopPollMs)));
    if (LIP.empty()) continue;  // nothing yet
    if (LIP != FPeerInfo.PeerIP || LPort != FPeerInfo.PeerPort) {
      try {
        FUDPClient->SendBuffer(LIP, LPort, FUDPClient->IPVersion(),
                               MakeErrorPacket(ErrUnknownTransferID, RSTFTPUnknownTransferID));
      } catch (...) {
      }
      continue;
    }
    VLength = LCount;
    return true;
  }
}

void TZnTFTPServerThread::Execute() {
  try {
    if (HasOptionAck()) {
      // The floor of the classic block size, the ceiling the option allows.
      const int32_t LSize = std::clamp(FRequestedBlockSize, ZN_TFTP_DEFAULT_BLOCKSIZE, ZN_TFTP_MAX_BLOCKSIZE);
      FUDPClient->SetBufferSize(LSize + ZN_TFTP_DATA_HEADER);
    }
    Transfer();
  } catch (const std::exception& E) {
    FEOT = false;
    // An ERROR of the peer ends the transfer; errors are never answered.
    if (!FPeerFailed) {
      try {
        SendPacket(MakeErrorPacket(E));
      } catch (...) {
      }
    }
  } catch (...) {
    FEOT = false;
  }
  if (FFreeStream) {
    delete FStream;
    FStream = nullptr;
  }
  try {
    const bool LWrite = dynamic_cast<TZnTFTPServerReceiveFileThread*>(this) != nullptr;
    auto LComplete = [this, LWrite] { FOwner->DoTransferComplete(FEOT, FPeerInfo, FStream, LWrite); };
    if (FOwner->ThreadedEvent()) {
      LComplete();
    } else {
      Synchronize(LComplete);
    }
  } catch (...) {
  }
  // The event may have handed the stream back for freeing.
  FFreeStream = false;
  FUDPClient.reset();
}

void TZnTFTPServerSendFileThread::Transfer() {
  TZnTFTPDataSender LSender(*FStream, BlockDataSize());
  TZnBytes LPending;
  if (HasOptionAck()) {
    LPending = MakeOptionAckPacket(BlockDataSize());
  } else {
    LSender.NextBlock();
    LPending = LSender.Packet();
  }
  Progress();
  bool LSend = true;
  int64_t LDeadline = 0;
  for (;;) {
    if (LSend) LDeadline = SendPending(LPending);
    int32_t LLength = 0;
    if (!ReceivePacket(LDeadline, LLength)) {
      LSend = true;
      continue;
    }
    LSend = false;
    switch (ZnTFTPOpcode(FReceived, LLength)) {
      case TFTP_ACK:
        // An acknowledgement of an earlier block is a duplicate: it sends nothing.
        if (!LSender.IsAckOfCurrent(FReceived, LLength)) break;
        if (LSender.Started() && LSender.Last()) {
          FEOT = true;
          return;
        }
        LSender.NextBlock();
        LPending = LSender.Packet();
        Progress();
        LSend = true;
        break;
      case TFTP_ERROR:
        RaisePeerError(LLength);
      default:
        RaiseUnexpected();
    }
  }
}

void TZnTFTPServerReceiveFileThread::Transfer() {
  TZnTFTPDataReceiver LReceiver(*FStream, BlockDataSize());
  TZnBytes LPending = HasOptionAck() ? MakeOptionAckPacket(BlockDataSize()) : MakeAckPacket(0);
  const std::string LUnexpected = Format(RSTFTPUnexpectedOp, FPeerInfo.PeerIP, FPeerInfo.PeerPort);
  Progress();
  bool LSend = true;
  int64_t LDeadline = 0;
  for (;;) {
    if (LSend) LDeadline = SendPending(LPending);
    int32_t LLength = 0;
    if (!ReceivePacket(LDeadline, LLength)) {
      if (LReceiver.Done()) {
        // The last block was acknowledged and not sent again: complete.
        FEOT = true;
        return;
      }
      LSend = true;
      continue;
    }
    LSend = false;
    switch (ZnTFTPOpcode(FReceived, LLength)) {
      case TFTP_DATA:
        // Only the expected block is written, and only it can end the transfer.
        switch (LReceiver.Accept(FReceived, LLength, LUnexpected)) {
          case TZnTFTPDataReceiver::drWritten:
            LPending = MakeAckPacket(LReceiver.Block());
            Progress();
            LSend = true;
            break;
          case TZnTFTPDataReceiver::drRepeat:
            // The block came again (its acknowledgement was lost, or the packet was
            // doubled): acknowledged again at once, while the wait for the next block goes
            // on as it was, so that a peer repeating for ever still ends the transfer.
            SendPacket(LPending);
            break;
          case TZnTFTPDataReceiver::drIgnored:
            break;
        }
        break;
      case TFTP_ERROR:
        RaisePeerError(LLength);
      default:
        RaiseUnexpected();
    }
  }
}

// ---------------------------------------------------------------------------------------
// Server

TZnTrivialFTPServer::TZnTrivialFTPServer(TComponent* AOwner) : TZnUDPServer(AOwner) { SetDefaultPort(69); }

TZnTrivialFTPServer::~TZnTrivialFTPServer() {
  try {
    SetActive(false);
  } catch (...) {
  }
  StopTransfers();
}

std::string TZnTrivialFTPServer::RootPath() const {
  std::lock_guard LLock(FRootLock);
  return FRootPath;
}

void TZnTrivialFTPServer::SetRootPath(const std::string& AValue) {
  std::lock_guard LLock(FRootLock);
  FRootPath = AValue;
}

int32_t TZnTrivialFTPServer::ActiveThreads() {
  std::lock_guard LLock(FThreadsLock);
  return static_cast<int32_t>(
      std::count_if(FThreads.begin(), FThreads.end(), [](const auto& AThread) { return !AThread->Finished(); }));
}

bool TZnTrivialFTPServer::IsRunningFor(const TPeerInfo& APeer) {
  std::lock_guard LLock(FThreadsLock);
  return std::any_of(FThreads.begin(), FThreads.end(), [&](const auto& AThread) {
    return !AThread->Finished() && AThread->PeerInfo().PeerPort == APeer.PeerPort &&
           AThread->PeerInfo().PeerIP == APeer.PeerIP;
  });
}

void TZnTrivialFTPServer::ReapThreads() {
  std::vector<std::unique_ptr<TZnTFTPServerThread>> LEnded;
  {
    std::lock_guard LLock(FThreadsLock);
    auto LIt = std::stable_partition(FThreads.begin(), FThreads.end(),
                                     [](const auto& AThread) { return !AThread->Finished(); });
    std::move(LIt, FThreads.end(), std::back_inserter(LEnded));
    FThreads.erase(LIt, FThreads.end());
  }
  // Joined before they are freed (their thread is still leaving), outside the lock.
  for (auto& LThread : LEnded) LThread->StopAndWait();
}

void TZnTrivialFTPServer::StopTransfers() {
  std::vector<std::unique_ptr<TZnTFTPServerThread>> LThreads;
  {
    std::lock_guard LLock(FThreadsLock);
    LThreads.swap(FThreads);
  }
  for (auto& LThread : LThreads) LThread->Terminate();
  // In the main thread WaitFor runs the completion events the threads queue meanwhile.
  for (auto& LThread : LThreads) LThread->StopAndWait();
  LThreads.clear();
}

void TZnTrivialFTPServer::StartThread(std::unique_ptr<TZnTFTPServerThread> AThread) {
  TZnTFTPServerThread* LThread = AThread.get();
  {
    std::lock_guard LLock(FThreadsLock);
    FThreads.push_back(std::move(AThread));
  }
  LThread->Start();
}

std::unique_ptr<TStream> TZnTrivialFTPServer::OpenBeneathRoot(const std::string& AFileName, bool AWrite) {
  const std::string LRoot = RootPath();
  const std::string LDenied = Format(RSTFTPAccessDenied, AFileName);
  if (LRoot.empty() || NameRefused(AFileName)) throw EZnTFTPAccessViolation(LDenied);
  // Opened without blocking, so that a pipe or device under the root cannot hold the
  // listener; only a regular file is served.
  const int LFlags = (AWrite ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  const int LFd = OpenBeneath(LRoot, AFileName, LFlags, 0644);
  if (LFd < 0) {
    const int LError = errno;
    if (LError == ENOENT && !AWrite) throw EZnTFTPFileNotFound(Format("%s: %s", AFileName, SysErrorMessage(LError)));
    if (LError == EXDEV || LError == ELOOP || LError == EACCES || LError == EPERM || LError == ENOTDIR)
      throw EZnTFTPAccessViolation(LDenied);
    throw EZnTFTPException(Format("%s: %s", AFileName, SysErrorMessage(LError)));
  }
  auto LStream = std::make_unique<TZnServedFileStream>(LFd);
  struct stat LStat {};
  if (::fstat(LFd, &LStat) != 0 || !S_ISREG(LStat.st_mode)) throw EZnTFTPAccessViolation(LDenied);
  ::fcntl(LFd, F_SETFL, ::fcntl(LFd, F_GETFL) & ~O_NONBLOCK);
  // Readers exclude writers and a writer everyone, among the library's own file streams.
  if (::flock(LFd, (AWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) throw EZnTFTPAccessViolation(LDenied);
  if (AWrite && ::ftruncate(LFd, 0) != 0) throw EZnTFTPAllocationExceeded(SysErrorMessage(errno));
  return LStream;
}

void TZnTrivialFTPServer::DoUDPRead(const TZnBytes& AData, TZnSocketHandle* ABinding) {
  TZnUDPServer::DoUDPRead(AData, ABinding);
  if (!ABinding) return;
  const TPeerInfo LPeer{ABinding->PeerIP(), ABinding->PeerPort()};
  const int32_t LLength = static_cast<int32_t>(AData.size());
  const uint16_t LOpcode = ZnTFTPOpcode(AData, LLength);
  // An ERROR is never answered: two servers would otherwise answer each other for ever.
  if (LOpcode == TFTP_ERROR) return;
  auto LReply = [&](const TZnBytes& APacket) {
    try {
      ABinding->SendTo(LPeer.PeerIP, LPeer.PeerPort, APacket, ABinding->IPVersion());
    } catch (...) {
    }
  };
  try {
    ReapThreads();
    const TZnTFTPRequest LRequest = ZnReadTFTPRequest(AData, LLength, LPeer.PeerIP, LPeer.PeerPort);
    // A request again from the address and port of a running transfer is a repeat of its
    // own (the answer was lost or the request doubled): that transfer answers it.
    if (IsRunningFor(LPeer)) return;
    if (ActiveThreads() >= MaxTransfers()) throw EZnTFTPException(RSTFTPTooManyTransfers);
    FRequestLocalIP = ABinding->IP();
    FRequestIPVersion = ABinding->IPVersion();
    if (LRequest.Opcode == TFTP_RRQ) {
      DoReadFile(LRequest.FileName, LRequest.Mode, LPeer, LRequest.BlockSize);
    } else {
      DoWriteFile(LRequest.FileName, LRequest.Mode, LPeer, LRequest.BlockSize);
    }
  } catch (const EZnTFTPException& E) {
    LReply(MakeErrorPacket(E));
  } catch (const Exception& E) {
    LReply(MakeErrorPacket(E));
    throw;
  } catch (const std::exception& E) {
    // The listener reports the library's exceptions; nothing else may end it.
    LReply(MakeErrorPacket(E));
  } catch (...) {
  }
}

void TZnTrivialFTPServer::DoReadFile(std::string AFileName, TZnTFTPMode /*AMode*/, const TPeerInfo& APeerInfo,
                                     int32_t ABlockSize) {
  try {
    StartTransfer(AFileName, APeerInfo, ABlockSize, false);
  } catch (const std::exception& E) {
    throw EZnTFTPFileNotFound(E.what());
  }
}

void TZnTrivialFTPServer::DoWriteFile(std::string AFileName, TZnTFTPMode /*AMode*/, const TPeerInfo& APeerInfo,
                                      int32_t ABlockSize) {
  try {
    StartTransfer(AFileName, APeerInfo, ABlockSize, true);
  } catch (const std::exception& E) {
    throw EZnTFTPAllocationExceeded(E.what());
  }
}

void TZnTrivialFTPServer::StartTransfer(std::string AFileName, const TPeerInfo& APeerInfo, int32_t ABlockSize,
                                        bool AWrite) {
  bool LGrant = true;
  TStream* LStream = nullptr;
  bool LFree = true;
  try {
    const TAccessFileEvent& LEvent = AWrite ? OnWriteFile : OnReadFile;
    if (LEvent) LEvent(this, AFileName, APeerInfo, LGrant, LStream, LFree);
    if (!LGrant) throw EZnTFTPAccessViolation(Format(RSTFTPAccessDenied, AFileName));
    if (!LStream) {
      LStream = OpenBeneathRoot(AFileName, AWrite).release();
      LFree = true;
    }
    // Once made, the thread owns the stream (when it is to be freed), also if it fails.
    std::unique_ptr<TZnTFTPServerThread> LThread;
    if (AWrite) {
      LThread = std::make_unique<TZnTFTPServerReceiveFileThread>(this, APeerInfo, FRequestLocalIP, FRequestIPVersion,
                                                                 LStream, LFree, ABlockSize);
    } else {
      LThread = std::make_unique<TZnTFTPServerSendFileThread>(this, APeerInfo, FRequestLocalIP, FRequestIPVersion,
                                                              LStream, LFree, ABlockSize);
    }
    LStream = nullptr;
    StartThread(std::move(LThread));
  } catch (...) {
    if (LFree) delete LStream;
    throw;
  }
}

void TZnTrivialFTPServer::DoTransferComplete(bool ASuccess, const TPeerInfo& APeerInfo, TStream*& AStream,
                                             bool AWriteOperation) {
  if (OnTransferComplete) {
    OnTransferComplete(this, ASuccess, APeerInfo, AStream, AWriteOperation);
  } else {
    delete AStream;
    AStream = nullptr;
  }
}

}  // namespace Zarn
